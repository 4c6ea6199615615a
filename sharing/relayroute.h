#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// The relays a host registers with and a client looks books up at, and the port every conversation with one
// starts on. Read on the GUI thread and handed to a host or a client thread as a value: the entries stay as the
// program keeps them (enciphered) until the thread uses one.
struct RelayRoute
{
    // Turns one stored entry into the address text it hides.
    using Decipher = std::function<QString(const QString&)>;

    static constexpr quint16 defaultPort = 95;

    RelayRoute() = default;
    RelayRoute(const QStringList& hosts, const Decipher& decipher, quint16 port = defaultPort)
        : hosts(hosts), decipher(decipher), port(port)
    { }

    // No entry: no relay answers (a host serves on the local network only, a client opens no connection).
    bool isEmpty() const { return hosts.isEmpty(); }
    int count() const { return hosts.size(); }
    // The address of the relay at `index`; empty out of range.
    QString relayAddress(int index) const;
    // The index of the relay at that address, -1 when none is there.
    int indexOf(const QString& address) const;

    QStringList hosts;
    // Empty: the entries are used as they stand.
    Decipher decipher;
    quint16 port = defaultPort;
};
