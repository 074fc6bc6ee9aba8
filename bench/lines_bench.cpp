// Call latency of the router line monitor: from the moment the fake router
// on loopback writes a RING line to the moment the caller message built from
// it arrives at a UDP listener on loopback, over N calls.
//
// Beside it, as the peer: a bare relay that sends whatever the TCP
// connection delivers straight on as one datagram, with no line splitting,
// parsing or message building. The difference is what the monitor and the
// message add.
//
//   orvan_lines_bench [N]    (default 1000)

#include "fake_line_peers.h"
#include "latency.h"
#include "orvan_tapi_mon.h"
#include "udp_comm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace orvan;
using namespace orvan::test;
using Clock = std::chrono::steady_clock;

namespace {

using Figures = bench::LatencyFigures;

// The stations' side: stamps every datagram as it arrives.
class Station
{
public:
    Station()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                m_last = QByteArray(int(m_socket.pendingDatagramSize()), '\0');
                m_socket.readDatagram(m_last.data(), m_last.size());
                m_at = Clock::now();
                m_got = true;
                if (m_waiting)
                    m_waiting->quit();
            }
        });
    }
    uint16_t Port() const { return m_socket.localPort(); }

    // Writes line through the router and waits for the datagram it causes;
    // the time between, in ms, or a negative value after two seconds.
    double Roundtrip(TFakeRouter &router, const QByteArray &line)
    {
        m_got = false;
        const Clock::time_point sent = Clock::now();
        if (!router.Write(line))
            return -1;
        if (!m_got) {
            QEventLoop loop;
            m_waiting = &loop;
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            loop.exec();
            m_waiting = nullptr;
        }
        return m_got ? std::chrono::duration<double, std::milli>(m_at - sent).count() : -1;
    }
    QByteArray Last() const { return m_last; }

private:
    QUdpSocket m_socket;
    QEventLoop *m_waiting = nullptr;
    Clock::time_point m_at;
    QByteArray m_last;
    bool m_got = false;
};

QByteArray ringLine(int call)
{
    return QByteArrayLiteral("13.12.26 18:42:10;RING;") + QByteArray::number(call % 100) +
           QByteArrayLiteral(";0891234567;41;SIP0;\r\n");
}

Figures measureMonitor(int calls)
{
    Station station;
    TFakeRouter router;
    if (!router.Listen())
        return {};
    TUDPComm comm([] { return true; }, [&](int, uint16_t) { return station.Port(); });
    comm.SetLocalOnly(true);
    if (!comm.OpenSockets())
        return {};
    TOrvanTapiMon monitor;
    monitor.SetListAllSerialPorts(false);
    monitor.SetRouters({router.Address()});
    if (!monitor.InitTapi())
        return {};
    QObject::connect(&monitor, &TOrvanTapiMon::OnCall, &monitor,
                     [&](TOrvanTapiMon *, const QString &caller, const QString &called) {
                         comm.SendText(BuildCallMessage({called, caller, caller, 1}));
                     });
    monitor.OpenLine(true);
    if (!router.WaitForClient())
        return {};
    const QByteArray expected =
        "ringscanmess0000004600000002410000000A08912345670000000A08912345670001";
    std::vector<double> ms;
    ms.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const double t = station.Roundtrip(router, ringLine(i));
        if (t < 0 || station.Last() != expected) {
            std::fprintf(stderr, "lines bench: Anruf %d kam nicht oder falsch an\n", i);
            return {};
        }
        ms.push_back(t);
    }
    return bench::summarizeLatencies(std::move(ms));
}

Figures measureBareRelay(int calls)
{
    Station station;
    TFakeRouter router;
    if (!router.Listen())
        return {};
    QUdpSocket out;
    QTcpSocket in;
    QObject::connect(&in, &QTcpSocket::readyRead, [&] {
        out.writeDatagram(in.readAll(), QHostAddress::LocalHost, station.Port());
    });
    in.connectToHost(QHostAddress::LocalHost, router.Port());
    if (!router.WaitForClient())
        return {};
    std::vector<double> ms;
    ms.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const double t = station.Roundtrip(router, ringLine(i));
        if (t < 0)
            return {};
        ms.push_back(t);
    }
    return bench::summarizeLatencies(std::move(ms));
}

void printRow(const char *name, const Figures &f, const char *target)
{
    if (!f.ok)
        std::printf("%-36s fehlgeschlagen\n", name);
    else
        std::printf("%-36s %9.3f ms %9.3f ms %10s\n", name, f.medianMs, f.p99Ms, target);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Connection lines would break up the table.
    QLoggingCategory::setFilterRules(QStringLiteral("orvan.ringscan.lines.info=false"));
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    std::printf(
        "ringscan: Anruflatenz über %d Anrufe, vom Schreiben der RING-Zeile durch den\n"
        "Test-Router (TCP, loopback) bis zur Anrufnachricht beim UDP-Empfänger (loopback)\n\n",
        calls);
    std::printf("%-36s %12s %12s %10s\n", "Weg", "Median", "99%", "Ziel");
    const Figures monitor = measureMonitor(calls);
    printRow("Router-Leitungsmonitor + Nachricht", monitor, "< 2 ms");
    printRow("TCP -> UDP weitergereicht (roh)", measureBareRelay(calls), "");
    return monitor.ok ? 0 : 1;
}
