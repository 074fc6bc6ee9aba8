/*
 * A loopback TCP server that speaks the remote-CAPI framing, so that the real libcapi20 can run
 * against it without an ISDN card. One background thread owns the listening socket and every
 * connection: it polls them together with an eventfd, splits each byte stream into length-prefixed
 * frames and answers them in handleFrame. Public calls that touch sockets hand a closure to that
 * thread through runInServer and block until it has run, while settings and the event log are
 * shared under one mutex. Start must come first, since it creates the eventfd and listener the
 * thread waits on; the destructor stops and joins the thread before closing what is left.
 */
#include "fake_capi_server.h"

#include <QFile>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvan::test {

namespace {

// Remote-CAPI management commands as they appear big-endian in header bytes 4 and 5; each
// confirmation is its request with the low bit of the high byte set, F2FF becoming F3FF.
constexpr uint16_t RegisterReq = 0xF2FF, RegisterConf = 0xF3FF;
constexpr uint16_t ProfileReq = 0xE0FF, ProfileConf = 0xE1FF;
constexpr uint16_t ManufacturerReq = 0xFAFF, ManufacturerConf = 0xFBFF;
constexpr uint16_t VersionReq = 0xFCFF, VersionConf = 0xFDFF;
constexpr uint16_t SerialReq = 0xFEFF, SerialConf = 0xFFFF;

// Little-endian, as CAPI encodes words: 0x1234 is appended as 34 12.
void appendWord(QByteArray &b, uint16_t v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}

// Low word first, so 0x00000003 becomes 03 00 00 00.
void appendDWord(QByteArray &b, uint32_t v)
{
    appendWord(b, uint16_t(v));
    appendWord(b, uint16_t(v >> 16));
}

// Prefixes the big-endian frame length, which counts its own two bytes: a 10-byte message gets 00
// 0C.
QByteArray frame(const QByteArray &message)
{
    QByteArray f;
    const int total = int(message.size()) + 2;
    f.append(char(total >> 8)).append(char(total & 0xFF)).append(message);
    return f;
}

// The remote-CAPI answers carry the command big-endian in the header.
QByteArray remoteAnswer(uint16_t command, const QByteArray &payload)
{
    // Length word little-endian over the 8-byte header plus payload, application id 0 and message
    // number 0; only the command is stored high byte first.
    QByteArray m;
    appendWord(m, uint16_t(8 + payload.size()));
    appendWord(m, 0);
    m.append(char(command >> 8)).append(char(command & 0xFF));
    appendWord(m, 0);
    return m + payload;
}

// Loops because send may write less than asked; MSG_NOSIGNAL turns a vanished peer into an error
// return instead of SIGPIPE. Returns false on the first failed or zero-length send, possibly after
// part of the data went out.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// Command and subcommand from header bytes 4 and 5, high byte first, so LISTEN_REQ (05 80) reads
// 0x0580; 0 when the bytes are too short.
uint16_t TFakeCapiEvent::Cmd() const
{
    if (bytes.size() < 6)
        return 0;
    return uint16_t(uint8_t(bytes[4]) << 8 | uint8_t(bytes[5]));
}

// Header bytes 6 and 7, little-endian.
uint16_t TFakeCapiEvent::MessageNumber() const
{
    return WordAt(6);
}

// Little-endian word at a byte offset; 0 when the message is too short to hold it, so fields past
// the end read as zero.
uint16_t TFakeCapiEvent::WordAt(int offset) const
{
    if (bytes.size() < offset + 2)
        return 0;
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

// Same rule for four bytes; parameters start at offset 8 after the header, so DWordAt(8) is the
// first one, such as a controller or PLCI.
uint32_t TFakeCapiEvent::DWordAt(int offset) const
{
    if (bytes.size() < offset + 4)
        return 0;
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

struct TFakeCapiServer::Private
{
    enum Kind { Unknown, Management, Application };
    // One accepted socket. kind starts Unknown and is set by the first recognised request; buffer
    // holds received bytes that are not yet a whole frame; fd is -1 once closed, until the entry
    // is erased.
    struct Connection
    {
        int fd = -1;
        int id = 0;
        Kind kind = Unknown;
        QByteArray buffer;
    };

    // Server thread only.
    int listenFd = -1;
    std::vector<Connection> connections;
    int nextId = 1;

    // Shared; guarded by mutex.
    mutable std::mutex mutex;
    // Wakes callers of runInServer once tasksDone reaches their ticket.
    std::condition_variable done;
    std::deque<std::function<void()>> tasks;
    // tasksQueued gives each task a ticket and tasksDone counts finished tasks in queue order, so
    // tasksDone >= ticket means that caller's task has run.
    uint64_t tasksQueued = 0, tasksDone = 0;
    bool stop = false;
    std::vector<TFakeCapiEvent> events;
    int controllers = 1;
    uint16_t registerInfo = 0;
    bool muted = false;
    std::function<void(const QByteArray &)> hook;
    uint16_t port = 0;
    std::chrono::steady_clock::time_point lastSend;

    // An eventfd the server thread always polls first; any write to it makes poll return so queued
    // tasks or stop are seen.
    int wakeFd = -1;
    std::thread thread;

    void run();
    void runInServer(std::function<void()> task);
    bool listenOn(uint16_t port);
    void closeConnection(Connection &c);
    void handleFrame(Connection &c, const QByteArray &message);
    // Locked because Events and ClearEvents reach the log from other threads.
    void record(TFakeCapiEvent::Kind kind, int connection, const QByteArray &bytes)
    {
        std::lock_guard lock(mutex);
        events.push_back({kind, connection, bytes});
    }
};

TFakeCapiServer::TFakeCapiServer() : d(std::make_unique<Private>()) {}

// stop is set under the lock and the eventfd wakes the thread, which sees it and returns; the
// sockets are closed only after join, so none is closed under the thread's poll.
TFakeCapiServer::~TFakeCapiServer()
{
    if (d->thread.joinable()) {
        {
            std::lock_guard lock(d->mutex);
            d->stop = true;
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(d->wakeFd, &one, sizeof one);
        d->thread.join();
    }
    for (auto &c : d->connections)
        ::close(c.fd);
    if (d->listenFd >= 0)
        ::close(d->listenFd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
}

// Runs in Start on the caller's thread and later, through Resume, on the server thread. With
// wanted 0 the kernel picks a free port, which getsockname reads back.
bool TFakeCapiServer::Private::listenOn(uint16_t wanted)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    // SO_REUSEADDR lets Resume bind the same port again right after StopListening closed it, while
    // old connections may still be in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure listenFd goes back to -1, which the run loop and Resume take as not listening.
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 16) != 0) {
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    // Port() reads this from other threads, hence the lock.
    std::lock_guard lock(mutex);
    port = ntohs(address.sin_port);
    return true;
}

bool TFakeCapiServer::Start(uint16_t port)
{
    // The eventfd exists before the listener and the thread, so the thread always has it to poll;
    // non-blocking so the read in run never stalls.
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wakeFd < 0 || !d->listenOn(port))
        return false;
    // Started last: a failed Start leaves no thread, and the destructor then only closes
    // descriptors.
    d->thread = std::thread([this] { d->run(); });
    return true;
}

uint16_t TFakeCapiServer::Port() const
{
    std::lock_guard lock(d->mutex);
    return d->port;
}

// Queues the task, wakes the server thread and blocks until that thread has run it or stop is set.
// A call from the server thread itself, such as from the message hook, would wait for a task only
// that thread can run.
void TFakeCapiServer::Private::runInServer(std::function<void()> task)
{
    std::unique_lock lock(mutex);
    tasks.push_back(std::move(task));
    const uint64_t ticket = ++tasksQueued;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    done.wait(lock, [&] { return tasksDone >= ticket || stop; });
}

void TFakeCapiServer::StopListening()
{
    // Each application connection closed here is logged as Closed; without the listener the loop
    // accepts nothing until Resume.
    d->runInServer([this] {
        for (auto &c : d->connections)
            d->closeConnection(c);
        d->connections.clear();
        if (d->listenFd >= 0)
            ::close(d->listenFd);
        d->listenFd = -1;
    });
}

bool TFakeCapiServer::Resume()
{
    bool ok = false;
    // Already listening counts as success; otherwise the port recorded by the first listenOn is
    // bound again, so an existing .capi20rc still points here.
    d->runInServer([this, &ok] { ok = d->listenFd >= 0 || d->listenOn(Port()); });
    return ok;
}

void TFakeCapiServer::DropApplications()
{
    // Management connections stay open; closed entries are erased at once instead of waiting for
    // the run loop.
    d->runInServer([this] {
        for (auto &c : d->connections) {
            if (c.kind == Private::Application)
                d->closeConnection(c);
        }
        std::erase_if(d->connections, [](const auto &c) { return c.fd < 0; });
    });
}

bool TFakeCapiServer::Send(const QByteArray &capiMessage)
{
    // Adds the frame's length prefix; SendRaw writes bytes exactly as given.
    return SendRaw(frame(capiMessage));
}

bool TFakeCapiServer::SendRaw(const QByteArray &bytes)
{
    bool ok = false;
    d->runInServer([this, &ok, &bytes] {
        // Connections are kept in acceptance order, so walking from the back finds the newest
        // application connection, and only that one is written to. ok stays false when there is
        // none or the write fails.
        for (auto it = d->connections.rbegin(); it != d->connections.rend(); ++it) {
            if (it->kind == Private::Application) {
                {
                    std::lock_guard lock(d->mutex);
                    d->lastSend = std::chrono::steady_clock::now();
                }
                ok = writeAll(it->fd, bytes);
                return;
            }
        }
    });
    return ok;
}

std::chrono::steady_clock::time_point TFakeCapiServer::LastSendTime() const
{
    std::lock_guard lock(d->mutex);
    return d->lastSend;
}

// Returns a copy, so callers can read it while the server keeps recording.
std::vector<TFakeCapiEvent> TFakeCapiServer::Events() const
{
    std::lock_guard lock(d->mutex);
    return d->events;
}

void TFakeCapiServer::ClearEvents()
{
    std::lock_guard lock(d->mutex);
    d->events.clear();
}

void TFakeCapiServer::SetControllers(int count)
{
    std::lock_guard lock(d->mutex);
    d->controllers = count;
}

void TFakeCapiServer::SetRegisterInfo(uint16_t info)
{
    std::lock_guard lock(d->mutex);
    d->registerInfo = info;
}

void TFakeCapiServer::SetMuted(bool muted)
{
    std::lock_guard lock(d->mutex);
    d->muted = muted;
}

void TFakeCapiServer::SetMessageHook(std::function<void(const QByteArray &)> hook)
{
    std::lock_guard lock(d->mutex);
    d->hook = std::move(hook);
}

// Reads Port() at the time of writing, so it must follow a successful Start; before that the file
// names port 0.
bool TFakeCapiServer::WriteCapiConfig(const QString &home) const
{
    QFile f(home + QStringLiteral("/.capi20rc"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The library cuts the last character of every line: each one ends in a
    // newline.
    const QByteArray text = "REMOTE rcapi 127.0.0.1 " + QByteArray::number(Port()) +
                            "\n"
                            "TRACELEVEL 0\n";
    return f.write(text) == text.size();
}

// A second close does nothing because fd becomes -1; the entry stays in the list for the run loop
// or the caller to erase. Only application connections leave a Closed event.
void TFakeCapiServer::Private::closeConnection(Connection &c)
{
    if (c.fd < 0)
        return;
    ::close(c.fd);
    c.fd = -1;
    if (c.kind == Application)
        record(TFakeCapiEvent::Closed, c.id, {});
}

// The poll set is rebuilt each pass: the eventfd at index 0, the listener at index 1 while open,
// then one entry per connection in list order, which maps fds[i] back to connections[i -
// firstConnection].
void TFakeCapiServer::Private::run()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        if (listenFd >= 0)
            fds.push_back({listenFd, POLLIN, 0});
        const size_t firstConnection = fds.size();
        for (const auto &c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, just starts the next pass.
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0)
            continue;

        if (fds[0].revents) {
            uint64_t count = 0;
            // Reading resets the eventfd counter, so any number of wake-ups since the last pass
            // are consumed at once and the loop below runs every queued task.
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
            std::unique_lock lock(mutex);
            if (stop)
                return;
            while (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                // The lock is dropped while a task runs because tasks such as SendRaw and
                // closeConnection take the same mutex.
                lock.unlock();
                task();
                lock.lock();
                ++tasksDone;
            }
            done.notify_all();
            continue; // the connection list may have changed
        }
        if (listenFd >= 0 && fds[1].revents) {
            // The new connection is appended after the entries polled this pass, so it is first
            // read on the next pass and the index mapping below stays valid.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections.push_back({fd, nextId++, Unknown, {}});
        }
        for (size_t i = firstConnection; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Connection &c = connections[i - firstConnection];
            char buffer[4096];
            // Zero means the peer closed, negative an error; either way the connection is closed
            // and erased at the end of the pass.
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closeConnection(c);
                continue;
            }
            c.buffer.append(buffer, n);
            // Takes every whole frame out of the buffer, leaving a partial one for the next recv:
            // 00 0A plus eight bytes yields one 8-byte message. A length below 2 cannot even cover
            // its own prefix and drops the connection.
            while (c.buffer.size() >= 2) {
                const int total = uint8_t(c.buffer[0]) << 8 | uint8_t(c.buffer[1]);
                if (total < 2) {
                    closeConnection(c);
                    break;
                }
                if (c.buffer.size() < total)
                    break;
                const QByteArray message = c.buffer.mid(2, total - 2);
                c.buffer.remove(0, total);
                handleFrame(c, message);
            }
        }
        // Closed entries are erased only now, once the index mapping is no longer needed.
        std::erase_if(connections, [](const auto &c) { return c.fd < 0; });
    }
}

void TFakeCapiServer::Private::handleFrame(Connection &c, const QByteArray &message)
{
    // Anything shorter than the 8-byte header is dropped without being recorded.
    if (message.size() < 8)
        return;
    // Management commands are read big-endian, as remoteAnswer writes them.
    const uint16_t remote = uint16_t(uint8_t(message[4]) << 8 | uint8_t(message[5]));
    int controllerCount;
    uint16_t regInfo;
    std::function<void(const QByteArray &)> messageHook;
    {
        std::lock_guard lock(mutex);
        if (muted)
            return;
        controllerCount = controllers;
        regInfo = registerInfo;
        messageHook = hook;
    }
    // A connection that has not registered is treated as management: a registration turns it into
    // an application, while any other known request marks it Management.
    if (c.kind != Application) {
        QByteArray payload;
        uint16_t answer = 0;
        // The first dword after the header; 0 when the message has no room for it.
        const uint32_t controller =
            message.size() >= 12 ? qFromLittleEndian<quint32>(message.constData() + 8) : 0;
        switch (remote) {
        case RegisterReq:
            // The registration is logged with its request bytes; a nonzero registerInfo is still
            // sent in the answer, and then the connection is closed.
            c.kind = Application;
            record(TFakeCapiEvent::Registered, c.id, message);
            appendWord(payload, regInfo);
            writeAll(c.fd, frame(remoteAnswer(RegisterConf, payload)));
            if (regInfo != 0)
                closeConnection(c);
            return;
        case ProfileReq:
            answer = ProfileConf;
            appendWord(payload, 0);
            // Controller 0 asks only for the number of controllers, so the reply is the info word
            // and that count; any other number gets the 64-byte profile below after the info word.
            if (controller == 0) {
                appendWord(payload, uint16_t(controllerCount));
            } else {
                // Controllers, B channels, options, B1/B2/B3 support, the
                // rest reserved: 64 bytes.
                appendWord(payload, uint16_t(controllerCount));
                appendWord(payload, 2);
                appendDWord(payload, 0x00000001);
                appendDWord(payload, 0x00000003);
                appendDWord(payload, 0x00000003);
                appendDWord(payload, 0x00000001);
                // 2 + 2 + 4 × 4 = 20 bytes so far, so 44 zero bytes bring the profile to 64.
                payload.append(QByteArray(64 - 20, '\0'));
            }
            break;
        case ManufacturerReq:
            answer = ManufacturerConf;
            // A length byte, then the name zero-padded to that length.
            payload.append(char(64));
            payload.append(QByteArray("Orvan Testanlage").leftJustified(64, '\0'));
            break;
        case VersionReq:
            answer = VersionConf;
            // Four dwords 2, 0, 3 and 27, which the tool shows as CAPI 2.0, Hersteller 3.27.
            payload.append(char(16));
            appendDWord(payload, 2);
            appendDWord(payload, 0);
            appendDWord(payload, 3);
            appendDWord(payload, 27);
            break;
        case SerialReq:
            answer = SerialConf;
            // Length 8; the seven digits leave one zero byte.
            payload.append(char(8));
            payload.append(QByteArray("4711001").leftJustified(8, '\0'));
            break;
        // Unknown requests get no answer and leave the kind unchanged.
        default:
            return;
        }
        c.kind = Management;
        writeAll(c.fd, frame(remoteAnswer(answer, payload)));
        return;
    }

    // Every application message is logged first, then confirmed if it is one of the three handled
    // requests, then handed to the hook.
    record(TFakeCapiEvent::Message, c.id, message);
    const TFakeCapiEvent e{TFakeCapiEvent::Message, c.id, message};
    const uint16_t number = e.MessageNumber();
    switch (e.Cmd()) {
    case 0x0580: { // LISTEN_REQ
        const uint32_t controller = e.DWordAt(8);
        // Controllers 1 to controllerCount exist; LISTEN_CONF carries Info 0 for those and 0x2002
        // for any other number, including 0, and echoes the controller and message number.
        const bool exists = controller >= 1 && controller <= uint32_t(controllerCount);
        QByteArray p;
        appendDWord(p, controller);
        appendWord(p, exists ? 0 : 0x2002);
        writeAll(c.fd, frame(CapiMessage(0x05, 0x81, number, p)));
        break;
    }
    case 0x0180:   // ALERT_REQ
    case 0x0480: { // DISCONNECT_REQ
        QByteArray p;
        appendDWord(p, e.DWordAt(8));
        appendWord(p, 0);
        // The confirmation keeps the request's command with subcommand 0x81, so ALERT_REQ 01 80
        // becomes 01 81, and echoes the PLCI from offset 8 with Info 0.
        writeAll(c.fd, frame(CapiMessage(uint8_t(e.Cmd() >> 8), 0x81, number, p)));
        break;
    }
    default:
        break;
    }
    // The copied hook runs on the server thread after any confirmation was written.
    if (messageHook)
        messageHook(message);
}

// Messages built here carry application id 1, unlike remoteAnswer's 0, with command and subcommand
// as two bytes that Cmd() reads back high byte first.
QByteArray CapiMessage(uint8_t command, uint8_t subCommand, uint16_t messageNumber,
                       const QByteArray &parameters)
{
    QByteArray m;
    appendWord(m, uint16_t(8 + parameters.size()));
    appendWord(m, 1);
    m.append(char(command)).append(char(subCommand));
    appendWord(m, messageNumber);
    return m + parameters;
}

QByteArray ConnectInd(uint32_t plci, uint16_t cip, const QByteArray &called, uint8_t octet1,
                      const QByteArray &calling, uint16_t messageNumber)
{
    QByteArray p;
    appendDWord(p, plci);
    appendWord(p, cip);
    // The called number is a struct whose length counts the 0x80 octet and the digits, so "41"
    // gives 03 80 34 31.
    p.append(char(called.size() + 1)).append(char(0x80)).append(called);
    // The calling number has two octets before its digits, octet1 and 0x80, so its length is the
    // digit count plus 2.
    p.append(char(calling.size() + 2)).append(char(octet1)).append(char(0x80)).append(calling);
    p.append(QByteArray(6, '\0')); // subaddresses, BC, LLC, HLC, additional info
    return CapiMessage(0x02, 0x82, messageNumber, p);
}

QByteArray DisconnectInd(uint32_t plci, uint16_t reason, uint16_t messageNumber)
{
    // Parameters are the PLCI and the reason word, both little-endian.
    QByteArray p;
    appendDWord(p, plci);
    appendWord(p, reason);
    return CapiMessage(0x04, 0x82, messageNumber, p);
}

} // namespace orvan::test
