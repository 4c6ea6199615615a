#pragma once
// Memory figures of this process. The heap in use is what the allocator has handed out and not had back, so the
// difference around one step is what that step holds; the resident size is the whole process, freed memory that
// the allocator keeps included, and says nothing about one step.
#include <QtGlobal>

namespace BenchMemory {
// Bytes in use on the main thread's heap, blocks mapped on their own included.
qint64 heapInUse();
// -1 where /proc cannot be read.
qint64 residentBytes();

constexpr double bytesPerMiB = 1024.0 * 1024.0;
} // namespace BenchMemory
