#pragma once
// The decode itself, as the thumbnail helper runs it: the picture read with the format the program decided
// on (no other reader is tried), scaled by the reader where the program found it can, then cut to its centred
// square and scaled to the thumbnail's side by picking pixels, so that no second picture-sized image is made.
#include "bookstore/imageprobe.h"
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace ThumbnailDecoder {

// Null when the reader does not read a picture. `declared` is invalid where only the reader can tell.
QImage decode(const QByteArray& data, const QByteArray& format, ImageProbe::Decoding decoding, QSize declared);
// The centred square of `image`, scaled to the thumbnail's side, as 32-bit pixels; the image as it is (in 32
// bits) when neither side is longer than the thumbnail's.
QImage square(const QImage& image);

} // namespace ThumbnailDecoder
