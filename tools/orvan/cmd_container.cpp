/*
 * Implements the container subcommand: reads all of standard input, packs or unpacks it with
 * Tlzrw1 between two in-memory QBuffers, and writes the whole result to standard output only after
 * the codec finished. --method may stand anywhere and is removed before the remaining arguments
 * are checked, which must then be the single word compress or decompress.
 */
#include "cli.h"
#include "lzrw1.h"

#include <QBuffer>

#include <optional>

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("container");

int run(const QStringList &argsIn)
{
    QStringList args = argsIn;
    std::optional<TCompressMode> method;
    // Only the first --method is found; a second one stays in args and makes the word check below
    // fail.
    const qsizetype m = args.indexOf(QLatin1String("--method"));
    if (m >= 0) {
        if (m + 1 >= args.size()) {
            error(Name, QStringLiteral("--method erwartet lzh oder lzrw1"));
            return Usage;
        }
        const QString value = args[m + 1];
        if (value == QLatin1String("lzh"))
            method = TCompressMode::Good;
        else if (value == QLatin1String("lzrw1"))
            method = TCompressMode::Fast;
        else {
            error(Name, QStringLiteral("unbekanntes Verfahren '%1' (lzh oder lzrw1)").arg(value));
            return Usage;
        }
        // Removes the option together with its value so that only the action word remains.
        args.remove(m, 2);
    }
    // Exactly one word must be left, so extra arguments, or none, are a usage error.
    const bool compress = args == QStringList{QStringLiteral("compress")};
    const bool decompress = args == QStringList{QStringLiteral("decompress")};
    if (!compress && !decompress) {
        error(Name, QStringLiteral("erwartet 'compress' oder 'decompress' (siehe orvan container "
                                   "--help)"));
        return Usage;
    }
    // Unpacking takes the method from the container's identifier, so an explicit method there is
    // refused rather than ignored.
    if (decompress && method) {
        error(Name, QStringLiteral("beim Entpacken steht das Verfahren im Container; --method "
                                   "gilt nur für compress"));
        return Usage;
    }

    bool ok = false;
    QByteArray input = readAllStdin(&ok);
    if (!ok) {
        error(Name, QStringLiteral("Standardeingabe kann nicht gelesen werden"));
        return Failed;
    }
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);

    Tlzrw1 codec;
    // The codec works on the two buffers as streams; output collects in memory, so nothing is
    // written when the codec throws.
    codec.setUseStream(true);
    codec.setInputStream(&in);
    codec.setOutputStream(&out);
    // Without --method packing uses the Good mode, which the help text lists as LZHUF.
    codec.setCompressMode(method.value_or(TCompressMode::Good));
    try {
        if (compress)
            codec.Compress();
        else
            codec.Decompress();
    } catch (const ELzrw1Exception &e) {
        // The codec's own text, unchanged: it is what other programs log too.
        error(Name, QString::fromLatin1(e.what()));
        // A codec error ends with Failed and no output on standard output.
        return Failed;
    }
    // A failed write to standard output also counts as Failed, even though the data were
    // processed.
    return writeStdout(output) ? Ok : Failed;
}

} // namespace

Command containerCommand()
{
    return {Name, QStringLiteral("Daten in den Container packen oder aus ihm entpacken"),
            QStringLiteral(
                "Aufruf: orvan container compress [--method lzh|lzrw1]\n"
                "        orvan container decompress\n\n"
                "Liest die Standardeingabe und schreibt das Ergebnis auf die Standardausgabe.\n"
                "  compress    packt mit LZHUF (Kennung !HZL, Voreinstellung) oder LZRW1/KH\n"
                "              (Kennung WRZL)\n"
                "  decompress  entpackt; das Verfahren steht in der Kennung des Containers.\n"
                "              Bei einem Fehler steht der Fehlertext des Verfahrens auf der\n"
                "              Standardfehlerausgabe (Exit-Code 1).\n"),
            run};
}

} // namespace orvan::cli
