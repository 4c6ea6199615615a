#pragma once
#include "bookstore/bookproperties.h"
#include "bookstore/enums.h"
#include "hostsnapshot.h"
#include "publishedevents.h"
#include <QMutex>
#include <atomic>
#include <optional>

// What a book host shares with the catalogue's thread: the snapshot of its state and client tables, the
// properties handed over for its next launch, and the active events of the book it holds. Any thread.
class HostPublication
{
public:
    HostSnapshot snapshot() const;
    // The host's thread, whenever its state or a client table changed.
    void publish(HostSnapshot next);
    // The relay state changed under the publication's lock, and in the snapshot too when `isShownAtOnce`.
    void setStatus(std::atomic<Enums::ThreadState>* status, Enums::ThreadState value, bool isShownAtOnce);
    void handOver(const bookOwn& book);
    // The properties handed over since the last call, if any.
    std::optional<bookOwn> takeHandedOver();
    PublishedEvents& events() { return bookEvents; }
    const PublishedEvents& events() const { return bookEvents; }

private:
    PublishedEvents bookEvents;
    mutable QMutex lock;
    std::optional<bookOwn> pendingBook;
    HostSnapshot published;
};
