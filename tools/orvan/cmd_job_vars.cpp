// orvan job vars: every variable and field that a layout receives for a job,
// in the order the print engine defines them. The job is printed for real by
// the print driver, through a layout that shows nothing, so the listing is
// exactly what a layout sees, sums and the variables of each record included.

#include "cli.h"
#include "job_input.h"
#include "ovgastro_print.h"
#include "output.h"

#include <QLoggingCategory>

#include <optional>

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("job");

namespace text {
const QString Expected = QStringLiteral("erwartet 'vars --data DATEI' (siehe orvan job --help)");
const QString PrintFailed = QStringLiteral("Druck fehlgeschlagen");
} // namespace text

// A layout with one empty row per record: the engine asks for every record
// and every value, and draws nothing.
const QByteArray silentLayout = R"(<layout version="1" kind="list">
  <paper size="roll" width="10"/>
  <table><column width="*"/><record-row height="1"/></table>
</layout>)";

struct Definition
{
    qint32 record = 0;
    bool field = false;
    QString name;
    quint32 type = 0;
    QString value;
};

// Writes down what the driver defines, then lets the report engine have it.
class RecordingEngine final : public TLLPrintEngine
{
public:
    RecordingEngine(std::vector<Definition> *out, const qint32 *record) : m_out(out), m_record(record)
    {}

protected:
    int DoDefine(bool field, const QString &name, quint32 type, const QString &text) override
    {
        m_out->push_back({*m_record, field, name, type, text});
        return TLLPrintEngine::DoDefine(field, name, type, text);
    }

private:
    std::vector<Definition> *m_out;
    const qint32 *m_record;
};

// One line of the listing: tabs and line breaks inside a value are written
// as \t and \n, so every definition stays on its own line.
QString escaped(QString value)
{
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'\t', QStringLiteral("\\t"));
    value.replace(u'\r', QStringLiteral("\\r"));
    value.replace(u'\n', QStringLiteral("\\n"));
    return value;
}

struct Options
{
    std::optional<qint32> kind;
    FormatSettings settings = FormatSettings::system();
    QString data;
};

std::optional<Options> parseOptions(const QStringList &args)
{
    Options o;
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--kind") || a == QLatin1String("--locale") ||
            a == QLatin1String("--data")) {
            if (i + 1 >= args.size()) {
                error(Name, text::Expected);
                return std::nullopt;
            }
            const QString v = args[++i];
            if (a == QLatin1String("--kind")) {
                o.kind = parseKind(Name, v);
                if (!o.kind)
                    return std::nullopt;
            } else if (a == QLatin1String("--locale")) {
                const std::optional<QLocale> locale = parseLocale(Name, v);
                if (!locale)
                    return std::nullopt;
                o.settings = FormatSettings::fromLocale(*locale);
            } else {
                o.data = v;
            }
        } else {
            rest.append(a);
        }
    }
    // The file may also stand alone, as with `job show`.
    if (o.data.isEmpty() && rest.size() == 1)
        o.data = rest.takeFirst();
    if (o.data.isEmpty() || !rest.isEmpty()) {
        error(Name, text::Expected);
        return std::nullopt;
    }
    return o;
}

} // namespace

int runJobVars(const QStringList &args)
{
    const std::optional<Options> options = parseOptions(args);
    if (!options)
        return Usage;
    const std::optional<QByteArray> input = readInput(Name, options->data);
    if (!input)
        return Failed;
    std::optional<LoadedJob> job = loadJob(Name, *input, options->kind, options->settings);
    if (!job)
        return Failed;

    QLoggingCategory::setFilterRules(QStringLiteral("orvan.report*.warning=false\n"
                                                    "orvan.printing.engine.warning=false"));
    std::vector<Definition> definitions;
    qint32 record = 0;
    TTavoPrint driver;
    driver.SetFormatSettings(options->settings);
    if (job->hasCompany)
        driver.Firmendaten() = job->company;
    driver.SetEngineFactory([&] { return std::make_unique<RecordingEngine>(&definitions, &record); });
    driver.SetEngineSetup([&](TLLPrintEngine &engine) {
        engine.setOutputFactory([](const PrinterSettings &, int, QString *) {
            return std::make_unique<ImageOutput>(10, true);
        });
        // The record a definition belongs to is the one the event asks for.
        const auto track = [&record](TLLPositionEvent &event) {
            event = [&record, inner = event](TLLPrintEngine &e, qint32 kind, qint32 position) {
                record = position;
                if (inner)
                    inner(e, kind, position);
            };
        };
        track(engine.ONDefaultVarDataRequired);
        track(engine.ONVarDataRequired);
        track(engine.ONFieldDataRequired);
        track(engine.ONIncSum);
        track(engine.ONDecSum);
    });
    driver.SetListDataHandler([](TOrvanPrint *, qint32) {
        auto data = std::make_unique<TPrintListData>();
        data->LayoutStream = silentLayout;
        return std::unique_ptr<TPrintData>(std::move(data));
    });
    driver.AttachWithoutDatabase();
    const qint32 kind = job->kind;
    if (!driver.PrintDocument(std::move(job->document), 1, kind, 0) ||
        !driver.LastError().isEmpty()) {
        error(Name, driver.LastError().isEmpty() ? text::PrintFailed : driver.LastError());
        return Failed;
    }
    QString out;
    for (const Definition &d : definitions)
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                   .arg(d.record)
                   .arg(d.field ? QStringLiteral("field") : QStringLiteral("var"), d.name,
                        PrintVarTypeName(d.type), escaped(d.value));
    print(out);
    return Ok;
}

} // namespace orvan::cli
