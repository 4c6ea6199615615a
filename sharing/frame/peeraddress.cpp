/*
 * Converts peer addresses to text and back, and reduces an address to the network it is counted
 * under. The network text is built on that reduction, while reading an endpoint goes through a
 * strict port parser first. No state is kept between calls, and results reach the output
 * parameters only after every check has passed.
 */
#include "peeraddress.h"

namespace {
constexpr int peerIPv6NetworkBytes = 8;
constexpr int peerIPv6NetworkBits = peerIPv6NetworkBytes * 8;
constexpr int peerLongestPort = 5;
constexpr uint peerLargestPort = 65535u;

bool peerReadPort(const QString& digits, quint16* port)
{
    // Five digits at most keep the value within 99999, so the sum cannot overflow; leading zeros
    // pass, "00080" giving 80.
    if (digits.isEmpty() || digits.size() > peerLongestPort)
        return false;
    uint value = 0;
    for (const QChar digit : digits) {
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return false;
        value = value * 10u + uint(digit.unicode() - '0');
    }
    if (value > peerLargestPort)
        return false;
    *port = quint16(value);
    return true;
}
} // namespace

QHostAddress PeerAddress::networkOf(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    Q_IPV6ADDR network = address.toIPv6Address();
    for (int i = peerIPv6NetworkBytes; i < int(sizeof(network.c)); ++i)
        network.c[i] = 0;
    QHostAddress grouped(network);
    // The scope is not among the sixteen bytes, so the rebuilt address has to be given it again.
    grouped.setScopeId(address.scopeId());
    return grouped;
}

QString PeerAddress::networkText(const QHostAddress& address)
{
    const QHostAddress network = networkOf(address);
    if (network.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("%1/%2").arg(network.toString()).arg(peerIPv6NetworkBits);
    return network.toString();
}

QString PeerAddress::endpointText(const QHostAddress& address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

bool PeerAddress::readEndpoint(const QString& text, QHostAddress* address, quint16* port)
{
    const bool isBracketed = text.startsWith(QLatin1Char('['));
    QString host;
    QString digits;
    if (isBracketed) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0 || text.mid(close + 1, 1) != QLatin1String(":"))
            return false;
        host = text.mid(1, close - 1);
        digits = text.mid(close + 2);
    } else {
        // The port is always there, so a bare IPv6 address ends at the last colon: "fd02::1:ff:2345" is the
        // address fd02::1:ff with the port 2345, never an address of its own.
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return false;
        host = text.left(colon);
        digits = text.mid(colon + 1);
    }
    QHostAddress read;
    quint16 readPort = 0;
    if (!peerReadPort(digits, &readPort) || !read.setAddress(host) || read.toString() != host)
        return false;
    if (isBracketed && read.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    *address = read;
    *port = readPort;
    return true;
}
