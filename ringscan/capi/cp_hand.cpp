#include "cp_hand.h"

#include "cp_const.h"
#include "cp_dll.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QtEndian>

#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvan {

namespace {

constexpr unsigned InfoQueueEmpty = 0x1104;
constexpr unsigned InfoIllegalApplication = 0x1101;

// How long the receiver waits for a message before it looks for a stop
// request again, where it cannot block on the connection itself.
constexpr long ReceiveWaitMicroseconds = 100'000;

// ---- library calls that may wait on the CAPI server ---------------------------------

std::atomic<int> g_stopFd{-1};
std::atomic<bool> g_stopping{false};

// Waits on `cv` until `ready` or the time is up or a stop is asked for;
// the lock is held on return.
template <typename Ready>
bool waitForLibrary(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, int waitMs,
                    Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!ready()) {
        if (g_stopping)
            return false;
        const int fd = g_stopFd;
        if (fd >= 0) {
            // Not read: the byte is left for the stop signals' own reader.
            pollfd stop{fd, POLLIN, 0};
            if (::poll(&stop, 1, 0) > 0 && (stop.revents & POLLIN)) {
                g_stopping = true;
                return false;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
    return true;
}

// At most this many registrations wait on a silent server at a time; each
// holds a thread and a connection until it gives up.
constexpr int MaxWaitingRegistrations = 3;

// The library waits for the server in plain blocking reads, without a
// time-out of its own. A signal without SA_RESTART ends such a read with
// EINTR, and the library then returns an error: that is how a call whose
// waiter has given up is made to end.
int interruptSignal()
{
    static const int signalNumber = [] {
        const int n = SIGRTMIN + 5;
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(n, &action, nullptr);
        return n;
    }();
    return signalNumber;
}

struct TLibraryCall
{
    pthread_t thread{};
    bool started = false;
    bool finished = false;
    bool abandoned = false;
    uint32_t error = 0;
    unsigned applId = 0;
};

// The caller holds the lock that guards `call`: a thread that has not
// finished has not exited either.
void interrupt(const TLibraryCall &call)
{
    if (call.started && !call.finished)
        ::pthread_kill(call.thread, interruptSignal());
}

struct TRegistration
{
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    std::vector<std::shared_ptr<TLibraryCall>> abandoned;
    // A registration that succeeded after its waiter had given up, kept for
    // the next one (0: none).
    unsigned parked = 0;
    bool reloadLoader = false;
};

TRegistration &registration()
{
    // Never destroyed: a registration left behind may still write to it at
    // program end.
    static auto *instance = new TRegistration;
    return *instance;
}

// Loads the library if needed and registers, on a thread of its own; 0 and
// the application, or the error.
uint32_t registerGuarded(uint32_t maxLogicalConnection, uint32_t maxBDataBlocks,
                         uint32_t maxBDataLen, unsigned *applId)
{
    TRegistration &r = registration();
    interruptSignal();
    std::unique_lock lock(r.mutex);
    // A signal may have come just before its call began to wait: again.
    std::erase_if(r.abandoned, [](const auto &call) { return call->finished; });
    for (const auto &call : r.abandoned)
        interrupt(*call);
    if (r.parked != 0) {
        *applId = std::exchange(r.parked, 0u);
        return 0;
    }
    if (r.running >= MaxWaitingRegistrations)
        return CapiErrNoAnswer;
    ++r.running;
    const bool reload = std::exchange(r.reloadLoader, false);
    const auto job = std::make_shared<TLibraryCall>();
    std::thread([&r, job, reload, maxLogicalConnection, maxBDataBlocks, maxBDataLen] {
        ::pthread_setname_np(::pthread_self(), "capi-register");
        {
            std::lock_guard start(r.mutex);
            job->thread = ::pthread_self();
            job->started = true;
        }
        uint32_t error = 0;
        unsigned id = 0;
        if (reload && CapiState() == CapiStateNotInstalled)
            UnloadCapi();
        if (CapiState() == CapiStateNotLoaded)
            LoadCapi();
        if (const int state = CapiState(); state != CapiStateLoaded)
            error = CapiErrLoaderBase + uint32_t(state);
        else
            error = CapiEntryPoints().registerApplication(maxLogicalConnection, maxBDataBlocks,
                                                          maxBDataLen, &id);
        unsigned surplus = 0;
        {
            std::lock_guard done(r.mutex);
            --r.running;
            job->finished = true;
            job->error = error;
            job->applId = id;
            if (job->abandoned && error == 0) {
                if (r.parked == 0)
                    r.parked = id;
                else
                    surplus = id;
            }
            r.done.notify_all();
        }
        if (surplus != 0)
            CapiEntryPoints().release(surplus);
    }).detach();
    if (!waitForLibrary(lock, r.done, CapiRegisterWaitMs, [&job] { return job->finished; })) {
        job->abandoned = true;
        interrupt(*job);
        r.abandoned.push_back(job);
        return CapiErrNoAnswer;
    }
    *applId = job->applId;
    return job->error;
}

// Releases on a thread of its own; 0, the Info value, or CapiErrNoAnswer
// when the library did not return in time (it is interrupted then).
unsigned releaseGuarded(unsigned applId)
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable done;
        TLibraryCall call;
    };
    interruptSignal();
    const auto state = std::make_shared<State>();
    std::thread([state, applId] {
        ::pthread_setname_np(::pthread_self(), "capi-release");
        {
            std::lock_guard lock(state->mutex);
            state->call.thread = ::pthread_self();
            state->call.started = true;
        }
        const unsigned info = CapiEntryPoints().release(applId);
        std::lock_guard lock(state->mutex);
        state->call.finished = true;
        state->call.error = info;
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!waitForLibrary(lock, state->done, CapiReleaseWaitMs,
                        [&] { return state->call.finished; })) {
        interrupt(state->call);
        return CapiErrNoAnswer;
    }
    return state->call.error;
}

} // namespace

void SetCapiStopDescriptor(int fd)
{
    g_stopFd = fd;
    if (fd < 0)
        g_stopping = false;
}

void RetryCapiLoader()
{
    TRegistration &r = registration();
    std::lock_guard lock(r.mutex);
    r.reloadLoader = true;
}

QString CapiErrorText(uint32_t error)
{
    if (error == 0)
        return {};
    if (error == CapiErrConnectionLost)
        return QStringLiteral("connection to the CAPI server lost.");
    if (error == CapiErrNoAnswer)
        return QStringLiteral("the CAPI server does not answer.");
    if (error >= CapiErrLoaderBase)
        return CapiStateText(int(error - CapiErrLoaderBase));
    return CapiInfoText(error);
}

// ---- receiver thread ------------------------------------------------------------

struct TCapiCallBack::Control
{
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    uint64_t posted = 0;
    uint64_t handled = 0;
    bool resetPending = false;
};

TCapiCallBack::TCapiCallBack(TCapi *target, unsigned applId, qsizetype receiveBufferSize)
    : m_target(target), m_applId(applId), m_receiveBufferSize(receiveBufferSize),
      m_control(std::make_shared<Control>()), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

TCapiCallBack::~TCapiCallBack()
{
    Stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TCapiCallBack::Start()
{
    m_thread = std::thread([this] { run(); });
}

void TCapiCallBack::Stop()
{
    {
        std::lock_guard lock(m_control->mutex);
        m_control->stop = true;
    }
    m_control->changed.notify_all();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
}

void TCapiCallBack::SetResetPending()
{
    std::lock_guard lock(m_control->mutex);
    m_control->resetPending = true;
}

bool TCapiCallBack::waitForInput(int capiFd)
{
    pollfd fds[2] = {{capiFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return !(fds[0].revents & POLLNVAL);
}

void TCapiCallBack::run()
{
    ::pthread_setname_np(::pthread_self(), "capi-receiver");
    const TCapiEntryPoints &capi = CapiEntryPoints();
    const auto stopRequested = [this] {
        std::lock_guard lock(m_control->mutex);
        return m_control->stop;
    };
    // With the connection's descriptor the receiver sleeps until a message
    // comes or Stop wakes it: a quiet line costs no CPU at all. Without it
    // (a library that does not tell), it waits in short slices.
    int capiFd = capi.fileNumber && m_wakeFd >= 0 ? capi.fileNumber(m_applId) : -1;
    while (!stopRequested()) {
        // The network back-end's get_message blocks until a whole message has
        // come, so only a readable connection is read.
        if (capiFd >= 0 && !waitForInput(capiFd))
            capiFd = -1;
        if (stopRequested())
            return;
        // Once the descriptor is readable this returns at once; the time-out
        // only bounds a library that sees it otherwise.
        timeval timeout{0, ReceiveWaitMicroseconds};
        unsigned info = capi.waitForMessage(m_applId, &timeout);
        if (stopRequested())
            return;
        if (info == InfoQueueEmpty)
            continue;
        if (info != 0) {
            reportLost(info);
            return;
        }
        unsigned char *message = nullptr;
        info = capi.getMessage(m_applId, &message);
        if (info != 0 || !message) {
            // Readable but nothing to fetch: the peer has closed the
            // connection. Waiting again would only spin.
            reportLost(info != 0 ? info : InfoQueueEmpty);
            return;
        }
        // The library's receive buffer is never smaller than
        // m_receiveBufferSize; a length field beyond it is left for
        // CreateReceivedMessage to refuse.
        const qsizetype length = qFromLittleEndian<quint16>(message);
        const qsizetype copied = std::clamp(length, CapiHeaderSize, m_receiveBufferSize);
        const QByteArray bytes(reinterpret_cast<const char *>(message), copied);
        handOver([bytes](TCapi &capi) { capi.HandleMessage(bytes); });
        postResetIfPending();
    }
}

void TCapiCallBack::handOver(std::function<void(TCapi &)> work)
{
    const std::shared_ptr<Control> control = m_control;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(control->mutex);
        ticket = ++control->posted;
    }
    TCapi *target = m_target;
    // Queued to the layer's object: should the layer be destroyed first, the
    // call is dropped with it, and the stop request has already freed us.
    QMetaObject::invokeMethod(
        target,
        [target, control, work = std::move(work), ticket] {
            work(*target);
            {
                std::lock_guard lock(control->mutex);
                control->handled = ticket;
            }
            control->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(control->mutex);
    control->changed.wait(lock, [&] { return control->stop || control->handled >= ticket; });
}

void TCapiCallBack::reportLost(unsigned info)
{
    handOver([info](TCapi &capi) { capi.connectionLost(info); });
    postResetIfPending();
}

void TCapiCallBack::postResetIfPending()
{
    {
        std::lock_guard lock(m_control->mutex);
        if (!m_control->resetPending || m_control->stop)
            return;
        m_control->resetPending = false;
    }
    TCapi *target = m_target;
    QMetaObject::invokeMethod(
        target, [target] { target->resetRequested(); }, Qt::QueuedConnection);
}

// ---- layer ------------------------------------------------------------------------

TCapi::TCapi(uint32_t maxLogicalConnection, uint32_t maxBDataBlocks, uint32_t maxBDataLen,
             QObject *parent)
    : QObject(parent), m_maxLogicalConnection(maxLogicalConnection),
      m_maxBDataBlocks(maxBDataBlocks), m_maxBDataLen(maxBDataLen)
{
    registerApplication();
}

TCapi::~TCapi()
{
    ReleaseApplication();
    *m_alive = false;
}

void TCapi::registerApplication()
{
    // The library sizes the message buffer itself (what CAPI 2.0 would want
    // is MessageBufferSize(m_maxLogicalConnection)).
    unsigned applId = 0;
    const uint32_t error =
        registerGuarded(m_maxLogicalConnection, m_maxBDataBlocks, m_maxBDataLen, &applId);
    if (error != 0) {
        m_error = error;
        // Who asked decides whether this is worth a warning: a retry during
        // an outage is not.
        qCDebug(lcRingscanCapi, "CAPI-Anmeldung fehlgeschlagen: %s",
                qPrintable(orvan::CapiErrorText(error)));
        return;
    }
    m_applId = applId;
    m_registered = true;
    // The network back-end reads a message with blocking reads until it is
    // complete: a peer that stops in the middle of one would hold the
    // receiver for ever, and with it every release. With a receive time-out
    // the library gives up after a few seconds and the receiver reports the
    // connection as lost.
    if (const auto fileNumber = CapiEntryPoints().fileNumber) {
        const int fd = fileNumber(applId);
        const timeval timeout{1, 0};
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    // Once per call (see the monitor's reset): not for the shop's log.
    qCDebug(lcRingscanCapi, "CAPI-Anwendung %u angemeldet", applId);
    // The library's receive buffers hold 128 bytes of message plus one data
    // block, and never less than 2048 bytes.
    const qsizetype receiveBuffer = std::max<qsizetype>(2048, 128 + qsizetype(m_maxBDataLen));
    m_callBack = std::make_unique<TCapiCallBack>(this, applId, receiveBuffer);
    m_callBack->Start();
}

void TCapi::ReleaseApplication()
{
    if (!m_registered)
        return;
    m_registered = false;
    const TCapiEntryPoints &capi = CapiEntryPoints();
    {
        // A listen request that CAPI confirms at once: the confirmation wakes
        // a receiver that waits without time-out (the way other CAPI
        // implementations wait), and it narrows the listening to speech on
        // controller 1 until the release has gone through.
        TListenReq wake(1, 0x0000007F, 0x00000002, 0, TCallingPartyNumber(),
                        TCallingPartySubAddress());
        wake.Header.ApplId = uint16_t(m_applId);
        QByteArray bytes = wake.Serialize();
        if (m_callBack) {
            // Stop first, so that the receiver does not fetch the confirmation.
            m_callBack->Stop();
        }
        capi.putMessage(m_applId, reinterpret_cast<unsigned char *>(bytes.data()));
    }
    m_callBack.reset();
    if (const unsigned info = releaseGuarded(m_applId); info != 0) {
        m_error = info;
        // A server that is gone or silent cannot confirm; that is no news.
        qCDebug(lcRingscanCapi, "CAPI-Abmeldung der Anwendung %u fehlgeschlagen: %s", m_applId,
                qPrintable(orvan::CapiErrorText(info)));
    } else {
        qCDebug(lcRingscanCapi, "CAPI-Anwendung %u abgemeldet", m_applId);
    }
    m_connections.Clear();
}

bool TCapi::PutMessage(std::unique_ptr<TCapiMessage> message)
{
    m_error = 0;
    if (!message)
        return false;
    if (!m_registered) {
        m_error = InfoIllegalApplication;
        return false;
    }
    message->Header.ApplId = uint16_t(m_applId);
    QByteArray bytes = message->Serialize();
    const unsigned info =
        CapiEntryPoints().putMessage(m_applId, reinterpret_cast<unsigned char *>(bytes.data()));
    if (info != 0) {
        m_error = info;
        qCWarning(lcRingscanCapi, "CAPI-Nachricht %02X/%02X nicht gesendet: %s",
                  message->Header.Command, message->Header.SubCommand,
                  qPrintable(CapiInfoText(info)));
    }
    return info == 0;
}

bool TCapi::Disconnect(TConnection *connection)
{
    m_error = 0;
    if (!connection)
        return true;
    switch (connection->State) {
    case ConnIncoming:
    case ConnActive:
    case ConnB3Pending:
    case ConnB3Disconnected:
    case ConnB3Cleared:
        connection->DisconnectInitiator = InitiatorThisSide;
        PutMessage(std::make_unique<TDisconnectReq>(connection->PLCI, TStruct()));
        break;
    case ConnB3Active:
        connection->DisconnectInitiator = InitiatorThisSide;
        PutMessage(std::make_unique<TDisconnectB3Req>(connection->NCCI, TStruct()));
        break;
    default:
        break;
    }
    return m_error == 0;
}

void TCapi::HandleMessage(QByteArrayView bytes)
{
    // A hand-over queued just before the release finds a dead layer.
    if (!m_registered)
        return;
    std::unique_ptr<TCapiMessage> message = CreateReceivedMessage(bytes);
    if (!message)
        return;
    if (message->Header.SubCommand == CAPI_IND)
        handleIndication(*message);
    else if (message->Header.SubCommand == CAPI_CONF)
        handleConfirmation(*message);
}

void TCapi::raise(TConnection *connection, TCapiMessage &message, bool &respond)
{
    if (!OnMessage)
        return;
    // Whatever the owner's handler throws stays here: the next message must
    // still be handled.
    // A copy: the handler may release the layer, which clears OnMessage.
    const TMessageEvent handler = OnMessage;
    try {
        handler(connection, message, respond);
    } catch (const std::exception &e) {
        qCWarning(lcRingscanCapi, "Fehler bei der Verarbeitung einer CAPI-Nachricht: %s", e.what());
    }
}

bool TCapi::respondTo(const TCapiMessage &indication, std::unique_ptr<TCapiMessage> response)
{
    response->Header.MessageNumber = indication.Header.MessageNumber;
    return PutMessage(std::move(response));
}

void TCapi::handleIndication(TCapiMessage &message)
{
    m_error = 0;
    bool respond = true;
    const std::weak_ptr<bool> alive = m_alive;
    const auto gone = [&alive] { return alive.expired() || !*alive.lock(); };

    switch (message.Header.Cmd()) {
    case CapiCmd(CAPI_CONNECT, CAPI_IND): {
        auto &ind = static_cast<TConnectInd &>(message);
        TConnection &c = m_connections.Add(ind.PLCI);
        c.Direction = DirectionIncoming;
        c.DisconnectInitiator = InitiatorNone;
        c.State = ConnIncoming;
        c.ConnectIndMessageNumber = ind.Header.MessageNumber;
        raise(&c, message, respond);
        break;
    }
    case CapiCmd(CAPI_CONNECT_ACTIVE, CAPI_IND): {
        auto &ind = static_cast<TConnectActiveInd &>(message);
        TConnection *c = m_connections.ByPLCI(ind.PLCI);
        if (c)
            c->State = ConnActive;
        respondTo(ind, std::make_unique<TConnectActiveResp>(ind.PLCI));
        raise(c, message, respond);
        break;
    }
    case CapiCmd(CAPI_DISCONNECT, CAPI_IND): {
        auto &ind = static_cast<TDisconnectInd &>(message);
        TConnection *c = m_connections.ByPLCI(ind.PLCI);
        if (!c) {
            respondTo(ind, std::make_unique<TDisconnectResp>(ind.PLCI));
            break;
        }
        c->State = ConnCleared;
        m_error = ind.Reason;
        respondTo(ind, std::make_unique<TDisconnectResp>(ind.PLCI));
        raise(c, message, respond);
        if (gone())
            return;
        m_connections.Remove(c);
        if (OnResetRequest && m_connections.Count() == 0 && m_callBack)
            m_callBack->SetResetPending();
        break;
    }
    case CapiCmd(CAPI_INFO, CAPI_IND): {
        auto &ind = static_cast<TInfoInd &>(message);
        TConnection *c = m_connections.ByPLCI(ind.PLCI);
        respondTo(ind, std::make_unique<TInfoResp>(ind.PLCI));
        raise(c, message, respond);
        break;
    }
    case CapiCmd(CAPI_FACILITY, CAPI_IND): {
        auto &ind = static_cast<TFacilityInd &>(message);
        respondTo(ind, std::make_unique<TFacilityResp>(ind.Identifier, ind.Selector, TStruct()));
        raise(nullptr, message, respond);
        break;
    }
    case CapiCmd(CAPI_CONNECT_B3, CAPI_IND): {
        auto &ind = static_cast<TConnectB3Ind &>(message);
        TConnection *c = m_connections.ByPLCI(ind.NCCI & 0xFFFF);
        if (c) {
            c->State = ConnB3Pending;
            c->NCCI = ind.NCCI;
        }
        raise(c, message, respond);
        if (!gone() && respond)
            respondTo(ind, std::make_unique<TConnectB3Resp>(ind.NCCI, 0, TStruct()));
        break;
    }
    case CapiCmd(CAPI_CONNECT_B3_ACTIVE, CAPI_IND): {
        auto &ind = static_cast<TConnectB3ActiveInd &>(message);
        TConnection *c = m_connections.ByNCCI(ind.NCCI);
        if (c)
            c->State = ConnB3Active;
        respondTo(ind, std::make_unique<TConnectB3ActiveResp>(ind.NCCI));
        raise(c, message, respond);
        break;
    }
    case CapiCmd(CAPI_DISCONNECT_B3, CAPI_IND): {
        auto &ind = static_cast<TDisconnectB3Ind &>(message);
        TConnection *c = m_connections.ByNCCI(ind.NCCI);
        if (c) {
            c->State = ConnB3Cleared;
            if (c->DisconnectInitiator == InitiatorNone)
                c->DisconnectInitiator = InitiatorRemote;
        }
        respondTo(ind, std::make_unique<TDisconnectB3Resp>(ind.NCCI));
        raise(c, message, respond);
        if (gone())
            return;
        // The handler cannot remove a record, but it may have cleared the
        // list by a release: look the record up again.
        c = m_connections.ByNCCI(ind.NCCI);
        if (respond && c && c->DisconnectInitiator == InitiatorThisSide)
            PutMessage(std::make_unique<TDisconnectReq>(c->PLCI, TStruct()));
        break;
    }
    case CapiCmd(CAPI_DATA_B3, CAPI_IND): {
        auto &ind = static_cast<TDataB3Ind &>(message);
        raise(m_connections.ByNCCI(ind.NCCI), message, respond);
        if (!gone() && respond)
            respondTo(ind, std::make_unique<TDataB3Resp>(ind.NCCI, ind.DataHandle));
        break;
    }
    case CapiCmd(CAPI_RESET_B3, CAPI_IND): {
        auto &ind = static_cast<TResetB3Ind &>(message);
        respondTo(ind, std::make_unique<TResetB3Resp>(ind.NCCI));
        raise(m_connections.ByNCCI(ind.NCCI), message, respond);
        break;
    }
    case CapiCmd(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_IND): {
        auto &ind = static_cast<TConnectB3T90ActiveInd &>(message);
        respondTo(ind, std::make_unique<TConnectB3T90ActiveResp>(ind.NCCI));
        raise(m_connections.ByNCCI(ind.NCCI), message, respond);
        break;
    }
    default:
        qCDebug(lcRingscanCapi, "CAPI-Anzeige %02X/%02X nicht behandelt", message.Header.Command,
                message.Header.SubCommand);
        break;
    }
}

void TCapi::handleConfirmation(TCapiMessage &message)
{
    m_error = 0;
    bool respond = true;
    uint16_t info = 0;
    if (const auto *data = dynamic_cast<const TDataB3Conf *>(&message))
        info = data->Info;
    else if (const auto *conf = dynamic_cast<const TCapiConfirmation *>(&message))
        info = conf->Info;
    if (info > 0x00FF) {
        m_error = info;
        qCWarning(lcRingscanCapi, "CAPI bestätigt %02X/%02X mit Fehler: %s", message.Header.Command,
                  message.Header.SubCommand, qPrintable(CapiInfoText(info)));
    }

    switch (message.Header.Cmd()) {
    case CapiCmd(CAPI_ALERT, CAPI_CONF):
    case CapiCmd(CAPI_DISCONNECT, CAPI_CONF):
    case CapiCmd(CAPI_INFO, CAPI_CONF):
    case CapiCmd(CAPI_SELECT_B_PROTOCOL, CAPI_CONF): {
        const auto &conf = static_cast<const TCapiConfirmation &>(message);
        raise(m_connections.ByPLCI(conf.Identifier), message, respond);
        break;
    }
    case CapiCmd(CAPI_LISTEN, CAPI_CONF):
    case CapiCmd(CAPI_FACILITY, CAPI_CONF):
        raise(nullptr, message, respond);
        break;
    case CapiCmd(CAPI_CONNECT_B3, CAPI_CONF): {
        const auto &conf = static_cast<const TCapiConfirmation &>(message);
        TConnection *c = m_connections.ByPLCI(conf.Identifier & 0xFFFF);
        if (m_error != 0) {
            PutMessage(std::make_unique<TDisconnectReq>(conf.Identifier & 0xFFFF, TStruct()));
        } else if (c) {
            c->State = ConnB3Pending;
            c->NCCI = conf.Identifier;
        }
        raise(c, message, respond);
        break;
    }
    case CapiCmd(CAPI_DISCONNECT_B3, CAPI_CONF): {
        const auto &conf = static_cast<const TCapiConfirmation &>(message);
        TConnection *c = m_connections.ByNCCI(conf.Identifier);
        if (c)
            c->State = ConnB3Disconnected;
        raise(c, message, respond);
        break;
    }
    case CapiCmd(CAPI_DATA_B3, CAPI_CONF): {
        const auto &conf = static_cast<const TDataB3Conf &>(message);
        raise(m_connections.ByNCCI(conf.NCCI), message, respond);
        break;
    }
    case CapiCmd(CAPI_RESET_B3, CAPI_CONF): {
        const auto &conf = static_cast<const TCapiConfirmation &>(message);
        raise(m_connections.ByNCCI(conf.Identifier), message, respond);
        break;
    }
    default:
        break;
    }
}

void TCapi::connectionLost(unsigned info)
{
    if (!m_registered)
        return;
    // The owner says it once per outage; the details are for the debug log.
    qCDebug(lcRingscanCapi, "Verbindung zum CAPI-Server verloren (Anwendung %u, %s)", m_applId,
            qPrintable(CapiInfoText(info)));
    m_error = CapiErrConnectionLost;
    m_connections.Clear();
    const std::weak_ptr<bool> alive = m_alive;
    if (const auto handler = OnConnectionLost)
        handler();
    if (alive.expired() || !*alive.lock())
        return;
    if (OnResetRequest && m_callBack)
        m_callBack->SetResetPending();
}

bool TCapi::event(QEvent *e)
{
    if (e->type() == QEvent::Type(CapiResetEventType)) {
        resetRequested();
        return true;
    }
    return QObject::event(e);
}

static_assert(CapiResetEventType > QEvent::User && CapiResetEventType < QEvent::MaxUser);

void TCapi::resetRequested()
{
    if (const auto handler = OnResetRequest)
        handler();
}

} // namespace orvan
