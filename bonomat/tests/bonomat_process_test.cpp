// bonomat and orvan as separate processes, as a shop runs them: jobs come
// from station processes, the headless server prints them to PDFs, and what
// it did is read back from its log, the folder and the table.

#include "bonomat_process_support.h"
#include "notify_listener.h"

#include <QSet>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace orvan;
using namespace orvan::testing;

namespace {

// Four jobs are queued before any server starts, so one poll sees them all and the order comes
// from the jobs alone. The lower priority number prints first, and equal priorities go in queue
// order: urgent (0), older and younger (both 1), then late (5).
TEST_F(BonomatProcessTest, QueuedJobsArePrintedToPdfsInPriorityThenAgeOrder)
{
    // Runs station init and stores bonomat's connection; queue(), rows() and the server all need
    // both.
    prepare();
    // Queued while no server runs: the first poll finds them all.
    const qint32 late = queue({QStringLiteral("--priority"), QStringLiteral("5")});
    // older and younger share priority 1; older is queued first, so the expected order shows that
    // ties are broken by age.
    const qint32 older = queue({QStringLiteral("--priority"), QStringLiteral("1")});
    const qint32 younger = queue({QStringLiteral("--priority"), QStringLiteral("1")});
    // The extra --copies 2 is what the "2 Kopien" log line and the fifth PDF check for.
    const qint32 urgent = queue({QStringLiteral("--priority"), QStringLiteral("0"),
                                 QStringLiteral("--copies"), QStringLiteral("2")});
    // With --until-empty the server exits on its own once the queue is drained, so finish() sees a
    // normal exit instead of waiting out its limit.
    auto server = serve({QStringLiteral("--headless"), QStringLiteral("--until-empty")});
    ASSERT_EQ(server->finish(), 0) << server->log().toStdString();

    // printedIids keeps log order, so this compares the print order and not just the set of jobs.
    EXPECT_EQ(printedIids(server->log()), (QList<qint32>{urgent, older, younger, late}));
    // Each of the four printed jobs must also log its deletion.
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag \\d+ gelöscht")), 4);
    EXPECT_TRUE(server->log().contains(
        QStringLiteral("Auftrag %1 gedruckt: Rechnung (Belegart 3), 2 Kopien").arg(urgent)));
    // rows() counts tblbonomatdata, so 0 means each printed row was removed.
    EXPECT_EQ(rows(), 0);
    // Two copies of a list are two print jobs: five files.
    const QStringList files = pdfs();
    // 1 + 1 + 1 + 2 copies gives 5 files.
    ASSERT_EQ(files.size(), 5);
    // Reads the text of one PDF, so the check covers rendered content and not only that a file
    // exists.
    EXPECT_TRUE(pdfText(QDir(path(QStringLiteral("out"))).filePath(files.first()))
                    .contains(QStringLiteral("Hauptstraße 14")));
}

// Every kind of unusable job still has its row deleted with a reason in the log, and it does not
// block the good job queued after it.
TEST_F(BonomatProcessTest, BadJobsAreDeletedWithTheirReasonLoggedAndTheNextStillPrints)
{
    prepare();
    // Truncated XML; the server reports it as "Druckdaten unlesbar".
    ASSERT_TRUE(
        writeFile(path(QStringLiteral("kaputt.xml")), "<Druckdaten Typ=\"Rechnung\"><Rech"));
    // A truncated layout, for the layout failure case.
    ASSERT_TRUE(writeFile(path(QStringLiteral("kaputt.lst")), "<layout version=\"1\" kind="));
    // Copies 0 is skipped rather than failed.
    const qint32 noCopies = queue({QStringLiteral("--copies"), QStringLiteral("0")});
    // A second --kind overrides the default 3; kind 5 is skipped as a kind that is not printed.
    const qint32 article = queue({QStringLiteral("--kind"), QStringLiteral("5")});
    // The later --data wins, so only the data file differs from a good job.
    const qint32 badData = queue({QStringLiteral("--data"), path(QStringLiteral("kaputt.xml"))});
    // Only the layout is broken; the data and printer are the same as the good job's.
    const qint32 badLayout = queue({QStringLiteral("--layout"), path(QStringLiteral("kaputt.lst")),
                                    QStringLiteral("--printer"), printerFile()});
    // Queued last, so it shows that the bad jobs before it did not stop the queue.
    const qint32 good = queue();

    auto server = serve({QStringLiteral("--headless"), QStringLiteral("--until-empty")});
    ASSERT_EQ(server->finish(), 0) << server->log().toStdString();
    const QString log = server->log();
    // Matches "Auftrag <iid> <what>" anywhere in the log, so each check is tied to its own job's
    // iid.
    const auto line = [&log](qint32 iid, const QString &what) {
        return log.contains(QStringLiteral("Auftrag %1 %2").arg(iid).arg(what));
    };
    EXPECT_TRUE(line(noCopies, QStringLiteral("übersprungen: Rechnung (Belegart 3), Kopienzahl 0")))
        << log.toStdString();
    EXPECT_TRUE(line(article, QStringLiteral("übersprungen: Artikel (Belegart 5), Belegart 5 wird "
                                             "nicht gedruckt")));
    EXPECT_TRUE(line(badData, QStringLiteral("nicht gedruckt: Rechnung (Belegart 3), Druckdaten "
                                             "unlesbar")));
    // Only the common prefix is checked for the layout failure; the reason text after it is not
    // pinned.
    EXPECT_TRUE(line(badLayout, QStringLiteral("nicht gedruckt: Rechnung (Belegart 3)")));
    // Only the good job may reach "gedruckt".
    EXPECT_EQ(printedIids(log), QList<qint32>{good});
    // Skipped and failed jobs are deleted too, which is why the table ends empty.
    for (qint32 iid : {noCopies, article, badData, badLayout, good})
        EXPECT_TRUE(line(iid, QStringLiteral("gelöscht"))) << iid;
    EXPECT_EQ(rows(), 0);
    // One PDF: only the good job produced output.
    EXPECT_EQ(pdfs().size(), 1);
}

// The row goes only after the print: a server killed in the middle prints
// the job again when it comes back, and nothing is lost.
TEST_F(BonomatProcessTest, ServerKilledWhilePrintingPrintsTheJobAgainOnRestart)
{
    // A killed server must leave the row in place; a restart then prints the job exactly once.
    prepare();
    {
        // A 600000 ms (ten minute) print delay keeps the job in its printing state far longer than
        // the test waits, so the kill always lands mid-print.
        auto slow = serve({QStringLiteral("--headless")},
                          vars({{"ORVAN_BONOMAT_TEST_PRINT_DELAY_MS", QStringLiteral("600000")}}));
        // Waits for the connection before queueing, so the job reaches a server that is already
        // serving.
        ASSERT_TRUE(slow->waitFor(QStringLiteral("^verbunden mit"))) << slow->log().toStdString();
        const qint32 iid = queue();
        ASSERT_TRUE(slow->waitFor(QStringLiteral("^Auftrag %1 wird gedruckt").arg(iid)))
            << slow->log().toStdString();
        // SIGKILL cannot be caught, so the server gets no chance to finish or clean up.
        slow->signal(SIGKILL);
        // Only reaps the process; the -1 it returns for a killed server is ignored.
        slow->finish();
    }
    // The row survives the kill because it is deleted only after the print.
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(pdfs().isEmpty());

    // A fresh server on the same database and settings picks the job up again.
    auto again = serve({QStringLiteral("--headless"), QStringLiteral("--until-empty")});
    ASSERT_EQ(again->finish(), 0) << again->log().toStdString();
    // Exactly one print: the killed attempt left no "gedruckt" line of its own in this log.
    EXPECT_EQ(printedIids(again->log()).size(), 1);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(pdfs().size(), 1);
}

// A second server for the same user exits at once with code 0 and no output, and the first keeps
// serving.
TEST_F(BonomatProcessTest, SecondServerOfTheSameUserEndsSilentlyAndTheFirstGoesOn)
{
    prepare();
    auto first = serve();
    ASSERT_TRUE(first->waitFor(QStringLiteral("^verbunden mit")));
    // run() blocks until the second process ends, so a second server that kept serving would hit
    // the 300 s limit and get -1 instead of 0.
    const RunResult second = bonomat({QStringLiteral("--headless")});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.out.isEmpty());
    EXPECT_TRUE(second.err.isEmpty()) << second.err.toStdString();

    // The first server must have survived the second one's start.
    ASSERT_TRUE(first->running());
    const qint32 iid = queue();
    EXPECT_TRUE(first->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(iid)));
    // SIGTERM is a normal stop: finish() must report exit code 0 and not -1.
    first->signal(SIGTERM);
    EXPECT_EQ(first->finish(), 0);
}

// Under systemd (Type=notify, WatchdogSec=): ready once the queue runs,
// keep-alives at half the watchdog's interval while it serves, and word of
// the stop before it ends.
TEST_F(BonomatProcessTest, ServiceManagerHearsReadyKeepAlivesAndTheStop)
{
    // The test plays the service manager: a datagram listener on a socket in the temporary folder,
    // named to the server through NOTIFY_SOCKET.
    prepare();
    const QByteArray socket = path(QStringLiteral("notify")).toLocal8Bit();
    NotifyListener manager(socket);
    ASSERT_TRUE(manager.bound());
    // WATCHDOG_USEC 200000 is 200 ms, so keep-alives are due about every 100 ms.
    auto server = serve({QStringLiteral("--headless")},
                        vars({{"NOTIFY_SOCKET", QString::fromLocal8Bit(socket)},
                              {"WATCHDOG_USEC", QStringLiteral("200000")}}));
    // READY=1 must be the very first message, before any keep-alive.
    EXPECT_EQ(manager.receive(), "READY=1") << server->log().toStdString();
    // Three keep-alives in a row show the server is sending them while it serves.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(manager.receive(), "WATCHDOG=1");
    const qint32 iid = queue();
    EXPECT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(iid)));
    // While it printed, nobody read: the keep-alives that did not fit were
    // dropped, not waited for.
    manager.drain();
    // After the backlog is drained, new keep-alives still arrive, so the print did not stop them
    // for good.
    EXPECT_EQ(manager.receive(), "WATCHDOG=1");

    server->signal(SIGTERM);
    // Skips keep-alives until something else arrives; an empty receive also ends the loop, and
    // then the STOPPING check fails.
    QByteArray state;
    while (!(state = manager.receive()).isEmpty() && state == "WATCHDOG=1") {
    }
    // STOPPING=1 must come before the process ends, hence it is checked before finish().
    EXPECT_EQ(state, "STOPPING=1");
    EXPECT_EQ(server->finish(), 0);
}

// A station that never wakes the server (one on another machine, without a
// database server to notify through) is served by the interval, also after
// a print; the interval is shortened for the test.
TEST_F(BonomatProcessTest, IntervalFindsJobsNobodyAnnouncedAfterAPrint)
{
    // Only the polling interval, cut to 700 ms, can find a job queued with --no-wake.
    prepare();
    auto server = serve({QStringLiteral("--headless")},
                        vars({{"ORVAN_BONOMAT_TEST_INTERVAL_MS", QStringLiteral("700")}}));
    ASSERT_TRUE(server->waitFor(QStringLiteral("^verbunden mit")));
    // Queued without --no-wake, so this one wakes the server.
    const qint32 announced = queue();
    // Waiting for the deletion makes sure the first job is fully done, so the silent job is found
    // by an interval that runs after a print.
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(announced)));
    // --no-wake keeps the station from waking the server.
    const qint32 silent = queue({QStringLiteral("--no-wake")});
    EXPECT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(silent)))
        << server->log().toStdString();
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 0);
}

TEST_F(BonomatProcessTest, OrvanWakeMakesTheServerPollAtOnce)
{
    // orvan wake reaches the server through the test's own wake endpoint from env().
    prepare();
    // With no server listening on the endpoint, wake exits 1.
    EXPECT_EQ(orvan({QStringLiteral("wake")}).exitCode, 1); // nobody listens yet
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^verbunden mit")));
    // --no-wake, so only the explicit wake below can get this job printed promptly.
    const qint32 iid = queue({QStringLiteral("--no-wake")});
    // Exit 0 means a server was listening and took the wake.
    const RunResult wake = orvan({QStringLiteral("wake")});
    EXPECT_EQ(wake.exitCode, 0) << wake.err.toStdString();
    EXPECT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(iid)));
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 0);
}

// No prepare(): only bonomat's argument handling and the stored connection are exercised, and
// neither database address has to answer.
TEST_F(BonomatProcessTest, StoredConnectionKeepsThePasswordOutOfTheSettings)
{
    // A password on the command line is refused with exit code 2.
    const RunResult refused =
        bonomat({QStringLiteral("--database"), QStringLiteral("server:kasse:5432/linde"),
                 QStringLiteral("--password"), QStringLiteral("x")});
    EXPECT_EQ(refused.exitCode, 2);

    // Without ORVAN_DB_PASSWORD the password comes from the piped input "Geheim 123\n".
    QProcessEnvironment e = env();
    e.remove(QStringLiteral("ORVAN_DB_PASSWORD"));
    const RunResult stored =
        run(QStringLiteral(BONOMAT_PROGRAM),
            {QStringLiteral("--database"), QStringLiteral("server:kasse:5433/linde"),
             QStringLiteral("--user"), QStringLiteral("kellner")},
            e, "Geheim 123\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    const QString hive = path(QStringLiteral("settings/user/Orvan Software.conf"));
    const QByteArray settings = readFile(hive);
    EXPECT_FALSE(settings.isEmpty());
    // The settings file exists but must not hold the password.
    EXPECT_FALSE(settings.contains("Geheim"));
    const QString secret = path(QStringLiteral("settings/user/Orvan Bonomat.password"));
    // The password goes to its own file, with the newline it was typed with.
    EXPECT_TRUE(readFile(secret).contains("Geheim 123\n"));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
    // Mode 0600: only the owner may read or write the password file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // --help must succeed and print its German usage line on standard output.
    const RunResult help = bonomat({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Aufruf: bonomat"));
}

// ---------------------------------------------------------------------------
// The same server as a service and as the window program: the journal has
// every job's outcome, and SIGTERM (systemctl stop, the end of the session)
// ends it only after the job in hand, so nothing prints twice.

struct RunMode
{
    // The mode's name, used by PrintTo and as the test name suffix.
    const char *name;
    // Arguments for serve(); empty starts the window program.
    QStringList args;
    // Extra environment merged over env() by serve().
    QProcessEnvironment env;
};

// gtest calls this to print the parameter in failure messages.
void PrintTo(const RunMode &mode, std::ostream *os)
{
    *os << mode.name;
}

class BonomatModeTest : public BonomatProcessTest, public ::testing::WithParamInterface<RunMode>
{};

// The unreadable job must be logged and deleted, and a SIGTERM that arrives mid-print must still
// let the good job finish, print and be deleted before the exit.
TEST_P(BonomatModeTest, EveryJobIsLoggedAndSigtermEndsAfterTheJobInHand)
{
    prepare();
    ASSERT_TRUE(writeFile(path(QStringLiteral("kaputt.xml")), "<Druckdaten Typ=\"Rechnung\"><Re"));
    QProcessEnvironment extra = GetParam().env;
    // A 1500 ms print delay makes the SIGTERM below land while the good job is being printed.
    extra.insert(QStringLiteral("ORVAN_BONOMAT_TEST_PRINT_DELAY_MS"), QStringLiteral("1500"));
    auto server = serve(GetParam().args, extra);
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Datenbank erreichbar")))
        << server->log().toStdString();
    // The bad job is queued first, so it is handled before the good one starts printing.
    const qint32 bad = queue({QStringLiteral("--data"), path(QStringLiteral("kaputt.xml"))});
    const qint32 good = queue();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 wird gedruckt").arg(good)))
        << server->log().toStdString();
    // Sent while the good job is in hand.
    server->signal(SIGTERM);
    ASSERT_EQ(server->finish(), 0) << server->log().toStdString();

    const QString log = server->log();
    EXPECT_TRUE(log.contains(QStringLiteral("Auftrag %1 nicht gedruckt: Rechnung (Belegart 3), "
                                            "Druckdaten unlesbar")
                                 .arg(bad)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Auftrag %1 gelöscht").arg(bad)));
    // The job in hand was finished despite the signal, and it printed only once.
    EXPECT_EQ(printedIids(log), QList<qint32>{good});
    // A job handed over while the report of its poll is still on its way is
    // logged as queued first all the same.
    for (const qint32 iid : {bad, good})
        EXPECT_LT(log.indexOf(QStringLiteral("Auftrag %1 eingereiht").arg(iid)),
                  log.indexOf(QStringLiteral("Auftrag %1 wird gedruckt").arg(iid)))
            << log.toStdString();
    // The last log line ends with "beendet", so nothing is logged after the stop.
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("beendet"))) << log.toStdString();
    // The good job's row was deleted before exiting, so a restart would not print it again.
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(pdfs().size(), 1);
}

// The window is open when the signal comes: it keeps its place, as it does
// when the user ends the program with "Beenden".
TEST_F(BonomatProcessTest, WindowProgramStoresItsWindowWhenStoppedBySignal)
{
    // The window program must write its window geometry to the settings when it is stopped by
    // SIGTERM.
    prepare();
    const QString hive = path(QStringLiteral("settings/user/Orvan Software.conf"));
    // Before the run no width is stored, so a width found afterwards was written by this run.
    EXPECT_FALSE(readFile(hive).contains("Width"));
    // No --headless: the window program, with ORVAN_BONOMAT_TEST_WINDOWS set.
    auto server = serve({}, vars({{"ORVAN_BONOMAT_TEST_WINDOWS", QStringLiteral("1")}}));
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Datenbank erreichbar")))
        << server->log().toStdString();
    server->signal(SIGTERM);
    ASSERT_EQ(server->finish(), 0) << server->log().toStdString();
    const QString settings = QString::fromUtf8(readFile(hive));
    EXPECT_TRUE(settings.contains(QStringLiteral("BonomatDialog"))) << settings.toStdString();
    // The stored width must be 765.
    EXPECT_TRUE(settings.contains(QStringLiteral("Width=765"))) << settings.toStdString();
}

// Runs the mode test once headless and once as the window program, named after RunMode::name.
INSTANTIATE_TEST_SUITE_P(
    Modes, BonomatModeTest,
    ::testing::Values(
        RunMode{"Headless", {QStringLiteral("--headless")}, {}},
        RunMode{"Window", {}, vars({{"ORVAN_BONOMAT_TEST_WINDOWS", QStringLiteral("1")}})}),
    [](const ::testing::TestParamInfo<RunMode> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A database that does not answer when bonomat starts (the server boots after
// the till, the data folder is mounted late) is retried like one lost later:
// quietly, until it answers; then its jobs print without a restart.

class BonomatLateDatabaseTest : public BonomatProcessTest,
                                public ::testing::WithParamInterface<TSqlEngine>
{
protected:
    // For PostgreSQL a private cluster is started and then halted, so the database is down when
    // the server starts.
    void SetUp() override
    {
        // This runs before the base SetUp because that SetUp calls env() through allowOutput, and
        // env() takes password() from m_server.
        if (GetParam() == TSqlEngine::PostgreSQL) {
            // The test starts a server of its own, with the tools that the
            // shared test server comes from.
            ORVAN_NEED_PG();
            // The script prints shell export lines describing the cluster it started.
            const RunResult started =
                run(sourcePath(QStringLiteral("foundation/tests/pg_test_server.sh")),
                    {QStringLiteral("start")}, QProcessEnvironment::systemEnvironment());
            ASSERT_EQ(started.exitCode, 0) << started.err.toStdString();
            // Matches lines such as export NAME='value', with or without quotes, capturing name
            // and value.
            static const QRegularExpression exportLine(
                QStringLiteral("^export (\\w+)='?([^'\\n]*)'?$"),
                QRegularExpression::MultilineOption);
            for (auto it = exportLine.globalMatch(QString::fromUtf8(started.out)); it.hasNext();) {
                const auto m = it.next();
                m_server.insert(m.captured(1), m.captured(2));
            }
            // The cluster folder is needed by every later script() call.
            ASSERT_FALSE(m_server.value(QStringLiteral("ORVAN_TEST_PG_DIR")).isEmpty());
            // Halts the cluster before the test starts.
            ASSERT_EQ(script(QStringLiteral("halt")), 0);
        }
        BonomatProcessTest::SetUp();
    }
    // m_server stays empty for SQLite and for a skipped PostgreSQL run, so only a cluster this
    // test started is stopped.
    void TearDown() override
    {
        if (!m_server.isEmpty())
            script(QStringLiteral("stop"));
    }
    // Runs a script command against this test's cluster folder and returns its exit code.
    int script(const QString &command) const
    {
        return run(sourcePath(QStringLiteral("foundation/tests/pg_test_server.sh")),
                   {command, m_server.value(QStringLiteral("ORVAN_TEST_PG_DIR"))},
                   QProcessEnvironment::systemEnvironment())
            .exitCode;
    }
    bool remote() const { return GetParam() == TSqlEngine::PostgreSQL; }
    // For SQLite, a folder the test creates and then removes, so the database is missing at
    // startup.
    QString location() const override
    {
        if (!remote())
            return QStringLiteral("local:") + path(QStringLiteral("spaeter"));
        // The cluster's own database: the whole cluster is the test's.
        return QStringLiteral("server:127.0.0.1:%1/postgres")
            .arg(m_server.value(QStringLiteral("ORVAN_TEST_PG_PORT")));
    }
    // The private cluster's password replaces the shared server's in env().
    QString password() const override
    {
        return m_server.value(QStringLiteral("ORVAN_TEST_PG_PASSWORD"));
    }
    // PostgreSQL needs the cluster's user; local databases take none.
    QStringList login() const
    {
        return remote() ? QStringList{QStringLiteral("--user"),
                                      m_server.value(QStringLiteral("ORVAN_TEST_PG_USER"))}
                        : QStringList{};
    }

    QHash<QString, QString> m_server;
};

TEST_P(BonomatLateDatabaseTest, DatabaseAwayAtStartIsRetriedQuietlyAndItsJobsPrintOnceItAnswers)
{
    const QString folder = path(QStringLiteral("spaeter"));
    // The folder must exist while bonomat stores the connection.
    if (!remote()) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    const RunResult stored =
        bonomat(QStringList{QStringLiteral("--database"), location()} + login());
    ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    // Removed again, so the server starts with no database to reach.
    if (!remote()) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }

    // The debug rule makes each retry log a "poll " line, which the loop counts.
    auto server =
        serve({QStringLiteral("--headless")},
              vars({{"QT_LOGGING_RULES", QStringLiteral("orvan.bonomat.queue.debug=true")}}));
    // Every retry is a poll that looks and logs nothing but its debug line;
    // a wake makes one at once.
    const auto quiet = [&server] {
        QStringList lines = server->log().split(u'\n');
        lines.removeIf([](const QString &l) { return l.startsWith(u"poll "); });
        return lines.join(u'\n').toStdString();
    };
    std::string settled;
    // Waits for four retries and wakes the server after each; from the second one on the quiet log
    // must not grow.
    for (int retries = 1; retries <= 4; ++retries) {
        ASSERT_TRUE(
            waitUntil([&] { return server->count(QStringLiteral("^poll ")) >= retries; }, 120000))
            << server->log().toStdString();
        // Snapshot after two retries; later retries must not add to it.
        if (retries == 2)
            settled = quiet();
        EXPECT_EQ(orvan({QStringLiteral("wake")}).exitCode, 0);
    }
    EXPECT_EQ(quiet(), settled) << server->log().toStdString();
    // The database never counted as reached while it was away.
    EXPECT_EQ(server->count(QStringLiteral("^Datenbank erreichbar")), 0);

    // Brings the database back: restarts the cluster, or recreates the folder.
    if (remote()) {
        ASSERT_EQ(script(QStringLiteral("restart")), 0);
    } else {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    // Init creates the tables in the returning database, before queue() adds a job to them.
    const RunResult init = orvan(QStringList{QStringLiteral("station"), QStringLiteral("init"),
                                             QStringLiteral("--database"), location()} +
                                 login());
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    // This job is printed by the server that started while the database was away, without a
    // restart.
    const qint32 iid = queue();
    EXPECT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(iid)))
        << server->log().toStdString();
    // Exactly one "Datenbank erreichbar": the first success is reported once.
    EXPECT_EQ(server->count(QStringLiteral("^Datenbank erreichbar")), 1);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(pdfs().size(), 1);
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 0) << server->log().toStdString();
}

// Runs the late-database test on both engines.
INSTANTIATE_TEST_SUITE_P(Engines, BonomatLateDatabaseTest,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL), engineName);

// ---------------------------------------------------------------------------
// Four stations queue 1,000 jobs at once while the server prints: each job
// is printed exactly once, on either engine.

class BonomatLoadTest : public BonomatProcessTest, public ::testing::WithParamInterface<TSqlEngine>
{
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so a skipped PostgreSQL run does no setup work.
        if (GetParam() == TSqlEngine::PostgreSQL)
            ORVAN_NEED_PG();
        BonomatProcessTest::SetUp();
        if (GetParam() == TSqlEngine::PostgreSQL) {
            // A scratch database on the shared server keeps this test's rows apart from other
            // tests.
            m_scratch = std::make_unique<ScratchDatabase>(TSqlEngine::PostgreSQL);
            QString why;
            ASSERT_TRUE(m_scratch->create(&why)) << why.toStdString();
        }
        // The small layout keeps 1,000 renders quick.
        ASSERT_TRUE(writeFile(path(QStringLiteral("klein.lst")), SmallReceiptLayout));
    }
    // Without a scratch database this is the local database of the base class.
    QString location() const override
    {
        if (!m_scratch)
            return BonomatProcessTest::location();
        const PgServer &pg = PgServer::get();
        return QStringLiteral("server:%1:%2/%3")
            .arg(pg.host)
            .arg(pg.port)
            .arg(m_scratch->location());
    }
    std::unique_ptr<ScratchDatabase> m_scratch;
};

TEST_P(BonomatLoadTest, ThousandJobsFromFourStationsArePrintedExactlyOnce)
{
    prepare();
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^verbunden mit"))) << server->log().toStdString();

    // 4 × 250 = 1,000 jobs.
    constexpr int Stations = 4, PerStation = 250;
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int i = 0; i < Stations; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env());
        // --repeat makes one station process queue 250 jobs, printing one iid per line.
        QStringList args{QStringLiteral("station"),    QStringLiteral("queue"),
                         QStringLiteral("--database"), location(),
                         QStringLiteral("--kind"),     QStringLiteral("3"),
                         QStringLiteral("--data"),     dataFile(),
                         QStringLiteral("--layout"),   path(QStringLiteral("klein.lst")),
                         QStringLiteral("--printer"),  printerFile(),
                         QStringLiteral("--repeat"),   QString::number(PerStation)};
        if (m_scratch)
            args << QStringLiteral("--user") << PgServer::get().user;
        // All four start without waiting, so their inserts overlap with each other and with the
        // printing.
        p->start(QStringLiteral(ORVAN_TOOL), args);
        stations.push_back(std::move(p));
    }
    QSet<qint32> queued;
    // A set drops duplicates, so a size of 1,000 proves every iid is distinct.
    for (auto &p : stations) {
        ASSERT_TRUE(p->waitForFinished(300000));
        ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        for (const QByteArray &line : p->readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                queued.insert(line.toInt());
    }
    ASSERT_EQ(queued.size(), Stations * PerStation);

    // Wait for every row: the log has one "gedruckt" line per job.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !server->running() ||
                   server->count(QStringLiteral("^Auftrag \\d+ gedruckt")) >= int(queued.size());
        },
        280000))
        << server->count(QStringLiteral("^Auftrag \\d+ gedruckt"));
    const QList<qint32> printed = printedIids(server->log());
    // The list has no fewer and no more entries than the set, so no job printed twice.
    EXPECT_EQ(printed.size(), queued.size());
    // Each queued iid printed and no other.
    EXPECT_EQ(QSet<qint32>(printed.begin(), printed.end()), queued);
    // On failure the warnings of the server say which job and why.
    const auto warnings = [&] {
        QStringList lines = server->log().split(u'\n');
        lines.removeIf([](const QString &l) { return !l.contains(u"WARN"); });
        return lines.join(u'\n').toStdString();
    };
    EXPECT_EQ(rows(), 0) << warnings();
    // One PDF per job.
    EXPECT_EQ(pdfs().size(), queued.size());
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 0);
}

// By default the server lowers its hard core-dump limit to 0; with ORVAN_CORE_DUMPS=1 it keeps the
// limit it inherited.
TEST_F(BonomatProcessTest, NoCoreDumpHoldsThePasswordUnlessTheAdminAsksForCores)
{
    prepare();
    // The test's own limit, which the server inherits.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
    // Collapses the spaces, then splits into Max, core, file, size, soft and hard: index 5 is the
    // hard limit.
    const auto hardLimit = [](const QString &line) {
        // "Max core file size        0                    0                    bytes"
        return line.simplified().split(u' ').value(5);
    };
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "ORVAN_CORE_DUMPS=1" : "default");
        auto server = serve({QStringLiteral("--headless")},
                            asked ? vars({{"ORVAN_CORE_DUMPS", QStringLiteral("1")}})
                                  : QProcessEnvironment());
        // The unanchored pattern matches anywhere in a line.
        ASSERT_TRUE(server->waitFor(QStringLiteral("Datenbank erreichbar")))
            << server->log().toStdString();
        const QString hard = hardLimit(server->procLine("limits", QStringLiteral("Max core")));
        // The test's own hard limit written as /proc prints it, where RLIM_INFINITY appears as
        // "unlimited".
        const QString inherited = own.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited")
                                                                : QString::number(own.rlim_max);
        EXPECT_EQ(hard, asked ? inherited : QStringLiteral("0"));
        server->signal(SIGTERM);
        EXPECT_EQ(server->finish(), 0);
    }
}

// Runs the load test on both engines.
INSTANTIATE_TEST_SUITE_P(Engines, BonomatLoadTest,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL), engineName);

} // namespace
