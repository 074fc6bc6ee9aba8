// The built ringscan as a shop runs it. Each test has its own home (with
// ~/.capi20rc for the fake CAPI server), runtime folder and settings, and a
// station on loopback.

#include "fake_capi_server.h"
#include "fake_line_peers.h"
#include "notify_listener.h"
#include "ringscan_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>
#include <unistd.h>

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
        for (auto it = m_extraEnv.cbegin(); it != m_extraEnv.cend(); ++it)
            e.insert(it.key(), it.value());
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
    // The CAPI server is back: the service listens again by itself and
    // hears the next call.
    void resumeCapiAndHearACall()
    {
        ASSERT_TRUE(m_capi.Resume());
        ASSERT_TRUE(waitFor(m_first, QStringLiteral("CAPI: überwacht wieder Controller 1")))
            << m_log.toStdString();
        ASSERT_TRUE(m_capi.Send(ConnectInd(0x0101, 1, "41", 0x21, "891234", 7)));
        EXPECT_EQ(m_station.Receive(),
                  QByteArray("ringscanmess0000004000000002410000000708912340000000708912340001"));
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
    QMap<QString, QString> m_extraEnv;
};

// How long a stop may take, whatever the sources do.
constexpr qint64 StopLimitMs = 2000;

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
    const QString retrying = QStringLiteral("neue Anmeldung wird versucht");
    ASSERT_TRUE(waitFor(m_first, retrying)) << m_log.toStdString();
    // Away for several tries (after 1, 2 and 4 s): said once.
    QElapsedTimer away;
    away.start();
    while (away.elapsed() < 3500)
        waitFor(m_first, QStringLiteral("nie"), 100);
    EXPECT_EQ(m_log.count(retrying), 1) << m_log.toStdString();

    resumeCapiAndHearACall();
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
    // Pulled out while it was open from the start.
    modem.Stop();
    EXPECT_TRUE(waitFor(m_first, QStringLiteral("verloren"))) << m_log.toStdString();
    ::kill(pid_t(m_first.processId()), SIGTERM);
    EXPECT_EQ(finish(m_first), 0) << m_log.toStdString();
    EXPECT_FALSE(m_station.Pending());
}

// A USB modem: not plugged in when the service starts, then plugged in;
// two callers within the ring pause; pulled out (the terminal hangs up) and
// plugged in again. The device path is a link, as udev names a USB modem.
TEST_F(RingscanProcess, HeadlessWaitsForTheModemSeesEveryCallerAndReopensAPulledOne)
{
    const QString link = m_tmp.filePath(QStringLiteral("ttyModem%1").arg(::getpid()));
    startLineMonitor({}, link);
    const QString missing = QStringLiteral("Modem %1 nicht gefunden").arg(link);
    ASSERT_TRUE(waitFor(m_first, missing)) << m_log.toStdString();
    EXPECT_TRUE(waitFor(m_first, QStringLiteral("Leitung: Caller-ID-Modem"))) << m_log.toStdString();

    auto modem = std::make_unique<TFakeModem>();
    ASSERT_TRUE(modem->Start());
    ASSERT_TRUE(QFile::link(modem->SlavePath(), link));
    ASSERT_TRUE(modem->WaitForReceived("AT+VCID=1\r", 60000)) << m_log.toStdString();
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("Modem %1 wieder da").arg(link)))
        << m_log.toStdString();

    // The second caller rings in right after the first one hung up.
    modem->Write("\r\nRING\r\n\r\nDATE = 1213\r\nTIME = 1843\r\nNMBR = 0891234567\r\n\r\n"
                 "\r\nRING\r\n");
    EXPECT_EQ(m_station.Receive().toStdString(),
              "ringscanmess00000044000000000000000A08912345670000000A08912345670001");
    modem->Write("\r\nRING\r\n\r\nDATE = 1213\r\nTIME = 1843\r\nNMBR = 0301234\r\n\r\n"
                 "\r\nRING\r\n");
    EXPECT_EQ(m_station.Receive().toStdString(),
              "ringscanmess0000003E000000000000000703012340000000703012340001");

    // Pulled out: one warning, and no busy loop on the dead terminal.
    ASSERT_TRUE(QFile::remove(link));
    modem->Stop();
    const QString lost = QStringLiteral("Modem %1 verloren").arg(link);
    ASSERT_TRUE(waitFor(m_first, lost)) << m_log.toStdString();
    const double cpuBefore = CpuSeconds(m_first.processId());
    waitFor(m_first, QStringLiteral("nicht im Protokoll"), 3000);
    EXPECT_LT(CpuSeconds(m_first.processId()) - cpuBefore, 1.0) << "ringscan spins while the modem is away";
    EXPECT_EQ(m_log.count(lost), 1) << m_log.toStdString();

    TFakeModem back;
    ASSERT_TRUE(back.Start());
    ASSERT_TRUE(QFile::link(back.SlavePath(), link));
    ASSERT_TRUE(back.WaitForReceived("AT+VCID=1\r", 60000)) << m_log.toStdString();
    back.Write("RING;0891111\r\nRING;0891111\r\n");
    EXPECT_EQ(m_station.Receive().toStdString(),
              "ringscanmess0000003E000000000000000708911110000000708911110001");
    EXPECT_GE(StopTime(m_first, &m_log), 0) << m_log.toStdString();
    EXPECT_FALSE(m_station.Pending());
}

// CAPI releases nothing between calls: a call that comes right after the
// one before has ended is heard, and the log has one line per call.
TEST_F(RingscanProcess, HeadlessHearsCapiCallsBackToBackWithOneLogLineEach)
{
    start(m_first, {QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("CAPI: überwacht Controller 1")))
        << m_log.toStdString();
    for (uint16_t i = 0; i < 3; ++i) {
        const uint32_t plci = 0x0101 + (i << 8);
        ASSERT_TRUE(m_capi.Send(ConnectInd(plci, 1, "41", 0x21, "891234" + QByteArray::number(i),
                                           uint16_t(7 + 2 * i))));
        const QByteArray calling = "0891234" + QByteArray::number(i);
        ASSERT_EQ(m_station.Receive(), "ringscanmess000000420000000241" "00000008" + calling +
                                           "00000008" + calling + "0001")
            << i << m_log.toStdString();
        ASSERT_TRUE(m_capi.Send(DisconnectInd(plci, 0x3490, uint16_t(8 + 2 * i))));
    }
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("Anruf (CAPI) von \"08912342\"")))
        << m_log.toStdString();
    EXPECT_GE(StopTime(m_first, &m_log), 0) << m_log.toStdString();
    EXPECT_FALSE(m_log.contains(QStringLiteral("angemeldet"))) << m_log.toStdString();
    EXPECT_FALSE(m_log.contains(QStringLiteral("abgemeldet"))) << m_log.toStdString();
    EXPECT_FALSE(m_log.contains(u'\r'));
}

// A CAPI server that accepts the connection but never answers: the router
// is heard all the same, the outage is one warning, and SIGTERM ends the
// program at once, at the start and at a registration mid-run.
TEST_F(RingscanProcess, HeadlessIsNotHeldByACapiServerThatNeverAnswers)
{
    TFakeRouter router;
    ASSERT_TRUE(router.Listen());
    m_capi.SetMuted(true);
    startLineMonitor(router.Address(), QString::fromLatin1(NoModemPorts));
    ASSERT_TRUE(router.WaitForClient(60000)) << m_log.toStdString();
    router.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n");
    EXPECT_EQ(m_station.Receive(30000).toStdString(),
              "ringscanmess0000004600000002410000000A08912345670000000A08912345670001");
    const QString warning = QStringLiteral("neue Anmeldung wird versucht");
    ASSERT_TRUE(waitFor(m_first, warning)) << m_log.toStdString();
    // Tries after 1 and 2 s: not a word more about CAPI.
    waitFor(m_first, QStringLiteral("nicht im Protokoll"), 3500);
    const qsizetype before = m_log.size();
    waitFor(m_first, QStringLiteral("nicht im Protokoll"), 3500);
    EXPECT_FALSE(m_log.mid(before).contains(QStringLiteral("CAPI"))) << m_log.toStdString();
    EXPECT_EQ(m_log.count(warning), 1) << m_log.toStdString();

    // Answers again: listens by itself.
    m_capi.SetMuted(false);
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("CAPI: überwacht wieder Controller 1")))
        << m_log.toStdString();
    ASSERT_TRUE(m_capi.Send(ConnectInd(0x0101, 1, "41", 0x21, "891234", 7)));
    EXPECT_EQ(m_station.Receive(),
              QByteArray("ringscanmess0000004000000002410000000708912340000000708912340001"));

    // Hangs mid-run: the connection breaks and the new registration waits.
    m_capi.SetMuted(true);
    m_capi.DropApplications();
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("Verbindung zum CAPI-Server verloren")))
        << m_log.toStdString();
    // Into the first new registration (one second after the loss).
    waitFor(m_first, QStringLiteral("nicht im Protokoll"), 1300);
    const qint64 stopped = StopTime(m_first, &m_log);
    EXPECT_GE(stopped, 0) << m_log.toStdString();
    EXPECT_LT(stopped, StopLimitMs) << m_log.toStdString();
}

TEST_F(RingscanProcess, HeadlessStopsAtOnceWhileTheFirstCapiRegistrationHangs)
{
    m_capi.SetMuted(true);
    start(m_first, {QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("gestartet"))) << m_log.toStdString();
    // Inside the first registration (StartInt 0: one second after the start).
    waitFor(m_first, QStringLiteral("nicht im Protokoll"), 1300);
    const qint64 stopped = StopTime(m_first, &m_log);
    EXPECT_GE(stopped, 0) << m_log.toStdString();
    EXPECT_LT(stopped, StopLimitMs) << m_log.toStdString();
}

// Both boxes boot after a power failure and the CAPI server comes up last.
TEST_F(RingscanProcess, HeadlessUsesACapiServerThatWasDownAtTheStart)
{
    m_capi.StopListening();
    start(m_first, {QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("neue Anmeldung wird versucht")))
        << m_log.toStdString();
    resumeCapiAndHearACall();
}

// A box set up only with 'orvan settings': CAPI off, a router, no first
// run yet. The test call leaves the first run alone, and every start of
// the service listens on the router, not only the first.
TEST_F(RingscanProcess, ABoxWithoutWindowListensOnTheLineAtEveryStart)
{
    TFakeRouter router;
    ASSERT_TRUE(router.Listen());
    TRingscanSettings s = loopbackSettings(m_station.Port());
    s.UseCapi = false;
    s.CallMonitorRouters = router.Address();
    // A fresh account: no first start behind it.
    ASSERT_TRUE(QFile::remove(settingsFile()));
    ASSERT_TRUE(SaveRingscanSettings(s));
    EXPECT_EQ(run({QStringLiteral("--test-call")}).code, 0);

    for (int startNo = 0; startNo < 2; ++startNo) {
        m_log.clear();
        start(m_first, {QStringLiteral("--headless")});
        ASSERT_TRUE(waitFor(m_first, QStringLiteral("- Leitung: ")));
        EXPECT_TRUE(m_log.contains(
            QStringLiteral("CAPI: ausgeschaltet - Leitung: Router-Anrufmonitor %1")
                .arg(router.Address())))
            << startNo << m_log.toStdString();
        EXPECT_GE(StopTime(m_first, &m_log), 0);
        // Switched off: CAPI is not even asked.
        EXPECT_FALSE(m_log.contains(QStringLiteral("CAPI-"))) << m_log.toStdString();
    }
}

// Under systemd (Type=notify, WatchdogSec=): ready, keep-alives, stopping.
TEST_F(RingscanProcess, ServiceManagerHearsReadyKeepAlivesAndTheStop)
{
    const QByteArray socket = m_tmp.filePath(QStringLiteral("notify")).toLocal8Bit();
    orvan::testing::NotifyListener manager(socket);
    ASSERT_TRUE(manager.bound());
    m_extraEnv = {{QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socket)},
                  {QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000")}};
    start(m_first, {QStringLiteral("--headless")});
    EXPECT_EQ(manager.receive(), "READY=1") << m_log.toStdString();
    EXPECT_EQ(manager.receive(), "WATCHDOG=1");
    EXPECT_EQ(manager.receive(), "WATCHDOG=1");
    EXPECT_GE(StopTime(m_first, &m_log), 0);
    QByteArray state;
    while ((state = manager.receive()) == "WATCHDOG=1") {
    }
    EXPECT_EQ(state, "STOPPING=1");
}

// An ssh session with a display that is gone: no abort, the program runs
// without windows as on a box without a display.
TEST_F(RingscanProcess, AnUnreachableDisplayRunsWithoutWindows)
{
    m_extraEnv = {{QStringLiteral("DISPLAY"), QStringLiteral(":97")}};
    start(m_first, {});
    ASSERT_TRUE(waitFor(m_first, QStringLiteral("gestartet"))) << m_log.toStdString();
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("die Anzeige \":97\" ist nicht erreichbar; ringscan läuft ohne Fenster")))
        << m_log.toStdString();
    EXPECT_GE(StopTime(m_first, &m_log), 0) << m_log.toStdString();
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

// A network without a default route (here a namespace of the test's own
// with nothing but loopback): the limited broadcast cannot go out, and the
// message says in German what to set.
TEST_F(RingscanProcess, TestCallWithoutADefaultRouteSaysWhatToSet)
{
    TRingscanSettings s = loopbackSettings(m_station.Port());
    s.LocalBroadcast = false;
    store(s);
    QProcess p;
    p.setProcessEnvironment(env());
    p.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral(RINGSCAN_PROGRAM),
                                        QStringLiteral("--test-call")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitCode() != 1 && err.contains(QStringLiteral("unshare")))
        GTEST_SKIP() << "no network namespace here: " << err.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("BroadcastAddress auf die Broadcast-Adresse")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Unable to"))) << err.toStdString();
}

TEST_F(RingscanProcess, HelpVersionAndWrongArguments)
{
    const Run help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--test-call")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("/usr/share/doc/orvan/ringscan.md")));
    const Run version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("ringscan ")));
    const Run wrong = run({QStringLiteral("--gibtsnicht")});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("unbekanntes Argument '--gibtsnicht'")));
}

} // namespace
