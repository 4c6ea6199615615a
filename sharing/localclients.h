#pragma once
#include "hostoptions.h"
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
        // Whether the password of a login is the book's key.
        std::function<bool(const QString& password)> isKey;
        // A login was accepted: the client is logged in from now on (and a client listed under its key before
        // is gone).
        std::function<void(Client* client)> enter;
        // The login reply to the client of the key.
        std::function<void(const QString& key)> reply;
        // The logged-in client is removed by the host.
        std::function<void(const QString& key, bool informMiddler, bool removed)> remove;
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
    // A complete login that its address may try now: accepted or refused.
    void judge(Client* client, const packet32& packet);
    // An inflated frame of a logged-in client: whether it became a queued request (and its content stays held).
    bool handle(Client* client, const packet32& packet, const QByteArray& id);
    // A content of it that waited for room is taken again, and its frames are read on.
    void resume(Client* client);
    // Closes a connection not logged in.
    void closeWaiting(Client* client);
    // Closes a connection, logged in or not, for a fault of its peer.
    void drop(Client* client, const QString& why);
    // Writes an answer to a logged-in client; one that lets its answers pile up is closed instead.
    void deliver(Client* client, int code, quint8 clientPN, const QByteArray& compressedContent);
    void stop();

private:
    bool isReadable(Client* client) const;
    void handleBody(Client* client, const QByteArray& body, qint64 bytesAtStart);
    // A logged-in client's content goes to the contents; one that finds no room waits with its client, which is
    // read no further meanwhile.
    void takeContent(Client* client, const packet32& header, const QByteArray& compressed);
    void takeLogin(Client* client, const packet32& packet);
    // The login had a wrong key: the refusal is written, and the connection closed once it is.
    void refuse(Client* client, const QString& device, const QString& user);
    void closeNonReader(Client* client);
    void checkUnsent();

    Hooks hooks;
    HostLogins* logins;
    HostContents* contents;
    QObject* receiver;
    HostOptions options;
    QTimer* unsentTimer;
};
