#pragma once
#include <QHostAddress>
#include <QString>

// How the relay and the book host name a peer and group peers: the text of an address with its port, and the
// network that the caps and the login gate count as one source. Both sides use it, so that what the relay
// writes is what the host reads.
namespace PeerAddress {
// The IPv4 address (also of an IPv4 peer on a dual-stack socket), or the /64 network of an IPv6 address, since
// one IPv6 subscriber holds a whole /64; a link-local network keeps its interface.
QHostAddress networkOf(const QHostAddress& address);
// The network of `address` as the logs name it: the IPv4 text, or the IPv6 network with "/64".
QString networkText(const QHostAddress& address);
// "a.b.c.d:port", or "[v6]:port" for an IPv6 address.
QString endpointText(const QHostAddress& address, quint16 port);
// Reads an address with its port as endpointText writes it, and also a bare IPv6 address with ":port" after
// it (as relays before the brackets wrote it), whose port is then what follows the last colon. The address must
// stand in its own canonical text, the port in decimal digits; anything else is refused, never read another way.
bool readEndpoint(const QString& text, QHostAddress* address, quint16* port);
} // namespace PeerAddress
