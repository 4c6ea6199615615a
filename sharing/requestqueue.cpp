/*
 * Holds confirmed requests for a fixed pause and turns repeats away. Adding one first expires old
 * identities, then records the new one both in the repeat window and in the waiting line. Taking
 * or clearing requests touches only the waiting line, so a request already taken is still known as
 * a repeat.
 */
#include "requestqueue.h"
#include <QCryptographicHash>

RequestQueue::RequestQueue(int pauseMs, int repeatWindowMs) : pauseMs(pauseMs), repeatWindowMs(repeatWindowMs) { }

RequestQueue::~RequestQueue() = default;

QByteArray RequestQueue::idOf(const QString& clientKey, const packet32& packet)
{
    // A null and an empty content are the same request.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray key = clientKey.toUtf8();
    // The length ahead of the key marks where it ends, so bytes of a key cannot pass for codes or
    // content.
    const quint32 keySize = quint32(key.size());
    hash.addData(reinterpret_cast<const char*>(&keySize), sizeof keySize);
    hash.addData(key);
    const char codes[] = { char(packet.clientPN), char(packet.rcode), char(packet.rcode2) };
    hash.addData(codes, sizeof codes);
    hash.addData(packet.content);
    return hash.result();
}

void RequestQueue::forgetOlderThan(qint64 nowMs)
{
    // With a window of 500 ms, a request seen at 1000 is still a repeat at 1500 and new at 1501.
    while (!seenOrder.empty() && seenOrder.front().untilMs < nowMs) {
        seen.remove(seenOrder.front().id);
        seenOrder.pop_front();
    }
}

bool RequestQueue::add(const QString& clientKey, const packet32& packet, qint64 nowMs)
{
    return add(clientKey, packet, idOf(clientKey, packet), nowMs);
}

bool RequestQueue::add(const QString& clientKey, const packet32& packet, const QByteArray& id, qint64 nowMs)
{
    forgetOlderThan(nowMs);
    if (seen.contains(id))
        return false;
    seen.insert(id);
    seenOrder.push_back(Seen { id, nowMs + repeatWindowMs, clientKey });
    waiting.push_back(Waiting { std::make_unique<Request>(clientKey, packet), nowMs + pauseMs });
    return true;
}

qint64 RequestQueue::msUntilDue(qint64 nowMs) const
{
    if (waiting.empty())
        return -1;
    return qMax<qint64>(0, waiting.front().dueMs - nowMs);
}

Request* RequestQueue::takeDue(qint64 nowMs)
{
    if (waiting.empty() || waiting.front().dueMs > nowMs)
        return nullptr;
    // Released before the pop, which would otherwise delete the request with its entry.
    Request* request = waiting.front().request.release();
    waiting.pop_front();
    return request;
}

void RequestQueue::clear()
{
    waiting.clear();
}

void RequestQueue::forgetClient(const QString& clientKey)
{
    for (auto it = seenOrder.begin(); it != seenOrder.end();) {
        if (it->clientKey == clientKey) {
            // Both records go together: an entry left in the order would later expire the same
            // identity added again by the new connection.
            seen.remove(it->id);
            it = seenOrder.erase(it);
        } else {
            ++it;
        }
    }
}
