#pragma once
#include <functional>

class QDropEvent;
class QObject;

// The object that started the drag an event carries: a widget of this program, or null for a drag from
// another program. Only a real drag sets it, so tests put a lookup of their own in its place.
namespace DragSource {

using Lookup = std::function<QObject*(const QDropEvent*)>;

QObject* of(const QDropEvent* event);
// An empty lookup restores the real one.
void setLookup(Lookup lookup);

} // namespace DragSource
