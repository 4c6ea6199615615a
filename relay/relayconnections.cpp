#include "relayconnections.h"
#include "relaybook.h"
#include "relaylog.h"
#include "relayoptions.h"
#include "relaytallies.h"
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <unistd.h>

namespace {
// A listener that could not accept for want of a descriptor tries again after this.
constexpr int connectionsAcceptRetryMs = 100;
} // namespace

RelayConnections::RelayConnections(
    const RelayOptions& options, RelayLog& log, RelayTallies& tallies, Hooks hooks, QObject* parent)
    : QObject(parent), options(options), log(log), tallies(tallies), hooks(std::move(hooks))
{ }

RelayPeer* RelayConnections::admit(qintptr descriptor, RelayPeer::Role role, quint32 maxFrame)
{
    const QHostAddress capAddress = RelayPeer::capAddressOf(RelayPeer::addressOf(descriptor));
    if (!makeRoom(capAddress)) {
        refuse(descriptor, capAddress);
        return nullptr;
    }
    auto* peer = new RelayPeer(descriptor, role, ++connectionNumbers, maxFrame, options.now(), this);
    peers.insert(peer);
    peersByAddress[peer->capAddress()].append(peer);
    return peer;
}

bool RelayConnections::remove(RelayPeer* peer)
{
    if (!peers.remove(peer))
        return false;
    const auto sameAddress = peersByAddress.find(peer->capAddress());
    if (sameAddress != peersByAddress.end()) {
        sameAddress->removeOne(peer);
        if (sameAddress->isEmpty())
            peersByAddress.erase(sameAddress);
    }
    return true;
}

int RelayConnections::cap() const
{
    if (options.descriptorLimit <= 0)
        return options.maxConnections;
    return qBound(
        1, options.descriptorLimit - options.descriptorReserve - hooks.bookListeners(), options.maxConnections);
}

void RelayConnections::watch(QTcpServer* listener)
{
    connect(listener, &QTcpServer::acceptError, this, [this, listener](QAbstractSocket::SocketError error) {
        log.writeVerbose(QStringLiteral("a listener could not accept a connection: %1").arg(int(error)));
        // Qt stops accepting after such an error; a descriptor may be freed by letting an idle connection go.
        if (error == QAbstractSocket::SocketResourceError)
            evict(choiceOfBusiest(peersByAddress), QStringLiteral("no descriptor is free"));
        QTimer::singleShot(connectionsAcceptRetryMs, listener, [listener] { listener->resumeAccepting(); });
    });
}

bool RelayConnections::makeRoom(const QHostAddress& capAddress)
{
    // One address, however busy, never takes the places of others; the hosts and logged-in clients of all keep
    // theirs, so that a flood of idle connections can stop neither lookups nor registrations.
    while (cappedCount(peersByAddress.value(capAddress)) >= options.maxConnectionsPerAddress) {
        if (!evict(evictionChoice(peersByAddress.value(capAddress)),
                QStringLiteral("its address holds as many connections as it may")))
            return false;
    }
    while (peers.size() >= cap()) {
        if (!evict(choiceOfBusiest(peersByAddress), QStringLiteral("the relay holds as many connections as it may")))
            return false;
    }
    return true;
}

bool RelayConnections::makeRoomForClient(const RelayBook* book, const QHostAddress& capAddress)
{
    // Fewer clients than any cap on them: none is reached, and they need no counting (a relay with caps beyond
    // its users would count every client of a book for each new one).
    const int clients = book->clients.size();
    if (clients < options.maxClientsPerBook && clients < options.maxPendingClientsPerAddress
        && clients < options.maxPendingClientsPerBook)
        return true;
    // One look at the book's clients tells whether a cap is reached at all, without sorting them.
    int loggedIn = 0;
    int pendingInAll = 0;
    int pendingOfAddress = 0;
    for (const RelayPeer* client : qAsConst(book->clients)) {
        if (client->isLoggedIn) {
            ++loggedIn;
        } else if (!client->isEstablished()) {
            ++pendingInAll;
            pendingOfAddress += client->capAddress() == capAddress ? 1 : 0;
        }
    }
    if (loggedIn >= options.maxClientsPerBook)
        return false;
    if (pendingOfAddress < options.maxPendingClientsPerAddress && pendingInAll < options.maxPendingClientsPerBook)
        return true;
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

int RelayConnections::cappedCount(const QVector<RelayPeer*>& fromOneAddress)
{
    return int(std::count_if(fromOneAddress.cbegin(), fromOneAddress.cend(),
        [](const RelayPeer* peer) { return !peer->isLoggedInClient(); }));
}

RelayPeer* RelayConnections::evictionChoice(const QVector<RelayPeer*>& inArrivalOrder)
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

RelayPeer* RelayConnections::choiceOfBusiest(const QHash<QHostAddress, QVector<RelayPeer*>>& byAddress)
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

bool RelayConnections::evict(RelayPeer* peer, const QString& why)
{
    if (!peer || !peers.contains(peer))
        return false;
    tallies.count(peer->capAddress(), RelayTallies::Tally::Evicted);
    hooks.drop(peer, QStringLiteral("evicted: %1").arg(why));
    return true;
}

void RelayConnections::refuse(qintptr descriptor, const QHostAddress& capAddress)
{
    tallies.count(capAddress, RelayTallies::Tally::Refused);
    ::close(int(descriptor));
}

void RelayConnections::sweep(qint64 now)
{
    const QList<RelayPeer*> current = peers.values();
    for (RelayPeer* peer : current) {
        if (peer->isDropped())
            continue;
        // Whatever it is, a connection that takes none of what waits for it holds the relay's memory and its
        // senders for no one.
        if (peer->accountedUnsent > 0 && now - peer->lastReadAt > options.unreadTimeoutMs) {
            tallies.count(peer->capAddress(), RelayTallies::Tally::TimedOut);
            hooks.drop(peer, QStringLiteral("it read nothing of what waits for it for too long"));
            continue;
        }
        switch (peer->role) {
        case RelayPeer::Role::Searcher:
        case RelayPeer::Role::PendingHost:
            if (isOverdue(peer, now, options.searchTimeoutMs)) {
                tallies.count(peer->capAddress(), RelayTallies::Tally::TimedOut);
                hooks.drop(peer, QStringLiteral("it stayed too long without serving a book"));
            }
            break;
        case RelayPeer::Role::Client:
            if (!peer->isLoggedIn && isOverdue(peer, now, options.loginTimeoutMs)) {
                tallies.count(peer->capAddress(), RelayTallies::Tally::TimedOut);
                hooks.drop(peer, QStringLiteral("no accepted login in time"));
            }
            break;
        case RelayPeer::Role::Host:
            // A host whose frames wait for a client is not being read, which is no silence of its own.
            if (!peer->isPaused() && now - peer->lastFrameAt > options.hostSilenceMs)
                hooks.drop(peer, QStringLiteral("silent for too long"));
            break;
        }
    }
}

bool RelayConnections::isOverdue(const RelayPeer* peer, qint64 now, int limitMs) const
{
    const int limit = peer->isSilent() ? qMin(limitMs, options.silentTimeoutMs) : limitMs;
    return now - peer->since > limit;
}
