#include "engineaside.h"
#include <chrono>
#include <future>

namespace {
// How long a wait for the engine lasts before the caller's window is let go on.
constexpr int asideWaitMs = 20;
} // namespace

namespace EngineAside {

int run(const std::function<int()>& step, const std::function<void()>& meanwhile)
{
    if (!meanwhile)
        return step();
    std::future<int> result = std::async(std::launch::async, step);
    while (result.wait_for(std::chrono::milliseconds(asideWaitMs)) != std::future_status::ready)
        meanwhile();
    return result.get();
}

} // namespace EngineAside
