#pragma once
#include <QTcpServer>
#include <deque>

// A listener of the relay: it hands over the descriptors of the connections it accepts, which the relay's peers
// read and write themselves, instead of a socket object made for each.
class RelayListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    ~RelayListener() override;

    // The next connection accepted and not yet taken; -1 when none waits.
    qintptr nextDescriptor();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::deque<qintptr> accepted;
};
