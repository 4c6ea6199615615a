#include "answerqueue.h"
#include "bookstore/enums.h"

int AnswerQueue::effectiveCode(const QueuedAnswer& packet)
{
    return packet.rcode == Enums::RC_MidToClient ? packet.rcode2 : packet.rcode;
}

void AnswerQueue::noteRequest(int code, bool wait)
{
    if (!wait)
        return;
    waiting = true;
    waitCode = static_cast<qint8>(code);
}

void AnswerQueue::stopWaiting()
{
    waiting = false;
}

void AnswerQueue::clear()
{
    waiting = false;
    responseQueue.clear();
}

AnswerDelivery AnswerQueue::enqueue(const QueuedAnswer& packet)
{
    responseQueue.append(packet);
    if (!waiting)
        return processQueue();

    AnswerDelivery delivery;
    for (const QueuedAnswer& queued : qAsConst(responseQueue)) {
        if (effectiveCode(queued) != waitCode)
            continue;
        delivery.isDelivered = true;
        delivery.code = waitCode;
        delivery.content = queued.content;
    }
    responseQueue.clear();
    return delivery;
}

AnswerDelivery AnswerQueue::processQueue()
{
    AnswerDelivery delivery;
    if (responseQueue.isEmpty())
        return delivery;
    delivery.traceLines << QStringLiteral("   MW processQueue (%1)").arg(responseQueue.size());

    QStringList removedSystemCodes;
    while (!responseQueue.isEmpty()) {
        const QueuedAnswer packet = responseQueue.takeFirst();
        const int code = effectiveCode(packet);
        if (code == Enums::RC_System) {
            removedSystemCodes << QString::number(code);
            continue;
        }
        if (code != Enums::RC_Login && code != Enums::RC_MidError)
            delivery.traceLines << QStringLiteral("   MW other rcode %1").arg(code);
        delivery.isDelivered = true;
        delivery.code = code;
        delivery.content = packet.content;
        return delivery;
    }
    if (!removedSystemCodes.isEmpty())
        delivery.traceLines
            << QStringLiteral("   removed system codes: %1").arg(removedSystemCodes.join(QStringLiteral(", ")));
    return delivery;
}
