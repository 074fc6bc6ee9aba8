#include "cli.h"
#include "job_input.h"
#include "layout.h"
#include "output.h"
#include "ovgastro_print.h"
#include "print_ll_engine.h"
#include "printer_settings.h"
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

const QString Name = QStringLiteral("render");

// The tool's German texts, in one place.
namespace text {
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
    "                   docs/orvan-tool.md). Ohne --vars druckt der Beleg mit\n"
    "                   seinen eigenen Werten, wie der Druckserver\n"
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
QString missingValue(const QString &option)
{
    return QStringLiteral("%1 erwartet einen Wert (siehe orvan render --help)").arg(option);
}
QString unknownArgument(const QString &argument)
{
    return QStringLiteral("unbekanntes Argument '%1' (siehe orvan render --help)").arg(argument);
}
QString twice(const QString &option)
{
    return QStringLiteral("%1 ist mehrfach angegeben").arg(option);
}
QString missingOption(const QString &option)
{
    return QStringLiteral("%1 fehlt (siehe orvan render --help)").arg(option);
}
QString badOut(const QString &value)
{
    return QStringLiteral("--out erwartet eine Datei auf .pdf oder .png oder -, nicht '%1'")
        .arg(value);
}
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
QString varsRejected(const QString &file, int line, const QString &reason)
{
    return QStringLiteral("%1, Zeile %2: %3").arg(file).arg(line).arg(reason);
}
QString varsEmpty(const QString &file)
{
    return QStringLiteral("%1 enthält keinen Wert").arg(file);
}
const QString NoEquals = QStringLiteral("NAME=WERT erwartet");
QString badName(const QString &name)
{
    return QStringLiteral("\"%1\" ist kein Name (Buchstaben, Ziffern, _ und Punkte, vorn ein "
                          "Buchstabe oder _)")
        .arg(name);
}
QString badType(const QString &type)
{
    return QStringLiteral("unbekannte Art \":%1\" (erlaubt: :text, :bool, :number)").arg(type);
}
QString otherType(const QString &name, int line)
{
    return QStringLiteral("\"%1\" hat in Zeile %2 eine andere Art").arg(name).arg(line);
}
QString duplicate(const QString &name, int line)
{
    return QStringLiteral("\"%1\" steht in diesem Block schon in Zeile %2").arg(name).arg(line);
}
QString badBool(const QString &value)
{
    return QStringLiteral(":bool erwartet 1, 0, true oder false, nicht \"%1\"").arg(value);
}
QString badNumber(const QString &value)
{
    return QStringLiteral(":number erwartet eine Zahl, nicht \"%1\"").arg(value);
}
QString warning(const QString &message)
{
    return QStringLiteral("Warnung: %1").arg(message);
}
const QString PrintFailed = QStringLiteral("Druck fehlgeschlagen");
QString noReadyLayout(qint32 kind)
{
    return QStringLiteral("für Belegart %1 gibt es kein fertiges Layout im Ordner layouts; "
                          "bitte --layout angeben")
        .arg(kind);
}
} // namespace text

// ---------------------------------------------------------------------------
// The values file (--vars): NAME=VALUE lines in blocks.

struct VarValue
{
    QString name;
    quint32 type = ReportType::Text;
    QString text;
};

using VarBlock = std::vector<VarValue>;

struct VarsFile
{
    // The first block is the document's; each further block is one record.
    std::vector<VarBlock> blocks;
    // The names of the record blocks, in the order they first appear, with
    // their type: every record defines all of them, so that a value never
    // leaks from one record into the next.
    std::vector<std::pair<QString, quint32>> recordNames;

    qint32 recordCount() const { return std::max<qint32>(1, qint32(blocks.size()) - 1); }
};

bool isName(const QString &name)
{
    if (name.isEmpty() || !(name.front().isLetter() || name.front() == u'_'))
        return false;
    for (QChar c : name) {
        if (!c.isLetterOrNumber() && c != u'_' && c != u'.')
            return false;
    }
    return true;
}

// "\n" is a line break, "\\" a backslash; any other backslash stays.
QString unescape(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            if (value[i + 1] == u'n') {
                out += u'\n';
                ++i;
                continue;
            }
            if (value[i + 1] == u'\\') {
                out += u'\\';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// The report engine reads numbers with a dot whatever the locale, and
// booleans as 1 and 0; the file may use either decimal separator.
std::optional<QString> normalise(quint32 type, const QString &value, QString *why)
{
    const QString t = value.trimmed();
    if (type == ReportType::Boolean) {
        if (t == u"1" || t.compare(u"true", Qt::CaseInsensitive) == 0)
            return QStringLiteral("1");
        if (t == u"0" || t.compare(u"false", Qt::CaseInsensitive) == 0)
            return QStringLiteral("0");
        *why = text::badBool(value);
        return std::nullopt;
    }
    if (type == ReportType::Number) {
        if (t.isEmpty())
            return QString();
        QString dotted = t;
        dotted.replace(u',', u'.');
        bool ok = false;
        const double n = dotted.toDouble(&ok);
        if (!ok || !std::isfinite(n)) {
            *why = text::badNumber(value);
            return std::nullopt;
        }
        return dotted;
    }
    return value;
}

std::optional<VarsFile> parseVars(const QString &file, const QByteArray &bytes)
{
    QString content = QString::fromUtf8(bytes);
    if (content.startsWith(QChar(0xfeff)))
        content.remove(0, 1);
    const QStringList lines = content.split(u'\n');

    VarsFile vars;
    QHash<QString, std::pair<quint32, int>> typeOf; // name -> type, line of first use
    QHash<QString, int> inBlock;                    // name -> line, in the current block
    VarBlock block;
    const auto endBlock = [&] {
        if (!block.empty())
            vars.blocks.push_back(std::move(block));
        block.clear();
        inBlock.clear();
    };
    const auto reject = [&](int line, const QString &why) {
        error(Name, text::varsRejected(file, line, why));
        return std::nullopt;
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i + 1);
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            endBlock();
            continue;
        }
        if (trimmed.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return reject(lineNo, text::NoEquals);
        QString name = line.left(eq).trimmed();
        quint32 type = ReportType::Text;
        if (const qsizetype colon = name.indexOf(u':'); colon >= 0) {
            const QString suffix = name.mid(colon + 1).trimmed();
            name = name.left(colon).trimmed();
            if (suffix == u"bool")
                type = ReportType::Boolean;
            else if (suffix == u"number")
                type = ReportType::Number;
            else if (suffix != u"text")
                return reject(lineNo, text::badType(suffix));
        }
        if (!isName(name))
            return reject(lineNo, text::badName(name));
        if (const auto seen = typeOf.constFind(name); seen != typeOf.cend() && seen->first != type)
            return reject(lineNo, text::otherType(name, seen->second));
        if (const auto here = inBlock.constFind(name); here != inBlock.cend())
            return reject(lineNo, text::duplicate(name, *here));
        QString why;
        const std::optional<QString> value = normalise(type, unescape(line.mid(eq + 1)), &why);
        if (!value)
            return reject(lineNo, why);
        typeOf.insert(name, {type, lineNo});
        inBlock.insert(name, lineNo);
        block.push_back({name, type, *value});
    }
    endBlock();
    if (vars.blocks.empty()) {
        error(Name, text::varsEmpty(file));
        return std::nullopt;
    }

    QSet<QString> listed;
    for (size_t b = 1; b < vars.blocks.size(); ++b) {
        for (const VarValue &v : vars.blocks[b]) {
            if (!listed.contains(v.name)) {
                listed.insert(v.name);
                vars.recordNames.emplace_back(v.name, v.type);
            }
        }
    }
    return vars;
}

// What record `position` sees: the document's block, then its own block,
// where a name it leaves out keeps the document's value or is empty.
void defineRecord(TLLPrintEngine &engine, qint32 which, const VarsFile &vars, qint32 position)
{
    const VarBlock &head = vars.blocks.front();
    for (const VarValue &v : head)
        engine.DefineTypedValue(which, v.name, v.type, v.text);
    const size_t own = size_t(position) + 1;
    const VarBlock *record = own < vars.blocks.size() ? &vars.blocks[own] : nullptr;
    const auto find = [](const VarBlock *block, const QString &name) -> const VarValue * {
        if (!block)
            return nullptr;
        for (const VarValue &v : *block) {
            if (v.name == name)
                return &v;
        }
        return nullptr;
    };
    for (const auto &[name, type] : vars.recordNames) {
        if (const VarValue *v = find(record, name))
            engine.DefineTypedValue(which, name, type, v->text);
        else if (!find(&head, name))
            engine.DefineTypedValue(which, name, type, QString());
    }
}

// ---------------------------------------------------------------------------
// Output

// Hands everything to the real output and keeps the names of the files it
// wrote: the report job frees its output when the job ends.
class RecordingOutput final : public ReportOutput
{
public:
    RecordingOutput(std::unique_ptr<ReportOutput> inner, QStringList *written)
        : m_inner(std::move(inner)), m_written(written)
    {}

    bool open(QString *error) override { return m_inner->open(error); }
    QPainter *beginPage(QSizeF pageMm, QString *error) override
    {
        return m_inner->beginPage(pageMm, error);
    }
    bool endPage(QString *error) override { return m_inner->endPage(error); }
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
    Options o;
    QSet<QString> seen;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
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
            error(Name, text::unknownArgument(a));
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error(Name, text::missingValue(a));
            return std::nullopt;
        }
        if (seen.contains(a)) {
            error(Name, text::twice(a));
            return std::nullopt;
        }
        seen.insert(a);
        const QString value = args[++i];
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
    for (const auto &[option, missing] :
         {std::pair{"--kind", !o.kind.has_value()}, std::pair{"--data", o.data.isEmpty()},
          std::pair{"--out", o.out.isEmpty()}}) {
        if (missing) {
            error(Name, text::missingOption(QLatin1String(option)));
            return std::nullopt;
        }
    }
    if (!outKindOf(o.out)) {
        error(Name, text::badOut(o.out));
        return std::nullopt;
    }
    if (o.data == QLatin1String("-") && o.vars == QLatin1String("-")) {
        error(Name, text::BothStdin);
        return std::nullopt;
    }
    return o;
}

ExpressionLocale expressionLocaleOf(const QLocale &locale)
{
    // Qt's German short date has a two-digit year and its long time a zone
    // name; receipts print neither.
    if (locale.name() == QLatin1String("de_DE"))
        return ExpressionLocale::german();
    return ExpressionLocale::fromLocale(locale);
}

int run(const QStringList &args)
{
    const std::optional<Options> parsed = parseOptions(args);
    if (!parsed)
        return Usage;
    const Options *options = &*parsed;
    const OutKind outKind = *outKindOf(parsed->out);
    Options chosen = *options;
    if (chosen.layout.isEmpty()) {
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
    const std::optional<Layout> layout = Layout::load(*layoutBytes, &why);
    if (!layout) {
        error(Name, text::layoutRejected(options->layout, why));
        return Failed;
    }
    std::optional<QByteArray> printerBytes;
    if (!options->printer.isEmpty()) {
        printerBytes = readInput(Name, options->printer);
        if (!printerBytes)
            return Failed;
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
        vars = parseVars(options->vars, *varsBytes);
        if (!vars)
            return Failed;
    }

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
    QByteArray pdf;
    QStringList written;
    const QString outFile = QFileInfo(options->out).absoluteFilePath();
    const auto outputFactory = [&](const PrinterSettings &fromFile, int jobNumber,
                                   QString *error) -> std::unique_ptr<ReportOutput> {
        std::unique_ptr<ReportOutput> inner;
        if (outKind == OutKind::Stdout) {
            inner = std::make_unique<PdfOutput>(&pdf);
        } else {
            // The printer file keeps its dpi and monochrome for PNG; where
            // the pages go is the command line's to say.
            PrinterSettings s = fromFile;
            s.backend = outKind == OutKind::Png ? PrinterSettings::Backend::Png
                                                : PrinterSettings::Backend::Pdf;
            s.target = outFile;
            inner = ReportOutput::create(s, jobNumber, error);
            if (!inner)
                return nullptr;
        }
        return std::make_unique<RecordingOutput>(std::move(inner), &written);
    };
    const auto printData = [&] {
        auto data = std::make_unique<TPrintListData>();
        data->Typ = printDataTypOf(layout->kind);
        data->LayoutStream = *layoutBytes;
        data->PrinterStream = printerBytes;
        return std::unique_ptr<TPrintData>(std::move(data));
    };
    const auto setUp = [&](TLLPrintEngine &engine) {
        engine.setLocale(expressionLocaleOf(locale));
        engine.setResourceFolder(QFileInfo(options->layout).absolutePath());
        engine.setOutputFactory(outputFactory);
    };

    bool printed = false;
    QString lastError;
    QStringList warnings;
    if (vars) {
        // A layout author's own values instead of the document's vocabulary.
        TLLPrintEngine engine;
        setUp(engine);
        engine.SetPrintDataCallback([&](qint32) { return printData(); });
        engine.ONVarDataRequired = [&](TLLPrintEngine &e, qint32, qint32 position) {
            defineRecord(e, TOrvanPrintEngine::DefineVariable, *vars, position);
        };
        engine.ONFieldDataRequired = [&](TLLPrintEngine &e, qint32, qint32 position) {
            defineRecord(e, TOrvanPrintEngine::DefineField, *vars, position);
        };
        engine.ONGetDataCount = [&](TLLPrintEngine &, qint32, qint32 &count) {
            count = vars->recordCount();
        };
        printed = engine.Print(nullptr, 1, *job->document, 0, job->kind);
        lastError = engine.lastError();
        warnings = engine.warnings();
    } else {
        // Exactly as the print server prints a queued job.
        TTavoPrint driver;
        driver.SetFormatSettings(settings);
        if (job->hasCompany)
            driver.Firmendaten() = job->company;
        driver.SetEngineSetup(setUp);
        driver.SetListDataHandler([&](TOrvanPrint *, qint32) { return printData(); });
        driver.AttachWithoutDatabase();
        const qint32 kind = job->kind;
        printed = driver.PrintDocument(std::move(job->document), 1, kind, 0) &&
                  driver.LastError().isEmpty();
        lastError = driver.LastError();
        warnings = driver.Warnings();
    }
    for (const QString &w : warnings)
        error(Name, text::warning(w));
    if (!printed) {
        error(Name, lastError.isEmpty() ? text::PrintFailed : lastError);
        return Failed;
    }
    if (outKind == OutKind::Stdout)
        return writeStdout(pdf) ? Ok : Failed;
    for (const QString &file : written)
        print(QDir::toNativeSeparators(file) + u'\n');
    return Ok;
}

} // namespace

Command renderCommand()
{
    return {Name, text::Summary, text::Help, run};
}

} // namespace orvan::cli
