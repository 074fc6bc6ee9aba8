// `orvan capi info` and `orvan capi monitor` as an admin runs them, against
// the fake remote-CAPI server.

#include "capi_test_support.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace orvan::test;

namespace {

// Each test gets its own server and home folder: the tool runs as a child process, so its
// libcapi20 reads the configuration afresh instead of sharing the one this process already loaded.
class CapiTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.WriteCapiConfig(home.path()));
    }

    // HOME points the child at homeDir, where libcapi20 looks for .capi20rc; the tool is always
    // called with capi before the given arguments.
    void start(QProcess &p, const QStringList &args, const QString &homeDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), homeDir);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVAN_TOOL), QStringList{QStringLiteral("capi")} + args);
        ASSERT_TRUE(p.waitForStarted());
    }

    // Reads standard output until a line contains `text`.
    static bool readUntil(QProcess &p, QString &out, const QString &text)
    {
        // Output accumulates in out across calls, so a later call with the same string also
        // matches text an earlier call already read; the limit is 15 seconds.
        return waitUntil(
            [&] {
                // Blocks up to 10 ms for new output, so the loop does not spin while the tool is
                // quiet.
                p.waitForReadyRead(10);
                out += QString::fromLocal8Bit(p.readAllStandardOutput());
                return out.contains(text);
            },
            15000);
    }

    QTemporaryDir home;
    TFakeCapiServer server;
};

// The expected lines follow the fake server's profile, manufacturer, version and serial answers
// for one controller.
TEST_F(CapiTool, InfoShowsWhatCapiSees)
{
    QProcess p;
    start(p, {QStringLiteral("info")}, home.path());
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << qPrintable(p.readAllStandardError());
    for (const char *expected :
         {"Bibliothek: libcapi20.so.3\n", "Zustand: 0 (CAPI 2.0 (32 Bit) installed)\n",
          "Hersteller: Orvan Testanlage\n", "Version: CAPI 2.0, Hersteller 3.27\n",
          "Seriennummer: 4711001\n", "Controller: 1\n",
          "Controller 1: 2 B-Kanäle, Optionen 0x00000001, B1 0x00000003, B2 0x00000003, B3 "
          "0x00000001\n"}) {
        EXPECT_TRUE(out.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                               << qPrintable(out);
    }
}

// An empty home has no .capi20rc, so the library finds no CAPI; the tool then exits with 1 and
// reports state 3.
TEST_F(CapiTool, InfoWithoutCapiSaysSo)
{
    QTemporaryDir empty;
    QProcess p;
    start(p, {QStringLiteral("info")}, empty.path());
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardOutput())
                    .contains(QStringLiteral("Zustand: 3 (CAPI 2.0 (32 Bit) not installed.)")));
}

TEST_F(CapiTool, MonitorPrintsOneLinePerEventUntilSigint)
{
    QProcess p;
    start(p, {QStringLiteral("monitor"), QStringLiteral("--ring"), QStringLiteral("0")},
          home.path());
    QString out;
    ASSERT_TRUE(readUntil(p, out, QStringLiteral("Überwache Controller 1"))) << qPrintable(out);
    // Waits until the tool's LISTEN_REQ (0x0580) has reached the server, so the incoming call is
    // not sent before the tool listens.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &e : server.Events()) {
            if (e.kind == TFakeCapiEvent::Message && e.Cmd() == 0x0580)
                return true;
        }
        return false;
    }));
    // A call on PLCI 0x0101 with CIP 1, from 301234 to 41, message number 7.
    ASSERT_TRUE(server.Send(ConnectInd(0x0101, 1, "41", 0x21, "301234", 7)));
    ASSERT_TRUE(readUntil(p, out, QStringLiteral("Antwort: ignoriert (Reject 1)")))
        << qPrintable(out);
    // The answer follows the report, although the call was answered first.
    const qsizetype call =
        out.indexOf(QStringLiteral("Anruf von 0301234 an 41, Dienst 1 (speech)\n"));
    EXPECT_GE(call, 0);
    EXPECT_LT(call, out.indexOf(QStringLiteral("Antwort: ignoriert")));
    // Clears the same PLCI with reason 0x3490.
    ASSERT_TRUE(server.Send(DisconnectInd(0x0101, 0x3490, 8)));
    ASSERT_TRUE(
        readUntil(p, out, QStringLiteral("Ende: Reject 1, Grund $3490 (Normal call clearing)")))
        << qPrintable(out);

    ::kill(pid_t(p.processId()), SIGINT);
    // NormalExit with code 0 shows the tool handled SIGINT itself rather than being ended by the
    // signal.
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

// A negative --ring is refused with exit code 2 and an error naming the option.
TEST_F(CapiTool, MonitorRefusesBadArguments)
{
    QProcess p;
    start(p, {QStringLiteral("monitor"), QStringLiteral("--ring"), QStringLiteral("-3")},
          home.path());
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(
        QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("--ring")));
}

} // namespace
