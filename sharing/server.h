#pragma once
#include <QHostAddress>
#include <QTcpServer>

class Client;

// The listener of a book host on the local network: every accepted connection becomes a Client.
class Server : public QTcpServer
{
    Q_OBJECT
public:
    // `maxLoginFrame` bounds the frames of a new connection until it logs in.
    Server(QObject* parent, quint32 maxLoginFrame);

    // Listens at the port (0: one the system chooses) on the address, both IPv4 and IPv6 for Any.
    bool startListening(quint16 port, const QHostAddress& address = QHostAddress::Any);

signals:
    void newClient(Client* connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    quint32 maxLoginFrame;
};
