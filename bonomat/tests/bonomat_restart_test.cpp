// The database server goes away under a running bonomat and comes back:
// polling resumes, and so does the wake by NOTIFY, without a restart of
// bonomat. Restarts the shared test server, so it runs alone.

#include "bonomat_process_support.h"

#include <QThread>

#include <algorithm>
#include <cstdlib>

using namespace orvan;
using namespace orvan::testing;

namespace {

class BonomatServerRestartTest : public BonomatProcessTest
{
protected:
    void SetUp() override
    {
        ORVAN_NEED_PG();
        m_restart = qgetenv("ORVAN_TEST_PG_RESTART");
        if (m_restart.isEmpty()) {
            if (PgServer::required())
                FAIL() << "ORVAN_TEST_PG_RESTART not set";
            GTEST_SKIP() << "ORVAN_TEST_PG_RESTART not set";
        }
        BonomatProcessTest::SetUp();
        m_scratch = std::make_unique<ScratchDatabase>(TSqlEngine::PostgreSQL);
        QString why;
        ASSERT_TRUE(m_scratch->create(&why)) << why.toStdString();
    }
    QString location() const override
    {
        const PgServer &pg = PgServer::get();
        return QStringLiteral("server:%1:%2/%3")
            .arg(pg.host)
            .arg(pg.port)
            .arg(m_scratch->location());
    }
    QByteArray m_restart;
    std::unique_ptr<ScratchDatabase> m_scratch;
};

TEST_F(BonomatServerRestartTest, PollingAndNotifyResumeAfterTheDatabaseServerCameBack)
{
    prepare();
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^verbunden mit"))) << server->log().toStdString();
    const qint32 before = queue();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(before)));

    ASSERT_EQ(std::system(m_restart.constData()), 0);

    // The first job after the restart: the local wake makes bonomat poll,
    // and a poll that meets the broken connection is retried soon.
    const qint32 after = queue();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(after)))
        << server->log().toStdString();

    // Then a station that can only notify (its local wake reaches nobody):
    // the LISTEN connection must be back too.
    QProcessEnvironment elsewhere = env();
    elsewhere.insert(QStringLiteral("ORVAN_WAKE_ENDPOINT"), QStringLiteral("niemand-hier"));
    const RunResult remote =
        run(QStringLiteral(ORVAN_TOOL),
            {QStringLiteral("station"), QStringLiteral("queue"), QStringLiteral("--database"),
             location(), QStringLiteral("--user"), PgServer::get().user, QStringLiteral("--kind"),
             QStringLiteral("3"), QStringLiteral("--data"), dataFile(), QStringLiteral("--layout"),
             receiptLayout(), QStringLiteral("--printer"), printerFile()},
            elsewhere);
    ASSERT_EQ(remote.exitCode, 0) << remote.err.toStdString();
    const qint32 notified = QString::fromUtf8(remote.out).trimmed().toInt();
    EXPECT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(notified)))
        << server->log().toStdString();
    EXPECT_EQ(rows(), 0);
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 0);
}

// The database server is away for a while as jobs wait: they keep their
// place and are printed once it is back, with one warning for the outage
// rather than one "nicht gedruckt" per job, and none twice.
TEST_F(BonomatServerRestartTest, JobsWaitForTheDatabaseServerAndPrintWhenItIsBack)
{
    prepare();
    auto server = serve({QStringLiteral("--headless")},
                        vars({{"ORVAN_BONOMAT_TEST_PRINT_DELAY_MS", QStringLiteral("100")}}));
    ASSERT_TRUE(server->waitFor(QStringLiteral("^verbunden mit"))) << server->log().toStdString();
    const qint32 first = queue({QStringLiteral("--repeat"), QStringLiteral("20")}) - 19;
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(first)));

    QByteArray halt = m_restart;
    halt.replace(" restart ", " halt ");
    ASSERT_EQ(std::system(halt.constData()), 0);
    ASSERT_TRUE(server->waitFor(QStringLiteral("Aufträge warten auf die Datenbank")))
        << server->log().toStdString();
    ASSERT_EQ(std::system(m_restart.constData()), 0);

    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gelöscht").arg(first + 19)))
        << server->log().toStdString();
    // The job in hand at the outage was printed; its row goes at a poll
    // once the claim is had again, and it is not printed a second time.
    for (int i = 0; i < 300 && rows() != 0; ++i)
        QThread::msleep(100);
    const QString log = server->log();
    EXPECT_EQ(rows(), 0) << log.toStdString();
    EXPECT_EQ(server->count(QStringLiteral("Aufträge warten auf die Datenbank")), 1)
        << log.toStdString();
    EXPECT_EQ(server->count(QStringLiteral("nicht gedruckt")), 0) << log.toStdString();
    QList<qint32> printed = printedIids(log);
    EXPECT_EQ(printed.size(), 20) << log.toStdString();
    std::sort(printed.begin(), printed.end());
    printed.erase(std::unique(printed.begin(), printed.end()), printed.end());
    EXPECT_EQ(printed.size(), 20) << log.toStdString();
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 0);
}

} // namespace
