/*
 * Reads this process's memory figures from the allocator and from /proc. For the peak of one step,
 * call resetPeak before it and peakResidentBytes after it.
 */
#include "benchmemory.h"
#include <QFile>
#include <malloc.h>

namespace {
constexpr qint64 memoryBytesPerKiB = 1024;
constexpr char memoryResidentField[] = "VmRSS:";
constexpr char memoryPeakField[] = "VmHWM:";
} // namespace

namespace BenchMemory {

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps on their own are counted only in hblkhd.
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

qint64 statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:     12345 kB"
        if (line.startsWith(field)) {
            // For the line above this takes "12345", which becomes 12641280 bytes.
            const QByteArray kib = line.mid(int(qstrlen(field))).trimmed().split(' ').first();
            return kib.toLongLong() * memoryBytesPerKiB;
        }
    }
    return -1;
}

qint64 residentBytes()
{
    return statusBytes(memoryResidentField);
}

qint64 peakResidentBytes()
{
    return statusBytes(memoryPeakField);
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace BenchMemory
