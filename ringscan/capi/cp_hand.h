#pragma once

// The CAPI layer: registers one CAPI application, receives its messages on a
// thread of its own, answers every indication as CAPI 2.0 requires and keeps
// the connection list.
//
// Two threads meet here. The main thread (the one that constructs TCapi and
// runs its event loop) owns everything: the connection list, the error, every
// put, the parsing of messages and all events. The receiver thread
// (TCapiCallBack) only waits for a message, fetches it and hands a copy to the
// main thread, where HandleMessage runs; the receiver waits until it has
// returned, so messages are handled one at a time and in order. It sleeps
// on the CAPI connection and on a wake-up descriptor that Stop signals, so
// an idle line costs no CPU and a stop is seen at once (a library without
// the connection's descriptor is polled every 100 ms instead), and it also
// stops waiting for a hand-over when told to stop: the main thread may
// release the layer from inside a handler.
//
// The two sides share only the receiver's control block, guarded by its one
// mutex: the stop request, the count of hand-overs done and the reset-pending
// flag. The receiver talks to the main thread only by queued calls to the
// TCapi object (hand-over, lost connection, reset request); the main thread
// talks to the receiver only through that control block. The reset request
// is queued after the hand-over that caused it has returned, so that its
// handler may free the layer.

#include "cp_connec.h"
#include "cp_msg.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace orvan {

// The layer's own error codes above the CAPI Info values: 0x9000 + loader
// state, and the server connection lost.
inline constexpr uint32_t CapiErrLoaderBase = 0x9000;
inline constexpr uint32_t CapiErrConnectionLost = 0x9100;
// The library did not return from loading or registering in time (a CAPI
// server that accepts the connection but never answers).
inline constexpr uint32_t CapiErrNoAnswer = 0x9101;

// How long the thread that asks waits for the library to register or
// release an application. The call itself runs on a thread of its own: one
// that does not return in time is left behind (at most three registrations
// at a time), and a registration that succeeds after its wait has ended is
// kept for the next one.
inline constexpr int CapiRegisterWaitMs = 2000;
inline constexpr int CapiReleaseWaitMs = 1000;

// A descriptor that becomes readable when the program is to stop (the stop
// signals' socket): a wait for the library ends at once then, and every one
// after it. -1: none.
void SetCapiStopDescriptor(int fd);
// The next registration loads the library again when it found CAPI not
// installed: a CAPI server that was down at start may be up now.
void RetryCapiLoader();

// The reset request that the receiver posts to the layer after a hand-over:
// once the window message WM_USER + 20000, here an event of its own type.
inline constexpr int WM_CAPI_RESET = 0x0400 + 20000;
inline constexpr int CapiResetEventType = 1000 /* QEvent::User */ + 20000;

// Text of a layer error: empty for 0, the loader text for 0x9000 + state,
// otherwise CapiInfoText.
QString CapiErrorText(uint32_t error);

class TCapi;

class TCapiCallBack
{
public:
    TCapiCallBack(TCapi *target, unsigned applId, qsizetype receiveBufferSize);
    ~TCapiCallBack();

    void Start();
    // Asks the thread to end and waits until it has.
    void Stop();
    // Main thread, during a hand-over: post the reset request afterwards.
    void SetResetPending();

private:
    struct Control;
    void run();
    // Sleeps until the CAPI connection is readable or Stop is called; false
    // when the connection cannot be waited on.
    bool waitForInput(int capiFd);
    // Runs `work` on the main thread and waits until it has returned (or a
    // stop request has come).
    void handOver(std::function<void(TCapi &)> work);
    void reportLost(unsigned info);
    void postResetIfPending();

    TCapi *m_target;
    unsigned m_applId;
    qsizetype m_receiveBufferSize;
    std::shared_ptr<Control> m_control;
    // Written by Stop to wake the receiver from its wait.
    int m_wakeFd = -1;
    std::thread m_thread;
};

class TCapi : public QObject
{
    Q_OBJECT
public:
    // (connection or null, the message, respond)
    using TMessageEvent = std::function<void(TConnection *, TCapiMessage &, bool &)>;

    // Registers at once (RegisterApplication); see Error() for the outcome.
    TCapi(uint32_t maxLogicalConnection, uint32_t maxBDataBlocks, uint32_t maxBDataLen,
          QObject *parent = nullptr);
    // Releases the application (ReleaseApplication).
    ~TCapi() override;

    bool Registered() const { return m_registered; }
    unsigned ApplId() const { return m_applId; }
    uint32_t Error() const { return m_error; }
    QString CapiErrorText() const { return orvan::CapiErrorText(m_error); }
    TConnections &Connections() { return m_connections; }

    // Sends the message (taken over in every case); false with Error() set
    // when CAPI refuses it.
    bool PutMessage(std::unique_ptr<TCapiMessage> message);
    // Clears the call by its state: DISCONNECT_REQ or DISCONNECT_B3_REQ.
    bool Disconnect(TConnection *connection);

    // Stops the receiver and releases the registration; the object stays
    // usable as a dead layer (puts fail). Runs at destruction at the latest.
    void ReleaseApplication();

    TMessageEvent OnMessage;
    std::function<void()> OnResetRequest;
    // The CAPI server connection broke; Error() says so. A reset request
    // follows.
    std::function<void()> OnConnectionLost;

    // Main thread; called by the receiver's hand-over.
    void HandleMessage(QByteArrayView bytes);

protected:
    // Answers the reset request by raising OnResetRequest.
    bool event(QEvent *e) override;

private:
    friend class TCapiCallBack;
    void registerApplication();
    void handleIndication(TCapiMessage &message);
    void handleConfirmation(TCapiMessage &message);
    void raise(TConnection *connection, TCapiMessage &message, bool &respond);
    bool respondTo(const TCapiMessage &indication, std::unique_ptr<TCapiMessage> response);
    void connectionLost(unsigned info);
    void resetRequested();

    uint32_t m_maxLogicalConnection;
    uint32_t m_maxBDataBlocks;
    uint32_t m_maxBDataLen;
    unsigned m_applId = 0;
    bool m_registered = false;
    uint32_t m_error = 0;
    TConnections m_connections;
    std::unique_ptr<TCapiCallBack> m_callBack;
    // Lets a handler free the layer while HandleMessage is still on the stack.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvan
