#pragma once

class QApplication;

namespace orvan {

class TRingscanController;

// Whether a tray program can run here: a display and a system tray.
bool RingscanTrayAvailable();

// Runs ringscan as a tray program over the controller; returns the event
// loop's exit code.
int RunTrayProgram(QApplication &app, TRingscanController &controller);

} // namespace orvan
