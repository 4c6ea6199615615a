/*
 * Makes a listening socket with direct system calls, which lets it choose the queue's length, and
 * hands it to the QTcpServer. The address is first put into the form its family needs, then the
 * socket is set up, bound and opened in one chain that stops at the first failure. Until the
 * server takes the descriptor it belongs to this code, which closes it on failure.
 */
#include "relaylisten.h"
#include <QTcpServer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The system caps it at its own limit (net.core.somaxconn).
constexpr int listenBacklog = 4096;
} // namespace

namespace RelayListen {
bool listen(QTcpServer* server, const QHostAddress& address, quint16 port, QString* error)
{
    // Any address: both IPv6 and IPv4 where the system has IPv6, as Qt's own listener does.
    const bool isAny = address == QHostAddress::Any || address == QHostAddress::AnyIPv6;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    sockaddr_storage storage {};
    socklen_t size = 0;
    int family = AF_INET6;
    // An any address must not come here even if it converts to IPv4, since it needs the IPv6
    // socket that serves both families.
    if (address == QHostAddress::AnyIPv4 || (isIPv4 && !isAny)) {
        family = AF_INET;
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address == QHostAddress::AnyIPv4 ? INADDR_ANY : ipv4);
        size = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = isAny ? Q_IPV6ADDR {} : address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        size = sizeof(sockaddr_in6);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The second call cannot come back here, because AnyIPv4 does not count as `isAny`.
    if (fd < 0 && isAny && address == QHostAddress::Any) {
        // No IPv6 on this system: IPv4 alone.
        return listen(server, QHostAddress(QHostAddress::AnyIPv4), port, error);
    }
    const int on = 1;
    const int off = 0;
    // The options have to be set before bind to count for it. IPV6_V6ONLY is off for an any
    // address, so IPv4 clients reach it too, and on for a single IPv6 address.
    const bool isOpen = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && (family != AF_INET6 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, isAny ? &off : &on, sizeof(int)) == 0)
        && ::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0 && ::listen(fd, listenBacklog) == 0;
    if (!isOpen || !server->setSocketDescriptor(fd)) {
        // The error is read before close(), which may change errno.
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    return true;
}
} // namespace RelayListen
