// What keeps a book host serving everyone while some peers are hostile: the bound of waiting logins per
// address, the slowing of key guessing, the activity rows of refusals, the budgets of inflated contents and the
// clients that leave their answers unread.
#include "client.h"
#include "dbmanager.h"
#include "hostactivitylog.h"
#include "memoryrelease.h"
#include "midclient.h"
#include "storage/textlookup.h"
#include <QRunnable>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

namespace {
// Contents that declare at most this inflate at once on the host's thread (a millisecond or so); larger ones
// inflate on the host's inflating thread.
constexpr qint64 guardInlineInflateBytes = 1024 * 1024;
// The refusals of sources beyond the activity log's table in one interval are written as one row under this name.
const QString guardOtherSources = QStringLiteral("*");
} // namespace

// ---- Waiting logins

void DBManager::makeRoomForLogin(const QString& source)
{
    QHash<QString, QList<Client*>> bySource;
    for (Client* waiting : qAsConst(pendingLogins))
        bySource[waiting->source] << waiting;
    const auto oldestOf = [](const QList<Client*>& clients) {
        return *std::min_element(
            clients.cbegin(), clients.cend(), [](const Client* a, const Client* b) { return a->arrival < b->arrival; });
    };
    Client* closed = nullptr;
    if (bySource.value(source).size() >= options.maxPendingLoginsPerAddress) {
        closed = oldestOf(bySource.value(source));
    } else if (pendingLogins.size() >= options.maxPendingLogins) {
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
    trace(QStringLiteral("connection %1 closed: %2 wait for their login").arg(closed->key).arg(pendingLogins.size()));
    closePendingLogin(closed);
}

// ---- Key guessing

QString DBManager::relaySourceOf(const QString& relayKey) const
{
    return LoginGate::relaySource(relayKey, currentMidIp());
}

void DBManager::holdLogin(const QString& source, Client* client, const QString& relayKey, const packet32& packet)
{
    if (!client) {
        // A relay client's held logins are bounded as waiting connections are: per source and in all.
        const QList<HeldLogin>& own = heldLogins.value(source);
        QString dropped;
        if (own.size() >= options.maxPendingLoginsPerAddress) {
            dropped = source;
        } else if (heldRelayLogins >= options.maxPendingLogins) {
            for (auto it = heldLogins.cbegin(); it != heldLogins.cend(); ++it) {
                if (!it->isEmpty() && it->first().client.isNull() && !it->first().relayKey.isEmpty()
                    && (dropped.isEmpty() || it->size() > heldLogins.value(dropped).size()))
                    dropped = it.key();
            }
        }
        if (!dropped.isEmpty()) {
            QList<HeldLogin>& queue = heldLogins[dropped];
            trace(QStringLiteral("held login of %1 dropped").arg(queue.first().relayKey));
            queue.removeFirst();
            --heldRelayLogins;
            if (queue.isEmpty())
                heldLogins.remove(dropped);
        }
        ++heldRelayLogins;
    }
    heldLogins[source].append(HeldLogin { client, relayKey, packet });
    scheduleHeldLogins();
}

void DBManager::scheduleHeldLogins()
{
    if (stopped || heldLogins.isEmpty()) {
        gateTimer->stop();
        return;
    }
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (auto it = heldLogins.cbegin(); it != heldLogins.cend(); ++it)
        earliest = qMin(earliest, loginGate.slotOf(it.key()));
    gateTimer->start(int(qBound<qint64>(0, earliest - monotonicMs(), std::numeric_limits<int>::max())));
}

void DBManager::judgeHeldLogins()
{
    if (stopped)
        return;
    const QStringList sources = heldLogins.keys();
    for (const QString& source : sources) {
        for (;;) {
            const auto it = heldLogins.find(source);
            if (it == heldLogins.end() || !loginGate.isOpen(source, monotonicMs()))
                break;
            const HeldLogin held = it->takeFirst();
            if (it->isEmpty())
                heldLogins.erase(it);
            if (!held.relayKey.isEmpty()) {
                --heldRelayLogins;
                if (!midClients.contains(held.relayKey) && !closedRelayKeys.contains(held.relayKey))
                    judgeMidLogin(held.relayKey, held.packet);
                continue;
            }
            Client* client = held.client;
            if (!client || !pendingLogins.contains(client))
                continue;
            client->isLoginHeld = false;
            judgeLogin(client, held.packet);
            // Frames that came after the login are read now.
            readFrames(client);
        }
    }
    scheduleHeldLogins();
}

void DBManager::forgetHeldLogins(const QString& relayKey)
{
    for (auto it = heldLogins.begin(); it != heldLogins.end();) {
        const int before = it->size();
        it->erase(
            std::remove_if(it->begin(), it->end(), [&](const HeldLogin& held) { return held.relayKey == relayKey; }),
            it->end());
        heldRelayLogins -= before - it->size();
        it = it->isEmpty() ? heldLogins.erase(it) : std::next(it);
    }
}

void DBManager::countRefusal(const QString& source, const QString& device, const QString& user)
{
    const QString counted
        = refusals.contains(source) || refusals.size() < options.maxGuessingAddresses ? source : guardOtherSources;
    Refusals& tally = refusals[counted];
    ++tally.count;
    tally.device = device;
    tally.user = user;
}

void DBManager::writeRefusalRows()
{
    for (auto it = refusals.cbegin(); it != refusals.cend(); ++it) {
        Logger::Row row;
        row.device = it->device;
        row.user = it->user;
        row.address = it.key();
        row.action = LoginRefusedAction;
        row.count = it->count;
        logRow(row);
    }
    refusals.clear();
    loginGate.forgetOlderThan(monotonicMs());
    if (const int dropped = logger->takeDroppedRows())
        trace(QStringLiteral("%1 activity rows dropped").arg(dropped));
}

// ---- Activity rows

void DBManager::logRow(const Logger::Row& row)
{
    logger->add(row);
}

// ---- Contents of logged-in clients

DBManager::ContentStep DBManager::takeContent(
    const QString& clientKey, const packet32& header, const QByteArray& compressed)
{
    const qint64 declared = packet32::declaredContentSize(compressed);
    switch (budget.fit(clientKey, declared)) {
    case ContentBudget::Fit::OverClient:
    case ContentBudget::Fit::OverHost:
        closeOverBudget(clientKey,
            QStringLiteral("a content of %1 bytes beside %2 held").arg(declared).arg(budget.heldBy(clientKey)));
        return ContentStep::Refused;
    case ContentBudget::Fit::OverHostForNow:
        trace(QStringLiteral("a content of %1 bytes of %2 waits for room").arg(declared).arg(clientKey));
        waitingForRoom.insert(clientKey);
        return ContentStep::WaitsForRoom;
    case ContentBudget::Fit::Fits:
        break;
    }
    waitingForRoom.remove(clientKey);
    budget.hold(clientKey, declared);
    // Whatever the content declared, it inflates no further than there is room for it.
    const qint64 limit = qMin<qint64>(options.maxContentSize, budget.roomFor(clientKey) + declared);
    if (declared <= guardInlineInflateBytes) {
        bool isTooLarge = false;
        packet32 packet(header);
        packet.content
            = packet32::uncompressContent(compressed, quint32(qMin(limit, guardInlineInflateBytes)), &isTooLarge);
        // A small claim that inflates further goes on as a large content.
        if (!isTooLarge || limit <= guardInlineInflateBytes) {
            finishContent(clientKey, packet, declared,
                isTooLarge ? QByteArray() : RequestQueue::idOf(clientKey, packet), isTooLarge, limit);
            return isTooLarge ? ContentStep::Refused : ContentStep::Taken;
        }
    }
    setInflating(clientKey, true);
    inflater.start(QRunnable::create([this, clientKey, header, compressed, declared, limit] {
        bool isTooLarge = false;
        packet32 packet(header);
        packet.content = packet32::uncompressContent(compressed, quint32(limit), &isTooLarge);
        // The digest by which a repeat is known is as large a piece of work: it is made here too.
        const QByteArray id = isTooLarge ? QByteArray() : RequestQueue::idOf(clientKey, packet);
        QMetaObject::invokeMethod(
            this,
            [this, clientKey, packet, declared, id, isTooLarge, limit] {
                setInflating(clientKey, false);
                finishContent(clientKey, packet, declared, id, isTooLarge, limit);
                resumeClient(clientKey);
            },
            Qt::QueuedConnection);
    }));
    return ContentStep::Inflating;
}

void DBManager::setInflating(const QString& clientKey, bool isInflating)
{
    if (Client* client = lanClients.value(clientKey))
        client->isInflating = isInflating;
    else if (MidClient* client = midClients.value(clientKey))
        client->isInflating = isInflating;
}

void DBManager::finishContent(const QString& clientKey, const packet32& packet, qint64 reserved, const QByteArray& id,
    bool isTooLarge, qint64 limit)
{
    budget.release(clientKey, reserved);
    if (stopped)
        return;
    if (isTooLarge) {
        if (limit < options.maxContentSize) {
            closeOverBudget(clientKey, QStringLiteral("a content that inflates past the room left"));
        } else if (Client* client = lanClients.value(clientKey)) {
            dropConnection(client, QStringLiteral("a content over %1 bytes").arg(options.maxContentSize));
        } else {
            trace(QStringLiteral("relay frame %1/%2 of %3: content over its limit, dropped")
                      .arg(packet.rcode)
                      .arg(packet.rcode2)
                      .arg(clientKey));
        }
        scheduleResume();
        return;
    }
    const qint64 bytes = packet.content.size();
    budget.hold(clientKey, bytes);
    bool isQueued = false;
    if (Client* client = lanClients.value(clientKey))
        isQueued = handleLocalPacket(client, packet, id);
    else if (MidClient* client = midClients.value(clientKey))
        isQueued = handleMidPacket(client, packet, id);
    // Only a queued request keeps its content until it has run.
    if (!isQueued) {
        budget.release(clientKey, bytes);
        scheduleResume();
    }
}

void DBManager::resumeClient(const QString& clientKey)
{
    if (stopped)
        return;
    if (Client* client = lanClients.value(clientKey)) {
        if (client->isWaitingForRoom) {
            client->isWaitingForRoom = false;
            const packet32 header = std::exchange(client->waitingHeader, packet32());
            const QByteArray compressed = std::exchange(client->waitingContent, QByteArray());
            if (takeContent(clientKey, header, compressed) == ContentStep::WaitsForRoom) {
                client->waitingHeader = header;
                client->waitingContent = compressed;
                client->isWaitingForRoom = true;
                return;
            }
        }
        readFrames(client);
    } else if (MidClient* client = midClients.value(clientKey)) {
        drainBacklog(client);
    }
}

void DBManager::scheduleResume()
{
    if (isResumeScheduled || waitingForRoom.isEmpty())
        return;
    isResumeScheduled = true;
    QMetaObject::invokeMethod(this, &DBManager::resumeWaitingClients, Qt::QueuedConnection);
}

void DBManager::resumeWaitingClients()
{
    isResumeScheduled = false;
    const QList<QString> keys = waitingForRoom.values();
    for (const QString& key : keys) {
        if (!lanClients.contains(key) && !midClients.contains(key)) {
            waitingForRoom.remove(key);
            continue;
        }
        resumeClient(key);
    }
}

void DBManager::endRequest(const QString& clientKey, qint64 contentBytes)
{
    budget.release(clientKey, contentBytes);
    budget.endRequest(clientKey);
    releaseMemoryWhenIdle();
    // A client held back by its requests in flight goes on.
    resumeClient(clientKey);
    scheduleResume();
}

void DBManager::releaseMemoryWhenIdle()
{
    // Once the requests of a client that has gone with much unsent have run, what its answers took is free.
    if (!isMemoryToRelease || !requests.isEmpty() || budget.requestsInAll() > 0)
        return;
    isMemoryToRelease = false;
    MemoryRelease::releaseFreed();
}

void DBManager::closeOverBudget(const QString& clientKey, const QString& why)
{
    trace(QStringLiteral("%1 closed: %2").arg(clientKey, why));
    addMonitorLine(TextLookup::tr(QStringLiteral("Client closed: its requests hold too much memory")), clientKey);
    if (lanClients.contains(clientKey))
        cleanLANClient(clientKey, true, true);
    else
        cleanMidClient(clientKey, true, true);
}

// ---- Clients that do not read

void DBManager::closeNonReader(Client* client)
{
    trace(QStringLiteral("%1 closed: %2 bytes unsent").arg(client->key).arg(client->bytesToWrite()));
    addMonitorLine(TextLookup::tr(QStringLiteral("Client closed: it does not read its answers")), client->key);
    cleanLANClient(client->key, true, true);
}

void DBManager::checkUnsent()
{
    bool isAnyOver = false;
    const QList<Client*> clients = lanClients.values();
    for (Client* client : clients) {
        if (client->bytesToWrite() <= options.maxUnsentBytes)
            continue;
        if (monotonicMs() - client->lastSentMs >= options.unsentStallMs)
            closeNonReader(client);
        else
            isAnyOver = true;
    }
    if (!isAnyOver)
        unsentTimer->stop();
}
