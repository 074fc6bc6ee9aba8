// The built ringscan against every source at once while a driver pulls and
// replugs the modem, restarts the router, drops and mutes the CAPI server
// and restarts ringscan itself, in an order drawn from a seed. Every call
// made while its source is connected must reach the station exactly once
// and in order; ringscan must not burn CPU and must always stop within two
// seconds.
//
// Two services run side by side, each with its own home and settings, as
// the line monitor has one device at a time: one hears CAPI and the router,
// the other the modem.
//
// ORVAN_RINGSCAN_FAULT_ROUNDS (default 12) sets the length of the run,
// ORVAN_RINGSCAN_FAULT_SEED the seed (printed at the start).

#include "fake_capi_server.h"
#include "fake_line_peers.h"
#include "ringscan_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace orvan;
using namespace orvan::test;

namespace {

// Each Stop must end the service in less time than this, counted in milliseconds.
constexpr qint64 StopLimitMs = 2000;

// One ringscan with a home, runtime folder and settings of its own.
class TService
{
public:
    // The settings are written into this service's own folder by pointing ORVAN_SETTINGS_DIR there
    // for the save and load only, then putting back the test's value; with a CAPI server given,
    // its config goes into the service's home.
    TService(const QString &name, const TRingscanSettings &settings, const TFakeCapiServer *capi)
        : m_name(name)
    {
        for (const char *dir : {"home", "run", "settings"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        if (capi) {
            EXPECT_TRUE(capi->WriteCapiConfig(m_dir.filePath(QStringLiteral("home"))));
        }
        const QByteArray before = qgetenv("ORVAN_SETTINGS_DIR");
        qputenv("ORVAN_SETTINGS_DIR", m_dir.filePath(QStringLiteral("settings")).toUtf8());
        EXPECT_TRUE(SaveRingscanSettings(settings));
        LoadRingscanSettings(); // not a first run
        qputenv("ORVAN_SETTINGS_DIR", before);
    }
    // A service still running, for example after a failed assertion, is killed so no process
    // outlives the test.
    ~TService()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    void Start()
    {
        // Without display variables ringscan finds no screen; home, runtime folder and settings
        // all point into this service's folder.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        e.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), m_dir.filePath(QStringLiteral("settings")));
        e.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
        m_process.setProcessEnvironment(e);
        // Merging the channels puts both outputs of ringscan into the one log that Read collects.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(RINGSCAN_PROGRAM), {QStringLiteral("--headless")});
        ASSERT_TRUE(m_process.waitForStarted(30000));
    }
    // SIGTERM; how long it took to end with exit code 0, -1 otherwise.
    qint64 Stop()
    {
        // CPU is sampled before the stop because a process that has ended no longer has an id to
        // measure; the sum carries over restarts into TotalCpu.
        m_cpu += Cpu();
        return StopTime(m_process, &m_log);
    }
    // The log is never cleared, so it holds every run of this service; callers compare a count
    // with one taken earlier, not with zero.
    void Read()
    {
        if (m_process.isOpen())
            m_log += QString::fromUtf8(m_process.readAll());
    }
    int Count(const QString &text)
    {
        Read();
        return int(m_log.count(text));
    }
    // Until the log holds `text` more than `before` times.
    bool WaitForMore(const QString &text, int before, int limitMs = 60000)
    {
        return RunUntil([&] { return Count(text) > before; }, limitMs);
    }
    double Cpu() const { return CpuSeconds(m_process.processId()); }
    double TotalCpu() const { return m_cpu + Cpu(); }
    const QString &Log() const { return m_log; }
    QString Name() const { return m_name; }

private:
    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    double m_cpu = 0;
};

// The calling number of a caller message.
QString callingOf(const QByteArray &message)
{
    // Layout read here: 12 bytes of tag, 8 bytes skipped, 8 hex digits of called length, the
    // called number, 8 hex digits of calling length, the calling number; for called "41" the
    // calling length sits at 30 and the number from 38. Anything else gives an empty string, which
    // no expected number equals.
    if (!message.startsWith("ringscanmess") || message.size() < 28)
        return {};
    qsizetype at = 12 + 8;
    const int calledLength = message.mid(at, 8).toInt(nullptr, 16);
    at += 8 + calledLength;
    const int callingLength = message.mid(at, 8).toInt(nullptr, 16);
    return QString::fromLatin1(message.mid(at + 8, callingLength));
}

TEST(RingscanFaults, EveryCallOfAConnectedSourceArrivesOnceAndInOrder)
{
    const int rounds = qEnvironmentVariableIsSet("ORVAN_RINGSCAN_FAULT_ROUNDS")
                           ? qEnvironmentVariableIntValue("ORVAN_RINGSCAN_FAULT_ROUNDS")
                           : 12;
    const quint32 seed = qEnvironmentVariableIsSet("ORVAN_RINGSCAN_FAULT_SEED")
                             ? quint32(qEnvironmentVariableIntValue("ORVAN_RINGSCAN_FAULT_SEED"))
                             : QRandomGenerator::global()->generate();
    // The seed is printed so a failing order of faults can be replayed by setting
    // ORVAN_RINGSCAN_FAULT_SEED.
    std::printf("ORVAN_RINGSCAN_FAULT_SEED=%u ORVAN_RINGSCAN_FAULT_ROUNDS=%d\n", seed, rounds);
    QRandomGenerator random(seed);

    TStation station;
    TFakeCapiServer capi;
    ASSERT_TRUE(capi.Start());
    capi.SetControllers(1);
    TFakeRouter router;
    ASSERT_TRUE(router.Listen());
    QTemporaryDir devices;
    // The modem is reached through a link named with the process id, so a replugged modem only
    // needs the link renewed while the settings keep the same path.
    const QString link = devices.filePath(QStringLiteral("ttyModem%1").arg(::getpid()));
    auto modem = std::make_unique<TFakeModem>();
    ASSERT_TRUE(modem->Start());
    ASSERT_TRUE(QFile::link(modem->SlavePath(), link));

    TRingscanSettings a;
    a.ModemPorts = QString::fromLatin1(NoModemPorts);
    a.ServerPort = station.Port();
    a.LocalBroadcast = true;
    a.StartInt = 0;
    a.UseTapi = true;
    a.CallMonitorRouters = router.Address();
    // The second service differs only in having CAPI off, no routers, and the link as its modem
    // port.
    TRingscanSettings b = a;
    b.UseCapi = false;
    b.CallMonitorRouters.clear();
    b.ModemPorts = link;
    TService capiAndRouter(QStringLiteral("CAPI+Router"), a, &capi);
    TService modemService(QStringLiteral("Modem"), b, nullptr);

    const QString capiListens = QStringLiteral("überwacht");
    const QString routerUp = QStringLiteral("Router-Anrufmonitor %1").arg(router.Address());
    const QString modemUp = QStringLiteral("Modem %1 ").arg(link);
    // A call is made only on a source that these flags show as connected; each fault clears its
    // flag until the reconnection is seen.
    bool capiUp = false, routerConnected = false, modemThere = true, modemOpen = false;

    // Waits until the sources of a (re)started service are connected.
    const auto startA = [&] {
        // The counts are taken before Start because the log still holds earlier runs.
        const int listens = capiAndRouter.Count(capiListens);
        const int routers = capiAndRouter.Count(routerUp + QStringLiteral(" verbunden"));
        capiAndRouter.Start();
        capiUp = capiAndRouter.WaitForMore(capiListens, listens);
        routerConnected =
            capiAndRouter.WaitForMore(routerUp + QStringLiteral(" verbunden"), routers) &&
            router.WaitForClient(30000);
    };
    const auto startB = [&] {
        // The modem counts as open only when it is present and receives one more init command than
        // before the start.
        const int inits = int(modem->Received().count("AT+VCID=1\r"));
        modemService.Start();
        modemOpen = modemThere && RunUntil(
                                      [&] {
                                          return modem->Received().count("AT+VCID=1\r") > inits;
                                      },
                                      60000);
    };
    startA();
    startB();
    ASSERT_TRUE(capiUp) << capiAndRouter.Log().toStdString();
    ASSERT_TRUE(routerConnected) << capiAndRouter.Log().toStdString();
    ASSERT_TRUE(modemOpen) << modemService.Log().toStdString();

    QElapsedTimer wall;
    wall.start();
    int sequence = 0, callsMade = 0;
    uint16_t messageNumber = 100;
    // Waits up to 20 s for one message; a mismatch prints the seed and both logs so the run can be
    // traced.
    const auto expectCall = [&](const QString &calling) {
        const QByteArray got = station.Receive(20000);
        EXPECT_EQ(callingOf(got), calling)
            << "seed " << seed << "\n"
            << capiAndRouter.Log().toStdString() << "\n"
            << modemService.Log().toStdString();
        return callingOf(got) == calling;
    };
    const auto stopAndCheck = [&](TService &service) {
        // Stop returns -1 when the exit is not clean, which fails the first check.
        const qint64 ms = service.Stop();
        EXPECT_GE(ms, 0) << service.Name().toStdString() << service.Log().toStdString();
        EXPECT_LT(ms, StopLimitMs) << service.Name().toStdString() << " seed " << seed;
    };

    // The rounds stop after the first failure, so later faults do not bury its cause.
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        // A few calls on whatever is connected, then one fault.
        for (int call = int(random.bounded(1, 4)); call > 0; --call) {
            const QString number = QStringLiteral("%1").arg(++sequence, 5, 10, QLatin1Char('0'));
            switch (random.bounded(3)) {
            case 0:
                if (capiUp) {
                    const QString calling = QStringLiteral("03") + number;
                    // For sequence 5 this is 0x0101 + 0x500 = 0x0601; the value repeats only after
                    // 200 calls.
                    const uint32_t plci = 0x0101 + (uint32_t(sequence % 200) << 8);
                    ASSERT_TRUE(capi.Send(
                        ConnectInd(plci, 1, "41", 0x41, calling.toLatin1(), ++messageNumber)));
                    expectCall(calling);
                    // Each CAPI call is ended with its own plci before the next one starts.
                    capi.Send(DisconnectInd(plci, 0x3490, ++messageNumber));
                    ++callsMade;
                }
                break;
            case 1:
                if (routerConnected) {
                    const QString calling = QStringLiteral("04") + number;
                    ASSERT_TRUE(
                        router.Write("13.12.26 18:42:10;RING;0;" + calling.toLatin1() + ";41;SIP0;\n"));
                    expectCall(calling);
                    ++callsMade;
                }
                break;
            default:
                if (modemOpen) {
                    const QString calling = QStringLiteral("05") + number;
                    ASSERT_TRUE(modem->Write("\r\nRING\r\n\r\nNMBR = " + calling.toLatin1() +
                                             "\r\n\r\n"));
                    expectCall(calling);
                    ++callsMade;
                }
                break;
            }
        }
        // Seven outcomes, with cases 2 and 3 sharing one branch, so a CAPI drop is drawn twice as
        // often as each other fault.
        switch (random.bounded(7)) {
        case 0: { // the modem pulled out, or plugged in again
            if (modemThere) {
                const int lost = modemService.Count(QStringLiteral("verloren"));
                // Unplugging removes the link and stops the modem; the service must then log that
                // the modem is lost.
                QFile::remove(link);
                modem->Stop();
                modemThere = modemOpen = false;
                EXPECT_TRUE(modemService.WaitForMore(QStringLiteral("verloren"), lost))
                    << modemService.Log().toStdString();
            } else {
                // A fresh modem with a new slave path behind the same link name; it counts as open
                // once the service sends it the init command, within 120 s.
                modem = std::make_unique<TFakeModem>();
                ASSERT_TRUE(modem->Start());
                ASSERT_TRUE(QFile::link(modem->SlavePath(), link));
                modemThere = true;
                modemOpen = modem->WaitForReceived("AT+VCID=1\r", 120000);
                EXPECT_TRUE(modemOpen) << modemService.Log().toStdString();
            }
            break;
        }
        case 1: { // the router restarts
            const int back = capiAndRouter.Count(routerUp + QStringLiteral(" wieder verbunden"));
            // The router comes back on the same port, since the service's settings name its
            // address.
            const uint16_t port = router.Port();
            router.StopListening();
            router.DropClient();
            routerConnected = false;
            RunFor(int(random.bounded(1500)));
            ASSERT_TRUE(router.Listen(port));
            routerConnected = router.WaitForClient(120000) &&
                              capiAndRouter.WaitForMore(
                                  routerUp + QStringLiteral(" wieder verbunden"), back);
            EXPECT_TRUE(routerConnected) << capiAndRouter.Log().toStdString();
            break;
        }
        case 2:   // the CAPI server drops the connection
        case 3: { // ... and does not answer for a while
            const int again = capiAndRouter.Count(QStringLiteral("überwacht wieder"));
            // Half the time the server also stays mute for up to 3 s before it answers again.
            const bool mute = random.bounded(2) == 1;
            capi.SetMuted(mute);
            capi.DropApplications();
            capiUp = false;
            if (mute) {
                RunFor(int(random.bounded(3000)));
                capi.SetMuted(false);
            }
            capiUp = capiAndRouter.WaitForMore(QStringLiteral("überwacht wieder"), again, 120000);
            EXPECT_TRUE(capiUp) << capiAndRouter.Log().toStdString();
            break;
        }
        case 4:
            stopAndCheck(capiAndRouter);
            startA();
            EXPECT_TRUE(capiUp && routerConnected) << capiAndRouter.Log().toStdString();
            break;
        case 5:
            stopAndCheck(modemService);
            startB();
            // After a restart the modem must be open exactly when it is plugged in.
            EXPECT_EQ(modemOpen, modemThere) << modemService.Log().toStdString();
            break;
        default: // a quiet moment
            RunFor(int(random.bounded(1000)));
            break;
        }
    }

    // Nothing twice, nothing that was not called.
    RunFor(1000);
    // After a second of quiet no message may remain, so no call arrived twice or unasked.
    EXPECT_FALSE(station.Pending()) << station.Receive(100).toStdString();
    const double cpu = capiAndRouter.TotalCpu() + modemService.TotalCpu();
    const double seconds = double(wall.elapsed()) / 1000;
    // The CPU of both services over all their runs must stay below half the wall time of the test.
    EXPECT_LT(cpu, seconds * 0.5) << "CPU " << cpu << " s in " << seconds << " s";
    stopAndCheck(capiAndRouter);
    stopAndCheck(modemService);
    std::printf("%d Anrufe in %d Runden, %.1f s, CPU %.2f s\n", callsMade, rounds, seconds, cpu);
}

} // namespace
