#pragma once
#include "stringcipher.h"
#include <QString>
#include <QStringList>
#include <functional>

// The relays with which this program's hosts register their network books and at which its connections look
// books up. The list is a program setting (group "Relay", "Hosts": IPv4 addresses separated by commas, for a
// group that runs its own relay); without one, the program's built-in relay. Read on the GUI thread and handed
// to the hosts and the client thread as values; the entries stay enciphered until a thread uses one.
class RelayList
{
public:
    static constexpr char hostsKey[] = "Relay/Hosts";

    // Every entry as the program's string cipher writes it. Entries of the setting that are not IPv4 addresses
    // are left out; a setting without one usable entry gives the built-in relay.
    static QStringList read(const QString& iniPath, StringCipher& cipher);
    // Turns one entry back into its address, with a cipher of its own, so that each thread may call it.
    static std::function<QString(const QString&)> decipherer(const StringCipher& cipher);
};
