/*
 * Keeps sessions and databases in one process-wide list by case-blind name and runs SQL for data
 * sets on top of them. A database stores its connection settings in a shared DatabaseState, from
 * which dbdetail::acquire hands each thread its own connection. A data set finds that state
 * through a bound database or by session and database name. TOrvanQuery turns its text into a plan
 * kept per connection, runs every part but the result part directly, and reads the result through
 * a Cursor, in chunks on PostgreSQL. TOrvanTable walks rows in key order 500 at a time, edits
 * through a separate edit record and posts with INSERT or UPDATE ... RETURNING. The module
 * functions make sessions and databases with unique names and read blobs that begin with a
 * one-byte marker.
 */
#include "orvandb.h"

#include "codecs/lzrw1.h"
#include "db_backup.h"
#include "db_connection.h"
#include "orvan_registry.h"
#include "stdtools.h"
#include "work_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QThread>

#include <chrono>

#include <unistd.h>

namespace orvan {

// The category that every warning of this layer is logged under, so the whole layer can be turned
// on or off by this one name.
Q_LOGGING_CATEGORY(lcOrvanDb, "orvan.db")

using dbdetail::DatabaseState;
using dbdetail::ThreadConnection;

namespace {

// The sessions' private directories in the temporary folder.
constexpr char SessionFolderPrefix[] = "orvan-session-";

// Table scans and lists come from the engine in chunks of this many rows.
constexpr int ChunkRows = 500;
// A long query result asks for ever larger chunks, up to this many rows.
constexpr int MaxChunkRows = 4000;
// The column that carries the row key of a table without a primary key.
constexpr char RowKeyColumn[] = "orvan_rowkey";

// Milliseconds of the steady clock, cut to 32 bits, so the count wraps around. Here it only serves
// as the first number to try when a unique session or database name is made, never as a measure of
// time.
quint32 tickCount()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The kernel id of the calling thread. It goes into session names so that two threads starting at
// the same tick still get different names.
quint32 threadIdNumber()
{
    return quint32(::gettid());
}

// Sessions and databases by name, process-wide.
struct Registry
{
    // Guards both lists. Every lookup and every change goes through it, and the helpers whose
    // names end in Locked expect the caller to hold it already.
    QMutex mutex;
    // Raw pointers. A session enters the list when it is given a name and leaves it when the name
    // is cleared or the session is destroyed.
    QList<TOrvanSession *> sessions;
    // Each database enters this list in its constructor, named or not, and leaves it in its
    // destructor.
    QList<TOrvanDatabase *> databases;
};

// A function-local static: it is built on the first call and lives until the process ends, so
// sessions and databases of any thread share the same lists.
Registry &registry()
{
    static Registry r;
    return r;
}

// Serialises CreateSession, so that sessions made by several threads at the
// same moment never pick the same name.
QMutex &sessionCreationLock()
{
    // Built on first use like the registry. It stays apart from the registry mutex because
    // makeSessionName takes that mutex while CreateSession already holds this one.
    static QMutex m;
    return m;
}

// Every session and database name is compared through this, so "Main" and "MAIN" name the same
// object.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An empty session name stands for the default session. Comparisons fold both sides through this,
// so a database with no session and one with DefaultSessionName belong to the same session.
QString effectiveSessionName(const QString &name)
{
    return name.isEmpty() ? QString::fromLatin1(DefaultSessionName) : name;
}

// Caller holds the registry lock.
TOrvanSession *findSessionLocked(const QString &name)
{
    // A linear scan that returns the first match. Names are kept unique by setSessionName and
    // makeSessionName, so at most one session can match.
    for (TOrvanSession *s : registry().sessions) {
        if (sameName(s->SessionName(), name))
            return s;
    }
    return nullptr;
}

// An empty database name never matches, so a database is only found after it has been named.
TOrvanDatabase *findDatabaseLocked(const QString &sessionName, const QString &databaseName)
{
    if (databaseName.isEmpty())
        return nullptr;
    // The session is folded once here and again for each candidate below. With session "" in the
    // search and DefaultSessionName on the candidate, both sides come out the same and match.
    const QString session = effectiveSessionName(sessionName);
    for (TOrvanDatabase *d : registry().databases) {
        if (sameName(d->DatabaseName(), databaseName) &&
            sameName(effectiveSessionName(d->SessionName()), session))
            return d;
    }
    return nullptr;
}

// The first word of a statement.
QString headWord(const QString &statement)
{
    // Skips leading white space and captures the characters up to the next white space, "(" or
    // ";". For "  select(1)" it yields "select"; an empty or all-blank statement yields an empty
    // word.
    static const QRegularExpression head(QStringLiteral("^\\s*([^\\s(;]*)"));
    return head.match(statement).captured(1);
}

bool isSelectLike(const QString &statement)
{
    // Statements that hand back rows. WITH is counted among them even when a data-changing
    // statement follows it.
    const QString head = headWord(statement);
    return sameName(head, QStringLiteral("SELECT")) || sameName(head, QStringLiteral("WITH")) ||
           sameName(head, QStringLiteral("VALUES"));
}

// Row statements, the ones that run often with other values; DDL and
// transaction control gain nothing from staying prepared.
bool isRowStatement(const QString &statement)
{
    // Decides which statements the query plan may keep prepared on a connection.
    const QString head = headWord(statement);
    return isSelectLike(statement) || sameName(head, QStringLiteral("INSERT")) ||
           sameName(head, QStringLiteral("UPDATE")) || sameName(head, QStringLiteral("DELETE")) ||
           sameName(head, QStringLiteral("REPLACE"));
}

// BEGIN, START TRANSACTION: 1; COMMIT, END, ROLLBACK: -1; else 0.
int transactionStep(const QString &statement)
{
    // Only the first word counts, so "START TRANSACTION" gives 1 and "END" gives -1. run uses the
    // sign to know whether a failing batch has to be rolled back.
    const QString head = headWord(statement);
    if (sameName(head, QStringLiteral("BEGIN")) || sameName(head, QStringLiteral("START")))
        return 1;
    if (sameName(head, QStringLiteral("COMMIT")) || sameName(head, QStringLiteral("END")) ||
        sameName(head, QStringLiteral("ROLLBACK")))
        return -1;
    return 0;
}

bool changesStructure(const QString &statement)
{
    // Splits on a plain space rather than using headWord. A match makes run and the query plan
    // report a structure change to the connection.
    const QString head = statement.trimmed().section(QLatin1Char(' '), 0, 0);
    return sameName(head, QStringLiteral("CREATE")) || sameName(head, QStringLiteral("DROP")) ||
           sameName(head, QStringLiteral("ALTER"));
}

QString shortened(const QString &sql)
{
    // Literals are masked before a statement goes into an error text, so no values appear in the
    // log. The text is then cut to 200 characters plus "...".
    QString s = TSqlDialect::MaskLiterals(sql).simplified();
    return s.size() > 200 ? s.left(200) + QStringLiteral("...") : s;
}

} // namespace

// ---------------------------------------------------------------------------
// Session defaults

TSessionDefaults readSessionDefaults()
{
    // Starts from the defaults of TSessionDefaults and keeps them all when the key cannot be
    // opened.
    TSessionDefaults d;
    // The machine's settings (HKEY_LOCAL_MACHINE), never created from here.
    TOrvanRegistry registry;
    // Read-only, so opening the key never creates it. No root key is set, so the machine hive
    // (Local_Machine) is read.
    registry.SetRegReadOnly(true);
    registry.SetRegSubKey(QStringLiteral("Session Defaults"));
    if (!registry.OpenAppKey())
        return d;
    // Only the exact value 1 selects optimistic locking. Any other value, including the default 0
    // of a missing entry, gives pessimistic locking.
    d.LockProtocol = registry.ReadInteger(QStringLiteral("LockTypeOptimistic"), 0) == 1
                         ? lpOptimistic
                         : lpPessimistic;
    // The value is cut to eight bits without a range check: a stored 300 becomes 44.
    d.LockRetryCount = quint8(registry.ReadInteger(QStringLiteral("LockRetryCount"), 15));
    // Cut to 16 bits the same way, so 70000 becomes 4464.
    d.LockWaitTime = quint16(registry.ReadInteger(QStringLiteral("LockWaitTime"), 100));
    d.RemoteCompression = quint8(registry.ReadInteger(QStringLiteral("RemoteCompression"), 6));
    d.RemotePingInterval = quint16(registry.ReadInteger(QStringLiteral("RemotePingInterval"), 60));
    // Keep-alive pings are on unless the stored value is something other than 1.
    d.RemotePing = registry.ReadInteger(QStringLiteral("RemotePing"), 1) == 1;
    return d;
}

const TSessionDefaults &SessionDefaults()
{
    // Read once, on the first call. Later changes to the machine settings only take effect in a
    // new process.
    static const TSessionDefaults defaults = readSessionDefaults();
    return defaults;
}

// ---------------------------------------------------------------------------
// TOrvanSession

TOrvanSession::TOrvanSession(QObject *parent) : QObject(parent)
{
    // Gives the new session its private folder and its unique, registered name. Both setters do
    // their work only when their flag goes from off to on.
    setAutoPrivateDir(true);
    setAutoSessionName(true);
}

TOrvanSession::~TOrvanSession()
{
    // Deactivating first closes every database of this session, before its name and folders go
    // away.
    setActive(false);
    // Frees the TWorkFolder objects that own the private folders.
    m_privateFolders.clear();
    // Passwords are dropped only for a named session.
    if (!m_sessionName.isEmpty())
        RemoveAllPasswords();
    // Taken out of the list last, after its databases are closed, so that lookups no longer return
    // it.
    QMutexLocker lock(&registry().mutex);
    registry().sessions.removeAll(this);
}

TOrvanSession *TOrvanSession::FindSession(const QString &name)
{
    // The lookup is case-blind. An empty name matches only a session whose own name is empty, and
    // such a session is never in the list.
    QMutexLocker lock(&registry().mutex);
    return findSessionLocked(name);
}

// Refuses a name that another session holds and leaves m_error set. Giving a session its own name
// again is allowed. An empty name takes the session out of the list, so it can no longer be found.
bool TOrvanSession::setSessionName(const QString &name)
{
    QMutexLocker lock(&registry().mutex);
    // An empty name is never checked for a clash.
    TOrvanSession *other = name.isEmpty() ? nullptr : findSessionLocked(name);
    if (other && other != this) {
        m_error = QStringLiteral("a session named %1 exists already").arg(name);
        return false;
    }
    m_sessionName = name;
    if (name.isEmpty())
        registry().sessions.removeAll(this);
    else if (!registry().sessions.contains(this))
        registry().sessions.append(this);
    return true;
}

// Builds "se_<thread>_<tick>" and moves the tick on while the name is taken. With thread 812 at
// tick 5000, a taken "se_812_5000" leads to "se_812_5001". The thread id and tick are read before
// the lock; the check and the registration happen under it, so no other session can take the name
// in between.
void TOrvanSession::makeSessionName()
{
    const quint32 thread = threadIdNumber();
    quint32 tick = tickCount();
    QMutexLocker lock(&registry().mutex);
    QString name;
    do {
        name = QStringLiteral("se_%1_%2").arg(thread).arg(tick++);
    } while (findSessionLocked(name));
    m_sessionName = name;
    // Removed and appended again, so the session appears exactly once whether or not it was listed
    // before.
    registry().sessions.removeAll(this);
    registry().sessions.append(this);
}

// Each call adds one more folder. m_privateDirs keeps every path, and m_privateDir points at the
// newest one. On failure the error is set and the previous private folder stays current.
void TOrvanSession::makePrivateDir()
{
    // A random name made with mode 0700: nobody can plant or guess it in the
    // shared temporary folder.
    auto folder = std::make_unique<TWorkFolder>(TempFolder(), QLatin1String(SessionFolderPrefix));
    if (!folder->isValid()) {
        setError(QStringLiteral("kein eigener Arbeitsordner möglich: ") + folder->errorString());
        return;
    }
    m_privateDirs.append(folder->path());
    m_privateDir = folder->path();
    // The TWorkFolder object is kept so that the folder lives as long as the session owns it.
    m_privateFolders.push_back(std::move(folder));
}

// The flag is set before makePrivateDir runs, so the session already counts as having an automatic
// folder while the folder is made. Turning the flag off keeps the folders that exist.
void TOrvanSession::setAutoPrivateDir(bool on)
{
    if (on && !m_autoPrivateDir) {
        m_autoPrivateDir = true;
        makePrivateDir();
    }
    m_autoPrivateDir = on;
}

// As with the folder: a name is only made on the change from off to on. Turning the flag off
// leaves the current name in place.
void TOrvanSession::setAutoSessionName(bool on)
{
    if (on && !m_autoSessionName) {
        m_autoSessionName = true;
        makeSessionName();
    }
    m_autoSessionName = on;
}

// A repeated call with the same value does nothing. Activating calls OnStartup. Deactivating
// closes every database whose session name matches this one.
void TOrvanSession::setActive(bool on)
{
    if (on == m_active)
        return;
    if (on) {
        m_active = true;
        if (OnStartup)
            OnStartup(this);
        return;
    }
    // QPointer turns a database that is destroyed after the list is built into null, and the loop
    // below skips it.
    QList<QPointer<TOrvanDatabase>> mine;
    {
        QMutexLocker lock(&registry().mutex);
        for (TOrvanDatabase *d : registry().databases) {
            // An unnamed session never owns a database here, so deactivating it closes nothing.
            if (!m_sessionName.isEmpty() &&
                sameName(effectiveSessionName(d->SessionName()), m_sessionName))
                mine.append(d);
        }
    }
    // The databases are closed after the registry lock is released; the lock is only held while
    // the list is copied.
    for (const QPointer<TOrvanDatabase> &d : mine) {
        if (d)
            d->Close();
    }
    m_active = false;
}

// Exact, case-sensitive duplicates are skipped, so each password is kept once.
void TOrvanSession::AddPassword(const QString &password)
{
    if (!m_passwords.contains(password))
        m_passwords.append(password);
}

// Keeps the text for the caller and also logs it with the session's name.
void TOrvanSession::setError(const QString &text) const
{
    m_error = text;
    qCWarning(lcOrvanDb).noquote() << "session" << m_sessionName << "-" << text;
}

// A database of this session that is already known is asked directly. Otherwise a temporary
// database is opened on the given server database or folder and asked. It is closed and
// unregistered when it goes out of scope.
bool TOrvanSession::GetTableNames(const QString &database, QStringList &list)
{
    list.clear();
    if (TOrvanDatabase *db = TOrvanDatabase::FindDatabase(m_sessionName, database))
        return db->GetTableNames(list) || (setError(db->errorString()), false);
    TOrvanDatabase temp;
    temp.setSessionName(m_sessionName);
    if (m_sessionType == stRemote)
        temp.setRemoteDatabase(database);
    else
        temp.setDirectory(database);
    if (!temp.Open() || !temp.GetTableNames(list)) {
        m_error = temp.errorString();
        return false;
    }
    return true;
}

// Lists the databases of the server that accept connections and are not templates, in name order.
// On a read error part-way, the list holds the rows read so far and false is returned.
bool TOrvanSession::GetRemoteDatabaseNames(QStringList &list)
{
    list.clear();
    if (m_sessionType != stRemote) {
        setError(QStringLiteral("a local session has no server to ask for databases"));
        return false;
    }
    // Every server has its maintenance database "postgres" to ask.
    TOrvanDatabase temp;
    temp.setSessionName(m_sessionName);
    temp.setRemoteDatabase(QStringLiteral("postgres"));
    if (!temp.Open()) {
        m_error = temp.errorString();
        return false;
    }
    // The query is bound to the temporary database directly, so the unnamed database needs no name
    // to be found.
    TOrvanQuery q(&temp);
    q.setSQL(QStringLiteral("SELECT datname FROM pg_database WHERE datallowconn AND NOT "
                            "datistemplate ORDER BY datname"));
    if (!q.Open()) {
        m_error = q.errorString();
        return false;
    }
    for (; !q.Eof(); q.Next())
        list.append(q.FieldByName(QStringLiteral("datname")).AsString());
    return q.errorString().isEmpty();
}

// ---------------------------------------------------------------------------
// TOrvanDatabase

TOrvanDatabase::TOrvanDatabase(QObject *parent)
    : QObject(parent), m_state(std::make_shared<DatabaseState>())
{
    // Every database is registered at once, even before it has a name, so that setActive of its
    // session can reach it.
    QMutexLocker lock(&registry().mutex);
    registry().databases.append(this);
}

TOrvanDatabase::~TOrvanDatabase()
{
    // Gives up the connection before the object leaves the registry.
    disconnect();
    QMutexLocker lock(&registry().mutex);
    registry().databases.removeAll(this);
}

TOrvanDatabase *TOrvanDatabase::FindDatabase(const QString &sessionName,
                                             const QString &databaseName)
{
    QMutexLocker lock(&registry().mutex);
    return findDatabaseLocked(sessionName, databaseName);
}

// Refuses a name that another database of the same session already has. The registry lock is taken
// before the state lock, so the two are always taken in that order.
bool TOrvanDatabase::setDatabaseName(const QString &name)
{
    QMutexLocker lock(&registry().mutex);
    TOrvanDatabase *other = findDatabaseLocked(m_sessionName, name);
    if (other && other != this) {
        m_state->setLastError(QStringLiteral("a database named %1 exists already").arg(name));
        return false;
    }
    m_databaseName = name;
    QMutexLocker stateLock(&m_state->mutex);
    // Copied into the shared state so that threads working through the state see the new name.
    m_state->databaseName = name;
    return true;
}

// Checks the pair of the new session and the current database name, so moving a database into a
// session that already has its name fails.
bool TOrvanDatabase::setSessionName(const QString &name)
{
    QMutexLocker lock(&registry().mutex);
    TOrvanDatabase *other = findDatabaseLocked(name, m_databaseName);
    if (other && other != this) {
        m_state->setLastError(
            QStringLiteral("session %1 has a database named %2 already").arg(name, m_databaseName));
        return false;
    }
    m_sessionName = name;
    return true;
}

bool TOrvanDatabase::Connected() const
{
    // Set by connect before the connection is acquired, and cleared again if that fails.
    return m_state->connected;
}

TSqlEngine TOrvanDatabase::Engine() const
{
    // A copy of the settings taken under the state lock. The engine is only meaningful after
    // connect has filled the settings.
    return m_state->settingsCopy().engine;
}

QString TOrvanDatabase::errorString() const
{
    return m_state->lastErrorCopy();
}

// Returns true when nothing changes, and true for any disconnect. Only connect can fail.
bool TOrvanDatabase::setConnected(bool on)
{
    if (on == Connected())
        return true;
    if (!on) {
        disconnect();
        return true;
    }
    return connect();
}

// Builds the connection settings from the session, stores them in the shared state, and acquires
// the calling thread's connection to prove that they work.
bool TOrvanDatabase::connect()
{
    // Records the message as both the last error and the connect error, logs it and yields false,
    // so that each failure can be a single return statement.
    const auto failed = [this](const QString &where, const QString &text) {
        {
            QMutexLocker lock(&m_state->mutex);
            m_state->lastError = text;
            m_state->connectError = text;
        }
        qCWarning(lcOrvanDb).noquote()
            << "Datenbank" << m_databaseName << "nicht erreichbar:" << where << "-" << text;
        return false;
    };
    dbdetail::ConnectionSettings s;
    TOrvanSession *session = TOrvanSession::FindSession(effectiveSessionName(m_sessionName));
    // A session name that finds no session is refused, unless it is empty or the default name;
    // then the database opens locally with engine defaults.
    if (!session && !m_sessionName.isEmpty() &&
        !sameName(m_sessionName, QString::fromLatin1(DefaultSessionName)))
        return failed(m_sessionName, QStringLiteral("there is no session named ") + m_sessionName);
    if (session && session->SessionType() == stRemote) {
        // Asked only when no user is set yet. The callback may fill user and password, or clear
        // cont to stop the connection.
        if (session->RemoteUser().isEmpty() && session->OnRemoteLogin) {
            QString user, password;
            bool cont = true;
            session->OnRemoteLogin(session, user, password, cont);
            if (!cont)
                return failed(m_remoteDatabase, QStringLiteral("die Anmeldung wurde abgebrochen"));
            session->setRemoteUser(user);
            session->setRemotePassword(password);
        }
        s.engine = TSqlEngine::PostgreSQL;
        // A numeric address is preferred over the host name; CreateSession stores an IPv4 host
        // only as an address.
        s.host =
            session->RemoteAddress().isEmpty() ? session->RemoteHost() : session->RemoteAddress();
        s.port = session->RemotePort();
        s.user = session->RemoteUser();
        s.password = session->RemotePassword();
        s.database = m_remoteDatabase;
        s.connectTimeout = session->ConnectTimeout();
        s.keepalives = session->RemotePing();
        s.keepaliveIdle = session->RemotePingInterval();
    } else {
        // Every session that is not remote, and the sessionless case, opens SQLite in m_directory.
        s.engine = TSqlEngine::SQLite;
        s.directory = m_directory;
        s.keepJournalMode = m_keepJournalMode;
    }
    // A plain TSessionDefaults, not the machine's settings, supplies the lock wait when there is
    // no session.
    const TSessionDefaults engineDefaults;
    // The lock timeout is the retry count times the wait: 15 retries of 100 ms give 1500 ms.
    s.lockTimeoutMs = session ? int(session->LockRetryCount()) * session->LockWaitTime()
                              : int(engineDefaults.LockRetryCount) * engineDefaults.LockWaitTime;
    s.privateDir = session ? session->PrivateDir() : QString();
    // Connecting a database activates its session, so that OnStartup runs before the first
    // connection is made.
    if (session && !session->Active())
        session->setActive(true);

    {
        // The settings, name and flags change together under the state lock, so another thread
        // never sees new settings with old errors. The generation goes up on every connect and
        // disconnect.
        QMutexLocker lock(&m_state->mutex);
        m_state->settings = s;
        m_state->databaseName = m_databaseName;
        m_state->lastError.clear();
        m_state->connectError.clear();
        ++m_state->generation;
        m_state->connected = true;
    }
    QString error;
    // If the connection fails, disconnect resets the flag and bumps the generation again; failed
    // then stores the error. Stored in this order, the error survives the disconnect.
    if (!dbdetail::acquire(m_state, &error)) {
        disconnect();
        return failed(s.describe(), error);
    }
    return true;
}

// The flag and generation change under the lock; release runs after the lock is let go.
void TOrvanDatabase::disconnect()
{
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->connected = false;
        ++m_state->generation;
    }
    dbdetail::release(*m_state);
}

bool TOrvanDatabase::GetTableNames(QStringList &list)
{
    list.clear();
    QString error;
    // Each call acquires the calling thread's connection from the shared state, so it works from
    // any thread once the database is connected.
    const auto c = dbdetail::acquire(m_state, &error);
    if (!c || !dbdetail::tableNames(*c, list, &error)) {
        m_state->setLastError(error);
        qCWarning(lcOrvanDb).noquote() << "database" << m_databaseName << "-" << error;
        return false;
    }
    return true;
}

bool TOrvanDatabase::Backup(const QStringList &tables, const QString &fileName,
                            const QString &description, int compression,
                            const TBackupProgress &progress)
{
    QString error;
    bool ok = false;
    // With no connection the write is skipped and the error from acquire is reported.
    if (const auto c = dbdetail::acquire(m_state, &error))
        ok = dbdetail::writeBackupFile(*c, tables, fileName, description, compression, &error,
                                       progress);
    if (!ok) {
        m_state->setLastError(error);
        qCWarning(lcOrvanDb).noquote() << "backup of" << m_databaseName << "failed -" << error;
    }
    return ok;
}

bool TOrvanDatabase::Restore(const QStringList &tables, const QString &fileName)
{
    QString error;
    bool ok = false;
    if (const auto c = dbdetail::acquire(m_state, &error)) {
        QList<QPair<QString, QString>> pairs;
        // Each table is restored under its own name. The pairs are source and target names;
        // LoadFromStream uses a different target.
        for (const QString &t : tables)
            pairs.append({t, t});
        // The backup is unpacked in the session's private folder taken from the settings.
        ok = dbdetail::restoreBackup(*c, m_state->settingsCopy().privateDir, pairs, fileName,
                                     &error);
    }
    if (!ok) {
        m_state->setLastError(error);
        qCWarning(lcOrvanDb).noquote() << "restore into" << m_databaseName << "failed -" << error;
    }
    return ok;
}

// Reads only the header of the file and needs no connection, so it works on any backup file. The
// caller's error pointer may be null.
bool TOrvanDatabase::GetBackupInfo(const QString &fileName, QString &description,
                                   QStringList &tables, QString *error)
{
    QString why;
    description.clear();
    tables.clear();
    if (dbdetail::readBackupInfo(fileName, QString(), description, tables, &why))
        return true;
    qCWarning(lcOrvanDb).noquote() << "Sicherung nicht lesbar:" << fileName << "-" << why;
    if (error)
        *error = why;
    return false;
}

// ---------------------------------------------------------------------------
// TOrvanField

QString TOrvanField::FieldName() const
{
    // The name comes from the browse record even while editing.
    return Exists() ? m_dataSet->m_record.fieldName(m_index) : QString();
}

namespace {

const QSqlRecord &fieldRecord(const TOrvanDataSet *ds, const QSqlRecord &browse,
                              const QSqlRecord &edit)
{
    // While editing or inserting, fields read the edit record, so a value read back after setValue
    // is the new one.
    return ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert ? edit
                                                                                          : browse;
}

bool textIsTrue(const QString &text)
{
    // Trimmed and case-blind: "TRUE " and "Y" are true, while "on" and "2" are false.
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("t") || t == QLatin1String("1") ||
           t == QLatin1String("yes") || t == QLatin1String("y");
}

} // namespace

bool TOrvanField::IsNull() const
{
    return Value().isNull();
}

QVariant TOrvanField::Value() const
{
    if (!Exists())
        return {};
    const QSqlRecord &r = fieldRecord(m_dataSet, m_dataSet->m_record, m_dataSet->m_editRecord);
    // An index past the end of the chosen record reads as null rather than failing.
    return m_index < r.count() ? r.value(m_index) : QVariant();
}

qint32 TOrvanField::AsInteger() const
{
    // Truncates to 32 bits: 4294967297 becomes 1.
    return qint32(AsLargeInt());
}

qint64 TOrvanField::AsLargeInt() const
{
    // Null is 0, and a boolean is 1 or 0. Otherwise the value is tried as an integer, then as a
    // number truncated toward zero, so "3.7" gives 3; text that is no number gives 0.
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    const double d = v.toDouble(&ok);
    return ok ? qint64(d) : 0;
}

double TOrvanField::AsFloat() const
{
    return Value().toDouble();
}

QString TOrvanField::AsString() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    // A field counts as boolean when its value is a bool, or when the browse record declares the
    // column boolean.
    const bool boolean = v.typeId() == QMetaType::Bool ||
                         (m_index < m_dataSet->m_record.count() &&
                          m_dataSet->m_record.field(m_index).metaType().id() == QMetaType::Bool);
    // SQLite hands booleans back as 0 and 1; both engines read the same here.
    if (boolean)
        return AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    // Byte arrays are read as UTF-8 text.
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

bool TOrvanField::AsBoolean() const
{
    const QVariant v = Value();
    if (v.isNull())
        return false;
    // Text and bytes go through textIsTrue; any other value is true when its numeric value is not
    // zero, so 0.5 is true.
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        return textIsTrue(v.toString());
    case QMetaType::QByteArray:
        return textIsTrue(QString::fromUtf8(v.toByteArray()));
    default:
        return v.toDouble() != 0;
    }
}

QByteArray TOrvanField::AsBytes() const
{
    const QVariant v = Value();
    // Byte arrays come back unchanged. Any other value gives the UTF-8 bytes of its text, and null
    // gives empty bytes.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.isNull() ? QByteArray() : v.toString().toUtf8();
}

// Does nothing for a field that does not exist. Outside Edit or Append it only sets the data set's
// error.
void TOrvanField::setValue(const QVariant &value)
{
    if (!Exists())
        return;
    if (m_dataSet->State() != TDataSetState::dsEdit &&
        m_dataSet->State() != TDataSetState::dsInsert) {
        m_dataSet->setError(
            QStringLiteral("field %1 set outside of Edit or Append").arg(FieldName()));
        return;
    }
    m_dataSet->m_editRecord.setValue(m_index, value);
    // Marks the column as assigned, which is what makes Post include it in the INSERT or UPDATE.
    m_dataSet->m_editRecord.setGenerated(m_index, true);
}

void TOrvanField::Clear()
{
    // Stores null and marks the column assigned, so Post writes NULL into it rather than leaving
    // it out.
    setValue(QVariant());
}

// ---------------------------------------------------------------------------
// TOrvanDataSet

TOrvanDataSet::TOrvanDataSet(QObject *parent) : QObject(parent) {}

TOrvanDataSet::~TOrvanDataSet() = default;

void TOrvanDataSet::setSessionName(const QString &name)
{
    // Dropping the bound state makes the next resolveState look the database up again by name.
    m_sessionName = name;
    m_boundState.reset();
}

void TOrvanDataSet::setDatabaseName(const QString &name)
{
    m_databaseName = name;
    m_boundState.reset();
}

// Binds the state directly, so the data set keeps working with the database even without its
// names. A null database unbinds the state but keeps the names.
void TOrvanDataSet::setDatabase(TOrvanDatabase *database)
{
    if (!database) {
        m_boundState.reset();
        return;
    }
    m_sessionName = database->SessionName();
    m_databaseName = database->DatabaseName();
    m_boundState = database->state();
}

// A bound state wins. Otherwise the database is looked up by session and name under the registry
// lock. The returned shared pointer keeps the state alive even if the database object is destroyed
// afterwards.
std::shared_ptr<DatabaseState> TOrvanDataSet::resolveState()
{
    if (m_boundState)
        return m_boundState;
    QMutexLocker lock(&registry().mutex);
    if (TOrvanDatabase *db = findDatabaseLocked(m_sessionName, m_databaseName))
        return db->state();
    // Unlocked before setError, so that logging does not hold the registry lock.
    lock.unlock();
    setError(QStringLiteral("no database %1 in session %2")
                 .arg(m_databaseName, effectiveSessionName(m_sessionName)));
    return {};
}

void TOrvanDataSet::setError(const QString &text)
{
    m_error = text;
    qCWarning(lcOrvanDb).noquote() << metaObject()->className() << m_databaseName << "-" << text;
}

TOrvanField TOrvanDataSet::Fields(int index)
{
    // An index out of range gives an empty field, whose Exists() is false and whose reads are
    // null.
    return index >= 0 && index < m_record.count() ? TOrvanField(this, index) : TOrvanField();
}

TOrvanField TOrvanDataSet::FindField(const QString &name)
{
    // Looked up in the browse record, so Append copies the edit record into m_record to make its
    // fields findable.
    const int index = m_record.indexOf(name);
    return index >= 0 ? TOrvanField(this, index) : TOrvanField();
}

TOrvanField TOrvanDataSet::FieldByName(const QString &name)
{
    TOrvanField f = FindField(name);
    // Only logs; m_error is left unchanged and the empty field comes back, so reads of it give
    // null.
    if (!f.Exists())
        qCWarning(lcOrvanDb).noquote()
            << metaObject()->className() << m_databaseName << "- no field" << name;
    return f;
}

// Stores what was written into the field when it is closed.
class BlobWriteStream : public QBuffer
{
public:
    // QPointer clears itself if the data set is destroyed before the stream, and then close stores
    // nothing.
    BlobWriteStream(TOrvanDataSet *dataSet, int index) : m_dataSet(dataSet), m_index(index) {}
    // The qualified call runs this class's close inside the destructor, so dropping an open stream
    // still stores its bytes.
    ~BlobWriteStream() override { BlobWriteStream::close(); }
    // The whole buffer replaces the field value, but only while the data set is in Edit or Append.
    // Later changes of state make the close a no-op.
    void close() override
    {
        if (isOpen() && m_dataSet &&
            (m_dataSet->State() == TDataSetState::dsEdit ||
             m_dataSet->State() == TDataSetState::dsInsert)) {
            m_dataSet->m_editRecord.setValue(m_index, buffer());
            m_dataSet->m_editRecord.setGenerated(m_index, true);
        }
        QBuffer::close();
    }

private:
    QPointer<TOrvanDataSet> m_dataSet;
    int m_index;
};

// The caller owns the returned stream. Read mode hands out a copy of the current bytes that is
// unrelated to the record. Both write modes need Edit or Append and store only when the stream is
// closed or destroyed.
std::unique_ptr<QIODevice> TOrvanDataSet::CreateBlobStream(const QString &fieldName,
                                                           TBlobStreamMode mode)
{
    TOrvanField f = FindField(fieldName);
    if (!f.Exists()) {
        setError(QStringLiteral("no field ") + fieldName);
        return nullptr;
    }
    if (mode == TBlobStreamMode::bmRead) {
        auto stream = std::make_unique<QBuffer>();
        stream->setData(f.AsBytes());
        stream->open(QIODevice::ReadOnly);
        return stream;
    }
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert) {
        setError(QStringLiteral("blob %1 written outside of Edit or Append").arg(fieldName));
        return nullptr;
    }
    auto stream = std::make_unique<BlobWriteStream>(this, m_record.indexOf(fieldName));
    // Read-write starts from the current bytes at position 0; write mode starts empty and
    // truncated.
    if (mode == TBlobStreamMode::bmReadWrite)
        stream->setData(f.AsBytes());
    stream->open(mode == TBlobStreamMode::bmWrite ? QIODevice::WriteOnly | QIODevice::Truncate
                                                  : QIODevice::ReadWrite);
    return stream;
}

// ---------------------------------------------------------------------------
// TOrvanQuery

namespace {

// Runs one engine statement with the values it names. Row statements run
// prepared, and stay prepared on the connection for the next run of the
// same text; q holds the query afterwards, also when it failed.
bool runPart(ThreadConnection &c, const dbdetail::BatchPlan::Part &part, const QVariantMap &params,
             std::unique_ptr<QSqlQuery> &q, QString *error)
{
    // Names are looked up in lower case, as setParam stores them. A name without a value binds an
    // invalid QVariant, which becomes NULL.
    const auto bind = [&] {
        for (const QString &name : part.placeholders)
            q->bindValue(QLatin1Char(':') + name, params.value(name.toLower()));
    };
    // A part that is not kept gets a fresh query. Without placeholders it runs directly, with no
    // prepare step.
    if (!part.reusable) {
        q = std::make_unique<QSqlQuery>(c.db());
        // Forward-only is set only on SQLite; there results are never reread.
        q->setForwardOnly(c.engine() == TSqlEngine::SQLite);
        bool ok;
        if (part.placeholders.isEmpty()) {
            ok = q->exec(part.sql);
        } else {
            ok = q->prepare(part.sql);
            if (ok) {
                bind();
                ok = q->exec();
            }
        }
        if (!ok)
            *error = dbdetail::errorText(q->lastError());
        return ok;
    }
    bool reused = false;
    // The connection hands out its kept statement for this text or prepares a new one, and reused
    // tells which. Success leaves the query with the caller, which gives it back.
    q = c.takePrepared(part.sql, &reused, error);
    if (!q)
        return false;
    bind();
    if (q->exec())
        return true;
    *error = dbdetail::errorText(q->lastError());
    // A statement prepared before another connection changed the table may
    // be refused ("cached plan must not change result type"); a fresh one
    // is not.
    if (reused && c.engine() == TSqlEngine::PostgreSQL &&
        q->lastError().nativeErrorCode() == QLatin1String("0A000")) {
        // Asks once more; the refused query is replaced here and is never given back to the
        // connection.
        q = c.takePrepared(part.sql, &reused, error);
        if (!q)
            return false;
        bind();
        if (q->exec())
            return true;
        *error = dbdetail::errorText(q->lastError());
    }
    return false;
}

} // namespace

// The open result. The connection is held as long as the result lives, so
// that it is never removed under a running statement.
struct TOrvanQuery::Cursor
{
    // Shared with the connection's other users. Holding it keeps the connection alive as long as
    // the result is open.
    std::shared_ptr<ThreadConnection> connection;
    std::unique_ptr<QSqlQuery> query;
    // The statement as the engine runs it and its bound values, to run again
    // for First.
    dbdetail::BatchPlan::Part part;
    // A copy of the values at the time the query was run, so a later setParam does not change what
    // First runs again.
    QVariantMap params;
    // PostgreSQL: the server-side cursor the rows come from, in chunks;
    // empty once it is read to the end.
    QString serverCursor;
    // Starts at 500 and is doubled by fetch on each further FETCH.
    int chunkRows = ChunkRows;
    // True when the last FETCH filled its whole chunk, so more rows may follow.
    bool more = false;
    // query is part's prepared statement, in good order: it may be kept.
    bool keepQuery = false;

    // The prepared statement goes back first; the server cursor is closed afterwards.
    ~Cursor()
    {
        releaseQuery();
        closeServerCursor();
    }
    // A prepared statement goes back to its connection for the next run.
    void releaseQuery()
    {
        // Only a statement that ran through to its end without error goes back. Any other is
        // simply dropped.
        if (query && keepQuery && connection)
            connection->giveBack(part.sql, std::move(query));
        query.reset();
        keepQuery = false;
    }
    void closeServerCursor()
    {
        // CLOSE runs only on the connection's own thread, and its error is ignored. Elsewhere the
        // name is just forgotten.
        if (!serverCursor.isEmpty() && connection && connection->inOwnThread()) {
            QString ignored;
            connection->exec(QStringLiteral("CLOSE ") + serverCursor, &ignored);
        }
        serverCursor.clear();
        more = false;
    }
};

TOrvanQuery::TOrvanQuery(QObject *parent) : TOrvanDataSet(parent) {}

TOrvanQuery::TOrvanQuery(TOrvanDatabase *database, QObject *parent) : TOrvanDataSet(parent)
{
    setDatabase(database);
}

TOrvanQuery::~TOrvanQuery() = default;

void TOrvanQuery::setSQL(const QString &text)
{
    // New text closes any open result first.
    Close();
    // Kept as lines. SQLText gives the text that the plan is built from.
    m_sql = text.split(QLatin1Char('\n'));
}

void TOrvanQuery::setParam(const QString &name, const QVariant &value)
{
    // The leading colon is dropped and the name folded, so ":Id" and "id" set the same value.
    QString key = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
    m_params.insert(key.toLower(), value);
}

void TOrvanQuery::Close()
{
    // Dropping the cursor gives a kept statement back and closes the server cursor through its
    // destructor.
    m_cursor.reset();
    m_state = TDataSetState::dsInactive;
    m_record = QSqlRecord();
    m_eof = true;
    m_recordNo = -1;
}

bool TOrvanQuery::ExecSQL()
{
    return run(false);
}

bool TOrvanQuery::Open()
{
    return run(true);
}

namespace {

// Splits and translates a text for one connection; the answer is kept on the
// connection unless it rests on something that may change unseen.
std::shared_ptr<const dbdetail::BatchPlan> planFor(ThreadConnection &c, const QString &text)
{
    // A plan is looked up by the exact text on this connection, so the same text is split and
    // translated only once there.
    if (auto kept = c.plan(text))
        return kept;
    auto plan = std::make_shared<dbdetail::BatchPlan>();
    bool unsteady = false;
    // The dialect reports whether its translation rests on something that may change without
    // notice; such a plan is not kept.
    const TSqlDialect dialect = c.dialect(&unsteady);
    for (const QString &statement : TSqlDialect::SplitStatements(text)) {
        dbdetail::BatchPlan::Statement st;
        st.transactionStep = transactionStep(statement);
        st.changesStructure = changesStructure(statement);
        // One statement may become several engine statements. resultIndex names the part whose
        // rows or count stand for the statement, and is negative when none does.
        for (const QString &sql : dialect.Translate(statement, &st.resultIndex)) {
            dbdetail::BatchPlan::Part part;
            part.sql = sql;
            part.placeholders = TSqlDialect::Placeholders(sql);
            part.selectLike = isSelectLike(sql);
            // A PostgreSQL statement without values is one round trip either
            // way, and its prepared form would only take server memory. On
            // SQLite only statements without a result stay prepared: SQLite
            // prepares a kept statement again by itself after another process
            // changed the table, and Qt would then read more columns into
            // room made for fewer.
            part.reusable = isRowStatement(sql) &&
                            (c.engine() == TSqlEngine::SQLite
                                 ? !part.selectLike && !sql.contains(QLatin1String("RETURNING"),
                                                                     Qt::CaseInsensitive)
                                 : !part.placeholders.isEmpty());
            st.parts.append(part);
        }
        plan->statements.append(st);
    }
    if (!unsteady)
        c.keepPlan(text, plan);
    return plan;
}

} // namespace

bool TOrvanQuery::run(bool open)
{
    // Each run starts closed and clean, with no rows affected.
    Close();
    clearError();
    m_rowsAffected = -1;
    const auto state = resolveState();
    if (!state)
        return false;
    QString error;
    const auto conn = dbdetail::acquire(state, &error);
    if (!conn) {
        setError(error);
        return false;
    }
    // The plan may come from this connection's store; all parts are run on this thread's
    // connection.
    const auto plan = planFor(*conn, SQLText());
    if (plan->statements.isEmpty()) {
        setError(QStringLiteral("no SQL statement to run"));
        return false;
    }
    // A batch that opened a transaction and fails before its end must not
    // leave the connection inside it, holding locks for every later query.
    bool inTransaction = false;
    // Rolls back only when the last transaction step seen was a start, then yields false for the
    // caller to return.
    const auto failed = [&] {
        if (inTransaction) {
            QString ignored;
            conn->exec(QStringLiteral("ROLLBACK"), &ignored);
        }
        return false;
    };
    const auto &statements = plan->statements;
    for (int i = 0; i < statements.size(); ++i) {
        const dbdetail::BatchPlan::Statement &st = statements[i];
        // Only the last statement of an Open may give rows; earlier statements and every statement
        // of ExecSQL just run.
        const bool wantsResult = open && i == statements.size() - 1;
        if (st.transactionStep)
            inTransaction = st.transactionStep > 0;
        for (int j = 0; j < st.parts.size(); ++j) {
            // The result part is not run here: First runs it through a Cursor, which keeps the
            // rows readable.
            if (wantsResult && j == st.resultIndex) {
                m_cursor = std::make_unique<Cursor>();
                m_cursor->connection = conn;
                m_cursor->part = st.parts[j];
                m_cursor->params = m_params;
                if (!First())
                    return failed();
                continue;
            }
            std::unique_ptr<QSqlQuery> q;
            if (!runPart(*conn, st.parts[j], m_params, q, &error)) {
                // A failed statement marks the connection as suspect, and the error text names the
                // shortened statement.
                conn->markSuspect();
                setError(error + QStringLiteral(" in: ") + shortened(st.parts[j].sql));
                q.reset();
                return failed();
            }
            // Each statement overwrites the count, so after a batch of two UPDATEs RowsAffected is
            // the second one's.
            if (j == st.resultIndex)
                m_rowsAffected = q->numRowsAffected();
            // Only parts that ran without error reach this point, so the connection gets back only
            // statements in good order.
            if (st.parts[j].reusable)
                conn->giveBack(st.parts[j].sql, std::move(q));
        }
        // Told after the whole statement has run, so that kept plans and statements of the changed
        // structure are not used again.
        if (st.changesStructure)
            conn->structureChanged();
        // A last statement that translates to nothing still leaves the query open, with no rows
        // and no cursor.
        if (wantsResult && st.resultIndex < 0) {
            // The statement came to nothing: an empty result.
            m_state = TDataSetState::dsBrowse;
            m_eof = true;
        }
    }
    return true;
}

bool TOrvanQuery::First()
{
    // With no cursor, an empty result already counts as at its first row; a closed query is
    // opened, which runs it.
    if (!m_cursor) // an empty result stays empty; a closed query opens
        return m_state == TDataSetState::dsBrowse || Open();
    // Already on the first row: nothing runs again.
    if (m_recordNo == 0)
        return true;
    Cursor &c = *m_cursor;
    // The old statement and server cursor go before the query runs again; the row number and
    // record start over.
    c.releaseQuery();
    c.closeServerCursor();
    m_recordNo = -1;
    m_eof = true;
    m_record = QSqlRecord();
    clearError();
    // Runs again on this thread's current connection: the database may have
    // been reconnected since, or the query handed to another thread.
    const auto state = resolveState();
    QString error;
    // A missing state has already set its error in resolveState. A failed acquire sets it here.
    // Either way the query ends closed.
    auto connection = state ? dbdetail::acquire(state, &error) : nullptr;
    if (!connection) {
        if (state)
            setError(error);
        m_cursor.reset();
        m_state = TDataSetState::dsInactive;
        return false;
    }
    c.connection = std::move(connection);
    bool ok;
    if (c.connection->engine() == TSqlEngine::PostgreSQL && c.part.selectLike) {
        // Qt would read a whole PostgreSQL result at once, or lose a
        // row-by-row one as soon as another statement runs on the
        // connection; a cursor hands out rows in chunks and outlives other
        // statements.
        c.query = std::make_unique<QSqlQuery>(c.connection->db());
        QSqlDriver *driver = c.connection->db().driver();
        // The statement runs unprepared, so the driver's own formatting writes each value into the
        // text as a literal.
        const QString sql = TSqlDialect::ReplacePlaceholders(c.part.sql, [&](const QString &name) {
            const QVariant v = c.params.value(name.toLower());
            QSqlField field(QString(), v.metaType());
            field.setValue(v);
            return driver->formatValue(field);
        });
        // A name from the connection, so that several open queries on it keep apart cursors.
        c.serverCursor = c.connection->nextCursorName();
        c.chunkRows = ChunkRows;
        // Declared and first read in one round trip: most results are small.
        ok = c.query->exec(QStringLiteral("DECLARE ") + c.serverCursor +
                           QStringLiteral(" NO SCROLL CURSOR WITH HOLD FOR ") + sql +
                           QStringLiteral(";\nFETCH %1 FROM ").arg(c.chunkRows) + c.serverCursor);
        // Qt hands out the first of the two results, the declaration's.
        if (ok && !c.query->isSelect())
            ok = c.query->nextResult();
        if (ok) {
            // An exact full chunk counts as more: a result of exactly 500 rows needs one more
            // FETCH, which brings no rows and ends the read.
            c.more = c.query->size() == c.chunkRows;
        } else {
            // Both ran as one transaction: a failed FETCH took the
            // declaration with it.
            c.serverCursor.clear();
            c.more = false;
        }
        error = dbdetail::errorText(c.query->lastError());
    } else {
        // SQLite steps through the rows as they are read.
        ok = runPart(*c.connection, c.part, c.params, c.query, &error);
        // Only a kept part that ran without error may go back to the connection when the result
        // ends.
        c.keepQuery = ok && c.part.reusable;
    }
    if (!ok) {
        c.connection->markSuspect();
        setError(error + QStringLiteral(" in: ") + shortened(c.part.sql));
        m_cursor.reset();
        m_state = TDataSetState::dsInactive;
        return false;
    }
    m_rowsAffected = c.query->numRowsAffected();
    m_state = TDataSetState::dsBrowse;
    // Reads the first row. An empty result is still a success, with Eof true.
    fetch();
    return m_error.isEmpty();
}

bool TOrvanQuery::Next()
{
    if (!Active() || m_eof)
        return false;
    // The connection belongs to the thread that opened the query; another thread gets an error and
    // no row.
    if (m_cursor && !m_cursor->connection->inOwnThread()) {
        setError(QStringLiteral("query used outside the thread that opened it"));
        return false;
    }
    return fetch();
}

// Moves to the next row and pulls further chunks from a PostgreSQL cursor as needed. At the end or
// on an error the query is given back and the cursor closed.
bool TOrvanQuery::fetch()
{
    if (!m_cursor || !m_cursor->query) {
        m_eof = true;
        return false;
    }
    Cursor &c = *m_cursor;
    for (;;) {
        if (c.query->next()) {
            // The columns stay the same from row to row: only the values are
            // taken, into the record this data set already owns.
            const int count = m_record.count();
            // The first row takes the whole record with its columns. Later rows only replace the
            // values, so the field list the data set hands out stays the same.
            if (m_recordNo < 0 || count == 0) {
                m_record = c.query->record();
            } else {
                for (int i = 0; i < count; ++i)
                    m_record.setValue(i, c.query->value(i));
            }
            ++m_recordNo;
            m_eof = false;
            return true;
        }
        // A read error ends the result, and the statement is not kept.
        if (c.query->lastError().isValid()) {
            c.keepQuery = false;
            c.connection->markSuspect();
            setError(dbdetail::errorText(c.query->lastError()));
            break;
        }
        if (!c.more)
            break;
        // Rows that keep coming are fetched in growing chunks, up to a
        // bound that keeps the memory of wide rows in reason.
        c.chunkRows = qMin(c.chunkRows * 2, MaxChunkRows);
        if (!c.query->exec(QStringLiteral("FETCH %1 FROM ").arg(c.chunkRows) + c.serverCursor)) {
            c.connection->markSuspect();
            setError(dbdetail::errorText(c.query->lastError()));
            break;
        }
        c.more = c.query->size() == c.chunkRows;
    }
    // From here the result has ended; the connection is freed of the statement and the cursor at
    // once, not when the query closes.
    m_eof = true;
    c.releaseQuery();
    c.closeServerCursor();
    return false;
}

// ---------------------------------------------------------------------------
// TOrvanTable

TOrvanTable::TOrvanTable(QObject *parent) : TOrvanDataSet(parent) {}

TOrvanTable::TOrvanTable(TOrvanDatabase *database, const QString &tableName, QObject *parent)
    : TOrvanDataSet(parent), m_tableName(tableName)
{
    setDatabase(database);
}

TOrvanTable::~TOrvanTable() = default;

void TOrvanTable::setTableName(const QString &name)
{
    // Only a new name closes the table; the same name leaves it open where it is.
    if (name != m_tableName)
        Close();
    m_tableName = name;
}

namespace {

// The connection of this thread for a data set, or nullptr with the error set
// through the callback.
template <typename Fail>
std::shared_ptr<ThreadConnection> connectionFor(const std::shared_ptr<DatabaseState> &state,
                                                Fail fail)
{
    // A null state gives null without calling fail, because resolveState has already set the
    // error.
    if (!state)
        return {};
    QString error;
    auto c = dbdetail::acquire(state, &error);
    if (!c)
        fail(error);
    return c;
}

// Runs the statements of one structure change as one transaction, rolled back
// when any fails, and tells every connection of the database that the
// structure changed (their kept statements and translations go stale).
template <typename Fail>
bool changeStructure(ThreadConnection &c, const QStringList &statements, Fail fail)
{
    QString error;
    // Runs the statements in order and stops at the first that fails; the first error met is the
    // one reported.
    bool ok = c.exec(QStringLiteral("BEGIN"), &error);
    for (const QString &statement : statements) {
        if (ok)
            ok = c.exec(statement, &error);
    }
    ok = ok && c.exec(QStringLiteral("COMMIT"), &error);
    if (!ok) {
        QString ignored;
        c.exec(QStringLiteral("ROLLBACK"), &ignored);
        fail(error);
    }
    // Every connection is told in either case, since a failed statement may still have reached the
    // engine before the rollback.
    c.structureChanged();
    return ok;
}

// The same, with the table's structure as the engine has it now.
template <typename Fail>
std::shared_ptr<ThreadConnection>
connectionWithStructure(const std::shared_ptr<DatabaseState> &state, const QString &table,
                        dbdetail::TableStructure &structure, Fail fail)
{
    auto c = connectionFor(state, fail);
    if (!c)
        return {};
    QString error;
    // The structure is read on the same connection that is handed back.
    if (!dbdetail::tableStructure(*c, table, structure, &error)) {
        fail(error);
        return {};
    }
    return c;
}

} // namespace

bool TOrvanTable::Exists()
{
    clearError();
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    QString error;
    // False both for a missing table and for a failure; only a set error tells the two apart.
    const bool exists = dbdetail::tableExists(*c, m_tableName, &error);
    if (!error.isEmpty())
        setError(error);
    return exists;
}

bool TOrvanTable::readKeyColumns()
{
    dbdetail::TableStructure s;
    if (!connectionWithStructure(resolveState(), m_tableName, s,
                                 [this](const QString &e) { setError(e); }))
        return false;
    // An empty key means the table has no primary key and is walked by the engine's row address.
    m_keyColumns = s.primaryKey;
    return true;
}

bool TOrvanTable::Open()
{
    // An open table stays where it is; the key columns are not read again.
    if (Active())
        return true;
    clearError();
    if (m_tableName.isEmpty()) {
        setError(QStringLiteral("no table name"));
        return false;
    }
    if (!readKeyColumns())
        return false;
    // The table is browsing before the first chunk loads; a failed load closes it again.
    m_state = TDataSetState::dsBrowse;
    if (!loadChunk(true)) {
        Close();
        return false;
    }
    return true;
}

void TOrvanTable::Close()
{
    m_state = TDataSetState::dsInactive;
    m_record = QSqlRecord();
    m_editRecord = QSqlRecord();
    m_chunk.clear();
    m_chunkPos = 0;
    m_lastChunk = true;
    // The scan restarts from the first row after reopening.
    m_lastKey.clear();
    m_eof = true;
    m_recordNo = -1;
}

// The key of a record, and the WHERE text that finds records by such a key
// with placeholders for its values.
namespace {

// Quotes each key column and joins them with commas: key columns a and b give the two quoted names
// separated by ", ".
QString keyColumnsText(const QStringList &keys, const TSqlDialect &d)
{
    QStringList quoted;
    for (const QString &k : keys)
        quoted.append(d.QuoteIdentifier(k));
    return quoted.join(QStringLiteral(", "));
}

} // namespace

// Reads up to 500 rows after the key in m_lastKey, or from the start, in key order, as SELECT * [,
// row address AS orvan_rowkey] FROM table [WHERE key > last] ORDER BY key LIMIT 500. The first row
// read becomes the current record.
bool TOrvanTable::loadChunk(bool fromStart)
{
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    const TSqlDialect d(c->engine());
    const bool pg = c->engine() == TSqlEngine::PostgreSQL;
    const bool rowKey = m_keyColumns.isEmpty();
    // A table without a primary key is walked by the engine's row address.
    const QString keyExpr = rowKey ? (pg ? QStringLiteral("ctid") : QStringLiteral("rowid"))
                                   : keyColumnsText(m_keyColumns, d);
    QString sql = QStringLiteral("SELECT *");
    if (rowKey)
        sql +=
            QStringLiteral(", ") + keyExpr + QStringLiteral(" AS ") + QLatin1String(RowKeyColumn);
    sql += QStringLiteral(" FROM ") + d.QuoteIdentifier(m_tableName);
    // A composite key compares as a row: after (3, 7) come (3, 8) and (4, 1).
    if (!fromStart && !m_lastKey.isEmpty()) {
        QStringList marks;
        for (qsizetype i = 0; i < m_lastKey.size(); ++i)
            marks.append(rowKey && pg ? QStringLiteral("?::tid") : QStringLiteral("?"));
        if (m_lastKey.size() == 1)
            sql += QStringLiteral(" WHERE ") + keyExpr + QStringLiteral(" > ") + marks.first();
        else
            sql += QStringLiteral(" WHERE (") + keyExpr + QStringLiteral(") > (") +
                   marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    sql += QStringLiteral(" ORDER BY ") + keyExpr + QStringLiteral(" LIMIT %1").arg(ChunkRows);

    QSqlQuery q(c->db());
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    // Only a continuing load binds the last key; a load from the start has no placeholders.
    if (ok && !fromStart) {
        for (const QVariant &v : std::as_const(m_lastKey))
            q.addBindValue(v);
    }
    ok = ok && q.exec();
    if (!ok) {
        c->markSuspect();
        setError(dbdetail::errorText(q.lastError()));
        return false;
    }
    m_chunk.clear();
    m_chunkKeys.clear();
    while (q.next()) {
        QSqlRecord r = q.record();
        QVariantList key;
        if (rowKey) {
            key.append(r.value(QLatin1String(RowKeyColumn)));
            // The helper column is removed, so the record holds exactly the table's columns; its
            // value is kept in m_chunkKeys at the same position.
            r.remove(r.indexOf(QLatin1String(RowKeyColumn)));
        } else {
            for (const QString &k : std::as_const(m_keyColumns))
                key.append(r.value(k));
        }
        m_chunk.append(r);
        m_chunkKeys.append(key);
    }
    if (q.lastError().isValid()) {
        setError(dbdetail::errorText(q.lastError()));
        return false;
    }
    // A load from the start sets the row number to -1, so the increment below makes the first row
    // number 0; a continuing load keeps counting.
    if (fromStart)
        m_recordNo = -1;
    // Fewer than 500 rows means the end of the table has been reached.
    m_lastChunk = m_chunk.size() < ChunkRows;
    m_chunkPos = 0;
    if (m_chunk.isEmpty()) {
        m_eof = true;
        return true;
    }
    m_record = m_chunk.first();
    m_lastKey = m_chunkKeys.first();
    ++m_recordNo;
    m_eof = false;
    return true;
}

bool TOrvanTable::First()
{
    if (!Active())
        return Open();
    // Pending changes are dropped without an error.
    if (m_state != TDataSetState::dsBrowse)
        Cancel();
    return loadChunk(true);
}

bool TOrvanTable::Next()
{
    if (!Active() || m_eof)
        return false;
    if (m_state != TDataSetState::dsBrowse)
        Cancel();
    // Moves within the chunk; m_lastKey follows the current row, so the next chunk starts after
    // it.
    if (m_chunkPos + 1 < m_chunk.size()) {
        ++m_chunkPos;
        m_record = m_chunk[m_chunkPos];
        m_lastKey = m_chunkKeys[m_chunkPos];
        ++m_recordNo;
        return true;
    }
    if (m_lastChunk) {
        m_eof = true;
        return false;
    }
    // A next chunk that turns out empty means the end and returns false.
    return loadChunk(false) && !m_eof;
}

qint64 TOrvanTable::RecordCount()
{
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return -1;
    QString error;
    // Counts the rows of the whole table on the engine at this moment, not the rows loaded; the
    // result is -1 on an error.
    const auto n = c->column(QStringLiteral("SELECT COUNT(*) FROM ") +
                                 TSqlDialect(c->engine()).QuoteIdentifier(m_tableName),
                             &error);
    if (!n) {
        setError(error);
        return -1;
    }
    return n->value(0).toLongLong();
}

// The first call opens the table, and every call adds one to the count. A failed open leaves the
// count as it was.
void TOrvanTable::OpenCounted()
{
    if (m_openCount <= 0) {
        if (!Open())
            return;
        m_openCount = 0;
    }
    ++m_openCount;
}

// Closes when the count falls to zero; surplus calls keep it at zero. Two opens and one close
// leave the table open.
void TOrvanTable::CloseCounted()
{
    --m_openCount;
    if (m_openCount <= 0) {
        Close();
        m_openCount = 0;
    }
}

// Finds a row by the exact values of the whole primary key, given in key order. A row that is not
// found returns false with no error set and the position unchanged.
bool TOrvanTable::FindKey(const QVariantList &keyValues)
{
    if (!Active()) {
        setError(QStringLiteral("table %1 is not open").arg(m_tableName));
        return false;
    }
    if (m_keyColumns.isEmpty() || keyValues.size() != m_keyColumns.size()) {
        setError(QStringLiteral("FindKey needs the %1 primary key values of %2")
                     .arg(m_keyColumns.size())
                     .arg(m_tableName));
        return false;
    }
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    const TSqlDialect d(c->engine());
    QStringList conditions;
    for (const QString &k : std::as_const(m_keyColumns))
        conditions.append(d.QuoteIdentifier(k) + QStringLiteral(" = ?"));
    QSqlQuery q(c->db());
    q.setForwardOnly(true);
    bool ok = q.prepare(QStringLiteral("SELECT * FROM ") + d.QuoteIdentifier(m_tableName) +
                        QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")));
    for (const QVariant &v : keyValues)
        q.addBindValue(v);
    if (!ok || !q.exec()) {
        c->markSuspect();
        setError(dbdetail::errorText(q.lastError()));
        return false;
    }
    if (!q.next())
        return false;
    // Edits are dropped only after a row has been found, so a failed search leaves them in place.
    if (m_state != TDataSetState::dsBrowse)
        Cancel();
    m_chunk = {q.record()};
    m_chunkKeys = {keyValues};
    m_chunkPos = 0;
    // The found row stands alone in its chunk, with more to follow, so Next continues with the
    // rows after its key. The row number is left unchanged.
    m_lastChunk = false;
    m_record = m_chunk.first();
    m_lastKey = keyValues;
    m_eof = false;
    return true;
}

bool TOrvanTable::Append()
{
    if (!Active()) {
        setError(QStringLiteral("table %1 is not open").arg(m_tableName));
        return false;
    }
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    // The fields of the table, all null and none assigned yet.
    QSqlQuery q(c->db());
    if (!q.exec(QStringLiteral("SELECT * FROM ") +
                TSqlDialect(c->engine()).QuoteIdentifier(m_tableName) +
                QStringLiteral(" WHERE 1 = 0"))) {
        c->markSuspect();
        setError(dbdetail::errorText(q.lastError()));
        return false;
    }
    m_editRecord = q.record();
    // Every field is null and marked unassigned, so Post sends only the fields that were set; the
    // others get the table's defaults.
    for (int i = 0; i < m_editRecord.count(); ++i) {
        m_editRecord.setValue(i, QVariant());
        m_editRecord.setGenerated(i, false);
    }
    // The browse record takes the new fields too, so FindField and the field-type checks see them
    // during the insert.
    m_record = m_editRecord;
    m_state = TDataSetState::dsInsert;
    return true;
}

bool TOrvanTable::Edit()
{
    if (!Active() || m_eof) {
        setError(QStringLiteral("no current record of %1 to edit").arg(m_tableName));
        return false;
    }
    // A copy of the current record with no field marked assigned, so Post updates only the changed
    // columns.
    m_editRecord = m_record;
    for (int i = 0; i < m_editRecord.count(); ++i)
        m_editRecord.setGenerated(i, false);
    m_state = TDataSetState::dsEdit;
    return true;
}

void TOrvanTable::Cancel()
{
    if (m_state == TDataSetState::dsInsert) {
        // After an insert the current row of the chunk is shown again; with an empty chunk the
        // record is empty.
        m_record = m_chunk.isEmpty() ? QSqlRecord() : m_chunk.value(m_chunkPos);
    }
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
        m_state = TDataSetState::dsBrowse;
    // Edit never changed m_record, so after an edit the row shows as it was.
    m_editRecord = QSqlRecord();
}

bool TOrvanTable::Post()
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert) {
        setError(QStringLiteral("Post without Edit or Append on %1").arg(m_tableName));
        return false;
    }
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    const bool pg = c->engine() == TSqlEngine::PostgreSQL;
    const TSqlDialect d = c->dialect();
    const bool rowKey = m_keyColumns.isEmpty();
    QStringList columns;
    QVariantList values;
    // Only assigned columns take part, in record order; their values are bound in the same order.
    for (int i = 0; i < m_editRecord.count(); ++i) {
        if (!m_editRecord.isGenerated(i))
            continue;
        columns.append(d.QuoteIdentifier(m_editRecord.fieldName(i)));
        QVariant v = m_editRecord.value(i);
        // PostgreSQL takes no number for a boolean.
        if (m_editRecord.field(i).metaType().id() == QMetaType::Bool && !v.isNull())
            v = QVariant(v.typeId() == QMetaType::QString ? textIsTrue(v.toString()) : v.toBool());
        values.append(v);
    }
    const QString table = d.QuoteIdentifier(m_tableName);
    // The written row comes back with the statement, and without a primary key so does its row
    // address, under the same helper column that loadChunk uses.
    QString returning = QStringLiteral(" RETURNING *");
    if (rowKey)
        returning += (pg ? QStringLiteral(", ctid AS ") : QStringLiteral(", rowid AS ")) +
                     QLatin1String(RowKeyColumn);
    QStringList statements;
    if (m_state == TDataSetState::dsInsert) {
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        QString insert = QStringLiteral("INSERT INTO ") + table;
        // An insert with no assigned field writes a row of defaults.
        if (columns.isEmpty())
            insert += QStringLiteral(" DEFAULT VALUES");
        else
            insert += QStringLiteral(" (") + columns.join(QStringLiteral(", ")) +
                      QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                      QLatin1Char(')');
        // The dialect adds what an explicit AUTOINC value needs afterwards.
        statements = d.Translate(insert);
        // Only the first statement, the INSERT itself, returns the row; the statements added after
        // it run later.
        statements[0] += returning;
    } else {
        // An edit that changed nothing writes nothing and returns to browsing.
        if (columns.isEmpty()) {
            m_state = TDataSetState::dsBrowse;
            return true;
        }
        QStringList sets;
        for (const QString &col : std::as_const(columns))
            sets.append(col + QStringLiteral(" = ?"));
        QStringList where;
        const QVariantList key = m_chunkKeys.value(m_chunkPos);
        if (rowKey) {
            where.append((pg ? QStringLiteral("ctid = ?::tid") : QStringLiteral("rowid = ?")));
        } else {
            for (const QString &k : std::as_const(m_keyColumns))
                where.append(d.QuoteIdentifier(k) + QStringLiteral(" = ?"));
        }
        // The key values are bound after the SET values, matching the order of the placeholders in
        // the UPDATE.
        values += key;
        statements = {QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
                      sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                      where.join(QStringLiteral(" AND ")) + returning};
        // A changed AUTOINC value moves the identity as an inserted one does.
        const QString autoInc = dbdetail::autoIncColumn(*c, m_tableName);
        // Only when the edit assigned the AUTOINC column itself.
        if (!autoInc.isEmpty() && columns.contains(d.QuoteIdentifier(autoInc)))
            statements += d.SyncAutoIncStatement(table, autoInc);
    }

    QSqlQuery q(c->db());
    bool ok = q.prepare(statements.first());
    for (const QVariant &v : std::as_const(values))
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok) {
        c->markSuspect();
        setError(dbdetail::errorText(q.lastError()));
        return false;
    }
    // No row back means the UPDATE matched nothing, for instance when the row was deleted
    // meanwhile. The state stays as it was, so the changes can still be cancelled.
    if (!q.next()) {
        setError(QStringLiteral("the record of %1 is gone").arg(m_tableName));
        return false;
    }
    QSqlRecord r = q.record();
    QVariantList key;
    if (rowKey) {
        key.append(r.value(QLatin1String(RowKeyColumn)));
        r.remove(r.indexOf(QLatin1String(RowKeyColumn)));
    } else {
        for (const QString &k : std::as_const(m_keyColumns))
            key.append(r.value(k));
    }
    // The returned row is released before the added statements run on the same connection.
    q.finish();
    for (qsizetype i = 1; i < statements.size(); ++i) {
        QString error;
        if (!c->exec(statements[i], &error)) {
            setError(error);
            return false;
        }
    }
    // The posted record becomes the current one; the scan goes on after it.
    // A PostgreSQL row without a key gets a new address when it changes: the
    // scan goes on from the old one, so that no row is passed over (the
    // changed one is met again further on).
    const bool edited = m_state == TDataSetState::dsEdit;
    // A row with an address that changes from (0,5) to (0,9) on update makes the scan go on after
    // (0,5), so the changed row is met again at (0,9).
    const QVariantList scanFrom = edited && rowKey ? m_chunkKeys.value(m_chunkPos) : key;
    m_chunk = {r};
    m_chunkKeys = {key};
    m_chunkPos = 0;
    // The posted row stands alone in its chunk with more to follow, so Next reads on from
    // m_lastKey.
    m_lastChunk = false;
    m_record = r;
    m_lastKey = scanFrom;
    m_eof = false;
    m_editRecord = QSqlRecord();
    m_state = TDataSetState::dsBrowse;
    return true;
}

bool TOrvanTable::Delete()
{
    // Only a current row that is being browsed can be deleted; pending edits are not dropped here.
    if (!Active() || m_eof || m_state != TDataSetState::dsBrowse) {
        setError(QStringLiteral("no current record of %1 to delete").arg(m_tableName));
        return false;
    }
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    const bool pg = c->engine() == TSqlEngine::PostgreSQL;
    const TSqlDialect d(c->engine());
    QStringList where;
    if (m_keyColumns.isEmpty()) {
        where.append(pg ? QStringLiteral("ctid = ?::tid") : QStringLiteral("rowid = ?"));
    } else {
        for (const QString &k : std::as_const(m_keyColumns))
            where.append(d.QuoteIdentifier(k) + QStringLiteral(" = ?"));
    }
    // The row is found by the key of the current chunk position, which is a primary key or a row
    // address.
    const QVariantList key = m_chunkKeys.value(m_chunkPos);
    QSqlQuery q(c->db());
    bool ok = q.prepare(QStringLiteral("DELETE FROM ") + d.QuoteIdentifier(m_tableName) +
                        QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
    for (const QVariant &v : key)
        q.addBindValue(v);
    if (!ok || !q.exec()) {
        c->markSuspect();
        setError(dbdetail::errorText(q.lastError()));
        return false;
    }
    // On to the record after the deleted one.
    m_chunk.removeAt(m_chunkPos);
    m_chunkKeys.removeAt(m_chunkPos);
    // The next row of the chunk takes the place of the deleted one and keeps its row number.
    if (m_chunkPos < m_chunk.size()) {
        m_record = m_chunk[m_chunkPos];
        m_lastKey = m_chunkKeys[m_chunkPos];
        return true;
    }
    // A new chunk starts after the deleted key.
    m_lastKey = key;
    if (m_lastChunk) {
        m_eof = true;
        return true;
    }
    // loadChunk would count the first row of the new chunk as a further row; restoring the number
    // gives it the deleted row's number.
    const qint64 recordNo = m_recordNo;
    const bool loaded = loadChunk(false);
    m_recordNo = recordNo;
    return loaded;
}

// Stores the source's bytes behind a zero marker byte, the form that ReadBlob reads back
// unchanged. The field must be in Edit or Append, and the value is stored when the stream closes.
bool TOrvanTable::WriteBlob(QIODevice &source, const QString &fieldName)
{
    if (fieldName.isEmpty())
        return false;
    std::unique_ptr<QIODevice> blob = CreateBlobStream(fieldName, TBlobStreamMode::bmWrite);
    if (!blob)
        return false;
    blob->seek(0);
    const char marker = 0;
    if (blob->write(&marker, 1) != 1)
        return false;
    // A closed source is opened read-only and read from its start.
    if (!source.isOpen() && !source.open(QIODevice::ReadOnly))
        return false;
    if (!source.isSequential())
        source.seek(0);
    const qint64 size = source.size();
    qint64 copied = 0;
    // Copies in pieces of 16 KiB until a read returns nothing or fails.
    char buffer[16384];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (blob->write(buffer, n) != n)
            return false;
        copied += n;
    }
    blob->close();
    // True only when as many bytes were copied as the source reported as its size.
    return copied == size;
}

bool TOrvanTable::FieldDefsUpdate()
{
    dbdetail::TableStructure s;
    if (!connectionWithStructure(resolveState(), m_tableName, s,
                                 [this](const QString &e) { setError(e); }))
        return false;
    // Replaces the local definitions with the fields, indexes and primary key the engine has now.
    m_fieldDefs = s.fields;
    m_indexDefs = s.indexes;
    m_primaryKey = s.primaryKey;
    return true;
}

void TOrvanTable::Loaded()
{
    // Keeps a copy of the current definitions for later comparison.
    m_savedFieldDefs = m_fieldDefs;
    m_savedIndexDefs = m_indexDefs;
}

bool TOrvanTable::CreateTable()
{
    clearError();
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    // A table is made only from field definitions; no definitions is an error.
    if (m_fieldDefs.isEmpty()) {
        setError(QStringLiteral("no field definitions for ") + m_tableName);
        return false;
    }
    const TSqlDialect d(c->engine());
    // All statements of the new table run as one transaction.
    return changeStructure(
        *c, d.CreateTableStatements(m_tableName, m_fieldDefs, m_primaryKey, m_indexDefs, false),
        [this](const QString &e) { setError(e); });
}

bool TOrvanTable::AlterTable(bool *changed)
{
    if (changed)
        *changed = false;
    clearError();
    dbdetail::TableStructure current;
    const auto c = connectionWithStructure(resolveState(), m_tableName, current,
                                           [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    const TSqlDialect d = c->dialect();
    QStringList statements;
    // Only adds columns that the engine lacks, comparing names without regard to case. Existing
    // columns keep their type, and surplus columns stay.
    for (const TFieldDef &f : std::as_const(m_fieldDefs)) {
        bool present = false;
        for (const TFieldDef &have : std::as_const(current.fields))
            present = present || have.name.compare(f.name, Qt::CaseInsensitive) == 0;
        if (present)
            continue;
        QString column =
            d.QuoteIdentifier(f.name) + QLatin1Char(' ') + TSqlDialect::SuiteTypeName(f);
        if (!f.defaultExpr.isEmpty())
            column += QStringLiteral(" DEFAULT ") + f.defaultExpr;
        if (f.required)
            column += QStringLiteral(" NOT NULL");
        statements += d.Translate(QStringLiteral("ALTER TABLE ") + d.QuoteIdentifier(m_tableName) +
                                  QStringLiteral(" ADD COLUMN ") + column);
    }
    // Nothing to add: true, the table untouched and changed false.
    if (statements.isEmpty())
        return true;
    const bool wasActive = Active();
    // The table is closed for the change and reopened at its first row if it was open; the earlier
    // position is lost.
    Close();
    const bool ok = changeStructure(*c, statements, [this](const QString &e) { setError(e); });
    if (ok && changed)
        *changed = true;
    if (wasActive)
        Open();
    return ok;
}

bool TOrvanTable::AddMissingFields(const QList<TFieldDef> &defs, bool *changed)
{
    if (changed)
        *changed = false;
    // Starts from the engine's fields, so local definitions that were never saved are replaced
    // first.
    if (!FieldDefsUpdate())
        return false;
    for (const TFieldDef &f : defs) {
        bool present = false;
        for (const TFieldDef &have : std::as_const(m_fieldDefs))
            present = present || have.name.compare(f.name, Qt::CaseInsensitive) == 0;
        // Definitions whose names are already present are skipped, so running this twice adds
        // nothing the second time.
        if (!present)
            m_fieldDefs.append(f);
    }
    return AlterTable(changed);
}

bool TOrvanTable::UpgradeTable()
{
    // One table format only: nothing to bring up to date.
    return Exists();
}

bool TOrvanTable::EmptyTable()
{
    clearError();
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    QString error;
    // Removes every row. An open table then reloads from the start and comes up empty.
    if (!c->exec(QStringLiteral("DELETE FROM ") +
                     TSqlDialect(c->engine()).QuoteIdentifier(m_tableName),
                 &error)) {
        setError(error);
        return false;
    }
    if (Active())
        loadChunk(true);
    return true;
}

bool TOrvanTable::DeleteTable()
{
    clearError();
    // The table is closed and its open count reset before it is dropped.
    Close();
    m_openCount = 0;
    const auto c = connectionFor(resolveState(), [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    QString error;
    const bool ok = c->exec(QStringLiteral("DROP TABLE ") +
                                TSqlDialect(c->engine()).QuoteIdentifier(m_tableName),
                            &error);
    // Every connection is told in either case.
    c->structureChanged();
    if (!ok)
        setError(error);
    return ok;
}

bool TOrvanTable::SaveToStream(QIODevice &stream)
{
    clearError();
    const auto state = resolveState();
    const auto c = connectionFor(state, [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    if (!stream.isOpen() && !stream.open(QIODevice::WriteOnly))
        return false;
    QString error;
    // A backup of this one table with compression 1. A stream that is not open is opened
    // write-only.
    if (!dbdetail::writeBackup(*c, state->settingsCopy().privateDir, {m_tableName}, QString(), 1,
                               stream, &error)) {
        setError(error);
        return false;
    }
    return true;
}

bool TOrvanTable::LoadFromStream(QIODevice &stream)
{
    clearError();
    const auto state = resolveState();
    const auto c = connectionFor(state, [this](const QString &e) { setError(e); });
    if (!c)
        return false;
    const QString scratch = state->settingsCopy().privateDir;
    // The stream is first copied into a temporary file in the private folder, or the system
    // temporary folder when there is none. QTemporaryFile removes the file when it goes out of
    // scope.
    QTemporaryFile file(QDir(scratch.isEmpty() ? QDir::tempPath() : scratch)
                            .filePath(QStringLiteral("orvan-table-XXXXXX")));
    if (!file.open()) {
        setError(file.errorString());
        return false;
    }
    if (!stream.isOpen() && !stream.open(QIODevice::ReadOnly))
        return false;
    if (!stream.isSequential())
        stream.seek(0);
    char buffer[65536];
    for (;;) {
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (file.write(buffer, n) != n) {
            setError(file.errorString());
            return false;
        }
    }
    // Flushed so that the backup reader, which opens the file by name, sees all the bytes.
    file.flush();
    QString description, error;
    QStringList tables;
    // The stream must hold exactly one table.
    if (!dbdetail::readBackupInfo(file.fileName(), scratch, description, tables, &error) ||
        tables.size() != 1) {
        setError(error.isEmpty() ? QStringLiteral("the stream holds no single table") : error);
        return false;
    }
    const bool wasActive = Active();
    Close();
    // The table from the stream is restored under this table's name, so a stream saved from table
    // a can be loaded into table b.
    if (!dbdetail::restoreBackup(*c, scratch, {{tables.first(), m_tableName}}, file.fileName(),
                                 &error)) {
        setError(error);
        return false;
    }
    if (wasActive)
        Open();
    return true;
}

// ---------------------------------------------------------------------------
// Module functions

std::unique_ptr<TOrvanSession> CreateSession(bool remote, const QString &host, int port,
                                             TRemoteLoginEvent onRemoteLogin,
                                             TPasswordEvent onPassword, const QString &user,
                                             const QString &password)
{
    QMutexLocker lock(&sessionCreationLock());
    // The caller owns the new session.
    auto session = std::make_unique<TOrvanSession>();
    if (remote) {
        // Only remote sessions take the lock and ping settings from the machine's settings; local
        // sessions keep their own defaults.
        const TSessionDefaults &d = SessionDefaults();
        session->setLockProtocol(d.LockProtocol);
        session->setLockRetryCount(d.LockRetryCount);
        session->setLockWaitTime(d.LockWaitTime);
        session->setRemoteCompression(d.RemoteCompression);
        session->setRemotePingInterval(d.RemotePingInterval);
        session->setRemotePing(d.RemotePing);
        // An IPv4 text becomes the address, anything else the host name; connect prefers the
        // address.
        if (IsIPv4Address(host))
            session->setRemoteAddress(host);
        else
            session->setRemoteHost(host);
        session->setRemotePort(port);
        session->setSessionType(stRemote);
        session->setRemoteUser(user);
        session->setRemotePassword(password);
        if (onRemoteLogin)
            session->OnRemoteLogin = std::move(onRemoteLogin);
    }
    if (onPassword)
        session->OnPassword = std::move(onPassword);
    return session;
}

std::unique_ptr<TOrvanDatabase> CreateDatabase(const QString &location, bool remote,
                                               const QString &sessionName)
{
    auto db = std::make_unique<TOrvanDatabase>();
    // The session name is set while the database has no name, so the check in setSessionName never
    // refuses it.
    if (!sessionName.isEmpty())
        db->setSessionName(sessionName);
    // "db" and the tick count, moved on while another database of the
    // process has that name.
    quint32 tick = tickCount();
    {
        // Unlike setDatabaseName, this name is unique among all databases of the process, whatever
        // their sessions. From tick 7000 with "db7000" taken, the database gets "db7001".
        QMutexLocker lock(&registry().mutex);
        QString name;
        bool taken;
        do {
            name = QStringLiteral("db%1").arg(tick++);
            taken = false;
            for (TOrvanDatabase *d : registry().databases)
                taken = taken || sameName(d->DatabaseName(), name);
        } while (taken);
        // Set directly under the registry lock, so no other database can take the name between the
        // check and its use.
        db->m_databaseName = name;
        QMutexLocker stateLock(&db->m_state->mutex);
        db->m_state->databaseName = name;
    }
    if (remote)
        db->setRemoteDatabase(location);
    else
        db->setDirectory(location);
    // The database comes back even when connecting fails; Connected() and errorString() tell the
    // caller.
    db->setConnected(true);
    return db;
}

bool FreeDatabase(std::unique_ptr<TOrvanDatabase> &database, bool disconnect)
{
    if (!database)
        return false;
    // Closes only on request; the destructor gives up the connection in either case.
    if (disconnect)
        database->Close();
    // Destroys the database and leaves the caller's pointer null; a null pointer gives false.
    database.reset();
    return true;
}

// Reads a blob stored as one marker byte followed by the content. Zero means raw content; any
// other marker makes DecompressStream unpack the buffer. A missing or null field gives false.
bool ReadBlob(TOrvanDataSet *dataSet, const QString &fieldName, QBuffer &target)
{
    if (!dataSet || fieldName.isEmpty())
        return false;
    const TOrvanField field = dataSet->FindField(fieldName);
    if (!field.Exists() || field.IsNull())
        return false;
    const QByteArray blob = field.AsBytes();
    const bool wasOpen = target.isOpen();
    // The target is closed and refilled, and ends up open for reading and writing at position 0.
    if (wasOpen)
        target.close();
    // A blob of the marker alone, or shorter, gives an empty target and true.
    if (blob.size() < 2) {
        target.setData(QByteArray());
        target.open(QIODevice::ReadWrite);
        return true;
    }
    const char marker = blob.at(0);
    // The bytes 00 41 42 give a target that holds "AB".
    target.setData(blob.mid(1));
    target.open(QIODevice::ReadWrite);
    // Checks that the target holds every byte after the marker.
    bool ok = target.size() == blob.size() - 1;
    if (ok && marker != 0)
        ok = DecompressStream(target);
    target.seek(0);
    return ok;
}

QByteArray MarkedBlob(const QByteArray &content)
{
    // Adds the zero marker of raw content, the same form WriteBlob stores, so ReadBlob returns the
    // content unchanged.
    return QByteArray(1, '\0') + content;
}

} // namespace orvan
