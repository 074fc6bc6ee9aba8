/*
 * Watches a router's TCP call monitor or a caller-ID modem on a serial port and emits Call for
 * each incoming call, reconnecting with a doubling pause for as long as the source is open. The
 * router path runs Open, connectNow, onConnected and then onReadyRead through TLineSplitter and
 * ParseRouterLine. When the socket becomes unconnected, onStateChanged records a problem and arms
 * m_retry, which calls connectNow again. The modem path runs openPort, sendInit and onReadyRead
 * through ParseModemLine and TModemCallAssembler. Losing the modem leads to lost, a queued
 * closePort and reopen from m_retry. TLineSource keeps the single current problem text that both
 * sources set and clear.
 */
#include "line_sources.h"

#include "orvan_tapi_mon.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// Debug messages of this category, such as ignored lines and repeated failures, are hidden unless
// debug output is enabled.
Q_LOGGING_CATEGORY(orvan::lcRingscanLines, "orvan.ringscan.lines", QtInfoMsg)

namespace orvan {

void TLineSource::SetProblem(const QString &problem)
{
    // While a problem is set, later ones keep the first text, go to the debug log and emit no
    // signal.
    if (!m_problem.isEmpty()) {
        qCDebug(lcRingscanLines, "%s", qPrintable(problem));
        return;
    }
    m_problem = problem;
    qCWarning(lcRingscanLines, "%s", qPrintable(problem));
    Q_EMIT ProblemChanged(m_problem);
}

bool TLineSource::ClearProblem()
{
    // Returns whether a problem was cleared, which onConnected uses to choose between "verbunden"
    // and "wieder verbunden".
    if (m_problem.isEmpty())
        return false;
    m_problem.clear();
    Q_EMIT ProblemChanged(m_problem);
    return true;
}

TRouterCallSource::TRouterCallSource(const QString &host, uint16_t port,
                                     const TLineTimings &timings, QObject *parent)
    : TLineSource(parent), m_host(host), m_port(port), m_timings(timings),
      m_backoff(timings.reconnectFirstMs, timings.reconnectMaxMs)
{
    m_retry.setSingleShot(true);
    m_connectTimeout.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TRouterCallSource::connectNow);
    // Aborting puts the socket back to UnconnectedState, so onStateChanged records the problem and
    // schedules the next try.
    connect(&m_connectTimeout, &QTimer::timeout, this, [this] { m_socket.abort(); });
    connect(&m_socket, &QTcpSocket::connected, this, &TRouterCallSource::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &TRouterCallSource::onReadyRead);
    connect(&m_socket, &QTcpSocket::stateChanged, this, &TRouterCallSource::onStateChanged);
}

TRouterCallSource::~TRouterCallSource()
{
    // Close clears m_open before aborting, so the destructor's abort schedules no retry.
    Close();
}

bool TRouterCallSource::Open(QString *)
{
    // Set before connectNow, which does nothing while the source is closed.
    m_open = true;
    connectNow();
    return true;
}

void TRouterCallSource::Close()
{
    // Cleared first, so the stateChanged that abort causes returns at once in onStateChanged.
    m_open = false;
    m_retry.stop();
    m_connectTimeout.stop();
    m_socket.abort();
}

QString TRouterCallSource::peer() const
{
    // IPv6 literals are bracketed: host "::1" and port 5000 give "[::1]:5000".
    const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    return host + u':' + QString::number(m_port);
}

void TRouterCallSource::connectNow()
{
    // Ignores a retry while a connection is already under way or established.
    if (!m_open || m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    m_socket.connectToHost(m_host, m_port);
    // A router that drops the packets would keep us in "connecting" for
    // minutes; the next try comes sooner.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_connectTimeout.start(m_timings.connectTimeoutMs);
}

void TRouterCallSource::onConnected()
{
    m_connectTimeout.stop();
    // The next loss starts again at the first pause, and a line half-read on the old connection is
    // not joined to the new one.
    m_backoff.Reset();
    m_splitter.Clear();
    m_wasConnected = true;
    // The call monitor is silent between calls: without keep-alive probes a
    // router that lost power would leave this connection open for hours and
    // the calls after its restart would never arrive.
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const auto fd = int(m_socket.socketDescriptor());
    if (fd >= 0) {
        // On Linux the first probe follows 60 s of silence and then one every 10 s; after 3
        // unanswered probes, about 90 s in all, the connection drops and onStateChanged schedules
        // a reconnect.
        const int idle = 60, interval = 10, count = 3;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
    if (ClearProblem())
        qCInfo(lcRingscanLines, "Router-Anrufmonitor %s wieder verbunden", qPrintable(peer()));
    else
        qCInfo(lcRingscanLines, "Router-Anrufmonitor %s verbunden", qPrintable(peer()));
}

void TRouterCallSource::onStateChanged(QAbstractSocket::SocketState state)
{
    // Only the drop to unconnected while open matters; the abort in Close is ignored because
    // m_open is already false.
    if (state != QAbstractSocket::UnconnectedState || !m_open)
        return;
    m_connectTimeout.stop();
    const QString reason = m_socket.errorString();
    if (m_wasConnected)
        SetProblem(QStringLiteral("Verbindung zum Router-Anrufmonitor %1 verloren (%2); neue "
                                  "Versuche folgen")
                       .arg(peer(), reason));
    else
        SetProblem(QStringLiteral("Router-Anrufmonitor %1 nicht erreichbar (%2); neue Versuche "
                                  "folgen. Ist der Anrufmonitor des Routers eingeschaltet?")
                       .arg(peer(), reason));
    // Reset so that later failed tries count as "not reachable"; while the first problem stands,
    // they reach only the debug log.
    m_wasConnected = false;
    // With 1000 and 60000 the pauses run 1000, 2000, 4000, ..., 32000, then 60000 from then on,
    // until onConnected resets them.
    m_retry.start(m_backoff.Next());
}

void TRouterCallSource::onReadyRead()
{
    const int droppedBefore = m_splitter.DroppedLines();
    const QList<QByteArray> lines = m_splitter.Append(m_socket.readAll());
    // Compared across this read, so an overlong line is logged once, when it is dropped.
    if (m_splitter.DroppedLines() != droppedBefore)
        qCDebug(lcRingscanLines, "Router-Anrufmonitor %s: überlange Zeile verworfen",
                qPrintable(peer()));
    for (const QByteArray &line : lines) {
        // A handler may close the line while we are still in this loop.
        if (!m_open)
            return;
        const std::optional<TRouterLine> parsed = ParseRouterLine(line);
        if (!parsed) {
            // Blank lines are not logged, and left(200) bounds the log entry.
            if (!line.trimmed().isEmpty())
                qCDebug(lcRingscanLines, "Router-Anrufmonitor %s: Zeile ignoriert: %s",
                        qPrintable(peer()), line.left(200).constData());
            continue;
        }
        // CALL, CONNECT and DISCONNECT lines are parsed but report nothing.
        if (parsed->kind == TRouterLine::Kind::Ring)
            Q_EMIT Call(parsed->callerId, parsed->calledId);
    }
}

namespace {

// What the modem is asked, in order, until one command is answered with OK.
constexpr const char *CallerIdCommands[] = {"AT+VCID=1\r", "AT#CID=1\r"};

QString openErrorName(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return LineErrorText(LineErr_NoDevice);
    case QSerialPort::PermissionError: // no access, or another program holds the port
        return LineErrorText(LineErr_ResourceUnavail);
    case QSerialPort::OpenError:
        return LineErrorText(LineErr_InUse);
    default:
        return LineErrorText(LineErr_OperationFailed);
    }
}

} // namespace

TModemCallSource::TModemCallSource(const QString &port, const TLineTimings &timings,
                                   QObject *parent)
    : TLineSource(parent), m_portName(port), m_timings(timings),
      m_backoff(timings.reconnectFirstMs, timings.reconnectMaxMs), m_assembler(timings.ringPauseMs)
{
    m_retry.setSingleShot(true);
    m_settle.setSingleShot(true);
    // Monotonic time base for the assembler's ring pause.
    m_clock.start();
    connect(&m_retry, &QTimer::timeout, this, &TModemCallSource::reopen);
    // Fires blockSettleMs after the last read that left a caller-ID block open, and reports that
    // block.
    connect(&m_settle, &QTimer::timeout, this, [this] { emitCalls(m_assembler.Flush()); });
    connect(&m_port, &QSerialPort::readyRead, this, &TModemCallSource::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TModemCallSource::onError);
}

TModemCallSource::~TModemCallSource()
{
    Close();
}

bool TModemCallSource::Open(QString *errorText)
{
    if (!openPort()) {
        // A port that does not exist yet counts as opened: the problem is shown and reopen tries
        // again. Other failures return false without setting m_open.
        if (m_port.error() == QSerialPort::DeviceNotFoundError) {
            m_open = true;
            SetProblem(QStringLiteral("Modem %1 nicht gefunden (%2); neue Versuche folgen. Ist "
                                      "es eingesteckt?")
                           .arg(m_portName, m_port.errorString()));
            m_retry.start(m_backoff.Next());
            return true;
        }
        if (errorText)
            *errorText =
                openErrorName(m_port.error()) + QStringLiteral(" (") + m_port.errorString() + u')';
        qCWarning(lcRingscanLines, "Modem %s lässt sich nicht öffnen: %s", qPrintable(m_portName),
                  qPrintable(m_port.errorString()));
        return false;
    }
    m_open = true;
    qCInfo(lcRingscanLines, "Modem %s geöffnet", qPrintable(m_portName));
    return true;
}

void TModemCallSource::Close()
{
    m_open = false;
    m_retry.stop();
    m_settle.stop();
    closePort();
}

void TModemCallSource::closePort()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed descriptor;
    // std::exchange also leaves both members empty for the next open.
    delete std::exchange(m_watch, nullptr);
    if (m_watchFd >= 0)
        ::close(std::exchange(m_watchFd, -1));
    if (m_port.isOpen())
        m_port.close();
}

bool TModemCallSource::openPort()
{
    m_port.setPortName(m_portName);
    // Modems take their speed from the AT command; 8N1 is what all of them
    // speak.
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    // Most modems answer only while DTR is set. A port without modem lines
    // (a pseudo-terminal, some adapters) cannot set it and needs none.
    m_port.setDataTerminalReady(true);
    m_port.clearError();
    // A duplicate close-on-exec descriptor for checkHangup; when the duplicate cannot be made, the
    // hang-up watch is skipped.
    m_watchFd = int(::fcntl(int(m_port.handle()), F_DUPFD_CLOEXEC, 0));
    if (m_watchFd >= 0) {
        m_watch = new QSocketNotifier(m_watchFd, QSocketNotifier::Read, this);
        connect(m_watch, &QSocketNotifier::activated, this, &TModemCallSource::checkHangup);
    }
    // Each open starts with no half-read line, no sequence and the first pause, then begins the
    // caller-ID handshake.
    m_splitter.Clear();
    m_assembler.Reset();
    m_backoff.Reset();
    sendInit(0);
    return true;
}

void TModemCallSource::sendInit(int step)
{
    // Every command was answered ERROR; m_initStep -1 stops onReadyRead from treating later OK or
    // ERROR lines as answers.
    if (step >= int(std::size(CallerIdCommands))) {
        qCWarning(lcRingscanLines,
                  "Modem %s schaltet die Rufnummernanzeige nicht ein; Anrufe kommen ohne Nummer",
                  qPrintable(m_portName));
        m_initStep = -1;
        return;
    }
    m_initStep = step;
    m_port.write(CallerIdCommands[step]);
}

void TModemCallSource::onReadyRead()
{
    const QList<QByteArray> lines = m_splitter.Append(m_port.readAll());
    for (const QByteArray &line : lines) {
        if (!m_open)
            return;
        const TModemLine parsed = ParseModemLine(line);
        // OK ends the handshake, and ERROR tries the next command. Both lines still go on to the
        // assembler below, where they end any open block.
        if (m_initStep >= 0 && parsed.kind == TModemLine::Kind::Ok) {
            qCInfo(lcRingscanLines, "Modem %s: Rufnummernanzeige eingeschaltet (%s)",
                   qPrintable(m_portName),
                   QByteArray(CallerIdCommands[m_initStep]).trimmed().constData());
            m_initStep = -1;
        } else if (m_initStep >= 0 && parsed.kind == TModemLine::Kind::Error) {
            sendInit(m_initStep + 1);
        } else if (parsed.kind == TModemLine::Kind::Other) {
            qCDebug(lcRingscanLines, "Modem %s: Zeile ignoriert: %s", qPrintable(m_portName),
                    line.left(200).constData());
        }
        emitCalls(m_assembler.Feed(parsed, m_clock.elapsed()));
    }
    // Restarted by every read that leaves a block open, so Flush runs blockSettleMs (150 ms by
    // default) after the last such read; otherwise it is stopped.
    if (m_open && m_assembler.BlockPending())
        m_settle.start(m_timings.blockSettleMs);
    else
        m_settle.stop();
}

void TModemCallSource::emitCalls(const QList<TModemCall> &calls)
{
    for (const TModemCall &call : calls) {
        // A Call handler may close the source; later calls are then dropped.
        if (!m_open)
            return;
        Q_EMIT Call(call.callerId, call.calledId);
    }
}

void TModemCallSource::onError(QSerialPort::SerialPortError error)
{
    // A port that went away (a USB modem pulled out) or cannot be read any
    // more is a lost device; the rest are answers to single calls such as
    // DTR on a port without it.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    lost(m_port.errorString());
}

void TModemCallSource::checkHangup()
{
    if (m_watchFd < 0)
        return;
    pollfd fd{m_watchFd, POLLIN, 0};
    // The zero timeout only checks the current state; readable data without a hang-up or error
    // flag is left to the port.
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        lost(QStringLiteral("Verbindung getrennt"));
}

void TModemCallSource::lost(const QString &reason)
{
    // An active m_retry means the loss is already handled, so an error and a hang-up for the same
    // loss are acted on once. Once closed, nothing is done.
    if (!m_open || m_retry.isActive())
        return;
    SetProblem(QStringLiteral("Modem %1 verloren (%2); neue Versuche folgen").arg(m_portName, reason));
    m_settle.stop();
    // Quiet at once, or the dead descriptor keeps the event loop busy until
    // the port is closed.
    if (m_watch)
        m_watch->setEnabled(false);
    // Not closed inside the port's own signal: it may still be in its read.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // When m_retry is no longer active, reopen or Close has already run and dealt with the
            // port, so it is left alone.
            if (!m_retry.isActive())
                return;
            closePort();
        },
        Qt::QueuedConnection);
    // reopen comes from this timer; a successful openPort resets the pause.
    m_retry.start(m_backoff.Next());
}

void TModemCallSource::reopen()
{
    if (!m_open)
        return;
    // Closes whatever is still open, in case the queued close has not run, before opening afresh.
    closePort();
    if (openPort()) {
        ClearProblem();
        qCInfo(lcRingscanLines, "Modem %s wieder da", qPrintable(m_portName));
        return;
    }
    qCDebug(lcRingscanLines, "Modem %s: %s", qPrintable(m_portName),
            qPrintable(m_port.errorString()));
    // The failure stays in the debug log; the problem text set by lost or Open remains.
    m_retry.start(m_backoff.Next());
}

} // namespace orvan
