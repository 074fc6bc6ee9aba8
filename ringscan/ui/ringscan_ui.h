#pragma once

class QApplication;

namespace orvan {

class TRingscanController;

// Runs ringscan as a tray program over the controller; returns the event
// loop's exit code.
int RunTrayProgram(QApplication &app, TRingscanController &controller);

} // namespace orvan
