#pragma once

// ringscan without windows: the headless service and the test call.

class QCoreApplication;

namespace orvan {

class TRingscanController;

// Runs the monitors and the sender with the stored settings until SIGTERM,
// SIGINT or SIGHUP; every call is one log line. 0 after a clean stop.
int RunHeadless(QCoreApplication &app, TRingscanController &controller);

// Sends the test button's call with the stored settings and prints the
// message: 0 when it went out, 1 (with the reason on standard error) when
// not.
int RunTestCall(TRingscanController &controller);

} // namespace orvan
