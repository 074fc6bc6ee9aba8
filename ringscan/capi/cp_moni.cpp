/*
 * Watches incoming calls on one CAPI controller through a TCapi layer that it creates and owns.
 * Listen registers the layer, hooks its three events and sends LISTEN_REQ. A CONNECT_IND then asks
 * OnRejectCallQuestion for a decision: the call is rejected, accepted, or left alerting while a
 * timer counts down to a rejection with cause 1. AnswerCall sends the single CONNECT_RESP for the
 * call the monitor owns, and the later DISCONNECT_IND reports the cause it used. Every change is
 * passed to the user through OnStateChange.
 */
#include "cp_moni.h"

#include "cp_const.h"

#include <QTimer>

namespace orvan {

namespace {

// What the monitor listens for: cause, date/time, display, user-user data,
// call progression, facility and charging information; CIP values 1 to 9
// and 16 to 28 (bit 0, any match, stays clear).
constexpr uint32_t ListenInfoMask = 0x0000007F;
constexpr uint32_t ListenCipMask = 0x1FFF03FE;

// Means no reject cause has been chosen. It is the question's default answer, and DISCONNECT_IND
// reports it when AnswerCall never ran.
constexpr uint16_t NoReject = 0xFFFF;

} // namespace

QString ReportedCallingNumber(uint8_t octet1, const QString &digits)
{
    // A withheld number stays empty, whatever its type says.
    if (digits.isEmpty())
        return digits;
    // Bit 0x20 always gets a leading '0': octet 0x21 with "301234" gives "0301234". Bit 0x10 alone
    // gets it only when none is there yet.
    if (octet1 & 0x20)
        return u'0' + digits;
    if ((octet1 & 0x10) && !digits.startsWith(u'0'))
        return u'0' + digits;
    return digits;
}

TCapiMonitor::TCapiMonitor(QObject *parent) : QObject(parent) {}

TCapiMonitor::~TCapiMonitor()
{
    freeLayer();
}

void TCapiMonitor::copyError()
{
    if (!m_layer)
        return;
    // For error 0, CapiErrorText is empty, so the text becomes "OK". Without a layer, the last
    // error and text stay as they were.
    m_error = m_layer->Error();
    m_errorString = m_layer->CapiErrorText();
    if (m_errorString.isEmpty())
        m_errorString = QStringLiteral("OK");
}

void TCapiMonitor::freeLayer()
{
    if (!m_layer)
        return;
    TCapi *layer = m_layer;
    // Cleared before release, so any call that reaches the monitor from inside the release finds
    // no layer. The handlers are cut so that the dying layer raises nothing back into the monitor.
    m_layer = nullptr;
    layer->OnMessage = nullptr;
    layer->OnResetRequest = nullptr;
    layer->OnConnectionLost = nullptr;
    // The registration goes at once, the object when control is back in the
    // event loop: Listen may run inside one of the layer's own calls.
    layer->ReleaseApplication();
    layer->deleteLater();
}

void TCapiMonitor::stopTimer()
{
    if (m_timer)
        m_timer->stop();
}

bool TCapiMonitor::TimerRunning() const
{
    return m_timer && m_timer->isActive();
}

void TCapiMonitor::stateChange(bool userCanReject, bool userCanChangeNoDisturbMode)
{
    if (OnStateChange)
        OnStateChange(userCanReject, userCanChangeNoDisturbMode);
}

bool TCapiMonitor::Listen(uint32_t controller, int rejectTimeOut)
{
    m_error = 0;
    freeLayer();
    stopTimer();
    m_countdown = 0;
    m_controller = controller;
    m_rejectTimeOut = rejectTimeOut;

    // One logical connection, two B data blocks of 128 bytes: the monitor holds at most one call.
    m_layer = new TCapi(1, 2, 128, this);
    copyError();
    if (m_error != 0) {
        qCDebug(lcRingscanCapi, "CAPI-Überwachung startet nicht: %s", qPrintable(m_errorString));
        TCapi *layer = m_layer;
        m_layer = nullptr;
        // Deleted at once rather than later: no handler is set yet, and the layer is not on the
        // stack.
        delete layer;
        return false;
    }
    m_layer->OnMessage = [this](TConnection *c, TCapiMessage &m, bool &respond) {
        onMessage(c, m, respond);
    };
    m_layer->OnResetRequest = [this] {
        if (OnDoResetCapi)
            OnDoResetCapi(this);
    };
    m_layer->OnConnectionLost = [this] {
        copyError();
        m_countdown = 0;
        stopTimer();
        stateChange(false, false);
    };

    const bool put = m_layer->PutMessage(std::make_unique<TListenReq>(
        controller, ListenInfoMask, ListenCipMask, 0, TCallingPartyNumber(0x00, 0x80, {}),
        TCallingPartySubAddress(0x80, {})));
    // A refused LISTEN_REQ leaves Error() set, so copyError makes Listen return false.
    if (!put) {
        copyError();
        freeLayer();
        stateChange(false, false);
    } else {
        stateChange(false, true);
    }
    return m_error == 0;
}

void TCapiMonitor::Release()
{
    freeLayer();
    stopTimer();
    m_countdown = 0;
}

void TCapiMonitor::AnswerCall(uint16_t rejectCause)
{
    if (!m_layer)
        return;
    // Only the call claimed in onConnectInd is answered, and only once, while it is still
    // incoming.
    TConnection *c = m_layer->Connections().ByOwner(this);
    if (!c || c->State != ConnIncoming)
        return;
    stateChange(false, false);
    m_countdown = 0;
    stopTimer();
    m_lastRejectCause = rejectCause;

    std::unique_ptr<TConnectResp> response;
    // Cause 0 accepts the call; any other value is sent as the reject reason.
    if (rejectCause == 0) {
        // Transparent B channel: nothing is ever sent on it, the call is
        // only held until it is cleared.
        response = std::make_unique<TConnectResp>(c->PLCI, 0, TBProtocol(1, 1, 0), TStruct(),
                                                  TStruct(), TStruct(), TStruct());
    } else {
        response = std::make_unique<TConnectResp>(c->PLCI, rejectCause, TStruct(), TStruct(),
                                                  TStruct(), TStruct(), TStruct());
    }
    // The response has to carry the message number of its CONNECT_IND.
    response->Header.MessageNumber = c->ConnectIndMessageNumber;
    m_layer->PutMessage(std::move(response));
    if (OnCallAnswered)
        OnCallAnswered(rejectCause);
}

void TCapiMonitor::TimerTick()
{
    // With a timeout of 3, the third tick brings the count to 0 and rejects the call with cause 1.
    --m_countdown;
    if (m_countdown <= 0)
        AnswerCall(1);
}

void TCapiMonitor::onMessage(TConnection *connection, TCapiMessage &message, bool &respond)
{
    // Runs on every message, so Error() and the text follow the layer.
    copyError();
    switch (message.Header.Cmd()) {
    case CapiCmd(CAPI_CONNECT, CAPI_IND):
        onConnectInd(connection, static_cast<const TConnectInd &>(message));
        break;
    case CapiCmd(CAPI_DISCONNECT, CAPI_IND): {
        const auto &ind = static_cast<const TDisconnectInd &>(message);
        m_countdown = 0;
        stopTimer();
        if (OnDisconnectInfo)
            OnDisconnectInfo(m_lastRejectCause, ind.Reason);
        stateChange(false, true);
        break;
    }
    case CapiCmd(CAPI_LISTEN, CAPI_CONF):
        stateChange(false, true);
        break;
    case CapiCmd(CAPI_CONNECT_B3, CAPI_IND): {
        // An accepted call must not carry data: refuse the B3 connection and
        // clear the call.
        const auto &ind = static_cast<const TConnectB3Ind &>(message);
        // The monitor sends its own CONNECT_B3_RESP with reject value 2, so the layer must not
        // answer the indication too.
        respond = false;
        auto response = std::make_unique<TConnectB3Resp>(ind.NCCI, 2, TStruct());
        response->Header.MessageNumber = ind.Header.MessageNumber;
        m_layer->PutMessage(std::move(response));
        m_layer->Disconnect(connection);
        stateChange(false, false);
        break;
    }
    default:
        break;
    }
}

void TCapiMonitor::onConnectInd(TConnection *connection, const TConnectInd &ind)
{
    // Owning the connection is what lets AnswerCall find it by ByOwner.
    if (connection)
        connection->Owner = this;
    const QString calling =
        ReportedCallingNumber(ind.CallingPartyNumber.Octet1, ind.CallingPartyNumber.Digits);
    const QString called = ind.CalledPartyNumber.Digits;

    uint16_t reject = NoReject;
    // Reset before the question, so a DISCONNECT_IND for an unanswered call reports NoReject.
    m_lastRejectCause = NoReject;
    if (OnRejectCallQuestion)
        OnRejectCallQuestion(calling, called, ind.CIPValue, reject);

    // The user's cause wins, even 0, which accepts. Otherwise no-disturb accepts silently, a
    // positive timeout alerts and counts down, and a timeout of zero or less rejects at once with
    // cause 1.
    if (reject != NoReject) {
        AnswerCall(reject);
    } else if (m_noDisturbMode) {
        AnswerCall(0);
    } else if (m_rejectTimeOut > 0) {
        m_countdown = m_rejectTimeOut;
        // The timer is made once and reused for every later call.
        if (!m_timer) {
            m_timer = new QTimer(this);
            connect(m_timer, &QTimer::timeout, this, &TCapiMonitor::TimerTick);
        }
        m_timer->start(m_tickInterval);
        m_layer->PutMessage(std::make_unique<TAlertReq>(ind.PLCI, TStruct()));
    } else {
        AnswerCall(1);
    }

    // Rejecting by hand is offered only while the countdown runs.
    stateChange(reject == NoReject && m_rejectTimeOut > 0 && !m_noDisturbMode, false);
    if (OnIncomingCall)
        OnIncomingCall(calling, called, ind.CIPValue, CipValueText(ind.CIPValue));
}

} // namespace orvan
