#pragma once
#include "clientsession.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// One client that reaches a book host through the relay, owned by the host.
class MidClient : public QObject, public ClientSession
{
public:
    explicit MidClient(QObject* parent = nullptr);

    HostClientInfo info() const { return ClientSession::info(clientKey); }

    // The key the relay puts into the text of this client's frames.
    QString clientKey;

    // Its frames come on the one relay connection with everyone else's, so those the host cannot take yet (a
    // content of it inflates, the host has no room for the next, it has its most requests in flight) wait
    // here, compressed, in the order they came.
    struct Frame
    {
        packet32 header;
        QByteArray content;
    };
    QList<Frame> backlog;
    qint64 backlogBytes = 0;
    bool isInflating = false;
    // The first frame of the backlog waits for room.
    bool isWaitingForRoom = false;
};
