/*
 * Creates the job table, builds and parses the XML layout text that carries a job's layout and
 * printer files, and inserts jobs. BuildLayoutText writes the text that ParseLayoutText reads
 * back, and ParseLayoutText keeps its last successful results per thread in a small deque searched
 * by the whole text. QueueJob wraps queueOnce in a retry loop for SQLite lock errors. queueOnce
 * sends begin, insert and a select of the highest iid as one batch, then commits in a second
 * statement, rolling back if either step fails.
 */
#include "bonomat_station.h"

#include "bonomat_wake.h"
#include "orvandb.h"
#include "output.h"
#include "print_engine.h"
#include "printer_settings.h"
#include "sixbit.h"

#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <deque>

namespace orvan {

namespace {

const QString RootName = QStringLiteral("layoutdaten");
const QString LayoutElement = QStringLiteral("Layout");

// Returns why unchanged so that callers can report the original error; the ROLLBACK's own result
// is not checked.
QString rollBack(TOrvanDatabase *database, const QString &why)
{
    TOrvanQuery rollback(database);
    rollback.setSQL(QStringLiteral("ROLLBACK"));
    rollback.ExecSQL();
    return why;
}

// The first attribute whose name matches without regard to case is six-bit decoded; an absent
// attribute gives std::nullopt.
std::optional<QByteArray> decodedAttribute(const QXmlStreamAttributes &attributes,
                                           const QString &name)
{
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.name().compare(name, Qt::CaseInsensitive) == 0)
            return DecodeSixBit(a.value().toString());
    }
    return std::nullopt;
}

// Same lookup as decodedAttribute but returns the raw value, or an empty string when the attribute
// is absent.
QString attribute(const QXmlStreamAttributes &attributes, const QString &name)
{
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.name().compare(name, Qt::CaseInsensitive) == 0)
            return a.value().toString();
    }
    return {};
}

} // namespace

bool CreateJobTable(TOrvanDatabase *database, QString *error)
{
    // The defaults priority 0, typ 0 and copies 1 match the defaults of TStationJob.
    const QList<TFieldDef> fields = {
        {QStringLiteral("iid"), TFieldType::ftAutoInc, 0, 0, true, {}},
        {QStringLiteral("priority"), TFieldType::ftInteger, 0, 0, false, QStringLiteral("0")},
        {QStringLiteral("zeit"), TFieldType::ftDateTime, 0, 0, false, {}},
        {QStringLiteral("typ"), TFieldType::ftInteger, 0, 0, false, QStringLiteral("0")},
        {QStringLiteral("copies"), TFieldType::ftInteger, 0, 0, false, QStringLiteral("1")},
        {QStringLiteral("daten"), TFieldType::ftMemo, 0, 0, false, {}},
        {QStringLiteral("layout"), TFieldType::ftMemo, 0, 0, false, {}},
    };
    // All statements go to the database as one text separated by semicolons, so a single ExecSQL
    // runs them and a failure returns the query's message.
    const QStringList statements = TSqlDialect::SuiteStatements(
        QString::fromLatin1(JobTableName), fields, {QStringLiteral("iid")}, {}, true);
    TOrvanQuery query(database);
    query.setSQL(statements.join(QStringLiteral(";\n")));
    if (query.ExecSQL())
        return true;
    if (error)
        *error = query.errorString();
    return false;
}

QString BuildLayoutText(qint32 layoutKind, const QString &name,
                        const std::optional<QByteArray> &layout,
                        const std::optional<QByteArray> &printer)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(RootName);
    xml.writeAttribute(QStringLiteral("Typ"), QString::number(layoutKind));
    xml.writeAttribute(QStringLiteral("Name"), name);
    xml.writeStartElement(LayoutElement);
    xml.writeAttribute(QStringLiteral("Daten"),
                       layout ? QString::fromLatin1(SixBitEncode(*layout)) : QString());
    xml.writeAttribute(QStringLiteral("Printer"),
                       printer ? QString::fromLatin1(SixBitEncode(*printer)) : QString());
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // QXmlStreamWriter leaves the encoding out when writing into a string;
    // the stations' texts carry it.
    text.replace(QStringLiteral("<?xml version=\"1.0\"?>"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    return text;
}

namespace {

// A job's layout text is checked before its print and read again by the
// print driver, and a shop sends the same few layouts all day: the last
// texts read are kept per thread, decoded.
struct ParsedLayoutText
{
    QString text;
    qint32 typ = 0;
    QString layoutName;
    std::optional<QByteArray> layoutStream;
    std::optional<QByteArray> printerStream;
};

// A function-local thread_local gives each thread its own list with no locking; the newest entry
// is at the front.
std::deque<ParsedLayoutText> &recentLayoutTexts()
{
    thread_local std::deque<ParsedLayoutText> recent;
    return recent;
}

std::unique_ptr<TPrintListData> parseLayoutTextUncached(const QString &text, QString *why);

} // namespace

QString PrinterTargetOf(const std::optional<QByteArray> &printerFile, PrinterSettings *settings)
{
    // A missing or empty file uses default PrinterSettings; a file that load rejects returns an
    // empty target and leaves *settings untouched.
    const std::optional<PrinterSettings> s = printerFile && !printerFile->isEmpty()
                                                 ? PrinterSettings::load(*printerFile)
                                                 : PrinterSettings{};
    if (!s)
        return {};
    if (settings)
        *settings = *s;
    return printerTarget(*s);
}

std::unique_ptr<TPrintListData> ParseLayoutText(const QString &text, QString *why)
{
    std::deque<ParsedLayoutText> &recent = recentLayoutTexts();
    // A hit builds a fresh TPrintListData from the stored copies, so the caller owns its result. A
    // hit does not move the entry to the front, so entries are dropped in the order they were
    // added, not by last use.
    for (const ParsedLayoutText &p : recent) {
        if (p.text == text) {
            auto data = std::make_unique<TPrintListData>();
            data->Typ = p.typ;
            data->LayoutName = p.layoutName;
            data->LayoutStream = p.layoutStream;
            data->PrinterStream = p.printerStream;
            return data;
        }
    }
    std::unique_ptr<TPrintListData> data = parseLayoutTextUncached(text, why);
    // Receipts share a few small layouts; a large one kept here would stay
    // in memory long after its job.
    constexpr qsizetype largestKept = 256 * 1024;
    // Only successful parses are kept, so a bad text is parsed again each time and sets *why again
    // each time.
    if (data && text.size() <= largestKept) {
        recent.push_front(ParsedLayoutText{text, data->Typ, data->LayoutName, data->LayoutStream,
                                           data->PrinterStream});
        // With four texts kept, a fifth one is pushed to the front, the size becomes 5, and the
        // oldest one added is dropped.
        constexpr size_t kept = 4;
        if (recent.size() > kept)
            recent.pop_back();
    }
    return data;
}

namespace {

std::unique_ptr<TPrintListData> parseLayoutTextUncached(const QString &text, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return nullptr;
    };
    // A text of only whitespace counts as having no layout.
    if (text.trimmed().isEmpty())
        return refuse(QStringLiteral("der Auftrag hat kein Layout"));
    QXmlStreamReader xml(text);
    if (!xml.readNextStartElement())
        return refuse(QStringLiteral("Layouttext ist kein XML: %1").arg(xml.errorString()));
    // The root is lowered before the comparison, so "LayoutDaten" is accepted; the child "Layout"
    // below is matched case-sensitively.
    if (xml.name().toString().toLower() != RootName)
        return refuse(QStringLiteral("Layouttext hat das Wurzelelement '%1' statt 'layoutdaten'")
                          .arg(xml.name().toString()));
    auto data = std::make_unique<TPrintListData>();
    // A Typ that is missing or not a number reads as 0.
    data->Typ = attribute(xml.attributes(), QStringLiteral("Typ")).trimmed().toInt();
    data->LayoutName = attribute(xml.attributes(), QStringLiteral("Name"));
    while (xml.readNextStartElement()) {
        // Children are read until a "Layout" element gives at least one stream; every later child
        // is skipped unread.
        if (xml.name() == LayoutElement && !data->LayoutStream && !data->PrinterStream) {
            data->LayoutStream = decodedAttribute(xml.attributes(), QStringLiteral("Daten"));
            data->PrinterStream = decodedAttribute(xml.attributes(), QStringLiteral("Printer"));
        }
        xml.skipCurrentElement();
    }
    // The rest of the document must be well-formed too: a text cut off in
    // the middle is a broken job, not a layout without printer.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return refuse(QStringLiteral("Layouttext ist kein gültiges XML: %1 (Zeile %2)")
                          .arg(xml.errorString())
                          .arg(xml.lineNumber()));
    return data;
}

} // namespace

namespace {

qint32 queueOnce(TOrvanDatabase *database, const TStationJob &job, bool notify, QString *error);

} // namespace

qint32 QueueJob(TOrvanDatabase *database, const TStationJob &job, bool notify, QString *error)
{
    // Several stations writing at once may find SQLite's write lock taken for
    // longer than the busy timeout; a station tries again rather than lose
    // the job.
    QString why;
    // At most 21 attempts are made. It stops at success, on an engine other than SQLite, or when
    // the error does not mention "locked". The pauses grow from 20 ms by 10 ms each time, up to
    // 210 ms: 2.3 s in all across the 20 retries.
    for (int attempt = 0;; ++attempt) {
        const qint32 iid = queueOnce(database, job, notify, &why);
        if (iid > 0 || attempt >= 20 || database->Engine() != TSqlEngine::SQLite ||
            !why.contains(QLatin1String("locked"), Qt::CaseInsensitive)) {
            // A result of 0 is the only failure, and only then is *error written.
            if (iid == 0 && error)
                *error = why;
            return iid;
        }
        QThread::msleep(20 + 10 * attempt);
    }
}

namespace {

qint32 queueOnce(TOrvanDatabase *database, const TStationJob &job, bool notify, QString *error)
{
    const bool pg = database->Engine() == TSqlEngine::PostgreSQL;
    const QString table = QString::fromLatin1(JobTableName);
    // PostgreSQL hands out sequence numbers at insert time, but rows become
    // visible at commit: without the lock, iid 11 could be seen before 10,
    // and 10 would wait for the list to empty. SQLite's write lock already
    // serialises the writers.
    QStringList sql;
    if (pg) {
        sql << QStringLiteral("BEGIN")
            << QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE").arg(table);
    } else {
        // BEGIN IMMEDIATE takes SQLite's write lock at the start, so no other writer can insert
        // before the MAX(iid) below is read.
        sql << QStringLiteral("BEGIN IMMEDIATE");
    }
    // With the lock held, MAX(iid) in the same transaction is the row just inserted; this is how
    // the iid is returned without an engine-specific RETURNING.
    sql << QStringLiteral("INSERT INTO %1 (priority, zeit, typ, copies, daten, layout) "
                          "VALUES (:priority, :zeit, :typ, :copies, :daten, :layout)")
               .arg(table)
        << QStringLiteral("SELECT MAX(iid) AS iid FROM %1").arg(table);

    TOrvanQuery insert(database);
    insert.setSQL(sql.join(QStringLiteral(";\n")));
    insert.setParam(QStringLiteral("priority"), job.Priority);
    // An invalid Zeit is replaced by the time of the insert.
    insert.setParam(QStringLiteral("zeit"),
                    job.Zeit.isValid() ? job.Zeit : QDateTime::currentDateTime());
    insert.setParam(QStringLiteral("typ"), job.Typ);
    insert.setParam(QStringLiteral("copies"), job.Copies);
    insert.setParam(QStringLiteral("daten"), job.Daten);
    insert.setParam(QStringLiteral("layout"), job.Layout);
    // Open runs the whole batch and needs the result row of the final SELECT; any failure rolls
    // back the open transaction.
    if (!insert.Open()) {
        const QString why = rollBack(database, insert.errorString());
        if (error)
            *error = why;
        return 0;
    }
    const qint32 iid = insert.FieldByName(QStringLiteral("iid")).AsInteger();
    // The result set is closed before the commit runs on the same connection.
    insert.Close();

    TOrvanQuery commit(database);
    // The notification is delivered with the commit, so a listener never
    // polls before the row is there.
    commit.setSQL(pg && notify ? QStringLiteral("NOTIFY %1; COMMIT").arg(QLatin1String(WakeChannel))
                               : QStringLiteral("COMMIT"));
    if (!commit.ExecSQL()) {
        // A failed commit is rolled back as well, so the connection does not stay inside an open
        // transaction.
        const QString why = rollBack(database, commit.errorString());
        if (error)
            *error = why;
        return 0;
    }
    return iid;
}

} // namespace

} // namespace orvan
