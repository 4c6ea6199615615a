#pragma once
#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QStringList>
#include <functional>

// This computer's own addresses, read from its network interfaces. Nothing here looks a name up or waits on
// the network, so any thread may ask, the GUI thread included: the host's name often resolves to a loopback
// address only, and resolving it can block for as long as the name service takes.
class LocalAddresses
{
public:
    // Where a host, the catalogue or a client thread takes this computer's addresses from; tests put doubles
    // that record their calls in its place.
    using Provider = std::function<QList<QHostAddress>()>;
    using NetworkProvider = std::function<QList<QNetworkAddressEntry>()>;

    // The addresses of the interfaces that are up and running, each with the length of its network prefix
    // (link-local IPv6 ones scoped to their interface); the loopback interface's only with `withLoopback`.
    static QList<QNetworkAddressEntry> interfaceEntries(bool withLoopback);
    static QList<QHostAddress> interfaceAddresses(bool withLoopback);

    // Whether another computer can reach this one at the address: it is no loopback, "any" or null address.
    static bool isReachableByOthers(const QHostAddress& address);
    static bool hasReachable(const QList<QHostAddress>& addresses);

    // The host addresses a relay reported, in the order a client tries them: first the IPv4 (and routable
    // IPv6) ones on one of the client's own networks, then each link-local IPv6 one on each of the client's own
    // links (the host's scope names an interface of the host; the link of that name, if the client has one,
    // first), then the others as the relay gave them. No address comes twice.
    static QStringList tryOrder(
        const QStringList& ipv4, const QStringList& ipv6, const QList<QNetworkAddressEntry>& ownNetworks);
};
