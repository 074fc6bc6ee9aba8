/*
 * Turns a job's raw print text into a loaded document the way the print server does, and provides
 * the small argument parsers and the layout lookup that the job and render subcommands share.
 * Input bytes come from readInput, and the kind and locale come from parseKind and parseLocale.
 * loadJob picks the document class either from the given kind or from the text's own type, then
 * reads both the document and the company section from the same bytes. readyLayout locates a
 * bundled layout file for three kinds by searching several folders in a fixed order.
 */
#include "job_input.h"

#include "cli.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvan::cli {

namespace {

namespace text {
QString badKind(const QString &v)
{
    return QStringLiteral("--kind erwartet eine Belegart, nicht '%1'").arg(v);
}
QString badLocale(const QString &v)
{
    return QStringLiteral("unbekannte Regionaleinstellung '%1' (z. B. de_DE, en_US)").arg(v);
}
QString noSuchKind(qint32 kind)
{
    return QStringLiteral("Belegart %1 gibt es nicht").arg(kind);
}
QString kindWithoutData(qint32 kind, QStringView name)
{
    return QStringLiteral("Belegart %1 (%2) hat keine Druckdaten; gedruckt werden nur 3, 11 "
                          "und 28")
        .arg(kind)
        .arg(name);
}
QString cannotRead(const QString &file, const QString &reason)
{
    return QStringLiteral("%1 kann nicht gelesen werden: %2").arg(file, reason);
}
const QString StdinFailed = QStringLiteral("Standardeingabe kann nicht gelesen werden");
QString rejected(const QString &reason)
{
    return QStringLiteral("Druckdaten abgelehnt: %1").arg(reason);
}
QString companyRejected(const QString &reason)
{
    return QStringLiteral("Firmendaten abgelehnt: %1").arg(reason);
}
} // namespace text

} // namespace

std::optional<QByteArray> readInput(const QString &command, const QString &file)
{
    // A single dash means standard input, so a file literally named "-" can only be reached as
    // "./-".
    if (file == QLatin1String("-")) {
        bool ok = false;
        QByteArray data = readAllStdin(&ok);
        if (!ok) {
            error(command, text::StdinFailed);
            return std::nullopt;
        }
        return data;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error(command, text::cannotRead(file, f.errorString()));
        return std::nullopt;
    }
    return f.readAll();
}

std::optional<qint32> parseKind(const QString &command, const QString &value)
{
    bool ok = false;
    // Any integer is accepted here, including zero and negative numbers; whether the kind exists
    // is checked later by loadJob.
    const qint32 kind = value.toInt(&ok);
    if (!ok) {
        error(command, text::badKind(value));
        return std::nullopt;
    }
    return kind;
}

// The literal name "C" is let through even though it is also the fallback, so "C" works while an
// unknown name such as "xx_YY" is refused.
std::optional<QLocale> parseLocale(const QString &command, const QString &value)
{
    const QLocale locale(value);
    // QLocale falls back to "C" for names it does not know.
    if (locale.name() == QLatin1String("C") && value != QLatin1String("C")) {
        error(command, text::badLocale(value));
        return std::nullopt;
    }
    return locale;
}

std::optional<LoadedJob> loadJob(const QByteArray &input, std::optional<qint32> kind,
                                 const FormatSettings &settings, QString *why)
{
    LoadedJob job;
    QString reason;
    // With an explicit kind, the text's own type is ignored. The kind must both exist in the kind
    // table and have a print data class, and the reason says which of the two failed.
    if (kind) {
        job.kind = *kind;
        const TPrintKind *k = FindPrintKind(job.kind);
        if (!k) {
            *why = text::noSuchKind(job.kind);
            return std::nullopt;
        }
        // This call only tests whether a document class exists; the document actually used is
        // created again further down.
        if (!CreatePrintDaten(job.kind)) {
            *why = text::kindWithoutData(job.kind, k->Name);
            return std::nullopt;
        }
    } else {
        const std::optional<QString> typ = ReadPrintDatenTyp(input, &reason);
        if (!typ) {
            *why = text::rejected(reason);
            return std::nullopt;
        }
        // KindOfTyp returns zero for a type name it does not map, which is treated as a refusal of
        // the data.
        job.kind = KindOfTyp(*typ);
        if (job.kind == 0) {
            *why = text::rejected(printtexts::unknownTyp(*typ));
            return std::nullopt;
        }
    }

    job.document = CreatePrintDaten(job.kind);
    if (!job.document->LoadFromXML(input, settings, &reason)) {
        *why = text::rejected(reason);
        return std::nullopt;
    }
    // The company section is read from the same input bytes, and a false return refuses the whole
    // job even though the document itself loaded.
    if (!LoadFirmendaten(job.company, input, &reason, &job.hasCompany)) {
        *why = text::companyRejected(reason);
        return std::nullopt;
    }
    return job;
}

// Wrapper for command-line use: same result, with the reason printed under the command's name
// instead of returned.
std::optional<LoadedJob> loadJob(const QString &command, const QByteArray &input,
                                 std::optional<qint32> kind, const FormatSettings &settings)
{
    QString why;
    std::optional<LoadedJob> job = loadJob(input, kind, settings, &why);
    if (!job)
        error(command, why);
    return job;
}

// List has no project type of its own and falls out of the switch to 0.
qint32 printDataTypOf(LayoutKind kind)
{
    switch (kind) {
    case LayoutKind::Label:
        return 1;
    case LayoutKind::Card:
        return 2;
    case LayoutKind::List:
        break;
    }
    return 0;
}

// Only bill, waiter revenue and kitchen ticket have a bundled layout; any other kind returns empty
// before any folder is searched.
QString readyLayout(qint32 kind)
{
    QString name;
    switch (kind) {
    case KindRechnung:
        name = QStringLiteral("rechnung-80mm.lst");
        break;
    case KindKellnerumsatz:
        name = QStringLiteral("kellnerumsatz-80mm.lst");
        break;
    case KindKitcheninfo:
        name = QStringLiteral("kueche-80mm.lst");
        break;
    default:
        return {};
    }
    // The environment variable wins outright, then the installed share folder next to the
    // program's folder. Once a folder is chosen the others are not tried, even if the file is
    // missing there.
    QString folder = qEnvironmentVariable("ORVAN_LAYOUT_DIR");
    QDir dir(QCoreApplication::applicationDirPath());
    if (folder.isEmpty() &&
        QFileInfo::exists(dir.filePath(QStringLiteral("../share/orvan/layouts"))))
        folder = QDir::cleanPath(dir.filePath(QStringLiteral("../share/orvan/layouts")));
    // Walks from the program's folder up through at most five parents, six folders in all, and
    // takes the first that has layouts/README.md. For a program in build/tools/orvan that means
    // build/tools/orvan/layouts, then build/tools/layouts, then build/layouts. The walk stops
    // early when cdUp fails at the root.
    for (int up = 0; up < 6 && folder.isEmpty(); ++up) {
        if (QFileInfo::exists(dir.absoluteFilePath(QStringLiteral("layouts/README.md"))))
            folder = dir.absoluteFilePath(QStringLiteral("layouts"));
        else if (!dir.cdUp())
            break;
    }
    // An unset folder or a missing file both give an empty string, which callers read as no ready
    // layout.
    const QString path = QDir(folder).absoluteFilePath(name);
    return !folder.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

} // namespace orvan::cli
