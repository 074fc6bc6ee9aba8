// The queue in one process: controller, polling thread and a real database
// (SQLite directory; PostgreSQL where the test server runs), printing real
// receipts into a PDF folder.

#include "bonomat_controller.h"
#include "bonomat_helper.h"
#include "bonomat_station.h"
#include "bonomat_test_support.h"
#include "bonomat_wake.h"
#include "db_settings.h"
#include "db_test_support.h"
#include "orvandb.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvan;
using namespace orvan::testing;
using namespace std::chrono_literals;

namespace {

// The stations of the example shop write German numbers and dates, and the
// server reads them with the machine's regional settings: German here, set
// before the application object takes them.
const bool g_germanMachine = [] {
    // Runs during static initialisation through the immediately called lambda, so the variable is
    // already set when the test program later builds its application object; the bool exists only
    // so the lambda has somewhere to run.
    qputenv("LC_ALL", "de_DE.UTF-8");
    return true;
}();

// Each call gives a name no other test in this run or in a parallel run of the binary uses, from
// the process id and a counter: process 4711 gets orvan-test-4711-1, then orvan-test-4711-2.
QString uniqueEndpoint()
{
    static std::atomic<int> serial{0};
    return QStringLiteral("orvan-test-%1-%2").arg(::getpid()).arg(++serial);
}

// Each test gets a fresh temporary tree with db, out and settings folders and an empty job table,
// and no controller until it calls start(), so jobs queued before start() all wait together for
// the first poll and their order comes from the queue alone.
class BonomatQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        QDir(m_tmp.path()).mkpath(QStringLiteral("db"));
        QDir(m_tmp.path()).mkpath(QStringLiteral("out"));
        QDir(m_tmp.path()).mkpath(QStringLiteral("settings"));
        // Points the settings folder into the temporary tree, so nothing the code under test
        // stores there reaches the machine's settings.
        qputenv("ORVAN_SETTINGS_DIR",
                QFile::encodeName(m_tmp.filePath(QStringLiteral("settings"))));
        m_endpoint = uniqueEndpoint();
        // The controller is created later in start(), after this variable is set; the wake and
        // bind tests use m_endpoint on the assumption that both name the same endpoint.
        qputenv("ORVAN_WAKE_ENDPOINT", m_endpoint.toUtf8());
        m_settings.DataFolder = m_tmp.filePath(QStringLiteral("db"));
        m_db = OpenDatabase(m_settings);
        ASSERT_TRUE(m_db.database->Connected()) << m_db.database->errorString().toStdString();
        QString why;
        // The fixture's own connection creates the table; the controller connects separately with
        // the same m_settings in start().
        ASSERT_TRUE(CreateJobTable(db(), &why)) << why.toStdString();
    }
    void TearDown() override
    {
        // The controller goes before the variables it may read are removed; m_db, declared before
        // it, would otherwise outlive it anyway.
        m_controller.reset();
        qunsetenv("ORVAN_WAKE_ENDPOINT");
        qunsetenv("ORVAN_SETTINGS_DIR");
    }

    // A borrowed pointer; m_db keeps ownership.
    virtual TOrvanDatabase *db() { return m_db.database.get(); }
    QString out() const { return m_tmp.filePath(QStringLiteral("out")); }

    // With no printer text the layout prints as a PDF into out(); a non-empty text replaces that
    // target, as the unwritable folder and the switched-off printer cases do.
    QString receiptLayoutText(const QByteArray &printer = {}) const
    {
        return BuildLayoutText(0, QStringLiteral("rechnung-80mm"), readFile(receiptLayout()),
                               printer.isEmpty() ? pdfFolderPrinter(out()) : printer);
    }

    // Kind 3 with one copy and the example bill makes a printable receipt by default. A failed
    // queueing is only an EXPECT, so the test records it and carries on with the non-positive id
    // it returns.
    qint32 queue(qint32 priority, const QDateTime &zeit = {}, qint32 kind = 3, qint32 copies = 1,
                 const QByteArray &data = receiptData(), const QString &layout = {})
    {
        TStationJob job;
        job.Priority = priority;
        job.Zeit = zeit;
        job.Typ = kind;
        job.Copies = copies;
        job.Daten = QString::fromUtf8(data);
        job.Layout = layout.isEmpty() ? receiptLayoutText() : layout;
        QString why;
        const qint32 iid = QueueJob(db(), job, false, &why);
        EXPECT_GT(iid, 0) << why.toStdString();
        return iid;
    }

    qint32 rows()
    {
        // Counts through the fixture's connection rather than the controller's, so it shows which
        // rows the controller actually deleted.
        return column(db(), QStringLiteral("SELECT COUNT(*) FROM tblbonomatdata")).value(0).toInt();
    }

    // Ten minutes keeps the interval timer out of every test that takes the default, so polls come
    // from start, a wake or a request; the interval test passes 300 ms to exercise the timer
    // itself.
    void start(std::chrono::milliseconds interval = 10min)
    {
        m_controller = std::make_unique<TBonomatController>();
        m_controller->SetPollInterval(interval);
        // The test's folder is none of the output folders a server allows
        // by default; the other stands for an allowed share not mounted yet.
        TPrinterWaitPolicy policy = m_policy.value_or(TPrinterWaitPolicy{});
        // m_policy, when a test set one, brings the give-up limit and fallback printer; the
        // allowed folders are always replaced here.
        policy.OutputFolders = {m_tmp.path(), QStringLiteral("/proc/orvan-gibt-es-nicht")};
        m_controller->SetWaitPolicy(policy);
        // Results are appended in the order the controller reports them, which is the order the
        // tests compare.
        QObject::connect(m_controller.get(), &TBonomatController::jobFinished,
                         [this](const TBonomatJobResult &r) { m_results.append(r); });
        // Tests wait for this counter to rise to know that a poll has run.
        QObject::connect(m_controller.get(), &TBonomatController::jobsAdded, [this] { ++m_polls; });
        ASSERT_TRUE(m_controller->Start()) << m_controller->ErrorString().toStdString();
        // Connect comes only after Start succeeded, with the same settings the fixture used, so
        // both sides work on one database.
        m_controller->Connect(connection());
    }
    virtual TDatabaseSettings connection() const { return m_settings; }

    // True once at least count results have arrived; false after waitUntil's limit if they never
    // do.
    bool printed(qint32 count)
    {
        return waitUntil([&] { return m_results.size() >= count; });
    }

    QTemporaryDir m_tmp;
    QString m_endpoint;
    TDatabaseSettings m_settings;
    std::optional<TPrinterWaitPolicy> m_policy;
    TOpenDatabase m_db;
    std::unique_ptr<TBonomatController> m_controller;
    QList<TBonomatJobResult> m_results;
    int m_polls = 0;
};

TEST_F(BonomatQueueTest, PrintsEveryJobOnceInPriorityThenAgeOrderAndDeletesItsRow)
{
    // A minute in the past, so every job's time lies before now; the offsets order them by age.
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    // Queued as late, younger, older, urgent, so neither insertion order nor id matches the
    // expected print order: priority 0 first, then the two at 1 with t0+10 before t0+20, then 5.
    const qint32 late = queue(5, t0);
    const qint32 younger = queue(1, t0.addSecs(20));
    const qint32 older = queue(1, t0.addSecs(10));
    const qint32 urgent = queue(0, t0.addSecs(30));
    start();
    ASSERT_TRUE(printed(4));

    QList<qint32> order;
    for (const TBonomatJobResult &r : m_results) {
        order << r.Iid;
        EXPECT_EQ(r.Outcome, TBonomatOutcome::Printed) << r.Reason.toStdString();
        EXPECT_TRUE(r.Deleted);
        EXPECT_GE(r.Pages, 1);
        ASSERT_EQ(r.Files.size(), 1);
    }
    EXPECT_EQ(order, (QList<qint32>{urgent, older, younger, late}));
    EXPECT_EQ(rows(), 0);
    // One PDF per job, and the first by name is checked for the bill's text.
    const QStringList pdfs = pdfsIn(out());
    ASSERT_EQ(pdfs.size(), 4);
    EXPECT_TRUE(
        pdfText(QDir(out()).filePath(pdfs.first())).contains(QStringLiteral("Hauptstraße 14")));
    // The controller's own list empties after the rows go, not necessarily at the same moment,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return m_controller->JobCount() == 0; }));
}

TEST_F(BonomatQueueTest, BadJobsLeaveTheQueueWithTheirReasonAndTheNextJobPrints)
{
    QByteArray noCashRegister = receiptData();
    // Drops the Kasse attribute from the company data, which must make the job fail with a reason
    // naming Firmendaten.
    noCashRegister.replace("<firmendaten Kasse=\"1\" ", "<firmendaten ");
    const QString unwritable =
        receiptLayoutText("<?xml version=\"1.0\" encoding=\"UTF-8\"?><printer version=\"1\" "
                          "target=\"/proc/orvan-gibt-es-nicht/\"/>");
    struct Bad
    {
        const char *name;
        qint32 iid;
        TBonomatOutcome outcome;
        const char *reasonHas;
    };
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    const Bad bad[] = {
        {"no copies", queue(0, t0, 3, 0), TBonomatOutcome::Skipped, "Kopienzahl 0"},
        {"kind without print data", queue(0, t0.addSecs(1), 5), TBonomatOutcome::Skipped,
         "Belegart 5"},
        {"print data not XML", queue(0, t0.addSecs(2), 3, 1, "<Druckdaten Typ=\"Rechnung\"><Re"),
         TBonomatOutcome::Failed, "Druckdaten"},
        {"company data lacks an attribute", queue(0, t0.addSecs(3), 3, 1, noCashRegister),
         TBonomatOutcome::Failed, "Firmendaten"},
        {"layout text of another kind",
         queue(0, t0.addSecs(4), 3, 1, receiptData(), QStringLiteral("<layout/>")),
         TBonomatOutcome::Failed, "Layout"},
        {"layout file broken",
         queue(0, t0.addSecs(5), 3, 1, receiptData(),
               BuildLayoutText(0, QStringLiteral("kaputt"), QByteArray("<layout version=\"1\""),
                               pdfFolderPrinter(out()))),
         TBonomatOutcome::Failed, ""},
    };
    // Not the job's fault: it waits for its printer (a folder that may be
    // mounted later) instead of leaving the queue.
    const qint32 waiting = queue(0, t0.addSecs(6), 3, 1, receiptData(), unwritable);
    const qint32 good = queue(0, t0.addSecs(7));
    start();
    // Six bad jobs plus the good one; the waiting job reports nothing, so seven results are all
    // that can come.
    ASSERT_TRUE(printed(int(std::size(bad)) + 1));

    for (size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i].name);
        const TBonomatJobResult &r = m_results[qsizetype(i)];
        EXPECT_EQ(r.Iid, bad[i].iid);
        EXPECT_EQ(r.Outcome, bad[i].outcome);
        EXPECT_FALSE(r.Reason.isEmpty());
        EXPECT_TRUE(r.Reason.contains(QString::fromUtf8(bad[i].reasonHas)))
            << r.Reason.toStdString();
        EXPECT_TRUE(r.Deleted);
    }
    EXPECT_EQ(m_results.last().Iid, good);
    EXPECT_EQ(m_results.last().Outcome, TBonomatOutcome::Printed)
        << m_results.last().Reason.toStdString();
    // The one row left is the waiting job's.
    EXPECT_EQ(rows(), 1);
    const std::optional<TBonomatJob> kept = m_controller->FindJob(waiting);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->WaitProblem, QStringLiteral("Ordner fehlt"));
    EXPECT_EQ(kept->Printer, QStringLiteral("Ordner /proc/orvan-gibt-es-nicht"));
    // Only the good job reached the PDF folder.
    EXPECT_EQ(pdfsIn(out()).size(), 1);
}

TEST_F(BonomatQueueTest, JobsThatWaitTooLongGoToTheFallbackPrinterOrAreGivenUp)
{
    // A receipt printer that nobody answers for: off for good.
    const quint16 port = orvan::testing::closedLoopbackPort();
    // Zero means bind or getsockname failed and no port was found.
    ASSERT_NE(port, 0);
    const QString off = receiptLayoutText(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><printer version=\"1\" "
                       "output=\"escpos\" target=\"127.0.0.1:%1\" timeout=\"0.5\"/>")
            .arg(port)
            .toUtf8());
    // Each pass replaces the controller through start() and clears the results, so the second pass
    // sees only its own job.
    for (const bool fallback : {true, false}) {
        SCOPED_TRACE(fallback ? "fallback printer" : "given up");
        // The printer's tries come after 3 s, then 9 s: the limit lies
        // between them and must not wait for the later one.
        TPrinterWaitPolicy policy;
        policy.GiveUpAfter = 4s;
        if (fallback) {
            policy.Fallback = pdfFolderPrinter(out());
            policy.FallbackFile = QStringLiteral("ersatz.lsp");
        }
        m_policy = policy;
        m_results.clear();
        const qint32 iid = queue(0, {}, 3, 1, receiptData(), off);
        QElapsedTimer waited;
        waited.start();
        start();
        ASSERT_TRUE(printed(1));
        EXPECT_GE(waited.elapsed(), 4000);
        // Tries come at 3 s and 9 s, the limit is 4 s: a result that had to wait for the 9 s try
        // would fail this 8.5 s bound.
        EXPECT_LT(waited.elapsed(), 8500) << "given up at the printer's next try, not the limit";
        EXPECT_EQ(m_results[0].Iid, iid);
        if (fallback) {
            EXPECT_EQ(m_results[0].Outcome, TBonomatOutcome::Printed)
                << m_results[0].Reason.toStdString();
            EXPECT_EQ(m_results[0].Printer,
                      QStringLiteral("Ordner %1").arg(QDir(out()).absolutePath()));
        } else {
            EXPECT_EQ(m_results[0].Outcome, TBonomatOutcome::Failed);
            EXPECT_TRUE(m_results[0].Reason.startsWith(
                QStringLiteral("aufgegeben: Bondrucker 127.0.0.1:%1").arg(port)))
                << m_results[0].Reason.toStdString();
        }
        EXPECT_TRUE(m_results[0].Deleted);
        EXPECT_EQ(rows(), 0);
    }
    // Only the fallback pass printed, so one PDF in all.
    EXPECT_EQ(pdfsIn(out()).size(), 1);
}

// The mended fault: a print used to cancel the interval timer for good, so a
// job that nobody announced was never found after the first print.
TEST_F(BonomatQueueTest, IntervalFindsAnUnannouncedJobAfterAPrint)
{
    queue(0);
    // A short interval, since only the timer can find the second job.
    start(300ms);
    ASSERT_TRUE(printed(1));
    // Queued with no wake pulse, after the first print.
    const qint32 silent = queue(0);
    ASSERT_TRUE(printed(2));
    EXPECT_EQ(m_results[1].Iid, silent);
    EXPECT_EQ(rows(), 0);
}

TEST_F(BonomatQueueTest, WakeEndpointPollsAtOnce)
{
    start();
    // Waits out the start poll first, so the job queued next can only be found through the pulse,
    // the interval being ten minutes.
    ASSERT_TRUE(waitUntil([&] { return m_polls >= 1; }));
    const qint32 iid = queue(0);
    QString why;
    ASSERT_TRUE(PulseWakeEndpoint(m_endpoint, &why)) << why.toStdString();
    ASSERT_TRUE(printed(1));
    EXPECT_EQ(m_results[0].Iid, iid);
}

TEST_F(BonomatQueueTest, ASecondServerCannotTakeTheEndpointAndStillPolls)
{
    start();
    ASSERT_TRUE(waitUntil([&] { return m_polls >= 1; }));
    QString why;
    // The running controller holds the endpoint, so binding it again returns -1 with a reason.
    EXPECT_EQ(BindWakeEndpoint(m_endpoint, &why), -1);
    EXPECT_FALSE(why.isEmpty());
}

// ---------------------------------------------------------------------------
// The thread without a controller: what a window cannot easily provoke.

// A station holding the table's write lock past every retry keeps a printed
// job's row; it goes at the next poll, and the job is not printed again.
TEST_F(BonomatQueueTest, APrintedJobWhoseRowStaysLockedIsDeletedLaterNotPrintedAgain)
{
    const qint32 iid = queue(1);
    // A second SQLite connection to the same file; BEGIN IMMEDIATE takes its write lock and keeps
    // it until ROLLBACK.
    QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("station-holding-the-lock"));
    locker.setDatabaseName(
        QDir(m_settings.DataFolder).filePath(QLatin1String(LocalDatabaseFileName)));
    ASSERT_TRUE(locker.open());
    {
        QSqlQuery lock(locker);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")))
            << lock.lastError().text().toStdString();
    }
    start();
    ASSERT_TRUE(printed(1));
    EXPECT_EQ(m_results[0].Iid, iid);
    EXPECT_EQ(m_results[0].Outcome, TBonomatOutcome::Printed) << m_results[0].Reason.toStdString();
    // Printed, but its row could not be deleted while the lock was held.
    EXPECT_FALSE(m_results[0].Deleted);
    EXPECT_EQ(rows(), 1);

    {
        QSqlQuery release(locker);
        ASSERT_TRUE(release.exec(QStringLiteral("ROLLBACK")));
    }
    const int polls = m_polls;
    // After release, one poll must delete the row without a second result or a second PDF.
    m_controller->RequestPoll();
    ASSERT_TRUE(waitUntil([&] { return m_polls > polls; }));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(m_results.size(), 1);
    EXPECT_EQ(pdfsIn(out()).size(), 1);
    EXPECT_EQ(m_controller->JobCount(), 0);
    locker.close();
    // Qt needs every handle to the connection dropped before removeDatabase.
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("station-holding-the-lock"));
}

// Drives the thread directly with its own list; the mutex guards the reports because the event
// callbacks may run on the thread while the test reads them.
class BonomatThreadTest : public BonomatQueueTest
{
protected:
    struct Reports
    {
        QMutex lock;
        int polls = 0;
        QList<TBonomatJobResult> done;
    };

    void startThread(std::chrono::milliseconds printDelay = 0ms)
    {
        TBonomatThreadEvents events;
        events.JobsAdded = [this] {
            QMutexLocker l(&m_reports.lock);
            ++m_reports.polls;
        };
        events.JobDone = [this](const TBonomatJobResult &r) {
            QMutexLocker l(&m_reports.lock);
            m_reports.done.append(r);
        };
        m_thread = std::make_unique<TBonomatThread>(&m_list, events, 10min);
        // Init binds the endpoint before the thread starts.
        ASSERT_TRUE(m_thread->Init(m_endpoint));
        m_thread->SetPrintDelay(printDelay);
        TPrinterWaitPolicy policy;
        policy.OutputFolders = {m_tmp.path()};
        m_thread->SetWaitPolicy(policy);
        m_thread->start();
        m_list.Connect(m_settings);
        // startThread returns only after the first poll, so tests count from one.
        ASSERT_TRUE(waitFor([&] { return m_reports.polls >= 1; }));
    }
    bool waitFor(const std::function<bool()> &condition)
    {
        // The lock is held while the condition runs, so it reads the reports consistently.
        return waitUntil([&] {
            QMutexLocker l(&m_reports.lock);
            return condition();
        });
    }
    void TearDown() override
    {
        // The thread stops before the base class resets the controller and removes the variables.
        m_thread.reset();
        BonomatQueueTest::TearDown();
    }

    TBonomatDaten m_list;
    std::unique_ptr<TBonomatThread> m_thread;
    Reports m_reports;
};

TEST_F(BonomatThreadTest, VanishedRowIsDroppedUnprinted)
{
    startThread();
    const qint32 iid = queue(0);
    m_thread->RequestPoll();
    // Two polls: the start poll and the requested one that listed the job.
    ASSERT_TRUE(waitFor([&] { return m_reports.polls >= 2; }));
    ASSERT_TRUE(m_list.FindEntry(iid));
    // The row goes after the list has the job, so the print finds nothing to print.
    ASSERT_TRUE(execSql(db(), QStringLiteral("DELETE FROM tblbonomatdata")));
    m_thread->SetCurrent(iid);
    m_thread->RequestPrint();
    ASSERT_TRUE(waitFor([&] { return m_reports.done.size() == 1; }));
    EXPECT_EQ(m_reports.done[0].Outcome, TBonomatOutcome::Vanished);
    EXPECT_TRUE(pdfsIn(out()).isEmpty());
}

TEST_F(BonomatThreadTest, StopAndReconnectWaitForThePrintInHand)
{
    // Half a second of print delay keeps the job in hand while the test reconnects and stops.
    startThread(500ms);
    const qint32 iid = queue(0);
    m_thread->RequestPoll();
    ASSERT_TRUE(waitFor([&] { return m_reports.polls >= 2; }));
    m_thread->SetCurrent(iid);
    m_thread->RequestPrint();
    ASSERT_TRUE(waitUntil([&] { return m_thread->Busy(); }));
    // A new connection and a stop while the job prints: neither may pull the
    // database from under it.
    TDatabaseSettings elsewhere;
    elsewhere.DataFolder = m_tmp.filePath(QStringLiteral("anderswo"));
    // A folder that was never created; the job in hand still finishes against the old database.
    m_list.Connect(elsewhere);
    m_thread->RequestStop();
    // Stop waits for the print; the deadline only guards against a hang.
    ASSERT_TRUE(m_thread->wait(QDeadlineTimer(60000)));
    ASSERT_EQ(m_reports.done.size(), 1);
    EXPECT_EQ(m_reports.done[0].Outcome, TBonomatOutcome::Printed)
        << m_reports.done[0].Reason.toStdString();
    EXPECT_TRUE(m_reports.done[0].Deleted);
    // The job's own row was deleted despite the reconnect.
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(pdfsIn(out()).size(), 1);
}

// ---------------------------------------------------------------------------
// PostgreSQL: a station on another machine wakes the server with NOTIFY.

class BonomatPgQueueTest : public BonomatQueueTest
{
protected:
    // Does not call BonomatQueueTest::SetUp: no db or settings folder and no settings variable,
    // only the output folder and a scratch PostgreSQL database.
    void SetUp() override
    {
        ORVAN_NEED_PG();
        ASSERT_TRUE(m_tmp.isValid());
        QDir(m_tmp.path()).mkpath(QStringLiteral("out"));
        m_endpoint = uniqueEndpoint();
        qputenv("ORVAN_WAKE_ENDPOINT", m_endpoint.toUtf8());
        m_scratch = std::make_unique<ScratchDatabase>(TSqlEngine::PostgreSQL);
        QString why;
        ASSERT_TRUE(m_scratch->create(&why)) << why.toStdString();
        const PgServer &pg = PgServer::get();
        m_settings.Remote = true;
        m_settings.Server = pg.host;
        m_settings.Port = pg.port;
        m_settings.UserName = pg.user;
        m_settings.Password = pg.password;
        m_settings.DatabaseName = m_scratch->location();
        m_db = OpenDatabase(m_settings);
        ASSERT_TRUE(m_db.database->Connected()) << m_db.database->errorString().toStdString();
        ASSERT_TRUE(CreateJobTable(db(), &why)) << why.toStdString();
    }
    void TearDown() override
    {
        // Controller first, then the fixture's connection, then the scratch database, so nothing
        // is still connected when it goes.
        BonomatQueueTest::TearDown();
        m_db = TOpenDatabase();
        m_scratch.reset();
    }
    std::unique_ptr<ScratchDatabase> m_scratch;
};

TEST_F(BonomatPgQueueTest, NotifyFromAnotherConnectionWakesThePoller)
{
    start();
    ASSERT_TRUE(waitUntil([&] { return m_polls >= 1; }));
    // No local wake: only the notification that comes with the commit.
    TStationJob job;
    job.Typ = 3;
    job.Daten = QString::fromUtf8(receiptData());
    job.Layout = receiptLayoutText();
    QString why;
    // Queued through the fixture's connection with no pulse of the wake endpoint; the poll that
    // prints it can only be set off by the notification.
    const qint32 iid = QueueJob(db(), job, true, &why);
    ASSERT_GT(iid, 0) << why.toStdString();
    ASSERT_TRUE(printed(1));
    EXPECT_EQ(m_results[0].Iid, iid);
    EXPECT_EQ(m_results[0].Outcome, TBonomatOutcome::Printed) << m_results[0].Reason.toStdString();
    EXPECT_EQ(rows(), 0);
}

} // namespace
