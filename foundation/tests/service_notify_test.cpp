// The notify datagrams on a real Unix socket, named by $NOTIFY_SOCKET as the
// service manager does it: in the file system and in the abstract namespace.

#include "notify_listener.h"
#include "service_notify.h"

#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace orvan;
using orvan::testing::NotifyListener;

namespace {

// Sets a variable for one test and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name)
    {
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(ServiceNotify, StatesArriveOnAPathAndOnAnAbstractSocket)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray names[] = {
        dir.filePath(QStringLiteral("notify")).toLocal8Bit(),
        "@orvan-notify-test-" + QByteArray::number(qint64(::getpid())),
    };
    for (const QByteArray &name : names) {
        NotifyListener manager(name);
        ASSERT_TRUE(manager.bound()) << name.constData();
        ScopedEnv socket("NOTIFY_SOCKET", name);
        EXPECT_TRUE(NotifyServiceManager("READY=1"));
        EXPECT_EQ(manager.receive(), "READY=1");
        EXPECT_TRUE(NotifyServiceManager("STATUS=Auftrag 7\nWATCHDOG=1"));
        EXPECT_EQ(manager.receive(), "STATUS=Auftrag 7\nWATCHDOG=1");
    }
}

// The manager's queue holds only a few datagrams; a service whose manager
// is slow to read must go on, not hang in the keep-alive.
TEST(ServiceNotify, AManagerThatDoesNotReadNeverBlocksTheSender)
{
    QTemporaryDir dir;
    const QByteArray name = dir.filePath(QStringLiteral("notify")).toLocal8Bit();
    NotifyListener manager(name);
    ASSERT_TRUE(manager.bound());
    ScopedEnv socket("NOTIFY_SOCKET", name);
    int sent = 0;
    for (int i = 0; i < 1000; ++i)
        sent += NotifyServiceManager("WATCHDOG=1") ? 1 : 0;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 1000);
    manager.drain();
    EXPECT_TRUE(NotifyServiceManager("STOPPING=1"));
    EXPECT_EQ(manager.receive(), "STOPPING=1");
}

TEST(ServiceNotify, WithoutAUsableSocketNothingIsSent)
{
    QTemporaryDir dir;
    const QByteArray cases[] = {
        QByteArray(),                                         // not under a manager
        "",                                                   // set but empty
        "notify",                                             // relative: not the manager's
        dir.filePath(QStringLiteral("nobody")).toLocal8Bit(), // nobody listens
        "/" + QByteArray(200, 'x'),                           // longer than a socket name
    };
    for (const QByteArray &value : cases) {
        ScopedEnv socket("NOTIFY_SOCKET", value);
        EXPECT_FALSE(NotifyServiceManager("READY=1")) << value.constData();
    }
}

TEST(ServiceNotify, WatchdogIntervalBelongsToTheProcessTheManagerStarted)
{
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    struct Case
    {
        QByteArray usec, pid;
        std::optional<std::chrono::microseconds> expected;
    } const cases[] = {
        {"30000000", QByteArray(), std::chrono::seconds(30)},
        {"500000", self, std::chrono::milliseconds(500)},
        {"500000", "1", std::nullopt}, // the parent's watchdog, handed down
        {"500000", "kein", std::nullopt},
        {QByteArray(), QByteArray(), std::nullopt},
        {"0", QByteArray(), std::nullopt},
        {"-5", QByteArray(), std::nullopt},
        {"30s", QByteArray(), std::nullopt},
    };
    for (const Case &c : cases) {
        ScopedEnv usec("WATCHDOG_USEC", c.usec);
        ScopedEnv pid("WATCHDOG_PID", c.pid);
        EXPECT_EQ(ServiceWatchdogInterval(), c.expected)
            << c.usec.constData() << " pid " << c.pid.constData();
    }
}

} // namespace
