/*
 * Checks against a scratch PostgreSQL database that a query outlives a server restart. After the
 * shell command named in ORVAN_TEST_PG_RESTART has run, the next Open on the same query must fail
 * with a reason, and the Open after it must reconnect by itself and read the row again.
 */
#include "db_test_support.h"
#include "orvandb.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvan;
using namespace orvan::testing;

namespace {

const auto *const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The print server keeps its session for days; a server restart in between
// must cost one failed poll, not the connection for good.
TEST(ServerRestartTest, NextQueryFailsCleanlyAndTheOneAfterReconnects)
{
    ORVAN_NEED_PG();
    const QByteArray restart = qgetenv("ORVAN_TEST_PG_RESTART");
    // Without the restart command the test is skipped, unless PgServer::required() demands
    // PostgreSQL, in which case it fails.
    if (restart.isEmpty()) {
        if (PgServer::required())
            FAIL() << "ORVAN_TEST_PG_RESTART not set";
        GTEST_SKIP() << "ORVAN_TEST_PG_RESTART not set";
    }
    ScratchDatabase scratch(TSqlEngine::PostgreSQL);
    QString why;
    ASSERT_TRUE(scratch.create(&why)) << why.toStdString();
    auto [session, db] = scratch.open();
    ASSERT_TRUE(db->Connected()) << db->errorString().toStdString();
    ASSERT_TRUE(execSql(db.get(), QStringLiteral("CREATE TABLE t (n INTEGER); "
                                                 "INSERT INTO t (n) VALUES (7)")));

    TOrvanQuery q(db.get());
    q.setSQL(QStringLiteral("SELECT n FROM t"));
    ASSERT_TRUE(q.Open());
    q.Close();

    ASSERT_EQ(std::system(restart.constData()), 0);

    EXPECT_FALSE(q.Open());
    EXPECT_FALSE(q.errorString().isEmpty());
    // No call on db comes between the failed and this Open, so the query itself must reconnect.
    ASSERT_TRUE(q.Open()) << q.errorString().toStdString();
    EXPECT_EQ(q.FieldByName(QStringLiteral("n")).AsInteger(), 7);
    EXPECT_TRUE(db->Connected());
}

} // namespace
