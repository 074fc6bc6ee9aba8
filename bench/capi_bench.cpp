// Call latency of the CAPI monitor through the real libcapi20: from the
// moment the fake remote-CAPI server on loopback writes a CONNECT_IND to the
// moment the monitor raises OnIncomingCall on the main thread, over N calls
// (each cleared by a DISCONNECT_IND before the next).
//
// Beside it, as the peer: the same messages fetched by a bare thread that
// waits on libcapi20 itself (capi20_waitformessage, capi20_get_message), with
// no hand-over to the main thread and no parsing. The difference is what the
// layer and the monitor add.
//
//   orvan_capi_bench [N]    (default 1000)

#include "cp_dll.h"
#include "cp_moni.h"
#include "fake_capi_server.h"
#include "latency.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orvan;
using namespace orvan::test;
using Clock = std::chrono::steady_clock;

namespace {

using Figures = bench::LatencyFigures;

uint32_t plciOf(int call)
{
    return uint32_t(((call % 250) + 1) << 8 | 1);
}

// Runs the event loop until `done` or two seconds have passed.
bool runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    poll.start(0);
    if (!done())
        loop.exec();
    return done();
}

Figures measureMonitor(TFakeCapiServer &server, int calls)
{
    TCapiMonitor monitor;
    Clock::time_point reported;
    bool called = false, ended = false;
    QEventLoop *waiting = nullptr;
    monitor.OnIncomingCall = [&](const QString &, const QString &, uint16_t, const QString &) {
        reported = Clock::now();
        called = true;
        if (waiting)
            waiting->quit();
    };
    monitor.OnDisconnectInfo = [&](uint16_t, uint16_t) { ended = true; };
    if (!monitor.Listen(1, 0)) {
        std::fprintf(stderr, "capi bench: %s\n", qPrintable(monitor.ErrorString()));
        return {};
    }
    std::vector<double> ms;
    ms.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        called = ended = false;
        if (!server.Send(ConnectInd(plciOf(i), 1, "41", 0x21, "301234", uint16_t(i))))
            return {};
        if (!called) {
            QEventLoop loop;
            waiting = &loop;
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            loop.exec();
            waiting = nullptr;
        }
        if (!called)
            return {};
        ms.push_back(
            std::chrono::duration<double, std::milli>(reported - server.LastSendTime()).count());
        server.Send(DisconnectInd(plciOf(i), 0x3490, uint16_t(i)));
        if (!runUntil([&] { return ended; }))
            return {};
    }
    return bench::summarizeLatencies(std::move(ms));
}

Figures measureBareLibrary(TFakeCapiServer &server, int calls)
{
    const TCapiEntryPoints &capi = CapiEntryPoints();
    unsigned applId = 0;
    if (capi.registerApplication(1, 2, 128, &applId) != 0)
        return {};
    std::atomic<int> fetched{0};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> fetchedAt{0};
    std::thread receiver([&] {
        while (!stop) {
            timeval timeout{0, 100'000};
            if (capi.waitForMessage(applId, &timeout) != 0)
                continue;
            unsigned char *message = nullptr;
            if (capi.getMessage(applId, &message) != 0)
                break;
            fetchedAt = Clock::now().time_since_epoch().count();
            ++fetched;
        }
    });
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        const int before = fetched;
        if (!server.Send(ConnectInd(plciOf(i), 1, "41", 0x21, "301234", uint16_t(i))))
            break;
        while (fetched == before)
            std::this_thread::yield();
        const Clock::time_point at{Clock::duration(fetchedAt.load())};
        ms.push_back(std::chrono::duration<double, std::milli>(at - server.LastSendTime()).count());
    }
    stop = true;
    receiver.join();
    capi.release(applId);
    return bench::summarizeLatencies(std::move(ms));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Registration lines would break up the table.
    QLoggingCategory::setFilterRules(QStringLiteral("orvan.ringscan.capi.info=false"));
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    QTemporaryDir home;
    TFakeCapiServer server;
    if (!home.isValid() || !server.Start() || !server.WriteCapiConfig(home.path())) {
        std::fprintf(stderr, "capi bench: kein CAPI-Testserver\n");
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home.path()));

    std::printf("ringscan: Anruflatenz über %d Anrufe, vom Schreiben des CONNECT_IND durch den\n"
                "CAPI-Testserver (loopback, echte libcapi20) bis OnIncomingCall im Hauptthread\n\n",
                calls);
    std::printf("%-34s %12s %12s %10s\n", "Weg", "Median", "99%", "Ziel");
    const Figures monitor = measureMonitor(server, calls);
    if (!monitor.ok)
        std::printf("%-34s fehlgeschlagen\n", "CAPI-Monitor (Schicht + Übergabe)");
    else
        std::printf("%-34s %9.3f ms %9.3f ms %10s\n", "CAPI-Monitor (Schicht + Übergabe)",
                    monitor.medianMs, monitor.p99Ms, "< 1 ms");
    const Figures bare = measureBareLibrary(server, calls);
    if (!bare.ok)
        std::printf("%-34s fehlgeschlagen\n", "libcapi20 allein (eigener Thread)");
    else
        std::printf("%-34s %9.3f ms %9.3f ms %10s\n", "libcapi20 allein (eigener Thread)",
                    bare.medianMs, bare.p99Ms, "");
    return monitor.ok ? 0 : 1;
}
