/*
 * Bounds the connections that have not logged in yet and delays the attempts of sources that
 * guessed wrong. An attempt for which mustWait is true goes through hold into a queue per source;
 * one timer, set by scheduleHeld, brings judgeHeld, which hands due attempts back through the
 * hooks. What refuse and accept record in the gate decides when a source is due. Refusals are also
 * tallied per source and handed on at a fixed interval.
 */
#include "hostlogins.h"
#include "client.h"
#include "hostoptions.h"
#include <QTimer>
#include <algorithm>
#include <limits>

namespace {
// The refusals of sources beyond the gate's table in one interval are written as one row under this name.
const QString loginsOtherSources = QStringLiteral("*");
} // namespace

HostLogins::HostLogins(const HostOptions& options, Hooks hooks, QObject* parent)
    : QObject(parent)
    , hooks(std::move(hooks))
    , loginTimeoutMs(options.loginTimeoutMs)
    , maxWaitingPerSource(options.maxPendingLoginsPerAddress)
    , maxWaiting(options.maxPendingLogins)
    , maxSources(options.maxGuessingAddresses)
    , loginGate(LoginGate::Timing { options.freeLoginFailures, options.firstLoginDelayMs, options.maxLoginDelayMs,
          options.loginFailureMemoryMs, options.maxGuessingAddresses })
    , gateTimer(new QTimer(this))
    , refusalTimer(new QTimer(this))
{
    gateTimer->setSingleShot(true);
    // A coarse Qt timer may fire up to 5 percent early, 1500 ms on a wait of 30000 ms; judgeHeld
    // would then find the gate still shut.
    gateTimer->setTimerType(Qt::PreciseTimer);
    connect(gateTimer, &QTimer::timeout, this, &HostLogins::judgeHeld);
    refusalTimer->setInterval(options.refusalRowMs);
    connect(refusalTimer, &QTimer::timeout, this, &HostLogins::writeRefusalRows);
}

// ---- Waiting connections

void HostLogins::admit(Client* client)
{
    // Room is made before the insert, so the newcomer itself cannot be picked to give way.
    makeRoomFor(client->source);
    client->arrival = ++arrivals;
    waiting.insert(client);
    // The client is the timer's context, so its deletion cancels the call and the captured pointer
    // is not used afterwards.
    QTimer::singleShot(loginTimeoutMs, client, [this, client] {
        if (!waiting.contains(client))
            return;
        hooks.trace(QStringLiteral("no login from %1 in time").arg(client->key));
        hooks.closeWaiting(client);
    });
}

void HostLogins::makeRoomFor(const QString& source)
{
    QHash<QString, QList<Client*>> bySource;
    for (Client* other : qAsConst(waiting))
        bySource[other->source] << other;
    const auto oldestOf = [](const QList<Client*>& clients) {
        return *std::min_element(
            clients.cbegin(), clients.cend(), [](const Client* a, const Client* b) { return a->arrival < b->arrival; });
    };
    // With limits of 8 and 32, a source with 8 waiting loses its own oldest even while places are
    // free. At 32 in all, if two sources share the largest count and their oldest arrivals are 3
    // and 9, arrival 3 is closed.
    Client* closed = nullptr;
    if (bySource.value(source).size() >= maxWaitingPerSource) {
        closed = oldestOf(bySource.value(source));
    } else if (waiting.size() >= maxWaiting) {
        // The address that holds the most gives way; between equals, the one waiting longest.
        const QList<Client*>* busiest = nullptr;
        for (const QList<Client*>& clients : qAsConst(bySource)) {
            if (!busiest || clients.size() > busiest->size()
                || (clients.size() == busiest->size() && oldestOf(clients)->arrival < oldestOf(*busiest)->arrival))
                busiest = &clients;
        }
        closed = busiest ? oldestOf(*busiest) : nullptr;
    }
    if (!closed)
        return;
    hooks.trace(QStringLiteral("connection %1 closed: %2 wait for their login").arg(closed->key).arg(waiting.size()));
    hooks.closeWaiting(closed);
}

void HostLogins::release(Client* client)
{
    waiting.remove(client);
    if (!client->isLoginHeld)
        return;
    client->isLoginHeld = false;
    const auto queue = held.find(client->source);
    if (queue == held.end())
        return;
    // Relay logins carry a null client and do not match here, so heldRelayLogins needs no change.
    queue->erase(std::remove_if(
                     queue->begin(), queue->end(), [client](const HeldLogin& login) { return login.client == client; }),
        queue->end());
    if (queue->isEmpty())
        held.erase(queue);
}

// ---- Key guessing

bool HostLogins::mustWait(const QString& source) const
{
    // An attempt also waits behind queued ones when the gate is open, which keeps a source's
    // attempts in order.
    return held.contains(source) || !loginGate.isOpen(source, hooks.clock());
}

void HostLogins::hold(const QString& source, Client* client, const QString& relayKey, const packet32& packet)
{
    if (!client) {
        // A relay client's held logins are bounded as waiting connections are: per source and in all.
        const QList<HeldLogin>& own = held.value(source);
        QString dropped;
        if (own.size() >= maxWaitingPerSource) {
            dropped = source;
        } else if (heldRelayLogins >= maxWaiting) {
            for (auto it = held.cbegin(); it != held.cend(); ++it) {
                // A null client alone does not mark a relay login, since a QPointer also turns
                // null when its connection is deleted; the relay key must be there too.
                if (!it->isEmpty() && it->first().client.isNull() && !it->first().relayKey.isEmpty()
                    && (dropped.isEmpty() || it->size() > held.value(dropped).size()))
                    dropped = it.key();
            }
        }
        if (!dropped.isEmpty()) {
            QList<HeldLogin>& queue = held[dropped];
            hooks.trace(QStringLiteral("held login of %1 dropped").arg(queue.first().relayKey));
            queue.removeFirst();
            --heldRelayLogins;
            // mustWait takes the mere presence of a queue as a reason to wait, so an empty one
            // must not stay.
            if (queue.isEmpty())
                held.remove(dropped);
        }
        ++heldRelayLogins;
    }
    held[source].append(HeldLogin { client, relayKey, packet });
    scheduleHeld();
}

int HostLogins::heldCount() const
{
    int count = 0;
    for (const QList<HeldLogin>& queue : held)
        count += queue.size();
    return count;
}

void HostLogins::scheduleHeld()
{
    if (hooks.isStopped() || held.isEmpty()) {
        gateTimer->stop();
        return;
    }
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        earliest = qMin(earliest, loginGate.slotOf(it.key()));
    // A slot at 12500 with the clock at 12000 gives 500 ms; a slot already past gives 0, so the
    // timer fires as soon as the event loop runs.
    gateTimer->start(int(qBound<qint64>(0, earliest - hooks.clock(), std::numeric_limits<int>::max())));
}

void HostLogins::judgeHeld()
{
    if (hooks.isStopped())
        return;
    // The keys are copied and the queue is looked up anew on each pass, because a hook may call
    // back and change held. A failure recorded meanwhile can shut the gate, and the rest of the
    // queue then stays for a later slot.
    const QStringList sources = held.keys();
    for (const QString& source : sources) {
        for (;;) {
            const auto it = held.find(source);
            if (it == held.end() || !loginGate.isOpen(source, hooks.clock()))
                break;
            const HeldLogin login = it->takeFirst();
            if (it->isEmpty())
                held.erase(it);
            if (!login.relayKey.isEmpty()) {
                --heldRelayLogins;
                hooks.judgeRelay(login.relayKey, login.packet);
                continue;
            }
            Client* client = login.client;
            if (!client || !waiting.contains(client))
                continue;
            // Cleared before the hook, so that a release from within it does not search for an
            // attempt already taken out.
            client->isLoginHeld = false;
            hooks.judgeLocal(client, login.packet);
        }
    }
    scheduleHeld();
}

void HostLogins::forgetRelayKey(const QString& relayKey)
{
    for (auto it = held.begin(); it != held.end();) {
        const int before = it->size();
        it->erase(
            std::remove_if(it->begin(), it->end(), [&](const HeldLogin& login) { return login.relayKey == relayKey; }),
            it->end());
        // A queue of 3 with 2 matches shrinks to 1, so the count falls by 3 - 1 = 2.
        heldRelayLogins -= before - it->size();
        it = it->isEmpty() ? held.erase(it) : std::next(it);
    }
}

void HostLogins::refuse(const QString& source, const QString& device, const QString& user)
{
    loginGate.recordFailure(source, hooks.clock());
    // With a limit of 4096, the 4097th source goes under the shared name while known ones keep
    // their own row, so an interval yields at most 4097 rows.
    const QString counted = refusals.contains(source) || refusals.size() < maxSources ? source : loginsOtherSources;
    Refusals& tally = refusals[counted];
    ++tally.count;
    tally.device = device;
    tally.user = user;
}

void HostLogins::accept(const QString& source)
{
    loginGate.recordSuccess(source);
}

// ---- Refusal rows

void HostLogins::start()
{
    refusalTimer->start();
}

void HostLogins::stop()
{
    gateTimer->stop();
    refusalTimer->stop();
    held.clear();
}

void HostLogins::writeRefusalRows()
{
    QVector<Logger::Row> rows;
    for (auto it = refusals.cbegin(); it != refusals.cend(); ++it) {
        Logger::Row row;
        row.device = it->device;
        row.user = it->user;
        row.address = it.key();
        row.count = it->count;
        rows << row;
    }
    refusals.clear();
    loginGate.forgetOlderThan(hooks.clock());
    hooks.writeRefusals(rows);
}
