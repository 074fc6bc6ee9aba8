#pragma once

// The CAPI call monitor: listens on one controller, reports every incoming
// call with calling number, called number and service, lets it ring for
// RejectTimeOut seconds and then tells CAPI to ignore it, so that the
// telephones on the line answer it. It never takes a call unless its owner
// asks (OnRejectCallQuestion, NoDisturbMode).
//
// Main thread only: the layer hands every message over to the main thread,
// and the ring timer is a main-thread timer.

#include "cp_hand.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace orvan {

class TCapiMonitor : public QObject
{
    Q_OBJECT
public:
    explicit TCapiMonitor(QObject *parent = nullptr);
    ~TCapiMonitor() override;

    int RejectTimeOut() const { return m_rejectTimeOut; }
    uint32_t Controller() const { return m_controller; }
    uint32_t Error() const { return m_error; }
    QString ErrorString() const { return m_errorString; }
    bool NoDisturbMode() const { return m_noDisturbMode; }
    void SetNoDisturbMode(bool on) { m_noDisturbMode = on; }
    uint16_t LastRejectCause() const { return m_lastRejectCause; }

    // (calling number, called number, CIP value, var reject cause)
    std::function<void(const QString &, const QString &, uint16_t, uint16_t &)>
        OnRejectCallQuestion;
    // (calling number, called number, CIP value, CIP value text)
    std::function<void(const QString &, const QString &, uint16_t, const QString &)> OnIncomingCall;
    // (user can reject, user can change the no-disturb mode)
    std::function<void(bool, bool)> OnStateChange;
    // (reject cause used, disconnect reason)
    std::function<void(uint16_t, uint16_t)> OnDisconnectInfo;
    // The monitor has answered the call with this reject cause (0 accepted,
    // 1 ignored); raised after the CONNECT_RESP went out. For logs.
    std::function<void(uint16_t)> OnCallAnswered;
    // The last call has ended (or the CAPI connection broke): the owner may
    // restart the monitor with Listen from here.
    std::function<void(QObject *)> OnDoResetCapi;

    // Releases the old registration, if any, and listens anew; false with
    // Error() and ErrorString() set when CAPI cannot be used.
    bool Listen(uint32_t controller, int rejectTimeOut);
    // Frees the layer (releasing its registration) without a new one: the
    // end of the program, where a new registration could only delay it.
    void Release();
    // Answers the ringing call: 0 accepts it, 1 ignores it, other values are
    // the reject causes of CAPI 2.0.
    void AnswerCall(uint16_t rejectCause);

    // One tick of the ring timer (public so that a test can tick by hand).
    void TimerTick();
    // The ring timer's interval: one second, shorter in tests.
    void SetTickInterval(std::chrono::milliseconds interval) { m_tickInterval = interval; }
    bool TimerRunning() const;

    // The layer, null without one.
    TCapi *Layer() const { return m_layer; }

private:
    void copyError();
    void freeLayer();
    void stopTimer();
    void stateChange(bool userCanReject, bool userCanChangeNoDisturbMode);
    void onMessage(TConnection *connection, TCapiMessage &message, bool &respond);
    void onConnectInd(TConnection *connection, const class TConnectInd &ind);

    int m_rejectTimeOut = 0;
    uint32_t m_controller = 1;
    uint32_t m_error = 0;
    QString m_errorString;
    bool m_noDisturbMode = false;
    uint16_t m_lastRejectCause = 0xFFFF;
    int m_countdown = 0;
    QPointer<TCapi> m_layer;
    QTimer *m_timer = nullptr;
    std::chrono::milliseconds m_tickInterval{1000};
};

// The calling number as reported: national and network-specific numbers gain
// a "0", international numbers gain one unless they already begin with "0".
QString ReportedCallingNumber(uint8_t octet1, const QString &digits);

} // namespace orvan
