#pragma once
// The event loop around a timed step of a widget benchmark.
namespace BenchEvents {
// Runs the events for `ms` milliseconds: lets a window finish what it has to do (a first showing, a form deleted
// later) before anything is timed.
void settle(int ms);
} // namespace BenchEvents
