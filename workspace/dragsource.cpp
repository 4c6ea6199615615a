/*
 * Answers which object began a drag, through one process-wide lookup when it is set and otherwise
 * from the event's own source.
 */
#include "dragsource.h"
#include <QDropEvent>

namespace {
DragSource::Lookup& dragSourceLookup()
{
    static DragSource::Lookup lookup;
    return lookup;
}
} // namespace

namespace DragSource {

QObject* of(const QDropEvent* event)
{
    if (!event)
        return nullptr;
    if (dragSourceLookup())
        return dragSourceLookup()(event);
    return event->source();
}

void setLookup(Lookup lookup)
{
    dragSourceLookup() = std::move(lookup);
}

} // namespace DragSource
