/*
 * Fills a file with seeded random bytes through one reused buffer of 1 MiB, so memory use does not
 * grow with the file size.
 */
#include "benchfiles.h"
#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

namespace {
constexpr int benchFilesPiece = 1024 * 1024;
} // namespace

namespace BenchFiles {

bool writeRandom(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(seed);
    QByteArray piece(benchFilesPiece, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += piece.size()) {
        generator.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / int(sizeof(quint32)));
        // The last piece is generated whole but written only as far as the size asks.
        const int amount = int(qMin<qint64>(piece.size(), size - written));
        if (file.write(piece.constData(), amount) != amount)
            return false;
    }
    return true;
}

} // namespace BenchFiles
