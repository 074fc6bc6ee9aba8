// ringscan end to end, as the built program runs on a shop's box:
//
//   idle      CPU time of `ringscan --headless` over a quiet period, scaled
//             to one minute: once without CAPI (the program's own timers and
//             sockets), once with CAPI listening through the real libcapi20
//             on the fake server; read from the schedstat of every thread
//             (nanoseconds), not from the 10 ms ticks of /proc/<pid>/stat
//   stop      from SIGTERM to the end of the process, CAPI listening
//   call      from the moment the fake CAPI server writes a CONNECT_IND to
//             the moment the caller message arrives at a UDP socket on
//             loopback, over N calls (each cleared before the next)
//
// orvan_capi_bench measures the monitor alone (CONNECT_IND to the call
// report in the same process); the difference is the call processing, the
// datagram and the second process.
//
//   orvan_ringscan_bench [N] [idle seconds]    (defaults 1000 and 20)

#include "fake_capi_server.h"
#include "ringscan_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <poll.h>

#include <thread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace orvan;
using namespace orvan::test;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of all threads of a process, in milliseconds.
double cpuMs(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

bool waitForLog(const QString &file, const QByteArray &text, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool waitForDisconnectResp(const TFakeCapiServer &server)
{
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        for (const TFakeCapiEvent &e : server.Events()) {
            if (e.kind == TFakeCapiEvent::Message && e.Cmd() == 0x0483)
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Starts `ringscan --headless` with the given home and waits until it says
// which sources run.
bool startRingscan(QProcess &ringscan, const QTemporaryDir &tmp, const QString &home)
{
    QDir(tmp.path()).mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), tmp.filePath(home));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), tmp.filePath(QStringLiteral("settings")));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
    const QString log = tmp.filePath(home + QStringLiteral(".log"));
    ringscan.setProcessEnvironment(env);
    // A file, not a pipe: a thousand log lines would fill a pipe nobody reads.
    ringscan.setStandardOutputFile(log);
    ringscan.setStandardErrorFile(log);
    ringscan.start(QStringLiteral(RINGSCAN_PROGRAM), {QStringLiteral("--headless")});
    return ringscan.waitForStarted() && waitForLog(log, QByteArrayLiteral("CAPI: "), 30000);
}

// CPU time over a quiet period once the start has settled, per minute.
double idleCpuPerMinute(const QProcess &ringscan, int seconds)
{
    QThread::sleep(1);
    const double before = cpuMs(ringscan.processId());
    QThread::sleep(unsigned(seconds));
    return (cpuMs(ringscan.processId()) - before) * 60.0 / seconds;
}

uint32_t plciOf(int call)
{
    return uint32_t(((call % 250) + 1) << 8 | 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    QTemporaryDir tmp;
    TFakeCapiServer server;
    QUdpSocket station;
    if (!tmp.isValid() || !server.Start() || !station.bind(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "ringscan bench: keine Testumgebung\n");
        return 1;
    }
    for (const char *dir : {"home", "run", "settings"})
        QDir(tmp.path()).mkpath(QString::fromLatin1(dir));
    QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    server.SetControllers(1);
    server.WriteCapiConfig(tmp.filePath(QStringLiteral("home")));
    qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("settings"))));
    TRingscanSettings settings;
    settings.ServerPort = station.localPort();
    settings.LocalBroadcast = true;
    settings.StartInt = 0;
    SaveRingscanSettings(settings);
    LoadRingscanSettings(); // the first run is behind it

    std::printf("ringscan --headless: Leerlauf über %d s, und %d Anrufe vom CONNECT_IND des\n"
                "CAPI-Testservers bis zur Nachricht am UDP-Empfänger auf 127.0.0.1\n\n",
                idleSeconds, calls);
    std::printf("%-40s %12s %12s %12s\n", "Messung", "Median", "99%", "Ziel");

    // Without CAPI (a home without .capi20rc): the program's own idle.
    {
        QProcess ringscan;
        if (!startRingscan(ringscan, tmp, QStringLiteral("home-ohne-capi"))) {
            std::fprintf(stderr, "ringscan bench: ringscan startet nicht\n");
            return 1;
        }
        std::printf("%-40s %9.2f ms %12s %12s\n", "Leerlauf-CPU je Minute, ohne CAPI",
                    idleCpuPerMinute(ringscan, idleSeconds), "", "< 10 ms");
        ringscan.terminate();
        ringscan.waitForFinished(10000);
    }

    QProcess ringscan;
    if (!startRingscan(ringscan, tmp, QStringLiteral("home"))) {
        std::fprintf(stderr, "ringscan bench: ringscan startet nicht\n");
        return 1;
    }
    // The CAPI receiver thread sleeps on the connection until a message or
    // a stop comes.
    std::printf("%-40s %9.2f ms %12s %12s\n", "Leerlauf-CPU je Minute, CAPI hört",
                idleCpuPerMinute(ringscan, idleSeconds), "", "< 10 ms");

    std::atomic<int> alerts{0};
    server.SetMessageHook([&alerts](const QByteArray &message) {
        if (message.size() >= 6 && uint8_t(message[4]) == 0x01 && uint8_t(message[5]) == 0x80)
            ++alerts;
    });
    std::vector<double> ms;
    ms.reserve(size_t(calls));
    pollfd fd{int(station.socketDescriptor()), POLLIN, 0};
    bool ok = true;
    for (int i = 0; i < calls && ok; ++i) {
        if (!server.Send(ConnectInd(plciOf(i), 1, "41", 0x21, "301234", uint16_t(i)))) {
            ok = false;
            break;
        }
        if (::poll(&fd, 1, 2000) != 1) {
            ok = false;
            break;
        }
        const Clock::time_point arrived = Clock::now();
        QByteArray datagram(int(station.pendingDatagramSize()), '\0');
        station.readDatagram(datagram.data(), datagram.size());
        ms.push_back(
            std::chrono::duration<double, std::milli>(arrived - server.LastSendTime()).count());
        // The test server writes without TCP_NODELAY: a small write while an
        // earlier one waits for its ACK is held back (Nagle) until the
        // peer's delayed ACK, 40 ms that are the test server's, not ours.
        // So the call is cleared only after the ALERT_REQ has been
        // confirmed, and the next call starts only once the DISCONNECT_IND
        // has its answer, which carries the ACK.
        const auto alerted = Clock::now() + std::chrono::seconds(2);
        while (alerts.load() <= i && Clock::now() < alerted)
            std::this_thread::yield();
        server.ClearEvents();
        server.Send(DisconnectInd(plciOf(i), 0x3490, uint16_t(i)));
        if (!waitForDisconnectResp(server)) {
            ok = false;
            break;
        }
    }
    if (!ok || ms.empty()) {
        std::printf("%-40s fehlgeschlagen nach %zu Anrufen\n", "CONNECT_IND -> UDP-Nachricht",
                    ms.size());
    } else {
        std::sort(ms.begin(), ms.end());
        std::printf("%-40s %9.3f ms %9.3f ms %12s\n", "CONNECT_IND -> UDP-Nachricht",
                    ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], "< 2 ms");
    }
    // SIGTERM until the process has ended, the CAPI application released.
    const Clock::time_point stopping = Clock::now();
    ringscan.terminate();
    const bool stopped = ringscan.waitForFinished(10000);
    const double stopMs =
        std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
    if (stopped)
        std::printf("%-40s %9.1f ms\n", "SIGTERM -> Ende, CAPI hört", stopMs);
    else
        std::printf("%-40s endet nicht in 10 s\n", "SIGTERM -> Ende, CAPI hört");
    return ok ? 0 : 1;
}
