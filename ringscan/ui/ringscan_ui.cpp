#include "ringscan_ui.h"

#include "cp_hand.h"
#include "gui_tools.h"
#include "process_tools.h"
#include "ringscan_controller.h"
#include "ringscan_icon.h"
#include "ringscan_window.h"

#include <QApplication>

namespace orvan {

void EndTrayProgram(int signalNumber)
{
    qCInfo(lcRingscan).noquote() << QStringLiteral("Signal %1: beende").arg(signalNumber);
    // exit(), not quit(): quit() first asks the windows to close.
    QCoreApplication::exit(0);
}

int RunTrayProgram(QApplication &app, TRingscanController &controller)
{
    // The window hides instead of closing; the tray menu ends the program.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(RingscanIcon());
    if (!controller.Start())
        qCWarning(lcRingscan).noquote()
            << "der UDP-Sender öffnet nicht:" << controller.SenderError();

    TRingscanWindow window(controller);
    const bool tray = SystemTrayAvailable();
    window.SetTrayAvailable(tray);
    // Without a tray the window is the only way in: it starts shown.
    if (!tray) {
        qCInfo(lcRingscan) << "kein Infobereich: ringscan zeigt sein Fenster";
        window.show();
    }
    // The end of the session, systemctl stop or a shutdown end it as the
    // tray menu does.
    TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::stopRequested, &app, &EndTrayProgram);
    SetCapiStopDescriptor(stopSignals.Descriptor());
    window.StartTimer();
    const int code = app.exec();
    controller.Shutdown();
    SetCapiStopDescriptor(-1);
    qCInfo(lcRingscan) << "beendet";
    return code;
}

} // namespace orvan
