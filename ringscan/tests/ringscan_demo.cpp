// For ./run demo: the built ringscan hears a call from a router's call
// monitor (the tests' stand-in on loopback) and announces it to a station
// listening on loopback. Everything stays on this machine: own settings,
// runtime folder and ports.
//   ringscan_demo RINGSCAN WORKDIR

#include "fake_line_peers.h"
#include "ringscan_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>

using namespace orvan;
using namespace orvan::test;

// Exit code 2 means wrong arguments; 1 means no free loopback port, unsaved settings, ringscan
// never connecting to the router, or no datagram at the station; 0 means the station got a
// message.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("Aufruf: ringscan_demo RINGSCAN ARBEITSVERZEICHNIS\n", stderr);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QDir work(QString::fromLocal8Bit(argv[2]));
    for (const char *dir : {"settings", "run", "home"})
        work.mkpath(QString::fromLatin1(dir));
    // Only the owner may use the runtime folder that is handed to ringscan as XDG_RUNTIME_DIR
    // below.
    QFile::setPermissions(work.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);

    TFakeRouter router;
    QUdpSocket station;
    // Binding to port 0 lets the system pick a free port, which then becomes the station's port in
    // the settings.
    if (!router.Listen() || !station.bind(QHostAddress::LocalHost, 0)) {
        std::fputs("ringscan_demo: kein freier Port auf 127.0.0.1\n", stderr);
        return 1;
    }
    // Set before saving, so the settings land in the work folder; the child inherits the variable
    // through the system environment copied below.
    qputenv("ORVAN_SETTINGS_DIR", work.filePath(QStringLiteral("settings")).toUtf8());
    TRingscanSettings s;
    s.ServerPort = station.localPort();
    s.LocalBroadcast = true; // only this machine
    s.StartInt = 0;
    s.UseCapi = false;
    s.UseTapi = true;
    s.CallMonitorRouters = router.Address();
    s.ModemPorts = QString::fromLatin1(NoModemPorts);
    if (!SaveRingscanSettings(s))
        return 1;
    LoadRingscanSettings(); // the first start is behind this box

    QProcess ringscan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    // With only the message in the pattern, the forwarded log shows ringscan's text without Qt's
    // prefixes.
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
    ringscan.setProcessEnvironment(env);
    // Ringscan's standard error passes straight to the demo's, so its log is visible while it
    // runs.
    ringscan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::printf("-- ringscan --headless, Anrufe an 127.0.0.1:%u, Router-Anrufmonitor %s\n",
                unsigned(station.localPort()), qPrintable(router.Address()));
    // Flushed so this line stands before ringscan's forwarded output.
    std::fflush(stdout);
    ringscan.start(program, {QStringLiteral("--headless")});
    int code = 0;
    // Up to 30 s for the process to start, then up to 60 s for it to connect to the router.
    if (!ringscan.waitForStarted(30000) || !router.WaitForClient(60000)) {
        std::fputs("ringscan_demo: ringscan verbindet sich nicht mit dem Router\n", stderr);
        code = 1;
    } else {
        const QByteArray line = "14.12.26 10:15:02;RING;0;0891234567;41;SIP0;\n";
        std::printf("-- der Router meldet: %s", line.constData());
        std::fflush(stdout);
        router.Write(line);
        RunUntil([&] { return station.hasPendingDatagrams(); }, 30000);
        // The wait can end after 30 s without a datagram, so the socket is asked again.
        if (station.hasPendingDatagrams()) {
            // The buffer takes the full size of the pending datagram, so the whole message is read
            // at once.
            QByteArray datagram(int(station.pendingDatagramSize()), '\0');
            station.readDatagram(datagram.data(), datagram.size());
            std::printf("-- die Kasse empfängt: %s\n", datagram.constData());
        } else {
            std::puts("-- die Kasse empfängt nichts");
            code = 1;
        }
        std::fflush(stdout);
    }
    // SIGTERM ends a headless ringscan; the demo waits up to 30 s for it.
    ringscan.terminate();
    ringscan.waitForFinished(30000);
    return code;
}
