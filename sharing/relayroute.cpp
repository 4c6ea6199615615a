/*
 * Looks relays up by position or address, putting an entry through the decipher function only when
 * it is read.
 */
#include "relayroute.h"

QString RelayRoute::relayAddress(int index) const
{
    if (index < 0 || index >= hosts.size())
        return QString();
    return decipher ? decipher(hosts.at(index)) : hosts.at(index);
}

int RelayRoute::indexOf(const QString& address) const
{
    for (int i = 0; i < hosts.size(); ++i) {
        if (relayAddress(i) == address)
            return i;
    }
    return -1;
}
