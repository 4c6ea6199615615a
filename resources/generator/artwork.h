#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

// One line of the image list: the path below the resource tree and the pixel size.
struct ArtworkEntry
{
    QString path;
    QSize size;

    static ArtworkEntry parse(const QString& line);
    bool isValid() const { return !path.isEmpty() && size.width() > 0 && size.height() > 0; }
    // The file name without its suffix, which selects the drawing.
    QString name() const;
};

// The drawings of every image, one flat style: rounded shapes, a small palette, dark outlines kept thick
// enough to read when a 100-pixel icon is shown at toolbar size.
namespace Artwork {
constexpr int animationFrameDelay = 6; // centiseconds between frames of the busy bar
constexpr int jpegQuality = 92;
bool knows(const ArtworkEntry& entry);
QImage draw(const ArtworkEntry& entry);
QVector<QImage> animation(const ArtworkEntry& entry);
} // namespace Artwork
