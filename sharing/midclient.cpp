#include "midclient.h"

MidClient::MidClient(QObject* parent) : QObject(parent) { }

HostClientInfo MidClient::info() const
{
    HostClientInfo info;
    info.key = clientKey;
    info.login = login;
    info.user = user;
    info.host = host;
    info.kind = kind;
    info.version = version;
    info.connectTime = connectTime;
    return info;
}
