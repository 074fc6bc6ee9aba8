/*
 * Helpers for the line monitor tests: RunUntil and RunFor spin a local event loop, TFakeRouter
 * accepts loopback TCP connections and writes test data to the newest one, and TFakeModem holds
 * both ends of a pseudo-terminal, collects what the monitor sends and answers its caller-ID
 * commands. Sockets, the notifier and the timers deliver only while the calling thread's event
 * loop runs, so a test must wait through RunUntil or RunFor for data to move.
 */
#include "fake_line_peers.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace orvan::test {

// done() is checked before the loop, so a condition already met returns at once, and again after
// it, so the result reflects the state when the 1 ms poll or the timeout stopped the loop.
bool RunUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done();
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TFakeRouter::TFakeRouter()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection; an older client is deleted later, so only the last one
        // stays in m_client, while m_accepted counts them all.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            if (m_client)
                m_client->deleteLater();
            m_client = socket;
            ++m_accepted;
        }
    });
}

TFakeRouter::~TFakeRouter()
{
    DropClient();
}

bool TFakeRouter::Listen(uint16_t port)
{
    // Port 0 falls back to m_port, so after StopListening a new Listen() takes the port chosen the
    // first time; on a new object m_port is 0 and the system picks a free one.
    if (!m_server.listen(QHostAddress::LocalHost, port ? port : m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void TFakeRouter::StopListening()
{
    m_server.close();
}

QString TFakeRouter::Address() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

bool TFakeRouter::HasClient() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

bool TFakeRouter::WaitForClient(int timeoutMs)
{
    return RunUntil([this] { return HasClient(); }, timeoutMs);
}

bool TFakeRouter::Write(const QByteArray &data)
{
    if (!HasClient())
        return false;
    m_client->write(data);
    m_client->flush();
    return true;
}

void TFakeRouter::DropClient()
{
    if (!m_client)
        return;
    m_client->abort();
    // m_client is a QPointer, so after the delete it reads null and HasClient returns false.
    delete m_client.data();
}

TFakeModem::TFakeModem() = default;

TFakeModem::~TFakeModem()
{
    Stop();
}

void TFakeModem::Stop()
{
    // The notifier goes first, so no read notification arrives for a closed descriptor;
    // std::exchange resets each member, so Stop may run again from the destructor.
    delete std::exchange(m_notifier, nullptr);
    if (m_slaveHold >= 0)
        ::close(std::exchange(m_slaveHold, -1));
    if (m_master >= 0)
        ::close(std::exchange(m_master, -1));
}

bool TFakeModem::Start()
{
    // Close-on-exec: a program started later must not keep the terminal
    // alive by an inherited copy, or pulling the modem would not hang it up.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return false;
    const char *name = ::ptsname(m_master);
    if (!name)
        return false;
    m_slavePath = QString::fromLocal8Bit(name);
    // Without a slave open, the master reads end in EIO over and over.
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveHold < 0)
        return false;
    // Raw from the start: a terminal in its default mode would echo the
    // modem's lines back to it before the monitor has set the port up.
    termios raw{};
    ::tcgetattr(m_slaveHold, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slaveHold, TCSANOW, &raw);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    return true;
}

void TFakeModem::onReadable()
{
    char buffer[512];
    for (;;) {
        // The master is non-blocking: reads continue until it is drained, when read returns -1 or
        // 0.
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        const qsizetype before = m_received.size();
        m_received.append(buffer, n);
        // Answer each caller-ID command once, as it completes.
        const qsizetype from = std::max<qsizetype>(0, before - 16);
        const std::pair<const char *, const QByteArray *> answers[] = {
            {"AT+VCID=1\r", &VcidAnswer}, {"AT#CID=1\r", &HashCidAnswer}};
        for (const auto &[command, answer] : answers) {
            const qsizetype at = m_received.indexOf(command, from);
            if (at >= 0 && at + qsizetype(qstrlen(command)) > before)
                Write(*answer);
        }
    }
}

bool TFakeModem::Write(const QByteArray &data)
{
    // True only when the whole buffer went out in one write.
    return ::write(m_master, data.constData(), size_t(data.size())) == data.size();
}

bool TFakeModem::WaitForReceived(const QByteArray &text, int timeoutMs)
{
    return RunUntil([&] { return m_received.contains(text); }, timeoutMs);
}

} // namespace orvan::test
