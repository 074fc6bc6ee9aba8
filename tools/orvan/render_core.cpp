/*
 * Reads a values file into blocks of typed values and prints one document through the report
 * engine, either with those values or exactly as the print server prints a loaded job. parseVars
 * splits NAME[:type]=VALUE lines into blocks at blank lines, checks every name, type and
 * duplicate, and normalises booleans and numbers. The first block belongs to the document and each
 * later block is one record; the names used in record blocks are gathered into recordNames.
 * renderDocument takes the values path when input.vars is set: the engine's variable and field
 * callbacks call defineRecord for the requested position, and the record count comes from the
 * file. Otherwise a TTavoPrint driver prints the job; both paths share one engine setup and return
 * the printed flag, the last error and the warnings.
 */
#include "render_core.h"

#include "ovgastro_print.h"
#include "print_ll_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cmath>

namespace orvan::cli {

namespace {

namespace text {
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
} // namespace text

// A name starts with a letter or an underscore, then holds only letters, digits, underscores and
// dots: "pos.menge" and "_x" pass, while "1pos", "a-b" and the empty name fail.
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
    // Only a backslash followed by n or another backslash is decoded, so "a\tb" keeps its
    // backslash, and a lone backslash at the very end is copied unchanged.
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
    // Only the trimmed text is judged for booleans and numbers; a text value comes back untrimmed,
    // so its surrounding spaces reach the report.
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
        // An empty number is accepted and handed on as an empty string, not as zero.
        if (t.isEmpty())
            return QString();
        // Every comma becomes a dot, so "1,5" is checked and handed on as "1.5"; the string passed
        // on is the dotted one, not a reformatted double.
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

} // namespace

std::optional<VarsFile> parseVars(const QString &file, const QByteArray &bytes, QString *why)
{
    QString content = QString::fromUtf8(bytes);
    // A leading byte order mark is removed so that it does not become part of the first name.
    if (content.startsWith(QChar(0xfeff)))
        content.remove(0, 1);
    // Splitting on '\n' and then chopping a trailing '\r' accepts both Unix and Windows line ends;
    // line numbers in messages start at 1.
    const QStringList lines = content.split(u'\n');

    VarsFile vars;
    // typeOf covers the whole file, so a name keeps one type in every block; inBlock is cleared at
    // each blank line, so a name may recur in the next block but not within the same one.
    QHash<QString, std::pair<quint32, int>> typeOf; // name -> type, line of first use
    QHash<QString, int> inBlock;                    // name -> line, in the current block
    VarBlock block;
    // Several blank lines in a row add no empty blocks; the moved-from block is cleared so that it
    // can be filled again.
    const auto endBlock = [&] {
        if (!block.empty())
            vars.blocks.push_back(std::move(block));
        block.clear();
        inBlock.clear();
    };
    // reject returns nullopt, so each check can return its result straight from parseVars.
    const auto reject = [&](int line, const QString &reason) {
        *why = text::varsRejected(file, line, reason);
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
        // A comment line is recognised after trimming, so indented comments work; it does not end
        // the current block.
        if (trimmed.startsWith(u'#'))
            continue;
        // The first '=' splits the line, so a value may itself contain '='.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return reject(lineNo, text::NoEquals);
        QString name = line.left(eq).trimmed();
        quint32 type = ReportType::Text;
        // "menge:number = 3" gives the name "menge" with type Number; without a colon the type is
        // text, and ":text" names it explicitly.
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
        // The type clash is reported with the line of the name's first use anywhere in the file,
        // and it is checked before the duplicate test.
        if (const auto seen = typeOf.constFind(name); seen != typeOf.cend() && seen->first != type)
            return reject(lineNo, text::otherType(name, seen->second));
        if (const auto here = inBlock.constFind(name); here != inBlock.cend())
            return reject(lineNo, text::duplicate(name, *here));
        QString reason;
        // The value is everything after the '=', untrimmed, first unescaped and then normalised
        // for its type.
        const std::optional<QString> value = normalise(type, unescape(line.mid(eq + 1)), &reason);
        if (!value)
            return reject(lineNo, reason);
        typeOf.insert(name, {type, lineNo});
        inBlock.insert(name, lineNo);
        block.push_back({name, type, *value});
    }
    // The last block is closed even when the file does not end with a blank line; a file of only
    // comments and blank lines is refused.
    endBlock();
    if (vars.blocks.empty()) {
        *why = text::varsEmpty(file);
        return std::nullopt;
    }

    QSet<QString> listed;
    // Starting at block 1 leaves the document's own names out. For blocks {kunde}, {pos, menge}
    // and {pos, preis}, recordNames becomes pos, menge, preis, each with the type of its first
    // record use.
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
    // parseVars never returns a VarsFile without blocks, so front() always has the document's
    // block.
    const VarBlock &head = vars.blocks.front();
    // The document's values are defined first, so a record's own value defined below replaces
    // them.
    for (const VarValue &v : head)
        engine.DefineTypedValue(which, v.name, v.type, v.text);
    // Position 0 reads blocks[1]. A position past the last record gets no block, so it sees only
    // the document's values and empty record names; with only a document block, recordCount is 1
    // and position 0 takes this path.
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
    // Each record name is defined on every call: with the record's value, else with nothing when
    // the document block already set it, else as empty. If record 1 had menge=2 and record 2
    // leaves it out, record 2 sees an empty menge, not 2.
    for (const auto &[name, type] : vars.recordNames) {
        if (const VarValue *v = find(record, name))
            engine.DefineTypedValue(which, name, type, v->text);
        else if (!find(&head, name))
            engine.DefineTypedValue(which, name, type, QString());
    }
}

ExpressionLocale expressionLocaleOf(const QLocale &locale)
{
    // Qt's German short date has a two-digit year and its long time a zone
    // name; receipts print neither.
    if (locale.name() == QLatin1String("de_DE"))
        return ExpressionLocale::german();
    return ExpressionLocale::fromLocale(locale);
}

RenderResult renderDocument(RenderInput &input, const OutputFactory &outputFactory)
{
    RenderResult result;
    // Builds a new print-data object on each request from the input's layout and printer bytes.
    const auto printData = [&] {
        auto data = std::make_unique<TPrintListData>();
        data->Typ = printDataTypOf(input.layoutKind);
        data->LayoutStream = input.layout;
        data->PrinterStream = input.printer;
        return std::unique_ptr<TPrintData>(std::move(data));
    };
    // The same setup runs on the engine made here and, through SetEngineSetup, inside the driver,
    // so both paths share the locale, resource folder and output factory; an empty resourceFolder
    // leaves the engine's own default.
    const auto setUp = [&](TLLPrintEngine &engine) {
        engine.setLocale(expressionLocaleOf(input.locale));
        if (!input.resourceFolder.isEmpty())
            engine.setResourceFolder(input.resourceFolder);
        engine.setOutputFactory(outputFactory);
    };
    LoadedJob &job = input.job;
    if (input.vars) {
        // A layout author's own values instead of the document's vocabulary.
        const VarsFile &vars = *input.vars;
        TLLPrintEngine engine;
        setUp(engine);
        engine.SetPrintDataCallback([&](qint32) { return printData(); });
        engine.ONVarDataRequired = [&](TLLPrintEngine &e, qint32, qint32 position) {
            defineRecord(e, TOrvanPrintEngine::DefineVariable, vars, position);
        };
        engine.ONFieldDataRequired = [&](TLLPrintEngine &e, qint32, qint32 position) {
            defineRecord(e, TOrvanPrintEngine::DefineField, vars, position);
        };
        // recordCount is never below 1, so the layout is always printed for at least one record.
        engine.ONGetDataCount = [&](TLLPrintEngine &, qint32, qint32 &count) {
            count = vars.recordCount();
        };
        // This path passes the document by reference, while the driver path below moves it out of
        // the job.
        result.printed = engine.Print(nullptr, 1, *job.document, 0, job.kind);
        result.lastError = engine.lastError();
        result.warnings = engine.warnings();
        return result;
    }
    // Exactly as the print server prints a queued job.
    TTavoPrint driver;
    driver.SetFormatSettings(input.settings);
    if (job.hasCompany)
        driver.Firmendaten() = job.company;
    driver.SetEngineSetup(setUp);
    driver.SetListDataHandler([&](TOrvanPrint *, qint32) { return printData(); });
    driver.AttachWithoutDatabase();
    const qint32 kind = job.kind;
    // A run counts as printed only when PrintDocument succeeds and leaves no error text.
    result.printed =
        driver.PrintDocument(std::move(job.document), 1, kind, 0) && driver.LastError().isEmpty();
    result.lastError = driver.LastError();
    result.warnings = driver.Warnings();
    return result;
}

} // namespace orvan::cli
