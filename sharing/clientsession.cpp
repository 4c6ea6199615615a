/*
 * Copies the login's fields into a row for the catalogue; lastActivity is left out.
 */
#include "clientsession.h"

HostClientInfo ClientSession::info(const QString& key) const
{
    HostClientInfo info;
    info.key = key;
    info.login = login;
    info.user = user;
    info.host = host;
    info.kind = kind;
    info.version = version;
    info.connectTime = connectTime;
    return info;
}
