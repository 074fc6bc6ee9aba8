#pragma once

// Inside of orvandb: the settings a database carries, the per-thread Qt SQL
// connections opened from them, and the catalogue reads both engines need.
// Not for use outside the foundation's database units.

#include "sql_dialect.h"

#include <QHash>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

namespace orvan::dbdetail {

struct ConnectionSettings
{
    TSqlEngine engine = TSqlEngine::SQLite;
    // SQLite: the database directory (never created here).
    QString directory;
    // SQLite: leave the file's journal mode as its writers chose it.
    bool keepJournalMode = false;
    // PostgreSQL.
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    int connectTimeout = 10;
    bool keepalives = false;
    int keepaliveIdle = 60;
    // Both: how long a statement waits for a lock, in milliseconds.
    int lockTimeoutMs = 1500;
    // Where scratch files (backup snapshots) go; empty: the system's.
    QString privateDir;

    QString sqliteFile() const;
    // "host:port/database as user", never the password.
    QString describe() const;
};

// Shared by a TOrvanDatabase and every query or table bound to it, in every
// thread; lives as long as the last of them.
struct DatabaseState
{
    DatabaseState();

    const quint64 serial;
    mutable QMutex mutex;
    QString databaseName;        // guarded by mutex
    ConnectionSettings settings; // guarded by mutex
    QString lastError;           // guarded by mutex
    // Why the last connect failed, so that later calls can say why they
    // found the database unconnected.
    QString connectError; // guarded by mutex
    std::atomic<bool> connected{false};
    // Moves on every connect and disconnect, so that connections opened
    // under older settings are closed by their threads.
    std::atomic<quint64> generation{0};
    // Moves whenever a connection of any thread changes the structure, so
    // that the others drop what they cached about tables and statements.
    const std::shared_ptr<std::atomic<quint64>> structureSerial =
        std::make_shared<std::atomic<quint64>>(0);

    ConnectionSettings settingsCopy() const;
    void setLastError(const QString &text);
    QString lastErrorCopy() const;
    QString connectErrorCopy() const;
};

// A text of the suite's SQL as this connection runs it: split, translated
// and classified once, then reused until the structure changes.
struct BatchPlan
{
    struct Part
    {
        QString sql;
        // The ":name" placeholders, empty when the part takes no values.
        QStringList placeholders;
        bool selectLike = false;
        // Worth keeping prepared: a row statement, not DDL or a transaction.
        bool reusable = false;
    };
    struct Statement
    {
        QList<Part> parts;
        int resultIndex = 0;
        int transactionStep = 0;
        bool changesStructure = false;
    };
    QList<Statement> statements;
};

// One Qt SQL connection of one thread to one database. Removed from Qt's
// connection list when the last holder lets go.
class ThreadConnection
{
public:
    ThreadConnection(QString name, TSqlEngine engine, quint64 generation,
                     std::shared_ptr<std::atomic<quint64>> structureSerial);
    ~ThreadConnection();
    ThreadConnection(const ThreadConnection &) = delete;
    ThreadConnection &operator=(const ThreadConnection &) = delete;

    QSqlDatabase db() const { return m_db; }
    const QString &name() const { return m_name; }
    TSqlEngine engine() const { return m_engine; }
    quint64 generation() const { return m_generation; }
    QThread *thread() const { return m_thread; }
    bool inOwnThread() const { return QThread::currentThread() == m_thread; }

    // A PostgreSQL statement failed: the next use checks that the server is
    // still there, and reconnects if not.
    void markSuspect() { m_suspect = m_engine == TSqlEngine::PostgreSQL; }

    // Runs one statement (no result kept); false with the engine's message.
    bool exec(const QString &sql, QString *error);
    // Runs a statement and gives the first column of every row.
    std::optional<QStringList> column(const QString &sql, QString *error,
                                      const QVariantList &values = {});

    // The dialect with a catalogue over this connection. unsteady (when
    // given) is set once the translation rests on an answer that may change
    // without a change of structure here (whether a table exists) or that
    // could not be read; such a translation must not be kept.
    TSqlDialect dialect(bool *unsteady = nullptr);
    // Forget cached catalogue answers, plans and prepared statements after a
    // change of structure, here and in the other threads' connections.
    void structureChanged();
    QString nextCursorName() { return QStringLiteral("orvan_cur_%1").arg(++m_cursorSerial); }

    // The plan cached for a text, or nullptr.
    std::shared_ptr<const BatchPlan> plan(const QString &text);
    void keepPlan(const QString &text, std::shared_ptr<const BatchPlan> plan);

    // A statement prepared for sql: the idle one kept for that text, else a
    // new one. *reused tells which; nullptr with the engine's message when
    // preparing fails. Give it back with giveBack once its rows are read.
    std::unique_ptr<QSqlQuery> takePrepared(const QString &sql, bool *reused, QString *error);
    // Keeps a statement for the next run of the same text.
    void giveBack(const QString &sql, std::unique_ptr<QSqlQuery> query);

private:
    friend QString autoIncColumn(ThreadConnection &c, const QString &table, bool *failed);
    friend std::shared_ptr<ThreadConnection> acquire(const std::shared_ptr<DatabaseState> &,
                                                     QString *);
    bool checkAlive(const ConnectionSettings &settings, QString *error);
    // Drops the caches when another connection changed the structure.
    void followStructure();
    void dropCaches();

    struct Idle
    {
        std::unique_ptr<QSqlQuery> query;
        quint64 lastUse = 0;
    };

    QString m_name;
    TSqlEngine m_engine;
    quint64 m_generation;
    QThread *m_thread;
    // Looked up once: QSqlDatabase::database() takes a process-wide lock.
    QSqlDatabase m_db;
    std::shared_ptr<std::atomic<quint64>> m_structureSerial;
    quint64 m_structureSeen = 0;
    bool m_suspect = false;
    QHash<QString, QString> m_autoIncCache;
    QHash<QString, std::shared_ptr<const BatchPlan>> m_plans;
    struct TextHash
    {
        size_t operator()(const QString &s) const { return qHash(s); }
    };
    std::unordered_map<QString, Idle, TextHash> m_idle;
    quint64 m_useCounter = 0;
    int m_cursorSerial = 0;
};

// This thread's connection to the database, opened from its settings when
// there is none yet (or the settings changed). nullptr with the reason when
// the database is not connected or the connection fails.
std::shared_ptr<ThreadConnection> acquire(const std::shared_ptr<DatabaseState> &state,
                                          QString *error);
// Closes this thread's connection to the database (others close theirs at
// their next database call or when they end).
void release(const DatabaseState &state);

// Opens a connection for settings under the given Qt connection name; on
// failure the name is removed again.
bool openConnection(const QString &name, const ConnectionSettings &settings, QString *error);

// Catalogue, on either engine.
bool tableNames(ThreadConnection &c, QStringList &list, QString *error);
bool tableExists(ThreadConnection &c, const QString &table, QString *error);
struct TableStructure
{
    QList<TFieldDef> fields;
    QStringList primaryKey;
    QList<TIndexDef> indexes;
    // The highest number the AUTOINC column has handed out (0: none yet).
    qint64 autoIncValue = 0;
};
bool tableStructure(ThreadConnection &c, const QString &table, TableStructure &out, QString *error);
// failed (when given) is set when the catalogue could not be read.
QString autoIncColumn(ThreadConnection &c, const QString &table, bool *failed = nullptr);

// A value converted to what a column of that type takes on either engine.
QVariant valueForField(const QVariant &value, TFieldType type);

// The engine's message of a failed query or connection, in one line.
QString errorText(const QSqlError &error);

} // namespace orvan::dbdetail
