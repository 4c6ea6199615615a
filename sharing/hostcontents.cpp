#include "hostcontents.h"
#include "hostoptions.h"
#include "memoryrelease.h"
#include <QRunnable>
#include <QTimer>
#include <utility>

namespace {
// Contents that declare at most this inflate at once on the host's thread (a millisecond or so); larger ones
// inflate on the inflating thread.
constexpr qint64 contentsInlineInflateBytes = 1024 * 1024;
} // namespace

HostContents::HostContents(const HostOptions& options, Hooks hooks, QObject* parent)
    : QObject(parent)
    , hooks(std::move(hooks))
    , maxContentSize(options.maxContentSize)
    , budget(options.maxClientContent, options.maxHostContent)
    , requests(options.pauseMs, options.repeatWindowMs)
    , requestTimer(new QTimer(this))
{
    requestTimer->setSingleShot(true);
    requestTimer->setTimerType(Qt::PreciseTimer);
    connect(requestTimer, &QTimer::timeout, this, &HostContents::runDue);
    inflater.setMaxThreadCount(1);
}

HostContents::~HostContents()
{
    inflater.clear();
    inflater.waitForDone();
    requests.clear();
}

void HostContents::stop()
{
    requests.clear();
    requestTimer->stop();
    inflater.clear();
    inflater.waitForDone();
}

HostContents::Step HostContents::take(const QString& clientKey, const packet32& header, const QByteArray& compressed)
{
    const qint64 declared = packet32::declaredContentSize(compressed);
    switch (budget.fit(clientKey, declared)) {
    case ContentBudget::Fit::OverClient:
    case ContentBudget::Fit::OverHost:
        hooks.closeOverBudget(clientKey,
            QStringLiteral("a content of %1 bytes beside %2 held").arg(declared).arg(budget.heldBy(clientKey)));
        return Step::Refused;
    case ContentBudget::Fit::OverHostForNow:
        hooks.trace(QStringLiteral("a content of %1 bytes of %2 waits for room").arg(declared).arg(clientKey));
        waitingForRoom.insert(clientKey);
        return Step::WaitsForRoom;
    case ContentBudget::Fit::Fits:
        break;
    }
    waitingForRoom.remove(clientKey);
    budget.hold(clientKey, declared);
    // Whatever the content declared, it inflates no further than there is room for it.
    const qint64 limit = qMin<qint64>(maxContentSize, budget.roomFor(clientKey) + declared);
    if (declared <= contentsInlineInflateBytes) {
        bool isTooLarge = false;
        packet32 packet(header);
        packet.content
            = packet32::uncompressContent(compressed, quint32(qMin(limit, contentsInlineInflateBytes)), &isTooLarge);
        // A small claim that inflates further goes on as a large content.
        if (!isTooLarge || limit <= contentsInlineInflateBytes) {
            finish(clientKey, packet, declared, isTooLarge ? QByteArray() : RequestQueue::idOf(clientKey, packet),
                isTooLarge, limit);
            return isTooLarge ? Step::Refused : Step::Taken;
        }
    }
    hooks.setInflating(clientKey, true);
    inflater.start(QRunnable::create([this, clientKey, header, compressed, declared, limit] {
        bool isTooLarge = false;
        packet32 packet(header);
        packet.content = packet32::uncompressContent(compressed, quint32(limit), &isTooLarge);
        // The digest by which a repeat is known is as large a piece of work: it is made here too.
        const QByteArray id = isTooLarge ? QByteArray() : RequestQueue::idOf(clientKey, packet);
        QMetaObject::invokeMethod(
            this,
            [this, clientKey, packet, declared, id, isTooLarge, limit] {
                hooks.setInflating(clientKey, false);
                finish(clientKey, packet, declared, id, isTooLarge, limit);
                hooks.resume(clientKey);
            },
            Qt::QueuedConnection);
    }));
    return Step::Inflating;
}

void HostContents::finish(const QString& clientKey, const packet32& packet, qint64 reserved, const QByteArray& id,
    bool isTooLarge, qint64 limit)
{
    budget.release(clientKey, reserved);
    if (hooks.isStopped())
        return;
    if (isTooLarge) {
        if (limit < maxContentSize)
            hooks.closeOverBudget(clientKey, QStringLiteral("a content that inflates past the room left"));
        else
            hooks.closeOverLimit(clientKey, packet);
        scheduleResume();
        return;
    }
    const qint64 bytes = packet.content.size();
    budget.hold(clientKey, bytes);
    // Only a queued request keeps its content until it has run.
    if (!hooks.handle(clientKey, packet, id)) {
        budget.release(clientKey, bytes);
        scheduleResume();
    }
}

void HostContents::scheduleResume()
{
    if (isResumeScheduled || waitingForRoom.isEmpty())
        return;
    isResumeScheduled = true;
    QMetaObject::invokeMethod(this, &HostContents::resumeWaiting, Qt::QueuedConnection);
}

void HostContents::resumeWaiting()
{
    isResumeScheduled = false;
    const QList<QString> keys = waitingForRoom.values();
    for (const QString& key : keys) {
        if (!hooks.isClient(key)) {
            waitingForRoom.remove(key);
            continue;
        }
        hooks.resume(key);
    }
}

void HostContents::forgetClient(const QString& clientKey, bool heldMuch)
{
    waitingForRoom.remove(clientKey);
    requests.forgetClient(clientKey);
    if (heldMuch)
        isMemoryToRelease = true;
}

void HostContents::endRequest(const QString& clientKey, qint64 contentBytes)
{
    budget.release(clientKey, contentBytes);
    budget.endRequest(clientKey);
    releaseMemoryWhenIdle();
    // A client held back by its requests in flight goes on.
    hooks.resume(clientKey);
    scheduleResume();
}

void HostContents::releaseMemoryWhenIdle()
{
    // Once the requests of a client that has gone with much unsent have run, what its answers took is free.
    if (!isMemoryToRelease || !requests.isEmpty() || budget.requestsInAll() > 0)
        return;
    isMemoryToRelease = false;
    MemoryRelease::releaseFreed();
}

bool HostContents::queueRequest(const QString& clientKey, const packet32& packet, const QByteArray& id)
{
    if (!requests.add(clientKey, packet, id, hooks.clock())) {
        hooks.trace(QStringLiteral("request %1/%2 of %3 repeated, not run again")
                        .arg(packet.rcode)
                        .arg(packet.clientPN)
                        .arg(clientKey));
        return false;
    }
    budget.addRequest(clientKey);
    scheduleRequests();
    return true;
}

void HostContents::scheduleRequests()
{
    if (hooks.isStopped() || requestTimer->isActive())
        return;
    const qint64 wait = requests.msUntilDue(hooks.clock());
    if (wait >= 0)
        requestTimer->start(int(wait));
}

void HostContents::runDue()
{
    // One request per turn of the event loop, so that the sockets are read between requests.
    if (Request* request = requests.takeDue(hooks.clock()))
        hooks.run(request);
    scheduleRequests();
}
