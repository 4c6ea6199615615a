#include "benchmemory.h"
#include <QFile>
#include <malloc.h>

namespace {
constexpr qint64 memoryBytesPerKiB = 1024;
constexpr char memoryResidentField[] = "VmRSS:";
} // namespace

namespace BenchMemory {

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:     12345 kB"
        if (line.startsWith(memoryResidentField)) {
            const QByteArray kib = line.mid(int(sizeof memoryResidentField) - 1).trimmed().split(' ').first();
            return kib.toLongLong() * memoryBytesPerKiB;
        }
    }
    return -1;
}

} // namespace BenchMemory
