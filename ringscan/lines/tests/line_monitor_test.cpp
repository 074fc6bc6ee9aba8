// The line monitor against its fake peers: a router's call monitor on
// loopback and a caller-ID modem on a pseudo-terminal.

#include "fake_line_peers.h"
#include "line_sources.h"
#include "orvan_tapi_mon.h"
#include "udp_comm.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace orvan;
using namespace orvan::test;

namespace {

using Call = std::pair<QString, QString>; // caller, called

// Short pauses, so that a reconnect or a new ring sequence takes
// milliseconds.
TLineTimings fastTimings()
{
    TLineTimings t;
    t.reconnectFirstMs = 20;
    t.reconnectMaxMs = 160;
    t.ringPauseMs = 600;
    t.blockSettleMs = 30;
    return t;
}

// A monitor whose calls are collected.
struct Monitor
{
    TOrvanTapiMon mon;
    std::vector<Call> calls;

    Monitor()
    {
        mon.SetTimings(fastTimings());
        mon.SetListAllSerialPorts(false);
        QObject::connect(
            &mon, &TOrvanTapiMon::OnCall, &mon,
            [this](TOrvanTapiMon *sender, const QString &caller, const QString &called) {
                EXPECT_EQ(sender, &mon);
                calls.emplace_back(caller, called);
            });
    }
    bool open(uint32_t id)
    {
        mon.SetDeviceID(id);
        mon.OpenLine(true);
        return mon.LineActive();
    }
    bool waitForCalls(size_t n)
    {
        return RunUntil([&] { return calls.size() >= n; });
    }
};

// Collects the warnings and infos of the line monitors.
struct LogCapture
{
    static inline std::vector<std::pair<QtMsgType, QString>> *messages = nullptr;
    std::vector<std::pair<QtMsgType, QString>> captured;
    QtMessageHandler previous;

    LogCapture()
    {
        messages = &captured;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                if (messages && qstrcmp(context.category, "orvan.ringscan.lines") == 0 &&
                    type != QtDebugMsg)
                    messages->emplace_back(type, text);
            });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        messages = nullptr;
    }
    int count(QtMsgType type, const QString &part) const
    {
        int n = 0;
        for (const auto &[t, text] : captured)
            n += t == type && text.contains(part);
        return n;
    }
};

TEST(LineDevices, RoutersFirstThenPortsByName)
{
    TOrvanTapiMon mon;
    mon.SetRouters({QStringLiteral("192.168.178.1"), QStringLiteral("fritz.box:1013"),
                    QStringLiteral("[::1]:2000"), QStringLiteral(" "),
                    QStringLiteral("router:abc")});
    // Ports that do not exist: listing never opens them.
    mon.SetSerialPorts(
        {QStringLiteral("ttyUSB100"), QStringLiteral("ttyUSB90"), QStringLiteral("/dev/ttyACM90")});
    ASSERT_TRUE(mon.InitTapi());
    const QStringList expected = {
        QStringLiteral("Router-Anrufmonitor 192.168.178.1:1012"),
        QStringLiteral("Router-Anrufmonitor fritz.box:1013"),
        QStringLiteral("Router-Anrufmonitor [::1]:2000"),
        // A mistyped entry keeps its place, so the ids after it stay.
        QStringLiteral("Router-Anrufmonitor router:abc"),
        QStringLiteral("Caller-ID-Modem ttyACM90"),
        QStringLiteral("Caller-ID-Modem ttyUSB90"),
        QStringLiteral("Caller-ID-Modem ttyUSB100"),
    };
    ASSERT_EQ(mon.DeviceCount(), expected.size());
    for (int i = 0; i < mon.DeviceCount(); ++i) {
        EXPECT_EQ(mon.DeviceName(i), expected[i]);
        EXPECT_EQ(mon.DeviceID(i), uint32_t(i));
    }
    EXPECT_TRUE(mon.TapiErrorText().isEmpty());
}

TEST(LineDevices, NoDeviceFailsLikeAMachineWithoutTelephony)
{
    TOrvanTapiMon mon;
    mon.SetListAllSerialPorts(false);
    EXPECT_FALSE(mon.InitTapi());
    EXPECT_EQ(mon.DeviceCount(), 0);
    EXPECT_TRUE(mon.TapiErrorText().isEmpty());
}

TEST(LineDevices, OpenErrorsNameTheCause)
{
    const QString suffix = QStringLiteral("\rbeim Öffnen der Leitung.");
    TOrvanTapiMon mon;
    mon.SetRouters({QStringLiteral("router:99999")});
    // Named per process: the serial port's lock file is named after the
    // port, and parallel test runs must not meet there.
    const QString gone =
        QStringLiteral("/nonexistent/ttyGone%1").arg(QCoreApplication::applicationPid());
    mon.SetSerialPorts({gone});
    ASSERT_TRUE(mon.InitTapi());

    mon.SetDeviceID(7);
    mon.OpenLine(true);
    EXPECT_FALSE(mon.LineActive());
    EXPECT_EQ(mon.TapiErrorText(), QStringLiteral("LineErr_BadDeviceID") + suffix);

    mon.SetDeviceID(0);
    mon.OpenLine(true);
    EXPECT_FALSE(mon.LineActive());
    EXPECT_EQ(mon.TapiErrorText(), QStringLiteral("LineErr_InvalAddress (router:99999)") + suffix);

    // A modem that is not there (yet) is waited for like a router: the line
    // opens and says what keeps it from hearing calls.
    mon.SetDeviceID(1);
    mon.OpenLine(true);
    EXPECT_TRUE(mon.LineActive());
    EXPECT_TRUE(mon.LineProblemText().startsWith(QStringLiteral("Modem %1 nicht gefunden").arg(gone)))
        << mon.LineProblemText().toStdString();
    mon.OpenLine(false);
}

class RouterLine : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(router.Listen()); }
    void useRouters(const QStringList &routers)
    {
        m.mon.SetRouters(routers);
        ASSERT_TRUE(m.mon.InitTapi());
    }
    TFakeRouter router;
    Monitor m;
};

TEST_F(RouterLine, RingLinesAreCallsAndEverythingElseIsIgnored)
{
    useRouters({router.Address()});
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(router.WaitForClient());

    // An outgoing call, answered and ended; noise; an overlong line.
    router.Write("13.12.26 18:40:00;CALL;1;10;41;0301234;SIP0;\n"
                 "13.12.26 18:40:05;CONNECT;1;10;0301234;\n"
                 "13.12.26 18:41:00;DISCONNECT;1;55;\n"
                 "nonsense\n");
    router.Write(QByteArray(5000, '9') + "\n");
    // A RING split across three writes, with CR LF.
    router.Write("13.12.26 18:42:");
    RunFor(10);
    router.Write("10;RING;0;08912");
    RunFor(10);
    router.Write("34567;41;SIP0;\r\n");
    // Withheld.
    router.Write("13.12.26 18:43:10;RING;2;;42;SIP1;\n");
    ASSERT_TRUE(m.waitForCalls(2));
    RunFor(50);
    EXPECT_EQ(m.calls, (std::vector<Call>{{QStringLiteral("0891234567"), QStringLiteral("41")},
                                          {QString(), QStringLiteral("42")}}));
}

TEST_F(RouterLine, SurvivesARestartWithOneWarningAndOneInfo)
{
    LogCapture log;
    useRouters({router.Address()});
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(router.WaitForClient());
    router.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n");
    ASSERT_TRUE(m.waitForCalls(1));

    // The router restarts: the connection drops and nobody listens for a
    // while, long enough for several tries.
    router.StopListening();
    router.DropClient();
    RunFor(800);
    EXPECT_TRUE(m.mon.LineActive());
    ASSERT_TRUE(router.Listen());
    ASSERT_TRUE(router.WaitForClient());
    router.Write("13.12.26 18:50:00;RING;0;0301234;41;SIP0;\n");
    ASSERT_TRUE(m.waitForCalls(2));
    EXPECT_EQ(m.calls.back().first, QStringLiteral("0301234"));

    EXPECT_EQ(log.count(QtWarningMsg, QString()), 1);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("verloren")), 1);
    EXPECT_EQ(log.count(QtInfoMsg, QStringLiteral("wieder verbunden")), 1);
}

TEST_F(RouterLine, RouterNotYetListeningIsWaitedFor)
{
    const uint16_t port = router.Port();
    router.StopListening();
    useRouters({router.Address()});
    std::vector<QString> problems;
    QObject::connect(&m.mon, &TOrvanTapiMon::OnLineProblem, &m.mon,
                     [&](TOrvanTapiMon *, const QString &problem) { problems.push_back(problem); });
    ASSERT_TRUE(m.open(0)) << "the line is open while the router is away";
    EXPECT_TRUE(m.mon.TapiErrorText().isEmpty());
    // The window can say why no call comes, once, not once per try.
    RunFor(200);
    EXPECT_TRUE(m.mon.LineProblemText().contains(QStringLiteral("nicht erreichbar")))
        << m.mon.LineProblemText().toStdString();
    EXPECT_EQ(problems.size(), 1u);

    ASSERT_TRUE(router.Listen(port));
    ASSERT_TRUE(router.WaitForClient());
    router.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n");
    ASSERT_TRUE(m.waitForCalls(1));
    EXPECT_TRUE(m.mon.LineProblemText().isEmpty());
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[1].isEmpty());
}

TEST_F(RouterLine, OneLineAtATimeAndReopenOnAnotherDevice)
{
    TFakeRouter second;
    ASSERT_TRUE(second.Listen());
    useRouters({router.Address(), second.Address()});
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(router.WaitForClient());

    // Opening again, even with another id, keeps the open line.
    m.mon.SetDeviceID(1);
    m.mon.OpenLine(true);
    RunFor(50);
    EXPECT_EQ(router.Accepted(), 1);
    EXPECT_EQ(second.Accepted(), 0);

    m.mon.OpenLine(false);
    EXPECT_FALSE(m.mon.LineActive());
    ASSERT_TRUE(RunUntil([&] { return !router.HasClient(); }));
    // No call while closed, not even one handed in directly.
    m.mon.DoCall(QStringLiteral("1"), QStringLiteral("2"));
    EXPECT_TRUE(m.calls.empty());

    m.mon.OpenLine(true);
    ASSERT_TRUE(second.WaitForClient());
    second.Write("13.12.26 18:42:10;RING;0;0891234567;42;SIP0;\n");
    ASSERT_TRUE(m.waitForCalls(1));
    EXPECT_EQ(m.calls[0].second, QStringLiteral("42"));
    EXPECT_EQ(router.Accepted(), 1);
}

TEST_F(RouterLine, HandlerMayCloseTheLineInsideACall)
{
    useRouters({router.Address()});
    int calls = 0;
    QObject::connect(&m.mon, &TOrvanTapiMon::OnCall, &m.mon, [&] {
        ++calls;
        m.mon.OpenLine(false);
    });
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(router.WaitForClient());
    router.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n"
                 "13.12.26 18:42:11;RING;1;0301234;41;SIP0;\n");
    ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
    RunFor(50);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(m.mon.LineActive());
}

class ModemLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(modem.Start());
        m.mon.SetSerialPorts({modem.SlavePath()});
        ASSERT_TRUE(m.mon.InitTapi());
    }
    TFakeModem modem;
    Monitor m;
};

TEST_F(ModemLine, CallerIdIsSwitchedOnAndEachFormGivesOneCall)
{
    ASSERT_TRUE(m.open(0)) << m.mon.TapiErrorText().toStdString();
    ASSERT_TRUE(modem.WaitForReceived("AT+VCID=1\r"));

    // Number after the first RING, block split across writes, more RINGs.
    modem.Write("\r\nRING\r\n");
    RunFor(20);
    modem.Write("\r\nDATE = 1213\r\nTIME = 18");
    RunFor(20);
    modem.Write("42\r\nNMBR = 0891234567\r\nNAME = MUSTERMANN\r\n");
    ASSERT_TRUE(m.waitForCalls(1));
    modem.Write("\r\nRING\r\n\r\nRING\r\n");
    RunFor(800); // the pause that ends the ring sequence

    // Number before the RING, with nothing after the block but quiet.
    modem.Write("\r\nNMBR=0301234\r\n");
    ASSERT_TRUE(m.waitForCalls(2));
    modem.Write("\r\nRING\r\n");
    RunFor(800);

    // The number on the RING line itself, on every ring.
    modem.Write("RING;0891111\r\nRING;0891111\r\n");
    RunFor(800);

    // Withheld.
    modem.Write("\r\nRING\r\n\r\nNMBR = P\r\n\r\n");
    ASSERT_TRUE(m.waitForCalls(4));
    modem.Write("\r\nRING\r\n");
    RunFor(100);

    EXPECT_EQ(m.calls, (std::vector<Call>{{QStringLiteral("0891234567"), QString()},
                                          {QStringLiteral("0301234"), QString()},
                                          {QStringLiteral("0891111"), QString()},
                                          {QString(), QString()}}));
}

TEST_F(ModemLine, FallsBackWhenTheModemRefusesTheFirstCommand)
{
    modem.VcidAnswer = "\r\nERROR\r\n";
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(modem.WaitForReceived("AT#CID=1\r"));
    EXPECT_TRUE(modem.Received().startsWith("AT+VCID=1\r"));
}

TEST_F(ModemLine, AModemWithoutCallerIdStillReportsItsCalls)
{
    modem.VcidAnswer = modem.HashCidAnswer = "\r\nERROR\r\n";
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(modem.WaitForReceived("AT#CID=1\r"));
    modem.Write("\r\nRING\r\n\r\nRING\r\n");
    ASSERT_TRUE(m.waitForCalls(1));
    EXPECT_EQ(m.calls[0], Call());
    EXPECT_TRUE(m.mon.LineActive());
}

TEST_F(ModemLine, EveryOpenSwitchesCallerIdOnAgain)
{
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(modem.WaitForReceived("AT+VCID=1\r"));
    m.mon.OpenLine(false);
    ASSERT_TRUE(m.open(0));
    ASSERT_TRUE(RunUntil([&] { return modem.Received().count("AT+VCID=1\r") == 2; }));
}

TEST(ModemReplug, APulledOutModemIsReopenedWhenItIsBack)
{
    // The monitor opens a link that names whichever terminal plays the
    // modem, as a udev rule names a USB modem.
    QTemporaryDir dir;
    const QString link =
        dir.filePath(QStringLiteral("modem%1").arg(QCoreApplication::applicationPid()));
    auto modem = std::make_unique<TFakeModem>();
    ASSERT_TRUE(modem->Start());
    ASSERT_TRUE(QFile::link(modem->SlavePath(), link));
    Monitor m;
    m.mon.SetSerialPorts({link});
    ASSERT_TRUE(m.mon.InitTapi());
    ASSERT_TRUE(m.open(0)) << m.mon.TapiErrorText().toStdString();
    ASSERT_TRUE(modem->WaitForReceived("AT+VCID=1\r"));

    // Pulled out: the link goes first, as udev removes it; the terminal's
    // number may soon belong to another test process.
    ASSERT_TRUE(QFile::remove(link));
    modem->Stop();
    RunFor(100);
    EXPECT_TRUE(m.mon.LineActive());
    TFakeModem back;
    ASSERT_TRUE(back.Start());
    ASSERT_TRUE(QFile::link(back.SlavePath(), link));
    ASSERT_TRUE(back.WaitForReceived("AT+VCID=1\r"));
    back.Write("RING;0891234567\r\n");
    ASSERT_TRUE(m.waitForCalls(1));
    EXPECT_EQ(m.calls[0].first, QStringLiteral("0891234567"));
}

// The stations' side of a call: the monitor's calls become caller messages
// that a listener on loopback receives.
class LineToStations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
        comm.SetLocalOnly(true);
        ASSERT_TRUE(comm.OpenSockets());
        mon.SetListAllSerialPorts(false);
        QObject::connect(&mon, &TOrvanTapiMon::OnCall, &mon,
                         [&](TOrvanTapiMon *, const QString &caller, const QString &called) {
                             comm.SendText(BuildCallMessage({called, caller, caller, 1}));
                         });
    }
    QByteArray receive()
    {
        if (!RunUntil([&] { return listener.hasPendingDatagrams(); }))
            return {};
        QByteArray datagram(int(listener.pendingDatagramSize()), '\0');
        listener.readDatagram(datagram.data(), datagram.size());
        return datagram;
    }
    QUdpSocket listener;
    TUDPComm comm{[] { return true; }, [this](int, uint16_t) { return listener.localPort(); }};
    TOrvanTapiMon mon;
};

TEST_F(LineToStations, RouterRingBecomesTheExactCallerMessage)
{
    TFakeRouter router;
    ASSERT_TRUE(router.Listen());
    mon.SetRouters({router.Address()});
    ASSERT_TRUE(mon.InitTapi());
    mon.OpenLine(true);
    ASSERT_TRUE(router.WaitForClient());
    router.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n");
    EXPECT_EQ(receive().toStdString(),
              "ringscanmess0000004600000002410000000A08912345670000000A08912345670001");
}

TEST_F(LineToStations, ModemCallBecomesTheExactCallerMessage)
{
    TFakeModem modem;
    ASSERT_TRUE(modem.Start());
    mon.SetSerialPorts({modem.SlavePath()});
    ASSERT_TRUE(mon.InitTapi());
    mon.OpenLine(true);
    ASSERT_TRUE(modem.WaitForReceived("AT+VCID=1\r"));
    modem.Write("\r\nRING\r\n\r\nDATE = 1213\r\nTIME = 1842\r\nNMBR = 0891234567\r\n\r\n");
    // A modem reports no called number: its field is empty.
    EXPECT_EQ(receive().toStdString(),
              "ringscanmess00000044000000000000000A08912345670000000A08912345670001");
}

} // namespace

int main(int argc, char **argv)
{
    // Sockets, the serial port and the timers deliver through this thread's
    // event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
