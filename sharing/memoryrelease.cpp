/*
 * Trims the glibc heap, keeping no extra padding at its top.
 */
#include "memoryrelease.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace MemoryRelease {
void releaseFreed()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace MemoryRelease
