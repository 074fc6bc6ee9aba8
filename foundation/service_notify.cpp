#include "service_notify.h"

#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace orvan {

bool NotifyServiceManager(const QByteArray &state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // A path in the file system, or "@name" in the abstract namespace.
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@'))
        return false;
    sockaddr_un address{};
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    do {
        // Never waits: a manager that does not read (its queue holds a few
        // datagrams) must not stop the service's event loop. A keep-alive
        // lost that way is sent again half an interval later.
        sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr *>(&address), length);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == state.size();
}

std::optional<std::chrono::microseconds> ServiceWatchdogInterval()
{
    bool ok = false;
    const qulonglong usec = qgetenv("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return std::nullopt;
    // The manager hands the variables down to children too: the keep-alive
    // is the business of the process it started.
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong(&ok) != qint64(::getpid()))
        return std::nullopt;
    return std::chrono::microseconds(usec);
}

TServiceWatchdog::TServiceWatchdog(QObject *parent) : QObject(parent)
{
    const std::optional<std::chrono::microseconds> interval = ServiceWatchdogInterval();
    if (!interval || qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    m_timer = new QTimer(this);
    // At least a millisecond; Qt's timers count no finer.
    m_timer->setInterval(
        std::max(std::chrono::milliseconds(1),
                 std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2)));
    connect(m_timer, &QTimer::timeout, this, [] { NotifyServiceManager("WATCHDOG=1"); });
    m_timer->start();
    NotifyServiceManager("WATCHDOG=1");
}

} // namespace orvan
