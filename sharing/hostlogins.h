#pragma once
#include "bookstore/logger.h"
#include "logingate.h"
#include "sharing/frame/packet32.h"
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>

class Client;
class QTimer;
struct HostOptions;

// The logins of a book host: the connections that wait for theirs, bounded per source (an address, an IPv6 /64)
// and in all; the gate that slows key guessing per source, with the attempts it holds meanwhile, of local
// connections and of clients through the relay; and the refused logins of each interval, one activity row per
// source. It lives on the host's thread and judges no login itself: the host does, when it is told to.
class HostLogins : public QObject
{
    Q_OBJECT
public:
    // What the host does for it, all on the host's thread.
    struct Hooks
    {
        // Milliseconds of the host's monotonic clock, and whether the host is stopping.
        std::function<qint64()> clock;
        std::function<bool()> isStopped;
        // A waiting connection is to be closed: it gives way to a newcomer, or it did not log in in time.
        std::function<void(Client* client)> closeWaiting;
        // A held attempt whose source may try again now: of a connection still waiting, or of a relay client.
        std::function<void(Client* client, const packet32& packet)> judgeLocal;
        std::function<void(const QString& relayKey, const packet32& packet)> judgeRelay;
        // The refusals of the interval by source (device, user, address and count; the action is the host's).
        std::function<void(const QVector<Logger::Row>& rows)> writeRefusals;
        std::function<void(const QString& text)> trace;
    };

    HostLogins(const HostOptions& options, Hooks hooks, QObject* parent = nullptr);

    // A new connection waits for its login from now on, within the login time; when its source has its most
    // waiting, or all waiting places are taken, an older one gives way.
    void admit(Client* client);
    bool isWaiting(Client* client) const { return waiting.contains(client); }
    QList<Client*> waitingConnections() const { return waiting.values(); }
    // The connection waits no more: its login was judged or it is closed; an attempt of it still held is dropped.
    void release(Client* client);

    // Whether an attempt of the source is held: others of it are held already, or its slot lies ahead.
    bool mustWait(const QString& source) const;
    // Holds the attempt of a waiting connection (`client`) or of a relay client (`relayKey`) until its source
    // may try again; a relay client's are bounded as waiting connections are.
    void hold(const QString& source, Client* client, const QString& relayKey, const packet32& packet);
    // The relay client has gone or is heard no more: its held attempts are dropped.
    void forgetRelayKey(const QString& relayKey);
    // A wrong key of the source: its next attempt waits once its free failures are spent, and the refusal is
    // counted for the interval's row.
    void refuse(const QString& source, const QString& device, const QString& user);
    // The right key: the source starts afresh.
    void accept(const QString& source);
    const LoginGate& gate() const { return loginGate; }
    int heldCount() const;

    // Refusal rows are written once per interval from now on.
    void start();
    // Stops judging and writing; the held attempts are dropped.
    void stop();
    // Hands on the interval's refusal rows, and forgets the sources whose last failure lies far enough back.
    void writeRefusalRows();

private:
    void makeRoomFor(const QString& source);
    void scheduleHeld();
    void judgeHeld();

    Hooks hooks;
    int loginTimeoutMs;
    int maxWaitingPerSource;
    int maxWaiting;
    int maxSources;
    // Connections accepted and not yet logged in, and the order in which they came.
    QSet<Client*> waiting;
    quint64 arrivals = 0;

    // Attempts held until their source may try again, by source, oldest first: a local connection's, or a relay
    // client's by its key.
    struct HeldLogin
    {
        QPointer<Client> client;
        QString relayKey;
        packet32 packet;
    };
    LoginGate loginGate;
    QHash<QString, QList<HeldLogin>> held;
    int heldRelayLogins = 0;
    QTimer* gateTimer;

    // The refused logins of the present interval by source, written as one row each.
    struct Refusals
    {
        int count = 0;
        QString device;
        QString user;
    };
    QHash<QString, Refusals> refusals;
    QTimer* refusalTimer;
};
