/*
 * Lets a process on the same machine wake the print server through a datagram socket in the
 * abstract Unix namespace, and lets a PostgreSQL setup wake it through NOTIFY. Senders call
 * PulseWakeEndpoint with the name from WakeEndpointName. The server binds that same name with
 * BindWakeEndpoint, waits on the descriptor, and empties it with DrainWakeEndpoint. Both socket
 * paths build their address through abstractAddress, so the same name always gives the same bytes.
 * Failures come back as German text through an optional out-pointer.
 */
#include "bonomat_wake.h"

#include "orvandb.h"

#include <QByteArray>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvan {

namespace {

// An abstract address: a leading NUL, then the name without terminator, so
// nothing appears in the file system and nothing is left behind by a crash.
bool abstractAddress(const QString &name, sockaddr_un &address, socklen_t &length, QString *error)
{
    const QByteArray bytes = name.toUtf8();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // One byte of sun_path is taken by the leading NUL, so the name's UTF-8 bytes must fit in the
    // rest; an empty name is refused.
    if (bytes.isEmpty() || bytes.size() + 1 > qsizetype(sizeof address.sun_path)) {
        if (error)
            *error = QStringLiteral("ungültiger Name des Weckpunkts: '%1'").arg(name);
        return false;
    }
    std::memcpy(address.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    // The length counts the family, the NUL and the name but no terminator. Abstract names are
    // matched by exact length, so "TavoPrintEvent" gives offsetof plus 15, and a trailing NUL
    // would make a different name.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
    return true;
}

QString errnoText()
{
    // Reads errno at the time of the call, so callers must use it before anything else can change
    // errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString WakeEndpointName()
{
    // An empty variable counts as unset.
    const QString name = qEnvironmentVariable("ORVAN_WAKE_ENDPOINT");
    return name.isEmpty() ? QString::fromLatin1(WakeEndpointDefaultName) : name;
}

bool PulseWakeEndpoint(const QString &name, QString *error)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!abstractAddress(name, address, length, error))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Socket nicht verfügbar: %1").arg(errnoText());
        return false;
    }
    const char byte = 1;
    ssize_t sent;
    do {
        // MSG_DONTWAIT keeps the sender from blocking on a full queue without making the socket
        // itself non-blocking; the send is retried on EINTR.
        sent = ::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&address), length);
    } while (sent < 0 && errno == EINTR);
    // Saved before close(), which may overwrite errno.
    const int sendErrno = errno;
    ::close(fd);
    if (sent == 1)
        return true;
    // A full queue means the server has wakes enough waiting: it will poll.
    if (sendErrno == EAGAIN || sendErrno == EWOULDBLOCK)
        return true;
    if (error) {
        // errno is put back because errnoText reads it.
        errno = sendErrno;
        *error = sendErrno == ECONNREFUSED
                     ? QStringLiteral("kein Druckserver wartet auf '%1'").arg(name)
                     : QStringLiteral("Wecken von '%1' fehlgeschlagen: %2").arg(name, errnoText());
    }
    return false;
}

int BindWakeEndpoint(const QString &name, QString *error)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!abstractAddress(name, address, length, error))
        return -1;
    // Non-blocking, so that DrainWakeEndpoint stops with EAGAIN once the queue is empty.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Socket nicht verfügbar: %1").arg(errnoText());
        return -1;
    }
    // With an abstract name no stale file can be in the way; EADDRINUSE means a live socket holds
    // the name.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        if (error)
            *error =
                errno == EADDRINUSE
                    ? QStringLiteral("der Weckpunkt '%1' gehört schon einem anderen Prozess")
                          .arg(name)
                    : QStringLiteral("Weckpunkt '%1' nicht verfügbar: %2").arg(name, errnoText());
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

void DrainWakeEndpoint(int fd)
{
    char buffer[64];
    // Datagrams longer than the buffer are cut, and the rest is dropped. The loop ends on the
    // first error other than EINTR, usually EAGAIN.
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0 || errno == EINTR) {
    }
}

bool NotifyWakeChannel(TOrvanDatabase *database, QString *error)
{
    // A null database and SQLite both count as success without sending anything.
    if (!database || database->Engine() != TSqlEngine::PostgreSQL)
        return true;
    TOrvanQuery query(database);
    query.setSQL(QStringLiteral("NOTIFY ") + QLatin1String(WakeChannel));
    if (query.ExecSQL())
        return true;
    if (error)
        *error = query.errorString();
    return false;
}

} // namespace orvan
