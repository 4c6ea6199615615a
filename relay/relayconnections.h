#pragma once
#include "relaypeer.h"
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>

struct RelayOptions;
class QTcpServer;
class RelayBook;
class RelayLog;
class RelayTallies;

// The relay's connections, from their acceptance to their end: the caps on them in all, per address (an IPv6 /64)
// and among a book's clients that have not logged in, the connection that gives way to a newcomer past a cap,
// and the deadlines after which a connection is let go. One address, however busy, never takes the places of
// others, and a connection that serves someone (a book's host, a logged-in client) never gives way: a newcomer is
// turned away only when every connection in its way serves someone. It owns the peers; the relay ends them.
class RelayConnections : public QObject
{
public:
    struct Hooks
    {
        // Ends a connection for good (the relay's drop, which takes it out of here with `remove`).
        std::function<void(RelayPeer* peer, const QString& why)> drop;
        // The books' listeners open now, which take descriptors from the connections.
        std::function<int()> bookListeners;
    };

    RelayConnections(
        const RelayOptions& options, RelayLog& log, RelayTallies& tallies, Hooks hooks, QObject* parent = nullptr);

    // A new connection (its descriptor as the listener accepted it), unless the relay holds as many as it may and
    // none of them can give way: then it is refused and null returned.
    RelayPeer* admit(qintptr descriptor, RelayPeer::Role role, quint32 maxFrame);
    // Makes room for a new client of the book from that address; false when it is to be refused.
    bool makeRoomForClient(const RelayBook* book, const QHostAddress& capAddress);
    void refuse(qintptr descriptor, const QHostAddress& capAddress);
    // Takes an ended connection out; false when it was not here.
    bool remove(RelayPeer* peer);
    QList<RelayPeer*> all() const { return peers.values(); }
    // The cap on connections, within the descriptors left by the listeners open.
    int cap() const;
    // A listener that cannot accept (no descriptor free) lets an idle connection go and tries again soon rather
    // than never.
    void watch(QTcpServer* listener);
    // Lets go of the connections whose time is up.
    void sweep(qint64 now);

private:
    bool makeRoom(const QHostAddress& capAddress);
    // The connection to give way among these, given in the order they came: the oldest that has sent nothing,
    // else the oldest that serves no one; null when every one of them serves someone.
    static RelayPeer* evictionChoice(const QVector<RelayPeer*>& inArrivalOrder);
    // The connections of one address that count against its cap: all but its logged-in clients.
    static int cappedCount(const QVector<RelayPeer*>& fromOneAddress);
    // The eviction choice of the address holding the most connections that serve no one.
    static RelayPeer* choiceOfBusiest(const QHash<QHostAddress, QVector<RelayPeer*>>& byAddress);
    // Closes a connection to make room; false when there is none to close.
    bool evict(RelayPeer* peer, const QString& why);
    // Past its deadline: the shorter one while the connection has sent nothing.
    bool isOverdue(const RelayPeer* peer, qint64 now, int limitMs) const;

    const RelayOptions& options;
    RelayLog& log;
    RelayTallies& tallies;
    const Hooks hooks;
    QSet<RelayPeer*> peers;
    // Every connection by its cap address, in the order they came.
    QHash<QHostAddress, QVector<RelayPeer*>> peersByAddress;
    quint64 connectionNumbers = 0;
};
