#pragma once
#include <functional>

// One long step of the engine (a statement that writes every page of a large row, a commit of many pages) run on a
// thread of its own while the calling thread waits in short turns and calls `meanwhile` between them, so that the
// window the work came from keeps answering. The connection is that thread's alone until the step is done: nothing
// `meanwhile` does may use it. Without `meanwhile` the step runs here. The step's result.
namespace EngineAside {

int run(const std::function<int()>& step, const std::function<void()>& meanwhile);

} // namespace EngineAside
