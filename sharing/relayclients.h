#pragma once
#include "hostoptions.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class HostContents;
class HostLogins;
class MidClient;

// The clients that reach a book host through the relay, from their login to their leaving: the table of them,
// their logins waiting their source's turn and judged, the keys closed after too many refusals, and their frames,
// which wait in a backlog of their own while the host cannot take them, since they share the one relay
// connection with everyone else's. It lives on the host's thread; the host talks to the relay and writes the
// activity rows.
class RelayClients : public QObject
{
    Q_OBJECT
public:
    // What the host does for it, all on the host's thread.
    struct Hooks
    {
        // Whether the password of a login is the book's key.
        std::function<bool(const QString& password)> isKey;
        // The address of the relay the host holds now, which with a key names the source of a login.
        std::function<QString()> relayIp;
        // A frame for a relay client, sent through the relay while the host has a connection to it.
        std::function<void(qint8 inner, const QString& key, const QByteArray& content)> toClient;
        // The client was accepted and is in the table now.
        std::function<void(MidClient* client)> entered;
        // The client is out of the table; it is released after this.
        std::function<void(MidClient* client, bool informMiddler, bool removed)> left;
        // The client piles up frames past its budget: the host closes it.
        std::function<void(const QString& key, const QString& why)> closeOverBudget;
        std::function<void(const QString& text)> trace;
    };

    RelayClients(
        const HostOptions& options, HostLogins* logins, HostContents* contents, Hooks hooks, QObject* parent = nullptr);

    const QHash<QString, MidClient*>& table() const { return clients; }
    MidClient* client(const QString& key) const { return clients.value(key); }
    bool contains(const QString& key) const { return clients.contains(key); }

    // A frame of a key not logged in: a login, or the relay's word that the key has gone.
    void takeNewFrame(const packet32& packet);
    // A frame of a logged-in client with its content still compressed.
    void takeFrame(const packet32& header, const QByteArray& compressed);
    // An inflated frame of the client: whether it became a queued request.
    bool handle(MidClient* client, const packet32& packet, const QByteArray& id);
    // Its frames that waited are taken while the host has room for them.
    void drain(MidClient* client);
    // A login that waited for its source's turn, judged unless its key logged in or was closed meanwhile.
    void judgeHeld(const QString& key, const packet32& packet);
    // Takes the client out of the table and releases it; a key not in it changes nothing.
    void remove(const QString& key, bool informMiddler, bool removed);

private:
    QString sourceOf(const QString& key) const;
    void takeLogin(const QString& key, const packet32& packet);
    void judge(const QString& key, const packet32& packet);
    void refuse(const QString& key);
    void appendToBacklog(MidClient* client, const packet32& header, const QByteArray& compressed);

    Hooks hooks;
    HostLogins* logins;
    HostContents* contents;
    HostOptions options;
    QHash<QString, MidClient*> clients;
    // Refusals of keys, and the keys the host no longer hears.
    QHash<QString, int> refusals;
    QSet<QString> closedKeys;
};
