#pragma once
// A port of one or more addresses of 127.0.0.0/8 whose queue of connections is full: the system answers no further
// connection there, so an attempt hangs until the client's own deadline, as at an address no computer answers.
// The attempts under way to it can be counted, as the system lists them. Header only; links Qt Network.
#include "tests/support/sanitizerbounds.h"
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class UnansweringPort
{
public:
    static constexpr int settleMs = SanitizerBounds::waitMs(10000);

    // 127.0.0.1 alone, or these addresses (host order), all at one port.
    explicit UnansweringPort(const QList<quint32>& addresses = { INADDR_LOOPBACK })
    {
        // The port the system gives the first address may be taken at another by a test running beside: the next
        // one it gives is tried.
        for (int attempt = 0; attempt < portAttempts && port == 0; ++attempt) {
            release();
            for (const quint32 address : addresses) {
                if (!listen(address))
                    break;
            }
        }
        if (port != 0)
            hosts = addresses;
    }
    ~UnansweringPort() { release(); }
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    // 0 when one of the addresses could not be listened on.
    quint16 port = 0;
    QList<quint32> hosts;

    // The connections under way to the port (sent their first segment, answered by nothing), as the system
    // lists its sockets.
    int attemptsUnderway() const
    {
        // The state of a connection whose first segment went unanswered, in the system's table.
        const QByteArray synSent = "02";
        int count = 0;
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray remotePort = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        table.readLine();
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            const QList<QByteArray> columns = line.simplified().split(' ');
            if (columns.size() > 3 && columns.at(3) == synSent && columns.at(2).endsWith(":" + remotePort))
                ++count;
        }
        return count;
    }

private:
    static constexpr int portAttempts = 20;

    void release()
    {
        fillers.clear();
        for (const int descriptor : descriptors)
            ::close(descriptor);
        descriptors.clear();
    }
    bool listen(quint32 host)
    {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        descriptors.push_back(descriptor);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(port);
        socklen_t length = sizeof(address);
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(descriptor, 0) != 0
            || ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            port = 0;
            return false;
        }
        port = ntohs(address.sin_port);
        // With a backlog of 0 one connection fills the queue (a second would only lie among the attempts counted).
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress(host), port);
        if (fillers.back()->waitForConnected(settleMs))
            return true;
        port = 0;
        return false;
    }

    std::vector<int> descriptors;
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
};
