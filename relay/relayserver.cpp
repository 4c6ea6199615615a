#include "relayserver.h"
#include "relaybook.h"
#include "relaycodes.h"
#include "relayframe.h"
#include "sharing/frame/bookproof.h"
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
// Of the descriptors for connections and listeners, the books' listeners (up to two a book) take at most half.
constexpr int serverDescriptorsPerBook = 4;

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
    : QObject(parent)
    , options(options)
    , tallies(logger)
    , budgets(this->options)
    , connections(this->options, logger, tallies,
          { [this](RelayPeer* peer, const QString& why) { drop(peer, why); }, [this] { return bookListeners; } })
    , lookups(this->options, logger,
          { [this](const QString& name, const QString& proof, bool* isOtherKey) {
               return servedBook(name, proof, isOtherKey);
           },
              [this](RelayPeer* peer, qint8 code, const QByteArray& content) { send(peer, code, content); },
              [this](RelayPeer* peer, const packet32& packet, const char* why) {
                  dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), why);
              } })
    , relayListener(new QTcpServer(this))
    , sweepTimer(new QTimer(this))
{
    logger.setVerbose(options.isVerbose);
    keySalt.resize(serverSaltBytes);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(keySalt.data()), serverSaltBytes / 4);
    connect(relayListener, &QTcpServer::newConnection, this, &RelayServer::acceptOnRelayPort);
    connections.watch(relayListener);
    connect(sweepTimer, &QTimer::timeout, this, &RelayServer::sweep);
    sweepTimer->setInterval(options.sweepMs);
    if (!options.logPath.isEmpty() && !logger.openFile(options.logPath))
        logger.write(QStringLiteral("the log file cannot be opened; logging to the standard error stream"));
}

RelayServer::~RelayServer()
{
    tallies.write(options.now());
    // Peers and books are children; nothing is to be told to anyone when the relay ends.
    const QList<RelayPeer*> peers = connections.all();
    for (RelayPeer* peer : peers)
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
    tallies.start(options.now());
    logger.write(
        QStringLiteral("listening on %1:%2").arg(options.listenAddress.toString()).arg(relayListener->serverPort()));
    if (options.descriptorLimit > 0)
        logger.write(QStringLiteral("%1 descriptors: at most %2 connections and %3 books")
                         .arg(options.descriptorLimit)
                         .arg(connections.cap())
                         .arg(bookCap()));
    return true;
}

int RelayServer::bookCap() const
{
    if (options.descriptorLimit <= 0)
        return options.maxBooks;
    return qBound(
        1, (options.descriptorLimit - options.descriptorReserve) / serverDescriptorsPerBook, options.maxBooks);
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
        counts.loggedIn += book->loggedInClients();
    }
    const QList<RelayPeer*> peers = connections.all();
    counts.connections = peers.size();
    for (const RelayPeer* peer : peers)
        counts.pending += peer->isEstablished() ? 0 : 1;
    counts.toHosts = toHosts;
    counts.toClients = toClients;
    counts.droppedFrames = droppedFrames;
    counts.unsent = budgets.unsent();
    counts.waiting = budgets.waiting();
    counts.connectionCap = connections.cap();
    counts.bookCap = bookCap();
    return counts;
}

// ---- Connections

RelayPeer* RelayServer::adopt(QTcpSocket* socket, RelayPeer::Role role, quint32 maxFrame)
{
    RelayPeer* peer = connections.admit(socket, role, maxFrame);
    if (!peer)
        return nullptr;
    connect(peer, &RelayPeer::framesArrived, this, &RelayServer::readFrames);
    connect(peer, &RelayPeer::disconnected, this, [this](RelayPeer* gone) { drop(gone, QStringLiteral("closed")); });
    connect(peer, &RelayPeer::bytesTaken, this, [this](RelayPeer* reader) { budgets.taken(reader); });
    return peer;
}

void RelayServer::acceptOnRelayPort()
{
    while (QTcpSocket* socket = relayListener->nextPendingConnection()) {
        if (RelayPeer* peer = adopt(socket, RelayPeer::Role::Searcher, options.maxControlFrame))
            logger.writeVerbose(QStringLiteral("connection %1 from %2").arg(peer->number).arg(peer->addressText()));
    }
}

void RelayServer::acceptClients(RelayBook* book)
{
    while (QTcpSocket* socket = book->clientListener->nextPendingConnection()) {
        const QHostAddress capAddress = RelayPeer::capAddressOf(socket->peerAddress());
        if (!connections.makeRoomForClient(book, capAddress)) {
            connections.refuse(socket, capAddress);
            continue;
        }
        RelayPeer* peer = adopt(socket, RelayPeer::Role::Client, options.maxLoginFrame);
        if (!peer)
            continue;
        peer->book = book;
        peer->clientKey = QStringLiteral("%1#%2").arg(peer->addressText()).arg(++clientNumbers);
        book->clients.insert(peer->clientKey, peer);
        logger.writeVerbose(QStringLiteral("client %1 of %2 connected").arg(peer->clientKey, book->logName()));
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
            drop(peer, QStringLiteral("%1 awaits no host from there").arg(book->logName()));
            continue;
        }
        peer->book = book;
    }
}

void RelayServer::drop(RelayPeer* peer, const QString& why)
{
    if (!connections.remove(peer))
        return;
    peer->markDropped();
    // What it left unsent is gone with it, and frames that wait for it are dropped when their senders read on.
    peer->abort();
    budgets.account(peer);
    budgets.forget(peer);
    lookups.forget(peer);
    RelayBook* book = peer->book;
    switch (peer->role) {
    case RelayPeer::Role::Searcher:
    case RelayPeer::Role::PendingHost:
        logger.writeVerbose(QStringLiteral("%1 %2 from %3 ended: %4")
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
            logger.write(QStringLiteral("host %1 of %2 gone: %3").arg(peer->addressText(), book->logName(), why));
        }
        break;
    case RelayPeer::Role::Client:
        if (book && book->clients.value(peer->clientKey) == peer) {
            book->clients.remove(peer->clientKey);
            // The host learns that the client left as if it had said goodbye.
            if (peer->hasSentLogin && book->host)
                sendControl(book->host,
                    packet32::frame(packet32(
                        RelayCode::ClientGoodbye, RelayCode::ClientGoodbye, 0, peer->clientKey, QByteArray())));
            // Clients that never logged in are counted by address, not logged one by one.
            const QString line = QStringLiteral("client %1 of %2 gone: %3").arg(peer->clientKey, book->logName(), why);
            if (peer->isLoggedIn)
                logger.write(line);
            else
                logger.writeVerbose(line);
        }
        break;
    }
    peer->abort();
    peer->deleteLater();
}

bool RelayServer::send(RelayPeer* peer, qint8 code, const QByteArray& content)
{
    return sendControl(peer, packet32::frame(packet32(code, 0, 0, QString(), content)));
}

bool RelayServer::sendControl(RelayPeer* peer, const QByteArray& frame)
{
    if (peer->isDropped())
        return false;
    const QString refusal = budgets.refusalOfControl(peer, frame.size());
    if (!refusal.isEmpty()) {
        drop(peer, refusal);
        return false;
    }
    if (!peer->write(frame)) {
        drop(peer, QStringLiteral("its connection is gone"));
        return false;
    }
    budgets.account(peer);
    return true;
}

bool RelayServer::deliver(RelayPeer* to, const QByteArray& head, const QByteArray& rest)
{
    if (!to->write(head, rest)) {
        drop(to, QStringLiteral("its connection is gone"));
        return false;
    }
    budgets.account(to);
    return true;
}

void RelayServer::dropFrame(RelayPeer* peer, qint8 code, qint8 innerCode, int size, const char* why)
{
    ++droppedFrames;
    logger.writeVerbose(QStringLiteral("frame %1/%2 of %3 bytes from %4 %5 dropped: %6")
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
    while (!peer->isDropped() && !peer->isPaused()) {
        QByteArray body;
        if (!budgets.takeHeld(peer, &body)) {
            // A client that leaves its answers unread has no more requests taken until it reads.
            if (peer->role == RelayPeer::Role::Client && budgets.isOverItsBudget(peer)) {
                budgets.hold(peer, QByteArray(), peer, 0, RelayBudgets::Room::ForConnection);
                return;
            }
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
        }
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
        lookups.lookUp(peer, packet);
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
    logger.write(QStringLiteral("host %1 of %2 moved to its host port %3")
                     .arg(peer->addressText(), book->logName())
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
        deliverToClient(peer, header, body);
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
        logger.write(QStringLiteral("host %1 of %2 has new addresses").arg(peer->addressText(), book->logName()));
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
    // Logins on their way count against the book's clients: the host accepts no more than the relay carries.
    if (isLogin && book->admittedClients(peer) >= options.maxClientsPerBook) {
        send(peer, RelayCode::Error, QByteArray());
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "the book has as many clients as it may");
        return;
    }
    // Whatever text the client wrote, the host reads the relay's key for it.
    const QByteArray frame
        = packet32::frameOfCompressed(header.rcode, header.rcode2, header.clientPN, peer->clientKey, compressed);
    const RelayBudgets::Room room = budgets.roomFor(book->host, frame.size(), peer);
    if (room != RelayBudgets::Room::Enough) {
        budgets.hold(peer, body, book->host, frame.size(), room);
        return;
    }
    if (isLogin) {
        peer->hasSentLogin = true;
        peer->isAwaitingLogin = true;
    }
    if (deliver(book->host, QByteArray(), frame))
        ++toHosts;
}

void RelayServer::deliverToClient(RelayPeer* host, const packet32& header, const QByteArray& body)
{
    RelayBook* book = host->book;
    RelayPeer* client = book->clients.value(header.text);
    if (!client) {
        dropFrame(host, header.rcode, header.rcode2, body.size(), "no such client");
        return;
    }
    const qint64 size = packet32::lengthFieldSize + body.size();
    const RelayBudgets::Room room = budgets.roomFor(client, size, host);
    if (room != RelayBudgets::Room::Enough) {
        budgets.hold(host, body, client, size, room);
        return;
    }
    // The host's answer to a login is what tells the relay that a client is through.
    if (header.rcode2 == RelayCode::Login) {
        if (!client->isLoggedIn)
            logger.write(QStringLiteral("client %1 of %2 logged in").arg(client->clientKey, book->logName()));
        client->isLoggedIn = true;
        client->isAwaitingLogin = false;
        client->frames.setMaxLength(options.maxFrame);
        book->hasServedClient = true;
    }
    if (!deliver(client, RelayFrame::lengthOf(body), body))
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

QByteArray RelayServer::routeOf(const QString& name, const QString& keyText) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(keySalt);
    const QByteArray nameBytes = name.toUtf8();
    const quint32 nameSize = quint32(nameBytes.size());
    // The name's length first, so that no other name and key run together into the same bytes.
    hash.addData(reinterpret_cast<const char*>(&nameSize), sizeof nameSize);
    hash.addData(nameBytes);
    hash.addData(keyText.toUtf8());
    return hash.result();
}

int RelayServer::probeAnswer(const RelayPeer* peer) const
{
    const QString& name = peer->probedName;
    if (name.isEmpty() || name.toUtf8().size() > options.maxNameBytes)
        return RelayCode::ProbeRefused;
    // The host of a book registered before (the same name and key) comes back or takes over.
    if (books.contains(peer->probedIdentity))
        return RelayCode::ProbeAccepted;
    return hasRoomForBook(peer->capAddress()) ? RelayCode::ProbeAccepted : RelayCode::ProbeLater;
}

void RelayServer::probe(RelayPeer* peer, const packet32& packet)
{
    const QJsonObject probe = serverObjectOf(packet.content);
    const QString name = serverTextOf(probe, QStringLiteral("N"));
    // Our hosts give a book proof; a host may also give its key in clear, whose proof the relay then makes.
    const QString key = serverTextOf(probe, QStringLiteral("K"));
    int answer = RelayCode::ProbeRefused;
    if (key.toUtf8().size() <= options.maxNameBytes) {
        peer->probedName = name;
        peer->probedIdentity = routeOf(name, key);
        peer->probedProofRoute = routeOf(name, QString::fromLatin1(BookProof::of(name, key)));
        answer = probeAnswer(peer);
    }
    peer->isProbeAccepted = answer == RelayCode::ProbeAccepted;
    if (!peer->isProbeAccepted) {
        peer->probedName.clear();
        peer->probedIdentity.clear();
        peer->probedProofRoute.clear();
    }
    logger.write(QStringLiteral("probe from %1 answered %2").arg(peer->addressText()).arg(answer));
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

QVector<RelayBook*> RelayServer::booksOf(const QHostAddress& owner) const
{
    QVector<RelayBook*> own;
    for (RelayBook* book : books) {
        if (book->ownerAddress == owner)
            own.append(book);
    }
    return own;
}

RelayBook* RelayServer::bookToGiveWay(const QVector<RelayBook*>& candidates)
{
    // 0: its host is gone and it never let a client in; 1: its host is gone and no client waits for it.
    const auto tierOf = [](const RelayBook* book) {
        if (book->host || book->hostGoneAt < 0 || book->moveDeadline >= 0)
            return -1;
        if (!book->hasServedClient)
            return 0;
        return book->clients.isEmpty() ? 1 : -1;
    };
    for (int tier = 0; tier <= 1; ++tier) {
        QHash<QHostAddress, QVector<RelayBook*>> byOwner;
        for (RelayBook* book : candidates) {
            if (tierOf(book) == tier)
                byOwner[book->ownerAddress].append(book);
        }
        const QVector<RelayBook*>* busiest = nullptr;
        for (const QVector<RelayBook*>& own : qAsConst(byOwner)) {
            if (!busiest || own.size() > busiest->size())
                busiest = &own;
        }
        if (busiest)
            return *std::min_element(busiest->cbegin(), busiest->cend(), [](const RelayBook* a, const RelayBook* b) {
                return a->hostGoneAt < b->hostGoneAt || (a->hostGoneAt == b->hostGoneAt && a->number < b->number);
            });
    }
    return nullptr;
}

bool RelayServer::hasRoomForBook(const QHostAddress& owner) const
{
    const QVector<RelayBook*> own = booksOf(owner);
    if (own.size() >= options.maxBooksPerAddress)
        return bookToGiveWay(own) != nullptr;
    if (books.size() < bookCap())
        return true;
    const QList<RelayBook*> all = books.values();
    return bookToGiveWay(QVector<RelayBook*>(all.cbegin(), all.cend())) != nullptr;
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

bool RelayServer::openBookListener(QTcpServer* listener)
{
    while (!listenOnBookPort(listener)) {
        // The ports run short: a book whose host is gone gives its own up, and one that never served anyone first.
        const QList<RelayBook*> all = books.values();
        RelayBook* old = bookToGiveWay(QVector<RelayBook*>(all.cbegin(), all.cend()));
        if (!old)
            return false;
        removeBook(old, QStringLiteral("a new book needs its port"));
    }
    ++bookListeners;
    connections.watch(listener);
    return true;
}

RelayBook* RelayServer::createBook(RelayPeer* host)
{
    const QHostAddress owner = host->capAddress();
    const QVector<RelayBook*> own = booksOf(owner);
    if (own.size() >= options.maxBooksPerAddress) {
        RelayBook* old = bookToGiveWay(own);
        if (!old)
            return nullptr;
        removeBook(old, QStringLiteral("its address registers another book"));
    }
    while (books.size() >= bookCap()) {
        const QList<RelayBook*> all = books.values();
        RelayBook* old = bookToGiveWay(QVector<RelayBook*>(all.cbegin(), all.cend()));
        if (!old)
            return nullptr;
        removeBook(old, QStringLiteral("a new book needs its place"));
    }
    auto* book = new RelayBook(host->probedName, host->probedIdentity, host->probedProofRoute, ++bookNumbers, this);
    book->ownerAddress = owner;
    book->clientListener = new QTcpServer(book);
    if (!openBookListener(book->clientListener)) {
        logger.write(QStringLiteral("no client port is free for a new book"));
        delete book;
        return nullptr;
    }
    connect(book->clientListener, &QTcpServer::newConnection, this, [this, book] { acceptClients(book); });
    books.insert(book->identity, book);
    // A host that gave its key in clear is found by the book proof of it too, unless that already names a book.
    if (!books.contains(book->proofRoute) && !proofRoutes.contains(book->proofRoute))
        proofRoutes.insert(book->proofRoute, book);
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
    if (!peer->isProbeAccepted || name != peer->probedName || probeAnswer(peer) != RelayCode::ProbeAccepted) {
        // The host hears no answer and searches again once the connection is gone.
        drop(peer, QStringLiteral("a registration without an accepted probe"));
        return;
    }
    RelayBook* book = books.value(peer->probedIdentity);
    const bool isNew = book == nullptr;
    if (isNew)
        book = createBook(peer);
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
    book->ownerAddress = peer->capAddress();
    if (!options.isHostPortPerBook) {
        const bool isReplacement = book->host != nullptr;
        becomeHost(book, peer);
        logger.write(QStringLiteral("%1 %2 by %3, client port %4")
                         .arg(book->logName(),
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
        if (!openBookListener(book->hostListener)) {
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
    logger.write(
        QStringLiteral("%1 %2 by %3, client port %4, host port %5")
            .arg(book->logName(), QLatin1String(isNew ? "registered" : "registered again"), peer->addressText())
            .arg(book->clientPort())
            .arg(book->hostPort()));
    const QJsonObject answer { { QStringLiteral("TP"), QString::number(book->hostPort()) } };
    send(peer, RelayCode::Register, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

const RelayBook* RelayServer::servedBook(const QString& name, const QString& proof, bool* isOtherKey) const
{
    const QByteArray route = routeOf(name, proof);
    const RelayBook* book = books.value(route);
    const RelayBook* keyInClear = proofRoutes.value(route);
    if ((!book || !book->hasHost()) && keyInClear && keyInClear->hasHost())
        book = keyInClear;
    if (book && book->hasHost())
        return book;
    *isOtherKey = !book && !keyInClear && std::any_of(books.cbegin(), books.cend(), [&name](const RelayBook* other) {
        return other->hasHost() && other->name == name;
    });
    return nullptr;
}

void RelayServer::removeBook(RelayBook* book, const QString& why)
{
    if (books.value(book->identity) != book)
        return;
    books.remove(book->identity);
    if (proofRoutes.value(book->proofRoute) == book)
        proofRoutes.remove(book->proofRoute);
    logger.write(QStringLiteral("%1 removed: %2").arg(book->logName(), why));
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
        if (listener->isListening())
            --bookListeners;
        listener->close();
    }
    if (host) {
        host->book = nullptr;
        host->role = RelayPeer::Role::Searcher;
        host->since = options.now();
        host->frames.setMaxLength(options.maxControlFrame);
        // A frame it holds for one of the book's clients goes with the book.
        budgets.release(host);
    }
    const QList<RelayPeer*> peers = connections.all();
    for (RelayPeer* peer : peers) {
        if (peer->book == book)
            peer->book = nullptr;
    }
    book->deleteLater();
}

// ---- Deadlines

void RelayServer::sweep()
{
    const qint64 now = options.now();
    connections.sweep(now);
    const QList<RelayBook*> registered = books.values();
    for (RelayBook* book : registered) {
        if (book->moveDeadline >= 0 && now > book->moveDeadline)
            book->moveDeadline = -1;
        if (!book->host && book->hostGoneAt >= 0 && now - book->hostGoneAt > options.hostGraceMs)
            removeBook(book, QStringLiteral("its host did not come back"));
    }
    lookups.sweep(now);
    if (now - tallies.startedAtMs() >= options.tallyMs)
        tallies.write(now);
}
