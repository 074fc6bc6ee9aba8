/*
 * Implements the sixbit subcommand. It reads all of standard input and either encodes it into
 * six-bit text or decodes such text back to bytes, writing the result to standard output. Before
 * decoding, line breaks are dropped, and the first byte outside the alphabet stops the run with
 * its position.
 */
#include "cli.h"
#include "sixbit.h"

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("sixbit");

int run(const QStringList &args)
{
    // Exactly one argument, encode or decode, is accepted; any other count or word is a usage
    // error.
    if (args.size() != 1 ||
        (args[0] != QLatin1String("encode") && args[0] != QLatin1String("decode"))) {
        error(Name, QStringLiteral("erwartet 'encode' oder 'decode' (siehe orvan sixbit --help)"));
        return Usage;
    }
    bool ok = false;
    const QByteArray input = readAllStdin(&ok);
    if (!ok) {
        error(Name, QStringLiteral("Standardeingabe kann nicht gelesen werden"));
        return Failed;
    }
    // Encoded text gets a trailing newline so it ends as a line; decoded bytes are written as they
    // are.
    if (args[0] == QLatin1String("encode"))
        return writeStdout(QByteArray(SixBitEncode(input) + '\n')) ? Ok : Failed;

    // Encoded texts are often wrapped by mail programs and editors: line
    // breaks carry no data, everything else must be in the alphabet.
    QByteArray text;
    text.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '\n' || c == '\r')
            continue;
        // Each byte is checked on its own: a first-invalid index of 0 on a one-byte view means
        // this byte is outside the alphabet.
        if (SixBitFirstInvalid(QByteArrayView(&c, 1)) == 0) {
            const QString shown =
                (c >= 0x21 && c < 0x7f)
                    ? QStringLiteral("'%1'").arg(QLatin1Char(c))
                    : QStringLiteral("Byte 0x%1")
                          .arg(uint(static_cast<unsigned char>(c)), 2, 16, QLatin1Char('0'));
            // Two positions are reported, one in the text without line breaks and one in the raw
            // input; for input "AB\n#" the '#' is at position 3, byte 4.
            error(Name, QStringLiteral("ungültiges Zeichen %1 an Position %2 (Byte %3 der "
                                       "Eingabe); erlaubt sind 0-9, A-Z, a-z, + und /")
                            .arg(shown)
                            .arg(text.size() + 1)
                            .arg(i + 1));
            return Failed;
        }
        text += c;
    }
    return writeStdout(*SixBitDecode(text)) ? Ok : Failed;
}

} // namespace

Command sixbitCommand()
{
    return {Name, QStringLiteral("Sechs-Bit-Text kodieren und dekodieren"),
            QStringLiteral(
                "Aufruf: orvan sixbit encode|decode\n\n"
                "Liest die Standardeingabe und schreibt das Ergebnis auf die Standardausgabe.\n"
                "  encode  Bytes -> Sechs-Bit-Text (Alphabet 0-9 A-Z a-z + /, ohne Auffüllung)\n"
                "  decode  Sechs-Bit-Text -> Bytes; Zeilenumbrüche werden übergangen, jedes\n"
                "          andere fremde Zeichen bricht mit seiner Position ab (Exit-Code 1)\n"),
            run};
}

} // namespace orvan::cli
