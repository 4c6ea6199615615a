#include "server.h"
#include "client.h"
#include "logingate.h"
#include <sys/socket.h>

Server::Server(QObject* parent, quint32 maxLoginFrame) : QTcpServer(parent), maxLoginFrame(maxLoginFrame)
{
    // Once this many wait to be handed on, the system keeps the next ones until then.
    setMaxPendingConnections(acceptBatch);
}

bool Server::startListening(quint16 port, const QHostAddress& address)
{
    if (!listen(address, port))
        return false;
    // Qt 5 listens with a queue of 50 connections: a storm of connections fills it, and the system then drops
    // a user's connection attempt, which it repeats only after seconds. Listening again on the same socket
    // gives it a longer queue (the system caps it at its own maximum).
    ::listen(int(socketDescriptor()), listenQueue);
    return true;
}

void Server::incomingConnection(qintptr socketDescriptor)
{
    auto* client = new Client(this, maxLoginFrame);
    if (!client->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete client;
        return;
    }
    // Every frame is written whole at once: the system's wait for more (Nagle's rule) would hold an answer that
    // follows a receipt, or the last piece of a long one, until the client acknowledges what went before it.
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client->key = Client::clientKeyOf(*client);
    client->source = LoginGate::localSource(client->peerAddress());
    addPendingConnection(client);
    if (isHandOnScheduled)
        return;
    isHandOnScheduled = true;
    QMetaObject::invokeMethod(this, &Server::handOn, Qt::QueuedConnection);
}

void Server::handOn()
{
    isHandOnScheduled = false;
    // Taking them lets the system hand over the next batch.
    while (QTcpSocket* socket = nextPendingConnection())
        emit newClient(static_cast<Client*>(socket));
}
