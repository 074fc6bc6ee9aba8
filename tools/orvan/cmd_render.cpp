/*
 * Prints a job's print data through a layout into a PDF file, PNG files or a PDF on standard
 * output, as a check for layouts. parseOptions checks the command line, and run fills in a ready
 * layout for the kind when none is given. run then checks the layout, the printer settings and the
 * vars file itself and loads the job. It passes all of this to renderDocument together with an
 * output factory. The factory picks the real output from --out and wraps it in RecordingOutput,
 * which collects the names of the files written. run finally reports warnings, then prints those
 * names or writes the collected PDF bytes to standard output.
 */
#include "cli.h"
#include "job_input.h"
#include "layout.h"
#include "output.h"
#include "ovgastro_print.h"
#include "print_ll_engine.h"
#include "printer_settings.h"
#include "render_core.h"
#include "report_job.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <cmath>
#include <optional>
#include <vector>

namespace orvan::cli {

namespace {

// Passed to error and to the shared option helpers, so every message names this command.
const QString Name = QStringLiteral("render");

// The tool's German texts, in one place.
namespace text {
// Keep this in step with parseOptions: --kind, --data and --out are required, --layout and
// --printer are not.
const QString Help = QStringLiteral(
    "Aufruf: orvan render [--layout DATEI] [--printer DATEI] --kind N --data XML\n"
    "                     [--vars DATEI] [--locale NAME] --out AUSGABE\n\n"
    "Druckt die Druckdaten eines Auftrags mit einem Layout, wie der Druckserver es\n"
    "tut, in eine PDF- oder PNG-Datei: zum Ausprobieren und Prüfen von Layouts.\n\n"
    "  --layout DATEI   das Layout; ob Liste, Etikett oder Karte, sagt es selbst.\n"
    "                   Bilder mit relativem Pfad liegen neben ihm. Ohne --layout\n"
    "                   gilt das fertige 80-mm-Layout der Belegart aus layouts/\n"
    "  --printer DATEI  Druckereinstellungen zum Layout (Papier, Kopien; dpi und\n"
    "                   monochrome für PNG). Das Ziel bestimmt --out. Ohne sie\n"
    "                   gilt das Papier des Layouts\n"
    "  --kind N         Belegart der Druckdaten (3 Rechnung, 11 Kellnerumsatz,\n"
    "                   28 Kücheninformation)\n"
    "  --data XML       Druckdaten-Text des Auftrags, - für die Standardeingabe\n"
    "  --vars DATEI     eigene Werte statt der Variablen und Felder des Belegs, eine\n"
    "                   Zeile NAME=WERT je Wert; der erste Block gilt für den\n"
    "                   ganzen Beleg, jeder weitere ist ein Datensatz (siehe\n"
    "                   /usr/share/doc/orvan/orvan-tool.md). Ohne --vars druckt\n"
    "                   der Beleg mit seinen eigenen Werten, wie der\n"
    "                   Druckserver\n"
    "  --locale NAME    Regionaleinstellungen für die Druckdaten und die Ausdrücke\n"
    "                   des Layouts, z. B. de_DE (Vorgabe: die dieses Rechners)\n"
    "  --out AUSGABE    DATEI.pdf: ein PDF; DATEI.png: ein PNG je Seite (DATEI.png,\n"
    "                   DATEI-p2.png, ...), 203 dpi ohne --printer; -: das PDF auf\n"
    "                   die Standardausgabe\n\n"
    "Die geschriebenen Dateien stehen auf der Standardausgabe, die Warnungen des\n"
    "Drucks (etwa unbekannte Namen) auf der Standardfehlerausgabe.\n\n"
    "Exit-Code 0: gedruckt; 1: Eingabe abgelehnt oder Druck fehlgeschlagen, der\n"
    "Grund steht auf der Standardfehlerausgabe; 2: falscher Aufruf.\n");
const QString Summary = QStringLiteral("Druckdaten mit einem Layout als PDF oder PNG drucken");
// Used when outKindOf finds no kind, e.g. for --out bon.jpg or --out bon.
QString badOut(const QString &value)
{
    return QStringLiteral("--out erwartet eine Datei auf .pdf oder .png oder -, nicht '%1'")
        .arg(value);
}
// Standard input is one stream, so it can feed the data or the vars but not both.
const QString BothStdin =
    QStringLiteral("--data - und --vars - lesen beide die Standardeingabe; höchstens eines");
QString layoutRejected(const QString &file, const QString &reason)
{
    return QStringLiteral("Layout %1: %2").arg(file, reason);
}
QString printerRejected(const QString &file, const QString &reason)
{
    return QStringLiteral("Druckereinstellungen %1: %2").arg(file, reason);
}
QString warning(const QString &message)
{
    return QStringLiteral("Warnung: %1").arg(message);
}
const QString PrintFailed = QStringLiteral("Druck fehlgeschlagen");
// Shown when no --layout was given and readyLayout has nothing for the kind, e.g. an unusual
// --kind.
QString noReadyLayout(qint32 kind)
{
    return QStringLiteral("für Belegart %1 gibt es kein fertiges Layout im Ordner layouts; "
                          "bitte --layout angeben")
        .arg(kind);
}
} // namespace text

// ---------------------------------------------------------------------------
// Output

// Hands everything to the real output and keeps the names of the files it
// wrote: the report job frees its output when the job ends.
class RecordingOutput final : public ReportOutput
{
public:
    // Owns the wrapped output; written is borrowed and must outlive this object, which in run is
    // the local list.
    RecordingOutput(std::unique_ptr<ReportOutput> inner, QStringList *written)
        : m_inner(std::move(inner)), m_written(written)
    {}

    // Opening, pages and dpi pass straight through, so the engine sees exactly the wrapped
    // output's behaviour.
    bool open(QString *error) override { return m_inner->open(error); }
    QPainter *beginPage(QSizeF pageMm, QString *error) override
    {
        return m_inner->beginPage(pageMm, error);
    }
    bool endPage(QString *error) override { return m_inner->endPage(error); }
    // Names are collected only after a successful close, so a failed output adds nothing to the
    // list run prints.
    bool close(QString *error) override
    {
        const bool ok = m_inner->close(error);
        if (ok)
            m_written->append(m_inner->writtenFiles());
        return ok;
    }
    double dpi() const override { return m_inner->dpi(); }
    QStringList writtenFiles() const override { return m_inner->writtenFiles(); }

private:
    std::unique_ptr<ReportOutput> m_inner;
    QStringList *m_written;
};

// ---------------------------------------------------------------------------

struct Options
{
    QString layout;
    QString printer;
    std::optional<qint32> kind;
    QString data;
    QString vars;
    std::optional<QLocale> locale;
    QString out;
};

// Stdout is chosen by "-" and always carries a PDF.
enum class OutKind { Pdf, Png, Stdout };

std::optional<OutKind> outKindOf(const QString &out)
{
    if (out == QLatin1String("-"))
        return OutKind::Stdout;
    const QString suffix = QFileInfo(out).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return OutKind::Pdf;
    if (suffix == QLatin1String("png"))
        return OutKind::Png;
    return std::nullopt;
}

// Usage errors are reported here; none means the caller returns Usage.
std::optional<Options> parseOptions(const QStringList &args)
{
    // On nullopt the reason has already been reported and run returns Usage.
    Options o;
    QSet<QString> seen;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Set for options kept as plain strings; it stays nullptr for --kind and --locale, and
        // anything else is rejected before a value is read.
        QString *target = nullptr;
        if (a == QLatin1String("--layout"))
            target = &o.layout;
        else if (a == QLatin1String("--printer"))
            target = &o.printer;
        else if (a == QLatin1String("--data"))
            target = &o.data;
        else if (a == QLatin1String("--vars"))
            target = &o.vars;
        else if (a == QLatin1String("--out"))
            target = &o.out;
        else if (a != QLatin1String("--kind") && a != QLatin1String("--locale")) {
            error(Name, usage::unknownArgument(Name, a));
            return std::nullopt;
        }
        // optionValue is handed the index and the set of options seen so far; a nullopt ends
        // parsing with Usage.
        const std::optional<QString> given = optionValue(Name, args, &i, seen);
        if (!given)
            return std::nullopt;
        const QString &value = *given;
        if (target) {
            *target = value;
        } else if (a == QLatin1String("--kind")) {
            o.kind = parseKind(Name, value);
            if (!o.kind)
                return std::nullopt;
        } else {
            o.locale = parseLocale(Name, value);
            if (!o.locale)
                return std::nullopt;
        }
    }
    // Checked in this order, so with nothing given the message names --kind first.
    for (const auto &[option, missing] :
         {std::pair{"--kind", !o.kind.has_value()}, std::pair{"--data", o.data.isEmpty()},
          std::pair{"--out", o.out.isEmpty()}}) {
        if (missing) {
            error(Name, usage::missingOption(Name, QLatin1String(option)));
            return std::nullopt;
        }
    }
    // Checked here so that run may dereference outKindOf without a test.
    if (!outKindOf(o.out)) {
        error(Name, text::badOut(o.out));
        return std::nullopt;
    }
    // Only the pair is refused; either file alone may be "-".
    if (o.data == QLatin1String("-") && o.vars == QLatin1String("-")) {
        error(Name, text::BothStdin);
        return std::nullopt;
    }
    return o;
}

int run(const QStringList &args)
{
    const std::optional<Options> parsed = parseOptions(args);
    if (!parsed)
        return Usage;
    // options first points at the parsed values and then at chosen, the copy with the ready layout
    // filled in; every later read goes through it.
    const Options *options = &*parsed;
    const OutKind outKind = *outKindOf(parsed->out);
    Options chosen = *options;
    if (chosen.layout.isEmpty()) {
        // An empty result means the kind has no ready layout, which is an input failure rather
        // than a usage error.
        chosen.layout = readyLayout(*chosen.kind);
        if (chosen.layout.isEmpty()) {
            error(Name, text::noReadyLayout(*chosen.kind));
            return Failed;
        }
    }
    options = &chosen;

    // Layout and printer file are checked here rather than by the engine,
    // whose messages name the temporary copies it prints from.
    const std::optional<QByteArray> layoutBytes = readInput(Name, options->layout);
    if (!layoutBytes)
        return Failed;
    QString why;
    // Parsed here so a broken layout is reported under the user's file name; its kind is passed on
    // to the request.
    const std::optional<Layout> layout = Layout::load(*layoutBytes, &why);
    if (!layout) {
        error(Name, text::layoutRejected(options->layout, why));
        return Failed;
    }
    // Stays nullopt without --printer, and then no printer settings reach the request.
    std::optional<QByteArray> printerBytes;
    if (!options->printer.isEmpty()) {
        printerBytes = readInput(Name, options->printer);
        if (!printerBytes)
            return Failed;
        // Only the success counts here; the bytes themselves, not the parsed settings, go into the
        // request.
        if (!PrinterSettings::load(*printerBytes, &why)) {
            error(Name, text::printerRejected(options->printer, why));
            return Failed;
        }
    }
    std::optional<VarsFile> vars;
    if (!options->vars.isEmpty()) {
        const std::optional<QByteArray> varsBytes = readInput(Name, options->vars);
        if (!varsBytes)
            return Failed;
        vars = parseVars(options->vars, *varsBytes, &why);
        if (!vars) {
            error(Name, why);
            return Failed;
        }
    }

    // Both come from --locale or else from this machine: locale serves the layout's expressions
    // and settings the print data.
    const QLocale locale = options->locale.value_or(QLocale::system());
    const FormatSettings settings =
        options->locale ? FormatSettings::fromLocale(*options->locale) : FormatSettings::system();
    const std::optional<QByteArray> input = readInput(Name, options->data);
    if (!input)
        return Failed;
    std::optional<LoadedJob> job = loadJob(Name, *input, options->kind, settings);
    if (!job)
        return Failed;

    // The command prints the engine's warnings and its error itself, in
    // German and once; the engine's own log lines would say it all again.
    // QT_LOGGING_RULES still turns them back on.
    QLoggingCategory::setFilterRules(QStringLiteral("orvan.report*.warning=false\n"
                                                    "orvan.printing.engine.warning=false"));
    // Filled by PdfOutput only when the output is Stdout, then written out after the print.
    QByteArray pdf;
    QStringList written;
    // Resolved now, so a relative --out refers to the current directory.
    const QString outFile = QFileInfo(options->out).absoluteFilePath();
    // renderDocument calls this with the settings from the printer file and a job number; a
    // nullptr with error set stops the print.
    const auto outputFactory = [&](const PrinterSettings &fromFile, int jobNumber,
                                   QString *error) -> std::unique_ptr<ReportOutput> {
        std::unique_ptr<ReportOutput> inner;
        if (outKind == OutKind::Stdout) {
            inner = std::make_unique<PdfOutput>(&pdf);
        } else {
            // The printer file keeps its dpi and monochrome for PNG; where
            // the pages go is the command line's to say.
            PrinterSettings s = fromFile;
            // --out overrides the printer file's destination and backend but keeps its other
            // settings, so a 300 dpi file with --out bon.png gives PNGs at 300 dpi.
            s.backend = outKind == OutKind::Png ? PrinterSettings::Backend::Png
                                                : PrinterSettings::Backend::Pdf;
            s.target = outFile;
            inner = ReportOutput::create(s, jobNumber, error);
            if (!inner)
                return nullptr;
        }
        return std::make_unique<RecordingOutput>(std::move(inner), &written);
    };
    RenderInput request;
    request.layout = *layoutBytes;
    request.layoutKind = layout->kind;
    // Images with a relative path in the layout are looked up next to the layout file.
    request.resourceFolder = QFileInfo(options->layout).absolutePath();
    request.printer = printerBytes;
    // Points into the local optional, which lives until the end of run, beyond renderDocument.
    request.vars = vars ? &*vars : nullptr;
    // The loaded job is moved in; job is not read again after this.
    request.job = std::move(*job);
    request.settings = settings;
    request.locale = locale;
    const RenderResult result = renderDocument(request, outputFactory);
    const bool printed = result.printed;
    const QString &lastError = result.lastError;
    const QStringList &warnings = result.warnings;
    // Warnings are reported even when the print then fails, so the cause of the failure is
    // visible.
    for (const QString &w : warnings)
        error(Name, text::warning(w));
    if (!printed) {
        error(Name, lastError.isEmpty() ? text::PrintFailed : lastError);
        return Failed;
    }
    // The PDF itself is the output here, so no file names are printed.
    if (outKind == OutKind::Stdout)
        return writeStdout(pdf) ? Ok : Failed;
    for (const QString &file : written)
        print(QDir::toNativeSeparators(file) + u'\n');
    return Ok;
}

} // namespace

// The entry that the command table uses to list, describe and run the render command.
Command renderCommand()
{
    return {Name, text::Summary, text::Help, run};
}

} // namespace orvan::cli
