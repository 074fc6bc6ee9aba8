// Several print servers on one queue, as separate processes with their own
// homes (as on separate machines or for separate users): on a server
// database every job is printed by one of them, also while servers are
// killed and their sessions cut; a local database keeps one server.

#include "bonomat_process_support.h"

#include <QSet>

#include <random>

using namespace orvan;
using namespace orvan::testing;

namespace {

// The sessions of the servers that hold a job right now (the first key of
// their claims spells "bono").
const QString CutClaimHolders =
    QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_locks WHERE locktype = "
                   "'advisory' AND classid = %1 AND granted")
        .arg(0x626f6e6f);

class MultiServerTest : public BonomatProcessTest
{
protected:
    // What server i sees: a home, runtime folder, settings and wake
    // endpoint of its own, so that the rule of one server per user does not
    // apply between them.
    QProcessEnvironment serverEnv(int i) const
    {
        QProcessEnvironment e = env();
        const QString home = path(QStringLiteral("srv%1").arg(i));
        for (const char *dir : {"home", "run", "config", "settings"})
            QDir(home).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(home + u"/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        e.insert(QStringLiteral("HOME"), home + u"/home");
        e.insert(QStringLiteral("XDG_DATA_HOME"), home + u"/home");
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + u"/run");
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), home + u"/config");
        e.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), home + u"/settings");
        e.insert(QStringLiteral("ORVAN_WAKE_ENDPOINT"), m_endpoint + u'-' + QString::number(i));
        if (!QFileInfo::exists(home + u"/settings/.allowed")) {
            allowOutput(e, m_tmp.path());
            writeFile(home + u"/settings/.allowed", {});
        }
        return e;
    }
    QStringList login() const
    {
        return location().startsWith(QStringLiteral("server:"))
                   ? QStringList{QStringLiteral("--user"), PgServer::get().user}
                   : QStringList{};
    }
    // Server i with its stored connection, started.
    std::unique_ptr<Server> start(int i, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment e = serverEnv(i);
        if (!m_stored.contains(i)) {
            const RunResult stored =
                run(QStringLiteral(BONOMAT_PROGRAM),
                    QStringList{QStringLiteral("--database"), location()} + login(), e);
            EXPECT_EQ(stored.exitCode, 0) << stored.err.toStdString();
            m_stored.insert(i);
        }
        for (const QString &key : extra.keys())
            e.insert(key, extra.value(key));
        return std::make_unique<Server>(e, QStringList{QStringLiteral("--headless")});
    }
    QString sql(const QString &statement)
    {
        const RunResult r =
            orvan(QStringList{QStringLiteral("sql"), QStringLiteral("--database"), location()} +
                  login() + QStringList{statement});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out).trimmed();
    }

    QSet<int> m_stored;
};

class SharedQueueTest : public MultiServerTest
{
protected:
    void SetUp() override
    {
        ORVAN_NEED_PG();
        MultiServerTest::SetUp();
        m_scratch = std::make_unique<ScratchDatabase>(TSqlEngine::PostgreSQL);
        QString why;
        ASSERT_TRUE(m_scratch->create(&why)) << why.toStdString();
        ASSERT_TRUE(writeFile(path(QStringLiteral("klein.lst")), SmallReceiptLayout));
        const RunResult init = orvan(QStringList{QStringLiteral("station"), QStringLiteral("init"),
                                                 QStringLiteral("--database"), location()} +
                                     login());
        ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    }
    QString location() const override
    {
        const PgServer &pg = PgServer::get();
        return QStringLiteral("server:%1:%2/%3")
            .arg(pg.host)
            .arg(pg.port)
            .arg(m_scratch ? m_scratch->location() : QString());
    }

    // Four stations queueing perStation jobs each, at once.
    void startStations(int perStation)
    {
        for (int i = 0; i < 4; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(env());
            p->start(QStringLiteral(ORVAN_TOOL),
                     QStringList{QStringLiteral("station"), QStringLiteral("queue"),
                                 QStringLiteral("--database"), location(), QStringLiteral("--kind"),
                                 QStringLiteral("3"), QStringLiteral("--data"), dataFile(),
                                 QStringLiteral("--layout"), path(QStringLiteral("klein.lst")),
                                 QStringLiteral("--printer"), printerFile(),
                                 QStringLiteral("--repeat"), QString::number(perStation)} +
                         login());
            m_stations.push_back(std::move(p));
        }
    }
    bool stationsDone() const
    {
        return std::all_of(m_stations.begin(), m_stations.end(),
                           [](const auto &p) { return p->state() == QProcess::NotRunning; });
    }
    // The iids the stations queued; fails the test for a station that failed.
    QSet<qint32> queued()
    {
        QSet<qint32> iids;
        for (auto &p : m_stations) {
            EXPECT_TRUE(p->waitForFinished(300000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
            for (const QByteArray &line : p->readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    iids.insert(line.toInt());
        }
        return iids;
    }
    int rowsLeft() { return sql(QStringLiteral("SELECT COUNT(*) FROM tblbonomatdata")).toInt(); }

    std::unique_ptr<ScratchDatabase> m_scratch;
    std::vector<std::unique_ptr<QProcess>> m_stations;
};

// The jobs of the load test: the full figure where the servers run at full
// speed, fewer under the sanitizers, which slow every process down many times.
int loadJobs()
{
    if (const int n = qEnvironmentVariableIntValue("ORVAN_MULTI_JOBS"); n > 0)
        return n;
#if defined(__SANITIZE_ADDRESS__)
    return 600;
#else
    return 2000;
#endif
}

TEST_F(SharedQueueTest, ThreeServersPrintEveryJobOfFourStationsExactlyOnce)
{
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < 3; ++i)
        servers.push_back(start(i));
    for (auto &s : servers)
        ASSERT_TRUE(s->waitFor(QStringLiteral("^verbunden mit"))) << s->log().toStdString();

    startStations(loadJobs() / 4);
    const QSet<qint32> jobs = queued();
    ASSERT_EQ(jobs.size(), loadJobs() / 4 * 4);

    const auto printed = [&] {
        QList<qint32> all;
        for (auto &s : servers)
            all += printedIids(s->log());
        return all;
    };
    ASSERT_TRUE(waitUntil([&] { return printed().size() >= jobs.size(); }, 280000))
        << printed().size();
    const QList<qint32> all = printed();
    EXPECT_EQ(all.size(), jobs.size());
    EXPECT_EQ(QSet<qint32>(all.begin(), all.end()), jobs);
    EXPECT_EQ(pdfs().size(), jobs.size());
    EXPECT_EQ(rowsLeft(), 0);
    for (auto &s : servers) {
        EXPECT_EQ(s->count(QStringLiteral("nicht gedruckt|nicht gelöscht")), 0)
            << s->log().toStdString();
        // Which machine printed a job is in its line.
        EXPECT_EQ(s->count(QStringLiteral("^Auftrag \\d+ gedruckt:.*gedruckt von \\S+")),
                  printedIids(s->log()).size());
        s->signal(SIGTERM);
        EXPECT_EQ(s->finish(), 0);
    }
}

TEST_F(SharedQueueTest, KilledServersAndCutSessionsLoseNoJobAndRepeatOnlyJobsInHand)
{
    // Each print takes a moment, so that kills and cuts find jobs in hand.
    const QProcessEnvironment slow =
        vars({{"ORVAN_BONOMAT_TEST_PRINT_DELAY_MS", QStringLiteral("30")}});
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < 3; ++i)
        servers.push_back(start(i, slow));
    for (auto &s : servers)
        ASSERT_TRUE(s->waitFor(QStringLiteral("^verbunden mit"))) << s->log().toStdString();

    startStations(60);
    QString deadLogs;
    int kills = 0, cuts = 0;
    std::mt19937 random(20);
    for (int round = 0; round < 8; ++round) {
        QThread::msleep(400);
        if (round % 2 == 0) {
            const size_t victim = random() % servers.size();
            servers[victim]->signal(SIGKILL);
            servers[victim]->finish(60000);
            deadLogs += servers[victim]->log();
            ++kills;
            QThread::msleep(200);
            servers[victim] = start(int(victim), slow);
        } else {
            cuts += sql(CutClaimHolders).toInt();
        }
    }
    const QSet<qint32> jobs = queued();
    ASSERT_EQ(jobs.size(), 240);
    ASSERT_TRUE(waitUntil([&] { return rowsLeft() == 0; }, 280000)) << rowsLeft();

    // A row goes before its job's log line: the servers end first, so
    // that every line they would write is in.
    QString logs = deadLogs;
    for (auto &s : servers) {
        s->signal(SIGTERM);
        EXPECT_EQ(s->finish(), 0);
        logs += s->log();
    }
    const QList<qint32> printed = printedIids(logs);
    const QSet<qint32> unique(printed.begin(), printed.end());
    EXPECT_TRUE(jobs.contains(unique));
    // A killed server may have printed and deleted a job without getting
    // to its log line; every other job is in the logs.
    const auto missing = [&] {
        QStringList lines;
        for (const qint32 iid : jobs - unique) {
            lines << QString::number(iid);
            for (const QString &l : logs.split(u'\n'))
                if (l.contains(QStringLiteral("Auftrag %1 ").arg(iid)))
                    lines << l;
        }
        return lines.join(u'\n').toStdString();
    };
    EXPECT_LE(int(jobs.size() - unique.size()), kills) << missing();
    // Every job is on paper; only jobs in hand at a kill or cut twice.
    EXPECT_GE(pdfs().size(), jobs.size());
    EXPECT_LE(int(pdfs().size() - jobs.size()), kills + cuts);
    EXPECT_LE(int(printed.size() - unique.size()), kills + cuts);
    // A job that a cut session could not read stays in the table for
    // another server: it must be printed all the same.
    const QRegularExpression failed(QStringLiteral("^Auftrag (\\d+) nicht gedruckt"),
                                    QRegularExpression::MultilineOption);
    for (auto it = failed.globalMatch(logs); it.hasNext();) {
        const auto m = it.next();
        EXPECT_TRUE(unique.contains(m.captured(1).toInt())) << m.captured(0).toStdString();
    }
}

TEST_F(SharedQueueTest, ServerWhoseSessionWasCutLeavesTheJobToTheServerThatTookItOver)
{
    // The first holds the job long enough for its session to be cut and the
    // second to take the job; the second holds it past the first's print.
    auto first = start(0, vars({{"ORVAN_BONOMAT_TEST_PRINT_DELAY_MS", QStringLiteral("8000")}}));
    ASSERT_TRUE(first->waitFor(QStringLiteral("^verbunden mit"))) << first->log().toStdString();
    const qint32 iid = queue({QStringLiteral("--layout"), path(QStringLiteral("klein.lst"))});
    ASSERT_GT(iid, 0);
    ASSERT_TRUE(first->waitFor(QStringLiteral("^Auftrag %1 wird gedruckt").arg(iid)));
    ASSERT_TRUE(waitUntil([&] { return sql(CutClaimHolders).toInt() == 1; }, 30000));

    auto second = start(1, vars({{"ORVAN_BONOMAT_TEST_PRINT_DELAY_MS", QStringLiteral("12000")}}));
    ASSERT_TRUE(second->waitFor(QStringLiteral("^Auftrag %1 wird gedruckt").arg(iid)))
        << second->log().toStdString();

    ASSERT_TRUE(first->waitFor(QStringLiteral("Auftrag %1 nicht gelöscht: sein Anspruch").arg(iid)))
        << first->log().toStdString();
    EXPECT_EQ(rowsLeft(), 1); // the second server's to delete
    ASSERT_TRUE(second->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(iid)))
        << second->log().toStdString();
    EXPECT_EQ(rowsLeft(), 0);
    // The job in hand at the cut, and only that one, twice on paper.
    EXPECT_EQ(pdfs().size(), 2);
}

TEST_F(MultiServerTest, SecondServerOnALocalDatabaseIsRefusedUntilTheFirstEnds)
{
    prepare();
    auto first = serve();
    ASSERT_TRUE(first->waitFor(QStringLiteral("^verbunden mit"))) << first->log().toStdString();
    // Another user: a runtime folder of its own, so only the database is shared.
    auto second = start(1, vars({{"ORVAN_BONOMAT_TEST_INTERVAL_MS", QStringLiteral("700")}}));
    ASSERT_TRUE(second->waitFor(QStringLiteral("Ein anderer Druckserver druckt bereits aus der "
                                               "Datenbank in")))
        << second->log().toStdString();

    const qint32 one = queue();
    ASSERT_TRUE(first->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(one)));
    first->signal(SIGTERM);
    ASSERT_EQ(first->finish(), 0);

    const qint32 two = queue();
    ASSERT_TRUE(second->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(two)))
        << second->log().toStdString();
    EXPECT_EQ(printedIids(second->log()), QList<qint32>{two});
    second->signal(SIGTERM);
    EXPECT_EQ(second->finish(), 0);
}

} // namespace
