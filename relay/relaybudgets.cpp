#include "relaybudgets.h"
#include "relayoptions.h"
#include "relaypeer.h"

RelayBudgets::RelayBudgets(const RelayOptions& options, QObject* parent) : QObject(parent), options(options) { }

RelayBudgets::Room RelayBudgets::roomFor(const RelayPeer* to, qint64 size, const RelayPeer* from) const
{
    // Nothing goes in the middle of another connection's frame on its way.
    if (to->isReceivingPass() && to->passSender != from)
        return Room::ForPass;
    const qint64 little = options.maxControlFrame;
    const qint64 ofConnection = to->unsent();
    if (ofConnection > little && ofConnection + size > options.maxUnsentPerConnection)
        return Room::ForConnection;
    const qint64 ofAddress = unsentByAddress.value(to->capAddress());
    if (ofAddress > little && ofAddress + size > options.maxUnsentPerAddress)
        return Room::ForAddress;
    // A short frame for a connection that reads what it is sent (a receipt, a login reply) is never held up by
    // others that do not: at most a control frame's worth beside the budget for each connection.
    if (size <= little && ofConnection <= little)
        return Room::Enough;
    // The first frame to wait for the relay's room takes it before any other: else a long frame would wait for
    // ever behind short ones.
    if (firstWaiterForRelay && firstWaiterForRelay != from)
        return Room::ForRelay;
    if (unsentTotal > little && unsentTotal + size > options.maxUnsent)
        return Room::ForRelay;
    return Room::Enough;
}

bool RelayBudgets::isOverItsBudget(const RelayPeer* peer) const
{
    const qint64 little = options.maxControlFrame;
    const qint64 unsent = peer->unsent();
    return unsent > little && unsent + little > options.maxUnsentPerConnection;
}

QString RelayBudgets::refusalOfControl(const RelayPeer* peer, qint64 size) const
{
    const qint64 limit = peer->isEstablished()
        ? options.maxUnsentPerConnection + qint64(options.maxFrame) + options.maxControlFrame
        : qint64(options.maxControlFrame);
    if (peer->unsent() + size > limit)
        return QStringLiteral("it does not read what is sent to it");
    if (!peer->isEstablished() && unsentTotal + size > options.maxUnsent)
        return QStringLiteral("the relay holds as many unsent bytes as it may");
    return QString();
}

void RelayBudgets::hold(RelayPeer* from, const QByteArray& body, RelayPeer* to, qint64 size, Room why)
{
    held.insert(from, Held { body, to, size, why });
    from->pause();
    if (!waiters.contains(from))
        waiters.append(from);
    if (why == Room::ForRelay && !firstWaiterForRelay)
        firstWaiterForRelay = from;
}

bool RelayBudgets::takeHeld(RelayPeer* peer, QByteArray* body)
{
    if (held.isEmpty())
        return false;
    const auto frame = held.find(peer);
    if (frame == held.end() || frame->body.isNull())
        return false;
    *body = frame->body;
    held.erase(frame);
    return true;
}

void RelayBudgets::release(RelayPeer* peer)
{
    held.remove(peer);
    if (!waiters.isEmpty())
        schedulePump();
}

bool RelayBudgets::isWaitOver(RelayPeer* waiter) const
{
    const Held frame = held.value(waiter);
    const RelayPeer* to = frame.receiver.data();
    // A receiver that is gone: the frame is dropped as its sender reads on.
    if (!to || to->isDropped())
        return true;
    if (to == waiter)
        return !isOverItsBudget(to);
    // The sender of a frame on its way writes the rest of its pipe itself once what was written before it has
    // gone; any other sender waits for that frame's end.
    if (frame.why == Room::ForPass)
        return to->passSender == waiter ? to->queued() == 0 : !to->isReceivingPass();
    return roomFor(to, frame.size, waiter) == Room::Enough;
}

void RelayBudgets::stopWaiting(RelayPeer* peer)
{
    waiters.removeOne(peer);
    if (firstWaiterForRelay == peer)
        firstWaiterForRelay = nullptr;
}

void RelayBudgets::schedulePump()
{
    if (isPumpDue)
        return;
    isPumpDue = true;
    QMetaObject::invokeMethod(
        this, [this] { pumpWaiters(); }, Qt::QueuedConnection);
}

void RelayBudgets::pumpWaiters()
{
    isPumpDue = false;
    const QList<RelayPeer*> inOrder = waiters;
    for (RelayPeer* waiter : inOrder) {
        if (!waiters.contains(waiter) || !isWaitOver(waiter))
            continue;
        stopWaiting(waiter);
        const auto frame = held.find(waiter);
        if (frame != held.end()) {
            if (frame->body.isNull())
                held.erase(frame);
            else
                frame->receiver = nullptr;
        }
        // Reads its waiting frame first, then what arrived meanwhile; it may have to wait again.
        waiter->resume();
    }
}

void RelayBudgets::account(RelayPeer* peer)
{
    const qint64 unsent = peer->unsent();
    const qint64 change = unsent - peer->accountedUnsent;
    if (change == 0)
        return;
    if (peer->accountedUnsent == 0)
        peer->lastReadAt = options.now();
    peer->accountedUnsent = unsent;
    unsentTotal += change;
    qint64& ofAddress = unsentByAddress[peer->capAddress()];
    ofAddress += change;
    if (ofAddress <= 0)
        unsentByAddress.remove(peer->capAddress());
}

void RelayBudgets::taken(RelayPeer* reader)
{
    reader->lastReadAt = options.now();
    account(reader);
    if (!waiters.isEmpty())
        schedulePump();
}

void RelayBudgets::passEnded(RelayPeer* receiver)
{
    account(receiver);
    if (!waiters.isEmpty())
        schedulePump();
}

void RelayBudgets::forget(RelayPeer* peer)
{
    stopWaiting(peer);
    held.remove(peer);
    if (!waiters.isEmpty())
        schedulePump();
}
