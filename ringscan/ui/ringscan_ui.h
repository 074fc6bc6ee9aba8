#pragma once

class QApplication;

namespace orvan {

class TRingscanController;

// Runs ringscan as a tray program over the controller; returns the event
// loop's exit code.
int RunTrayProgram(QApplication &app, TRingscanController &controller);

// What a stop signal (systemctl stop, the end of the session, a shutdown)
// does to the tray program: ends the event loop with exit code 0 after the
// call in hand, even while the window is shown. Quitting the usual way
// would ask the window to close, and the shown window only hides.
void EndTrayProgram(int signalNumber);

} // namespace orvan
