/*
 * Tests the caller message format and the UDP sender. BuildCallMessage is compared byte for byte
 * against fixed cases. TUDPComm is checked by sending over loopback to a Listener bound to a free
 * port. The GetPort lambda each test passes returns that listener's port, so the sender targets it
 * without any configured port. The tests cover sending to this machine only, sending to a set
 * broadcast address, reporting failures through ErrorString, and doing nothing while the
 * CanCommunicate callback returns false.
 */
#include "udp_comm.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace orvan;

namespace {

// One parameterised case. The name becomes the suffix of the test's name through the lambda at the
// end of the instantiation.
struct MessageCase
{
    const char *name;
    // Initialised in field order: called number, calling number, lookup number, CIP value.
    TISDNInCall call;
    const char *expected;
};

class CallMessage : public ::testing::TestWithParam<MessageCase>
{};

// Both sides are compared as std::string, so a mismatch prints the two texts in full.
TEST_P(CallMessage, IsBuiltByteForByte)
{
    EXPECT_EQ(BuildCallMessage(GetParam().call).toStdString(), GetParam().expected);
}

// Worked length for TestCall: the body is "00000002"+"41" (10 bytes), plus two 12-digit fields of
// 20 bytes each, plus "0001" (4 bytes), giving 54. Adding 12 for "ringscanmess" and 8 for the
// length field gives 74, which is 0x4A.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallMessage,
    ::testing::Values(
        MessageCase{"TestCall",
                    {"41", "070049381726", "070049381726", 1},
                    "ringscanmess0000004A00000002410000000C0700493817260000000C0700493817260001"},
        // A line that reports no called id: the length is zero and nothing follows it.
        MessageCase{"EmptyCalled",
                    {"", "0891234567", "0891234567", 1},
                    "ringscanmess00000044000000000000000A08912345670000000A08912345670001"},
        // Only the lookup number is reduced to digits.
        MessageCase{"PlusAndBlankKept",
                    {"42", "+1 2", "12", 16},
                    "ringscanmess00000038000000024200000004+1 200000002120010"}),
    [](const auto &info) { return std::string(info.param.name); });

// A listener on loopback that the sender's port setting points at.
struct Listener
{
    QUdpSocket socket;
    explicit Listener(const QHostAddress &address = QHostAddress::LocalHost)
    {
        // Port 0 lets the system pick any free port. A failed bind is recorded as a test failure,
        // but construction goes on.
        EXPECT_TRUE(socket.bind(address, 0));
    }
    uint16_t port() const { return socket.localPort(); }
    QByteArray receive()
    {
        // Waits up to 5 seconds, and only when nothing is already pending. A timeout returns an
        // empty array, which then fails the caller's comparison.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(5000))
            return {};
        // The buffer is sized to the pending datagram, so the whole datagram is read in one call.
        QByteArray data(int(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(data.data(), data.size());
        return data;
    }
};

TEST(UdpComm, LocalOnlySendsOneDatagramToThisMachine)
{
    Listener listener;
    // The port lambda ignores the kind and the default and always answers with the listener's
    // port.
    TUDPComm comm([] { return true; }, [&](int, uint16_t) { return listener.port(); });
    comm.SetServerEnabled(false);
    comm.SetLocalOnly(true);
    // No socket is open yet, so the port reads as 0.
    ASSERT_EQ(comm.ClientPort(), 0);
    ASSERT_TRUE(comm.OpenSockets());
    EXPECT_EQ(comm.ClientPort(), listener.port());

    const QByteArray message = BuildCallMessage({"41", "070049381726", "070049381726", 1});
    ASSERT_TRUE(comm.SendText(message, 0)) << comm.ErrorString().toStdString();
    EXPECT_EQ(listener.receive(), message);
    // Nothing else arrived, so exactly one datagram was sent.
    EXPECT_FALSE(listener.socket.hasPendingDatagrams());
}

TEST(UdpComm, BroadcastGoesToTheConfiguredAddress)
{
    // A broadcast address inside 127/8 stays on this machine, so the test
    // never broadcasts into a real network.
    Listener listener(QHostAddress::AnyIPv4);
    TUDPComm comm([] { return true; }, [&](int, uint16_t) { return listener.port(); });
    comm.SetBroadcastAddress(QStringLiteral("127.255.255.255"));
    ASSERT_TRUE(comm.OpenSockets());
    ASSERT_TRUE(comm.SendText("ringscanmess", 0)) << comm.ErrorString().toStdString();
    EXPECT_EQ(listener.receive(), QByteArray("ringscanmess"));
}

TEST(UdpComm, FailuresAreReportedNotSwallowed)
{
    // With no GetPort callback, OpenSockets falls back to DefaultPort.
    TUDPComm comm([] { return true; }, nullptr);
    EXPECT_FALSE(comm.SendText("x", 0)) << "not opened";
    EXPECT_FALSE(comm.ErrorString().isEmpty());

    ASSERT_TRUE(comm.OpenSockets());
    EXPECT_EQ(comm.ClientPort(), TUDPComm::DefaultPort);
    // A host name is refused without any lookup, and the error text quotes the name.
    comm.SetBroadcastAddress(QStringLiteral("kein.netz"));
    EXPECT_FALSE(comm.SendText("x", 0));
    EXPECT_TRUE(comm.ErrorString().contains(QStringLiteral("kein.netz")));

    comm.CloseSockets();
    EXPECT_EQ(comm.ClientPort(), 0);
}

TEST(UdpComm, NothingHappensWhileCommunicationIsOff)
{
    Listener listener;
    // With communication off, OpenSockets succeeds without making a socket, so ClientPort stays 0.
    // SendText returns true without sending, and the 200 ms wait shows that nothing arrived.
    TUDPComm comm([] { return false; }, [&](int, uint16_t) { return listener.port(); });
    comm.SetLocalOnly(true);
    EXPECT_TRUE(comm.OpenSockets());
    EXPECT_EQ(comm.ClientPort(), 0);
    EXPECT_TRUE(comm.SendText("x", 0));
    EXPECT_FALSE(listener.socket.waitForReadyRead(200));
}

} // namespace
