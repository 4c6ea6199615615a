#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>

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
    QStringList traceLines;
};

// The packets a remote book's client thread hands over, and which of them reach the window. While an answer
// is awaited only the latest packet with the awaited code passes and the rest is dropped; otherwise one
// packet is passed per arrival, system packets being dropped on the way.
class AnswerQueue
{
public:
    // The code every test uses: a packet forwarded by the relay carries its own code inside.
    static int effectiveCode(const QueuedAnswer& packet);

    // Every request replaces the awaited code when it waits for its answer.
    void noteRequest(int code, bool wait);
    // Ends the wait (a closed book or session); the queued packets stay.
    void stopWaiting();
    // Ends the wait and drops every queued packet.
    void clear();

    AnswerDelivery enqueue(const QueuedAnswer& packet);
    AnswerDelivery processQueue();

    bool waiting = false;
    qint8 waitCode = 0;
    QList<QueuedAnswer> responseQueue;
};
