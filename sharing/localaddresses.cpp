/*
 * Collects addresses from the network interfaces Qt reports, and ranks a host's addresses against
 * such a list. The plain address list is derived from the interface entries, while the ordering is
 * handed its entries, whose prefix lengths and scopes it needs. No state is kept between calls, so
 * each reading shows the interfaces as they are then.
 */
#include "localaddresses.h"
#include <QNetworkInterface>
#include <QSet>
#include <algorithm>

QList<QNetworkAddressEntry> LocalAddresses::interfaceEntries(bool withLoopback)
{
    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = networkInterface.flags();
        // Both flags are needed: an interface can be enabled while it has no working link.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        if (flags.testFlag(QNetworkInterface::IsLoopBack) && !withLoopback)
            continue;
        entries << networkInterface.addressEntries();
    }
    return entries;
}

QList<QHostAddress> LocalAddresses::interfaceAddresses(bool withLoopback)
{
    QList<QHostAddress> addresses;
    const QList<QNetworkAddressEntry> entries = interfaceEntries(withLoopback);
    for (const QNetworkAddressEntry& entry : entries)
        addresses << entry.ip();
    return addresses;
}

bool LocalAddresses::isReachableByOthers(const QHostAddress& address)
{
    return !address.isNull() && !address.isLoopback() && address != QHostAddress::AnyIPv4
        && address != QHostAddress::AnyIPv6 && address != QHostAddress::Any;
}

bool LocalAddresses::hasReachable(const QList<QHostAddress>& addresses)
{
    // An empty list gives false.
    return std::any_of(addresses.cbegin(), addresses.cend(), &LocalAddresses::isReachableByOthers);
}

QStringList LocalAddresses::tryOrder(
    const QStringList& ipv4, const QStringList& ipv6, const QList<QNetworkAddressEntry>& ownNetworks)
{
    QStringList ownLinks;
    for (const QNetworkAddressEntry& entry : ownNetworks) {
        const QHostAddress own = entry.ip();
        if (own.protocol() == QAbstractSocket::IPv6Protocol && own.isLinkLocal() && !own.scopeId().isEmpty()
            && !ownLinks.contains(own.scopeId()))
            ownLinks << own.scopeId();
    }
    const auto isOnOwnNetwork = [&ownNetworks](const QHostAddress& address) {
        for (const QNetworkAddressEntry& entry : ownNetworks) {
            if (entry.ip().protocol() == address.protocol() && entry.prefixLength() > 0
                && address.isInSubnet(entry.ip(), entry.prefixLength()))
                return true;
        }
        return false;
    };
    QStringList onOwnNetworks;
    QStringList onOwnLinks;
    QStringList others;
    for (const QString& text : ipv4 + ipv6) {
        // Text that does not parse gives a null address and is kept among the others.
        const QHostAddress address(text);
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() && !ownLinks.isEmpty()) {
            QStringList links = ownLinks;
            // A scope the client lacks is not added. With own links eth0 and wlan0, fe80::1%wlan0
            // gives fe80::1%wlan0, then fe80::1%eth0.
            if (links.removeOne(address.scopeId()))
                links.prepend(address.scopeId());
            for (const QString& link : qAsConst(links)) {
                QHostAddress scoped(address);
                scoped.setScopeId(link);
                onOwnLinks << scoped.toString();
            }
            continue;
        }
        (!address.isNull() && isOnOwnNetwork(address) ? onOwnNetworks : others) << text;
    }
    QStringList order;
    // One link-local address reported under two scopes expands to the same texts twice; the first
    // place counts.
    QSet<QString> ordered;
    for (const QString& text : onOwnNetworks + onOwnLinks + others) {
        if (!ordered.contains(text)) {
            ordered.insert(text);
            order << text;
        }
    }
    return order;
}
