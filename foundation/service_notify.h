#pragma once

// Telling the service manager how a service is doing: readiness, the
// watchdog's keep-alive and the stop, as datagrams on the socket that
// $NOTIFY_SOCKET names. Without that variable (a terminal, a plain service)
// every call does nothing.

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <optional>

class QTimer;

namespace orvan {

// Sends one state text ("READY=1", "WATCHDOG=1", "STOPPING=1",
// "STATUS=..."; several separated by newlines), without ever waiting for
// the manager. True when it was sent; false without $NOTIFY_SOCKET or when
// sending failed.
bool NotifyServiceManager(const QByteArray &state);

// The watchdog interval the manager expects keep-alives in: $WATCHDOG_USEC,
// when $WATCHDOG_PID is unset or names this process. None without a
// watchdog or with a value that is no positive number.
std::optional<std::chrono::microseconds> ServiceWatchdogInterval();

// Sends WATCHDOG=1 at half the manager's interval while the event loop of
// the thread it lives in runs: a hung loop misses the keep-alive and the
// manager restarts the service. Does nothing without a watchdog.
class TServiceWatchdog : public QObject
{
    Q_OBJECT
public:
    explicit TServiceWatchdog(QObject *parent = nullptr);
    bool Active() const { return m_timer != nullptr; }

private:
    QTimer *m_timer = nullptr;
};

} // namespace orvan
