#pragma once
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class Client;
class HostContents;
class HostLogins;
class QTimer;
struct HostOptions;

// The connections of a book host's listener, from their acceptance to their close: their frames read while the
// host takes them (nothing but a login before the login, within a login's size), their logins handed to the
// gate or to the host's judgement, their contents to the host's contents, and their answers written, with the
// clients that leave them unread closed. It lives on the host's thread; the host keeps the table of logged-in
// clients and judges the logins.
class LocalClients : public QObject
{
    Q_OBJECT
public:
    // What the host does for it, all on the host's thread.
    struct Hooks
    {
        // Milliseconds of the host's monotonic clock, and whether the host is stopping.
        std::function<qint64()> clock;
        std::function<bool()> isStopped;
        // The logged-in client of the key, if any, and all of them.
        std::function<Client*(const QString& key)> loggedIn;
        std::function<QList<Client*>()> allLoggedIn;
        // A complete login that its source may try now.
        std::function<void(Client* client, const packet32& packet)> judge;
        // The logged-in client is removed by the host.
        std::function<void(const QString& key)> remove;
        std::function<void(const QString& event, const QString& info)> monitor;
        // Diagnostic lines: `trace` while tracing is on, `log` whatever the setting.
        std::function<void(const QString& text)> trace;
        std::function<void(const QString& text)> log;
    };

    // The host is `receiver` of the connections' signals: what it connects, a closing connection disconnects.
    LocalClients(const HostOptions& options, HostLogins* logins, HostContents* contents, QObject* receiver, Hooks hooks,
        QObject* parent = nullptr);

    // A connection the listener accepted; what it sent meanwhile is read now.
    void admit(Client* client);
    // Reads its frames while the host takes them.
    void read(Client* client);
    // A content of it that waited for room is taken again, and its frames are read on.
    void resume(Client* client);
    // Closes a connection not logged in.
    void closeWaiting(Client* client);
    // Closes a connection, logged in or not, for a fault of its peer.
    void drop(Client* client, const QString& why);
    // The login had a wrong key: the refusal is written, and the connection closed once it is.
    void refuse(Client* client, const QString& device, const QString& user);
    // Writes an answer to a logged-in client; one that lets its answers pile up is closed instead.
    void deliver(Client* client, int code, quint8 clientPN, const QByteArray& compressedContent);
    void stop();

private:
    bool isReadable(Client* client) const;
    void handleBody(Client* client, const QByteArray& body, qint64 bytesAtStart);
    void takeLogin(Client* client, const packet32& packet);
    void closeNonReader(Client* client);
    void checkUnsent();

    Hooks hooks;
    HostLogins* logins;
    HostContents* contents;
    QObject* receiver;
    int loginTimeoutMs;
    int maxRequestsPerClient;
    qint64 maxUnsentBytes;
    int unsentStallMs;
    quint32 maxContentSize;
    quint32 loginContentLimit;
    QTimer* unsentTimer;
};
