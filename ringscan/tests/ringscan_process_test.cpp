// The built ringscan as a shop runs it. Each test has its own home (with
// ~/.capi20rc for the fake CAPI server), runtime folder and settings, and a
// station on loopback.

#include "fake_capi_server.h"
#include "fake_line_peers.h"
#include "ringscan_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvan;
using namespace orvan::test;

namespace {

const QByteArray TestMessage =
    "ringscanmess0000004A00000002410000000C0700493817260000000C0700493817260001";

class RingscanProcess : public TRingscanSettingsTest
{
protected:
    void SetUp() override
    {
        TRingscanSettingsTest::SetUp();
        ASSERT_TRUE(m_tmp.isValid());
        for (const char *dir : {"home", "run"})
            QDir(m_tmp.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                         QFileDevice::WriteOwner |
                                                                         QFileDevice::ExeOwner);
        ASSERT_TRUE(m_capi.Start());
        m_capi.SetControllers(1);
        ASSERT_TRUE(m_capi.WriteCapiConfig(m_tmp.filePath(QStringLiteral("home"))));
        store(loopbackSettings(m_station.Port()));
    }
    void TearDown() override
    {
        for (QProcess *p : {&m_first, &m_second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(30000);
            }
        }
        TRingscanSettingsTest::TearDown();
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // What a service sees: no display.
        e.remove(QStringLiteral("DISPLAY"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        e.insert(QStringLiteral("HOME"), m_tmp.filePath(QStringLiteral("home")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp.filePath(QStringLiteral("run")));
        e.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), m_settingsDir.path());
        e.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
        return e;
    }
    void start(QProcess &p, const QStringList &args)
    {
        p.setProcessEnvironment(env());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(RINGSCAN_PROGRAM), args);
        ASSERT_TRUE(p.waitForStarted(30000));
    }
    // Waits until the process has logged the text.
    bool waitFor(QProcess &p, const QString &text, int limitMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_log.contains(text)) {
            if (clock.elapsed() > limitMs)
                return false;
            if (p.state() == QProcess::NotRunning && !p.bytesAvailable())
                return m_log.contains(text);
            p.waitForReadyRead(50);
            m_log += QString::fromUtf8(p.readAll());
        }
        return true;
    }
    // The exit code once it has ended; -1 for a crash or no end in time.
    int finish(QProcess &p)
    {
        p.waitForFinished(60000);
        m_log += QString::fromUtf8(p.readAll());
        return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit
                   ? p.exitCode()
                   : -1;
    }
    // The headless service with the line monitor on its first device.
    void startLineMonitor(const QString &routers, const QString &modemPorts)
    {
        TRingscanSettings s = loopbackSettings(m_station.Port());
        s.UseTapi = true;
        s.TapiDeviceID = 0;
        s.CallMonitorRouters = routers;
        s.ModemPorts = modemPorts;
        store(s);
        start(m_first, {QStringLiteral("--headless")});
    }
    struct Run
    {
        int code = -1;
        QString out, err;
    };
    Run run(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral(RINGSCAN_PROGRAM), args);
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    QTemporaryDir m_tmp;
    TStation m_station;
    TFakeCapiServer m_capi;
    QProcess m_first, m_second;
    QString m_log;
};

TEST_F(RingscanProcess, HeadlessSendsACapiCallToTheStationAndStopsOnSigterm)
{
    start(m_first, {QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("CAPI: überwacht Controller 1")))
        << m_log.toStdString();
    EXPECT_TRUE(m_log.contains(QStringLiteral("Rufnummernübermittlung aktiv")));

    ASSERT_TRUE(m_capi.Send(ConnectInd(0x0101, 1, "41", 0x21, "891234", 7)));
    EXPECT_EQ(m_station.Receive(),
              QByteArray("ringscanmess0000004000000002410000000708912340000000708912340001"));
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("Anruf (CAPI) von \"0891234\" an \"41\"")))
        << m_log.toStdString();

    // A fax is neither sent nor logged as a call: the next datagram is
    // that of the voice call after it.
    ASSERT_TRUE(m_capi.Send(ConnectInd(0x0201, 17, "41", 0x21, "89999", 8)));
    ASSERT_TRUE(m_capi.Send(ConnectInd(0x0301, 16, "41", 0x41, "5551234", 9)));
    EXPECT_EQ(m_station.Receive(),
              QByteArray("ringscanmess0000004000000002410000000755512340000000755512340010"));

    ::kill(pid_t(m_first.processId()), SIGTERM);
    EXPECT_EQ(finish(m_first), 0) << m_log.toStdString();
    EXPECT_TRUE(m_log.contains(QStringLiteral("beendet")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("89999")));
    EXPECT_FALSE(m_station.Pending());
}

// The CAPI server goes away (restarted, or its machine rebooted) and comes
// back: the service says so once, listens again by itself and hears the
// next call.
TEST_F(RingscanProcess, HeadlessListensAgainWhenTheCapiServerIsBack)
{
    start(m_first, {QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("CAPI: überwacht Controller 1")))
        << m_log.toStdString();

    m_capi.StopListening();
    const QString retrying = QStringLiteral("CAPI: neue Anmeldung wird versucht");
    ASSERT_TRUE(waitFor(m_first, retrying)) << m_log.toStdString();
    // Away for several tries (after 1, 2 and 4 s): said once.
    QElapsedTimer away;
    away.start();
    while (away.elapsed() < 3500)
        waitFor(m_first, QStringLiteral("nie"), 100);
    EXPECT_EQ(m_log.count(retrying), 1) << m_log.toStdString();

    ASSERT_TRUE(m_capi.Resume());
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("CAPI: überwacht wieder Controller 1")))
        << m_log.toStdString();
    ASSERT_TRUE(m_capi.Send(ConnectInd(0x0101, 1, "41", 0x21, "891234", 7)));
    EXPECT_EQ(m_station.Receive(),
              QByteArray("ringscanmess0000004000000002410000000708912340000000708912340001"));
}

// The line monitor's two sources, each the only device of its kind: a
// withheld caller is logged but not sent, so the first datagram the station
// gets is that of the call after it.
TEST_F(RingscanProcess, HeadlessSendsARouterCallAndLogsAWithheldOne)
{
    TFakeRouter router;
    ASSERT_TRUE(router.Listen());
    startLineMonitor(router.Address(), QString::fromLatin1(NoModemPorts));
    ASSERT_TRUE(
        waitFor(m_first, QStringLiteral("Leitung: Router-Anrufmonitor %1").arg(router.Address())))
        << m_log.toStdString();
    ASSERT_TRUE(router.WaitForClient(30000));

    router.Write("13.12.26 18:42:09;RING;0;;41;SIP0;\n"
                 "13.12.26 18:42:10;RING;1;0891234567;41;SIP0;\n");
    EXPECT_EQ(m_station.Receive().toStdString(),
              "ringscanmess0000004600000002410000000A08912345670000000A08912345670001");
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("Anruf (Leitung) von \"0891234567\" an \"41\"")))
        << m_log.toStdString();
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "Anruf (Leitung) von \"\" an \"41\", Suchnummer \"\": nicht gesendet: keine Rufnummer")))
        << m_log.toStdString();
    ::kill(pid_t(m_first.processId()), SIGTERM);
    EXPECT_EQ(finish(m_first), 0) << m_log.toStdString();
    EXPECT_FALSE(m_station.Pending());
}

// A router that does not answer is one warning however often it is tried
// again, and its return one line more; then its calls come through.
TEST_F(RingscanProcess, HeadlessLogsAnUnreachableRouterOnceAndItsReturn)
{
    TFakeRouter router;
    ASSERT_TRUE(router.Listen());
    const uint16_t port = router.Port();
    router.StopListening();
    startLineMonitor(router.Address(), QString::fromLatin1(NoModemPorts));
    const QString unreachable =
        QStringLiteral("Router-Anrufmonitor %1 nicht erreichbar").arg(router.Address());
    ASSERT_TRUE(waitFor(m_first, unreachable)) << m_log.toStdString();
    // Tries after one and after two more seconds.
    waitFor(m_first, QStringLiteral("nicht im Protokoll"), 3500);
    EXPECT_EQ(m_log.count(unreachable), 1) << m_log.toStdString();

    ASSERT_TRUE(router.Listen(port));
    ASSERT_TRUE(router.WaitForClient(30000));
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("wieder verbunden"))) << m_log.toStdString();
    router.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n");
    EXPECT_EQ(m_station.Receive().toStdString(),
              "ringscanmess0000004600000002410000000A08912345670000000A08912345670001");
    EXPECT_EQ(m_log.count(unreachable), 1) << m_log.toStdString();
}

TEST_F(RingscanProcess, HeadlessSendsAModemCall)
{
    TFakeModem modem;
    ASSERT_TRUE(modem.Start());
    startLineMonitor({}, modem.SlavePath());
    ASSERT_TRUE(modem.WaitForReceived("AT+VCID=1\r", 30000)) << m_log.toStdString();

    modem.Write("\r\nRING\r\n\r\nDATE = 1213\r\nTIME = 1843\r\nNMBR = 0891234567\r\n\r\n");
    // A modem reports no called number.
    EXPECT_EQ(m_station.Receive().toStdString(),
              "ringscanmess00000044000000000000000A08912345670000000A08912345670001");
    ::kill(pid_t(m_first.processId()), SIGTERM);
    EXPECT_EQ(finish(m_first), 0) << m_log.toStdString();
    EXPECT_FALSE(m_station.Pending());
}

TEST_F(RingscanProcess, WithoutADisplayItRunsHeadlessAndASecondStartEndsAtOnce)
{
    start(m_first, {});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("gestartet"))) << m_log.toStdString();
    const Run second = run({QStringLiteral("--headless")});
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.out.isEmpty()) << second.out.toStdString();
    EXPECT_TRUE(second.err.isEmpty()) << second.err.toStdString();
    EXPECT_EQ(m_first.state(), QProcess::Running);
    ::kill(pid_t(m_first.processId()), SIGINT);
    EXPECT_EQ(finish(m_first), 0) << m_log.toStdString();
}

TEST_F(RingscanProcess, TestCallReachesTheStationBesideARunningService)
{
    start(m_first, {QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("gestartet"))) << m_log.toStdString();
    const Run test = run({QStringLiteral("--test-call")});
    EXPECT_EQ(test.code, 0) << test.err.toStdString();
    EXPECT_TRUE(test.out.contains(QString::fromLatin1(TestMessage))) << test.out.toStdString();
    EXPECT_TRUE(test.out.contains(QStringLiteral("127.0.0.1:%1").arg(m_station.Port())));
    EXPECT_EQ(m_station.Receive(), TestMessage);
}

TEST_F(RingscanProcess, TestCallThatCannotBeSentSaysWhy)
{
    TRingscanSettings s = loopbackSettings(m_station.Port());
    s.LocalBroadcast = false;
    s.BroadcastAddress = QStringLiteral("kein.netz");
    store(s);
    const Run test = run({QStringLiteral("--test-call")});
    EXPECT_EQ(test.code, 1);
    EXPECT_TRUE(test.err.contains(
        QStringLiteral("Testanruf an kein.netz:%1 nicht gesendet").arg(m_station.Port())))
        << test.err.toStdString();
    EXPECT_TRUE(test.out.isEmpty());
}

TEST_F(RingscanProcess, HelpVersionAndWrongArguments)
{
    const Run help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--test-call")));
    const Run version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("ringscan ")));
    const Run wrong = run({QStringLiteral("--gibtsnicht")});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("unbekanntes Argument '--gibtsnicht'")));
}

} // namespace
