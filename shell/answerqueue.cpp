/*
 * Decides which packets of a remote book reach the window. Requests are noted first; each packet
 * then enters through enqueue. During a wait it is matched to the oldest unanswered request of its
 * code, or failing that to the latest awaited code; with no wait, the queue's head is handed on.
 * Delivering an answer leaves the wait on; stopWaiting and clear end it.
 */
#include "answerqueue.h"
#include "bookstore/enums.h"
#include <algorithm>
#include <utility>

int AnswerQueue::effectiveCode(const QueuedAnswer& packet)
{
    return packet.rcode == Enums::RC_MidToClient ? packet.rcode2 : packet.rcode;
}

void AnswerQueue::noteRequest(int code, bool wait)
{
    // A request that does not wait leaves an earlier wait and its code standing.
    if (!wait)
        return;
    waiting = true;
    waitCode = static_cast<qint8>(code);
}

void AnswerQueue::noteQueuedRequest(int code, const QByteArray& data, qint64 handed)
{
    noteRequest(code, true);
    // The entry takes its code from waitCode, which the call above has just set, so that call must
    // come first.
    unanswered.append(Asked { waitCode, data, handed });
}

QList<LostRequest> AnswerQueue::takeUnanswered(qint64 lastTaken)
{
    QList<LostRequest> lost;
    // The list is emptied as the loop starts, so a request is reported once. With lastTaken 4, the
    // requests handed as 3 and 4 are marked perhaps done and 5 is not.
    for (const Asked& asked : std::exchange(unanswered, {}))
        lost << LostRequest { asked.code, asked.data, lastTaken < 0 || asked.handed <= lastTaken };
    return lost;
}

bool AnswerQueue::changesBook(int code)
{
    switch (code) {
    case Enums::RC_GetTree:
    case Enums::RC_Filter:
    case Enums::RC_GetRecord:
    case Enums::RC_GetTags:
    case Enums::RC_GetFileList:
    case Enums::RC_GetThumbnails:
    case Enums::RC_GetFile:
    case Enums::RC_GetTemplates:
        return false;
    // An unlisted code counts as a change, so a new read request must be added above to be treated
    // as one.
    default:
        return true;
    }
}

void AnswerQueue::stopWaiting()
{
    waiting = false;
    // Lost requests can no longer be reported after this, so takeUnanswered has to be called
    // before it.
    unanswered.clear();
}

void AnswerQueue::clear()
{
    stopWaiting();
    responseQueue.clear();
}

AnswerDelivery AnswerQueue::enqueue(const QueuedAnswer& packet)
{
    responseQueue.append(packet);
    if (!waiting)
        return processQueue();

    AnswerDelivery delivery;
    // A request asked while an earlier one was still on its way does not lose the earlier one's answer: the user
    // was shown both as done. Packets queued before the request was asked are none of its answers, and requests
    // asked before the one answered that are still unanswered failed on the way.
    const int code = effectiveCode(packet);
    const auto asked = std::find_if(
        unanswered.begin(), unanswered.end(), [code](const Asked& request) { return request.code == code; });
    if (asked != unanswered.end()) {
        delivery.isAskKnown = true;
        // Copied before the erase below, which makes the iterator invalid.
        delivery.askedData = asked->data;
        // With requests A, B and C of different codes open, an answer to B leaves only C.
        unanswered.erase(unanswered.begin(), asked + 1);
        responseQueue.clear();
        delivery.isDelivered = true;
        delivery.code = code;
        delivery.content = packet.content;
        return delivery;
    }
    // The loop does not stop at a match, so the last matching packet's content is the one
    // delivered.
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
    // Reached only when the queue held nothing but system packets: the delivery then carries trace
    // lines and no answer.
    if (!removedSystemCodes.isEmpty())
        delivery.traceLines
            << QStringLiteral("   removed system codes: %1").arg(removedSystemCodes.join(QStringLiteral(", ")));
    return delivery;
}
