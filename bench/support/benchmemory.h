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
// The most this process has held resident since it started or since the last resetPeak; -1 as above.
qint64 peakResidentBytes();
// Sets the peak back to what the process holds now (Linux: 5 written to clear_refs).
void resetPeak();
// A size of this process's status ("VmSize:", ...) in bytes; -1 as above.
qint64 statusBytes(const char* field);

constexpr double bytesPerMiB = 1024.0 * 1024.0;
} // namespace BenchMemory
