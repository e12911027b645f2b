/*
 * Sends one datagram to the Unix socket named by $NOTIFY_SOCKET, on a socket opened and closed for
 * each message. It also formats the monotonic clock for reload notices.
 */
#include "SystemdNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace SystemdNotify {

bool notify(const QByteArray& state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() < 2 || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    if (path[0] != '/' && path[0] != '@')
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    // The length counts the path bytes with no trailing NUL, which an abstract name must not
    // carry.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    return sent == state.size();
}

QByteArray monotonicUsec()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_sec 12 and tv_nsec 345678901 give "12345678".
    return QByteArray::number(qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

} // namespace SystemdNotify
