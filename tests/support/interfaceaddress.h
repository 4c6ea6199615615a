#pragma once
// The address at which other computers of the network reach this one, for tests that serve a book on it rather
// than on 127.0.0.1. Header only; a test that includes it links the sharing library.
#include "sharing/localaddresses.h"
#include <QHostAddress>

namespace InterfaceAddress {

// The first IPv4 address of a network interface that is up and running and no loopback; null when there is
// none (a machine without a network).
inline QHostAddress firstIPv4()
{
    const QList<QHostAddress> addresses = LocalAddresses::interfaceAddresses(false);
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && LocalAddresses::isReachableByOthers(address))
            return address;
    }
    return QHostAddress();
}

} // namespace InterfaceAddress
