#pragma once
// A crash played at the test hooks of the book store and of the codec: once armed, the process dies at the
// stage's count, or at the count-th page written to a database file; no destructor, flush or unlock runs. The work
// runs in a forked child, so that the test goes on with what the crash left.
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace KillPoint {

constexpr int killedExitCode = 9;
constexpr int survivedExitCode = 3;
// The stage that counts every page written, whatever the work calls its own stages.
constexpr char databaseWrite[] = "database-write";

struct Armed
{
    const char* stage = nullptr;
    int at = 0;
    int seen = 0;
};

inline Armed& armed()
{
    static Armed point;
    return point;
}

// Arms the kill at `stage` (none when null), at its `at`-th count.
inline void arm(const char* stage, int at)
{
    armed() = Armed { stage, at, 0 };
}

// The hook to install (CodecVfs::setTestHook, the book store's setTestHook).
inline void killAt(const char* stage, int count)
{
    Armed& point = armed();
    if (!point.stage || std::strcmp(stage, point.stage) != 0)
        return;
    const int reached = std::strcmp(stage, databaseWrite) == 0 ? ++point.seen : count;
    if (reached >= point.at)
        _exit(killedExitCode);
}

// Runs `work` in a forked child and answers its exit code: killedExitCode when it died at the kill point,
// `survived` when it did not reach it, -1 when it did not exit by itself.
inline int inChild(const std::function<void()>& work, int survived = survivedExitCode)
{
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(survived);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace KillPoint
