#pragma once
// How far the tests' bounds widen in a build with the sanitizers (PELVANOR_SANITIZE), which run the code several
// times slower and pad every block: the one place the shared waits and memory bounds of the tests take it from.
// Without the sanitizers every factor is 1.

namespace SanitizerBounds {

#ifdef PELVANOR_SANITIZER_SLOWDOWN
constexpr int slowdown = PELVANOR_SANITIZER_SLOWDOWN;
#else
constexpr int slowdown = 1;
#endif

// The sanitizers' allocator pads every block and holds freed ones back for a while.
#ifdef PELVANOR_SANITIZED
constexpr int memoryFactor = 8;
#else
constexpr int memoryFactor = 1;
#endif

// A wait of `ms` milliseconds in a build without the sanitizers, widened for this build.
constexpr int waitMs(int ms)
{
    return ms * slowdown;
}

} // namespace SanitizerBounds
