#pragma once
#include <QDateTime>
#include <QString>

// One client of a book host as the catalogue shows it and the activity log names it: a copy, taken on the
// host's thread, of a local or relay client's record.
struct HostClientInfo
{
    // Device kinds a client reports at login.
    enum Kind { Windows = 1, Linux = 2, Android = 3, Mac = 4 };

    // "%1 %2" of the kind's tag and the computer name.
    static QString displayName(int kind, const QString& host);
    // The login name; else the user name in parentheses; else empty.
    static QString userText(const QString& login, const QString& user);

    QString displayName() const { return displayName(kind, host); }
    QString userText() const { return userText(login, user); }

    QString key;
    QString login;
    QString user;
    QString host;
    int kind = Windows;
    QString version;
    QDateTime connectTime;
};
