#pragma once
#include "hostclientinfo.h"
#include <QDateTime>
#include <QString>

// What a book host knows of one logged-in client, whether it connected on the local network or comes through
// the relay: who it said it was at its login and when it was last heard from.
struct ClientSession
{
    // The client's row of the catalogue's users table, under the key the host knows it by.
    HostClientInfo info(const QString& key) const;

    QString login;
    QDateTime connectTime;
    QDateTime lastActivity;
    QString version;
    int kind = HostClientInfo::Windows;
    QString host;
    QString user;
};
