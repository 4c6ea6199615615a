/*
 * Keeps the state of one registered book and answers questions about it: the ports it listens on,
 * how many clients it has, and the JSON text that describes it to a lookup. The ports are read
 * from the listeners at each call, while the JSON is cached beside the values it was made from.
 */
#include "relaybook.h"
#include "relaylistener.h"
#include "relaypeer.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {
// The version of the relay conversation, which clients check.
const QString bookConversationVersion = QStringLiteral("1.0");
} // namespace

RelayBook::RelayBook(
    const QString& name, const QByteArray& identity, const QByteArray& proofRoute, quint64 number, QObject* parent)
    : QObject(parent), name(name), identity(identity), proofRoute(proofRoute), number(number)
{ }

QByteArray RelayBook::serverInfo() const
{
    const quint16 port = clientPort();
    // An empty text means no answer was made yet. The fields are compared here, so whoever changes
    // them need not reset the cache.
    if (!info.text.isEmpty() && info.clientPort == port && info.lanPort == lanPort && info.filePort == filePort
        && info.lanIps4 == lanIps4 && info.lanIps6 == lanIps6)
        return info.text;
    const QJsonObject members { { QStringLiteral("V"), bookConversationVersion }, { QStringLiteral("LP"), lanPort },
        { QStringLiteral("FP"), filePort }, { QStringLiteral("L4"), lanIps4 }, { QStringLiteral("L6"), lanIps6 },
        { QStringLiteral("MP"), QString::number(port) } };
    info = Info { lanPort, filePort, lanIps4, lanIps6, port, QJsonDocument(members).toJson(QJsonDocument::Compact) };
    return info.text;
}

quint16 RelayBook::clientPort() const
{
    // 0 stands for no listener.
    return clientListener ? clientListener->serverPort() : 0;
}

quint16 RelayBook::hostPort() const
{
    return hostListener ? hostListener->serverPort() : 0;
}

QString RelayBook::logName() const
{
    return QStringLiteral("book #%1").arg(number);
}

int RelayBook::loggedInClients() const
{
    return int(
        std::count_if(clients.cbegin(), clients.cend(), [](const RelayPeer* client) { return client->isLoggedIn; }));
}

int RelayBook::admittedClients(const RelayPeer* except) const
{
    // With two clients logged in and one awaiting login, the count is 3, or 2 if one of them is
    // the exception.
    return int(std::count_if(clients.cbegin(), clients.cend(), [except](const RelayPeer* client) {
        return client != except && (client->isLoggedIn || client->isAwaitingLogin);
    }));
}
