#include "relaybooks.h"
#include "relaybook.h"
#include "relaycodes.h"
#include "relaylisten.h"
#include "relaylistener.h"
#include "relaylog.h"
#include "relayoptions.h"
#include "relaypeer.h"
#include "sharing/frame/bookproof.h"
#include "sharing/frame/packet32.h"
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QTcpServer>
#include <algorithm>
#include <limits>

namespace {
constexpr int booksSaltBytes = 16;
constexpr quint32 booksLargestPort = 65535;
// Of the descriptors for connections and listeners, the books' listeners (up to two a book) take at most half.
constexpr int booksDescriptorsPerBook = 4;

// The members of a JSON object in a content; an unreadable content counts as an object without members.
QJsonObject booksObjectOf(const QByteArray& content)
{
    return QJsonDocument::fromJson(content).object();
}

QString booksTextOf(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

// A port as the host writes it: decimal text within 0 to 65535.
bool booksIsPortText(const QString& text)
{
    bool isNumber = false;
    const uint port = text.toUInt(&isNumber);
    return isNumber && port <= booksLargestPort && !text.startsWith(QLatin1Char('+'));
}

bool booksIsBase64(const QString& text, int maxBytes)
{
    if (text.size() > maxBytes)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return bool(decoded);
}

// 0: its host is gone and it never let a client in; 1: its host is gone and no client waits for it; -1: it stays.
int booksGivingWayTier(const RelayBook* book)
{
    if (book->host || book->hostGoneAt < 0 || book->moveDeadline >= 0)
        return -1;
    if (!book->hasServedClient)
        return 0;
    return book->clients.isEmpty() ? 1 : -1;
}

int booksGivingWay(const QVector<RelayBook*>& candidates)
{
    return int(std::count_if(
        candidates.cbegin(), candidates.cend(), [](const RelayBook* book) { return booksGivingWayTier(book) >= 0; }));
}
} // namespace

RelayBooks::RelayBooks(const RelayOptions& options, RelayLog& log, Hooks hooks, QObject* parent)
    : QObject(parent), options(options), log(log), hooks(std::move(hooks))
{
    keySalt.resize(booksSaltBytes);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(keySalt.data()), booksSaltBytes / 4);
}

int RelayBooks::cap() const
{
    if (options.descriptorLimit <= 0)
        return options.maxBooks;
    return qBound(1, (options.descriptorLimit - options.descriptorReserve) / booksDescriptorsPerBook, options.maxBooks);
}

void RelayBooks::updateClientList(RelayBook* book, const packet32& packet)
{
    const QJsonObject list = booksObjectOf(packet.content);
    const QStringList keys = booksTextOf(list, QStringLiteral("CI")).split(QLatin1Char(','), Qt::SkipEmptyParts);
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

QByteArray RelayBooks::routeOf(const QString& name, const QString& keyText) const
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

bool RelayBooks::proofRouteOf(RelayPeer* peer, const QString& key, Probe* probe)
{
    // A proof is found by its own route.
    if (BookProof::isProofForm(key)) {
        probe->proofRoute = probe->identity;
        return true;
    }
    // The proof of a key in clear is known already for a book registered with it, or for this connection's
    // earlier probe.
    if (const RelayBook* known = books.value(probe->identity)) {
        probe->proofRoute = known->proofRoute;
        return true;
    }
    const auto earlier = probes.constFind(peer);
    if (earlier != probes.cend() && earlier->identity == probe->identity) {
        probe->proofRoute = earlier->proofRoute;
        return true;
    }
    // Deriving one costs a good part of a second of work on purpose, so the relay makes no more than its budget:
    // the probes beyond it hear "later", and their hosts ask again.
    const qint64 now = options.now();
    if (derivationWindowStart < 0 || now - derivationWindowStart >= RelayOptions::msPerSecond) {
        derivationWindowStart = now;
        derivationsInWindow = 0;
    }
    if (derivationsInWindow >= options.maxProofDerivationsPerSecond)
        return false;
    ++derivationsInWindow;
    const QByteArray proof = BookProof::of(probe->name, key);
    if (proof.isEmpty())
        return false;
    probe->proofRoute = routeOf(probe->name, QString::fromLatin1(proof));
    return true;
}

int RelayBooks::probeAnswer(const Probe& probe, const RelayPeer* asking) const
{
    if (probe.name.isEmpty() || probe.name.toUtf8().size() > options.maxNameBytes)
        return RelayCode::ProbeRefused;
    // The host of a book registered before (the same name and key) comes back or takes over.
    if (books.contains(probe.identity))
        return RelayCode::ProbeAccepted;
    return hasRoomForBook(asking, asking->capAddress()) ? RelayCode::ProbeAccepted : RelayCode::ProbeLater;
}

void RelayBooks::probe(RelayPeer* peer, const packet32& packet)
{
    const QJsonObject probe = booksObjectOf(packet.content);
    const QString name = booksTextOf(probe, QStringLiteral("N"));
    // Our hosts give a book proof; a host may also give its key in clear, whose proof the relay then makes.
    const QString key = booksTextOf(probe, QStringLiteral("K"));
    int answer = RelayCode::ProbeRefused;
    Probe accepted;
    // A name that is refused costs no derivation.
    if (key.toUtf8().size() <= options.maxNameBytes && !name.isEmpty()
        && name.toUtf8().size() <= options.maxNameBytes) {
        accepted = Probe { name, routeOf(name, key), QByteArray() };
        answer = proofRouteOf(peer, key, &accepted) ? probeAnswer(accepted, peer) : int(RelayCode::ProbeLater);
    }
    // Only an accepted probe lets the connection register.
    if (answer == RelayCode::ProbeAccepted)
        probes.insert(peer, accepted);
    else
        probes.remove(peer);
    log.write(QStringLiteral("probe from %1 answered %2").arg(peer->addressText()).arg(answer));
    hooks.send(peer, RelayCode::Probe, QByteArray::number(answer));
}

bool RelayBooks::takeRegistration(RelayBook* book, const packet32& packet)
{
    const QJsonObject registration = booksObjectOf(packet.content);
    const QString lanPort = booksTextOf(registration, QStringLiteral("LP"));
    const QString filePort = registration.contains(QStringLiteral("FP"))
        ? booksTextOf(registration, QStringLiteral("FP"))
        : book->filePort;
    const QString ips4 = booksTextOf(registration, QStringLiteral("L4"));
    const QString ips6 = booksTextOf(registration, QStringLiteral("L6"));
    if (!booksIsPortText(lanPort) || (!filePort.isEmpty() && !booksIsPortText(filePort))
        || !booksIsBase64(ips4, options.maxAddressTextBytes) || !booksIsBase64(ips6, options.maxAddressTextBytes))
        return false;
    book->lanPort = lanPort;
    book->filePort = filePort.isEmpty() ? QStringLiteral("0") : filePort;
    book->lanIps4 = ips4;
    book->lanIps6 = ips6;
    return true;
}

QVector<RelayBook*> RelayBooks::booksOf(const QHostAddress& owner) const
{
    QVector<RelayBook*> own;
    for (RelayBook* book : books) {
        if (book->ownerAddress == owner)
            own.append(book);
    }
    return own;
}

RelayBook* RelayBooks::bookToGiveWay(const QVector<RelayBook*>& candidates)
{
    for (int tier = 0; tier <= 1; ++tier) {
        QHash<QHostAddress, QVector<RelayBook*>> byOwner;
        for (RelayBook* book : candidates) {
            if (booksGivingWayTier(book) == tier)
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

int RelayBooks::reservedPlaces(const RelayPeer* asking, const QHostAddress& owner, int* ofOwner) const
{
    int all = 0;
    *ofOwner = 0;
    for (auto probe = probes.cbegin(); probe != probes.cend(); ++probe) {
        if (probe.key() == asking || books.contains(probe->identity))
            continue;
        ++all;
        if (probe.key()->capAddress() == owner)
            ++*ofOwner;
    }
    return all;
}

bool RelayBooks::hasRoomForBook(const RelayPeer* asking, const QHostAddress& owner) const
{
    // The hosts told "yes" that have not registered yet will each take a place and a port: a storm of probes
    // would otherwise all hear "yes" for the last free port, and all but one be dropped at their registration.
    int reservedOfOwner = 0;
    const int reserved = reservedPlaces(asking, owner, &reservedOfOwner);
    const QVector<RelayBook*> own = booksOf(owner);
    const int ownExcess = own.size() + reservedOfOwner - options.maxBooksPerAddress;
    if (ownExcess >= 0)
        return booksGivingWay(own) > ownExcess;
    const int freePlaces = qMin(cap() - int(books.size()), freePortPlaces()) - reserved;
    if (freePlaces > 0)
        return true;
    const QList<RelayBook*> all = books.values();
    return booksGivingWay(QVector<RelayBook*>(all.cbegin(), all.cend())) > -freePlaces;
}

int RelayBooks::freePortPlaces() const
{
    if (options.firstBookPort == 0)
        return std::numeric_limits<int>::max();
    const int range = int(options.lastBookPort) - int(options.firstBookPort) + 1;
    const int needed = options.isHostPortPerBook ? 2 : 1;
    return qMax(0, range - int(bookPortsInUse.size())) / needed;
}

bool RelayBooks::listenOnBookPort(QTcpServer* listener)
{
    if (options.firstBookPort == 0)
        return RelayListen::listen(listener, options.listenAddress, 0);
    for (quint32 port = options.firstBookPort; port <= options.lastBookPort; ++port) {
        if (bookPortsInUse.contains(quint16(port)))
            continue;
        if (RelayListen::listen(listener, options.listenAddress, quint16(port))) {
            bookPortsInUse.insert(quint16(port));
            return true;
        }
    }
    return false;
}

bool RelayBooks::openListener(RelayBook* book, QTcpServer* listener)
{
    while (!listenOnBookPort(listener)) {
        // The ports run short: a book whose host is gone gives its own up, and one that never served anyone first.
        const QList<RelayBook*> all = books.values();
        RelayBook* old = bookToGiveWay(QVector<RelayBook*>(all.cbegin(), all.cend()));
        if (!old)
            return false;
        removeBook(old, QStringLiteral("a new book needs its port"));
    }
    ++listenerCount;
    hooks.listening(book, listener);
    return true;
}

RelayBook* RelayBooks::createBook(RelayPeer* host, const Probe& probe)
{
    const QHostAddress owner = host->capAddress();
    const QVector<RelayBook*> own = booksOf(owner);
    if (own.size() >= options.maxBooksPerAddress) {
        RelayBook* old = bookToGiveWay(own);
        if (!old)
            return nullptr;
        removeBook(old, QStringLiteral("its address registers another book"));
    }
    while (books.size() >= cap()) {
        const QList<RelayBook*> all = books.values();
        RelayBook* old = bookToGiveWay(QVector<RelayBook*>(all.cbegin(), all.cend()));
        if (!old)
            return nullptr;
        removeBook(old, QStringLiteral("a new book needs its place"));
    }
    auto* book = new RelayBook(probe.name, probe.identity, probe.proofRoute, ++bookNumbers, this);
    book->ownerAddress = owner;
    book->clientListener = new RelayListener(book);
    if (!openListener(book, book->clientListener)) {
        log.write(QStringLiteral("no client port is free for a new book"));
        delete book;
        return nullptr;
    }
    books.insert(book->identity, book);
    // A host that gave its key in clear is found by the book proof of it too, unless that already names a book.
    if (!books.contains(book->proofRoute) && !proofRoutes.contains(book->proofRoute))
        proofRoutes.insert(book->proofRoute, book);
    return book;
}

void RelayBooks::becomeHost(RelayBook* book, RelayPeer* peer)
{
    if (book->host && book->host != peer) {
        RelayPeer* old = book->host;
        book->host = nullptr;
        closeClients(book, QStringLiteral("its host's connection was replaced"));
        hooks.drop(old, QStringLiteral("replaced by %1").arg(peer->addressText()));
    }
    peer->role = RelayPeer::Role::Host;
    peer->book = book;
    peer->since = options.now();
    peer->frames.setMaxLength(options.maxFrame);
    book->host = peer;
    book->hostGoneAt = -1;
    book->moveDeadline = -1;
}

void RelayBooks::registerBook(RelayPeer* peer, const packet32& packet)
{
    const QJsonObject registration = booksObjectOf(packet.content);
    const QString name = booksTextOf(registration, QStringLiteral("N"));
    const auto found = probes.constFind(peer);
    if (found == probes.cend() || name != found->name || probeAnswer(*found, peer) != RelayCode::ProbeAccepted) {
        // The host hears no answer and searches again once the connection is gone.
        hooks.drop(peer, QStringLiteral("a registration without an accepted probe"));
        return;
    }
    // A copy: books that give way to this one end connections, whose probes go.
    const Probe accepted = *found;
    RelayBook* book = books.value(accepted.identity);
    const bool isNew = book == nullptr;
    if (isNew)
        book = createBook(peer, accepted);
    if (!book) {
        hooks.drop(peer, QStringLiteral("no port for the book"));
        return;
    }
    if (!takeRegistration(book, packet)) {
        if (isNew)
            removeBook(book, QStringLiteral("its registration was not of its form"));
        hooks.drop(peer, QStringLiteral("a registration not of its form"));
        return;
    }
    book->ownerAddress = peer->capAddress();
    if (!options.isHostPortPerBook) {
        const bool isReplacement = book->host != nullptr;
        becomeHost(book, peer);
        log.write(QStringLiteral("%1 %2 by %3, client port %4")
                      .arg(book->logName(),
                          QLatin1String(isNew     ? "registered"
                                  : isReplacement ? "taken over"
                                                  : "back"),
                          peer->addressText())
                      .arg(book->clientPort()));
        hooks.send(peer, RelayCode::Register, QJsonDocument(QJsonObject()).toJson(QJsonDocument::Compact));
        return;
    }
    if (!book->hostListener) {
        book->hostListener = new RelayListener(book);
        if (!openListener(book, book->hostListener)) {
            delete book->hostListener;
            book->hostListener = nullptr;
            if (isNew)
                removeBook(book, QStringLiteral("no host port is free"));
            hooks.drop(peer, QStringLiteral("no host port for the book"));
            return;
        }
    }
    // The registration moves: the former host (if any) gives way, and the book waits for this one.
    if (RelayPeer* old = book->host) {
        book->host = nullptr;
        closeClients(book, QStringLiteral("its host's connection was replaced"));
        hooks.drop(old, QStringLiteral("replaced by %1").arg(peer->addressText()));
    }
    if (book->hostGoneAt < 0)
        book->hostGoneAt = options.now();
    book->movingHost = peer->address();
    book->moveDeadline = options.now() + options.hostMoveMs;
    log.write(QStringLiteral("%1 %2 by %3, client port %4, host port %5")
                  .arg(book->logName(), QLatin1String(isNew ? "registered" : "registered again"), peer->addressText())
                  .arg(book->clientPort())
                  .arg(book->hostPort()));
    const QJsonObject answer { { QStringLiteral("TP"), QString::number(book->hostPort()) } };
    hooks.send(peer, RelayCode::Register, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

const RelayBook* RelayBooks::find(const QString& name, const QString& proof, bool* isOtherKey) const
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

bool RelayBooks::registerAgain(RelayPeer* host, const packet32& packet)
{
    RelayBook* book = host->book;
    const QJsonObject registration = booksObjectOf(packet.content);
    if (booksTextOf(registration, QStringLiteral("N")) != book->name || !takeRegistration(book, packet))
        return false;
    hooks.send(host, RelayCode::Register, QJsonDocument(QJsonObject()).toJson(QJsonDocument::Compact));
    return true;
}

void RelayBooks::loseHost(RelayPeer* host, const QString& why)
{
    RelayBook* book = host->book;
    if (!book || book->host != host)
        return;
    book->host = nullptr;
    book->hostGoneAt = options.now();
    log.write(QStringLiteral("host %1 of %2 gone: %3").arg(host->addressText(), book->logName(), why));
    closeClients(book, QStringLiteral("its host's connection is gone"));
}

void RelayBooks::closeClients(RelayBook* book, const QString& why)
{
    // The host that comes back knows none of their keys, and a request under way would wait in vain: each client
    // learns at once and logs in again through a new connection.
    const QList<RelayPeer*> clients = book->clients.values();
    for (RelayPeer* client : clients)
        hooks.drop(client, why);
}

void RelayBooks::forget(RelayPeer* peer)
{
    probes.remove(peer);
}

void RelayBooks::removeBook(RelayBook* book, const QString& why)
{
    if (books.value(book->identity) != book)
        return;
    books.remove(book->identity);
    if (proofRoutes.value(book->proofRoute) == book)
        proofRoutes.remove(book->proofRoute);
    log.write(QStringLiteral("%1 removed: %2").arg(book->logName(), why));
    // The host is leaving: its clients are not reported to it one by one.
    RelayPeer* host = book->host;
    book->host = nullptr;
    const QList<RelayPeer*> clients = book->clients.values();
    for (RelayPeer* client : clients)
        hooks.drop(client, QStringLiteral("the book is no longer served"));
    for (QTcpServer* listener : { book->clientListener, book->hostListener }) {
        if (!listener)
            continue;
        bookPortsInUse.remove(listener->serverPort());
        if (listener->isListening())
            --listenerCount;
        listener->close();
    }
    if (host) {
        // Its probe was of the book that is gone: it holds no place for a book until it probes again.
        probes.remove(host);
        host->book = nullptr;
        host->role = RelayPeer::Role::Searcher;
        host->since = options.now();
        host->frames.setMaxLength(options.maxControlFrame);
        // A frame it holds for one of the book's clients goes with the book.
        hooks.release(host);
    }
    const QList<RelayPeer*> peers = hooks.connections();
    for (RelayPeer* peer : peers) {
        if (peer->book == book)
            peer->book = nullptr;
    }
    book->deleteLater();
}

void RelayBooks::sweep(qint64 now)
{
    const QList<RelayBook*> registered = books.values();
    for (RelayBook* book : registered) {
        if (book->moveDeadline >= 0 && now > book->moveDeadline)
            book->moveDeadline = -1;
        if (!book->host && book->hostGoneAt >= 0 && now - book->hostGoneAt > options.hostGraceMs)
            removeBook(book, QStringLiteral("its host did not come back"));
    }
}
