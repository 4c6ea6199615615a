#pragma once
#include "sharing/frame/request.h"
#include <QByteArray>
#include <QSet>
#include <QString>
#include <deque>
#include <memory>

// The requests a host has confirmed and not yet carried out, in the order they arrived, each due a fixed
// pause after its arrival. Because every request waits from its own arrival, requests of many clients that
// arrive together all become due together rather than one pause after another. Times are milliseconds of
// one monotonic clock, given by the caller.
class RequestQueue
{
public:
    RequestQueue(int pauseMs, int repeatWindowMs);
    ~RequestQueue();

    // Queues a request. False, and nothing queued, when the same request (client, packet number, codes and
    // content) arrived within the repeat window: a client that missed the receipt has sent it again.
    bool add(const QString& clientKey, const packet32& packet, qint64 nowMs);
    // The same with the request's identity already computed (idOf), where the content is large and was
    // digested on another thread.
    bool add(const QString& clientKey, const packet32& packet, const QByteArray& id, qint64 nowMs);
    // What tells a repeated request from a new one: a digest of client, packet number, codes and content.
    static QByteArray idOf(const QString& clientKey, const packet32& packet);
    // Milliseconds until the first request is due: 0 when it is, -1 when none is queued.
    qint64 msUntilDue(qint64 nowMs) const;
    // The first request when it is due (the caller owns it), else null.
    Request* takeDue(qint64 nowMs);

    int size() const { return int(waiting.size()); }
    bool isEmpty() const { return waiting.empty(); }
    // Forgets every queued request without running it.
    void clear();
    // The client's connection has gone: a new connection under the same key (the same address and port) starts
    // afresh, its first requests not taken for repeats of the old one's. Its queued requests still run.
    void forgetClient(const QString& clientKey);

private:
    struct Waiting
    {
        std::unique_ptr<Request> request;
        qint64 dueMs;
    };
    struct Seen
    {
        QByteArray id;
        qint64 untilMs;
        QString clientKey;
    };

    void forgetOlderThan(qint64 nowMs);

    int pauseMs;
    int repeatWindowMs;
    std::deque<Waiting> waiting;
    // The requests of the repeat window, oldest first, and the same as a set.
    std::deque<Seen> seenOrder;
    QSet<QByteArray> seen;
};
