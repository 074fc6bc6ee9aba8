#pragma once

// What the database tests share: a Qt application object, the throw-away
// PostgreSQL server that `./run test` starts (pg_test_server.sh), and a fresh
// database of either engine for each test.

#include "orvandb.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <unistd.h>

namespace orvan {

// Found by argument-dependent lookup, so test names read "SQLite" and
// "PostgreSQL" and not as bytes.
inline void PrintTo(TSqlEngine engine, std::ostream *os)
{
    *os << (engine == TSqlEngine::SQLite ? "SQLite" : "PostgreSQL");
}

} // namespace orvan

namespace orvan::testing {

inline std::string engineName(const ::testing::TestParamInfo<TSqlEngine> &info)
{
    return info.param == TSqlEngine::SQLite ? "SQLite" : "PostgreSQL";
}

// Creates the application object and points the machine settings at an empty
// folder, so that no installed "Session Defaults" leak into a test.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "orvandb_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
        m_settings = std::make_unique<QTemporaryDir>();
        qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(m_settings->path()));
    }
    void TearDown() override
    {
        m_settings.reset();
        m_app.reset();
    }

private:
    std::unique_ptr<QCoreApplication> m_app;
    std::unique_ptr<QTemporaryDir> m_settings;
};

struct PgServer
{
    QString host;
    int port = 0;
    QString user;
    QString password;

    bool available() const { return port > 0 && !host.isEmpty(); }

    static const PgServer &get()
    {
        static const PgServer server = [] {
            PgServer s;
            s.host = qEnvironmentVariable("ORVAN_TEST_PG_HOST");
            s.port = qEnvironmentVariableIntValue("ORVAN_TEST_PG_PORT");
            s.user = qEnvironmentVariable("ORVAN_TEST_PG_USER");
            s.password = qEnvironmentVariable("ORVAN_TEST_PG_PASSWORD");
            return s;
        }();
        return server;
    }

    // `./run test` sets ORVAN_REQUIRE_PG=1: there a missing server fails the
    // tests that need it instead of skipping them.
    static bool required() { return qEnvironmentVariableIntValue("ORVAN_REQUIRE_PG") == 1; }

    std::unique_ptr<TOrvanSession> session() const
    {
        return CreateSession(true, host, port, {}, {}, user, password);
    }
};

#define ORVAN_NEED_PG()                                                                            \
    do {                                                                                           \
        if (!::orvan::testing::PgServer::get().available()) {                                      \
            if (::orvan::testing::PgServer::required())                                            \
                FAIL() << "ORVAN_TEST_PG_HOST/PORT/USER/PASSWORD not set, but ORVAN_REQUIRE_PG=1"; \
            GTEST_SKIP() << "no PostgreSQL test server; start one with "                           \
                            "foundation/tests/pg_test_server.sh start";                            \
        }                                                                                          \
    } while (0)

// Runs statements on a database; false with the query's error in the
// assertion message.
inline ::testing::AssertionResult execSql(TOrvanDatabase *db, const QString &sql)
{
    TOrvanQuery q(db);
    q.setSQL(sql);
    if (q.ExecSQL())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << q.errorString().toStdString();
}

// The first column of every row of the last statement.
inline QStringList column(TOrvanDatabase *db, const QString &sql)
{
    TOrvanQuery q(db);
    q.setSQL(sql);
    QStringList out;
    if (!q.Open())
        return {QStringLiteral("<error: ") + q.errorString() + QLatin1Char('>')};
    for (; !q.Eof(); q.Next())
        out.append(q.Fields(0).AsString());
    return out;
}

// A new, empty database of one engine: a temporary database directory, or a
// database of its own on the test server (dropped again afterwards).
class ScratchDatabase
{
public:
    explicit ScratchDatabase(TSqlEngine engine) : m_engine(engine) {}
    ~ScratchDatabase() { drop(); }

    // Fails the calling test (via ASSERT in the caller) when it cannot.
    bool create(QString *why)
    {
        if (m_engine == TSqlEngine::SQLite) {
            m_dir = std::make_unique<QTemporaryDir>();
            m_location = m_dir->path();
            return m_dir->isValid();
        }
        static std::atomic<int> serial{0};
        m_location = QStringLiteral("orvan_t_%1_%2").arg(::getpid()).arg(++serial);
        auto admin = adminDatabase(why);
        if (!admin)
            return false;
        TOrvanQuery q(admin.get());
        q.setSQL(QStringLiteral("CREATE DATABASE ") + m_location);
        if (!q.ExecSQL()) {
            *why = q.errorString();
            return false;
        }
        m_created = true;
        return true;
    }

    // A new session and database on the scratch location.
    std::pair<std::unique_ptr<TOrvanSession>, std::unique_ptr<TOrvanDatabase>> open() const
    {
        std::unique_ptr<TOrvanSession> session = m_engine == TSqlEngine::SQLite
                                                     ? CreateSession(false, {}, 0, {}, {}, {}, {})
                                                     : PgServer::get().session();
        std::unique_ptr<TOrvanDatabase> db =
            CreateDatabase(m_location, m_engine == TSqlEngine::PostgreSQL, session->SessionName());
        return {std::move(session), std::move(db)};
    }

    const QString &location() const { return m_location; }

private:
    static std::unique_ptr<TOrvanDatabase> adminDatabase(QString *why)
    {
        static std::unique_ptr<TOrvanSession> session = PgServer::get().session();
        auto db = CreateDatabase(QStringLiteral("postgres"), true, session->SessionName());
        if (!db->Connected()) {
            *why = db->errorString();
            return nullptr;
        }
        return db;
    }

    void drop()
    {
        if (!m_created)
            return;
        QString why;
        if (auto admin = adminDatabase(&why)) {
            TOrvanQuery q(admin.get());
            q.setSQL(QStringLiteral("DROP DATABASE IF EXISTS ") + m_location +
                     QStringLiteral(" WITH (FORCE)"));
            q.ExecSQL();
        }
        m_created = false;
    }

    TSqlEngine m_engine;
    QString m_location;
    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_created = false;
};

// A test that runs once per engine, with a connected database.
class EngineTest : public ::testing::TestWithParam<TSqlEngine>
{
protected:
    void SetUp() override
    {
        if (GetParam() == TSqlEngine::PostgreSQL)
            ORVAN_NEED_PG();
        m_scratch = std::make_unique<ScratchDatabase>(GetParam());
        QString why;
        ASSERT_TRUE(m_scratch->create(&why)) << why.toStdString();
        std::tie(m_session, m_db) = m_scratch->open();
        ASSERT_TRUE(m_db->Connected()) << m_db->errorString().toStdString();
    }
    void TearDown() override
    {
        m_db.reset();
        m_session.reset();
        m_scratch.reset();
    }

    TOrvanDatabase *db() const { return m_db.get(); }
    bool pg() const { return GetParam() == TSqlEngine::PostgreSQL; }

    std::unique_ptr<ScratchDatabase> m_scratch;
    std::unique_ptr<TOrvanSession> m_session;
    std::unique_ptr<TOrvanDatabase> m_db;
};

} // namespace orvan::testing
