#include "db_backup.h"

#include "db_connection.h"
#include "german_texts.h"
#include "orvandb.h"
#include "stdtools.h"
#include "work_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <zstd.h>

#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <memory>
#include <thread>

namespace orvan::dbdetail {

namespace {

constexpr char FormatVersion[] = "1";
constexpr QByteArrayView SqliteMagic{"SQLite format 3\0", 16};
constexpr QByteArrayView ZstdMagic{"\x28\xB5\x2F\xFD", 4};

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Scratch folders are work folders, so that what a killed run decompressed
// is removed by the next one.
constexpr char ScratchPrefix[] = "orvan-backup-";

QString scratchParent(const QString &scratchDir)
{
    return !scratchDir.isEmpty() && QFileInfo(scratchDir).isDir() ? scratchDir : TempFolder();
}

// The snapshot's own connection, in this thread, gone with the object.
class SnapshotConnection
{
public:
    SnapshotConnection(const QString &file, bool readOnly) : m_file(file), m_readOnly(readOnly)
    {
        static std::atomic<quint64> serial{0};
        m_name = QStringLiteral("orvan-snapshot#%1@%2")
                     .arg(++serial)
                     .arg(quintptr(QThread::currentThreadId()));
    }
    ~SnapshotConnection()
    {
        if (m_db.isValid())
            m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    SnapshotConnection(const SnapshotConnection &) = delete;
    SnapshotConnection &operator=(const SnapshotConnection &) = delete;

    bool open(QString *error)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(m_file);
        if (m_readOnly)
            m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!m_db.open())
            return fail(error, errorText(m_db.lastError()));
        return true;
    }
    QSqlDatabase &db() { return m_db; }
    bool exec(const QString &sql, QString *error)
    {
        QSqlQuery q(m_db);
        return q.exec(sql) || fail(error, errorText(q.lastError()));
    }

private:
    QString m_file;
    bool m_readOnly;
    QString m_name;
    QSqlDatabase m_db;
};

// A transaction on a connection that is rolled back unless it was committed.
class Transaction
{
public:
    explicit Transaction(ThreadConnection &c) : m_c(c) {}
    ~Transaction()
    {
        if (m_open) {
            QString ignored;
            m_c.exec(QStringLiteral("ROLLBACK"), &ignored);
        }
    }
    bool begin(const QString &statement, QString *error)
    {
        m_open = m_c.exec(statement, error);
        return m_open;
    }
    bool commit(QString *error)
    {
        m_open = false;
        return m_c.exec(QStringLiteral("COMMIT"), error);
    }

private:
    ThreadConnection &m_c;
    bool m_open = false;
};

// The schema name under which a SQLite connection sees the snapshot file.
constexpr char SnapshotSchema[] = "orvan_snapshot";

QString inSnapshot(const QString &table)
{
    return QLatin1String(SnapshotSchema) + QLatin1Char('.') +
           TSqlDialect(TSqlEngine::SQLite).QuoteIdentifier(table);
}

// The snapshot file attached to a SQLite connection of the layer. It is
// detached on every way out: a connection that kept it would refuse the next
// ATTACH and would resolve names of tables missing in main into a file that
// is deleted. No statement that names it goes through the connection's
// caches, so nothing of it outlives the detach there.
class Attachment
{
public:
    explicit Attachment(ThreadConnection &c) : m_c(c) {}
    ~Attachment()
    {
        QString ignored;
        detach(&ignored);
    }
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;

    bool attach(const QString &file, QString *error)
    {
        QSqlQuery q(m_c.db());
        // Bound rather than quoted, so no character of the path ends it.
        if (!q.prepare(QStringLiteral("ATTACH DATABASE ? AS ") + QLatin1String(SnapshotSchema)))
            return fail(error, errorText(q.lastError()));
        q.addBindValue(file);
        if (!q.exec())
            return fail(error, file + QStringLiteral(": ") + errorText(q.lastError()));
        m_attached = true;
        return true;
    }
    bool detach(QString *error)
    {
        if (!m_attached)
            return true;
        const QString statement = QStringLiteral("DETACH DATABASE ") + SnapshotSchema;
        if (!m_c.exec(statement, error)) {
            // SQLite keeps a transaction whose COMMIT failed open, and then
            // refuses to detach. ATTACH worked, so no transaction was open
            // before: whatever is open now is ours to roll back.
            QString ignored;
            m_c.exec(QStringLiteral("ROLLBACK"), &ignored);
            if (!m_c.exec(statement, error))
                return false;
        }
        m_attached = false;
        return true;
    }

private:
    ThreadConnection &m_c;
    bool m_attached = false;
};

QJsonObject structureToJson(const TableStructure &s)
{
    QJsonArray fields;
    for (const TFieldDef &f : s.fields) {
        QJsonObject o{{QStringLiteral("name"), f.name},
                      {QStringLiteral("type"), TSqlDialect::SuiteTypeName(f)},
                      {QStringLiteral("required"), f.required}};
        if (!f.defaultExpr.isEmpty())
            o.insert(QStringLiteral("default"), f.defaultExpr);
        fields.append(o);
    }
    QJsonArray indexes;
    for (const TIndexDef &ix : s.indexes) {
        indexes.append(
            QJsonObject{{QStringLiteral("name"), ix.name},
                        {QStringLiteral("fields"), QJsonArray::fromStringList(ix.fields)},
                        {QStringLiteral("unique"), ix.unique}});
    }
    return QJsonObject{{QStringLiteral("fields"), fields},
                       {QStringLiteral("primaryKey"), QJsonArray::fromStringList(s.primaryKey)},
                       {QStringLiteral("indexes"), indexes},
                       {QStringLiteral("autoinc"), QString::number(s.autoIncValue)}};
}

QStringList toStringList(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        out.append(e.toString());
    return out;
}

bool structureFromJson(const QByteArray &json, TableStructure &s)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.isEmpty())
        return false;
    for (const QJsonValue &v : o.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = v.toObject();
        TFieldDef def;
        def.name = f.value(QStringLiteral("name")).toString();
        TSqlDialect::ParseTypeName(f.value(QStringLiteral("type")).toString(), def);
        def.required = f.value(QStringLiteral("required")).toBool();
        def.defaultExpr = f.value(QStringLiteral("default")).toString();
        if (def.name.isEmpty())
            return false;
        s.fields.append(def);
    }
    s.primaryKey = toStringList(o.value(QStringLiteral("primaryKey")));
    for (const QJsonValue &v : o.value(QStringLiteral("indexes")).toArray()) {
        const QJsonObject ix = v.toObject();
        s.indexes.append({ix.value(QStringLiteral("name")).toString(),
                          toStringList(ix.value(QStringLiteral("fields"))),
                          ix.value(QStringLiteral("unique")).toBool()});
    }
    s.autoIncValue = o.value(QStringLiteral("autoinc")).toString().toLongLong();
    return !s.fields.isEmpty();
}

// Copies every row of a SELECT into a table, converting each value to what
// the column's type takes on the target engine.
bool copyRows(const QSqlDatabase &from, const QString &select, const QSqlDatabase &to,
              const TSqlDialect &toDialect, const QString &toTable, const QList<TFieldDef> &fields,
              QString *error, qint64 *copied = nullptr)
{
    QSqlQuery sel(from);
    sel.setForwardOnly(true);
    if (!sel.exec(select))
        return fail(error, errorText(sel.lastError()));
    const QSqlRecord rec = sel.record();
    QList<TFieldType> types;
    QStringList columns, marks;
    for (int i = 0; i < rec.count(); ++i) {
        TFieldType type = TFieldType::ftMemo;
        for (const TFieldDef &f : fields) {
            if (f.name.compare(rec.fieldName(i), Qt::CaseInsensitive) == 0)
                type = f.type;
        }
        types.append(type);
        columns.append(toDialect.QuoteIdentifier(rec.fieldName(i)));
        marks.append(QStringLiteral("?"));
    }
    QSqlQuery ins(to);
    if (!ins.prepare(QStringLiteral("INSERT INTO ") + toDialect.QuoteIdentifier(toTable) +
                     QStringLiteral(" (") + columns.join(QStringLiteral(", ")) +
                     QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                     QLatin1Char(')')))
        return fail(error, errorText(ins.lastError()));
    qint64 rows = 0;
    while (sel.next()) {
        for (int i = 0; i < types.size(); ++i)
            ins.bindValue(i, valueForField(sel.value(i), types[i]));
        if (!ins.exec())
            return fail(error, toTable + QStringLiteral(": ") + errorText(ins.lastError()));
        ++rows;
    }
    if (copied)
        *copied = rows;
    if (sel.lastError().isValid())
        return fail(error, errorText(sel.lastError()));
    return true;
}

// A file takes what fits on the disk and reports no error for the short
// write; only the next write hears the system's reason.
bool writeAll(QIODevice &out, const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const qint64 n = out.write(data, size);
        if (n <= 0)
            return fail(error, GermanErrorText(out.errorString()));
        data += n;
        size -= n;
    }
    return true;
}

bool copyDevice(QIODevice &in, QIODevice &out, QString *error)
{
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return fail(error, GermanErrorText(in.errorString()));
        if (n == 0)
            return true;
        if (!writeAll(out, buffer.constData(), n, error))
            return false;
    }
}

bool compressFile(const QString &fileName, int level, QIODevice &out, QString *error)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, GermanErrorText(in.errorString()));
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx)
        return fail(error, QStringLiteral("zstd: kein Speicher frei"));
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    // Two workers take about 40 % off the time and still write one standard
    // frame. With jobs of 32 MB the history lost at each job's start keeps the
    // file as small as single-threaded zstd's (8 MB jobs made it larger). A
    // library built without threads refuses the parameter and compresses
    // alone; zstd itself skips the threads for small inputs.
    if (std::thread::hardware_concurrency() > 1 &&
        !ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 2)))
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_jobSize, 32 << 20);
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), quint64(in.size()));
    QByteArray inBuf(qsizetype(ZSTD_CStreamInSize()), Qt::Uninitialized);
    QByteArray outBuf(qsizetype(ZSTD_CStreamOutSize()), Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(inBuf.data(), inBuf.size());
        if (n < 0)
            return fail(error, GermanErrorText(in.errorString()));
        const bool last = in.atEnd() || n == 0;
        ZSTD_inBuffer input{inBuf.constData(), size_t(n), 0};
        bool finished;
        do {
            ZSTD_outBuffer output{outBuf.data(), size_t(outBuf.size()), 0};
            const size_t remaining = ZSTD_compressStream2(cctx.get(), &output, &input,
                                                          last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(remaining))
                return fail(error, QStringLiteral("zstd: ") +
                                       QString::fromLatin1(ZSTD_getErrorName(remaining)));
            if (!writeAll(out, outBuf.constData(), qint64(output.pos), error))
                return false;
            finished = last ? remaining == 0 : input.pos == input.size;
        } while (!finished);
        if (last)
            return true;
    }
}

bool decompressFile(QIODevice &in, const QString &fileName, QString *error)
{
    QFile out(fileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(error, GermanErrorText(out.errorString()));
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx)
        return fail(error, QStringLiteral("zstd: kein Speicher frei"));
    QByteArray inBuf(qsizetype(ZSTD_DStreamInSize()), Qt::Uninitialized);
    QByteArray outBuf(qsizetype(ZSTD_DStreamOutSize()), Qt::Uninitialized);
    size_t last = 1;
    for (;;) {
        const qint64 n = in.read(inBuf.data(), inBuf.size());
        if (n < 0)
            return fail(error, GermanErrorText(in.errorString()));
        if (n == 0)
            break;
        ZSTD_inBuffer input{inBuf.constData(), size_t(n), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{outBuf.data(), size_t(outBuf.size()), 0};
            last = ZSTD_decompressStream(dctx.get(), &output, &input);
            if (ZSTD_isError(last))
                return fail(error, QStringLiteral("die Sicherungsdatei ist beschädigt (zstd: ") +
                                       QString::fromLatin1(ZSTD_getErrorName(last)) +
                                       QLatin1Char(')'));
            if (!writeAll(out, outBuf.constData(), qint64(output.pos), error))
                return false;
        }
    }
    if (last != 0)
        return fail(error, QStringLiteral("die Sicherungsdatei ist unvollständig"));
    return out.flush() || fail(error, GermanErrorText(out.errorString()));
}

// A SQLite file that holds the backup: the file itself when it was stored,
// else its content decompressed into the scratch folder.
bool snapshotFile(const QString &fileName, TWorkFolder &scratch, QString &path, QString *error)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, fileName + QStringLiteral(": ") + GermanErrorText(in.errorString()));
    const QByteArray head = in.peek(16);
    if (head.startsWith(SqliteMagic)) {
        path = fileName;
        return true;
    }
    if (!head.startsWith(ZstdMagic))
        return fail(error, fileName + QStringLiteral(": keine Sicherungsdatei"));
    if (!scratch.isValid())
        return fail(error, QStringLiteral("kein temporärer Ordner: ") + GermanErrorText(scratch.errorString()));
    path = scratch.filePath(QStringLiteral("snapshot.sqlite"));
    return decompressFile(in, path, error);
}

struct BackupContent
{
    QString description;
    QStringList tables;
    QHash<QString, QByteArray> structures; // by lower-case table name
};

bool readContent(SnapshotConnection &snap, BackupContent &content, QString *error)
{
    QSqlQuery q(snap.db());
    // A stored (level 0) file cut short or overwritten still opens and may
    // still hold its metadata; only reading every page tells.
    if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")))
        return fail(error, QStringLiteral("die Sicherungsdatei ist beschädigt (") +
                               errorText(q.lastError()) + QLatin1Char(')'));
    if (q.next() && q.value(0).toString() != QLatin1String("ok"))
        return fail(error, QStringLiteral("die Sicherungsdatei ist beschädigt (") + q.value(0).toString() +
                               QLatin1Char(')'));
    if (!q.exec(QStringLiteral("SELECT name, value FROM ") + QLatin1String(BackupInfoTable)))
        return fail(error, QStringLiteral("keine Sicherungsdatei (") + errorText(q.lastError()) +
                               QLatin1Char(')'));
    QString format;
    while (q.next()) {
        const QString name = q.value(0).toString();
        const QString value = q.value(1).toString();
        if (name == QLatin1String("format"))
            format = value;
        else if (name == QLatin1String("description"))
            content.description = value;
        else if (name == QLatin1String("tables"))
            content.tables = toStringList(QJsonDocument::fromJson(value.toUtf8()).array());
        else if (name.startsWith(QLatin1String("table:")))
            content.structures.insert(name.mid(6).toLower(), value.toUtf8());
    }
    if (format != QLatin1String(FormatVersion))
        return fail(error, QStringLiteral("Sicherungsformat %1 unbekannt").arg(format));
    return true;
}

QString structureText(const TableStructure &s)
{
    return QString::fromUtf8(QJsonDocument(structureToJson(s)).toJson(QJsonDocument::Compact));
}

// The rows of the metadata table after the tables' structures.
QList<QPair<QString, QString>> closingInfo(const QString &description, const QStringList &tables,
                                           TSqlEngine engine)
{
    return {{QStringLiteral("format"), QString::fromLatin1(FormatVersion)},
            {QStringLiteral("description"), description},
            {QStringLiteral("tables"),
             QString::fromUtf8(
                 QJsonDocument(QJsonArray::fromStringList(tables)).toJson(QJsonDocument::Compact))},
            {QStringLiteral("created"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
            {QStringLiteral("engine"), engine == TSqlEngine::SQLite
                                           ? QStringLiteral("sqlite")
                                           : QStringLiteral("postgresql")}};
}

// Writes the metadata rows through a query prepared with two placeholders.
struct InfoWriter
{
    QSqlQuery &query;
    QString *error;
    bool put(const QString &name, const QString &value)
    {
        query.bindValue(0, name);
        query.bindValue(1, value);
        return query.exec() || fail(error, errorText(query.lastError()));
    }
};

QString infoTableStatement(const QString &qualifiedName)
{
    return QStringLiteral("CREATE TABLE ") + qualifiedName +
           QStringLiteral(" (name TEXT PRIMARY KEY, value TEXT)");
}

QString infoInsertStatement(const QString &qualifiedName)
{
    return QStringLiteral("INSERT INTO ") + qualifiedName +
           QStringLiteral(" (name, value) VALUES (?, ?)");
}

bool readStructures(ThreadConnection &source, const QStringList &tables,
                    QList<TableStructure> &structures, QString *error)
{
    for (const QString &table : tables) {
        TableStructure s;
        QString why;
        if (!tableStructure(source, table, s, &why))
            return fail(error, table + QStringLiteral(": ") + why);
        structures.append(s);
    }
    return true;
}

// A SQLite source copies its tables itself into the attached snapshot: the
// rows never pass through Qt, and a table of the same structure takes them
// as stored records.
bool snapshotByAttach(ThreadConnection &source, const QString &snapshotPath,
                      const QStringList &tables, const QString &description,
                      const std::function<void(const QString &, qint64)> &progress, QString *error)
{
    const TSqlDialect sqlite(TSqlEngine::SQLite);
    Attachment attached(source);
    // SQLite attaches and sets the journal only outside a transaction. The
    // file is thrown away when anything fails, so it needs no journal.
    if (!attached.attach(snapshotPath, error) ||
        !source.exec(QStringLiteral("PRAGMA ") + SnapshotSchema +
                         QStringLiteral(".journal_mode=OFF"),
                     error) ||
        !source.exec(
            QStringLiteral("PRAGMA ") + SnapshotSchema + QStringLiteral(".synchronous=OFF"), error))
        return false;
    {
        // With WAL the reads below see main as it was at the first of them,
        // whatever the stations commit meanwhile.
        Transaction read(source);
        if (!read.begin(QStringLiteral("BEGIN"), error))
            return false;
        // The catalogue reads look for a table in every schema, so they run
        // while the snapshot is still empty.
        QList<TableStructure> structures;
        if (!readStructures(source, tables, structures, error))
            return false;
        const QString infoTable = inSnapshot(QLatin1String(BackupInfoTable));
        if (!source.exec(infoTableStatement(infoTable), error))
            return false;
        QSqlQuery query(source.db());
        if (!query.prepare(infoInsertStatement(infoTable)))
            return fail(error, errorText(query.lastError()));
        InfoWriter info{query, error};
        // The dialect writes the table into main; the same statement with the
        // schema before the name writes it into the snapshot.
        const QString create = QStringLiteral("CREATE TABLE ");
        for (int i = 0; i < tables.size(); ++i) {
            const TableStructure &s = structures[i];
            const QString head = create + sqlite.QuoteIdentifier(tables[i]);
            for (QString statement :
                 sqlite.CreateTableStatements(tables[i], s.fields, s.primaryKey, {}, false)) {
                if (!statement.startsWith(head))
                    return fail(error, QStringLiteral("unerwartete Anweisung für die Momentaufnahme: ") +
                                           statement);
                statement.insert(create.size(), QLatin1String(SnapshotSchema) + QLatin1Char('.'));
                if (!source.exec(statement, error))
                    return false;
            }
            // The snapshot's columns are the source's in the catalogue's
            // order, so "*" pairs them, and only "*" lets SQLite copy whole
            // records.
            QSqlQuery copy(source.db());
            if (!copy.exec(QStringLiteral("INSERT INTO ") + inSnapshot(tables[i]) +
                           QStringLiteral(" SELECT * FROM main.") +
                           sqlite.QuoteIdentifier(tables[i])))
                return fail(error, tables[i] + QStringLiteral(": ") + errorText(copy.lastError()));
            if (progress)
                progress(tables[i], copy.numRowsAffected());
            if (!info.put(QStringLiteral("table:") + tables[i], structureText(s)))
                return false;
        }
        for (const auto &[name, value] : closingInfo(description, tables, source.engine())) {
            if (!info.put(name, value))
                return false;
        }
        query = QSqlQuery();
        if (!read.commit(error))
            return false;
    }
    return attached.detach(error);
}

// Any other source: row by row through Qt into the snapshot's own
// connection, each value converted to what SQLite's column takes.
bool snapshotByRows(ThreadConnection &source, const QString &snapshotPath,
                    const QStringList &tables, const QString &description,
                    const std::function<void(const QString &, qint64)> &progress, QString *error)
{
    const TSqlDialect sqlite(TSqlEngine::SQLite);
    const TSqlDialect sourceDialect(source.engine());
    SnapshotConnection snap(snapshotPath, false);
    if (!snap.open(error) || !snap.exec(QStringLiteral("PRAGMA journal_mode=OFF"), error) ||
        !snap.exec(QStringLiteral("PRAGMA synchronous=OFF"), error) ||
        !snap.exec(infoTableStatement(QLatin1String(BackupInfoTable)), error))
        return false;

    // Every read below runs in this one transaction: PostgreSQL's repeatable
    // read (like SQLite's WAL) shows the tables as they were when it began,
    // whatever the stations write meanwhile.
    Transaction read(source);
    if (!read.begin(source.engine() == TSqlEngine::SQLite
                        ? QStringLiteral("BEGIN")
                        : QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, "
                                         "READ ONLY"),
                    error))
        return false;
    QList<TableStructure> structures;
    if (!readStructures(source, tables, structures, error))
        return false;
    if (!snap.db().transaction())
        return fail(error, errorText(snap.db().lastError()));
    QSqlQuery query(snap.db());
    if (!query.prepare(infoInsertStatement(QLatin1String(BackupInfoTable))))
        return fail(error, errorText(query.lastError()));
    InfoWriter info{query, error};
    for (int i = 0; i < tables.size(); ++i) {
        const TableStructure &s = structures[i];
        for (const QString &statement :
             sqlite.CreateTableStatements(tables[i], s.fields, s.primaryKey, {}, false)) {
            if (!snap.exec(statement, error))
                return false;
        }
        qint64 rows = 0;
        if (!copyRows(source.db(),
                      QStringLiteral("SELECT * FROM ") + sourceDialect.QuoteIdentifier(tables[i]),
                      snap.db(), sqlite, tables[i], s.fields, error, &rows))
            return false;
        if (progress)
            progress(tables[i], rows);
        if (!info.put(QStringLiteral("table:") + tables[i], structureText(s)))
            return false;
    }
    for (const auto &[name, value] : closingInfo(description, tables, source.engine())) {
        if (!info.put(name, value))
            return false;
    }
    query = QSqlQuery();
    if (!snap.db().commit())
        return fail(error, errorText(snap.db().lastError()));
    return read.commit(error);
}

// Fills a freshly made SQLite target table from the attached snapshot.
bool copyFromAttached(ThreadConnection &target, const QString &stored, const QString &wanted,
                      const TableStructure &s, QString *error)
{
    const TSqlDialect sqlite(TSqlEngine::SQLite);
    // "*" pairs columns by position; it is used when the snapshot's table
    // holds them in the recorded order, as every backup written here does.
    const auto columns =
        target.column(QStringLiteral("SELECT name FROM pragma_table_info(?, ?) ORDER BY cid"),
                      error, {stored, QString::fromLatin1(SnapshotSchema)});
    if (!columns)
        return false;
    bool sameOrder = columns->size() == s.fields.size();
    QStringList names;
    for (int i = 0; i < s.fields.size(); ++i) {
        names.append(sqlite.QuoteIdentifier(s.fields[i].name));
        sameOrder = sameOrder && s.fields[i].name.compare(columns->at(i), Qt::CaseInsensitive) == 0;
    }
    const QString list = names.join(QStringLiteral(", "));
    const QString into = QStringLiteral("INSERT INTO main.") + sqlite.QuoteIdentifier(wanted);
    const QString from = QStringLiteral(" FROM ") + inSnapshot(stored);
    const QString columnsSql =
        sameOrder ? QStringLiteral(" SELECT *")
                  : QStringLiteral(" (") + list + QStringLiteral(") SELECT ") + list;
    const QString sql = into + columnsSql + from;
    QString why;
    if (!target.exec(sql, &why))
        return fail(error, wanted + QStringLiteral(": ") + why);
    return true;
}

} // namespace

bool writeBackup(ThreadConnection &source, const QString &scratchDir, const QStringList &tables,
                 const QString &description, int level, QIODevice &out, QString *error,
                 const std::function<void(const QString &, qint64)> &progress)
{
    if (level < 0 || level > 9)
        return fail(error, QStringLiteral("Kompressionsstufe %1 liegt nicht zwischen 0 und 9").arg(level));
    for (int i = 0; i < tables.size(); ++i) {
        if (tables[i].isEmpty() ||
            tables[i].compare(QLatin1String(BackupInfoTable), Qt::CaseInsensitive) == 0)
            return fail(error, QStringLiteral("unzulässiger Tabellenname: ") + tables[i]);
        for (int j = 0; j < i; ++j) {
            if (tables[i].compare(tables[j], Qt::CaseInsensitive) == 0)
                return fail(error, QStringLiteral("Tabelle doppelt genannt: ") + tables[i]);
        }
    }
    TWorkFolder scratch(scratchParent(scratchDir), QLatin1String(ScratchPrefix));
    if (!scratch.isValid())
        return fail(error, QStringLiteral("kein temporärer Ordner: ") + GermanErrorText(scratch.errorString()));
    const QString snapshotPath = scratch.filePath(QStringLiteral("snapshot.sqlite"));
    if (!(source.engine() == TSqlEngine::SQLite
              ? snapshotByAttach(source, snapshotPath, tables, description, progress, error)
              : snapshotByRows(source, snapshotPath, tables, description, progress, error)))
        return false;

    if (level == 0) {
        QFile in(snapshotPath);
        if (!in.open(QIODevice::ReadOnly))
            return fail(error, GermanErrorText(in.errorString()));
        return copyDevice(in, out, error);
    }
    return compressFile(snapshotPath, level, out, error);
}

bool writeBackupFile(ThreadConnection &source, const QStringList &tables, const QString &fileName,
                     const QString &description, int level, QString *error,
                     const std::function<void(const QString &, qint64)> &progress)
{
    const QString named = fileName + QStringLiteral(": ");
    // The snapshot holds every row uncompressed. Beside the file it lies
    // where the space for backups is planned, and where the next backup finds
    // and removes what a killed run left.
    TWorkFolder work(QFileInfo(fileName).absolutePath(), QLatin1String(BackupWorkPrefix));
    if (!work.isValid())
        return fail(error, GermanErrorText(work.errorString()));
    // Unbuffered, so that a failed write reports its own reason at once.
    QFile part(work.filePath(QStringLiteral("backup.part")));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, named + GermanErrorText(part.errorString()));
    QString why;
    if (!writeBackup(source, work.path(), tables, description, level, part, &why, progress)) {
        if (part.error() != QFileDevice::NoError)
            return fail(error, named + GermanErrorText(part.errorString()));
        // SQLite's own words for the snapshot's disk; it is the file's disk.
        if (why.contains(QLatin1String("database or disk is full")))
            return fail(error, named + GermanErrorText(qt_error_string(ENOSPC)));
        if (why.contains(QLatin1String("disk I/O error")))
            return fail(error, named + why);
        return fail(error, why);
    }
    if (::fsync(part.handle()) != 0)
        return fail(error, named + GermanErrorText(qt_error_string(errno)));
    part.close();
    // The new file keeps what an admin set on the old one, as a saved file does.
    if (QFileInfo::exists(fileName))
        part.setPermissions(QFile::permissions(fileName));
    if (::rename(QFile::encodeName(part.fileName()).constData(),
                 QFile::encodeName(fileName).constData()) != 0)
        return fail(error, named + GermanErrorText(qt_error_string(errno)));
    return true;
}

bool restoreBackup(ThreadConnection &target, const QString &scratchDir,
                   const QList<QPair<QString, QString>> &tables, const QString &fileName,
                   QString *error)
{
    TWorkFolder scratch(scratchParent(scratchDir), QLatin1String(ScratchPrefix));
    QString path;
    if (!snapshotFile(fileName, scratch, path, error))
        return false;
    SnapshotConnection snap(path, true);
    BackupContent content;
    if (!snap.open(error) || !readContent(snap, content, error))
        return false;

    // Everything is checked before the first table is touched.
    QList<TableStructure> structures;
    for (const auto &[stored, wanted] : tables) {
        TableStructure s;
        const auto it = content.structures.constFind(stored.toLower());
        if (it == content.structures.constEnd())
            return fail(error, QStringLiteral("Tabelle nicht in der Sicherung: ") + stored);
        if (!structureFromJson(*it, s))
            return fail(error, QStringLiteral("Tabellenstruktur in der Sicherung beschädigt: ") + stored);
        if (wanted.isEmpty())
            return fail(error, QStringLiteral("kein Zielname für: ") + stored);
        structures.append(s);
    }

    const TSqlDialect dialect(target.engine());
    const TSqlDialect sqlite(TSqlEngine::SQLite);
    // A SQLite target reads the snapshot itself. Its names then carry main,
    // since an unqualified name of a table main lacks (DROP TABLE IF EXISTS
    // of a new table) would find the snapshot's.
    const bool attach = target.engine() == TSqlEngine::SQLite;
    const QString mainPrefix = attach ? QStringLiteral("main.") : QString();
    Attachment attached(target);
    if (attach && !attached.attach(path, error))
        return false;
    {
        Transaction write(target);
        // IMMEDIATE takes SQLite's write lock at once (waiting out the busy
        // timeout), so the restore never fails half-way on a station's lock.
        if (!write.begin(attach ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"),
                         error))
            return false;
        for (int i = 0; i < tables.size(); ++i) {
            const QString &stored = tables[i].first;
            const QString &wanted = tables[i].second;
            const TableStructure &s = structures[i];
            const QString targetTable = mainPrefix + dialect.QuoteIdentifier(wanted);
            if (!target.exec(QStringLiteral("DROP TABLE IF EXISTS ") + targetTable, error))
                return false;
            const QStringList statements =
                dialect.CreateTableStatements(wanted, s.fields, s.primaryKey, s.indexes, false);
            // The indexes come after the rows: built at once they cost less,
            // and into a table without them SQLite copies whole records.
            for (qsizetype k = 0; k < statements.size(); ++k) {
                if (!target.exec(statements[k], error))
                    return false;
                if (k == 0 && attach && !copyFromAttached(target, stored, wanted, s, error))
                    return false;
            }
            if (!attach &&
                !copyRows(snap.db(),
                          QStringLiteral("SELECT * FROM ") + sqlite.QuoteIdentifier(stored),
                          target.db(), dialect, wanted, s.fields, error))
                return false;

            // The counter goes on where the saved table's did, not at its
            // highest row, so numbers of deleted rows are not handed out again.
            for (const TFieldDef &f : s.fields) {
                if (f.type != TFieldType::ftAutoInc)
                    continue;
                const auto max =
                    target.column(QStringLiteral("SELECT MAX(") + dialect.QuoteIdentifier(f.name) +
                                      QStringLiteral(") FROM ") + targetTable,
                                  error);
                if (!max)
                    return false;
                const qint64 value = qMax(s.autoIncValue, max->value(0).toLongLong());
                if (value <= 0)
                    continue;
                QSqlQuery q(target.db());
                bool ok;
                if (target.engine() == TSqlEngine::SQLite) {
                    ok = q.prepare(
                        QStringLiteral("UPDATE main.sqlite_sequence SET seq = ? WHERE name = ? "
                                       "COLLATE NOCASE"));
                    q.addBindValue(value);
                    q.addBindValue(wanted);
                    ok = ok && q.exec();
                    if (ok && q.numRowsAffected() == 0) {
                        ok = q.prepare(QStringLiteral(
                            "INSERT INTO main.sqlite_sequence (name, seq) VALUES (?, ?)"));
                        q.addBindValue(wanted);
                        q.addBindValue(value);
                        ok = ok && q.exec();
                    }
                } else {
                    ok = q.prepare(
                        QStringLiteral("SELECT setval(pg_get_serial_sequence(?, ?)::regclass, ?)"));
                    q.addBindValue(dialect.QuoteIdentifier(wanted));
                    q.addBindValue(f.name.toLower());
                    q.addBindValue(value);
                    ok = ok && q.exec();
                }
                if (!ok)
                    return fail(error, errorText(q.lastError()));
            }
        }
        if (!write.commit(error))
            return false;
    }
    target.structureChanged();
    return attached.detach(error);
}

bool readBackupInfo(const QString &fileName, const QString &scratchDir, QString &description,
                    QStringList &tables, QString *error)
{
    TWorkFolder scratch(scratchParent(scratchDir), QLatin1String(ScratchPrefix));
    QString path;
    if (!snapshotFile(fileName, scratch, path, error))
        return false;
    SnapshotConnection snap(path, true);
    BackupContent content;
    if (!snap.open(error) || !readContent(snap, content, error))
        return false;
    description = content.description;
    tables = content.tables;
    return true;
}

} // namespace orvan::dbdetail
