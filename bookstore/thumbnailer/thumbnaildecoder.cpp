/*
 * Turns a picture's encoded bytes into 32-bit thumbnail pixels in two steps that share no state.
 * decode() sets any clip and scaling on the reader before the read, and square() does what is
 * left, down to a mere format conversion when the reader already gave a small enough image. A null
 * image from decode() can go straight into square(), which returns it null.
 */
#include "thumbnaildecoder.h"
#include "bookstore/bookformat.h"
#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QRect>
#include <algorithm>

namespace ThumbnailDecoder {

QImage decode(const QByteArray& data, const QByteArray& format, ImageProbe::Decoding decoding, QSize declared)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    const QSize size = declared.isValid() ? declared : reader.size();
    const int side = BookFormat::thumbnailSide;
    if (decoding != ImageProbe::Decoding::Whole && size.isValid()
        && ImageProbe::scalesDown(size.width(), size.height())) {
        const int shorter = std::min(size.width(), size.height());
        if (decoding == ImageProbe::Decoding::ScaledClipped && reader.supportsOption(QImageIOHandler::ClipRect)) {
            // The clip is in source coordinates, as Qt clips before it scales: 4000 x 3000 gives a
            // 3000-pixel square at (500, 0).
            reader.setClipRect(
                QRect(size.width() / 2 - shorter / 2, size.height() / 2 - shorter / 2, shorter, shorter));
            reader.setScaledSize(QSize(side, side));
        } else {
            // Scaled whole to the thumbnail's side on its shorter edge; the square is cut from that.
            reader.setScaledSize(size.width() < size.height()
                    ? QSize(side, int(qint64(side) * size.height() / size.width()))
                    : QSize(int(qint64(side) * size.width() / size.height()), side));
        }
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

QImage square(const QImage& image)
{
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const int side = BookFormat::thumbnailSide;
    // A null image, 0 x 0, leaves here too, before any pixel is picked.
    if (image.width() <= side && image.height() <= side)
        return image.convertToFormat(format);
    const int shorter = std::min(image.width(), image.height());
    const int left = image.width() / 2 - shorter / 2;
    const int top = image.height() / 2 - shorter / 2;
    QImage out(side, side, format);
    // The pixel under the centre of each thumbnail pixel, as an unsmoothed scaling picks it.
    for (int y = 0; y < side; ++y) {
        // With shorter 300 and side 100, rows 0 and 99 pick offsets 1 and 298: the result stays
        // below shorter, so inside the image. A shorter edge under side repeats pixels.
        const int sourceY = top + int((2 * qint64(y) + 1) * shorter / (2 * side));
        for (int x = 0; x < side; ++x) {
            const int sourceX = left + int((2 * qint64(x) + 1) * shorter / (2 * side));
            out.setPixelColor(x, y, image.pixelColor(sourceX, sourceY));
        }
    }
    return out;
}

} // namespace ThumbnailDecoder
