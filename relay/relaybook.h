#pragma once
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

class RelayListener;
class RelayPeer;

// One book registered with the relay: what its host told about itself, the client port through which its
// clients reach it (and, when books get host ports, the port its host moves to), its host connection and its
// clients by key. A book is its name and its host's key together: several hosts may register one name, each with
// a key of its own, and each is found only by the clients that know its key. The book outlives a lost host
// connection for a while (its clients closed, to log in again), so that the host comes back to its client port.
class RelayBook : public QObject
{
public:
    RelayBook(
        const QString& name, const QByteArray& identity, const QByteArray& proofRoute, quint64 number, QObject* parent);

    // The lookup answer: the relay conversation's version, the host's ports and addresses and the client port.
    // Made again only when one of them has changed since it was last made, as lookups outnumber registrations.
    QByteArray serverInfo() const;
    quint16 clientPort() const;
    quint16 hostPort() const;
    bool hasHost() const { return host != nullptr; }
    // How the log names the book, which is never by its name.
    QString logName() const;
    // Clients that logged in, and those plus the ones whose login is on its way to the host.
    int loggedInClients() const;
    int admittedClients(const RelayPeer* except) const;

    const QString name;
    // Digest of name and the key its host gave (a book proof, or a key in clear): a later host of the book must
    // give the same, and a client that looks the book up with it finds it.
    const QByteArray identity;
    // Digest of name and the book proof of that key: what a client looks the book up with when its host gave its
    // key in clear.
    const QByteArray proofRoute;
    // Tells books apart in the log, which never names them.
    const quint64 number;

    // As the host registered them (texts of decimal ports, Base64 of addresses).
    QString lanPort;
    QString filePort;
    QString lanIps4;
    QString lanIps6;
    // The address (an IPv6 /64) of the host that registered it last: what its bound of books counts against.
    QHostAddress ownerAddress;
    // Some client has logged in to it: a book that never served anyone is the first to give way.
    bool hasServedClient = false;

    RelayListener* clientListener = nullptr;
    RelayListener* hostListener = nullptr;
    RelayPeer* host = nullptr;
    // Since when the book has had no host; -1 while it has one.
    qint64 hostGoneAt = -1;
    // A host that registered and is to come to the host port: its address, and until when it is waited for.
    QHostAddress movingHost;
    qint64 moveDeadline = -1;
    QHash<QString, RelayPeer*> clients;

private:
    // What the latest lookup answer was made of, and the answer.
    struct Info
    {
        QString lanPort;
        QString filePort;
        QString lanIps4;
        QString lanIps6;
        quint16 clientPort = 0;
        QByteArray text;
    };
    mutable Info info;
};
