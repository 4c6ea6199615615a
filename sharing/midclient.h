#pragma once
#include "hostclientinfo.h"
#include <QDateTime>
#include <QObject>
#include <QString>

// One client that reaches a book host through the relay, owned by the host.
class MidClient : public QObject
{
public:
    explicit MidClient(QObject* parent = nullptr);

    HostClientInfo info() const;

    // The key the relay puts into the text of this client's frames.
    QString clientKey;
    QString login;
    QDateTime connectTime;
    QDateTime lastActivity;
    QString version;
    int kind = HostClientInfo::Windows;
    QString host;
    QString user;
};
