#pragma once
#include <QImage>
#include <QString>
#include <QVector>

// Writes an endlessly looping GIF89a animation. Qt reads GIF but cannot write it, and the busy overlay's
// moving bar has to be a GIF, so this is the small encoder of our own (one global palette, LZW).
namespace GifWriter {
bool write(const QString& path, const QVector<QImage>& frames, int delayCentiseconds);
}
