#pragma once
#include <QByteArray>
#include <QString>

// One entry of the desktop's keyring (the freedesktop Secret Service, reached through QtKeychain), read,
// written and removed synchronously: the caller waits in a local event loop, without user input, for at
// most the timeout. The keyring is the desktop's affair: no entry ever goes into a file of ours instead.
class KeyringEntry
{
public:
    enum class Result {
        Done,
        // The keyring answered and holds no such entry.
        NotFound,
        // No keyring answered: none is offered, it refused, or it gave no answer in time.
        Unavailable
    };

    static constexpr int defaultTimeoutMs = 30000;

    KeyringEntry(const QString& service, const QString& name, int timeoutMs = defaultTimeoutMs);

    Result read(QByteArray* data) const;
    Result write(const QByteArray& data) const;
    Result remove() const;

private:
    QString service;
    QString name;
    int timeoutMs;
};
