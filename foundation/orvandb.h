#pragma once

// Sessions, databases, queries and tables of the suite, over Qt SQL.
//
// A local database is a database directory holding one SQLite file
// (LocalDatabaseFileName); a remote database is a PostgreSQL database on a
// server. Every program reaches its data through these classes, and no call
// lets an engine error escape: operations answer false or an empty result,
// log a warning in the category "orvan.db" and keep the engine's message in
// errorString().
//
// Threads: Qt SQL connections belong to the thread that opened them. A
// TOrvanDatabase only carries the connection settings; every thread that runs
// a query on it opens a connection of its own, named after the database and
// the thread. A thread's connections are closed when the database is
// disconnected or destroyed (by the thread that does so, others at their next
// database call) and when the thread ends.
//
// SQL is written once, in the suite's own dialect (AUTOINC, MEMO, EMPTY
// TABLE, per-table index names, ...); TSqlDialect turns each statement into
// the engine's just before it runs.

#include "sql_dialect.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcOrvanDb)

// The SQLite file inside a database directory.
inline constexpr char LocalDatabaseFileName[] = "orvan.sqlite";
// The session that databases without a session name belong to.
inline constexpr char DefaultSessionName[] = "Default";

enum TSessionType { stLocal, stRemote };
enum TLockProtocol { lpPessimistic, lpOptimistic };

// The site's defaults for remote sessions (machine settings, group
// "Session Defaults").
struct TSessionDefaults
{
    TLockProtocol LockProtocol = lpPessimistic;
    quint8 LockRetryCount = 15;
    quint16 LockWaitTime = 100; // milliseconds
    quint8 RemoteCompression = 6;
    quint16 RemotePingInterval = 60; // seconds
    bool RemotePing = true;

    friend bool operator==(const TSessionDefaults &, const TSessionDefaults &) = default;
};

// Reads the defaults from the machine settings now; missing values take the
// defaults above.
TSessionDefaults readSessionDefaults();
// The defaults, read once on first use and kept for the life of the process.
const TSessionDefaults &SessionDefaults();

class TOrvanSession;
class TWorkFolder;
class TOrvanDatabase;
class TOrvanDataSet;
class TOrvanQuery;
class TOrvanTable;

namespace dbdetail {
struct DatabaseState;
}

using TNotifyEvent = std::function<void(QObject *sender)>;
// Asked for credentials when a remote session has no user name; set cont to
// false to decline.
using TRemoteLoginEvent =
    std::function<void(TOrvanSession *session, QString &user, QString &password, bool &cont)>;
// Table passwords are recorded but SQLite has no table encryption, so the
// engine never asks; kept so that callers can install their handler anyway.
using TPasswordEvent = std::function<void(TOrvanSession *session, bool &cont)>;
// Called by Backup once each table is in the snapshot, with the rows saved.
using TBackupProgress = std::function<void(const QString &table, qint64 rows)>;

// ---------------------------------------------------------------------------
// Session

class TOrvanSession : public QObject
{
    Q_OBJECT
public:
    // Makes a private directory and a unique name, in that order.
    explicit TOrvanSession(QObject *parent = nullptr);
    // Disconnects the session's databases, deletes every private directory it
    // made and forgets its table passwords.
    ~TOrvanSession() override;

    // The registered session of that name, or nullptr.
    static TOrvanSession *FindSession(const QString &name);

    QString SessionName() const { return m_sessionName; }
    // False (and nothing changes) when another session has the name.
    bool setSessionName(const QString &name);
    TSessionType SessionType() const { return m_sessionType; }
    void setSessionType(TSessionType type) { m_sessionType = type; }
    QString PrivateDir() const { return m_privateDir; }
    void setPrivateDir(const QString &dir) { m_privateDir = dir; }
    bool AutoPrivateDir() const { return m_autoPrivateDir; }
    void setAutoPrivateDir(bool on);
    bool AutoSessionName() const { return m_autoSessionName; }
    void setAutoSessionName(bool on);
    // Every private directory made for this session.
    QStringList PrivateDirs() const { return m_privateDirs; }

    // A session starts when it is opened or when one of its databases
    // connects; starting calls OnStartup. Closing disconnects its databases.
    bool Active() const { return m_active; }
    void setActive(bool on);
    void Open() { setActive(true); }
    void Close() { setActive(false); }

    // Remote settings. RemoteAddress wins over RemoteHost when both are set.
    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    QString RemoteAddress() const { return m_remoteAddress; }
    void setRemoteAddress(const QString &address) { m_remoteAddress = address; }
    int RemotePort() const { return m_remotePort; }
    void setRemotePort(int port) { m_remotePort = port; }
    QString RemoteUser() const { return m_remoteUser; }
    void setRemoteUser(const QString &user) { m_remoteUser = user; }
    QString RemotePassword() const { return m_remotePassword; }
    void setRemotePassword(const QString &password) { m_remotePassword = password; }
    // Recorded only: libpq has no compression of its own.
    quint8 RemoteCompression() const { return m_remoteCompression; }
    void setRemoteCompression(quint8 level) { m_remoteCompression = level > 9 ? 9 : level; }
    // TCP keepalives of the server connection.
    bool RemotePing() const { return m_remotePing; }
    void setRemotePing(bool on) { m_remotePing = on; }
    quint16 RemotePingInterval() const { return m_remotePingInterval; }
    void setRemotePingInterval(quint16 seconds) { m_remotePingInterval = seconds; }
    // Recorded only: every change is one statement when it is posted.
    TLockProtocol LockProtocol() const { return m_lockProtocol; }
    void setLockProtocol(TLockProtocol protocol) { m_lockProtocol = protocol; }
    // LockRetryCount * LockWaitTime is how long a statement waits for a lock:
    // SQLite's busy timeout, PostgreSQL's lock_timeout.
    quint8 LockRetryCount() const { return m_lockRetryCount; }
    void setLockRetryCount(quint8 count) { m_lockRetryCount = count; }
    quint16 LockWaitTime() const { return m_lockWaitTime; }
    void setLockWaitTime(quint16 ms) { m_lockWaitTime = ms; }
    // Seconds a connection attempt to the server may take (0 waits forever).
    int ConnectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int seconds) { m_connectTimeout = seconds; }

    // Table passwords (recorded, unused: see TPasswordEvent).
    void AddPassword(const QString &password);
    void RemoveAllPasswords() { m_passwords.clear(); }
    QStringList Passwords() const { return m_passwords; }

    // The tables of a database: the DatabaseName of one of this session's
    // databases, else a database directory (local) or a database name on the
    // server (remote). False with errorString() on failure.
    bool GetTableNames(const QString &database, QStringList &list);
    // The databases the server offers (remote sessions).
    bool GetRemoteDatabaseNames(QStringList &list);

    QString errorString() const { return m_error; }

    TNotifyEvent OnStartup;
    TRemoteLoginEvent OnRemoteLogin;
    TPasswordEvent OnPassword;

private:
    void makePrivateDir();
    void makeSessionName();
    void setError(const QString &text) const;

    QString m_sessionName;
    TSessionType m_sessionType = stLocal;
    QString m_privateDir;
    bool m_autoPrivateDir = false;
    bool m_autoSessionName = false;
    QStringList m_privateDirs;
    // Locked while the session lives, so that the next session of any of the
    // suite's programs removes them should this process be killed.
    std::vector<std::unique_ptr<TWorkFolder>> m_privateFolders;
    bool m_active = false;
    QString m_remoteHost;
    QString m_remoteAddress;
    int m_remotePort = 5432;
    QString m_remoteUser;
    QString m_remotePassword;
    quint8 m_remoteCompression = 0;
    bool m_remotePing = false;
    quint16 m_remotePingInterval = 60;
    TLockProtocol m_lockProtocol = lpPessimistic;
    quint8 m_lockRetryCount = 15;
    quint16 m_lockWaitTime = 100;
    int m_connectTimeout = 10;
    QStringList m_passwords;
    mutable QString m_error;

    friend class TOrvanDatabase;
};

// ---------------------------------------------------------------------------
// Database

class TOrvanDatabase : public QObject
{
    Q_OBJECT
public:
    explicit TOrvanDatabase(QObject *parent = nullptr);
    ~TOrvanDatabase() override;

    // The registered database of that name in that session (empty session
    // name: the default session), or nullptr.
    static TOrvanDatabase *FindDatabase(const QString &sessionName, const QString &databaseName);

    QString DatabaseName() const { return m_databaseName; }
    // False when the session already has a database of that name.
    bool setDatabaseName(const QString &name);
    QString SessionName() const { return m_sessionName; }
    bool setSessionName(const QString &name);
    // Directory (local) or RemoteDatabase (remote): which one is used follows
    // the session's type when connecting.
    QString Directory() const { return m_directory; }
    void setDirectory(const QString &dir) { m_directory = dir; }
    QString RemoteDatabase() const { return m_remoteDatabase; }
    void setRemoteDatabase(const QString &name) { m_remoteDatabase = name; }
    // For a caller that only reads a local database: connecting leaves the
    // file's journal mode as the stations chose it. Switching it (to WAL, as
    // every other connection does) needs the write lock, which a station in
    // the older rollback journal may hold; reads then wait for their lock
    // like any reader's, up to the session's lock time.
    bool KeepJournalMode() const { return m_keepJournalMode; }
    void setKeepJournalMode(bool on) { m_keepJournalMode = on; }

    // Connecting takes a copy of the session's settings and opens this
    // thread's connection; a database directory that does not exist is not
    // created. False (with a warning and errorString()) when it fails.
    bool Connected() const;
    bool setConnected(bool on);
    bool Open() { return setConnected(true); }
    void Close() { setConnected(false); }

    // The engine of the connected database (SQLite before connecting).
    TSqlEngine Engine() const;
    bool GetTableNames(QStringList &list);

    // Backs the tables up into one file: a SQLite snapshot of the tables read
    // in one transaction, with the description and the table list inside,
    // zstd-compressed at level 1 to 9; level 0 stores the snapshot as it is.
    // The file is replaced only when the backup is complete; until then the
    // snapshot and the new file lie in a hidden work folder beside it, which
    // the next backup into that folder removes should this one be killed.
    // Errors of writing name the file and the system's reason. progress,
    // when set, hears of each table as it is saved.
    bool Backup(const QStringList &tables, const QString &fileName, const QString &description,
                int compression, const TBackupProgress &progress = {});
    // Replaces the listed tables (structure and rows) by those in the file,
    // all in one transaction. Fails without changes when a table is missing
    // from the file.
    bool Restore(const QStringList &tables, const QString &fileName);
    static bool GetBackupInfo(const QString &fileName, QString &description, QStringList &tables,
                              QString *error = nullptr);

    QString errorString() const;

    // For queries and tables: the shared connection state.
    std::shared_ptr<dbdetail::DatabaseState> state() const { return m_state; }

private:
    bool connect();
    void disconnect();
    friend std::unique_ptr<TOrvanDatabase> CreateDatabase(const QString &, bool, const QString &);

    QString m_databaseName;
    QString m_sessionName;
    QString m_directory;
    QString m_remoteDatabase;
    bool m_keepJournalMode = false;
    std::shared_ptr<dbdetail::DatabaseState> m_state;
};

// ---------------------------------------------------------------------------
// Fields, data sets, queries, tables

// A field of the current record, read by name. A field that does not exist
// or is null reads as 0, "" and false.
class TOrvanField
{
public:
    TOrvanField() = default;

    bool Exists() const { return m_index >= 0; }
    QString FieldName() const;
    bool IsNull() const;
    QVariant Value() const;
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    // Booleans as "True" and "False" on both engines.
    QString AsString() const;
    bool AsBoolean() const;
    QByteArray AsBytes() const;

    // Only while a table is being edited or appended.
    void setValue(const QVariant &value);
    void setAsInteger(qint32 value) { setValue(value); }
    void setAsLargeInt(qint64 value) { setValue(value); }
    void setAsString(const QString &value) { setValue(value); }
    void setAsBoolean(bool value) { setValue(value); }
    void setAsFloat(double value) { setValue(value); }
    void setAsBytes(const QByteArray &value) { setValue(value); }
    void Clear();

private:
    friend class TOrvanDataSet;
    TOrvanField(TOrvanDataSet *dataSet, int index) : m_dataSet(dataSet), m_index(index) {}
    TOrvanDataSet *m_dataSet = nullptr;
    int m_index = -1;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// What queries and tables share: the binding to a database and the current
// record of a forward cursor.
class TOrvanDataSet : public QObject
{
    Q_OBJECT
public:
    ~TOrvanDataSet() override;

    // Bound by session and database name, as every query of the suite is ...
    QString SessionName() const { return m_sessionName; }
    void setSessionName(const QString &name);
    QString DatabaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &name);
    // ... or to a database object directly (also sets both names).
    void setDatabase(TOrvanDatabase *database);

    TDataSetState State() const { return m_state; }
    bool Active() const { return m_state != TDataSetState::dsInactive; }
    bool Eof() const { return m_eof; }
    // No record at all.
    bool IsEmpty() const { return m_eof && m_recordNo < 0; }
    // 0-based number of the current record in the cursor.
    qint64 RecNo() const { return m_recordNo; }

    virtual bool First() = 0;
    virtual bool Next() = 0;
    virtual void Close() = 0;

    int FieldCount() const { return m_record.count(); }
    TOrvanField Fields(int index);
    // A missing field logs a warning and reads as null.
    TOrvanField FieldByName(const QString &name);
    // Like FieldByName without the warning.
    TOrvanField FindField(const QString &name);
    QSqlRecord Record() const { return m_record; }

    // A stream over a BLOB or MEMO field of the current record: reading gives
    // its bytes; writing (tables in dsEdit or dsInsert) stores them in the
    // field when the stream is closed or destroyed. nullptr for a missing
    // field.
    std::unique_ptr<QIODevice> CreateBlobStream(const QString &fieldName, TBlobStreamMode mode);

    QString errorString() const { return m_error; }

protected:
    explicit TOrvanDataSet(QObject *parent = nullptr);

    // The database state, resolved from the binding, or nullptr (with an
    // error set).
    std::shared_ptr<dbdetail::DatabaseState> resolveState();
    void setError(const QString &text);
    void clearError() { m_error.clear(); }

    QString m_sessionName;
    QString m_databaseName;
    std::shared_ptr<dbdetail::DatabaseState> m_boundState;
    TDataSetState m_state = TDataSetState::dsInactive;
    QSqlRecord m_record;
    // Values being edited; null where a field was not set.
    QSqlRecord m_editRecord;
    bool m_eof = true;
    qint64 m_recordNo = -1;
    QString m_error;

private:
    friend class TOrvanField;
    friend class BlobWriteStream;
};

class TOrvanQuery : public TOrvanDataSet
{
    Q_OBJECT
public:
    explicit TOrvanQuery(QObject *parent = nullptr);
    explicit TOrvanQuery(TOrvanDatabase *database, QObject *parent = nullptr);
    ~TOrvanQuery() override;

    // The SQL text, one line per entry; several statements are separated by
    // ";". Changing it closes the query.
    QStringList &SQL() { return m_sql; }
    QString SQLText() const { return m_sql.join(QLatin1Char('\n')); }
    void setSQL(const QString &text);

    // A value for the placeholder ":name" (in whichever statement holds it).
    void setParam(const QString &name, const QVariant &value);
    void clearParams() { m_params.clear(); }

    // Runs every statement. False at the first one that fails (earlier ones
    // stay done).
    bool ExecSQL();
    // Runs every statement and opens the result of the last one, on its first
    // record. Rows come from the engine as they are read, never all at once:
    // SQLite steps through them, PostgreSQL hands them out from a server-side
    // cursor, 500 per request, which other statements on the connection
    // leave alone.
    bool Open();
    void Close() override;
    // Back to the first record (runs the query again when the cursor has
    // moved on).
    bool First() override;
    bool Next() override;
    // Rows changed by the last statement run.
    int RowsAffected() const { return m_rowsAffected; }

private:
    bool run(bool open);
    bool fetch();

    QStringList m_sql;
    QVariantMap m_params;
    int m_rowsAffected = -1;
    struct Cursor;
    std::unique_ptr<Cursor> m_cursor;
};

class TOrvanTable : public TOrvanDataSet
{
    Q_OBJECT
public:
    explicit TOrvanTable(QObject *parent = nullptr);
    explicit TOrvanTable(TOrvanDatabase *database, const QString &tableName = {},
                         QObject *parent = nullptr);
    ~TOrvanTable() override;

    QString TableName() const { return m_tableName; }
    void setTableName(const QString &name);
    // Free text for whoever sets the table up; never read here.
    QString TableInfo() const { return m_tableInfo; }
    void setTableInfo(const QString &text) { m_tableInfo = text; }

    bool Exists();
    // Opens the table on its first record, in primary key order, read in
    // chunks of 500 rows. A table without a primary key is walked by the
    // engine's row address; on PostgreSQL a row changed during the walk gets
    // a new address and is met again further on.
    bool Open();
    void Close() override;
    bool First() override;
    bool Next() override;
    qint64 RecordCount();

    // Counted open and close for code paths that share one table object.
    void OpenCounted();
    void CloseCounted();
    qint32 OpenCount() const { return m_openCount; }

    // Go to the record with these primary key values (SetKey/GotoKey).
    bool FindKey(const QVariantList &keyValues);

    // Editing the current record, or a new one; Post writes it.
    bool Append();
    bool Insert() { return Append(); }
    bool Edit();
    bool Post();
    void Cancel();
    // Deletes the current record; the cursor moves to the next.
    bool Delete();

    // Writes a blob: marker 0 and then the whole source stream from its
    // beginning, into the field of the record being edited. Never compresses.
    bool WriteBlob(QIODevice &source, const QString &fieldName);

    // The definitions used by CreateTable and AlterTable; FieldDefsUpdate
    // reads them from the existing table.
    QList<TFieldDef> &FieldDefs() { return m_fieldDefs; }
    QList<TIndexDef> &IndexDefs() { return m_indexDefs; }
    QStringList &PrimaryKey() { return m_primaryKey; }
    bool FieldDefsUpdate();
    // Copies the definitions into the saved lists, once they are set up.
    void Loaded();
    const QList<TFieldDef> &SavedFieldDefs() const { return m_savedFieldDefs; }
    const QList<TIndexDef> &SavedIndexDefs() const { return m_savedIndexDefs; }

    bool CreateTable();
    // Adds the columns of FieldDefs that the table lacks; other columns and
    // settings stay as they are. changed (when given) tells whether any was
    // added.
    bool AlterTable(bool *changed = nullptr);
    // FieldDefsUpdate, then the missing ones of defs added and AlterTable.
    bool AddMissingFields(const QList<TFieldDef> &defs, bool *changed = nullptr);
    // One table format only: true when the table exists.
    bool UpgradeTable();
    bool EmptyTable();
    bool DeleteTable();

    // The whole table (structure and rows) as a backup stream of one table.
    bool SaveToStream(QIODevice &stream);
    // Replaces the table by the one in the stream.
    bool LoadFromStream(QIODevice &stream);

private:
    bool loadChunk(bool fromStart);
    bool readKeyColumns();

    QString m_tableName;
    QString m_tableInfo;
    qint32 m_openCount = 0;
    QList<TFieldDef> m_fieldDefs;
    QList<TIndexDef> m_indexDefs;
    QStringList m_primaryKey;
    QList<TFieldDef> m_savedFieldDefs;
    QList<TIndexDef> m_savedIndexDefs;
    // Cursor: rows of the current chunk, in key order.
    QStringList m_keyColumns;
    QList<QSqlRecord> m_chunk;
    QList<QVariantList> m_chunkKeys;
    int m_chunkPos = 0;
    bool m_lastChunk = true;
    QVariantList m_lastKey;
};

// ---------------------------------------------------------------------------
// Module functions

// A new, inactive session. Remote sessions take the session defaults and
// connect to host (an IPv4 address becomes RemoteAddress, anything else
// RemoteHost) and port. Runs under one process-wide lock, so sessions made
// by several threads at once get distinct names.
std::unique_ptr<TOrvanSession> CreateSession(bool remote, const QString &host, int port,
                                             TRemoteLoginEvent onRemoteLogin,
                                             TPasswordEvent onPassword, const QString &user,
                                             const QString &password);

// A new database named "db" + tick count (unique in the process), in the
// session of that name (empty: the default session), connected to the
// directory (local) or the server's database (remote). Errors are swallowed:
// test Connected().
std::unique_ptr<TOrvanDatabase> CreateDatabase(const QString &location, bool remote,
                                               const QString &sessionName);

// False for no database; otherwise disconnects it when asked, frees it and
// answers true.
bool FreeDatabase(std::unique_ptr<TOrvanDatabase> &database, bool disconnect);

// Reads a blob written with the one-byte marker: false for an empty field
// name, a missing or null field, a short read or content that does not
// decompress; a blob of fewer than 2 bytes is true with an empty target. The
// target's position is 0 afterwards.
bool ReadBlob(TOrvanDataSet *dataSet, const QString &fieldName, QBuffer &target);

// The bytes WriteBlob stores for content, for writing blobs through a query
// parameter.
QByteArray MarkedBlob(const QByteArray &content);

} // namespace orvan
