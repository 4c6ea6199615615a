#include "server.h"
#include "client.h"

Server::Server(QObject* parent, quint32 maxLoginFrame) : QTcpServer(parent), maxLoginFrame(maxLoginFrame) { }

bool Server::startListening(quint16 port, const QHostAddress& address)
{
    return listen(address, port);
}

void Server::incomingConnection(qintptr socketDescriptor)
{
    auto* client = new Client(this, maxLoginFrame);
    if (!client->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete client;
        return;
    }
    client->key = Client::clientKeyOf(*client);
    client->address = Client::addressOf(*client);
    emit newClient(client);
}
