#pragma once

class QApplication;

namespace orvan {

class TBonomatController;

// Whether a tray program can run here: a display and a system tray.
bool TrayAvailable();

// Runs bonomat as a tray program over the controller (main window hidden in
// the tray, connection dialog, job list); returns the event loop's exit code.
int RunTrayProgram(QApplication &app, TBonomatController &controller);

} // namespace orvan
