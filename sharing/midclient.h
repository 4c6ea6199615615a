#pragma once
#include "clientsession.h"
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
};
