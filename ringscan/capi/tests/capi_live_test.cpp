// The layer and the monitor over the real libcapi20, which talks to the fake
// remote-CAPI server on loopback.

#include "capi_test_support.h"
#include "cp_hand.h"
#include "cp_moni.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::test;

namespace {

// Command words compared against TFakeCapiEvent::Cmd() of logged messages. A wrong value does not
// fail an expectation directly: it makes waitForMessage run into its timeout.
constexpr uint16_t ListenReq = 0x0580, AlertReq = 0x0180, ConnectResp = 0x0283,
                   ConnectActiveResp = 0x0383, DisconnectReq = 0x0480, DisconnectResp = 0x0483,
                   ConnectB3Resp = 0x8283;
// PLCI of the incoming call in most tests. The built responses carry it as "01 01 00 00", and
// DISCONNECT_REQ is checked for it with DWordAt(8).
constexpr uint32_t Plci = 0x0101;

// Spaces are stripped first so that fromHex sees an unbroken digit string; for example "0c 00"
// becomes the two bytes 0x0C and 0x00.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The application id depends on what else uses CAPI on this machine.
QString withoutApplId(QByteArray bytes)
{
    // Zeroes bytes 2 and 3 so that messages from different registrations compare equal. Anything
    // shorter than four bytes is left as it is. The result is spaced hex, so a failed EXPECT_EQ
    // shows readable bytes.
    if (bytes.size() >= 4)
        bytes[2] = bytes[3] = 0;
    return QString::fromLatin1(bytes.toHex(' '));
}

// Voluntary context switches of this process's CAPI receiver threads: how
// often they went to sleep, and so how often they woke up.
long receiverWakeUps()
{
    // Sums over every thread named capi-receiver. A thread whose comm or status file cannot be
    // read is skipped, so 0 also means that no such thread was found.
    long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        // The comm file ends in a newline, hence the trimmed() before the comparison.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "capi-receiver")
            continue;
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // Only voluntary switches count: a thread that was preempted did not sleep, so it did not
        // wake up. Text after the colon that does not parse counts as 0.
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return total;
}

// Each test starts with one controller, register info 0 and an empty event log, so messages() sees
// only this test's traffic.
class CapiLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TCapiTestSite::Instance().Ready());
        server().SetControllers(1);
        server().SetRegisterInfo(0);
        server().ClearEvents();
    }

    // Each use goes through TCapiTestSite::Instance(), so every test talks to the same fake
    // server.
    static TFakeCapiServer &server() { return TCapiTestSite::Instance().Server(); }

    // Returns a copy filtered to one command, in arrival order; events that come later do not
    // change it.
    static std::vector<TFakeCapiEvent> messages(uint16_t cmd)
    {
        std::vector<TFakeCapiEvent> found;
        for (const auto &e : server().Events()) {
            if (e.kind == TFakeCapiEvent::Message && e.Cmd() == cmd)
                found.push_back(e);
        }
        return found;
    }

    // Polls until at least count messages of the command have arrived, and returns false if
    // waitUntil gives up first.
    static bool waitForMessage(uint16_t cmd, size_t count = 1)
    {
        return waitUntil([&] { return messages(cmd).size() >= count; });
    }

    // Every event of the monitor, in order.
    void record(TCapiMonitor &m)
    {
        // Each callback appends one string in a fixed format; the bools are written as 0 and 1.
        m.OnStateChange = [this](bool a, bool b) {
            journal << QStringLiteral("state(%1,%2)").arg(int(a)).arg(int(b));
        };
        m.OnIncomingCall = [this](const QString &calling, const QString &called, uint16_t cip,
                                  const QString &text) {
            // The calling number, the called number, the CIP value and its text, for example
            // "call(0301234,41,1,speech)".
            journal << QStringLiteral("call(%1,%2,%3,%4)").arg(calling, called).arg(cip).arg(text);
        };
        m.OnDisconnectInfo = [this](uint16_t reject, uint16_t reason) {
            // Both codes are written as four lowercase hex digits, so reject 0xFFFF and reason
            // 0x3490 give "disconnect(ffff,3490)".
            journal << QStringLiteral("disconnect(%1,%2)")
                           .arg(reject, 4, 16, QLatin1Char('0'))
                           .arg(reason, 4, 16, QLatin1Char('0'));
        };
        m.OnDoResetCapi = [this](QObject *) { journal << QStringLiteral("reset"); };
    }

    bool journalHas(const QString &entry) const { return journal.contains(entry); }

    // Listens and waits until the confirmation has been handled too.
    void listen(TCapiMonitor &m, uint32_t controller, int rejectTimeOut)
    {
        // Counts the journal before the call and waits for two more entries. The clear() then lets
        // each test compare against only what follows.
        const qsizetype before = journal.size();
        ASSERT_TRUE(m.Listen(controller, rejectTimeOut)) << qPrintable(m.ErrorString());
        ASSERT_TRUE(waitUntil([&] { return journal.size() >= before + 2; }));
        journal.clear();
    }

    QStringList journal;
};

// With a one-hour tick only TimerTick() advances the ring timer. With rejectTimeOut 10, ticks 1 to
// 9 leave LastRejectCause at 0xFFFF, and the tenth ignores the call with cause 1 and stops the
// timer.
TEST_F(CapiLive, NationalCallRingsTenTicksAndIsIgnored)
{
    TCapiMonitor monitor;
    record(monitor);
    // The ring timer is ticked by hand: ten real seconds are too long.
    monitor.SetTickInterval(std::chrono::hours(1));
    listen(monitor, 1, 10);
    ASSERT_EQ(messages(ListenReq).size(), 1u);
    EXPECT_EQ(withoutApplId(messages(ListenReq)[0].bytes),
              withoutApplId(hex("1d 00 00 00 05 80 00 00 01 00 00 00 7f 00 00 00 fe 03 ff 1f 00 00 "
                                "00 00 02 00 80 01 80")));

    // The octet 0x21 is the national type, so the reported calling number gains a zero: 301234
    // becomes 0301234. The last argument, 7, comes back as the message number of the CONNECT_RESP.
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 1, "41", 0x21, "301234", 7)));
    ASSERT_TRUE(waitForMessage(AlertReq));
    EXPECT_EQ(withoutApplId(messages(AlertReq)[0].bytes),
              withoutApplId(hex("0d 00 00 00 01 80 00 00 01 01 00 00 00")));
    EXPECT_EQ(journal, QStringList({"state(1,0)", "call(0301234,41,1,speech)"}));
    EXPECT_TRUE(monitor.TimerRunning());

    // Nine manual ticks, one short of the timeout of 10.
    for (int tick = 1; tick < 10; ++tick) {
        monitor.TimerTick();
        EXPECT_EQ(monitor.LastRejectCause(), 0xFFFF) << "tick " << tick;
    }
    monitor.TimerTick();
    EXPECT_EQ(monitor.LastRejectCause(), 1);
    EXPECT_FALSE(monitor.TimerRunning());
    ASSERT_TRUE(waitForMessage(ConnectResp));
    const auto responses = messages(ConnectResp);
    ASSERT_EQ(responses.size(), 1u);
    // Reject 1 (ignore), with the message number of the CONNECT_IND.
    EXPECT_EQ(withoutApplId(responses[0].bytes),
              withoutApplId(hex("13 00 00 00 02 83 07 00 01 01 00 00 01 00 00 00 00 00 00")));
}

// Here the monitor's own 5 ms timer does the ticking. With a timeout of 3 the call is alerted
// first and then ignored without any manual tick.
TEST_F(CapiLive, RingTimerIgnoresTheCallByItself)
{
    TCapiMonitor monitor;
    record(monitor);
    monitor.SetTickInterval(std::chrono::milliseconds(5));
    listen(monitor, 1, 3);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 16, "41", 0x41, "5551234", 3)));
    ASSERT_TRUE(waitForMessage(ConnectResp));
    // WordAt(12) reads the reject word, which in the built CONNECT_RESP follows the 8-byte header
    // and the PLCI.
    EXPECT_EQ(messages(ConnectResp)[0].WordAt(12), 1);
    EXPECT_EQ(messages(AlertReq).size(), 1u);
    EXPECT_EQ(monitor.LastRejectCause(), 1);
}

// A timeout of 0 skips both the alert and the timer: the call is ignored as soon as it is
// reported.
TEST_F(CapiLive, RejectTimeOutZeroIgnoresAtOnceWithoutAlert)
{
    TCapiMonitor monitor;
    record(monitor);
    listen(monitor, 1, 0);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 16, "41", 0x41, "5551234", 4)));
    ASSERT_TRUE(waitUntil([&] { return journal.size() >= 3; }));
    // Once from AnswerCall, once from the call report; then the call.
    EXPECT_EQ(journal, QStringList({"state(0,0)", "state(0,0)", "call(5551234,41,16,telephony)"}));
    // Waiting for the CONNECT_RESP first is what makes the empty ALERT_REQ list below meaningful.
    ASSERT_TRUE(waitForMessage(ConnectResp));
    EXPECT_EQ(messages(ConnectResp)[0].WordAt(12), 1);
    // Puts go out in order: an ALERT_REQ would have come before.
    EXPECT_TRUE(messages(AlertReq).empty());
}

// The caller clears before any tick, so the disconnect path runs while the timer is still set.
TEST_F(CapiLive, CallerHangsUpWhileRinging)
{
    TCapiMonitor monitor;
    record(monitor);
    monitor.SetTickInterval(std::chrono::hours(1));
    listen(monitor, 1, 10);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 1, "41", 0x11, "4930123", 7)));
    ASSERT_TRUE(waitForMessage(AlertReq));
    EXPECT_TRUE(journalHas("call(04930123,41,1,speech)"));
    journal.clear();

    // Reason 0x3490, and message number 9, which the DISCONNECT_RESP has to echo.
    ASSERT_TRUE(server().Send(DisconnectInd(Plci, 0x3490, 9)));
    ASSERT_TRUE(waitUntil([&] { return journalHas("reset"); }));
    // The restart request comes after the hand-over of the DISCONNECT_IND.
    EXPECT_EQ(journal, QStringList({"disconnect(ffff,3490)", "state(0,1)", "reset"}));
    EXPECT_FALSE(monitor.TimerRunning());
    ASSERT_TRUE(waitForMessage(DisconnectResp));
    EXPECT_EQ(withoutApplId(messages(DisconnectResp)[0].bytes),
              withoutApplId(hex("0c 00 00 00 04 83 09 00 01 01 00 00")));

    // A late tick finds no call to answer.
    monitor.TimerTick();
    EXPECT_EQ(monitor.LastRejectCause(), 0xFFFF);
    // The result is ignored: this is a 50-unit pause that gives a stray CONNECT_RESP time to
    // arrive before the emptiness check.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(messages(ConnectResp).empty());
    EXPECT_EQ(journal.count("reset"), 1);
}

// SetUp configured one controller, so controller 2 is refused. Listen still returns true because
// the request went out; the error arrives later with the LISTEN_CONF.
TEST_F(CapiLive, ListenConfForMissingControllerSetsTheError)
{
    TCapiMonitor monitor;
    EXPECT_TRUE(monitor.Listen(2, 10));
    ASSERT_TRUE(waitUntil([&] { return monitor.Error() != 0; }));
    EXPECT_EQ(monitor.Error(), 0x2002u);
    EXPECT_EQ(monitor.ErrorString(), QStringLiteral("illegal Controller/PLCI/NCCI ($2002)"));
}

TEST_F(CapiLive, AcceptedCallRefusesTheB3ConnectionAndClears)
{
    TCapiMonitor monitor;
    record(monitor);
    // Setting reject to 0 makes the monitor accept without alerting, and it answers with B
    // protocols 1, 1, 0.
    monitor.OnRejectCallQuestion = [](const QString &, const QString &, uint16_t,
                                      uint16_t &reject) { reject = 0; };
    listen(monitor, 1, 10);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 1, "41", 0x21, "301234", 7)));
    ASSERT_TRUE(waitForMessage(ConnectResp));
    // Reject 0 with B1 = 1, B2 = 1, B3 = 0 and three empty configurations.
    EXPECT_EQ(withoutApplId(messages(ConnectResp)[0].bytes),
              withoutApplId(hex("1c 00 00 00 02 83 07 00 01 01 00 00 00 00 09 01 00 01 00 00 00 00 "
                                "00 00 00 00 00 00")));
    EXPECT_EQ(monitor.LastRejectCause(), 0);
    EXPECT_TRUE(messages(AlertReq).empty());

    // Command 0x03 with subcommand 0x82 is the CONNECT_ACTIVE_IND pair. Its response must carry
    // the same message number, 8.
    ASSERT_TRUE(server().Send(CapiMessage(0x03, 0x82, 8, hex("01 01 00 00 00 00 00"))));
    ASSERT_TRUE(waitForMessage(ConnectActiveResp));
    EXPECT_EQ(messages(ConnectActiveResp)[0].MessageNumber(), 8);

    journal.clear();
    // A CONNECT_B3_IND for NCCI 0x00010101 is refused with reject 2, followed by a DISCONNECT_REQ
    // on the PLCI. The only journal entry is one state change.
    ASSERT_TRUE(server().Send(CapiMessage(0x82, 0x82, 9, hex("01 01 01 00 00"))));
    ASSERT_TRUE(waitForMessage(DisconnectReq));
    const auto b3 = messages(ConnectB3Resp);
    ASSERT_EQ(b3.size(), 1u);
    EXPECT_EQ(withoutApplId(b3[0].bytes),
              withoutApplId(hex("0f 00 00 00 82 83 09 00 01 01 01 00 02 00 00")));
    EXPECT_EQ(messages(DisconnectReq)[0].DWordAt(8), Plci);
    EXPECT_EQ(journal, QStringList({"state(0,0)"}));
}

// No-disturb mode accepts with reject 0 straight away. Type 0x01 with no digits reports an empty
// calling number, and CIP 10 has no text.
TEST_F(CapiLive, NoDisturbModeAcceptsAtOnce)
{
    TCapiMonitor monitor;
    record(monitor);
    monitor.SetNoDisturbMode(true);
    listen(monitor, 1, 10);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 10, "41", 0x01, "", 2)));
    ASSERT_TRUE(waitUntil([&] { return journal.size() >= 3; }));
    // Withheld number, CIP value without a text.
    EXPECT_EQ(journal, QStringList({"state(0,0)", "state(0,0)", "call(,41,10,)"}));
    ASSERT_TRUE(waitForMessage(ConnectResp));
    EXPECT_EQ(messages(ConnectResp)[0].WordAt(12), 0);
}

TEST_F(CapiLive, ListenTwiceReleasesTheFirstApplicationBeforeRegisteringAgain)
{
    TCapiMonitor monitor;
    record(monitor);
    listen(monitor, 1, 10);
    listen(monitor, 1, 10);

    // Registration events identify the two applications by connection. The other three events are
    // located by index in the same log.
    const auto events = server().Events();
    std::vector<int> registered;
    for (const auto &e : events) {
        if (e.kind == TFakeCapiEvent::Registered)
            registered.push_back(e.connection);
    }
    ASSERT_EQ(registered.size(), 2u);
    const int first = registered[0], second = registered[1];
    // -1 means the event was not found; the ASSERT_GE checks below catch that for wake and closed.
    qsizetype wake = -1, closed = -1, again = -1;
    for (qsizetype i = 0; i < qsizetype(events.size()); ++i) {
        const auto &e = events[size_t(i)];
        // The release's listen request: speech only (CIP mask 2).
        if (e.kind == TFakeCapiEvent::Message && e.connection == first && e.Cmd() == ListenReq &&
            e.DWordAt(16) == 2)
            wake = i;
        if (e.kind == TFakeCapiEvent::Closed && e.connection == first)
            closed = i;
        if (e.kind == TFakeCapiEvent::Registered && e.connection == second)
            again = i;
    }
    ASSERT_GE(wake, 0);
    ASSERT_GE(closed, 0);
    // The release listen goes out before the first application closes, and the close comes before
    // the second registration.
    EXPECT_LT(wake, closed);
    EXPECT_LT(closed, again);
}

TEST_F(CapiLive, ListenFromInsideACallReportDoesNotDeadlock)
{
    TCapiMonitor monitor;
    record(monitor);
    bool relistened = false;
    monitor.OnIncomingCall = [&](const QString &, const QString &, uint16_t, const QString &) {
        // Listen is called from inside the OnIncomingCall report; the test fails by timeout if
        // that call blocks.
        relistened = monitor.Listen(1, 10);
    };
    listen(monitor, 1, 10);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 1, "41", 0x21, "301234", 7)));
    ASSERT_TRUE(waitUntil([&] { return relistened; }));
    // Three LISTEN_REQs in total: the first listen, the release of the first application, and the
    // new one.
    ASSERT_TRUE(waitForMessage(ListenReq, 3)); // first, release, second
    // A second call on PLCI 0x0201 with number 8 must be alerted, which shows that the new
    // registration receives messages.
    ASSERT_TRUE(server().Send(ConnectInd(0x0201, 1, "41", 0x21, "301234", 8)));
    ASSERT_TRUE(waitForMessage(AlertReq, 2));
}

// On a quiet line the receiver sleeps until a message comes; it used to
// wake ten times a second to look for a stop request.
TEST_F(CapiLive, QuietReceiverSleepsUntilAMessageComes)
{
    TCapiMonitor monitor;
    record(monitor);
    listen(monitor, 1, 10);
    // A count of 0 would mean no receiver thread was found, so the comparison after the sleep
    // would prove nothing.
    const long before = receiverWakeUps();
    ASSERT_GT(before, 0) << "no receiver thread found";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // At most two voluntary switches are allowed in one quiet second.
    EXPECT_LE(receiverWakeUps() - before, 2);

    // Proves the sleeping receiver still wakes for a real message.
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 1, "41", 0x21, "301234", 7)));
    ASSERT_TRUE(waitUntil([&] { return journalHas("call(0301234,41,1,speech)"); }));
}

TEST_F(CapiLive, DroppedServerIsReportedAndListenWorksWhenItIsBack)
{
    TCapiMonitor monitor;
    record(monitor);
    listen(monitor, 1, 10);

    // The journal gets one state change and then the reset request, and Error() holds
    // CapiErrConnectionLost.
    server().StopListening();
    ASSERT_TRUE(waitUntil([&] { return journalHas("reset"); }));
    EXPECT_EQ(journal, QStringList({"state(0,0)", "reset"}));
    EXPECT_EQ(monitor.Error(), CapiErrConnectionLost);
    EXPECT_EQ(monitor.ErrorString(), QStringLiteral("connection to the CAPI server lost."));

    // While the server is down a new registration fails...
    EXPECT_FALSE(monitor.Listen(1, 10));
    EXPECT_NE(monitor.Error(), 0u);
    EXPECT_EQ(monitor.Layer(), nullptr);

    // ...and once it is back, listening works again.
    ASSERT_TRUE(server().Resume());
    journal.clear();
    // The whole cycle works again after Resume: listen, then a call that is reported.
    listen(monitor, 1, 10);
    ASSERT_TRUE(server().Send(ConnectInd(Plci, 1, "41", 0x21, "301234", 7)));
    ASSERT_TRUE(waitUntil([&] { return journalHas("call(0301234,41,1,speech)"); }));
}

TEST_F(CapiLive, MessageCutOffByTheServerIsALostConnection)
{
    TCapiMonitor monitor;
    record(monitor);
    listen(monitor, 1, 10);
    // The frame announces 40 bytes and brings 12; then the server is silent.
    ASSERT_TRUE(server().SendRaw(hex("00 28 21 00 01 00 02 82 07 00 01 01 00 00")));
    // A longer wait limit than the other tests use, because the loss is noticed only when the rest
    // of the frame fails to come.
    ASSERT_TRUE(waitUntil([&] { return journalHas("reset"); }, 20000));
    EXPECT_EQ(monitor.Error(), CapiErrConnectionLost);
    // And the release does not wait for the rest of the message.
    ASSERT_TRUE(monitor.Listen(1, 10)) << qPrintable(monitor.ErrorString());
}

TEST_F(CapiLive, LayerAnswersUnknownDisconnectsAndSkipsBrokenMessages)
{
    // Drives the TCapi layer directly, without a monitor, so messages the layer handles itself can
    // be told apart from those it raises.
    TCapi layer(1, 2, 128);
    ASSERT_TRUE(layer.Registered()) << qPrintable(layer.CapiErrorText());
    std::vector<uint16_t> raised;
    int resets = 0;
    layer.OnMessage = [&](TConnection *, TCapiMessage &m, bool &) {
        raised.push_back(m.Header.Cmd());
    };
    layer.OnResetRequest = [&] { ++resets; };

    // There is no connection for PLCI 0x0999. The layer still answers with a DISCONNECT_RESP
    // carrying number 5, and does not raise the indication.
    ASSERT_TRUE(server().Send(DisconnectInd(0x0999, 0x3490, 5)));
    ASSERT_TRUE(waitForMessage(DisconnectResp));
    EXPECT_EQ(withoutApplId(messages(DisconnectResp)[0].bytes),
              withoutApplId(hex("0c 00 00 00 04 83 05 00 99 09 00 00")));

    // A length field shorter than the header, then one longer than the
    // receive buffer: both dropped, and the next message still comes.
    ASSERT_TRUE(server().Send(hex("04 00 01 00 04 82 00 00 01 01 00 00")));
    ASSERT_TRUE(server().Send(hex("ff ff 01 00 04 82 00 00 01 01 00 00")));
    // A LISTEN_CONF that follows the two broken frames. It is the only message raised, and no
    // reset is requested.
    ASSERT_TRUE(server().Send(CapiMessage(0x05, 0x81, 0, hex("01 00 00 00 00 00"))));
    ASSERT_TRUE(waitUntil([&] { return !raised.empty(); }));
    EXPECT_EQ(raised, std::vector<uint16_t>{0x0581});
    EXPECT_EQ(resets, 0);
}

} // namespace
