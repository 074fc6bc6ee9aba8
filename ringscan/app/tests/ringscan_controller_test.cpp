// The controller with a station on loopback: what is sent, what is listed,
// and the CAPI monitor through the real libcapi20 and the fake server.

#include "capi_test_support.h"
#include "cp_moni.h"
#include "ringscan_controller.h"
#include "ringscan_test_support.h"
#include "udp_comm.h"

#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::test;

namespace {

// Each test gets a station to receive datagrams and a controller that reads the settings stored by
// start.
class Controller : public TRingscanSettingsTest
{
protected:
    // A controller whose settings point at the station.
    void start(TRingscanSettings s)
    {
        store(s);
        // On failure the sender's own error is printed.
        ASSERT_TRUE(controller.Start()) << controller.SenderError().toStdString();
    }
    // The datagram the test button's call is expected to produce, compared byte for byte.
    QByteArray testMessage() const
    {
        return QByteArrayLiteral("ringscanmess0000004A00000002410000000C0700493817260000000C0700493"
                                 "817260001");
    }

    TStation station;
    TRingscanController controller;
};

struct CallCase
{
    const char *name;
    QStringList prefixes;
    const char *msn;
    const char *calling;
    const char *called;
    uint16_t cip;
    int source;
    // listed means ProcessCall returns an item and callProcessed fires once; sent means the
    // station receives the built message.
    bool listed;
    const char *lookup;
    bool sent;
};

class Calls : public Controller, public ::testing::WithParamInterface<CallCase>
{};

TEST_P(Calls, AreFilteredSentAndListed)
{
    const CallCase &c = GetParam();
    TRingscanSettings s = loopbackSettings(station.Port());
    s.Prefixes = c.prefixes;
    s.InCommingMSN = QString::fromLatin1(c.msn);
    start(s);
    QSignalSpy listed(&controller, &TRingscanController::callProcessed);

    const auto item =
        controller.ProcessCall(QString::fromLatin1(c.calling), QString::fromLatin1(c.called), c.cip,
                               QStringLiteral("x"), c.source);
    ASSERT_EQ(item.has_value(), c.listed);
    ASSERT_EQ(listed.count(), c.listed ? 1 : 0);
    if (c.listed) {
        EXPECT_EQ(item->Lookup.toStdString(), c.lookup);
        EXPECT_EQ(item->Sent, c.sent);
        EXPECT_EQ(item->Calling.toStdString(), c.calling);
        EXPECT_EQ(item->Port, station.Port());
        // Every listed item is expected to be local-only under loopbackSettings.
        EXPECT_TRUE(item->LocalOnly);
    }
    if (c.sent) {
        TISDNInCall call;
        call.CalledPartyNumber = QString::fromLatin1(c.called);
        call.CallingPartyNumber = QString::fromLatin1(c.calling);
        call.LookupNumber = QString::fromLatin1(c.lookup);
        call.CipValue = c.cip;
        // The expected bytes come from BuildCallMessage on the same fields, so the test checks
        // that the controller sends what the builder makes.
        EXPECT_EQ(station.Receive(), BuildCallMessage(call));
    }
    // Whatever was not sent did not arrive: the next datagram is that of a
    // call that no prefix of the table touches.
    controller.TapiCall(nullptr, QStringLiteral("5551234"), QString());
    EXPECT_EQ(station.Receive(),
              QByteArray("ringscanmess0000003E000000000000000755512340000000755512340001"));
}

// The cases show a call is sent only when it is a voice call with a non-empty lookup number and,
// for CAPI, with no MSN filter or the matching called number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Calls,
    ::testing::Values(
        CallCase{"Speech", {}, "", "0891234", "41", 1, CallSourceCapi, true, "0891234", true},
        CallCase{"Telephony", {}, "", "0891234", "41", 16, CallSourceCapi, true, "0891234", true},
        CallCase{"NoProfile", {}, "", "0891234", "41", 0, CallSourceCapi, true, "0891234", true},
        CallCase{"Audio", {}, "", "0891234", "41", 4, CallSourceCapi, true, "0891234", true},
        CallCase{"FaxNeitherSentNorListed",
                 {},
                 "",
                 "0891234",
                 "41",
                 17,
                 CallSourceCapi,
                 false,
                 "",
                 false},
        CallCase{
            "PrefixesLongFirst", {"00", "0"}, "", "001", "41", 1, CallSourceCapi, true, "1", true},
        CallCase{"PrefixesShortFirst",
                 {"0", "00"},
                 "",
                 "001",
                 "41",
                 1,
                 CallSourceCapi,
                 true,
                 "01",
                 true},
        CallCase{"PlusAndBlank", {}, "", "+1 2", "41", 1, CallSourceCapi, true, "12", true},
        // The MSN filter is for CAPI calls only.
        CallCase{"CapiToOtherMsnListedNotSent",
                 {},
                 "41",
                 "0891234",
                 "42",
                 1,
                 CallSourceCapi,
                 true,
                 "0891234",
                 false},
        CallCase{"CapiToTheMsnSent",
                 {},
                 "41",
                 "0891234",
                 "41",
                 1,
                 CallSourceCapi,
                 true,
                 "0891234",
                 true},
        CallCase{"LineCallToOtherNumberSent",
                 {},
                 "41",
                 "0891234",
                 "42",
                 1,
                 CallSourceTapi,
                 true,
                 "0891234",
                 true},
        // A withheld or unreadable caller.
        CallCase{"EmptyCallerListedNotSent", {}, "", "", "", 1, CallSourceTapi, true, "", false},
        CallCase{"PrefixEatsEverything",
                 {"0891234"},
                 "",
                 "0891234",
                 "41",
                 1,
                 CallSourceCapi,
                 true,
                 "",
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

// A line-monitor call has no CIP, yet it is listed and sent like a speech call.
TEST_F(Controller, LineMonitorCallsAreSpeechCalls)
{
    start(loopbackSettings(station.Port()));
    QSignalSpy listed(&controller, &TRingscanController::callProcessed);
    controller.TapiCall(nullptr, QStringLiteral("0891234567"), QString());
    ASSERT_EQ(listed.count(), 1);
    // The first emission's first argument, unpacked as the listed entry.
    const auto item = listed.first().first().value<TCallerItem>();
    EXPECT_EQ(item.Source, CallSourceTapi);
    EXPECT_EQ(station.Receive(),
              QByteArray("ringscanmess00000044000000000000000A08912345670000000A08912345670001"));
}

TEST_F(Controller, TestCallWithABroadcastAddressShowsThePortAlone)
{
    // A broadcast address inside 127/8 stays on this machine.
    TStation anyStation(QHostAddress::AnyIPv4);
    TRingscanSettings s = loopbackSettings(anyStation.Port());
    s.LocalBroadcast = false;
    s.BroadcastAddress = QStringLiteral("127.255.255.255");
    start(s);
    const auto item = controller.TestCall();
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->Sent);
    // A test call's port cell carries neither a monitor text nor, since LocalBroadcast is off, the
    // "L".
    EXPECT_EQ(PortText(*item), QString::number(anyStation.Port()));
    EXPECT_EQ(anyStation.Receive(), testMessage());
}

TEST_F(Controller, AFailedSendIsNotShownAsSent)
{
    TRingscanSettings s = loopbackSettings(station.Port());
    s.LocalBroadcast = false;
    // A target the sender cannot reach by name.
    s.BroadcastAddress = QStringLiteral("kein.netz");
    start(s);
    const auto item = controller.TestCall();
    ASSERT_TRUE(item);
    // The item is still returned and listed, but it is marked unsent and the sender error names
    // the target.
    EXPECT_FALSE(item->Sent);
    EXPECT_TRUE(controller.SenderError().contains(QStringLiteral("kein.netz")));
}

TEST_F(Controller, ChangedPortOrLocalFlagReopenTheSender)
{
    start(loopbackSettings(station.Port()));
    TStation other;
    TRingscanSettings s = controller.Settings();
    s.ServerPort = other.Port();
    ASSERT_TRUE(controller.ApplySettings(s));
    // A changed port reopens the sender on the new port before the next call.
    EXPECT_EQ(controller.Sender().ClientPort(), other.Port());
    ASSERT_TRUE(controller.TestCall());
    EXPECT_EQ(other.Receive(), testMessage());
    // Nothing may reach the old station after the switch.
    EXPECT_FALSE(station.Pending());

    // Local only switched off: the datagrams go to the broadcast address.
    TStation anyStation(QHostAddress::AnyIPv4);
    s.ServerPort = anyStation.Port();
    s.LocalBroadcast = false;
    s.BroadcastAddress = QStringLiteral("127.255.255.255");
    ASSERT_TRUE(controller.ApplySettings(s));
    EXPECT_FALSE(controller.Sender().LocalOnly());
    const auto item = controller.TestCall();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->LocalOnly);
    EXPECT_EQ(anyStation.Receive(), testMessage());

    // And the next start reads what was applied.
    EXPECT_EQ(LoadRingscanSettings().ServerPort, anyStation.Port());
}

TEST_F(Controller, StartDelayZeroWaitsOneSecond)
{
    TRingscanSettings s = loopbackSettings(station.Port());
    s.StartInt = 0;
    start(s);
    // The delay is StartInt seconds times 1000 ms, with 0 raised to one second; 7 gives 7000.
    EXPECT_EQ(controller.StartDelayMs(), 1000);
    s.StartInt = 7;
    controller.ApplySettings(s);
    EXPECT_EQ(controller.StartDelayMs(), 7000);
}

// ---------------------------------------------------------------------------

class ControllerCapi : public Controller
{
protected:
    void SetUp() override
    {
        // The base fixture's settings set-up runs first, then FreshCapiServer, before any
        // controller touches CAPI.
        Controller::SetUp();
        FreshCapiServer();
    }
    static TFakeCapiServer &server() { return TCapiTestSite::Instance().Server(); }

    // The controllers of the LISTEN_REQs that reached the server, one per
    // registration, in the order of the registrations (each has a connection
    // of its own, and the server may see them interleaved). The listen
    // request that wakes the receiver at every release (CIP mask 2) is none.
    static std::vector<uint32_t> listens()
    {
        std::vector<std::pair<int, uint32_t>> found;
        for (const auto &e : server().Events()) {
            // Message events with command 0x0580 are the listen requests. Offset 16 holds the CIP
            // mask that excludes the wake-up request, and offset 8 holds the controller.
            if (e.kind == TFakeCapiEvent::Message && e.Cmd() == 0x0580 && e.DWordAt(16) != 2)
                found.emplace_back(e.connection, e.DWordAt(8));
        }
        // A stable sort by connection keeps each connection's requests in the order the server saw
        // them.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<uint32_t> controllers;
        for (const auto &f : found)
            controllers.push_back(f.second);
        return controllers;
    }
    bool waitForListens(size_t count)
    {
        // Waits until at least count listen requests have arrived; false if they never do.
        return waitUntil([&] { return listens().size() >= count; });
    }
};

TEST_F(ControllerCapi, ACapiCallReachesTheStation)
{
    start(loopbackSettings(station.Port()));
    controller.InitMonitors();
    EXPECT_TRUE(controller.CapiAvailable());
    EXPECT_EQ(controller.StartMonitors(true, true), QString());
    ASSERT_TRUE(waitForListens(2));
    // Two registrations, both listening on controller 1.
    EXPECT_EQ(listens(), std::vector<uint32_t>({1, 1}));
    // The line monitor has no devices here.
    EXPECT_FALSE(controller.TapiAvailable());
    EXPECT_EQ(controller.TapiErrorText(), QStringLiteral("Tapi kann nicht initialisiert werden"));

    // A CAPI connect indication to the called number "41" must arrive at the station as a
    // datagram.
    ASSERT_TRUE(server().Send(ConnectInd(0x0101, 1, "41", 0x21, "891234", 7)));
    EXPECT_EQ(station.Receive(),
              QByteArray("ringscanmess0000004000000002410000000708912340000000708912340001"));
}

TEST_F(ControllerCapi, SwitchedOffCapiListensOnTheSilentController)
{
    TRingscanSettings s = loopbackSettings(station.Port());
    s.UseCapi = false;
    start(s);
    controller.InitMonitors();
    EXPECT_TRUE(controller.CapiAvailable());
    EXPECT_FALSE(controller.CapiRunning());
    EXPECT_EQ(controller.StartMonitors(true, true), QString());
    // With CAPI switched off the last listen goes to controller 55.
    ASSERT_TRUE(waitUntil([] { return !listens().empty() && listens().back() == 55; }));
    // Starting the monitors leaves it there.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(listens().back(), 55u);
}

TEST_F(ControllerCapi, UntickingAndSavingStopsTheMonitorAtOnce)
{
    start(loopbackSettings(station.Port()));
    controller.InitMonitors();
    controller.StartMonitors(true, true);
    ASSERT_TRUE(controller.CapiRunning());

    TRingscanSettings s = controller.Settings();
    s.UseCapi = false;
    // The new settings are applied before the restart, so StartMonitors reads UseCapi as false and
    // does not start CAPI.
    controller.ApplySettings(s);
    controller.StopMonitors(true, false);
    EXPECT_EQ(controller.StartMonitors(true, false), QString());
    EXPECT_FALSE(controller.CapiRunning());
    // The third listen is the switch back to controller 55 after the stop.
    ASSERT_TRUE(waitForListens(3));
    EXPECT_EQ(listens().back(), 55u);
}

TEST_F(ControllerCapi, AFailedStartNamesTheCapiError)
{
    start(loopbackSettings(station.Port()));
    controller.InitMonitors();
    ASSERT_TRUE(controller.CapiAvailable());
    // The server answers registration with info 0x1002, and the start is expected to fail.
    server().SetRegisterInfo(0x1002);
    const QString message = controller.StartMonitors(true, true);
    EXPECT_TRUE(message.startsWith(QStringLiteral("CAPI 2.0 konnte nicht initialisiert werden. (")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(u')'));
    // The message is both returned and kept as the CAPI error text.
    EXPECT_EQ(controller.CapiErrorText(), message);
    EXPECT_FALSE(controller.CapiRunning());
}

} // namespace
