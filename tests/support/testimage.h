#pragma once
// Pictures for the tests of thumbnails and attached files (header only: it needs Qt Gui, which only the tests
// that link the book store or above have).
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace TestImage {

// The bytes of a PNG picture of one colour.
inline QByteArray png(int width, int height, QColor color = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace TestImage
