#pragma once

// Stand-ins for the telephone hardware of the line monitor, for the tests and
// the latency benchmark: a router's call monitor on loopback and a caller-ID
// modem on a pseudo-terminal. Both run in the caller's thread and event loop.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace orvan::test {

// Runs the event loop until done() or timeoutMs have passed; done() at the end.
bool RunUntil(const std::function<bool()> &done, int timeoutMs = 5000);
// Runs the event loop for ms, for what must not happen.
void RunFor(int ms);

// A router's call monitor: listens on 127.0.0.1, keeps the newest
// connection and writes to it what the test says.
class TFakeRouter : public QObject
{
public:
    TFakeRouter();
    ~TFakeRouter() override;

    // Port 0: any free port. Listening again after StopListening takes the
    // same port.
    bool Listen(uint16_t port = 0);
    void StopListening();
    uint16_t Port() const { return m_port; }
    // "127.0.0.1:<port>", as the routers setting names it.
    QString Address() const;

    bool WaitForClient(int timeoutMs = 5000);
    bool HasClient() const;
    int Accepted() const { return m_accepted; }
    // Writes at once (not at the next turn of the event loop); false without
    // a client.
    bool Write(const QByteArray &data);
    // Closes the current connection, as a router that restarts.
    void DropClient();

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    uint16_t m_port = 0;
    int m_accepted = 0;
};

// A caller-ID modem: the master side of a pseudo-terminal. The monitor opens
// SlavePath() as its serial port; what it sends is collected, and the test
// writes the modem's lines. It answers the two caller-ID commands on its own
// ("OK" by default).
class TFakeModem : public QObject
{
public:
    TFakeModem();
    ~TFakeModem() override;

    bool Start();
    // Closes the terminal, as a modem pulled out of its USB port.
    void Stop();
    QString SlavePath() const { return m_slavePath; }
    QByteArray VcidAnswer = "\r\nOK\r\n";    // to AT+VCID=1
    QByteArray HashCidAnswer = "\r\nOK\r\n"; // to AT#CID=1

    bool Write(const QByteArray &data);
    QByteArray Received() const { return m_received; }
    bool WaitForReceived(const QByteArray &text, int timeoutMs = 5000);

private:
    void onReadable();

    int m_master = -1;
    int m_slaveHold = -1; // keeps the terminal up while the monitor has it closed
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_received;
};

} // namespace orvan::test
