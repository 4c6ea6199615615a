#pragma once
#include <QHostAddress>
#include <QTcpServer>

class Client;

// The listener of a book host on the local network: every accepted connection becomes a Client. It takes new
// connections from the system a few at a time, handing them on in the next turn of the event loop, so that
// between two batches the host reads what the connections it already has sent: a storm of connections never
// keeps a newcomer's login unread until it is the oldest one waiting.
class Server : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int acceptBatch = 8;
    static constexpr int listenQueue = 1024;

    // `maxLoginFrame` bounds the frames of a new connection until it logs in.
    Server(QObject* parent, quint32 maxLoginFrame);

    // Listens at the port (0: one the system chooses) on the address, both IPv4 and IPv6 for Any.
    bool startListening(quint16 port, const QHostAddress& address = QHostAddress::Any);

signals:
    void newClient(Client* connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void handOn();

    quint32 maxLoginFrame;
    bool isHandOnScheduled = false;
};
