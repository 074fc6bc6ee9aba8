/*
 * Gives each thread its own Qt SQL connection per database and caches prepared statements, batch
 * plans and auto-increment columns on it. It also reads the table catalogue and each table's
 * structure from SQLite or PostgreSQL, puts engine errors into German text, and converts values to
 * a field's type. acquire is the way in: it looks up or opens this thread's connection for a
 * DatabaseState by its serial, probes a connection marked suspect, and drops the caches when
 * another thread has changed the structure. The shared structure serial, the state's generation
 * and its connected flag decide when a cached connection is out of date and gets swept away.
 */
#include "db_connection.h"

#include "orvandb.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvan::dbdetail {

namespace {

// Each DatabaseState takes the next value at construction, so the serials that key the per-thread
// maps never repeat within the process.
std::atomic<quint64> g_nextSerial{1};

// The weak_ptr keeps this thread's map from holding a database state alive; sweep finds out
// through lock() whether the state is gone.
struct ThreadEntry
{
    std::weak_ptr<DatabaseState> state;
    std::shared_ptr<ThreadConnection> connection;
};

// The connections this thread opened, by database serial. Going away with the
// thread closes them.
struct ThreadConnections
{
    // Keyed by DatabaseState::serial, so a thread holds at most one connection per database state.
    std::map<quint64, ThreadEntry> entries;

    // Connections of databases that are gone, disconnected or reconnected
    // with other settings.
    void sweep()
    {
        // An entry goes when its state has expired, is no longer connected, or carries a different
        // generation from the one the connection was opened with. Erasing drops this map's
        // shared_ptr, and the connection's destructor removes the Qt connection once no other
        // holder is left.
        for (auto it = entries.begin(); it != entries.end();) {
            const auto state = it->second.state.lock();
            if (!state || !state->connected ||
                state->generation != it->second.connection->generation())
                it = entries.erase(it);
            else
                ++it;
        }
    }
};

// Plain pointers, so that they can still be asked once the thread's
// destructors have run (a database object that outlives main's thread-local
// storage, destroyed among the static objects).
thread_local ThreadConnections *t_connections = nullptr;
// Set once the owner's destructor has run, so that threadConnections never builds a new map during
// or after the thread's teardown.
thread_local bool t_connectionsGone = false;

// A thread_local object whose destructor deletes the map when the thread ends.
struct ThreadConnectionsOwner
{
    ~ThreadConnectionsOwner()
    {
        // The pointer is cleared and the flag set before the delete, so anything reached while the
        // map's connections are destroyed sees nullptr and not a half-deleted map.
        ThreadConnections *c = t_connections;
        t_connections = nullptr;
        t_connectionsGone = true;
        delete c;
    }
};

// nullptr once the thread is ending.
ThreadConnections *threadConnections()
{
    // The map is made on the first call. The function-local thread_local owner is constructed
    // then, which registers its destructor for this thread.
    if (!t_connections && !t_connectionsGone) {
        thread_local ThreadConnectionsOwner owner;
        (void)owner;
        t_connections = new ThreadConnections;
    }
    return t_connections;
}

// PostgreSQL's information_schema stores unquoted identifiers in lower case, so names are
// lower-cased before they are compared there or used as cache keys.
QString lower(const QString &s)
{
    return s.toLower();
}

} // namespace

QString ConnectionSettings::sqliteFile() const
{
    return QDir(directory).filePath(QString::fromLatin1(LocalDatabaseFileName));
}

// Never includes the password, so it can be written to the log.
QString ConnectionSettings::describe() const
{
    if (engine == TSqlEngine::SQLite)
        return sqliteFile();
    return QStringLiteral("%1:%2/%3 as %4").arg(host).arg(port).arg(database, user);
}

DatabaseState::DatabaseState() : serial(g_nextSerial++) {}

// Each of these getters copies under the mutex and returns the copy, so the caller holds no lock
// while using the value.
ConnectionSettings DatabaseState::settingsCopy() const
{
    QMutexLocker lock(&mutex);
    return settings;
}

void DatabaseState::setLastError(const QString &text)
{
    QMutexLocker lock(&mutex);
    lastError = text;
}

QString DatabaseState::lastErrorCopy() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

QString DatabaseState::connectErrorCopy() const
{
    QMutexLocker lock(&mutex);
    return connectError;
}

namespace {

// The Qt drivers and SQLite word their errors in English whatever the
// machine's language; the ones a user meets read in German like the rest.
// Busy, full and I/O errors keep SQLite's words: callers tell them apart by
// them.
QString germanEngineText(QString text)
{
    // Every phrase is replaced wherever it occurs in the text, ignoring case, so the prefixes and
    // details the driver adds around it stay as they are.
    static const std::pair<const char *, const char *> words[] = {
        {"file is not a database", "keine SQLite-Datenbank (beschädigt oder eine fremde Datei)"},
        {"database disk image is malformed", "die Datenbankdatei ist beschädigt"},
        {"unable to open database file", "die Datenbankdatei lässt sich nicht öffnen"},
        {"attempt to write a readonly database", "die Datenbank ist schreibgeschützt"},
        {"Error opening database", "Datenbank nicht zu öffnen"},
        {"Unable to fetch row", "Zeile nicht lesbar"},
        {"Unable to execute statement", "Anweisung nicht ausführbar"},
        {"Unable to connect", "keine Verbindung"},
        {"Unable to begin transaction", "Transaktion nicht zu beginnen"},
        {"Unable to commit transaction", "Transaktion nicht abzuschließen"},
        {"Unable to rollback transaction", "Transaktion nicht zurückzunehmen"},
    };
    for (const auto &[english, german] : words)
        text.replace(QLatin1String(english), QString::fromUtf8(german), Qt::CaseInsensitive);
    return text;
}

} // namespace

// Builds one line from the server's text, masked unless it is a connection error, with the
// driver's text added when it says something new. Example: "relation x does not exist" with the
// driver text "Unable to execute statement" becomes "relation x does not exist (Anweisung nicht
// ausführbar)".
QString errorText(const QSqlError &error)
{
    // The server's message of a failed statement repeats values of it (keys,
    // whole rows, the statement's line), and values may be anything a user
    // typed, passwords included. Connection errors carry none.
    QString text = error.type() == QSqlError::ConnectionError
                       ? error.databaseText().trimmed()
                       : TSqlDialect::MaskMessageValues(error.databaseText()).trimmed();
    // The driver's own words ("QPSQL: Unable to connect") add nothing to
    // the server's reason of a failed connection; they stand in for a
    // missing one.
    const QString driver = error.type() == QSqlError::ConnectionError && !text.isEmpty()
                               ? QString()
                               : error.driverText().trimmed();
    // The driver text is added only if the server's text does not already contain it; with no
    // server text, the driver text stands alone.
    if (!driver.isEmpty() && !text.contains(driver))
        text = text.isEmpty() ? driver : text + QStringLiteral(" (") + driver + QLatin1Char(')');
    // Newlines and runs of whitespace in multi-line server messages collapse to single spaces, so
    // the result fits on one log line.
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    return text.isEmpty() ? QStringLiteral("unbekannter Datenbankfehler") : germanEngineText(text);
}

// ---------------------------------------------------------------------------

namespace {

// Prepared statements kept per connection; a caller that cycles through more
// distinct texts than this still works, preparing the least recent again.
constexpr size_t MaxIdleStatements = 64;
// When this is reached the whole plan cache is cleared, not just the oldest entry.
constexpr qsizetype MaxPlans = 256;
// Upper bound, in bytes, on the bound values a statement may carry and still be kept idle by
// giveBack.
constexpr qsizetype MaxKeptValueBytes = 64 * 1024;

} // namespace

// m_db looks up the Qt connection that openConnection registered under this name, without opening
// it. m_structureSeen starts at the current shared serial, so a new connection keeps its caches
// until the next change.
ThreadConnection::ThreadConnection(QString name, TSqlEngine engine, quint64 generation,
                                   std::shared_ptr<std::atomic<quint64>> structureSerial)
    : m_name(std::move(name)), m_engine(engine), m_generation(generation),
      m_thread(QThread::currentThread()), m_db(QSqlDatabase::database(m_name, false)),
      m_structureSerial(std::move(structureSerial)), m_structureSeen(*m_structureSerial)
{}

// m_db is reset before removeDatabase, so that no handle of this object still refers to the
// connection when it is removed.
ThreadConnection::~ThreadConnection()
{
    // Statements and the handle first: Qt warns about (and cuts off) a
    // connection removed while anything still refers to it.
    m_idle.clear();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// Clears every cache derived from table structure or from the session: auto-increment columns,
// batch plans and idle prepared statements.
void ThreadConnection::dropCaches()
{
    m_autoIncCache.clear();
    m_plans.clear();
    m_idle.clear();
}

// Called by acquire on each reuse. Another thread's structureChanged has raised the shared serial,
// so this connection drops caches that may describe tables as they were.
void ThreadConnection::followStructure()
{
    const quint64 now = *m_structureSerial;
    if (now != m_structureSeen) {
        dropCaches();
        m_structureSeen = now;
    }
}

// For a change made through this connection. Raising the shared serial makes the other threads'
// connections drop their caches on their next acquire, and storing the new value spares this one a
// second drop.
void ThreadConnection::structureChanged()
{
    dropCaches();
    m_structureSeen = ++*m_structureSerial;
}

std::shared_ptr<const BatchPlan> ThreadConnection::plan(const QString &text)
{
    return m_plans.value(text);
}

// Clearing everything when full keeps the cache bounded at MaxPlans even when every text is
// distinct.
void ThreadConnection::keepPlan(const QString &text, std::shared_ptr<const BatchPlan> plan)
{
    // Texts built with values inside would grow the cache without end.
    if (m_plans.size() >= MaxPlans)
        m_plans.clear();
    m_plans.insert(text, std::move(plan));
}

// The caller gets sole ownership; an idle statement is taken out of m_idle, so no two callers
// share one, and it returns through giveBack. *reused tells whether the statement had been
// prepared before. A failed prepare marks the connection suspect, so the next acquire probes it
// first.
std::unique_ptr<QSqlQuery> ThreadConnection::takePrepared(const QString &sql, bool *reused,
                                                          QString *error)
{
    const auto it = m_idle.find(sql);
    if (it != m_idle.end()) {
        std::unique_ptr<QSqlQuery> q = std::move(it->second.query);
        m_idle.erase(it);
        *reused = true;
        return q;
    }
    *reused = false;
    auto q = std::make_unique<QSqlQuery>(m_db);
    // Without it QSQLITE keeps every row read so far in memory.
    q->setForwardOnly(m_engine == TSqlEngine::SQLite);
    if (!q->prepare(sql)) {
        if (error)
            *error = errorText(q->lastError());
        markSuspect();
        return nullptr;
    }
    return q;
}

// A statement is kept only by the thread that owns the connection; from any other thread it is
// dropped.
void ThreadConnection::giveBack(const QString &sql, std::unique_ptr<QSqlQuery> query)
{
    if (!query || !inOwnThread())
        return;
    // Ends the statement on the engine: a SQLite statement left stepping
    // would hold its read snapshot.
    query->finish();
    // A statement that carried a large value keeps a buffer of that size in
    // the engine for as long as it stays prepared; pinned in the middle of
    // the heap it makes every later large read fault in fresh pages. Such
    // statements are rare and worth their preparing again.
    const QVariantList values = query->boundValues();
    qsizetype bytes = 0;
    for (const QVariant &v : values) {
        // A QString counts two bytes per UTF-16 unit. Example: a bound string of 40,000 characters
        // counts 80,000 bytes, more than 65,536, so the statement is dropped and prepared again
        // next time.
        if (v.typeId() == QMetaType::QString)
            bytes += v.toString().size() * 2;
        else if (v.typeId() == QMetaType::QByteArray)
            bytes += v.toByteArray().size();
    }
    if (bytes > MaxKeptValueBytes)
        return;
    // Nor does an idle statement hold on to the caller's values (secrets).
    for (qsizetype i = 0; i < values.size(); ++i)
        query->bindValue(int(i), QVariant());
    // Eviction happens only when the cache is full and the text is not already present, since
    // replacing an existing key does not grow it. A linear scan finds the entry with the smallest
    // lastUse.
    if (m_idle.size() >= MaxIdleStatements && !m_idle.count(sql)) {
        auto oldest = m_idle.begin();
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        }
        m_idle.erase(oldest);
    }
    // m_useCounter only increases, so lastUse orders the statements from least to most recently
    // given back.
    m_idle[sql] = Idle{std::move(query), ++m_useCounter};
}

// A one-off statement without parameters or caching. A failure marks the connection suspect.
bool ThreadConnection::exec(const QString &sql, QString *error)
{
    QSqlQuery q(db());
    if (q.exec(sql))
        return true;
    if (error)
        *error = errorText(q.lastError());
    markSuspect();
    return false;
}

// Returns the first column of each row as text. Placeholders are bound only when values are given;
// a query with no rows gives an empty list, and only a failure gives nullopt.
std::optional<QStringList> ThreadConnection::column(const QString &sql, QString *error,
                                                    const QVariantList &values)
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    bool ok;
    if (values.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        if (ok) {
            for (const QVariant &v : values)
                q.addBindValue(v);
            ok = q.exec();
        }
    }
    if (!ok) {
        if (error)
            *error = errorText(q.lastError());
        markSuspect();
        return std::nullopt;
    }
    QStringList out;
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

// The dialect's catalogue callbacks query this connection when the dialect asks. *unsteady becomes
// true whenever a table's existence is looked up, or when an auto-increment lookup fails.
TSqlDialect ThreadConnection::dialect(bool *unsteady)
{
    TSqlDialect::Catalog catalog;
    catalog.tableExists = [this, unsteady](const QString &table) {
        if (unsteady)
            *unsteady = true;
        QString error;
        return tableExists(*this, table, &error);
    };
    catalog.autoIncColumn = [this, unsteady](const QString &table) {
        return autoIncColumn(*this, table, unsteady);
    };
    return TSqlDialect(m_engine, std::move(catalog));
}

// Probes with SELECT 1; if the handle is closed or the probe fails, it closes and reopens the
// connection once. Success in either case clears the suspect mark.
bool ThreadConnection::checkAlive(const ConnectionSettings &settings, QString *error)
{
    if (db().isOpen()) {
        QSqlQuery q(db());
        if (q.exec(QStringLiteral("SELECT 1"))) {
            m_suspect = false;
            return true;
        }
    }
    // The server went away under us (restart, network): one new attempt.
    // Statements prepared on the old session are gone with it.
    dropCaches();
    QSqlDatabase d = db();
    d.close();
    if (!d.open()) {
        if (error)
            *error = errorText(d.lastError());
        qCWarning(lcOrvanDb).noquote()
            << "connection lost, reconnect failed:" << settings.describe() << "-"
            << errorText(d.lastError());
        return false;
    }
    qCInfo(lcOrvanDb).noquote() << "reconnected to" << settings.describe();
    m_suspect = false;
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// SQLite says "unable to open database file" for every reason it has; the
// folder and the file tell which.
QString sqliteOpenFailure(const ConnectionSettings &s, const QString &engineText)
{
    // Checks which reason applies. If the path is a folder, that is named. If the file exists but
    // is not readable and writable, the system's reason is given. If the file is missing and the
    // folder cannot be written or entered, the folder's reason is given. Otherwise the engine's
    // text is prefixed with the file.
    const QByteArray dir = QFile::encodeName(s.directory);
    const QString file = s.sqliteFile();
    const QByteArray native = QFile::encodeName(file);
    const auto denied = [](const QString &path, int code) -> QString {
        return path + QStringLiteral(": ") + qt_error_string(code);
    };
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return file + QStringLiteral(": ist ein Ordner, keine Datenbankdatei");
        if (::access(native.constData(), R_OK | W_OK) != 0)
            return denied(file, errno);
    } else if (errno == ENOENT && ::access(dir.constData(), W_OK | X_OK) != 0) {
        return denied(s.directory, errno);
    }
    return file + QStringLiteral(": ") + engineText;
}

} // namespace

// Registers a Qt connection under name and opens it. Every failure goes through fail, which also
// removes the registration, so a failed open leaves no connection of that name behind.
bool openConnection(const QString &name, const ConnectionSettings &s, QString *error)
{
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        QSqlDatabase::removeDatabase(name);
        return false;
    };
    if (s.engine == TSqlEngine::SQLite) {
        // A missing directory is an error, never a new empty database.
        if (s.directory.isEmpty() || !QFileInfo(s.directory).isDir())
            return fail(QStringLiteral("den Datenordner gibt es nicht: ") + s.directory);
        {
            // Scoped so that this handle is gone before the function returns.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            if (!db.isValid())
                return fail(QStringLiteral("Qts SQLite-Treiber fehlt (Paket libqt6sql6-sqlite)"));
            db.setDatabaseName(s.sqliteFile());
            // SQLite waits up to this many milliseconds for a lock before it reports the database
            // as busy.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(s.lockTimeoutMs));
            // SQLite makes a new file 0644 whatever the umask allows. Made
            // here first, it takes what the umask leaves (0660 under the
            // services' 0007), so that a till program of the group can write
            // the shared folder's database; SQLite gives its journal files
            // the database file's mode.
            const int made = ::open(QFile::encodeName(s.sqliteFile()).constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (made >= 0)
                ::close(made);
            if (!db.open()) {
                const QString text = sqliteOpenFailure(s, errorText(db.lastError()));
                // The handle is reset before fail, so removeDatabase finds no live reference to
                // the connection.
                db = QSqlDatabase();
                return fail(text);
            }
            // Switching the journal needs the write lock of a file in the
            // rollback journal, which a station may hold for a while: a
            // caller that only reads leaves the file as it is.
            if (s.keepJournalMode)
                return true;
            // Point-of-sale stations write while we read: WAL lets readers and
            // one writer go on at the same time.
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
                const QString text = sqliteOpenFailure(s, errorText(q.lastError()));
                q = QSqlQuery();
                db.close();
                db = QSqlDatabase();
                return fail(text);
            }
            // A mode other than WAL is only logged; the connection stays usable.
            if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                qCWarning(lcOrvanDb).noquote() << "WAL journal refused for" << s.sqliteFile()
                                               << "- running with" << q.value(0).toString();
        }
        return true;
    }

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (!db.isValid())
            return fail(QStringLiteral("Qts PostgreSQL-Treiber fehlt (Paket libqt6sql6-psql)"));
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.database);
        QStringList options;
        // connect_timeout is passed only when positive.
        if (s.connectTimeout > 0)
            options << QStringLiteral("connect_timeout=%1").arg(s.connectTimeout);
        if (s.keepalives) {
            // Keepalive settings: idle is at least 1 and the interval is a quarter of it, but at
            // least 1. Example: an idle time of 60 gives an interval of 15 with 4 probes, so a
            // dead peer is detected about 120 seconds after the connection goes quiet.
            const int idle = qMax(1, s.keepaliveIdle);
            options << QStringLiteral("keepalives=1")
                    << QStringLiteral("keepalives_idle=%1").arg(idle)
                    << QStringLiteral("keepalives_interval=%1").arg(qMax(1, idle / 4))
                    << QStringLiteral("keepalives_count=4");
        } else {
            options << QStringLiteral("keepalives=0");
        }
        // A negative lock timeout is raised to 0, which PostgreSQL takes as no lock timeout.
        options << QStringLiteral("application_name=orvan")
                // Notices ("already exists, skipping") would only fill the journal.
                << QStringLiteral("options='-c lock_timeout=%1 -c client_min_messages=warning'")
                       .arg(qMax(0, s.lockTimeoutMs));
        // QPSQL takes its connect options as a semicolon-separated list.
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!db.open()) {
            const QString text = errorText(db.lastError());
            db = QSqlDatabase();
            return fail(text);
        }
    }
    return true;
}

// Steps: stale entries are swept first, and a disconnected state gets the reason it failed to
// connect. A known connection is probed if suspect and then brought up to date with the structure
// serial. Otherwise a new connection is opened under a name unique to the database, its serial,
// the generation and the thread, for example "main#3.2@<thread id>".
std::shared_ptr<ThreadConnection> acquire(const std::shared_ptr<DatabaseState> &state,
                                          QString *error)
{
    ThreadConnections *mine = threadConnections();
    // nullptr means the thread is ending and its map is already gone.
    if (!mine) {
        if (error)
            *error = QStringLiteral("der Thread wird gerade beendet");
        return {};
    }
    mine->sweep();
    if (!state || !state->connected) {
        if (error) {
            const QString why = state ? state->connectErrorCopy() : QString();
            *error = why.isEmpty() ? QStringLiteral("keine Verbindung zur Datenbank")
                                   : QStringLiteral("keine Verbindung zur Datenbank: ") + why;
        }
        return {};
    }
    const auto it = mine->entries.find(state->serial);
    if (it != mine->entries.end()) {
        std::shared_ptr<ThreadConnection> c = it->second.connection;
        if (c->m_suspect && !c->checkAlive(state->settingsCopy(), error))
            return {};
        c->followStructure();
        return c;
    }

    ConnectionSettings settings;
    QString databaseName;
    quint64 generation;
    {
        // The three values are read under one lock, so the name and generation belong to the same
        // settings.
        QMutexLocker lock(&state->mutex);
        settings = state->settings;
        databaseName = state->databaseName;
        generation = state->generation;
    }
    const QString name = QStringLiteral("%1#%2.%3@%4")
                             .arg(databaseName)
                             .arg(state->serial)
                             .arg(generation)
                             .arg(quintptr(QThread::currentThreadId()));
    // The callers report a failure, with what they were doing.
    if (!openConnection(name, settings, error))
        return {};
    auto c = std::make_shared<ThreadConnection>(name, settings.engine, generation,
                                                state->structureSerial);
    // The entry keeps only a weak reference to the state and shares ownership of the connection
    // with the caller.
    mine->entries[state->serial] = ThreadEntry{state, c};
    return c;
}

// Drops only the calling thread's connection for this state; other threads keep theirs until their
// own sweep or exit.
void release(const DatabaseState &state)
{
    if (ThreadConnections *mine = threadConnections())
        mine->entries.erase(state.serial);
}

// ---------------------------------------------------------------------------
// Catalogue

bool tableNames(ThreadConnection &c, QStringList &list, QString *error)
{
    // SQLite's internal sqlite_ tables are left out; the underscore is escaped because "_" is a
    // LIKE wildcard. PostgreSQL lists only base tables of the current schema, so views are
    // excluded.
    const QString sql =
        c.engine() == TSqlEngine::SQLite
            ? QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND "
                             "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")
            : QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = current_schema() AND table_type = 'BASE TABLE' "
                             "ORDER BY table_name");
    const auto names = c.column(sql, error);
    if (!names)
        return false;
    list = *names;
    return true;
}

// SQLite matches the name ignoring case, PostgreSQL matches its lower-case form. A failed query
// also returns false, with *error set.
bool tableExists(ThreadConnection &c, const QString &table, QString *error)
{
    const auto rows =
        c.engine() == TSqlEngine::SQLite
            ? c.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND "
                                      "name = ? COLLATE NOCASE"),
                       error, {table})
            : c.column(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                                      "table_schema = current_schema() AND table_name = ?"),
                       error, {lower(table)});
    return rows && !rows->isEmpty();
}

// Results are cached under the lower-case name, an empty one for tables without such a column
// included; failures are not cached and set *failed instead. The cache lasts until dropCaches. On
// PostgreSQL an empty result gives an empty column name through value(0).
QString autoIncColumn(ThreadConnection &c, const QString &table, bool *failed)
{
    const QString key = lower(table);
    const auto cached = c.m_autoIncCache.constFind(key);
    if (cached != c.m_autoIncCache.constEnd())
        return *cached;
    QString column;
    QString error;
    if (c.engine() == TSqlEngine::PostgreSQL) {
        const auto rows =
            c.column(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                    "table_schema = current_schema() AND table_name = ? AND "
                                    "(is_identity = 'YES' OR column_default LIKE 'nextval(%')"),
                     &error, {key});
        if (!rows) {
            if (failed)
                *failed = true;
            return {};
        }
        column = rows->value(0);
    } else {
        TableStructure s;
        if (!tableStructure(c, table, s, &error)) {
            if (failed)
                *failed = true;
            return {};
        }
        for (const TFieldDef &f : s.fields) {
            if (f.type == TFieldType::ftAutoInc)
                column = f.name;
        }
    }
    c.m_autoIncCache.insert(key, column);
    return column;
}

namespace {

// Removes a trailing PostgreSQL type cast from a default expression. Example: "'abc'::character
// varying" gives "'abc'", and "0::numeric(10,2)" gives "0". An expression without a cast comes
// back unchanged.
QString stripPgCast(const QString &expr)
{
    static const QRegularExpression cast(QStringLiteral("^(.*)::[a-z ]+(\\(\\d+(,\\d+)?\\))?$"));
    const auto m = cast.match(expr);
    return m.hasMatch() ? m.captured(1) : expr;
}

bool sqliteStructure(ThreadConnection &c, const QString &table, TableStructure &out, QString *error)
{
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    const auto run = [&](const QString &sql, const QVariantList &values) {
        if (!q.prepare(sql)) {
            *error = errorText(q.lastError());
            return false;
        }
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            *error = errorText(q.lastError());
            return false;
        }
        return true;
    };
    if (!run(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND "
                            "name = ? COLLATE NOCASE"),
             {table}))
        return false;
    if (!q.next()) {
        *error = QStringLiteral("die Tabelle gibt es nicht: ") + table;
        return false;
    }
    const bool autoincrement =
        q.value(0).toString().contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);

    if (!run(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                            "pragma_table_info(?) ORDER BY cid"),
             {table}))
        return false;
    QList<std::pair<int, QString>> keys;
    while (q.next()) {
        TFieldDef f;
        f.name = q.value(0).toString();
        TSqlDialect::ParseTypeName(q.value(1).toString(), f);
        f.required = q.value(2).toInt() != 0;
        f.defaultExpr = q.value(3).isNull() ? QString() : q.value(3).toString();
        // pk is the column's 1-based position within the primary key, 0 for columns outside it;
        // sorting by it gives the key's order.
        if (q.value(4).toInt() > 0)
            keys.append({q.value(4).toInt(), f.name});
        out.fields.append(f);
    }
    std::sort(keys.begin(), keys.end());
    for (const auto &k : keys)
        out.primaryKey.append(k.second);
    // A column is turned into ftAutoInc only when the key has exactly one column and that column
    // is an integer.
    if (autoincrement && out.primaryKey.size() == 1) {
        for (TFieldDef &f : out.fields) {
            if (f.name == out.primaryKey.first() && f.type == TFieldType::ftInteger)
                f.type = TFieldType::ftAutoInc;
        }
    }

    // origin 'c' keeps only indexes made by CREATE INDEX, leaving out those SQLite creates for
    // primary keys and UNIQUE constraints.
    if (!run(QStringLiteral("SELECT name, \"unique\" FROM pragma_index_list(?) WHERE "
                            "origin = 'c' ORDER BY name"),
             {table}))
        return false;
    QList<TIndexDef> indexes;
    while (q.next())
        indexes.append({q.value(0).toString(), {}, q.value(1).toInt() != 0});
    const QString prefix = table + QLatin1Char('_');
    for (TIndexDef &ix : indexes) {
        if (!run(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {ix.name}))
            return false;
        while (q.next())
            ix.fields.append(q.value(0).toString());
        // The table-name prefix is removed, ignoring case. Example: index "items_byname" of table
        // "items" becomes "byname".
        if (ix.name.startsWith(prefix, Qt::CaseInsensitive))
            ix.name = ix.name.mid(prefix.size());
    }
    out.indexes = indexes;

    // An error here is ignored. With no row in sqlite_sequence (no value yet), autoIncValue keeps
    // its default.
    if (autoincrement) {
        QString ignored;
        const auto seq = c.column(
            QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE"),
            &ignored, {table});
        if (seq && !seq->isEmpty())
            out.autoIncValue = seq->first().toLongLong();
    }
    return true;
}

// Works from the lower-case name. The quoted form is what to_regclass and pg_get_serial_sequence
// get, so the name is not case-folded a second time.
bool pgStructure(ThreadConnection &c, const QString &table, TableStructure &out, QString *error)
{
    const QString name = lower(table);
    const QString regclass = TSqlDialect(TSqlEngine::PostgreSQL).QuoteIdentifier(name);
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    const auto run = [&](const QString &sql, const QVariantList &values) {
        if (!q.prepare(sql)) {
            *error = errorText(q.lastError());
            return false;
        }
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            *error = errorText(q.lastError());
            c.markSuspect();
            return false;
        }
        return true;
    };
    if (!run(QStringLiteral(
                 "SELECT column_name, data_type, character_maximum_length, numeric_precision, "
                 "numeric_scale, is_nullable, column_default, is_identity FROM "
                 "information_schema.columns WHERE table_schema = current_schema() AND "
                 "table_name = ? ORDER BY ordinal_position"),
             {name}))
        return false;
    QString autoInc;
    while (q.next()) {
        TFieldDef f;
        f.name = q.value(0).toString();
        QString type = q.value(1).toString();
        // Length or precision is added in the form ParseTypeName reads. Example: "character
        // varying" with length 40 gives "character varying(40)", and numeric with 10 and 2 gives
        // "numeric(10,2)".
        if (!q.value(2).isNull())
            type += QStringLiteral("(%1)").arg(q.value(2).toInt());
        else if (type == QLatin1String("numeric") && !q.value(3).isNull())
            type += QStringLiteral("(%1,%2)").arg(q.value(3).toInt()).arg(q.value(4).toInt());
        TSqlDialect::ParseTypeName(type, f);
        f.required = q.value(5).toString() == QLatin1String("NO");
        const QString def = q.value(6).toString();
        // Identity columns and columns with a nextval default become ftAutoInc and get no default
        // expression; if there are several, autoInc ends up naming the last.
        if (q.value(7).toString() == QLatin1String("YES") ||
            def.startsWith(QLatin1String("nextval("))) {
            f.type = TFieldType::ftAutoInc;
            autoInc = f.name;
        } else if (!def.isEmpty()) {
            f.defaultExpr = stripPgCast(def);
        }
        out.fields.append(f);
    }
    // information_schema returns no columns for a missing table instead of raising an error.
    if (out.fields.isEmpty()) {
        *error = QStringLiteral("die Tabelle gibt es nicht: ") + table;
        return false;
    }
    // Primary-key columns come in the order of the index's key positions.
    if (!run(QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON "
                            "a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE "
                            "i.indrelid = to_regclass(?) AND i.indisprimary ORDER BY "
                            "array_position(i.indkey::int2[], a.attnum)"),
             {regclass}))
        return false;
    while (q.next())
        out.primaryKey.append(q.value(0).toString());
    if (!run(QStringLiteral(
                 "SELECT c.relname, i.indisunique, (SELECT string_agg(a.attname, ',' ORDER BY "
                 "k.ord) FROM unnest(i.indkey::int2[]) WITH ORDINALITY k(attnum, ord) JOIN "
                 "pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum) FROM "
                 "pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = "
                 "to_regclass(?) AND NOT i.indisprimary ORDER BY c.relname"),
             {regclass}))
        return false;
    const QString prefix = name + QLatin1Char('_');
    while (q.next()) {
        TIndexDef ix;
        ix.name = q.value(0).toString();
        if (ix.name.startsWith(prefix))
            ix.name = ix.name.mid(prefix.size());
        ix.unique = q.value(1).toBool();
        // The subquery joins the index's column names with commas in key order; an index without
        // plain columns gives an empty list.
        ix.fields = q.value(2).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        out.indexes.append(ix);
    }
    if (!autoInc.isEmpty()) {
        // COALESCE gives 0 for a sequence that has never handed out a value.
        if (!run(QStringLiteral("SELECT COALESCE(pg_sequence_last_value("
                                "pg_get_serial_sequence(?, ?)::regclass), 0)"),
                 {regclass, autoInc}))
            return false;
        if (q.next())
            out.autoIncValue = q.value(0).toLongLong();
    }
    return true;
}

} // namespace

bool tableStructure(ThreadConnection &c, const QString &table, TableStructure &out, QString *error)
{
    // out is reset first, so a failure leaves no structure from an earlier call. A local string
    // stands in for a null error, so the engine functions can always write to it.
    out = TableStructure();
    QString ignored;
    QString *e = error ? error : &ignored;
    return c.engine() == TSqlEngine::SQLite ? sqliteStructure(c, table, out, e)
                                            : pgStructure(c, table, out, e);
}

// Converts a value to the QVariant type the field's type maps to; a null value comes back as a
// null of that type. Example: the string "yes" for ftBoolean gives true. For ftInteger, "abc"
// fails to convert and gives a null qlonglong, not the original text.
QVariant valueForField(const QVariant &value, TFieldType type)
{
    QMetaType meta;
    switch (type) {
    case TFieldType::ftBoolean:
        meta = QMetaType::fromType<bool>();
        break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
        meta = QMetaType::fromType<qlonglong>();
        break;
    case TFieldType::ftFloat:
        meta = QMetaType::fromType<double>();
        break;
    case TFieldType::ftBlob:
    case TFieldType::ftUnknown:
        meta = QMetaType::fromType<QByteArray>();
        break;
    default:
        meta = QMetaType::fromType<QString>();
        break;
    }
    if (value.isNull())
        return QVariant(meta);
    if (type == TFieldType::ftBoolean && value.typeId() == QMetaType::QString) {
        const QString t = value.toString().trimmed().toLower();
        return QVariant(t == QLatin1String("1") || t == QLatin1String("true") ||
                        t == QLatin1String("t") || t == QLatin1String("yes"));
    }
    // Dates and times keep their own type: both drivers write them as ISO text.
    if (meta == QMetaType::fromType<QString>() &&
        (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QTime ||
         value.typeId() == QMetaType::QDateTime))
        return value;
    QVariant out = value;
    if (!out.convert(meta))
        return QVariant(meta);
    return out;
}

} // namespace orvan::dbdetail
