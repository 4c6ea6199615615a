#pragma once
// Files of random bytes for benchmarks, the same for the same seed, written in pieces whatever their size.
#include <QString>
#include <QtGlobal>

namespace BenchFiles {

// False when the file cannot be written whole.
bool writeRandom(const QString& path, qint64 size, quint32 seed);

} // namespace BenchFiles
