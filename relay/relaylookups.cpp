#include "relaylookups.h"
#include "relaybook.h"
#include "relaycodes.h"
#include "relaylog.h"
#include "relayoptions.h"
#include "relaypeer.h"
#include "sharing/frame/packet32.h"
#include <QTimer>

RelayLookups::RelayLookups(const RelayOptions& options, RelayLog& log, Hooks hooks, QObject* parent)
    : QObject(parent), options(options), log(log), hooks(std::move(hooks))
{ }

void RelayLookups::lookUp(RelayPeer* peer, const packet32& packet)
{
    if (packet.content.size() > options.maxNameBytes || packet.text.size() > options.maxNameBytes) {
        hooks.dropFrame(peer, packet, "a name or proof too long");
        return;
    }
    // Without the book proof the relay cannot tell the book's own host from another that took its name: such a
    // lookup learns of no host, so that no one gets a user's login by registering a name first.
    const QString proof = packet.text;
    if (proof.isEmpty()) {
        log.writeVerbose(QStringLiteral("lookup from %1 without a book proof").arg(peer->addressText()));
        hooks.send(peer, RelayCode::Error, QByteArray());
        return;
    }
    const QString name = QString::fromUtf8(packet.content);
    const auto source = sources.constFind(peer->capAddress());
    if (source != sources.cend() && (source->waiting > 0 || options.now() < source->nextAnswerAt)) {
        // Its address proved too many wrong keys: this lookup waits its turn, and the peer is not read meanwhile.
        deferred.append(Deferred { peer, name, proof });
        peer->pause();
        Source& waitingSource = sources[peer->capAddress()];
        ++waitingSource.waiting;
        scheduleDeferredAnswers(waitingSource.nextAnswerAt);
        return;
    }
    answer(peer, name, proof);
}

void RelayLookups::scheduleDeferredAnswers(qint64 at)
{
    // The sweep answers them too; this keeps the wait to what it is meant to be.
    const qint64 ms = qMax<qint64>(0, at - options.now());
    QTimer::singleShot(
        int(qMin<qint64>(ms, options.maxLookupDelayMs)), this, [this] { answerDeferred(options.now()); });
}

void RelayLookups::answer(RelayPeer* peer, const QString& name, const QString& proof)
{
    bool isOtherKey = false;
    const RelayBook* book = hooks.find(name, proof, &isOtherKey);
    if (book) {
        log.writeVerbose(QStringLiteral("lookup from %1: %2").arg(peer->addressText(), book->logName()));
        hooks.send(peer, RelayCode::ServerInfo, book->serverInfo());
        return;
    }
    // Hosts serve the name under other keys only: the user is told that the key is wrong, as a host would tell
    // it, and at no greater pace. A book of this key whose host is away is simply not served now.
    if (isOtherKey) {
        log.writeVerbose(QStringLiteral("lookup from %1: a served book, another key").arg(peer->addressText()));
        noteWrongProof(peer->capAddress(), options.now());
        hooks.send(peer, RelayCode::LoginRefused, QByteArray());
        return;
    }
    log.writeVerbose(QStringLiteral("lookup from %1: no such book served").arg(peer->addressText()));
    hooks.send(peer, RelayCode::Error, QByteArray());
}

void RelayLookups::noteWrongProof(const QHostAddress& capAddress, qint64 now)
{
    if (!sources.contains(capAddress) && sources.size() >= options.maxLookupSources) {
        // The quietest address is forgotten, never pooled with the newcomer.
        auto quietest = sources.end();
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (it->waiting == 0 && (quietest == sources.end() || it->lastWrongAt < quietest->lastWrongAt))
                quietest = it;
        }
        if (quietest == sources.end())
            return;
        sources.erase(quietest);
    }
    Source& source = sources[capAddress];
    ++source.wrongProofs;
    source.lastWrongAt = now;
    const int past = source.wrongProofs - options.freeLookupFailures;
    if (past <= 0)
        return;
    // Doubling from the first delay, with the shift itself bounded.
    constexpr int largestShift = 20;
    const qint64 delay
        = qMin<qint64>(options.maxLookupDelayMs, qint64(options.firstLookupDelayMs) << qMin(past - 1, largestShift));
    source.nextAnswerAt = now + delay;
}

int RelayLookups::deferredIndexOf(const RelayPeer* peer) const
{
    for (int i = 0; i < deferred.size(); ++i) {
        if (deferred.at(i).peer == peer)
            return i;
    }
    return -1;
}

void RelayLookups::answerDeferred(qint64 now)
{
    QList<RelayPeer*> inOrder;
    for (const Deferred& lookup : qAsConst(deferred))
        inOrder << lookup.peer;
    for (RelayPeer* peer : qAsConst(inOrder)) {
        const int index = deferredIndexOf(peer);
        if (index < 0)
            continue;
        Source& source = sources[peer->capAddress()];
        if (now < source.nextAnswerAt)
            continue;
        const Deferred lookup = deferred.takeAt(index);
        --source.waiting;
        answer(peer, lookup.name, lookup.proof);
        if (source.waiting > 0)
            scheduleDeferredAnswers(source.nextAnswerAt);
        if (!peer->isDropped())
            peer->resume();
    }
}

void RelayLookups::forget(RelayPeer* peer)
{
    const int index = deferredIndexOf(peer);
    if (index < 0)
        return;
    deferred.removeAt(index);
    --sources[peer->capAddress()].waiting;
}

void RelayLookups::forgetQuietSources(qint64 now)
{
    for (auto it = sources.begin(); it != sources.end();) {
        if (it->waiting == 0 && now - it->lastWrongAt > options.lookupMemoryMs && now >= it->nextAnswerAt)
            it = sources.erase(it);
        else
            ++it;
    }
}

void RelayLookups::sweep(qint64 now)
{
    answerDeferred(now);
    forgetQuietSources(now);
}
