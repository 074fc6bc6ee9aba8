#pragma once

// The call sources behind the line monitor: one object per opened line.
//
// Everything runs on the thread that owns the monitor (the main thread):
// sockets, serial ports and timers deliver their events through its event
// loop, and a source reports a call only by its Call signal. A source never
// gives up on its device while it is open: a router that drops the
// connection or is not there yet, and a modem that disappears, are tried
// again with a growing pause, so the line stays open across a router restart.

#include "line_parse.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>

class QSocketNotifier;

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcRingscanLines)

// Pauses of the sources; the tests shorten them.
struct TLineTimings
{
    int reconnectFirstMs = 1000;  // first pause after a lost connection
    int reconnectMaxMs = 60000;   // the pause doubles up to this
    int connectTimeoutMs = 10000; // a router that does not answer at all
    int ringPauseMs = TModemCallAssembler::DefaultRingPauseMs;
    int blockSettleMs = 150; // a caller-ID block the modem ends with nothing
};

// 1 s, 2 s, 4 s ... up to the limit; back to the start after a success.
class TBackoff
{
public:
    TBackoff(int firstMs, int maxMs) : m_first(firstMs), m_max(maxMs), m_next(firstMs) {}
    int Next()
    {
        const int delay = m_next;
        m_next = m_next > m_max / 2 ? m_max : m_next * 2;
        return delay;
    }
    void Reset() { m_next = m_first; }

private:
    int m_first, m_max, m_next;
};

class TLineSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // False with *errorText set to a line error name and the reason.
    virtual bool Open(QString *errorText) = 0;
    // Stops everything; no Call after it.
    virtual void Close() = 0;
    // What keeps an open line from hearing calls right now (the router is
    // not reachable, the modem is gone), in German; empty while all is well.
    QString Problem() const { return m_problem; }

Q_SIGNALS:
    void Call(const QString &callerId, const QString &calledId);
    void ProblemChanged(const QString &problem);

protected:
    // A problem is logged as a warning once, when it begins; the tries that
    // fail while it lasts go to the debug log only.
    void SetProblem(const QString &problem);
    // True when there was a problem.
    bool ClearProblem();

private:
    QString m_problem;
};

// A router's call monitor over TCP: one line per event, RING lines are calls.
class TRouterCallSource : public TLineSource
{
    Q_OBJECT
public:
    TRouterCallSource(const QString &host, uint16_t port, const TLineTimings &timings,
                      QObject *parent = nullptr);
    ~TRouterCallSource() override;

    // Starts connecting; always true, because a router that is not there yet
    // is tried again until it is.
    bool Open(QString *errorText) override;
    void Close() override;

private:
    void connectNow();
    void onConnected();
    void onReadyRead();
    void onStateChanged(QAbstractSocket::SocketState state);
    QString peer() const;

    QString m_host;
    uint16_t m_port;
    TLineTimings m_timings;
    TBackoff m_backoff;
    QTcpSocket m_socket;
    QTimer m_retry;
    QTimer m_connectTimeout;
    TLineSplitter m_splitter;
    bool m_open = false;
    bool m_wasConnected = false;
};

// A caller-ID modem on a serial port (a name such as "ttyUSB0" or a path).
class TModemCallSource : public TLineSource
{
    Q_OBJECT
public:
    TModemCallSource(const QString &port, const TLineTimings &timings, QObject *parent = nullptr);
    ~TModemCallSource() override;

    // Opens the port and switches caller ID on; false when the port cannot
    // be opened (in use, no permission). A port that does not exist yet (a
    // USB modem not plugged in) is waited for like a router that is not
    // there yet.
    bool Open(QString *errorText) override;
    void Close() override;

private:
    bool openPort();
    void closePort();
    void sendInit(int step);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void checkHangup();
    void lost(const QString &reason);
    void reopen();
    void emitCalls(const QList<TModemCall> &calls);

    QString m_portName;
    TLineTimings m_timings;
    TBackoff m_backoff;
    QSerialPort m_port;
    QTimer m_retry;
    QTimer m_settle;
    QElapsedTimer m_clock;
    TLineSplitter m_splitter;
    TModemCallAssembler m_assembler;
    // A second descriptor of the port, watched for a hang-up: a terminal
    // whose far side is gone reads as empty, which the port itself neither
    // reports nor stops polling.
    int m_watchFd = -1;
    QSocketNotifier *m_watch = nullptr;
    int m_initStep = -1; // index of the caller-ID command awaiting its answer
    bool m_open = false;
};

} // namespace orvan
