#pragma once
#include <QByteArray>
#include <QString>

// The content of a client's login: login name, password, user id (computer name, a backslash and the user
// name), credential flag, program version and, optionally, the device kind, separated by ":" and never escaped.
struct LoginText
{
    static constexpr int minimumFields = 5;
    // Only a login of exactly this many fields names its device kind.
    static constexpr int fieldsWithKind = 6;

    // The fields of a login on the local network.
    static LoginText readLocal(const QByteArray& content);
    // Whether the password is the book's key, in a time that does not depend on where they differ. An empty
    // key matches nothing: a book without a key admits no one.
    static bool isKey(const QString& password, const QString& key);

    // At least the five fields every login has.
    bool isComplete = false;
    QString login;
    QString password;
    QString userId;
    QString version;
    int kind = 1;
    QString host;
    QString user;
    // The content with the password field emptied, for trace lines.
    QByteArray withoutPassword;
};
