#include "relayserver.h"
#include "relaybook.h"
#include "relaycodes.h"
#include "relayframe.h"
#include "sharing/frame/packet32.h"
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace {
constexpr int serverSaltBytes = 16;
constexpr quint32 serverLargestPort = 65535;
// Addresses counted one by one in a tally interval; an attacker with more is counted under one line.
constexpr int serverMaxTalliedAddresses = 1024;

// The members of a JSON object in a content; an unreadable content counts as an object without members.
QJsonObject serverObjectOf(const QByteArray& content)
{
    return QJsonDocument::fromJson(content).object();
}

QString serverTextOf(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

// A port as the host writes it: decimal text within 0 to 65535.
bool serverIsPortText(const QString& text)
{
    bool isNumber = false;
    const uint port = text.toUInt(&isNumber);
    return isNumber && port <= serverLargestPort && !text.startsWith(QLatin1Char('+'));
}

bool serverIsBase64(const QString& text, int maxBytes)
{
    if (text.size() > maxBytes)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return bool(decoded);
}

const char* serverRoleName(RelayPeer::Role role)
{
    switch (role) {
    case RelayPeer::Role::Searcher:
        return "connection";
    case RelayPeer::Role::PendingHost:
        return "host-port connection";
    case RelayPeer::Role::Host:
        return "host";
    case RelayPeer::Role::Client:
        return "client";
    }
    return "connection";
}
} // namespace

RelayServer::RelayServer(const RelayOptions& options, QObject* parent)
    : QObject(parent), options(options), relayListener(new QTcpServer(this)), sweepTimer(new QTimer(this))
{
    keySalt.resize(serverSaltBytes);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(keySalt.data()), serverSaltBytes / 4);
    connect(relayListener, &QTcpServer::newConnection, this, &RelayServer::acceptOnRelayPort);
    connect(sweepTimer, &QTimer::timeout, this, &RelayServer::sweep);
    sweepTimer->setInterval(options.sweepMs);
    if (!options.logPath.isEmpty() && !logger.openFile(options.logPath))
        logger.write(QStringLiteral("the log file cannot be opened; logging to the standard error stream"));
}

RelayServer::~RelayServer()
{
    writeTallies(options.now());
    // Peers and books are children; nothing is to be told to anyone when the relay ends.
    for (RelayPeer* peer : qAsConst(peers))
        peer->abort();
}

bool RelayServer::start(QString* error)
{
    if (!relayListener->listen(options.listenAddress, options.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(options.listenAddress.toString())
                     .arg(options.port)
                     .arg(relayListener->errorString());
        return false;
    }
    sweepTimer->start();
    tallyStartedAt = options.now();
    note(QStringLiteral("listening on %1:%2").arg(options.listenAddress.toString()).arg(relayListener->serverPort()));
    return true;
}

quint16 RelayServer::port() const
{
    return relayListener->serverPort();
}

RelayServer::Counts RelayServer::counts() const
{
    Counts counts;
    counts.books = books.size();
    for (const RelayBook* book : books) {
        counts.hosts += book->hasHost() ? 1 : 0;
        counts.clients += book->clients.size();
        counts.loggedIn += loggedInClients(book);
    }
    counts.connections = peers.size();
    for (const RelayPeer* peer : peers)
        counts.pending += peer->isEstablished() ? 0 : 1;
    counts.toHosts = toHosts;
    counts.toClients = toClients;
    counts.droppedFrames = droppedFrames;
    return counts;
}

void RelayServer::note(const QString& text)
{
    logger.write(text);
}

void RelayServer::noteVerbose(const QString& text)
{
    if (options.isVerbose)
        logger.write(text);
}

QString RelayServer::bookText(const RelayBook* book) const
{
    return QStringLiteral("book #%1").arg(book->number);
}

// ---- Connections

RelayPeer* RelayServer::adopt(QTcpSocket* socket, RelayPeer::Role role, quint32 maxFrame)
{
    const QHostAddress capAddress = RelayPeer::capAddressOf(socket->peerAddress());
    if (!makeRoom(capAddress)) {
        refuse(socket, capAddress);
        return nullptr;
    }
    auto* peer = new RelayPeer(socket, role, ++connectionNumbers, maxFrame, options.now(), this);
    peers.insert(peer);
    peersByAddress[peer->capAddress()].append(peer);
    connect(peer, &RelayPeer::framesArrived, this, &RelayServer::readFrames);
    connect(peer, &RelayPeer::disconnected, this, [this](RelayPeer* gone) { drop(gone, QStringLiteral("closed")); });
    return peer;
}

bool RelayServer::makeRoom(const QHostAddress& capAddress)
{
    // One address, however busy, never takes the places of others; the hosts and logged-in clients of all keep
    // theirs, so that a flood of idle connections can stop neither lookups nor registrations.
    while (cappedCount(peersByAddress.value(capAddress)) >= options.maxConnectionsPerAddress) {
        if (!evict(evictionChoice(peersByAddress.value(capAddress)),
                QStringLiteral("its address holds as many connections as it may")))
            return false;
    }
    while (peers.size() >= options.maxConnections) {
        if (!evict(choiceOfBusiest(peersByAddress), QStringLiteral("the relay holds as many connections as it may")))
            return false;
    }
    return true;
}

bool RelayServer::makeRoomForClient(RelayBook* book, const QHostAddress& capAddress)
{
    if (loggedInClients(book) >= options.maxClientsPerBook)
        return false;
    // Clients that have not logged in are bounded apart from those that have, so that whoever knows the book's
    // name cannot keep its users out with connections that never log in.
    for (;;) {
        QHash<QHostAddress, QVector<RelayPeer*>> pending;
        int pendingCount = 0;
        for (RelayPeer* client : qAsConst(book->clients)) {
            if (client->isEstablished())
                continue;
            pending[client->capAddress()].append(client);
            ++pendingCount;
        }
        for (QVector<RelayPeer*>& inOrder : pending)
            std::sort(inOrder.begin(), inOrder.end(),
                [](const RelayPeer* a, const RelayPeer* b) { return a->number < b->number; });
        const QVector<RelayPeer*> own = pending.value(capAddress);
        bool isEvicted = false;
        if (own.size() >= options.maxPendingClientsPerAddress)
            isEvicted
                = evict(evictionChoice(own), QStringLiteral("its address holds as many clients of the book as it may"));
        else if (pendingCount >= options.maxPendingClientsPerBook)
            isEvicted = evict(
                choiceOfBusiest(pending), QStringLiteral("the book holds as many clients without login as it may"));
        else
            return true;
        if (!isEvicted)
            return false;
    }
}

int RelayServer::cappedCount(const QVector<RelayPeer*>& fromOneAddress)
{
    return int(std::count_if(fromOneAddress.cbegin(), fromOneAddress.cend(),
        [](const RelayPeer* peer) { return !peer->isLoggedInClient(); }));
}

RelayPeer* RelayServer::evictionChoice(const QVector<RelayPeer*>& inArrivalOrder)
{
    RelayPeer* oldestPending = nullptr;
    for (RelayPeer* peer : inArrivalOrder) {
        if (peer->isEstablished())
            continue;
        if (peer->isSilent())
            return peer;
        if (!oldestPending)
            oldestPending = peer;
    }
    return oldestPending;
}

RelayPeer* RelayServer::choiceOfBusiest(const QHash<QHostAddress, QVector<RelayPeer*>>& byAddress)
{
    const QVector<RelayPeer*>* busiest = nullptr;
    int most = 0;
    for (const QVector<RelayPeer*>& inOrder : byAddress) {
        const int pending = int(std::count_if(
            inOrder.cbegin(), inOrder.cend(), [](const RelayPeer* peer) { return !peer->isEstablished(); }));
        if (pending > most) {
            most = pending;
            busiest = &inOrder;
        }
    }
    return busiest ? evictionChoice(*busiest) : nullptr;
}

bool RelayServer::evict(RelayPeer* peer, const QString& why)
{
    if (!peer || !peers.contains(peer))
        return false;
    count(peer->capAddress(), Tally::Evicted);
    drop(peer, QStringLiteral("evicted: %1").arg(why));
    return true;
}

void RelayServer::refuse(QTcpSocket* socket, const QHostAddress& capAddress)
{
    count(capAddress, Tally::Refused);
    socket->abort();
    socket->deleteLater();
}

int RelayServer::loggedInClients(const RelayBook* book) const
{
    return int(std::count_if(
        book->clients.cbegin(), book->clients.cend(), [](const RelayPeer* client) { return client->isLoggedIn; }));
}

int RelayServer::admittedClients(const RelayBook* book, const RelayPeer* except) const
{
    return int(std::count_if(book->clients.cbegin(), book->clients.cend(), [except](const RelayPeer* client) {
        return client != except && (client->isLoggedIn || client->isAwaitingLogin);
    }));
}

void RelayServer::acceptOnRelayPort()
{
    while (QTcpSocket* socket = relayListener->nextPendingConnection()) {
        if (RelayPeer* peer = adopt(socket, RelayPeer::Role::Searcher, options.maxControlFrame))
            noteVerbose(QStringLiteral("connection %1 from %2").arg(peer->number).arg(peer->addressText()));
    }
}

void RelayServer::acceptClients(RelayBook* book)
{
    while (QTcpSocket* socket = book->clientListener->nextPendingConnection()) {
        const QHostAddress capAddress = RelayPeer::capAddressOf(socket->peerAddress());
        if (!makeRoomForClient(book, capAddress)) {
            refuse(socket, capAddress);
            continue;
        }
        RelayPeer* peer = adopt(socket, RelayPeer::Role::Client, options.maxLoginFrame);
        if (!peer)
            continue;
        peer->book = book;
        peer->clientKey = QStringLiteral("%1#%2").arg(peer->addressText()).arg(++clientNumbers);
        book->clients.insert(peer->clientKey, peer);
        noteVerbose(QStringLiteral("client %1 of %2 connected").arg(peer->clientKey, bookText(book)));
    }
}

void RelayServer::acceptHost(RelayBook* book)
{
    while (QTcpSocket* socket = book->hostListener->nextPendingConnection()) {
        RelayPeer* peer = adopt(socket, RelayPeer::Role::PendingHost, options.maxControlFrame);
        if (!peer)
            continue;
        // Only the host that has just registered the book may take its host port.
        if (book->moveDeadline < 0 || peer->address() != book->movingHost) {
            drop(peer, QStringLiteral("%1 awaits no host from there").arg(bookText(book)));
            continue;
        }
        peer->book = book;
    }
}

void RelayServer::drop(RelayPeer* peer, const QString& why)
{
    if (!peers.remove(peer))
        return;
    peer->markDropped();
    const auto sameAddress = peersByAddress.find(peer->capAddress());
    if (sameAddress != peersByAddress.end()) {
        sameAddress->removeOne(peer);
        if (sameAddress->isEmpty())
            peersByAddress.erase(sameAddress);
    }
    RelayBook* book = peer->book;
    switch (peer->role) {
    case RelayPeer::Role::Searcher:
    case RelayPeer::Role::PendingHost:
        noteVerbose(QStringLiteral("%1 %2 from %3 ended: %4")
                        .arg(QLatin1String(serverRoleName(peer->role)))
                        .arg(peer->number)
                        .arg(peer->addressText(), why));
        break;
    case RelayPeer::Role::Host:
        if (book && book->host == peer) {
            book->host = nullptr;
            book->hostGoneAt = options.now();
            // The logins on their way went with that connection.
            for (RelayPeer* client : qAsConst(book->clients))
                client->isAwaitingLogin = false;
            note(QStringLiteral("host %1 of %2 gone: %3").arg(peer->addressText(), bookText(book), why));
        }
        break;
    case RelayPeer::Role::Client:
        if (book && book->clients.value(peer->clientKey) == peer) {
            book->clients.remove(peer->clientKey);
            // The host learns that the client left as if it had said goodbye.
            if (peer->hasSentLogin && book->host)
                sendFrame(book->host,
                    packet32::frame(packet32(
                        RelayCode::ClientGoodbye, RelayCode::ClientGoodbye, 0, peer->clientKey, QByteArray())));
            // Clients that never logged in are counted by address, not logged one by one.
            const QString line = QStringLiteral("client %1 of %2 gone: %3").arg(peer->clientKey, bookText(book), why);
            if (peer->isLoggedIn)
                note(line);
            else
                noteVerbose(line);
        }
        break;
    }
    peer->abort();
    peer->deleteLater();
}

bool RelayServer::sendFrame(RelayPeer* peer, const QByteArray& frame)
{
    if (peer->send(frame, options.maxPendingWrite))
        return true;
    if (!peer->isDropped())
        drop(peer, QStringLiteral("it does not read what is sent to it"));
    return false;
}

bool RelayServer::send(RelayPeer* peer, qint8 code, const QByteArray& content)
{
    return sendFrame(peer, packet32::frame(packet32(code, 0, 0, QString(), content)));
}

void RelayServer::dropFrame(RelayPeer* peer, qint8 code, qint8 innerCode, int size, const char* why)
{
    ++droppedFrames;
    noteVerbose(QStringLiteral("frame %1/%2 of %3 bytes from %4 %5 dropped: %6")
                    .arg(code)
                    .arg(innerCode)
                    .arg(size)
                    .arg(QLatin1String(serverRoleName(peer->role)))
                    .arg(peer->number)
                    .arg(QLatin1String(why)));
}

// ---- Frames

void RelayServer::readFrames(RelayPeer* peer)
{
    while (!peer->isDropped()) {
        QByteArray body;
        const FrameCutter::Step step = peer->frames.next(&body);
        if (step == FrameCutter::Step::NeedMore)
            return;
        if (step == FrameCutter::Step::TooLong) {
            drop(peer,
                QStringLiteral("a frame of %1 bytes, over %2")
                    .arg(peer->frames.pendingLength())
                    .arg(peer->frames.maxLength()));
            return;
        }
        peer->lastFrameAt = options.now();
        peer->hasSentFrame = true;
        switch (peer->role) {
        case RelayPeer::Role::Searcher:
            handleSearcher(peer, body);
            break;
        case RelayPeer::Role::PendingHost:
            handlePendingHost(peer, body);
            break;
        case RelayPeer::Role::Host:
            handleHost(peer, body);
            break;
        case RelayPeer::Role::Client:
            handleClient(peer, body);
            break;
        }
    }
}

void RelayServer::handleSearcher(RelayPeer* peer, const QByteArray& body)
{
    packet32 packet;
    if (packet32::readBody(body, &packet, options.maxControlFrame) != packet32::BodyStatus::Ok) {
        dropFrame(peer, packet.rcode, packet.rcode2, body.size(), "not a readable frame");
        return;
    }
    switch (packet.rcode) {
    case RelayCode::Probe:
        probe(peer, packet);
        break;
    case RelayCode::Register:
        registerBook(peer, packet);
        break;
    case RelayCode::FindBook:
        findBook(peer, packet);
        break;
    default:
        dropFrame(peer, packet.rcode, packet.rcode2, body.size(), "not a code of the relay port");
        break;
    }
}

void RelayServer::handlePendingHost(RelayPeer* peer, const QByteArray& body)
{
    packet32 packet;
    if (packet32::readBody(body, &packet, options.maxControlFrame) != packet32::BodyStatus::Ok
        || packet.rcode != RelayCode::Probe) {
        dropFrame(peer, packet.rcode, packet.rcode2, body.size(), "the host port awaits the book's name");
        return;
    }
    RelayBook* book = peer->book;
    if (!book || QString::fromUtf8(packet.content) != book->name) {
        drop(peer, QStringLiteral("it named another book"));
        return;
    }
    // No answer: the host takes any answer on this port for a probe answer and would register again.
    becomeHost(book, peer);
    note(QStringLiteral("host %1 of %2 moved to its host port %3")
             .arg(peer->addressText(), bookText(book))
             .arg(book->hostPort()));
}

void RelayServer::handleHost(RelayPeer* peer, const QByteArray& body)
{
    packet32 header;
    QByteArray compressed;
    if (RelayFrame::readHeader(body, &header, &compressed) != packet32::BodyStatus::Ok) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "not a readable frame");
        return;
    }
    if (header.rcode == RelayCode::ToClient) {
        deliverToClient(peer->book, header, body);
        return;
    }
    packet32 packet;
    if (packet32::readBody(body, &packet, options.maxControlFrame) != packet32::BodyStatus::Ok) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "a content too large for its code");
        return;
    }
    handleHostControl(peer, packet);
}

void RelayServer::handleHostControl(RelayPeer* peer, const packet32& packet)
{
    RelayBook* book = peer->book;
    switch (packet.rcode) {
    case RelayCode::Heartbeat:
        send(peer, RelayCode::Heartbeat, QByteArray());
        break;
    case RelayCode::NewAddresses:
        if (!takeRegistration(book, packet)) {
            dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "addresses not of their form");
            break;
        }
        note(QStringLiteral("host %1 of %2 has new addresses").arg(peer->addressText(), bookText(book)));
        send(peer, RelayCode::NewAddresses, QByteArray());
        break;
    case RelayCode::Clients:
        updateClientList(book, packet);
        break;
    case RelayCode::Goodbye:
        removeBook(book, QStringLiteral("its host said goodbye"));
        break;
    case RelayCode::Register: {
        // A registration again on the host's own connection: the book stays where it is.
        const QJsonObject registration = serverObjectOf(packet.content);
        if (serverTextOf(registration, QStringLiteral("N")) != book->name || !takeRegistration(book, packet)) {
            dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "not a registration of its book");
            break;
        }
        send(peer, RelayCode::Register, QJsonDocument(QJsonObject()).toJson(QJsonDocument::Compact));
        break;
    }
    default:
        dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "not a code of a host");
        break;
    }
}

void RelayServer::handleClient(RelayPeer* peer, const QByteArray& body)
{
    packet32 header;
    QByteArray compressed;
    if (RelayFrame::readHeader(body, &header, &compressed) != packet32::BodyStatus::Ok) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "not a readable frame");
        return;
    }
    if (header.rcode != RelayCode::FromClient) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "a client sends only wrapped frames");
        return;
    }
    const bool isLogin = header.rcode2 == RelayCode::Login;
    if (!isLogin && !peer->isLoggedIn) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "the client has not logged in");
        return;
    }
    RelayBook* book = peer->book;
    if (!book->host) {
        // The book's host is away for now: a login is told at once instead of waiting in vain.
        if (isLogin)
            send(peer, RelayCode::Error, QByteArray());
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "the book has no host now");
        return;
    }
    if (isLogin) {
        // Logins on their way count against the book's clients: the host accepts no more than the relay carries.
        if (admittedClients(book, peer) >= options.maxClientsPerBook) {
            send(peer, RelayCode::Error, QByteArray());
            dropFrame(peer, header.rcode, header.rcode2, body.size(), "the book has as many clients as it may");
            return;
        }
        peer->hasSentLogin = true;
        peer->isAwaitingLogin = true;
    }
    // Whatever text the client wrote, the host reads the relay's key for it.
    if (sendFrame(book->host,
            packet32::frameOfCompressed(header.rcode, header.rcode2, header.clientPN, peer->clientKey, compressed)))
        ++toHosts;
}

void RelayServer::deliverToClient(RelayBook* book, const packet32& header, const QByteArray& body)
{
    RelayPeer* client = book->clients.value(header.text);
    if (!client) {
        dropFrame(book->host, header.rcode, header.rcode2, body.size(), "no such client");
        return;
    }
    // The host's answer to a login is what tells the relay that a client is through.
    if (header.rcode2 == RelayCode::Login) {
        if (!client->isLoggedIn)
            note(QStringLiteral("client %1 of %2 logged in").arg(client->clientKey, bookText(book)));
        client->isLoggedIn = true;
        client->isAwaitingLogin = false;
        client->frames.setMaxLength(options.maxFrame);
    }
    if (!sendFrame(client, RelayFrame::frameOfBody(body)))
        return;
    ++toClients;
    if (header.rcode2 == RelayCode::LoginRefused) {
        // The refusal ends the client's wait for a login reply only with this.
        client->isLoggedIn = false;
        client->isAwaitingLogin = false;
        client->frames.setMaxLength(options.maxLoginFrame);
        send(client, RelayCode::Error, QByteArray());
    }
}

void RelayServer::updateClientList(RelayBook* book, const packet32& packet)
{
    const QJsonObject list = serverObjectOf(packet.content);
    book->localClients = serverTextOf(list, QStringLiteral("CL")).toInt();
    const QStringList keys = serverTextOf(list, QStringLiteral("CI")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QSet<QString> known(keys.cbegin(), keys.cend());
    // A client the host no longer lists has been dropped there (idle, goodbye, a new login): until its host
    // accepts a login again it is held to the small frames of a login.
    for (RelayPeer* client : qAsConst(book->clients)) {
        if (!client->isLoggedIn || known.contains(client->clientKey))
            continue;
        client->isLoggedIn = false;
        client->frames.setMaxLength(options.maxLoginFrame);
        client->since = options.now();
    }
}

// ---- Registration and lookup

QByteArray RelayServer::keyDigestOf(const QString& key) const
{
    return QCryptographicHash::hash(keySalt + key.toUtf8(), QCryptographicHash::Sha256);
}

int RelayServer::probeAnswer(const QString& name, const QByteArray& keyDigest) const
{
    if (name.isEmpty() || name.toUtf8().size() > options.maxNameBytes)
        return RelayCode::ProbeRefused;
    if (const RelayBook* book = books.value(name)) {
        // Another host with another key keeps the book; the new one may try again when it is gone.
        return book->keyDigest == keyDigest ? RelayCode::ProbeAccepted : RelayCode::ProbeLater;
    }
    return books.size() >= options.maxBooks ? RelayCode::ProbeLater : RelayCode::ProbeAccepted;
}

void RelayServer::probe(RelayPeer* peer, const packet32& packet)
{
    const QJsonObject probe = serverObjectOf(packet.content);
    const QString name = serverTextOf(probe, QStringLiteral("N"));
    const QString key = serverTextOf(probe, QStringLiteral("K"));
    int answer = RelayCode::ProbeRefused;
    if (key.toUtf8().size() <= options.maxNameBytes) {
        peer->probedKey = keyDigestOf(key);
        answer = probeAnswer(name, peer->probedKey);
    }
    peer->isProbeAccepted = answer == RelayCode::ProbeAccepted;
    peer->probedName = peer->isProbeAccepted ? name : QString();
    note(QStringLiteral("probe from %1 answered %2").arg(peer->addressText()).arg(answer));
    send(peer, RelayCode::Probe, QByteArray::number(answer));
}

bool RelayServer::takeRegistration(RelayBook* book, const packet32& packet)
{
    const QJsonObject registration = serverObjectOf(packet.content);
    const QString lanPort = serverTextOf(registration, QStringLiteral("LP"));
    const QString filePort = registration.contains(QStringLiteral("FP"))
        ? serverTextOf(registration, QStringLiteral("FP"))
        : book->filePort;
    const QString ips4 = serverTextOf(registration, QStringLiteral("L4"));
    const QString ips6 = serverTextOf(registration, QStringLiteral("L6"));
    if (!serverIsPortText(lanPort) || (!filePort.isEmpty() && !serverIsPortText(filePort))
        || !serverIsBase64(ips4, options.maxAddressTextBytes) || !serverIsBase64(ips6, options.maxAddressTextBytes))
        return false;
    book->lanPort = lanPort;
    book->filePort = filePort.isEmpty() ? QStringLiteral("0") : filePort;
    book->lanIps4 = ips4;
    book->lanIps6 = ips6;
    return true;
}

bool RelayServer::listenOnBookPort(QTcpServer* listener)
{
    if (options.firstBookPort == 0)
        return listener->listen(options.listenAddress, 0);
    for (quint32 port = options.firstBookPort; port <= options.lastBookPort; ++port) {
        if (bookPortsInUse.contains(quint16(port)))
            continue;
        if (listener->listen(options.listenAddress, quint16(port))) {
            bookPortsInUse.insert(quint16(port));
            return true;
        }
    }
    return false;
}

RelayBook* RelayServer::createBook(const QString& name, const QByteArray& keyDigest)
{
    auto* book = new RelayBook(name, keyDigest, ++bookNumbers, this);
    book->clientListener = new QTcpServer(book);
    if (!listenOnBookPort(book->clientListener)) {
        note(QStringLiteral("no client port is free for a new book"));
        delete book;
        return nullptr;
    }
    connect(book->clientListener, &QTcpServer::newConnection, this, [this, book] { acceptClients(book); });
    books.insert(name, book);
    return book;
}

void RelayServer::becomeHost(RelayBook* book, RelayPeer* peer)
{
    if (book->host && book->host != peer) {
        RelayPeer* old = book->host;
        book->host = nullptr;
        drop(old, QStringLiteral("replaced by %1").arg(peer->addressText()));
    }
    peer->role = RelayPeer::Role::Host;
    peer->book = book;
    peer->since = options.now();
    peer->frames.setMaxLength(options.maxFrame);
    book->host = peer;
    book->hostGoneAt = -1;
    book->moveDeadline = -1;
}

void RelayServer::registerBook(RelayPeer* peer, const packet32& packet)
{
    const QJsonObject registration = serverObjectOf(packet.content);
    const QString name = serverTextOf(registration, QStringLiteral("N"));
    if (!peer->isProbeAccepted || name != peer->probedName
        || probeAnswer(name, peer->probedKey) != RelayCode::ProbeAccepted) {
        // The host hears no answer and searches again once the connection is gone.
        drop(peer, QStringLiteral("a registration without an accepted probe"));
        return;
    }
    RelayBook* book = books.value(name);
    const bool isNew = book == nullptr;
    if (isNew)
        book = createBook(name, peer->probedKey);
    if (!book) {
        drop(peer, QStringLiteral("no port for the book"));
        return;
    }
    if (!takeRegistration(book, packet)) {
        if (isNew)
            removeBook(book, QStringLiteral("its registration was not of its form"));
        drop(peer, QStringLiteral("a registration not of its form"));
        return;
    }
    if (!options.isHostPortPerBook) {
        const bool isReplacement = book->host != nullptr;
        becomeHost(book, peer);
        note(QStringLiteral("%1 %2 by %3, client port %4")
                 .arg(bookText(book),
                     QLatin1String(isNew     ? "registered"
                             : isReplacement ? "taken over"
                                             : "back"),
                     peer->addressText())
                 .arg(book->clientPort()));
        send(peer, RelayCode::Register, QJsonDocument(QJsonObject()).toJson(QJsonDocument::Compact));
        return;
    }
    if (!book->hostListener) {
        book->hostListener = new QTcpServer(book);
        if (!listenOnBookPort(book->hostListener)) {
            delete book->hostListener;
            book->hostListener = nullptr;
            if (isNew)
                removeBook(book, QStringLiteral("no host port is free"));
            drop(peer, QStringLiteral("no host port for the book"));
            return;
        }
        connect(book->hostListener, &QTcpServer::newConnection, this, [this, book] { acceptHost(book); });
    }
    // The registration moves: the former host (if any) gives way, and the book waits for this one.
    if (RelayPeer* old = book->host) {
        book->host = nullptr;
        drop(old, QStringLiteral("replaced by %1").arg(peer->addressText()));
    }
    if (book->hostGoneAt < 0)
        book->hostGoneAt = options.now();
    book->movingHost = peer->address();
    book->moveDeadline = options.now() + options.hostMoveMs;
    note(QStringLiteral("%1 %2 by %3, client port %4, host port %5")
             .arg(bookText(book), QLatin1String(isNew ? "registered" : "registered again"), peer->addressText())
             .arg(book->clientPort())
             .arg(book->hostPort()));
    const QJsonObject answer { { QStringLiteral("TP"), QString::number(book->hostPort()) } };
    send(peer, RelayCode::Register, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

void RelayServer::findBook(RelayPeer* peer, const packet32& packet)
{
    if (packet.content.size() > options.maxNameBytes) {
        dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "a name too long");
        return;
    }
    const RelayBook* book = books.value(QString::fromUtf8(packet.content));
    if (!book || !book->hasHost()) {
        noteVerbose(QStringLiteral("lookup from %1: no such book served").arg(peer->addressText()));
        send(peer, RelayCode::Error, QByteArray());
        return;
    }
    noteVerbose(QStringLiteral("lookup from %1: %2").arg(peer->addressText(), bookText(book)));
    send(peer, RelayCode::ServerInfo, book->serverInfo());
}

void RelayServer::removeBook(RelayBook* book, const QString& why)
{
    if (books.value(book->name) != book)
        return;
    books.remove(book->name);
    note(QStringLiteral("%1 removed: %2").arg(bookText(book), why));
    // The host is leaving: its clients are not reported to it one by one.
    RelayPeer* host = book->host;
    book->host = nullptr;
    const QList<RelayPeer*> clients = book->clients.values();
    for (RelayPeer* client : clients)
        drop(client, QStringLiteral("the book is no longer served"));
    for (QTcpServer* listener : { book->clientListener, book->hostListener }) {
        if (!listener)
            continue;
        bookPortsInUse.remove(listener->serverPort());
        listener->close();
    }
    if (host) {
        host->book = nullptr;
        host->role = RelayPeer::Role::Searcher;
        host->since = options.now();
        host->frames.setMaxLength(options.maxControlFrame);
    }
    for (RelayPeer* peer : qAsConst(peers)) {
        if (peer->book == book)
            peer->book = nullptr;
    }
    book->deleteLater();
}

// ---- Deadlines

void RelayServer::sweep()
{
    const qint64 now = options.now();
    const QList<RelayPeer*> current = peers.values();
    for (RelayPeer* peer : current) {
        if (peer->isDropped())
            continue;
        switch (peer->role) {
        case RelayPeer::Role::Searcher:
        case RelayPeer::Role::PendingHost:
            if (isOverdue(peer, now, options.searchTimeoutMs)) {
                count(peer->capAddress(), Tally::TimedOut);
                drop(peer, QStringLiteral("it stayed too long without serving a book"));
            }
            break;
        case RelayPeer::Role::Client:
            if (!peer->isLoggedIn && isOverdue(peer, now, options.loginTimeoutMs)) {
                count(peer->capAddress(), Tally::TimedOut);
                drop(peer, QStringLiteral("no accepted login in time"));
            }
            break;
        case RelayPeer::Role::Host:
            if (now - peer->lastFrameAt > options.hostSilenceMs)
                drop(peer, QStringLiteral("silent for too long"));
            break;
        }
    }
    const QList<RelayBook*> registered = books.values();
    for (RelayBook* book : registered) {
        if (book->moveDeadline >= 0 && now > book->moveDeadline)
            book->moveDeadline = -1;
        if (!book->host && book->hostGoneAt >= 0 && now - book->hostGoneAt > options.hostGraceMs)
            removeBook(book, QStringLiteral("its host did not come back"));
    }
    if (now - tallyStartedAt >= options.tallyMs)
        writeTallies(now);
}

bool RelayServer::isOverdue(const RelayPeer* peer, qint64 now, int limitMs) const
{
    const int limit = peer->isSilent() ? qMin(limitMs, options.silentTimeoutMs) : limitMs;
    return now - peer->since > limit;
}

// ---- Tallies for the log

void RelayServer::count(const QHostAddress& capAddress, Tally what)
{
    auto tally = tallies.find(capAddress);
    if (tally == tallies.end()) {
        // A null address stands for all the addresses past the ones counted one by one.
        const QHostAddress key = tallies.size() < serverMaxTalliedAddresses ? capAddress : QHostAddress();
        tally = tallies.find(key);
        if (tally == tallies.end())
            tally = tallies.insert(key, AddressTally());
    }
    switch (what) {
    case Tally::Refused:
        ++tally->refused;
        break;
    case Tally::Evicted:
        ++tally->evicted;
        break;
    case Tally::TimedOut:
        ++tally->timedOut;
        break;
    }
}

void RelayServer::writeTallies(qint64 now)
{
    QList<QHostAddress> addresses = tallies.keys();
    std::sort(addresses.begin(), addresses.end(),
        [](const QHostAddress& a, const QHostAddress& b) { return a.toString() < b.toString(); });
    const qint64 seconds = (now - tallyStartedAt) / RelayOptions::msPerSecond;
    for (const QHostAddress& address : qAsConst(addresses)) {
        const AddressTally tally = tallies.value(address);
        note(QStringLiteral("connections from %1 in the last %2 s: %3 refused, %4 evicted, %5 timed out")
                 .arg(address.isNull() ? QStringLiteral("other addresses") : RelayPeer::capAddressText(address))
                 .arg(seconds)
                 .arg(tally.refused)
                 .arg(tally.evicted)
                 .arg(tally.timedOut));
    }
    tallies.clear();
    tallyStartedAt = now;
}
