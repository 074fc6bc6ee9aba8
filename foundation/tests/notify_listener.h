#pragma once

// The service manager's end of the notify protocol for tests: a datagram
// socket bound to a path or, with a leading '@', to an abstract name.

#include <QByteArray>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace orvan::testing {

class NotifyListener
{
public:
    explicit NotifyListener(const QByteArray &name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address),
                         socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()))) == 0;
        timeval wait{20, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifyListener() { ::close(m_fd); }
    NotifyListener(const NotifyListener &) = delete;
    NotifyListener &operator=(const NotifyListener &) = delete;

    bool bound() const { return m_bound; }
    // The next datagram; empty after 20 s without one.
    QByteArray receive()
    {
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n < 0 ? QByteArray() : QByteArray(buffer, int(n));
    }

    // Throws away what came so far.
    void drain()
    {
        char buffer[4096];
        while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        }
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace orvan::testing
