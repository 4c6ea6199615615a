#pragma once
#include <QByteArray>
#include <QString>

// Keeps keys and passwords of the settings files unreadable at rest. Linux has no per-user data protection
// service, so this is ours: AES-256-GCM under a random key in a file that only the user can read. Values in
// the older compressed form are still read; they are rewritten in the protected form when next saved.
class SecretKeeper
{
public:
    // The folder of the key file; tests point it at a temporary folder. The environment variable
    // PELVANOR_SECRET_DIR overrides the default (the user's configuration folder) as well.
    static void setKeyFolder(const QString& folder);
    static QString keyFilePath();

    // The stored form of `clear`; empty for an empty text, and also when the key cannot be had.
    static QByteArray protect(const QString& clear);
    // The clear text of a stored value in either form; empty when it is empty or cannot be turned back.
    static QString reveal(const QByteArray& stored);
    // True for values written by protect(); false for the older compressed form.
    static bool isProtected(const QByteArray& stored);
};
