#pragma once
// The most memory the test process has held at once, for tests that bound what an operation needs: the peak is
// set back to what the process holds before the operation, so that one measured earlier cannot hide it.
#include "tests/support/sanitizerbounds.h"
#include <QByteArray>
#include <QFile>
#include <QtGlobal>

namespace PeakMemory {

constexpr qint64 bytesPerKiB = 1024;

// How many times a bound on memory widens in a build with the sanitizers.
constexpr int sanitizerFactor = SanitizerBounds::memoryFactor;

// Linux keeps the peak resident size per process; writing 5 to clear_refs sets it back to the present size.
inline void reset()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A size of this process's status in bytes ("VmHWM:", which Linux gives in KiB); -1 when unknown.
inline qint64 statusBytes(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * bytesPerKiB;
    }
    return -1;
}

// The peak resident size in bytes since the last reset; -1 when unknown.
inline qint64 residentBytes()
{
    return statusBytes("VmHWM:");
}

} // namespace PeakMemory
