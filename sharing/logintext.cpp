#include "logintext.h"
#include "hostclientinfo.h"
#include <QCryptographicHash>
#include <QStringList>

namespace {
const QChar loginFieldSeparator = QLatin1Char(':');
const QChar loginUserSeparator = QLatin1Char('\\');
enum LoginField { LoginName = 0, LoginPassword, LoginUserId, LoginFlag, LoginVersion, LoginKind };
} // namespace

LoginText LoginText::readLocal(const QByteArray& content)
{
    LoginText login;
    QStringList fields = QString::fromUtf8(content).split(loginFieldSeparator, Qt::KeepEmptyParts);
    login.isComplete = fields.size() >= minimumFields;
    if (!login.isComplete)
        return login;
    login.login = fields.at(LoginName);
    login.password = fields.at(LoginPassword);
    login.userId = fields.at(LoginUserId);
    login.version = fields.at(LoginVersion);
    login.kind = fields.size() == fieldsWithKind ? fields.at(LoginKind).toInt() : int(HostClientInfo::Windows);
    // Only Windows and Mac clients send their computer and user names apart; the others send one name.
    if (login.kind != HostClientInfo::Windows && login.kind != HostClientInfo::Mac) {
        login.host = login.userId;
    } else {
        const int split = login.userId.indexOf(loginUserSeparator);
        if (split >= 0) {
            login.host = login.userId.left(split);
            login.user = login.userId.mid(split + 1);
        }
    }
    fields[LoginPassword].clear();
    login.withoutPassword = fields.join(loginFieldSeparator).toUtf8();
    return login;
}

bool LoginText::isKey(const QString& password, const QString& key)
{
    if (key.isEmpty())
        return false;
    // Digests of equal length, compared in full, so neither the length nor the first difference shows in
    // the time the answer takes.
    const QByteArray given = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray expected = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (int i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given.at(i) ^ expected.at(i));
    return difference == 0;
}
