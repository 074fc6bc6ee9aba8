// The database server goes away under a running bonomat and comes back:
// polling resumes, and so does the wake by NOTIFY, without a restart of
// bonomat. Restarts the shared test server, so it runs alone.

#include "bonomat_process_support.h"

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

} // namespace
