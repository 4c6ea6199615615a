/*
 * Chooses a road for the open book's requests and sends each along it, noting awaited answers in
 * the answer queue as it goes.
 */
#include "requestrouter.h"
#include <QMetaObject>

RequestRouter::RequestRouter()
{
    qRegisterMetaType<Enums::RCode>("Enums::RCode");
}

RequestRouter::Road RequestRouter::roadFor(int kind, bool servedHere)
{
    if (kind == ConnectionMode)
        return Road::Network;
    if (kind == int(BookFolder::BookKind::Network) && servedHere)
        return Road::Network;
    return Road::InProcess;
}

RequestRouter::Destination RequestRouter::sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait)
{
    if (road == Road::Network) {
        ClientThread* net = netSession.data();
        // A request made between two sessions goes nowhere: awaiting its answer would hold back every packet of
        // the next session, its login's reply first.
        if (!net)
            return Destination::Dropped;
        const qint64 handed = ++handedRequests;
        if (wait)
            answers.noteQueuedRequest(rcode, data, handed);
        // Queued, so the request runs in the thread the client object lives in; the captures are
        // copies because the caller's arguments are gone by then.
        QMetaObject::invokeMethod(
            net, [net, rcode, data, wait] { net->request(rcode, data, wait); }, Qt::QueuedConnection);
        return Destination::Network;
    }
    if (!executeInProcess)
        return Destination::Dropped;
    // Noted before executing, because the executor answers at once.
    answers.noteRequest(rcode, wait);
    executeInProcess(rcode, data);
    return Destination::InProcess;
}

void RequestRouter::resetRouting()
{
    mode = NoSessionMode;
    road = Road::InProcess;
    // The session pointer and the count of handed requests stay, as the client thread goes on
    // counting.
    answers.stopWaiting();
}
