// The book host's side of the relay: the clients that reach the book through the relay, and the host's slots of
// the relay conversation, which HostRelay holds.
#include "dbmanager.h"
#include "hostrelay.h"
#include "logintext.h"
#include "midclient.h"
#include <QTcpSocket>

// ---- The conversation with the relay, held by HostRelay

void DBManager::createRelay(int storage, quint16 filePort, int searchInterval)
{
    HostRelay::HostView view;
    view.isStopping = [this] { return stopped; };
    view.state = [this] { return status.load(); };
    view.isRelayClient = [this](const QString& clientKey) { return midClients.contains(clientKey); };
    relay = new HostRelay(view, options, booksPath, storage, filePort, searchInterval, debug, this);
    relay->setBook(bookName, book.key, tracePrefix);
    connect(relay, &HostRelay::stateWanted, this, &DBManager::setStatus);
    connect(relay, &HostRelay::registrationHeld, this, [this] { idleTimer->start(options.idleCheckMs); });
    connect(relay, &HostRelay::searchWanted, this, [this] { launch(false); });
    connect(relay, &HostRelay::clientFrame, this, &DBManager::takeMidClientFrame);
    connect(relay, &HostRelay::newClientFrame, this, &DBManager::handleMidClientFrame);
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
    applyPendingProperties();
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
    if (relay) {
        relay->stopAutoConnect();
        return;
    }
    trace(QStringLiteral("stopAutoConnect"));
    setStatus(Enums::TS_Stopped);
}

void DBManager::tcpMidConnected()
{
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
    HostRelay::sendToMiddler(socket, rcode, rcode2, text, content);
}

void DBManager::sendUpdClientsToMiddler()
{
    if (relay)
        relay->sendUpdClientsToMiddler(lanClients.size(), midClients.keys());
}

void DBManager::sendGoodbye()
{
    if (relay)
        relay->sendGoodbye();
}

// ---- Clients through the relay

void DBManager::handleMidClientFrame(const packet32& packet)
{
    const QString key = packet.text;
    const qint8 inner = packet.rcode2;
    if (key.isEmpty())
        return;
    if (inner == Enums::RC_ClientGoodbye) {
        // The relay's client has gone: its key never comes again.
        relayKeyRefusals.remove(key);
        closedRelayKeys.remove(key);
        logins->forgetRelayKey(key);
        return;
    }
    if (closedRelayKeys.contains(key)) {
        trace(QStringLiteral("frame %1 of the closed key %2 ignored").arg(inner).arg(key));
        return;
    }
    if (inner == Enums::RC_Login)
        acceptMidLogin(key, packet);
}

void DBManager::takeMidClientFrame(const packet32& header, const QByteArray& compressed)
{
    MidClient* client = midClients.value(header.text);
    if (!client)
        return;
    // The relay tells of a client that has gone at once, whatever of it still waits.
    if (header.rcode2 == Enums::RC_ClientGoodbye) {
        cleanMidClient(client->clientKey, true, false);
        return;
    }
    const bool isBusy = client->isInflating || !client->backlog.isEmpty()
        || contents->requestsOf(client->clientKey) >= options.maxRequestsPerClient;
    if (!isBusy) {
        if (contents->take(client->clientKey, header, compressed) == ContentStep::WaitsForRoom) {
            client->backlog.append(MidClient::Frame { header, compressed });
            client->backlogBytes += compressed.size();
            client->isWaitingForRoom = true;
        }
        return;
    }
    // A client of this system has a request or two in flight: one that piles up frames is not served further.
    if (client->backlog.size() >= options.maxRequestsPerClient
        || client->backlogBytes + compressed.size() > qint64(options.maxFrame)) {
        closeOverBudget(client->clientKey, QStringLiteral("%1 frames wait").arg(client->backlog.size()));
        return;
    }
    client->backlog.append(MidClient::Frame { header, compressed });
    client->backlogBytes += compressed.size();
}

void DBManager::drainBacklog(MidClient* client)
{
    const QString key = client->clientKey;
    while (midClients.value(key) == client && !client->isInflating && !client->backlog.isEmpty()
        && contents->requestsOf(key) < options.maxRequestsPerClient) {
        const MidClient::Frame frame = client->backlog.takeFirst();
        client->backlogBytes -= frame.content.size();
        client->isWaitingForRoom = false;
        const ContentStep step = contents->take(key, frame.header, frame.content);
        if (step == ContentStep::WaitsForRoom) {
            client->backlog.prepend(frame);
            client->backlogBytes += frame.content.size();
            client->isWaitingForRoom = true;
            return;
        }
        if (step == ContentStep::Refused)
            return;
    }
}

bool DBManager::handleMidPacket(MidClient* client, const packet32& packet, const QByteArray& id)
{
    const QString key = client->clientKey;
    const qint8 inner = packet.rcode2;
    if (inner == Enums::RC_Login) {
        // The client logs in again with a further frame.
        cleanMidClient(key, true, true);
        return false;
    }
    if (inner == Enums::RC_ClientGoodbye) {
        cleanMidClient(key, true, false);
        return false;
    }
    client->lastActivity = options.now();
    sendToMiddler(midSocket(), Enums::RC_MidToClient, Enums::RC_Received, key, QByteArray::number(packet.rcode));
    return contents->queueRequest(key, packet, id);
}

void DBManager::acceptMidLogin(const QString& clientKey, const packet32& packet)
{
    if (!LoginText::readLocal(packet.content).isComplete)
        return;
    // Attempts through the relay wait their turn as a local address's do: per address the relay's key names.
    const QString source = relaySourceOf(clientKey);
    if (logins->mustWait(source)) {
        trace(QStringLiteral("RC_Login of %1 waits for its source").arg(clientKey));
        logins->hold(source, nullptr, clientKey, packet);
        return;
    }
    judgeMidLogin(clientKey, packet);
}

void DBManager::judgeMidLogin(const QString& clientKey, const packet32& packet)
{
    const LoginText login = LoginText::readLocal(packet.content);
    trace(QStringLiteral("tcpMidRR RC_Login %1").arg(QString::fromUtf8(login.withoutPassword)));
    // Only a login of kind 1 names the user after the computer; other devices send one name.
    QString host;
    QString user;
    if (login.kind == HostClientInfo::Windows) {
        const int split = login.userId.indexOf(QLatin1Char('\\'));
        if (split >= 0) {
            host = login.userId.left(split);
            user = login.userId.mid(split + 1);
        }
    } else {
        host = login.userId;
    }
    const QString source = relaySourceOf(clientKey);
    if (!LoginText::isKey(login.password, book.key)) {
        trace(QStringLiteral("RC_Login refused, %1").arg(clientKey));
        logins->refuse(
            source, HostClientInfo::displayName(login.kind, host), HostClientInfo::userText(login.login, user));
        sendToMiddler(midSocket(), Enums::RC_MidToClient, Enums::RC_LoginRefused, clientKey, QByteArray());
        // The relay sets a refused client back to "not logged in"; after a few refusals its key is not heard
        // any more, so that one connection to the relay cannot go on guessing.
        if (++relayKeyRefusals[clientKey] >= options.maxRelayKeyRefusals) {
            trace(QStringLiteral("key %1 closed after %2 refusals")
                      .arg(clientKey)
                      .arg(relayKeyRefusals.value(clientKey)));
            relayKeyRefusals.remove(clientKey);
            if (closedRelayKeys.size() >= options.maxGuessingAddresses)
                closedRelayKeys.erase(closedRelayKeys.begin());
            closedRelayKeys.insert(clientKey);
            logins->forgetRelayKey(clientKey);
        } else if (relayKeyRefusals.size() > options.maxGuessingAddresses) {
            relayKeyRefusals.clear();
        }
        return;
    }
    logins->accept(source);
    relayKeyRefusals.remove(clientKey);
    auto* client = new MidClient(this);
    client->clientKey = clientKey;
    client->login = login.login;
    client->version = login.version;
    client->kind = login.kind;
    client->host = host;
    client->user = user;
    client->connectTime = options.now();
    client->lastActivity = client->connectTime;
    midClients.insert(clientKey, client);
    logSession(HostClientInfo::displayName(client->kind, client->host),
        HostClientInfo::userText(client->login, client->user), clientKey, LoginAction);
    sendLoginReply(clientKey);
    publish();
    emit ClientEnter(bookName);
    sendUpdClientsToMiddler();
}
