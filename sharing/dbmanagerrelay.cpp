// The book host's side of the relay: the clients that reach the book through the relay, and the host's slots of
// the relay conversation, which HostRelay holds.
#include "dbmanager.h"
#include "hostrelay.h"
#include "logintext.h"
#include "midclient.h"
#include <QTcpSocket>
#include <QTimer>

// ---- The conversation with the relay, held by HostRelay

void DBManager::createRelay(int storage, quint16 filePort, int searchInterval)
{
    // Until this has run, relay is null, and the slots below that forward to it do nothing or fall
    // back to a plain answer. The view's lambdas ask the host afresh at each call.
    HostRelay::HostView view;
    view.isStopping = [this] { return stopped; };
    view.state = [this] { return status.load(); };
    view.isRelayClient = [this](const QString& clientKey) { return mid->contains(clientKey); };
    relay = new HostRelay(view, options, booksPath, storage, filePort, searchInterval, debug, this);
    relay->setBook(bookName, book.key, tracePrefix);
    connect(relay, &HostRelay::stateWanted, this, &DBManager::setStatus);
    // Starting a running timer begins its interval again, so each registration restarts the wait
    // for the idle check. idleTimer must exist by the first one.
    connect(relay, &HostRelay::registrationHeld, this, [this] { idleTimer->start(options.idleCheckMs); });
    // Goes through launch rather than straight to the relay's search, so that pending properties
    // are applied and the port is checked before every new search.
    connect(relay, &HostRelay::searchWanted, this, [this] { launch(false); });
    // These two connections take mid's value now, unlike the hooks' lambdas, so mid must already
    // be constructed.
    connect(relay, &HostRelay::clientFrame, mid, &RelayClients::takeFrame);
    connect(relay, &HostRelay::newClientFrame, mid, &RelayClients::takeNewFrame);
    connect(relay, &HostRelay::connecting, this, [this](int connecting) { emit HostConnecting(bookName, connecting); });
    connect(relay, &HostRelay::monitorLine, this, &DBManager::addMonitorLine);
}

QTcpSocket* DBManager::midSocket() const
{
    return relay ? relay->midSocket() : nullptr;
}

QString DBManager::currentMidIp() const
{
    return relay ? relay->currentMidIp() : QString();
}

void DBManager::launch(bool firstTime)
{
    // Comes before the port check, so new properties take effect even when the launch ends there.
    applyPendingProperties();
    // Port 0 means that none is set: no search begins, and this function leaves the status as it
    // was.
    if (lanPort == 0) {
        trace(QStringLiteral("TcpLanPort not set"));
        return;
    }
    if (relay)
        relay->search(firstTime);
}

void DBManager::midTimeout()
{
    if (relay)
        relay->midTimeout();
}

void DBManager::heartbitTimeout()
{
    if (relay)
        relay->heartbitTimeout();
}

void DBManager::stopAutoConnect()
{
    // With a relay, the state it wants comes back through stateWanted; without one nobody would
    // report it, so the host sets TS_Stopped itself.
    if (relay) {
        relay->stopAutoConnect();
        return;
    }
    trace(QStringLiteral("stopAutoConnect"));
    setStatus(Enums::TS_Stopped);
}

void DBManager::tcpMidConnected()
{
    // sender() is known only while a signal is being delivered. Called directly, this slot would
    // hand the relay a null socket; the same holds for the two socket slots below that use it.
    if (relay)
        relay->tcpMidConnected(qobject_cast<QTcpSocket*>(sender()));
}

void DBManager::tcpMidReadyRead()
{
    if (relay)
        relay->tcpMidReadyRead(qobject_cast<QTcpSocket*>(sender()));
}

void DBManager::tcpMidDisconnected()
{
    if (relay)
        relay->tcpMidDisconnected(qobject_cast<QTcpSocket*>(sender()));
}

void DBManager::tcpMidStateChanged(QAbstractSocket::SocketState state)
{
    Q_UNUSED(state)
}

void DBManager::tcpMidError(QAbstractSocket::SocketError error)
{
    // A lost relay is noticed through its disconnection or the heartbeat.
    Q_UNUSED(error)
}

void DBManager::sendToMiddler(
    QTcpSocket* socket, qint8 rcode, qint8 rcode2, const QString& text, const QByteArray& content)
{
    // Called on the class, so it needs no HostRelay object; the socket is whatever the caller
    // passes, which midSocket() makes null while there is no relay.
    HostRelay::sendToMiddler(socket, rcode, rcode2, text, content);
}

void DBManager::sendUpdClientsToMiddler()
{
    // Local clients are given as a number only, relay clients by key: three local ones and relay
    // keys A and B give 3 and a list of A and B, in no fixed order.
    if (relay)
        relay->sendUpdClientsToMiddler(lanClients.size(), midClients().keys());
}

void DBManager::sendGoodbye()
{
    if (relay)
        relay->sendGoodbye();
}

// ---- Clients through the relay, held by RelayClients

RelayClients::Hooks DBManager::relayHooks()
{
    RelayClients::Hooks hooks;
    hooks.isKey = [this](const QString& password) { return LoginText::isKey(password, book.key); };
    hooks.relayIp = [this] { return currentMidIp(); };
    // The outer code is RC_MidToClient, the client's own code travels as the second one and the
    // key as the text. The socket is fetched for each frame, so a replaced connection is picked
    // up.
    hooks.toClient = [this](qint8 inner, const QString& key, const QByteArray& content) {
        sendToMiddler(midSocket(), Enums::RC_MidToClient, inner, key, content);
    };
    // Nothing is inserted here, unlike in the local enter hook: the table belongs to RelayClients,
    // and the client must already be in it for the update below to list its key.
    hooks.entered = [this](MidClient* client) {
        logSession(HostClientInfo::displayName(client->kind, client->host),
            HostClientInfo::userText(client->login, client->user), client->clientKey, LoginAction);
        sendLoginReply(client->clientKey);
        publish();
        emit ClientEnter(bookName);
        sendUpdClientsToMiddler();
    };
    // The client must still be alive here, since the log row is built from its fields. The update
    // takes the keys that the table holds at that moment.
    hooks.left = [this](MidClient* client, bool informMiddler, bool removed) {
        logSession(HostClientInfo::displayName(client->kind, client->host),
            HostClientInfo::userText(client->login, client->user), client->clientKey,
            removed ? RemovedAction : LeftAction);
        publish();
        emit ClientExit(bookName);
        if (informMiddler)
            sendUpdClientsToMiddler();
    };
    hooks.closeOverBudget = [this](const QString& key, const QString& why) { closeOverBudget(key, why); };
    hooks.trace = [this](const QString& text) { trace(text); };
    return hooks;
}
