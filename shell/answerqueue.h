#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>

// A request of the open remote book that its session lost: one never sent, or one sent whose answer did not come,
// which the book may have carried out or not.
struct LostRequest
{
    qint8 code = 0;
    QByteArray data;
    bool isPerhapsDone = false;
};

// One packet as the window's queue sees it: the code, the inner code of a relayed packet and the payload.
struct QueuedAnswer
{
    qint8 rcode = 0;
    qint8 rcode2 = 0;
    QByteArray content;
};

// What one step of the queue hands on: at most one answer, plus the trace lines it gave (written only
// while the trace log is on).
struct AnswerDelivery
{
    bool isDelivered = false;
    int code = 0;
    QByteArray content;
    // The data of the request the answer is to, when the queue knows which one it is.
    bool isAskKnown = false;
    QByteArray askedData;
    QStringList traceLines;
};

// The packets a remote book's client thread hands over, and which of them reach the window. While answers are
// awaited, the answer of every request sent to the thread and not yet answered passes, and so does the latest
// packet with the code of the latest request; the rest (late answers of requests that failed, of an earlier
// session, system packets) is dropped. Otherwise one packet is passed per arrival, system packets being dropped
// on the way.
class AnswerQueue
{
public:
    // The code every test uses: a packet forwarded by the relay carries its own code inside.
    static int effectiveCode(const QueuedAnswer& packet);

    // Every request replaces the awaited code when it waits for its answer.
    void noteRequest(int code, bool wait);
    // A request that waits for its answer from the client thread, the `handed`th handed to it: its answer passes
    // whatever is asked after it.
    void noteQueuedRequest(int code, const QByteArray& data, qint64 handed);
    // The requests still unanswered, taken out of the queue: those the client thread took up (up to the
    // `lastTaken`th it was handed, all of them when that is -1) may have been carried out.
    QList<LostRequest> takeUnanswered(qint64 lastTaken);
    // Whether the request changes the book (a request that only reads it may be asked again at no cost).
    static bool changesBook(int code);
    // Ends the wait (a closed book or session); the queued packets stay.
    void stopWaiting();
    // Ends the wait and drops every queued packet.
    void clear();

    AnswerDelivery enqueue(const QueuedAnswer& packet);
    AnswerDelivery processQueue();

    bool waiting = false;
    qint8 waitCode = 0;
    QList<QueuedAnswer> responseQueue;
    // The requests sent through the client thread and not yet answered, oldest first. The thread carries one
    // request at a time and answers come in the order of the requests.
    struct Asked
    {
        qint8 code = 0;
        QByteArray data;
        qint64 handed = 0;
    };
    QList<Asked> unanswered;
};
