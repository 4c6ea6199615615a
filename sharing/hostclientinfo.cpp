/*
 * Forms the texts by which a client is shown, from plain values alone. Kind 2 on computer "desk"
 * gives "[L] desk", and an unknown kind falls back to "[W]".
 */
#include "hostclientinfo.h"

QString HostClientInfo::displayName(int kind, const QString& host)
{
    QString tag;
    switch (kind) {
    case Linux:
        tag = QStringLiteral("[L]");
        break;
    case Android:
        tag = QStringLiteral("[A]");
        break;
    case Mac:
        tag = QStringLiteral("[M]");
        break;
    default:
        tag = QStringLiteral("[W]");
        break;
    }
    return QStringLiteral("%1 %2").arg(tag, host);
}

QString HostClientInfo::userText(const QString& login, const QString& user)
{
    if (!login.isEmpty())
        return login;
    // Parentheses mark a name that is not a login: "guest" becomes "(guest)".
    if (!user.isEmpty())
        return QStringLiteral("(%1)").arg(user);
    return QString();
}
