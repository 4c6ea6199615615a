#pragma once
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;
class RelayPeer;

// One book registered with the relay: what its host told about itself, the client port through which its
// clients reach it (and, when books get host ports, the port its host moves to), its host connection and its
// clients by key. The book outlives a lost host connection for a while, so that clients keep their connection
// while the host comes back.
class RelayBook : public QObject
{
public:
    RelayBook(const QString& name, const QByteArray& keyDigest, quint64 number, QObject* parent);

    // The lookup answer: the relay conversation's version, the host's ports and addresses and the client port.
    QByteArray serverInfo() const;
    quint16 clientPort() const;
    quint16 hostPort() const;
    bool hasHost() const { return host != nullptr; }

    const QString name;
    // Digest of the key its host gave: a later host of the same name must give the same key.
    QByteArray keyDigest;
    // Tells books apart in the log, which never names them.
    const quint64 number;

    // As the host registered them (texts of decimal ports, Base64 of addresses).
    QString lanPort;
    QString filePort;
    QString lanIps4;
    QString lanIps6;
    // The number of the host's local clients it last reported.
    int localClients = 0;

    QTcpServer* clientListener = nullptr;
    QTcpServer* hostListener = nullptr;
    RelayPeer* host = nullptr;
    // Since when the book has had no host; -1 while it has one.
    qint64 hostGoneAt = -1;
    // A host that registered and is to come to the host port: its address, and until when it is waited for.
    QHostAddress movingHost;
    qint64 moveDeadline = -1;
    QHash<QString, RelayPeer*> clients;
};
