#include "bonomat_ui.h"

#include "bonomat_controller.h"
#include "bonomat_dialog.h"
#include "bonomat_icon.h"
#include "bonomat_service.h"
#include "database_edit_dialog.h"
#include "gui_tools.h"

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

namespace orvan {

int RunTrayProgram(QApplication &app, TBonomatController &controller)
{
    // The window hides instead of closing; only "Beenden" ends the program.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(BonomatIcon());

    TBonomatDialog dialog(controller);
    const bool tray = SystemTrayAvailable();
    dialog.SetTrayAvailable(tray);
    // Without a tray the window is the only way in: it starts shown.
    if (!tray) {
        qCInfo(lcBonomat) << "kein Infobereich: bonomat zeigt sein Fenster";
        dialog.show();
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &dialog,
                     [&dialog](QSessionManager &) { dialog.SessionEnding(); });
    // The end of the session, systemctl stop or a shutdown: as "Beenden", so
    // the window keeps its place and the job in hand is finished below
    // instead of printing again after the next start.
    TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::stopRequested, &dialog, [&dialog](int n) {
        qCInfo(lcBonomat).noquote()
            << QStringLiteral("Signal %1: beende nach dem laufenden Auftrag").arg(n);
        dialog.Quit();
    });

    if (!controller.Start()) {
        QMessageBox::critical(nullptr, QString::fromLatin1(BonomatTitle), controller.ErrorString());
        return 1;
    }
    // The connection is opened once the event loop runs, so that a message
    // about unreadable settings has a loop to run in.
    QTimer::singleShot(0, &dialog, &TBonomatDialog::ConnectStored);
    const int code = app.exec();
    // The job in hand is finished before the program ends.
    controller.Stop();
    // A server question of the connection dialog ends with its time-out.
    TDatabaseEditDialog::WaitForLoaders();
    qCInfo(lcBonomat) << "beendet";
    return code;
}

} // namespace orvan
