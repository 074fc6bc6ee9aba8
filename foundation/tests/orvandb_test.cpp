/*
 * Tests the orvandb layer end to end. It covers session defaults read from an INI file, session
 * and database naming, local and remote connect failures, and a parameterised suite, DbEngineTest,
 * that runs the same bodies on SQLite and PostgreSQL. That suite covers batches, parameters,
 * tables, blobs, backup and restore, threads, and secrets kept out of error messages. Engine tests
 * reach their scratch database through db(), m_session and m_scratch from EngineTest. LogCapture
 * collects the Qt log while it lives, so a test can check what the layer reported as well as what
 * errorString() says.
 */
#include "codecs/lzrw1.h"
#include "db_test_support.h"
#include "orvandb.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace orvan;
using namespace orvan::testing;

// Lets gtest print QString values in failure messages as quoted text rather than as raw bytes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Prints a list as its items joined by ", " in brackets, so an item that holds a comma looks like
// two items.
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace {

// gtest owns the QtEnvironment once it is added; the pointer is only kept so the registration runs
// during static initialisation.
const auto *const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Every log line of the database layer while it lives.
class LogCapture
{
public:
    // Empties the shared line list before installing the handler, so text() shows only what was
    // logged during this capture. Because the list is one static list, a second capture alive at
    // the same time would clear the first one's lines.
    LogCapture()
    {
        std::lock_guard lock(mutex());
        lines().clear();
        // qInstallMessageHandler returns the handler that was active, which the destructor puts
        // back.
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Lines stay in the static list after destruction until the next capture clears them.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QString text() const
    {
        // The lock is needed because the handler may append from any thread that logs, including
        // worker threads of the layer.
        std::lock_guard lock(mutex());
        return lines().join(QLatin1Char('\n'));
    }

private:
    // Function-local statics, because the handler is a plain function pointer with no object and
    // can reach only static state; C++ initialises them once, on first use.
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    // Each line gets its category as a prefix, so a search can match category and text alike. The
    // message type is ignored, so debug lines and warnings are captured the same way, and nothing
    // is passed on to the previous handler while a capture lives.
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard lock(mutex());
        lines().append(QString::fromLatin1(context.category) + QStringLiteral(": ") + message);
    }
    QtMessageHandler m_previous;
};

// A local session (first argument false) with no host, port 0, and no login handler or
// credentials, for tests that only need a session name to hang databases on.
std::unique_ptr<TOrvanSession> localSession()
{
    return CreateSession(false, {}, 0, {}, {}, {}, {});
}

// ---------------------------------------------------------------------------
// Session defaults, sessions, databases

TEST(SessionDefaultsTest, MissingKeyGivesTheBuiltInDefaults)
{
    QTemporaryDir dir;
    // The variable stays set for the rest of the process, so every test that reads defaults points
    // it at its own directory first.
    qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(dir.path()));
    const TSessionDefaults d = readSessionDefaults();
    // The empty temporary directory has no settings file, so each value is the built-in default.
    EXPECT_EQ(d.LockProtocol, lpPessimistic);
    EXPECT_EQ(d.LockRetryCount, 15);
    EXPECT_EQ(d.LockWaitTime, 100);
    EXPECT_EQ(d.RemoteCompression, 6);
    EXPECT_TRUE(d.RemotePing);
    EXPECT_EQ(d.RemotePingInterval, 60);
}

TEST(SessionDefaultsTest, ValuesAreReadAndNarrowedToTheirSize)
{
    QTemporaryDir dir;
    qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(dir.path()));
    {
        // The inner scope destroys the QSettings, which writes the file to disk before
        // readSessionDefaults reads it.
        QSettings s(dir.filePath(QStringLiteral("system/Orvan Software.conf")),
                    QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Session Defaults"));
        // A value of 1 for LockTypeOptimistic switches the protocol from the pessimistic default.
        s.setValue(QStringLiteral("LockTypeOptimistic"), 1);
        s.setValue(QStringLiteral("LockRetryCount"), 300); // kept as a byte: 44
        s.setValue(QStringLiteral("LockWaitTime"), 250);
        s.setValue(QStringLiteral("RemotePing"), 2); // only 1 means true
        s.endGroup();
    }
    const TSessionDefaults d = readSessionDefaults();
    EXPECT_EQ(d.LockProtocol, lpOptimistic);
    // 300 is 256 + 44, so narrowing to a byte drops the high part and leaves 44.
    EXPECT_EQ(d.LockRetryCount, 44);
    EXPECT_EQ(d.LockWaitTime, 250);
    EXPECT_FALSE(d.RemotePing);
    // Keys not written here keep their built-in defaults, even though the group now exists.
    EXPECT_EQ(d.RemoteCompression, 6);
    EXPECT_EQ(d.RemotePingInterval, 60);
}

TEST(CreateSessionTest, RemoteSessionTakesDefaultsAndAddressOrHost)
{
    struct Case
    {
        const char *host;
        bool address;
    };
    const Case cases[] = {{"192.168.0.10", true}, {"0.0.0.0", true}, {"192.168.0", false},
                          {"10.0.0.256", false},  {"kasse", false},  {" 10.0.0.1", false}};
    for (const Case &c : cases) {
        bool loginCalled = false;
        // Remote session on port 12005, with a login handler and user and password supplied.
        auto s = CreateSession(
            true, QString::fromLatin1(c.host), 12005,
            [&](TOrvanSession *, QString &, QString &, bool &) { loginCalled = true; }, {},
            QStringLiteral("kellner"), QStringLiteral("geheim"));
        EXPECT_EQ(s->SessionType(), stRemote);
        // Exactly one of RemoteAddress and RemoteHost holds the text; the other stays empty.
        EXPECT_EQ(s->RemoteAddress(), c.address ? QString::fromLatin1(c.host) : QString())
            << c.host;
        EXPECT_EQ(s->RemoteHost(), c.address ? QString() : QString::fromLatin1(c.host)) << c.host;
        EXPECT_EQ(s->RemotePort(), 12005);
        EXPECT_EQ(s->RemoteUser(), QStringLiteral("kellner"));
        EXPECT_EQ(s->LockProtocol(), lpPessimistic);
        EXPECT_EQ(s->LockRetryCount(), 15);
        EXPECT_EQ(s->LockWaitTime(), 100);
        EXPECT_EQ(s->RemoteCompression(), 6);
        EXPECT_TRUE(s->RemotePing());
        EXPECT_EQ(s->RemotePingInterval(), 60);
        // The handler is stored, but creating the session does not call it.
        EXPECT_TRUE(bool(s->OnRemoteLogin));
        EXPECT_FALSE(loginCalled);
    }
    auto local = localSession();
    EXPECT_EQ(local->SessionType(), stLocal);
    // A local session has RemotePing off, although the remote default turns it on.
    EXPECT_FALSE(local->RemotePing());
}

TEST(SessionTest, NamesAreUniqueAcrossThreadsAndFoundByName)
{
    // Generated names have the form se_<digits>_<digits>.
    static const QRegularExpression pattern(QStringLiteral("^se_\\d+_\\d+$"));
    std::vector<std::unique_ptr<TOrvanSession>> sessions(200);
    std::vector<std::thread> threads;
    // Four threads fill slots t, t+4, t+8 and so on, so all 200 sessions are created concurrently
    // and no slot is written twice.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sessions, t] {
            for (size_t i = size_t(t); i < sessions.size(); i += 4)
                sessions[i] = localSession();
        });
    }
    for (auto &t : threads)
        t.join();
    QSet<QString> names;
    for (const auto &s : sessions) {
        EXPECT_TRUE(pattern.match(s->SessionName()).hasMatch()) << s->SessionName().toStdString();
        names.insert(s->SessionName());
        // Each name must find exactly its own session in the global registry.
        EXPECT_EQ(TOrvanSession::FindSession(s->SessionName()), s.get());
    }
    // The set has 200 entries only if no two threads received the same name.
    EXPECT_EQ(names.size(), qsizetype(sessions.size()));
    const QString gone = sessions.front()->SessionName();
    // Destroying a session must take its name out of the registry.
    sessions.front().reset();
    EXPECT_EQ(TOrvanSession::FindSession(gone), nullptr);
    // A name in use is refused.
    EXPECT_FALSE(sessions.back()->setSessionName(sessions[1]->SessionName()));
}

TEST(SessionTest, PrivateDirectoryIsPrivateAndRemovedWithTheSession)
{
    QString dir;
    {
        auto s = localSession();
        dir = s->PrivateDir();
        ASSERT_FALSE(dir.isEmpty());
        ASSERT_TRUE(QFileInfo(dir).isDir());
        // Canonical paths make a symlinked temp folder compare equal, so the session must get a
        // folder of its own rather than the temp folder itself.
        EXPECT_NE(QFileInfo(dir).canonicalFilePath(),
                  QFileInfo(QDir::tempPath()).canonicalFilePath());
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        // Only the owner may read, write or enter the directory.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The second session is destroyed at the end of this statement, but while it lives it must
        // get a directory different from the first.
        EXPECT_NE(localSession()->PrivateDir(), dir);
        // A file inside the directory means removal must be recursive, not a plain rmdir.
        QFile f(QDir(dir).filePath(QStringLiteral("scratch")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The session went out of scope above, so its directory must be gone.
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(DatabaseTest, ConnectFailuresSayWhyAndStaySaid)
{
    QTemporaryDir root;
    // Never created, and still absent at the end, so a failed connect does not create the data
    // folder.
    const QString missing = root.filePath(QStringLiteral("gibt-es-nicht"));
    const QString folderAsFile = root.filePath(QStringLiteral("ordner"));
    // A folder stands where the database file would be.
    ASSERT_TRUE(QDir().mkpath(folderAsFile + QStringLiteral("/orvan.sqlite")));
    const QString garbage = root.filePath(QStringLiteral("kaputt"));
    ASSERT_TRUE(QDir().mkpath(garbage));
    {
        QFile f(garbage + QStringLiteral("/orvan.sqlite"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A file full of filler bytes is not a SQLite database, so opening it must fail with that
        // reason.
        f.write(QByteArray(8192, '\x55'));
    }
    const QString locked = root.filePath(QStringLiteral("gesperrt"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // With mode 0555 the folder can be entered but no file can be created in it.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);

    struct Case
    {
        QString dir;
        QStringList said; // all of these in the reason
    };
    QList<Case> cases = {
        {missing, {QStringLiteral("den Datenordner gibt es nicht"), missing}},
        {folderAsFile, {QStringLiteral("ist ein Ordner"), folderAsFile + "/orvan.sqlite"}},
        {garbage, {QStringLiteral("keine SQLite-Datenbank"), garbage + "/orvan.sqlite"}},
    };
    // Permissions do not hold for root; the vaultix tests cover a read-only
    // file system instead.
    if (::geteuid() != 0)
        cases.append({locked, {qt_error_string(EACCES), locked}});

    auto session = localSession();
    for (const Case &c : std::as_const(cases)) {
        SCOPED_TRACE(c.dir.toStdString());
        // A capture per case keeps the log text to this case's lines.
        LogCapture log;
        auto db = CreateDatabase(c.dir, false, session->SessionName());
        EXPECT_FALSE(db->Connected());
        for (const QString &part : c.said) {
            EXPECT_TRUE(db->errorString().contains(part)) << db->errorString().toStdString();
            EXPECT_TRUE(log.text().contains(part)) << log.text().toStdString();
        }
        // Later calls still say why, not only that it is unconnected.
        QStringList tables;
        // The first expected phrase is the case's own reason; it must be repeated by later
        // database calls and by queries bound to the database, not replaced by a generic "not
        // connected".
        EXPECT_FALSE(db->GetTableNames(tables));
        EXPECT_TRUE(db->errorString().contains(c.said.first())) << db->errorString().toStdString();
        TOrvanQuery q(db.get());
        q.setSQL(QStringLiteral("SELECT 1"));
        EXPECT_FALSE(q.Open());
        EXPECT_TRUE(q.errorString().contains(c.said.first())) << q.errorString().toStdString();
    }
    // The failed connect did not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // No database file, journal or other file was left in the read-only folder.
    EXPECT_TRUE(QDir(locked).isEmpty());
}

// Switching a file in the rollback journal to WAL needs the write lock that a
// station may hold, so a database that is only read keeps its journal.
TEST(DatabaseTest, KeepJournalModeLeavesTheFileAsItIs)
{
    QTemporaryDir dir;
    {
        // A plain Qt SQLite connection, named "station", creates the file in SQLite's default
        // rollback journal mode, as another station would.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "station");
        raw.setDatabaseName(dir.filePath(QString::fromLatin1(LocalDatabaseFileName)));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE t (n INTEGER)")));
        raw.close();
    }
    // The connection is removed only after the QSqlDatabase above has gone out of scope; otherwise
    // Qt reports it as still in use.
    QSqlDatabase::removeDatabase("station");
    // Each call opens a fresh session and database on the same file and returns the file's journal
    // mode, or the error text so that a failure shows in the comparison.
    const auto journal = [&](bool keep) -> QString {
        auto session = localSession();
        TOrvanDatabase db;
        db.setSessionName(session->SessionName());
        db.setDatabaseName(QStringLiteral("kasse"));
        db.setDirectory(dir.path());
        db.setKeepJournalMode(keep);
        if (!db.Open())
            return QStringLiteral("<error: ") + db.errorString() + QLatin1Char('>');
        return column(&db, QStringLiteral("PRAGMA journal_mode")).join(u',');
    };
    // With keep set, the file stays in "delete" mode, and no -wal file appears.
    EXPECT_EQ(journal(true), QStringLiteral("delete"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("orvan.sqlite-wal"))));
    // Without keep, the layer switches the file to WAL.
    EXPECT_EQ(journal(false), QStringLiteral("wal"));
    // And a file in WAL stays there.
    EXPECT_EQ(journal(true), QStringLiteral("wal"));
}

// For umask 0007 the default file mode 0666 becomes 0660, and for 0022 it becomes 0644; the test
// checks that the layer applies no chmod of its own.
TEST(DatabaseTest, ANewDatabaseFileTakesTheModeTheUmaskLeaves)
{
    // The services run with umask 0007 so that the group shares the folder.
    for (const auto &[mask, mode] : {std::pair{0007, 0660}, std::pair{0022, 0644}}) {
        SCOPED_TRACE(mask);
        QTemporaryDir dir;
        // umask returns the previous mask, which is restored after each round.
        const mode_t saved = ::umask(mode_t(mask));
        {
            auto session = localSession();
            TOrvanDatabase db;
            db.setSessionName(session->SessionName());
            db.setDatabaseName(QStringLiteral("kasse"));
            db.setDirectory(dir.path());
            ASSERT_TRUE(db.Open()) << db.errorString().toStdString();
            TOrvanQuery q(&db);
            q.setSQL(QStringLiteral("CREATE TABLE t (n INTEGER)"));
            // The write makes sure the -wal and -shm files exist while db is open, so all three
            // files can be checked.
            ASSERT_TRUE(q.ExecSQL());
            for (const char *suffix : {"", "-wal", "-shm"}) {
                struct stat st{};
                const QByteArray file = QFile::encodeName(
                    dir.filePath(QString::fromLatin1(LocalDatabaseFileName) + suffix));
                ASSERT_EQ(::stat(file.constData(), &st), 0) << suffix;
                EXPECT_EQ(int(st.st_mode & 0777), mode) << suffix;
            }
        }
        ::umask(saved);
    }
}

TEST(DatabaseTest, NamesAreUniqueAndFreeDatabaseReleases)
{
    QTemporaryDir dir;
    auto session = localSession();
    int started = 0;
    // The session passes itself as sender; by the time the first database exists, the startup
    // event has run once.
    session->OnStartup = [&](QObject *sender) {
        EXPECT_EQ(sender, session.get());
        ++started;
    };
    auto a = CreateDatabase(dir.path(), false, session->SessionName());
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(session->Active());
    auto b = CreateDatabase(dir.path(), false, session->SessionName());
    // Databases created without a name get one beginning with "db", and two such names differ.
    EXPECT_TRUE(a->DatabaseName().startsWith(QStringLiteral("db")));
    EXPECT_NE(a->DatabaseName(), b->DatabaseName());
    EXPECT_TRUE(a->Connected());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromLatin1(LocalDatabaseFileName))));
    // Databases are registered per session name and found by the pair of names.
    EXPECT_EQ(TOrvanDatabase::FindDatabase(session->SessionName(), a->DatabaseName()), a.get());

    // Bound by names, as the print server's queries are.
    TOrvanQuery q;
    // A query bound only by names resolves the session and database through the registries when it
    // opens.
    q.setSessionName(session->SessionName());
    q.setDatabaseName(b->DatabaseName());
    q.setSQL(QStringLiteral("SELECT 41 + 1 AS answer"));
    ASSERT_TRUE(q.Open()) << q.errorString().toStdString();
    EXPECT_EQ(q.FieldByName(QStringLiteral("answer")).AsInteger(), 42);

    const QString name = a->DatabaseName();
    // FreeDatabase takes the owning pointer by reference, closes and unregisters the database, and
    // nulls the pointer; called again on the null pointer, it returns false.
    EXPECT_TRUE(FreeDatabase(a, true));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(TOrvanDatabase::FindDatabase(session->SessionName(), name), nullptr);
    EXPECT_FALSE(FreeDatabase(a, true));

    // Closing the session closes its databases.
    session->Close();
    EXPECT_FALSE(b->Connected());
}

// OpenCounted and CloseCounted keep a counter, and the table is active while the counter is above
// zero.
TEST(TableTest, CountedOpenNeedsAsManyCloses)
{
    QTemporaryDir dir;
    auto session = localSession();
    auto db = CreateDatabase(dir.path(), false, session->SessionName());
    ASSERT_TRUE(execSql(db.get(), QStringLiteral("CREATE TABLE t (id INTEGER, PRIMARY KEY(id))")));
    TOrvanTable t(db.get(), QStringLiteral("t"));
    // A counted close at zero leaves the counter at zero rather than going negative.
    t.CloseCounted();
    EXPECT_EQ(t.OpenCount(), 0);
    EXPECT_FALSE(t.Active());
    for (int i = 0; i < 3; ++i)
        t.OpenCounted();
    EXPECT_EQ(t.OpenCount(), 3);
    t.CloseCounted();
    t.CloseCounted();
    // After two of three closes the count is 1, so the table stays open.
    EXPECT_TRUE(t.Active());
    t.CloseCounted();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.OpenCount(), 0);
}

// Connection faults that need no server: nothing listens, or something
// listens and never answers.
TEST(RemoteFaultTest, UnreachableServerLeavesTheDatabaseUnconnected)
{
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
    // back. Holding the socket keeps any other process from taking the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    // Bound but not listening: refused.
    auto session = CreateSession(true, QStringLiteral("127.0.0.1"), port, {}, {},
                                 QStringLiteral("u"), QStringLiteral("p"));
    // Bound but not listening, the kernel refuses the connection at once.
    auto refused = CreateDatabase(QStringLiteral("kasse"), true, session->SessionName());
    EXPECT_FALSE(refused->Connected());
    EXPECT_FALSE(refused->errorString().isEmpty());

    // Listening, never answering: the connect timeout ends the wait.
    ASSERT_EQ(::listen(fd, 4), 0);
    // Once listen has run, the kernel completes the TCP handshake without accept, so connect
    // succeeds and only the connect timeout can end the wait for the server's reply.
    session->setConnectTimeout(2);
    const auto start = std::chrono::steady_clock::now();
    auto silent = CreateDatabase(QStringLiteral("kasse"), true, session->SessionName());
    EXPECT_FALSE(silent->Connected());
    // The 20-second bound only catches a wait that the timeout failed to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ::close(fd);
}

TEST(RemoteFaultTest, WrongPasswordIsReportedWithoutThePassword)
{
    ORVAN_NEED_PG();
    const PgServer &pg = PgServer::get();
    // The process id makes the password unique, so finding it in the log could not be chance.
    const QString wrong = QStringLiteral("falsch-%1").arg(::getpid());
    LogCapture log;
    auto session = CreateSession(true, pg.host, pg.port, {}, {}, pg.user, wrong);
    auto db = CreateDatabase(QStringLiteral("postgres"), true, session->SessionName());
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(db->errorString().contains(QStringLiteral("password authentication failed")))
        << db->errorString().toStdString();
    // The server's reason reaches both the log and errorString, while the password reaches
    // neither.
    EXPECT_TRUE(log.text().contains(QStringLiteral("password authentication failed")));
    EXPECT_FALSE(log.text().contains(wrong));
    EXPECT_FALSE(db->errorString().contains(wrong));

    // A login handler may supply what the session lacks, or decline.
    auto noUser = CreateSession(true, pg.host, pg.port,
                                [&](TOrvanSession *, QString &user, QString &password, bool &cont) {
                                    user = pg.user;
                                    password = pg.password;
                                    cont = true;
                                },
                                {}, {}, {});
    EXPECT_TRUE(
        CreateDatabase(QStringLiteral("postgres"), true, noUser->SessionName())->Connected());
    QStringList names;
    // Lists the server's databases; template0 must be filtered out of the list.
    EXPECT_TRUE(noUser->GetRemoteDatabaseNames(names));
    EXPECT_TRUE(names.contains(QStringLiteral("postgres")));
    EXPECT_FALSE(names.contains(QStringLiteral("template0")));
    // A handler that clears cont declines the login, and the database stays unconnected.
    auto declined = CreateSession(true, pg.host, pg.port,
                                  [](TOrvanSession *, QString &, QString &, bool &c) { c = false; },
                                  {}, {}, {});
    EXPECT_FALSE(
        CreateDatabase(QStringLiteral("postgres"), true, declined->SessionName())->Connected());
}

// ---------------------------------------------------------------------------
// Engine tests: the same body on SQLite and on PostgreSQL

using DbEngineTest = EngineTest;

// The layout catalogue's batch, exactly as the print server runs it.
const char CatalogueBatch[] =
    "CREATE TABLE IF NOT EXISTS lllisttypdefault (listtypid INTEGER, listendefid INTEGER, "
    "PRIMARY KEY(listtypid));\n"
    "CREATE INDEX IF NOT EXISTS idxlistendefid ON lllisttypdefault (listendefid);\n"
    "CREATE TABLE IF NOT EXISTS lllisttyp (iid INTEGER, name VARCHAR(50), PRIMARY KEY(iid));\n"
    "CREATE TABLE IF NOT EXISTS lllistendef (iid AUTOINC, listtypid INTEGER, name VARCHAR(50), "
    "typ INTEGER, stddest INTEGER, PRIMARY KEY(iid));\n"
    "CREATE INDEX IF NOT EXISTS idxlisttypid ON lllistendef (listtypid);\n"
    "CREATE TABLE IF NOT EXISTS llprintdef (listenid INTEGER, guid VARCHAR(40), contents BLOB);\n"
    "CREATE INDEX IF NOT EXISTS idxlistenid ON llprintdef (listenid);\n"
    "CREATE TABLE IF NOT EXISTS lllisten (iid AUTOINC, listtypid INTEGER, name VARCHAR(50), "
    "vorlage BOOLEAN, typ INTEGER, PRIMARY KEY(iid));\n"
    "CREATE INDEX IF NOT EXISTS idxlisttypid ON lllisten (listtypid);\n"
    "CREATE TABLE IF NOT EXISTS lllistendata (listenid INTEGER, contents BLOB, "
    "PRIMARY KEY(listenid));";

// The batch runs twice, and IF NOT EXISTS makes the second run change nothing. It declares
// idxlisttypid on both lllistendef and lllisten, which neither engine allows under one name. The
// layer stores each index as <table>_<index>, as the catalogue query at the end shows. The AUTOINC
// and BOOLEAN columns are translated per engine.
TEST_P(DbEngineTest, CatalogueTablesWithIndexesOfTheSameNameOnTwoTables)
{
    for (int run = 0; run < 2; ++run)
        ASSERT_TRUE(execSql(db(), QString::fromLatin1(CatalogueBatch))) << "run " << run;
    QStringList tables;
    ASSERT_TRUE(db()->GetTableNames(tables)) << db()->errorString().toStdString();
    // GetTableNames returns the names sorted.
    EXPECT_EQ(tables, (QStringList{"lllisten", "lllistendata", "lllistendef", "lllisttyp",
                                   "lllisttypdefault", "llprintdef"}));
    QStringList names;
    // The session can list a database's tables by the database's name, with the same result as the
    // database itself.
    ASSERT_TRUE(m_session->GetTableNames(db()->DatabaseName(), names));
    EXPECT_EQ(names, tables);

    const QString indexes =
        pg()
            ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE indexname LIKE '%idxlisttypid'"
                             " ORDER BY 1")
            : QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE "
                             "'%idxlisttypid' ORDER BY 1");
    EXPECT_EQ(column(db(), indexes),
              (QStringList{"lllisten_idxlisttypid", "lllistendef_idxlisttypid"}));
}

TEST_P(DbEngineTest, StatementsSplitAtSemicolonsAndFieldsReadByName)
{
    // Semicolons inside string literals, including after a doubled quote, must not split the
    // batch.
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("CREATE TABLE t (id INTEGER, name VARCHAR(40), code CHAR(10), "
                             "flag BOOLEAN, note MEMO, PRIMARY KEY(id));"
                             "INSERT INTO t (id, name, code, flag, note) VALUES "
                             "(1, 'a;b', 'x', TRUE, 'it''s; fine');"
                             "INSERT INTO t (id, name, code, flag) VALUES (2, 'c', 'yz', FALSE);"
                             "INSERT INTO t (id) VALUES (3)")));
    TOrvanQuery q(db());
    // Open runs the UPDATE first and keeps the SELECT's rows. The trailing semicolon must not add
    // an empty statement.
    q.setSQL(QStringLiteral("UPDATE t SET name = name WHERE id > 0;\n"
                            "SELECT id, name, code, flag, note, NOT (note IS NULL) AS hasnote "
                            "FROM t ORDER BY id;"));
    ASSERT_TRUE(q.Open()) << q.errorString().toStdString();
    struct Row
    {
        int id;
        const char *name, *code;
        bool flag;
        const char *flagText;
        const char *note;
        bool hasNote;
    };
    // Row 3 has NULL in every column except id; it reads as an empty string, a false boolean, and
    // an empty boolean text. A boolean reads as "True" or "False" when taken as a string.
    const Row rows[] = {{1, "a;b", "x", true, "True", "it's; fine", true},
                        {2, "c", "yz", false, "False", "", false},
                        {3, "", "", false, "", "", false}};
    for (const Row &r : rows) {
        ASSERT_FALSE(q.Eof());
        // Field names are looked up without regard to case.
        EXPECT_EQ(q.FieldByName(QStringLiteral("ID")).AsInteger(), r.id);
        EXPECT_EQ(q.FieldByName(QStringLiteral("name")).AsString(), QString::fromUtf8(r.name));
        // No blank padding for CHAR(n).
        EXPECT_EQ(q.FieldByName(QStringLiteral("code")).AsString(), QString::fromUtf8(r.code));
        EXPECT_EQ(q.FieldByName(QStringLiteral("flag")).AsBoolean(), r.flag);
        EXPECT_EQ(q.FieldByName(QStringLiteral("flag")).AsString(), QString::fromUtf8(r.flagText));
        EXPECT_EQ(q.FieldByName(QStringLiteral("note")).AsString(), QString::fromUtf8(r.note));
        EXPECT_EQ(q.FieldByName(QStringLiteral("hasnote")).AsBoolean(), r.hasNote);
        q.Next();
    }
    EXPECT_TRUE(q.Eof());
    // A missing field does not throw: FindField returns an object that does not exist, and
    // FieldByName reads as 0.
    EXPECT_FALSE(q.FindField(QStringLiteral("nosuchfield")).Exists());
    EXPECT_EQ(q.FieldByName(QStringLiteral("nosuchfield")).AsInteger(), 0);

    // A failing statement stops the batch; the connection stays usable.
    q.setSQL(
        QStringLiteral("INSERT INTO t (id) VALUES (4); SELEKT 1; INSERT INTO t (id) VALUES (5)"));
    EXPECT_FALSE(q.ExecSQL());
    EXPECT_FALSE(q.errorString().isEmpty());
    // Id 4 was inserted before the failure and stays, while id 5 after it never ran.
    EXPECT_EQ(column(db(), QStringLiteral("SELECT id FROM t WHERE id > 3")), QStringList{"4"});
    // ... and a transaction it opened is rolled back, not left open.
    q.setSQL(QStringLiteral("BEGIN; INSERT INTO t (id) VALUES (7); SELEKT 1; COMMIT"));
    // The error aborts the batch before COMMIT, and the layer rolls back the transaction the batch
    // opened, so id 7 is gone and later statements do not run inside an open transaction.
    EXPECT_FALSE(q.ExecSQL());
    EXPECT_EQ(column(db(), QStringLiteral("SELECT COUNT(*) FROM t WHERE id = 7")),
              QStringList{"0"});

    // Values from outside as parameters.
    q.setSQL(QStringLiteral("INSERT INTO t (id, name) VALUES (:id, :name)"));
    // Parameter names are accepted with or without the leading colon.
    q.setParam(QStringLiteral("id"), 6);
    // The value holds a quote and a semicolon; since it is bound and not spliced into the text,
    // the table survives and the row is found by the same value.
    q.setParam(QStringLiteral(":name"), QStringLiteral("O'Brien; DROP TABLE t"));
    ASSERT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
    EXPECT_EQ(q.RowsAffected(), 1);
    q.setSQL(QStringLiteral("SELECT name FROM t WHERE name = :name"));
    ASSERT_TRUE(q.Open()) << q.errorString().toStdString();
    EXPECT_EQ(q.FieldByName(QStringLiteral("name")).AsString(),
              QStringLiteral("O'Brien; DROP TABLE t"));
}

TEST_P(DbEngineTest, SettingsTableStatementsOfTheSettingsStore)
{
    // The table is created under the quoted name "Orvan" and read at the end unquoted. A count of
    // 1 there requires both spellings to reach the same table on either engine.
    const QString t = QStringLiteral("\"Orvan\"");
    // The statements use the settings store's shapes: a space before commas, "Name" against
    // "name", and CHAR(50) values compared without blank padding.
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (section CHAR(50), name CHAR(50), "
                             "value MEMO, PRIMARY KEY (section, name));"
                             "DELETE FROM %1 WHERE LOWER(section)='main' AND LOWER(Name)='a';"
                             "INSERT INTO %1 (section, name, value) VALUES('Main' , 'A' , '1');"
                             "INSERT INTO %1 (section, name, value) VALUES('Other' , 'B' , 'x');")
                  .arg(t)));
    EXPECT_EQ(column(db(), QStringLiteral("SELECT value FROM %1 WHERE LOWER(section)='main' AND "
                                          "LOWER(name)='a';")
                               .arg(t)),
              QStringList{"1"});
    EXPECT_EQ(column(db(), QStringLiteral("SELECT section AS value FROM %1 GROUP BY section "
                                          "ORDER BY section;")
                               .arg(t)),
              (QStringList{"Main", "Other"}));
    EXPECT_EQ(column(db(), QStringLiteral(
                               "SELECT COUNT(*) AS value FROM Orvan WHERE LOWER(section)='main'")),
              QStringList{"1"});
}

TEST_P(DbEngineTest, ExplicitAutoIncValueKeepsTheNextAutomaticOneHigher)
{
    ASSERT_TRUE(execSql(db(), QString::fromLatin1(CatalogueBatch)));
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("INSERT INTO lllistendef (listtypid, name) VALUES (1, 'auto');"
                             "INSERT INTO lllistendef (iid, listtypid, name) VALUES (100, 1, 'x');"
                             "INSERT INTO lllistendef (listtypid, name) VALUES (1, 'after')")));
    // The explicit 100 moves the counter, so the next automatic value is 101, not 2.
    EXPECT_EQ(column(db(), QStringLiteral("SELECT iid FROM lllistendef ORDER BY iid")),
              (QStringList{"1", "100", "101"}));

    // Through a table: an explicit value, then an automatic one.
    TOrvanTable t(db(), QStringLiteral("lllistendef"));
    ASSERT_TRUE(t.Open()) << t.errorString().toStdString();
    ASSERT_TRUE(t.Append());
    // An explicit 500 set through the table raises the counter, and Post writes the generated 501
    // back into the next appended row.
    t.FieldByName(QStringLiteral("iid")).setAsInteger(500);
    ASSERT_TRUE(t.Post()) << t.errorString().toStdString();
    ASSERT_TRUE(t.Append());
    t.FieldByName(QStringLiteral("name")).setAsString(QStringLiteral("next"));
    ASSERT_TRUE(t.Post()) << t.errorString().toStdString();
    EXPECT_EQ(t.FieldByName(QStringLiteral("iid")).AsInteger(), 501);

    // Deleted numbers are not handed out again.
    ASSERT_TRUE(execSql(db(), QStringLiteral("DELETE FROM lllistendef WHERE iid = 501;"
                                             "INSERT INTO lllistendef (name) VALUES ('again')")));
    EXPECT_EQ(column(db(), QStringLiteral("SELECT MAX(iid) AS maxid FROM lllistendef")),
              QStringList{"502"});
}

TEST_P(DbEngineTest, EmptyTableAndDeleteWithJoin)
{
    ASSERT_TRUE(execSql(db(), QString::fromLatin1(CatalogueBatch)));
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("CREATE TABLE IF NOT EXISTS lllistendest (listendefid INTEGER, "
                             "printid INTEGER, PRIMARY KEY(listendefid));"
                             "INSERT INTO lllistendef (iid, listtypid) VALUES (1, 3);"
                             "INSERT INTO lllistendef (iid, listtypid) VALUES (2, 11);"
                             "INSERT INTO lllistendest (listendefid, printid) VALUES (1, 7);"
                             "INSERT INTO lllistendest (listendefid, printid) VALUES (2, 8);"
                             "INSERT INTO lllisttyp (iid, name) VALUES (3, 'Auftrag')")));
    // DELETE with an INNER JOIN is translated for each engine. Only listendef 1 has listtypid 3,
    // so its destination row goes and printid 8 remains.
    ASSERT_TRUE(execSql(db(), QStringLiteral("DELETE FROM lllistendest d INNER JOIN lllistendef f "
                                             "ON d.listendefid = f.iid WHERE f.listtypid = 3")));
    EXPECT_EQ(column(db(), QStringLiteral("SELECT printid FROM lllistendest")), QStringList{"8"});

    TOrvanQuery q(db());
    // EMPTY TABLE IF EXISTS passes over a table that is not there and removes all rows of one that
    // is.
    q.setSQL(QStringLiteral("EMPTY TABLE IF EXISTS gibtsnicht; EMPTY TABLE IF EXISTS lllisttyp"));
    ASSERT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
    EXPECT_EQ(column(db(), QStringLiteral("SELECT COUNT(*) FROM lllisttyp")), QStringList{"0"});
    q.setSQL(QStringLiteral("EMPTY TABLE IF EXISTS gibtsnicht"));
    // Open also accepts a statement that yields no rows, and the result is empty.
    ASSERT_TRUE(q.Open());
    EXPECT_TRUE(q.IsEmpty());
}

TEST_P(DbEngineTest, LargeResultsSurviveOtherStatementsWhileBeingRead)
{
    // The recursive CTE fills big with 1 to 1234.
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("CREATE TABLE big (n INTEGER, PRIMARY KEY(n));"
                             "CREATE TABLE seen (n INTEGER);"
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 1234) INSERT INTO big (n) SELECT x FROM c")));
    TOrvanQuery list(db());
    list.setSQL(QStringLiteral("SELECT n FROM big ORDER BY n"));
    ASSERT_TRUE(list.Open()) << list.errorString().toStdString();
    TOrvanQuery other(db());
    int expected = 1;
    // While the result is still being read, another query on the same database writes every 100th
    // number, 12 writes in all. The open result must neither be cut short nor return an error.
    for (; !list.Eof(); list.Next(), ++expected) {
        ASSERT_EQ(list.FieldByName(QStringLiteral("n")).AsInteger(), expected);
        if (expected % 100 == 0) {
            other.setSQL(QStringLiteral("INSERT INTO seen (n) VALUES (%1)").arg(expected));
            ASSERT_TRUE(other.ExecSQL()) << other.errorString().toStdString();
        }
    }
    // 1234 rows read end the loop with expected one past the last value.
    EXPECT_EQ(expected, 1235);
    EXPECT_TRUE(list.errorString().isEmpty()) << list.errorString().toStdString();
    // First rewinds after Eof back to n = 1.
    ASSERT_TRUE(list.First());
    EXPECT_EQ(list.FieldByName(QStringLiteral("n")).AsInteger(), 1);
}

// The layer keeps what it learnt about a text (its translation, the
// prepared statement, the table's AUTOINC column) per connection; all of it
// must follow a change of the table, made here or by another thread.
TEST_P(DbEngineTest, KeptStatementsFollowChangesOfStructureInAnyThread)
{
    // Returns an empty string on success and the error text otherwise, so a failing ASSERT_EQ
    // prints the reason.
    const auto run = [&](const QString &sql, const QVariantMap &params) {
        TOrvanQuery q(db());
        q.setSQL(sql);
        for (auto it = params.begin(); it != params.end(); ++it)
            q.setParam(it.key(), it.value());
        return q.ExecSQL() ? QString() : q.errorString();
    };
    const QString insertExplicit = QStringLiteral("INSERT INTO kept (id, name) VALUES (:id, :n)");
    const QString insertAuto = QStringLiteral("INSERT INTO kept (name) VALUES (:n)");
    // Joins each row's fields with "|", where a null reads as empty. The parameter makes this a
    // kept prepared statement as well.
    const auto readAll = [&] {
        TOrvanQuery q(db());
        q.setSQL(QStringLiteral("SELECT * FROM kept WHERE id >= :from ORDER BY id"));
        q.setParam(QStringLiteral("from"), 0);
        EXPECT_TRUE(q.Open()) << q.errorString().toStdString();
        QStringList rows;
        for (; !q.Eof(); q.Next()) {
            QStringList values;
            for (int i = 0; i < q.FieldCount(); ++i)
                values.append(q.Fields(i).AsString());
            rows.append(values.join(QLatin1Char('|')));
        }
        return rows;
    };

    ASSERT_TRUE(execSql(db(), QStringLiteral("CREATE TABLE kept (id INTEGER, name VARCHAR(20), "
                                             "PRIMARY KEY(id))")));
    for (int id = 1; id <= 2; ++id)
        ASSERT_EQ(run(insertExplicit, {{"id", id}, {"n", QStringLiteral("plain")}}), QString());
    ASSERT_EQ(readAll(), (QStringList{"1|plain", "2|plain"}));

    // Another thread's connection makes the key AUTOINC and adds a column.
    const QString sessionName = m_session->SessionName();
    const QString dbName = db()->DatabaseName();
    // The other thread, bound by names, gets a connection of its own. It recreates the table with
    // an AUTOINC key and a column that defaults to 7.
    std::thread other([&] {
        TOrvanQuery q;
        q.setSessionName(sessionName);
        q.setDatabaseName(dbName);
        q.setSQL(QStringLiteral("DROP TABLE kept; CREATE TABLE kept (id AUTOINC, name "
                                "VARCHAR(20), extra INTEGER DEFAULT 7, PRIMARY KEY(id))"));
        EXPECT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
    });
    other.join();
    // The kept explicit and automatic inserts must see the new layout: 100 was given, so the
    // automatic value is 101, and both rows get extra = 7.
    ASSERT_EQ(run(insertExplicit, {{"id", 100}, {"n", QStringLiteral("given")}}), QString());
    ASSERT_EQ(run(insertAuto, {{"n", QStringLiteral("counted")}}), QString());
    EXPECT_EQ(readAll(), (QStringList{"100|given|7", "101|counted|7"}));

    // A change here, through the same kept texts.
    ASSERT_TRUE(execSql(db(), QStringLiteral("ALTER TABLE kept ADD more VARCHAR(5)")));
    ASSERT_EQ(run(insertAuto, {{"n", QStringLiteral("third")}}), QString());
    EXPECT_EQ(readAll(), (QStringList{"100|given|7|", "101|counted|7|", "102|third|7|"}));

    // A statement that failed is not kept in a broken state.
    EXPECT_NE(run(insertExplicit, {{"id", 100}, {"n", QStringLiteral("twice")}}), QString());
    EXPECT_EQ(run(insertExplicit, {{"id", 200}, {"n", QStringLiteral("after")}}), QString());
    EXPECT_EQ(run(insertAuto, {{"n", QStringLiteral("last")}}), QString());
    EXPECT_EQ(readAll().constLast(), QStringLiteral("201|last|7|"));

    // A database object of its own stands for another process: nothing tells
    // this one of the change, and the kept statements must cope all the same.
    auto [otherSession, otherDb] = m_scratch->open();
    ASSERT_TRUE(execSql(otherDb.get(), QStringLiteral("ALTER TABLE kept ADD late INTEGER "
                                                      "DEFAULT 9")));
    ASSERT_EQ(run(insertAuto, {{"n", QStringLiteral("unseen")}}), QString());
    // 202 follows 201, "more" is null, and "late" takes its default of 9 from a change this object
    // never heard of.
    EXPECT_EQ(readAll().constLast(), QStringLiteral("202|unseen|7||9"));
}

// Several open results of one text at once each have their own statement,
// and values bound for one run never leak into the next.
TEST_P(DbEngineTest, OneTextOpenSeveralTimesAtOnce)
{
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("CREATE TABLE nums (n INTEGER, label VARCHAR(10), PRIMARY KEY(n));"
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 20) INSERT INTO nums (n) SELECT x FROM c")));
    const QString text = QStringLiteral("SELECT n FROM nums WHERE n > :from ORDER BY n");
    // The same text with a different :from on each query.
    const auto open = [&](TOrvanQuery &q, int from) {
        q.setSQL(text);
        q.setParam(QStringLiteral("from"), from);
        return q.Open();
    };
    TOrvanQuery a(db()), b(db());
    ASSERT_TRUE(open(a, 0));
    ASSERT_TRUE(open(b, 10));
    // a and b are read in turn: a yields 1 to 5, and b yields 11 to 15.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(a.Fields(0).AsInteger(), i);
        EXPECT_EQ(b.Fields(0).AsInteger(), 10 + i);
        a.Next();
        b.Next();
    }
    a.Close();
    TOrvanQuery c(db());
    // c opens the text while b is still open on it, and starts at 19.
    ASSERT_TRUE(open(c, 18));
    EXPECT_EQ(c.Fields(0).AsInteger(), 19);
    // b has moved past 15 and now sits on 16, unaffected by a's close and c's open.
    EXPECT_EQ(b.Fields(0).AsInteger(), 16);
    // First rewinds b to its own first row, 11, not to 1 from a.
    ASSERT_TRUE(b.First());
    EXPECT_EQ(b.Fields(0).AsInteger(), 11);

    // An unset value is null, not the one of the previous run.
    TOrvanQuery set(db());
    set.setSQL(QStringLiteral("UPDATE nums SET label = :label WHERE n = :n"));
    set.setParam(QStringLiteral("label"), QStringLiteral("one"));
    set.setParam(QStringLiteral("n"), 1);
    ASSERT_TRUE(set.ExecSQL()) << set.errorString().toStdString();
    // A second query of the same text sets only :n, so :label must bind null; COUNT(label) stays
    // 1, not 2.
    TOrvanQuery unset(db());
    unset.setSQL(QStringLiteral("UPDATE nums SET label = :label WHERE n = :n"));
    unset.setParam(QStringLiteral("n"), 2);
    ASSERT_TRUE(unset.ExecSQL()) << unset.errorString().toStdString();
    EXPECT_EQ(column(db(), QStringLiteral("SELECT COUNT(label) FROM nums")), QStringList{"1"});
}

TEST_P(DbEngineTest, TableWalksEditsAndDeletesAcrossChunks)
{
    // The jobs get iid 1 to 1100 in order, with prio equal to iid.
    ASSERT_TRUE(execSql(
        db(),
        QStringLiteral("CREATE TABLE jobs (iid AUTOINC, prio INTEGER, text MEMO, "
                       "PRIMARY KEY(iid));"
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                       "WHERE x < 1100) INSERT INTO jobs (prio, text) SELECT x, 'j' FROM c")));
    TOrvanTable t(db(), QStringLiteral("jobs"));
    EXPECT_TRUE(t.Exists());
    // UpgradeTable succeeds on an existing table.
    EXPECT_TRUE(t.UpgradeTable());
    ASSERT_TRUE(t.Open()) << t.errorString().toStdString();
    EXPECT_EQ(t.RecordCount(), 1100);
    int n = 0, last = 0;
    for (; !t.Eof(); t.Next()) {
        const int iid = t.FieldByName(QStringLiteral("iid")).AsInteger();
        EXPECT_GT(iid, last);
        last = iid;
        // Rows 250, 500, 750 and 1000 are edited during the walk; the walk still sees each iid
        // once, in rising order.
        if (++n % 250 == 0) { // editing on the way does not disturb the walk
            ASSERT_TRUE(t.Edit());
            t.FieldByName(QStringLiteral("text")).setAsString(QStringLiteral("edited"));
            ASSERT_TRUE(t.Post()) << t.errorString().toStdString();
        }
    }
    EXPECT_EQ(n, 1100);
    EXPECT_EQ(column(db(), QStringLiteral("SELECT COUNT(*) FROM jobs WHERE text = 'edited'")),
              QStringList{"4"});

    // iid 500 carries prio 500, because the CTE inserted prio x in iid order.
    ASSERT_TRUE(t.FindKey({500}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("prio")).AsInteger(), 500);
    // A key that is not found leaves the cursor on the record it was on.
    EXPECT_FALSE(t.FindKey({99999}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("iid")).AsInteger(), 500);
    // After a delete, the cursor moves to the next record, 501.
    ASSERT_TRUE(t.Delete());
    EXPECT_EQ(t.FieldByName(QStringLiteral("iid")).AsInteger(), 501);
    EXPECT_FALSE(t.FindKey({500}));
    EXPECT_EQ(t.RecordCount(), 1099);

    // A table without a primary key is walked and changed by row address.
    ASSERT_TRUE(execSql(db(), QStringLiteral("CREATE TABLE llprintdef (listenid INTEGER, guid "
                                             "VARCHAR(40), contents BLOB)")));
    TOrvanTable nokey(db(), QStringLiteral("llprintdef"));
    ASSERT_TRUE(nokey.Open());
    EXPECT_TRUE(nokey.IsEmpty());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(nokey.Append());
        nokey.FieldByName(QStringLiteral("listenid")).setAsInteger(i);
        ASSERT_TRUE(nokey.Post()) << nokey.errorString().toStdString();
    }
    ASSERT_TRUE(nokey.First());
    ASSERT_TRUE(nokey.Next());
    EXPECT_EQ(nokey.FieldByName(QStringLiteral("listenid")).AsInteger(), 2);
    ASSERT_TRUE(nokey.Edit());
    nokey.FieldByName(QStringLiteral("guid")).setAsString(QStringLiteral("{G}"));
    ASSERT_TRUE(nokey.Post()) << nokey.errorString().toStdString();
    ASSERT_TRUE(nokey.Next());
    EXPECT_EQ(nokey.FieldByName(QStringLiteral("listenid")).AsInteger(), 3);
    ASSERT_TRUE(nokey.Delete());
    // On PostgreSQL the edit rewrote row 2 behind row 3, so the row after the deleted 3 is 2
    // again. On SQLite the deleted row was the last one, and the cursor reaches Eof.
    if (pg()) // the changed row moved behind the walk
        EXPECT_EQ(nokey.FieldByName(QStringLiteral("listenid")).AsInteger(), 2);
    else
        EXPECT_TRUE(nokey.Eof());
    EXPECT_EQ(column(db(), QStringLiteral("SELECT listenid, guid FROM llprintdef ORDER BY "
                                          "listenid")),
              (QStringList{"1", "2"}));
    EXPECT_EQ(column(db(), QStringLiteral("SELECT guid FROM llprintdef WHERE listenid = 2")),
              QStringList{"{G}"});

    // EmptyTable removes the rows and keeps the table; DeleteTable drops it, after which Exists is
    // false and Open fails.
    ASSERT_TRUE(t.EmptyTable());
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecordCount(), 0);
    ASSERT_TRUE(t.DeleteTable());
    EXPECT_FALSE(t.Exists());
    EXPECT_FALSE(t.Open());
}

TEST_P(DbEngineTest, AddMissingFieldsKeepsRowsAndGivesDefaults)
{
    ASSERT_TRUE(
        execSql(db(), QStringLiteral("CREATE TABLE lllayout (id INTEGER, layoutname "
                                     "VARCHAR(50), PRIMARY KEY(id));"
                                     "INSERT INTO lllayout (id, layoutname) VALUES (1, 'Bon')")));
    TOrvanTable t(db(), QStringLiteral("lllayout"));
    ASSERT_TRUE(t.Open());
    // std gets the default FALSE and stdtyp the default 0, while FaxZiel, a 250-character string,
    // has no default.
    TFieldDef stdField;
    stdField.name = QStringLiteral("std");
    stdField.type = TFieldType::ftBoolean;
    stdField.defaultExpr = QStringLiteral("FALSE");
    TFieldDef stdtyp;
    stdtyp.name = QStringLiteral("stdtyp");
    stdtyp.type = TFieldType::ftInteger;
    stdtyp.defaultExpr = QStringLiteral("0");
    TFieldDef ziel;
    ziel.name = QStringLiteral("FaxZiel");
    ziel.type = TFieldType::ftString;
    ziel.size = 250;
    bool changed = false;
    // Adding the columns reopens the table; the existing row keeps its values, and the new columns
    // hold their defaults or null.
    ASSERT_TRUE(t.AddMissingFields({stdField, stdtyp, ziel}, &changed))
        << t.errorString().toStdString();
    EXPECT_TRUE(changed);
    ASSERT_TRUE(t.Active());
    EXPECT_EQ(t.FieldByName(QStringLiteral("layoutname")).AsString(), QStringLiteral("Bon"));
    EXPECT_FALSE(t.FieldByName(QStringLiteral("std")).AsBoolean());
    EXPECT_FALSE(t.FieldByName(QStringLiteral("std")).IsNull());
    EXPECT_EQ(t.FieldByName(QStringLiteral("stdtyp")).AsInteger(), 0);
    // The column was declared as FaxZiel and is found under the lowercase name.
    EXPECT_TRUE(t.FieldByName(QStringLiteral("faxziel")).IsNull());
    // Columns that already exist are not added again, and changed is false.
    ASSERT_TRUE(t.AddMissingFields({stdField, ziel}, &changed));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(t.FieldDefsUpdate());
    // Two old and three added columns make 5.
    EXPECT_EQ(t.FieldDefs().size(), 5);
}

// What the blob marker says, and what reading gives.
TEST_P(DbEngineTest, BlobsWithMarker)
{
    ASSERT_TRUE(execSql(db(), QStringLiteral("CREATE TABLE blobs (id INTEGER, data BLOB, "
                                             "PRIMARY KEY(id))")));
    // All 256 byte values, so no byte is altered in transit; packed is 20 copies compressed in
    // place.
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    QByteArray packed = binary.repeated(20);
    ASSERT_TRUE(CompressStream(packed));

    struct Case
    {
        const char *what;
        QVariant stored;
        bool ok;
        QByteArray content;
    };
    // The first byte of a stored blob is a marker. A null value fails. A lone marker byte reads as
    // empty content. Marker 0 is raw data, and marker 1 is a compressed container that is
    // unpacked. A marker 1 whose bytes do not unpack fails, and so does a marker 2 followed by raw
    // bytes.
    const Case cases[] = {
        {"null", QVariant(QMetaType::fromType<QByteArray>()), false, {}},
        {"one byte", QByteArray(1, '\0'), true, {}},
        {"marker 0", MarkedBlob(binary), true, binary},
        {"marker 1, container", QByteArray(QByteArray(1, '\1') + packed), true,
         binary.repeated(20)},
        {"marker 1, garbage",
         QByteArray(QByteArray(1, '\1') + QByteArray("WRZL\xff\xff\xff\x7fgarbage")),
         false,
         {}},
        {"marker 2, not a container", QByteArray(QByteArray(1, '\2') + binary), false, {}},
    };
    TOrvanQuery insert(db());
    insert.setSQL(QStringLiteral("INSERT INTO blobs (id, data) VALUES (:id, :data)"));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        insert.setParam(QStringLiteral("id"), i);
        insert.setParam(QStringLiteral("data"), cases[i].stored);
        ASSERT_TRUE(insert.ExecSQL()) << insert.errorString().toStdString();
    }
    TOrvanQuery q(db());
    q.setSQL(QStringLiteral("SELECT id, data FROM blobs ORDER BY id"));
    ASSERT_TRUE(q.Open());
    for (const Case &c : cases) {
        ASSERT_FALSE(q.Eof());
        // The target is filled beforehand, so success must replace its contents rather than
        // append, and leave the position at 0.
        QBuffer target;
        target.setData("old content");
        EXPECT_EQ(ReadBlob(&q, QStringLiteral("data"), target), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(target.data(), c.content) << c.what;
            EXPECT_EQ(target.pos(), 0) << c.what;
        }
        q.Next();
    }
    QBuffer target;
    // An empty field name, an unknown field and a null dataset all return false.
    EXPECT_FALSE(ReadBlob(&q, QString(), target));
    EXPECT_FALSE(ReadBlob(&q, QStringLiteral("nosuchfield"), target));
    EXPECT_FALSE(ReadBlob(nullptr, QStringLiteral("data"), target));

    // WriteBlob through a table reads back byte for byte.
    TOrvanTable t(db(), QStringLiteral("blobs"));
    ASSERT_TRUE(t.Open());
    ASSERT_TRUE(t.Append());
    t.FieldByName(QStringLiteral("id")).setAsInteger(100);
    QBuffer source;
    source.setData(binary);
    source.open(QIODevice::ReadOnly);
    source.seek(100); // written from its beginning all the same
    // WriteBlob with an empty field name fails and leaves the source untouched for the next call.
    EXPECT_FALSE(t.WriteBlob(source, QString()));
    ASSERT_TRUE(t.WriteBlob(source, QStringLiteral("data")));
    ASSERT_TRUE(t.Post()) << t.errorString().toStdString();
    ASSERT_TRUE(t.FindKey({100}));
    QBuffer back;
    ASSERT_TRUE(ReadBlob(&t, QStringLiteral("data"), back));
    EXPECT_EQ(back.data(), binary);
    EXPECT_EQ(column(db(), QStringLiteral("SELECT id FROM blobs WHERE id = 100")),
              QStringList{"100"});
}

TEST_P(DbEngineTest, BackupAndRestoreRoundTrip)
{
    ASSERT_TRUE(execSql(db(), QString::fromLatin1(CatalogueBatch)));
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    // iid 40 is inserted and then deleted, so the counter stands at 40 even though the highest
    // remaining row is 2.
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("INSERT INTO lllisten (listtypid, name, vorlage, typ) VALUES "
                             "(3, 'Bon; ''A''', TRUE, 0);"
                             "INSERT INTO lllisten (listtypid, name, vorlage, typ) VALUES "
                             "(11, NULL, FALSE, 1);"
                             "INSERT INTO lllisten (iid, listtypid, name) VALUES (40, 3, 'x');"
                             "DELETE FROM lllisten WHERE iid = 40")));
    TOrvanQuery blob(db());
    blob.setSQL(QStringLiteral("INSERT INTO lllistendata (listenid, contents) VALUES (1, :c)"));
    blob.setParam(QStringLiteral("c"), MarkedBlob(binary));
    ASSERT_TRUE(blob.ExecSQL()) << blob.errorString().toStdString();

    QTemporaryDir out;
    const QStringList tables{"lllisten", "lllistendata"};
    const QString select =
        QStringLiteral("SELECT iid, listtypid, name, vorlage, typ FROM lllisten ORDER BY iid");
    const QStringList before = column(db(), select);
    int nextIid = 41;
    // The same round trip runs at levels 0 and 6, into a file name that contains spaces and a "#".
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        const QString file = out.filePath(QStringLiteral("Kasse - BackUp #%1.tavosave").arg(level));
        ASSERT_TRUE(
            db()->Backup(tables, file, QStringLiteral("Datenbanksicherung vom 05.03.2024"), level))
            << db()->errorString().toStdString();
        QString description;
        QStringList listed;
        ASSERT_TRUE(TOrvanDatabase::GetBackupInfo(file, description, listed));
        EXPECT_EQ(description, QStringLiteral("Datenbanksicherung vom 05.03.2024"));
        EXPECT_EQ(listed, tables);

        // lllistendata is dropped, so Restore must recreate the table as well as its rows.
        ASSERT_TRUE(execSql(db(), QStringLiteral("DELETE FROM lllisten; DROP TABLE lllistendata")));
        ASSERT_TRUE(db()->Restore(tables, file)) << db()->errorString().toStdString();
        EXPECT_EQ(column(db(), select), before);
        TOrvanQuery q(db());
        q.setSQL(QStringLiteral("SELECT contents, vorlage FROM lllistendata, lllisten WHERE "
                                "lllisten.iid = 1"));
        ASSERT_TRUE(q.Open()) << q.errorString().toStdString();
        QBuffer content;
        ASSERT_TRUE(ReadBlob(&q, QStringLiteral("contents"), content));
        EXPECT_EQ(content.data(), binary);
        EXPECT_TRUE(q.FieldByName(QStringLiteral("vorlage")).AsBoolean());
        // The counter goes on after the highest number ever handed out.
        ASSERT_TRUE(execSql(db(), QStringLiteral("INSERT INTO lllisten (name) VALUES ('new')")));
        EXPECT_EQ(column(db(), QStringLiteral("SELECT MAX(iid) FROM lllisten")),
                  QStringList{QString::number(nextIid)});
        ASSERT_TRUE(
            execSql(db(), QStringLiteral("DELETE FROM lllisten WHERE iid = %1").arg(nextIid++)));
    }

    // One table to a stream and back.
    TOrvanTable listen(db(), QStringLiteral("lllisten"));
    QBuffer stream;
    ASSERT_TRUE(listen.SaveToStream(stream)) << listen.errorString().toStdString();
    ASSERT_TRUE(execSql(db(), QStringLiteral("DELETE FROM lllisten")));
    // The buffer is handed over closed, so LoadFromStream opens it itself and reads from the
    // start.
    stream.close();
    ASSERT_TRUE(listen.LoadFromStream(stream)) << listen.errorString().toStdString();
    EXPECT_EQ(column(db(), select), before);

    // A failed backup leaves an existing file as it was; a table missing from
    // the file fails the restore before anything changes.
    const QString file = out.filePath(QStringLiteral("keep.tavosave"));
    ASSERT_TRUE(db()->Backup({"lllisten"}, file, QString(), 3));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    f.close();
    // The failing table makes the backup fail, and the earlier file must be byte for byte the same
    // as before.
    EXPECT_FALSE(db()->Backup({"lllisten", "gibtsnicht"}, file, QString(), 3));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kept);
    f.close();
    // lllisttyp is not in the file, so the restore fails, the error names the table, and lllisten
    // is unchanged.
    EXPECT_FALSE(db()->Restore({"lllisten", "lllisttyp"}, file));
    EXPECT_TRUE(db()->errorString().contains(QStringLiteral("lllisttyp")));
    EXPECT_EQ(column(db(), select), before);

    // Damaged files are refused without harm.
    for (const QByteArray &damaged :
         {QByteArray("not a backup"), kept.left(kept.size() / 2), QByteArray()}) {
        QFile d(out.filePath(QStringLiteral("damaged")));
        ASSERT_TRUE(d.open(QIODevice::WriteOnly));
        d.write(damaged);
        d.close();
        QString description;
        QStringList listed;
        EXPECT_FALSE(TOrvanDatabase::GetBackupInfo(d.fileName(), description, listed));
        EXPECT_FALSE(db()->Restore({"lllisten"}, d.fileName()));
    }
    EXPECT_EQ(column(db(), select), before);
}

TEST_P(DbEngineTest, BackupIsConsistentWhileAnotherConnectionWrites)
{
    // Each transaction of the writer adds one row to both tables; a backup that
    // is one snapshot holds as many rows in the one as in the other.
    ASSERT_TRUE(execSql(
        db(), QStringLiteral("CREATE TABLE a (n INTEGER, pad VARCHAR(200));"
                             "CREATE TABLE b (n INTEGER, pad VARCHAR(200));"
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 4000) INSERT INTO a (n, pad) SELECT x, "
                             "'0123456789012345678901234567890123456789' FROM c;"
                             "INSERT INTO b SELECT * FROM a")));
    // written counts committed transactions; it is atomic because the main thread reads it while
    // the writer increments it.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        // The writer has its own session and connection to the same scratch database, as another
        // station would.
        auto [session, other] = m_scratch->open();
        TOrvanQuery q(other.get());
        q.setSQL(QStringLiteral("BEGIN; INSERT INTO a (n) VALUES (0); "
                                "INSERT INTO b (n) VALUES (0); COMMIT"));
        while (!stop) {
            if (q.ExecSQL())
                ++written;
        }
    });
    // The test waits until at least 20 transactions have committed, so that writing is in full
    // swing.
    while (written < 20)
        std::this_thread::yield();
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("snapshot.tavosave"));
    const int before = written;
    const bool ok = db()->Backup({"a", "b"}, file, QString(), 1);
    const int after = written;
    stop = true;
    writer.join();
    ASSERT_TRUE(ok) << db()->errorString().toStdString();
    // Otherwise the test would show nothing.
    EXPECT_GT(after, before) << "the writer did not write during the backup";
    ASSERT_TRUE(db()->Restore({"a", "b"}, file)) << db()->errorString().toStdString();
    const QStringList counts =
        column(db(), QStringLiteral("SELECT COUNT(*) FROM a UNION ALL SELECT COUNT(*) FROM b"));
    ASSERT_EQ(counts.size(), 2);
    // Each transaction adds one row to each table, so equal counts show that both tables came from
    // one point in time.
    EXPECT_EQ(counts[0], counts[1]);
    // 4000 rows per table, plus at least the 20 transactions before the backup began.
    EXPECT_GE(counts[0].toInt(), 4020);
}

// A SQLite database copies its tables itself into the snapshot file, which
// it attaches: quotes in any of the paths must not end up in a statement, and
// the attachment must not outlive a backup, failed or not, nor show in what
// the connection keeps.
TEST(SqliteBackupTest, QuotedPathsAndFailuresLeaveTheConnectionAsItWas)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Folder names with single and double quotes and a semicolon: any path spliced into SQL
    // unescaped would break the statement.
    const QString dir = root.filePath(QStringLiteral("Kasse 'Nord'"));
    const QString scratch = root.filePath(QStringLiteral("tmp \"'; x"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QDir().mkpath(scratch));
    auto session = CreateSession(false, {}, 0, {}, {}, {}, {});
    // The scratch folder with the quotes becomes the session's private directory.
    session->setPrivateDir(scratch);
    auto db = CreateDatabase(dir, false, session->SessionName());
    ASSERT_TRUE(db->Connected()) << db->errorString().toStdString();
    ASSERT_TRUE(
        execSql(db.get(), QStringLiteral("CREATE TABLE tblkunde (iid AUTOINC, name VARCHAR(40), "
                                         "PRIMARY KEY(iid));"
                                         "CREATE INDEX idxname ON tblkunde (name);"
                                         "INSERT INTO tblkunde (name) VALUES ('Müller');"
                                         "INSERT INTO tblkunde (name) VALUES ('O''Brien');"
                                         "INSERT INTO tblkunde (name) VALUES ('Weiß');"
                                         "DELETE FROM tblkunde WHERE name = 'Weiß'")));
    // Kept prepared across the backups and the restore.
    TOrvanQuery byId(db.get());
    byId.setSQL(QStringLiteral("SELECT name FROM tblkunde WHERE iid = :iid"));
    // Reuses one query with one prepared text, so the test notices if an attach or detach spoils
    // the connection's kept statements.
    const auto nameOf = [&byId](int iid) -> QString {
        byId.setParam(QStringLiteral("iid"), iid);
        if (!byId.Open())
            return QStringLiteral("<error: ") + byId.errorString() + QLatin1Char('>');
        const QString name = byId.Eof() ? QString() : byId.Fields(0).AsString();
        byId.Close();
        return name;
    };
    ASSERT_EQ(nameOf(1), QStringLiteral("Müller"));
    // A name only the snapshot has resolves into it while it is attached.
    const auto snapshotVisible = [&db] {
        return static_cast<bool>(
            execSql(db.get(), QStringLiteral("SELECT * FROM orvan_backup_info")));
    };

    // Level 0: the file is the snapshot itself, attached by the restore. The
    // backup makes its snapshot beside the file, so that folder is quoted too.
    const QString file = QDir(scratch).filePath(QStringLiteral("Sicherung 'Nord\".tavosave"));
    // Fails inside the read transaction, with the snapshot attached.
    EXPECT_FALSE(db->Backup({"tblkunde", "gibtsnicht"}, file, QString(), 0));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(snapshotVisible());
    QList<QPair<QString, qint64>> reported;
    ASSERT_TRUE(db->Backup({"tblkunde"}, file, QStringLiteral("Nord"), 0,
                           [&](const QString &table, qint64 rows) {
                               reported.append({table, rows});
                           }))
        << db->errorString().toStdString();
    // Weiß was deleted, so the callback reports 2 rows for the one table.
    EXPECT_EQ(reported, (QList<QPair<QString, qint64>>{{QStringLiteral("tblkunde"), 2}}));
    EXPECT_FALSE(snapshotVisible());
    EXPECT_EQ(nameOf(2), QStringLiteral("O'Brien"));

    // Into a database that lacks the table: an unqualified DROP TABLE IF
    // EXISTS would find the snapshot's.
    ASSERT_TRUE(execSql(db.get(), QStringLiteral("DROP TABLE tblkunde")));
    ASSERT_TRUE(db->Restore({"tblkunde"}, file)) << db->errorString().toStdString();
    EXPECT_FALSE(snapshotVisible());
    EXPECT_EQ(column(db.get(), QStringLiteral("SELECT name FROM tblkunde ORDER BY iid")),
              (QStringList{QStringLiteral("Müller"), QStringLiteral("O'Brien")}));
    // The index on name is restored with the table.
    EXPECT_EQ(column(db.get(), QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                              "type = 'index' AND tbl_name = 'tblkunde'")),
              QStringList{QStringLiteral("1")});
    ASSERT_TRUE(execSql(db.get(), QStringLiteral("INSERT INTO tblkunde (name) VALUES ('neu')")));
    // Weiß had iid 3 before its deletion, and the restored counter hands out 4.
    EXPECT_EQ(nameOf(4), QStringLiteral("neu"));

    // Over the existing table, and once more a backup, on the same connection.
    ASSERT_TRUE(db->Restore({"tblkunde"}, file)) << db->errorString().toStdString();
    EXPECT_FALSE(snapshotVisible());
    ASSERT_TRUE(db->Backup({"tblkunde"}, file, QString(), 3)) << db->errorString().toStdString();
    QString description;
    QStringList listed;
    ASSERT_TRUE(TOrvanDatabase::GetBackupInfo(file, description, listed));
    EXPECT_EQ(listed, QStringList{QStringLiteral("tblkunde")});
}

TEST_P(DbEngineTest, DatabaseMadeInOneThreadIsUsedInAnother)
{
    ASSERT_TRUE(execSql(db(), QStringLiteral("CREATE TABLE tblbonomatdata (iid AUTOINC, "
                                             "priority INTEGER, PRIMARY KEY(iid))")));
    const QString sessionName = m_session->SessionName();
    const QString dbName = db()->DatabaseName();
    QStringList threadConnections;
    std::thread poller([&] {
        // The polling thread's way: a new query per operation, bound by names.
        for (int i = 1; i <= 3; ++i) {
            TOrvanQuery q;
            q.setSessionName(sessionName);
            q.setDatabaseName(dbName);
            q.setSQL(QStringLiteral("INSERT INTO tblbonomatdata (priority) VALUES (%1)").arg(i));
            EXPECT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
        }
        // Read inside the thread, while its own connection still exists.
        threadConnections = QSqlDatabase::connectionNames();
    });
    poller.join();
    EXPECT_EQ(column(db(), QStringLiteral("SELECT priority FROM tblbonomatdata ORDER BY iid")),
              (QStringList{"1", "2", "3"}));
    // The thread had a connection of its own, named after the database, and
    // it went away with the thread.
    const auto ofThisDb = [&](const QStringList &names) {
        QStringList out;
        for (const QString &n : names) {
            if (n.startsWith(dbName + QLatin1Char('#')))
                out.append(n);
        }
        return out;
    };
    // Two of the names belong to this database: the main thread's connection and the poller's.
    EXPECT_EQ(ofThisDb(threadConnections).size(), 2);
    // After the thread ends, only the main thread's connection is left.
    EXPECT_EQ(ofThisDb(QSqlDatabase::connectionNames()).size(), 1);

    // A worker that outlives a reconnect moves to the new connection.
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    // The steps run in order under one mutex. The worker opens once (1). The main thread closes
    // the database (2). The worker's open fails (3). The main thread reopens (4). The worker's
    // open then succeeds on the new connection.
    std::thread worker([&] {
        TOrvanQuery q(db());
        q.setSQL(QStringLiteral("SELECT COUNT(*) FROM tblbonomatdata"));
        EXPECT_TRUE(q.Open());
        q.Close();
        std::unique_lock lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        EXPECT_FALSE(q.Open()); // disconnected meanwhile
        step = 3;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 4; });
        EXPECT_TRUE(q.Open()) << q.errorString().toStdString();
        // The three rows inserted by the poller.
        EXPECT_EQ(q.Fields(0).AsInteger(), 3);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == 1; });
        db()->Close();
        step = 2;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 3; });
        EXPECT_TRUE(db()->Open());
        step = 4;
        cv.notify_all();
    }
    worker.join();
}

// The server repeats values of a failed statement in its message (keys, rows,
// the statement's line); they may be passwords and must reach neither the
// log nor errorString(), whether written into the text or bound.
TEST_P(DbEngineTest, FailedStatementsShowNoValues)
{
    // The process id makes the secret unique, so finding it in the log or in errorString could not
    // be chance.
    const QString secret = QStringLiteral("Geheim-%1").arg(::getpid());
    ASSERT_TRUE(execSql(db(), QStringLiteral("CREATE TABLE cfg (name VARCHAR(40), pw VARCHAR(40) "
                                             "NOT NULL, n INTEGER, PRIMARY KEY (name));"
                                             "INSERT INTO cfg (name, pw) VALUES ('") +
                                  secret + QStringLiteral("', 'x')")));
    const QString s = QLatin1Char('\'') + secret + QLatin1Char('\'');
    struct Case
    {
        QString sql;
        QVariantMap params;
        const char *pgWords; // what the message still says on PostgreSQL
        bool pgOnly = false; // SQLite stores text in an INTEGER column
    };
    // The cases are a duplicate key given as a literal and as a bound value, a NOT NULL violation
    // whose row holds the secret, and a text in an integer column. After them come a syntax error
    // next to the secret and an unterminated string that ends in it.
    const Case cases[] = {
        {"INSERT INTO cfg (name, pw) VALUES (" + s + ", 'y')", {}, "already exists"},
        {"INSERT INTO cfg (name, pw) VALUES (:n, 'y')", {{"n", secret}}, "already exists"},
        {"INSERT INTO cfg (name, pw) VALUES (" + s + "||'2', NULL)", {}, "\"pw\""},
        {"INSERT INTO cfg (name, pw, n) VALUES ('b', 'y', " + s + ")", {}, "type integer", true},
        {"INSERT INTO cfg (name, pw, n) VALUES ('b', 'y', :n)",
         {{"n", secret}},
         "type integer",
         true},
        {"SELECT * FROM cfg WHERE name = 'a' " + s, {}, "syntax error"},
        {"SELECT * FROM cfg WHERE name = '" + secret, {}, ""},
    };
    for (const Case &c : cases) {
        if (c.pgOnly && !pg())
            continue;
        SCOPED_TRACE(c.sql.toStdString());
        LogCapture log;
        TOrvanQuery q(db());
        q.setSQL(c.sql);
        for (auto it = c.params.begin(); it != c.params.end(); ++it)
            q.setParam(it.key(), it.value());
        EXPECT_FALSE(q.ExecSQL());
        EXPECT_FALSE(q.errorString().isEmpty());
        EXPECT_FALSE(q.errorString().contains(secret)) << q.errorString().toStdString();
        EXPECT_FALSE(log.text().contains(secret)) << log.text().toStdString();
        // An empty pgWords string is contained in any text, so the last case checks only that the
        // secret is hidden.
        if (pg()) {
            EXPECT_TRUE(q.errorString().contains(QLatin1String(c.pgWords)))
                << q.errorString().toStdString();
        }
    }
}

// engineName names each instance, so results show which engine failed.
INSTANTIATE_TEST_SUITE_P(Engines, DbEngineTest,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL), engineName);

} // namespace
