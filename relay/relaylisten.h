#pragma once
#include <QHostAddress>
#include <QString>

class QTcpServer;

// Opens a listener with a queue of connections as long as the system allows, where Qt's own listen keeps 50: a
// storm of hosts registering at once (after a restart of the relay, say) or of users coming back overflows a short
// queue, and every connection past it waits for the system's retry, a second and more.
namespace RelayListen {
// Listens on `address` and `port` (0: any free one); false with `error` set when it cannot.
bool listen(QTcpServer* server, const QHostAddress& address, quint16 port, QString* error = nullptr);
} // namespace RelayListen
