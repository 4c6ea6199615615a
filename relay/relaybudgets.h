#pragma once
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

struct RelayOptions;
class RelayPeer;

// The relay's budgets of unsent bytes: what is written to connections and not yet taken by them, in all, by
// address (an IPv6 /64) and per connection. A frame for a receiver without room waits, held here for its sender,
// which is not read meanwhile; the waiters read on in the order they came once their receivers have room, and the
// first of them to wait for the room of the whole relay takes it before any other frame. The relay tells it of
// every write and every byte a connection takes.
class RelayBudgets : public QObject
{
public:
    // Whether a frame may go now, and else what it waits for.
    // ForPass: the receiver of a frame passed on as it comes has not taken what was written before (of it, or of
    // another connection's frame passed on to it, in whose middle nothing else may go).
    enum class Room { Enough, ForConnection, ForAddress, ForRelay, ForPass };

    explicit RelayBudgets(const RelayOptions& options, QObject* parent = nullptr);

    // Room is judged before the frame goes: with little enough waiting, any frame is taken, so that the largest
    // one a host may send still gets through; past that, the budgets hold. `from` is the frame's sender.
    Room roomFor(const RelayPeer* to, qint64 size, const RelayPeer* from) const;
    // A connection with no room even for a control frame: a client's further requests wait until it reads.
    bool isOverItsBudget(const RelayPeer* peer) const;
    // Why the relay's own frame (an answer, a notice) may not go to the peer, which is then to be closed: a peer
    // that serves no one is owed nothing long, one that does may have frames of others waiting for it. Empty when
    // it may go.
    QString refusalOfControl(const RelayPeer* peer, qint64 size) const;

    // The frame `body` of `from` waits until `to` has room for `size` more bytes; `from` is paused meanwhile. A
    // receiver that is the sender itself: its own unsent bytes are to fall first.
    void hold(RelayPeer* from, const QByteArray& body, RelayPeer* to, qint64 size, Room why);
    // The peer's frame that waited, taken to be read first once it reads on; false when there is none.
    bool takeHeld(RelayPeer* peer, QByteArray* body);
    // A frame a peer holds for the clients of a book that is gone goes with the book.
    void release(RelayPeer* peer);

    // Brings the totals up to what the peer's connection holds unsent now.
    void account(RelayPeer* peer);
    // The connection took some of its unsent bytes: waiters may have room now.
    void taken(RelayPeer* reader);
    // A frame passed on to the receiver has ended: frames that waited for its end may go.
    void passEnded(RelayPeer* receiver);
    // A dropped peer: it waits no longer, and what it held is gone.
    void forget(RelayPeer* peer);

    qint64 unsent() const { return unsentTotal; }
    int waiting() const { return int(waiters.size()); }

private:
    struct Held
    {
        QByteArray body;
        QPointer<RelayPeer> receiver;
        qint64 size = 0;
        Room why = Room::Enough;
    };

    bool isWaitOver(RelayPeer* waiter) const;
    void stopWaiting(RelayPeer* peer);
    // Reads on the peers whose frames found room; queued, so that it never runs inside a write.
    void schedulePump();
    void pumpWaiters();

    const RelayOptions& options;
    qint64 unsentTotal = 0;
    QHash<QHostAddress, qint64> unsentByAddress;
    // The peers whose frames wait for room, in the order they came; the first of them that waits for room in the
    // whole relay, before which no other frame may take that room.
    QList<RelayPeer*> waiters;
    RelayPeer* firstWaiterForRelay = nullptr;
    QHash<RelayPeer*, Held> held;
    bool isPumpDue = false;
};
