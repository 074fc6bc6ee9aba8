#include "db_backup.h"

#include "db_connection.h"
#include "orvandb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <zstd.h>

#include <atomic>
#include <memory>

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

QString scratchTemplate(const QString &scratchDir)
{
    const QString dir =
        !scratchDir.isEmpty() && QFileInfo(scratchDir).isDir() ? scratchDir : QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("orvan-backup-XXXXXX"));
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

bool copyDevice(QIODevice &in, QIODevice &out, QString *error)
{
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return fail(error, in.errorString());
        if (n == 0)
            return true;
        if (out.write(buffer.constData(), n) != n)
            return fail(error, out.errorString());
    }
}

bool compressFile(const QString &fileName, int level, QIODevice &out, QString *error)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, in.errorString());
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx)
        return fail(error, QStringLiteral("zstd: out of memory"));
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), quint64(in.size()));
    QByteArray inBuf(qsizetype(ZSTD_CStreamInSize()), Qt::Uninitialized);
    QByteArray outBuf(qsizetype(ZSTD_CStreamOutSize()), Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(inBuf.data(), inBuf.size());
        if (n < 0)
            return fail(error, in.errorString());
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
            if (out.write(outBuf.constData(), qint64(output.pos)) != qint64(output.pos))
                return fail(error, out.errorString());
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
        return fail(error, out.errorString());
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx)
        return fail(error, QStringLiteral("zstd: out of memory"));
    QByteArray inBuf(qsizetype(ZSTD_DStreamInSize()), Qt::Uninitialized);
    QByteArray outBuf(qsizetype(ZSTD_DStreamOutSize()), Qt::Uninitialized);
    size_t last = 1;
    for (;;) {
        const qint64 n = in.read(inBuf.data(), inBuf.size());
        if (n < 0)
            return fail(error, in.errorString());
        if (n == 0)
            break;
        ZSTD_inBuffer input{inBuf.constData(), size_t(n), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{outBuf.data(), size_t(outBuf.size()), 0};
            last = ZSTD_decompressStream(dctx.get(), &output, &input);
            if (ZSTD_isError(last))
                return fail(error, QStringLiteral("the backup file is damaged (zstd: ") +
                                       QString::fromLatin1(ZSTD_getErrorName(last)) +
                                       QLatin1Char(')'));
            if (out.write(outBuf.constData(), qint64(output.pos)) != qint64(output.pos))
                return fail(error, out.errorString());
        }
    }
    if (last != 0)
        return fail(error, QStringLiteral("the backup file is truncated"));
    return out.flush() || fail(error, out.errorString());
}

// A SQLite file that holds the backup: the file itself when it was stored,
// else its content decompressed into the scratch folder.
bool snapshotFile(const QString &fileName, QTemporaryDir &scratch, QString &path, QString *error)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, fileName + QStringLiteral(": ") + in.errorString());
    const QByteArray head = in.peek(16);
    if (head.startsWith(SqliteMagic)) {
        path = fileName;
        return true;
    }
    if (!head.startsWith(ZstdMagic))
        return fail(error, fileName + QStringLiteral(": not a backup file"));
    if (!scratch.isValid())
        return fail(error, QStringLiteral("no temporary folder: ") + scratch.errorString());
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
    if (!q.exec(QStringLiteral("SELECT name, value FROM ") + QLatin1String(BackupInfoTable)))
        return fail(error, QStringLiteral("not a backup file (") + errorText(q.lastError()) +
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
        return fail(error, QStringLiteral("backup format %1 is not known").arg(format));
    return true;
}

} // namespace

bool writeBackup(ThreadConnection &source, const QString &scratchDir, const QStringList &tables,
                 const QString &description, int level, QIODevice &out, QString *error,
                 const std::function<void(const QString &, qint64)> &progress)
{
    if (level < 0 || level > 9)
        return fail(error, QStringLiteral("compression level %1 is not 0 to 9").arg(level));
    for (int i = 0; i < tables.size(); ++i) {
        if (tables[i].isEmpty() ||
            tables[i].compare(QLatin1String(BackupInfoTable), Qt::CaseInsensitive) == 0)
            return fail(error, QStringLiteral("table name not allowed: ") + tables[i]);
        for (int j = 0; j < i; ++j) {
            if (tables[i].compare(tables[j], Qt::CaseInsensitive) == 0)
                return fail(error, QStringLiteral("table listed twice: ") + tables[i]);
        }
    }
    QTemporaryDir scratch(scratchTemplate(scratchDir));
    if (!scratch.isValid())
        return fail(error, QStringLiteral("no temporary folder: ") + scratch.errorString());
    const QString snapshotPath = scratch.filePath(QStringLiteral("snapshot.sqlite"));
    const TSqlDialect sqlite(TSqlEngine::SQLite);
    const TSqlDialect sourceDialect(source.engine());
    {
        SnapshotConnection snap(snapshotPath, false);
        if (!snap.open(error) || !snap.exec(QStringLiteral("PRAGMA journal_mode=OFF"), error) ||
            !snap.exec(QStringLiteral("PRAGMA synchronous=OFF"), error) ||
            !snap.exec(QStringLiteral("CREATE TABLE ") + QLatin1String(BackupInfoTable) +
                           QStringLiteral(" (name TEXT PRIMARY KEY, value TEXT)"),
                       error))
            return false;

        // Every read below runs in this one transaction: SQLite's WAL and
        // PostgreSQL's repeatable read both show the tables as they were when
        // it began, whatever the stations write meanwhile.
        Transaction read(source);
        if (!read.begin(source.engine() == TSqlEngine::SQLite
                            ? QStringLiteral("BEGIN")
                            : QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, "
                                             "READ ONLY"),
                        error))
            return false;
        QList<TableStructure> structures;
        for (const QString &table : tables) {
            TableStructure s;
            QString why;
            if (!tableStructure(source, table, s, &why))
                return fail(error, table + QStringLiteral(": ") + why);
            structures.append(s);
        }
        if (!snap.db().transaction())
            return fail(error, errorText(snap.db().lastError()));
        QSqlQuery info(snap.db());
        info.prepare(QStringLiteral("INSERT INTO ") + QLatin1String(BackupInfoTable) +
                     QStringLiteral(" (name, value) VALUES (?, ?)"));
        const auto putInfo = [&](const QString &name, const QString &value) {
            info.bindValue(0, name);
            info.bindValue(1, value);
            return info.exec() || fail(error, errorText(info.lastError()));
        };
        for (int i = 0; i < tables.size(); ++i) {
            const TableStructure &s = structures[i];
            for (const QString &statement :
                 sqlite.CreateTableStatements(tables[i], s.fields, s.primaryKey, {}, false)) {
                if (!snap.exec(statement, error))
                    return false;
            }
            qint64 rows = 0;
            if (!copyRows(source.db(),
                          QStringLiteral("SELECT * FROM ") +
                              sourceDialect.QuoteIdentifier(tables[i]),
                          snap.db(), sqlite, tables[i], s.fields, error, &rows))
                return false;
            if (progress)
                progress(tables[i], rows);
            if (!putInfo(QStringLiteral("table:") + tables[i],
                         QString::fromUtf8(
                             QJsonDocument(structureToJson(s)).toJson(QJsonDocument::Compact))))
                return false;
        }
        if (!putInfo(QStringLiteral("format"), QString::fromLatin1(FormatVersion)) ||
            !putInfo(QStringLiteral("description"), description) ||
            !putInfo(QStringLiteral("tables"),
                     QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tables))
                                           .toJson(QJsonDocument::Compact))) ||
            !putInfo(QStringLiteral("created"),
                     QDateTime::currentDateTimeUtc().toString(Qt::ISODate)) ||
            !putInfo(QStringLiteral("engine"), source.engine() == TSqlEngine::SQLite
                                                   ? QStringLiteral("sqlite")
                                                   : QStringLiteral("postgresql")))
            return false;
        info = QSqlQuery();
        if (!snap.db().commit())
            return fail(error, errorText(snap.db().lastError()));
        if (!read.commit(error))
            return false;
    }

    if (level == 0) {
        QFile in(snapshotPath);
        if (!in.open(QIODevice::ReadOnly))
            return fail(error, in.errorString());
        return copyDevice(in, out, error);
    }
    return compressFile(snapshotPath, level, out, error);
}

bool restoreBackup(ThreadConnection &target, const QString &scratchDir,
                   const QList<QPair<QString, QString>> &tables, const QString &fileName,
                   QString *error)
{
    QTemporaryDir scratch(scratchTemplate(scratchDir));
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
            return fail(error, QStringLiteral("table not in the backup: ") + stored);
        if (!structureFromJson(*it, s))
            return fail(error, QStringLiteral("table structure damaged in the backup: ") + stored);
        if (wanted.isEmpty())
            return fail(error, QStringLiteral("no target name for: ") + stored);
        structures.append(s);
    }

    const TSqlDialect dialect(target.engine());
    const TSqlDialect sqlite(TSqlEngine::SQLite);
    Transaction write(target);
    // IMMEDIATE takes SQLite's write lock at once (waiting out the busy
    // timeout), so the restore never fails half-way on a station's lock.
    if (!write.begin(target.engine() == TSqlEngine::SQLite ? QStringLiteral("BEGIN IMMEDIATE")
                                                           : QStringLiteral("BEGIN"),
                     error))
        return false;
    for (int i = 0; i < tables.size(); ++i) {
        const QString &stored = tables[i].first;
        const QString &wanted = tables[i].second;
        const TableStructure &s = structures[i];
        if (!target.exec(QStringLiteral("DROP TABLE IF EXISTS ") + dialect.QuoteIdentifier(wanted),
                         error))
            return false;
        for (const QString &statement :
             dialect.CreateTableStatements(wanted, s.fields, s.primaryKey, s.indexes, false)) {
            if (!target.exec(statement, error))
                return false;
        }
        if (!copyRows(snap.db(), QStringLiteral("SELECT * FROM ") + sqlite.QuoteIdentifier(stored),
                      target.db(), dialect, wanted, s.fields, error))
            return false;

        // The counter goes on where the saved table's did, not at its
        // highest row, so numbers of deleted rows are not handed out again.
        for (const TFieldDef &f : s.fields) {
            if (f.type != TFieldType::ftAutoInc)
                continue;
            const auto max =
                target.column(QStringLiteral("SELECT MAX(") + dialect.QuoteIdentifier(f.name) +
                                  QStringLiteral(") FROM ") + dialect.QuoteIdentifier(wanted),
                              error);
            if (!max)
                return false;
            const qint64 value = qMax(s.autoIncValue, max->value(0).toLongLong());
            if (value <= 0)
                continue;
            QSqlQuery q(target.db());
            bool ok;
            if (target.engine() == TSqlEngine::SQLite) {
                ok = q.prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ? "
                                              "COLLATE NOCASE"));
                q.addBindValue(value);
                q.addBindValue(wanted);
                ok = ok && q.exec();
                if (ok && q.numRowsAffected() == 0) {
                    ok = q.prepare(
                        QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"));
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
    target.structureChanged();
    return true;
}

bool readBackupInfo(const QString &fileName, const QString &scratchDir, QString &description,
                    QStringList &tables, QString *error)
{
    QTemporaryDir scratch(scratchTemplate(scratchDir));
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
