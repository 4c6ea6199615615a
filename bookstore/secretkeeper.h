#pragma once
#include <QByteArray>
#include <QString>

// Keeps keys and passwords of the settings files unreadable at rest: AES-256-GCM under a random per-user key.
// Linux has no per-user data protection service, so the key is kept in the desktop's keyring (the freedesktop
// Secret Service) where one is offered, and otherwise in a file that only the user can read. A key found in
// that file while a keyring answers moves into the keyring, so every value protected under it still reads.
// Values in the older compressed form are still read; they are rewritten in the protected form when next saved.
class SecretKeeper
{
public:
    // Where the key was had the last time it was needed.
    enum class KeyPlace { None, Keyring, File };

    // The folder of the key file; tests point it at a temporary folder. The environment variable
    // PELVANOR_SECRET_DIR overrides the default (the user's configuration folder) as well. A folder set either
    // way belongs to a test or a tool, which keeps its key in that folder alone unless setKeyringService names
    // a keyring service: no test touches the user's keyring.
    static void setKeyFolder(const QString& folder);
    static QString keyFilePath();
    // The keyring service under which the key entry is kept; empty keeps the key in the file only.
    static void setKeyringService(const QString& service);
    static QString keyringService();
    // Drops the key held in memory, so that the next use looks for it again.
    static void forgetKey();
    static KeyPlace keyPlace();

    // The stored form of `clear`; empty for an empty text, and also when the key cannot be had.
    static QByteArray protect(const QString& clear);
    // The clear text of a stored value in either form; empty when it is empty or cannot be turned back.
    static QString reveal(const QByteArray& stored);
    // True for values written by protect(); false for the older compressed form.
    static bool isProtected(const QByteArray& stored);
};
