// ringscan: announces every incoming call to the stations of the shop. A
// tray program on a desktop; a headless service on a box without a screen
// (or with --headless).

#include "gui_tools.h"
#include "orvan_version.h"
#include "process_tools.h"
#include "qt_translations.h"
#include "ringscan_controller.h"
#include "ringscan_service.h"
#include "ringscan_texts.h"
#include "ringscan_ui.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

using namespace orvan;

namespace {

const char *const Help =
    "Aufruf: ringscan [--headless | --test-call]\n\n"
    "Meldet jeden Anruf an die Kassen: eine UDP-Nachricht je Anruf, damit die\n"
    "Kasse den Kunden zur Rufnummer öffnet. Die Anrufe kommen über ISDN (CAPI),\n"
    "den Anrufmonitor eines Routers oder ein Caller-ID-Modem.\n\n"
    "Ohne Optionen läuft ringscan im Infobereich der Arbeitsfläche; ohne\n"
    "Infobereich als Fenster, ohne Anzeige ohne Fenster wie mit --headless.\n\n"
    "  --headless    ohne Fenster: jeder Anruf steht im Protokoll\n"
    "                (Standardfehlerausgabe bzw. Journal); SIGTERM beendet\n"
    "  --test-call   sendet den Testanruf (070049381726 an 41) mit den\n"
    "                gespeicherten Einstellungen, zeigt die Nachricht und endet\n"
    "  --help        diese Hilfe\n"
    "  --version     die Version\n\n"
    "Die Einstellungen stehen unter \"Ringscan for Rapidix\" und lassen sich\n"
    "ohne Bildschirm mit 'orvan settings' ändern. Es läuft höchstens ein\n"
    "ringscan je Benutzer; ein zweiter endet sofort ohne Meldung.\n\n"
    "Anleitung: ringscan(1), /usr/share/doc/orvan/ringscan.md und ringscan-lines.md\n";

} // namespace

int main(int argc, char **argv)
{
    bool headless = false, testCall = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == u"--help" || a == u"-h") {
            std::fputs(Help, stdout);
            return 0;
        } else if (a == u"--version") {
            std::printf("ringscan %s\n", ORVAN_VERSION);
            return 0;
        } else if (a == u"--headless") {
            headless = true;
        } else if (a == u"--test-call") {
            testCall = true;
        } else {
            std::fputs(Help, stderr);
            std::fprintf(stderr, "ringscan: unbekanntes Argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (headless && testCall) {
        std::fputs("ringscan: --headless und --test-call schließen sich aus\n", stderr);
        return 2;
    }
    EnsureRuntimeDir();

    if (testCall) {
        // Beside a running ringscan, without its lock: what it sends is the
        // same message the test button sends.
        QCoreApplication app(argc, argv);
        SetUpProgramLogging();
        QLoggingCategory::setFilterRules(QStringLiteral("orvan.ringscan.info=false"));
        TRingscanController controller;
        return RunTestCall(controller);
    }

    bool withWindows = !headless && DisplayAvailable();
    std::unique_ptr<QCoreApplication> application;
    if (withWindows) {
        bool reached = true;
        application = CreateDesktopApplication(argc, argv, &reached);
        if (!reached) {
            withWindows = false;
            SayDisplayUnreachable("ringscan", "ringscan läuft ohne Fenster");
        }
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("ringscan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVAN_VERSION));
    InstallQtTranslations();

    // A second ringscan of this user ends at once, without a word.
    TSingleInstance instance{QString::fromLatin1(texts::InstanceLockName)};
    if (!instance.TryLock())
        return 0;

    SetUpProgramLogging();
    TRingscanController controller;
    // The application title names the message boxes only: as the display
    // name, X11 would append it to every caption ("Rufnummernübermittlung
    // aktiv — ISDN-Überwachung").
    if (withWindows)
        return RunTrayProgram(static_cast<QApplication &>(*application), controller);
    return RunHeadless(*application, controller);
}
