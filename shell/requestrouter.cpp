#include "requestrouter.h"
#include <QMetaObject>

RequestRouter::RequestRouter()
{
    qRegisterMetaType<Enums::RCode>("Enums::RCode");
}

bool RequestRouter::isRemote(int mode, bool hostRunning)
{
    if (mode == PersonalMode)
        return false;
    if (mode == ConnectionMode)
        return true;
    return hostRunning;
}

RequestRouter::Destination RequestRouter::sendRequest(
    Enums::RCode rcode, const QByteArray& data, bool wait, bool hostRunning)
{
    answers.noteRequest(rcode, wait);
    if (isRemote(mode, hostRunning)) {
        ClientThread* net = netSession.data();
        if (!net)
            return Destination::Dropped;
        QMetaObject::invokeMethod(
            net, [net, rcode, data, wait] { net->request(rcode, data, wait); }, Qt::QueuedConnection);
        return Destination::Network;
    }
    if (!executeInProcess)
        return Destination::Dropped;
    executeInProcess(rcode, data);
    return Destination::InProcess;
}

void RequestRouter::resetRouting()
{
    mode = NoSessionMode;
    answers.stopWaiting();
}
