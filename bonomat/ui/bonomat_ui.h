#pragma once

class QApplication;

namespace orvan {

class TBonomatController;

// Runs bonomat as a tray program over the controller (main window hidden in
// the tray, connection dialog, job list); returns the event loop's exit code.
int RunTrayProgram(QApplication &app, TBonomatController &controller);

} // namespace orvan
