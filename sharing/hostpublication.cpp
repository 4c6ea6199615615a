/*
 * Passes a host's state between threads as whole values under one mutex, so a reader gets no
 * half-written snapshot.
 */
#include "hostpublication.h"
#include <QMutexLocker>
#include <utility>

HostSnapshot HostPublication::snapshot() const
{
    QMutexLocker locker(&lock);
    return published;
}

void HostPublication::publish(HostSnapshot next)
{
    QMutexLocker locker(&lock);
    published = std::move(next);
}

void HostPublication::setStatus(std::atomic<Enums::ThreadState>* status, Enums::ThreadState value, bool isShownAtOnce)
{
    QMutexLocker locker(&lock);
    *status = value;
    if (isShownAtOnce)
        published.status = value;
}

void HostPublication::handOver(const bookOwn& book)
{
    // A second book handed over before the first is taken replaces it.
    QMutexLocker locker(&lock);
    pendingBook = book;
}

std::optional<bookOwn> HostPublication::takeHandedOver()
{
    QMutexLocker locker(&lock);
    // Reading and emptying are one locked step, so each handover is taken at most once.
    return std::exchange(pendingBook, std::nullopt);
}
