#pragma once
// Pictures for the tests of thumbnails and attached files (header only: it needs Qt Gui, which only the tests
// that link the book store or above have), and the pictures that claim more than they hold: decoder bombs
// built from their headers and a few compressed bytes, never from the pixels they claim.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QSize>
#include <zlib.h>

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

// The bytes of `image` written by Qt in `format`; a progressive JPEG when `progressive`.
inline QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Whether Qt can read pictures of `format` here (its plugin is installed).
inline bool canRead(const char* format)
{
    return QImageReader::supportedImageFormats().contains(format);
}

inline void appendBe32(QByteArray* bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->append(char((value >> shift) & 0xFF));
}

inline void appendLe16(QByteArray* bytes, quint32 value)
{
    bytes->append(char(value & 0xFF));
    bytes->append(char((value >> 8) & 0xFF));
}

inline void appendLe32(QByteArray* bytes, quint32 value)
{
    appendLe16(bytes, value & 0xFFFF);
    appendLe16(bytes, value >> 16);
}

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    appendBe32(&chunk, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    appendBe32(&chunk, quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return chunk;
}

// A PNG of `width` x `height` (colour type `colour`, `depth` bits a sample) whose every row is made of the byte
// `fill`; the rows go through zlib one at a time, so that a picture of any size costs a row of memory and its
// compressed bytes. A palette picture gets a palette of black and white. With `rows`, only so many rows are
// there: a header that claims the rest.
inline QByteArray filledPng(quint32 width, quint32 height, int depth, int colour, uchar fill = 0, quint32 rows = 0)
{
    const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const qint64 rowBytes = (qint64(width) * samples * depth + 7) / 8;
    QByteArray header;
    appendBe32(&header, width);
    appendBe32(&header, height);
    header.append(char(depth));
    header.append(char(colour));
    header.append(QByteArray(3, '\0'));
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(pngChunk("IHDR", header));
    if (colour == 3)
        bytes.append(pngChunk("PLTE", QByteArray("\0\0\0\xFF\xFF\xFF", 6)));
    QByteArray row(int(rowBytes + 1), char(fill));
    row[0] = '\0';
    QByteArray compressed;
    z_stream stream {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    char out[65536];
    const quint32 given = rows > 0 && rows < height ? rows : height;
    for (quint32 y = 0; y <= given; ++y) {
        const bool isLast = y == given;
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = isLast ? 0 : uInt(row.size());
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            result = deflate(&stream, isLast ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, int(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0 || (isLast && result != Z_STREAM_END));
    }
    deflateEnd(&stream);
    bytes.append(pngChunk("IDAT", compressed));
    bytes.append(pngChunk("IEND", QByteArray()));
    return bytes;
}

// A GIF of a `screenWidth` x `screenHeight` logical screen with one frame of `frameWidth` x `frameHeight` and
// no pixels in it: 34 bytes whatever the sizes. With `disposals`, one such frame for each, after a graphic
// control extension that names that disposal method (3: restore what was below the frame).
inline QByteArray gif(
    int screenWidth, int screenHeight, int frameWidth = 1, int frameHeight = 1, const QList<int>& disposals = {})
{
    constexpr int disposalShift = 2;
    QByteArray bytes("GIF89a");
    appendLe16(&bytes, quint32(screenWidth));
    appendLe16(&bytes, quint32(screenHeight));
    bytes.append(QByteArray("\x80\0\0", 3));
    bytes.append(QByteArray(6, '\0'));
    const QList<int> frames = disposals.isEmpty() ? QList<int> { -1 } : disposals;
    for (const int disposal : frames) {
        if (disposal >= 0) {
            // Extension, graphic control, a block of 4: the packed field, a delay of 0, no transparent colour.
            bytes.append(QByteArray("\x21\xF9\x04", 3));
            bytes.append(char(disposal << disposalShift));
            bytes.append(QByteArray(4, '\0'));
        }
        bytes.append(',');
        appendLe16(&bytes, 0);
        appendLe16(&bytes, 0);
        appendLe16(&bytes, quint32(frameWidth));
        appendLe16(&bytes, quint32(frameHeight));
        bytes.append('\0');
        // Code size 2; one block holding the clear and end codes.
        bytes.append(QByteArray("\x02\x01\x2C\0", 4));
    }
    bytes.append(';');
    return bytes;
}

// An icon (ICO) whose one entry, said to be 256 x 256, is the PNG `picture`.
inline QByteArray icoOf(const QByteArray& picture)
{
    constexpr int entryAt = 22;
    QByteArray bytes;
    appendLe16(&bytes, 0);
    appendLe16(&bytes, 1);
    appendLe16(&bytes, 1);
    bytes.append(QByteArray(4, '\0'));
    appendLe16(&bytes, 1);
    appendLe16(&bytes, 32);
    appendLe32(&bytes, quint32(picture.size()));
    appendLe32(&bytes, entryAt);
    return bytes + picture;
}

// An Apple icon (ICNS) whose one element, of a kind that holds 1024 x 1024, is the PNG `picture`.
inline QByteArray icnsOf(const QByteArray& picture)
{
    constexpr int headerLength = 8;
    QByteArray element("ic10");
    appendBe32(&element, quint32(picture.size() + headerLength));
    element.append(picture);
    QByteArray bytes("icns");
    appendBe32(&bytes, quint32(element.size() + headerLength));
    return bytes + element;
}

// gzip data of `start` and then `piece` `count` times over, made of one compressed copy: each copy is flushed
// so that it refers to nothing before it, and the same bytes stand for every copy. A megabyte of text takes a
// kilobyte or so.
inline QByteArray gzipRepeated(const QByteArray& start, const QByteArray& piece, int count)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const auto compress = [&](const QByteArray& input, int flush) {
        QByteArray output;
        char out[65536];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            output.append(out, int(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
        return output;
    };
    const QByteArray first = compress(start, Z_FULL_FLUSH);
    const QByteArray copy = compress(piece, Z_FULL_FLUSH);
    const QByteArray end = compress(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    QByteArray bytes("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    bytes.reserve(bytes.size() + first.size() + copy.size() * count + end.size() + 8);
    bytes.append(first);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(start.constData()), uInt(start.size()));
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(piece.constData()), uInt(piece.size()));
    for (int i = 0; i < count; ++i) {
        bytes.append(copy);
        crc = crc32_combine(crc, pieceCrc, piece.size());
    }
    bytes.append(end);
    appendLe32(&bytes, quint32(crc));
    appendLe32(&bytes, quint32(start.size() + qint64(piece.size()) * count));
    return bytes;
}

// An SVG document that inflates to about `megabytes` MB of rectangles, as gzip data.
inline QByteArray svgBomb(int megabytes)
{
    constexpr int megabyte = 1024 * 1024;
    const QByteArray open(
        "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">");
    const QByteArray rectangle("<rect x=\"1\" y=\"1\" width=\"9\" height=\"9\" fill=\"red\"/>");
    QByteArray piece;
    while (piece.size() < megabyte)
        piece.append(rectangle);
    // The document's start and end are left out: a reader that parses it runs out of memory on the way.
    return gzipRepeated(open, piece, megabytes);
}

// The place after the JPEG segment or scan that starts at `at` (a marker): a scan runs on to the next marker
// that is neither a stuffed zero nor a restart.
inline int jpegSegmentEnd(const QByteArray& bytes, int at)
{
    const auto byte = [&](int i) { return i < bytes.size() ? uchar(bytes.at(i)) : 0; };
    int end = at + 2 + (byte(at + 2) << 8 | byte(at + 3));
    if (byte(at + 1) != 0xDA)
        return end;
    for (; end + 1 < bytes.size(); ++end) {
        const uchar next = byte(end + 1);
        if (byte(end) == 0xFF && next != 0 && !(next >= 0xD0 && next <= 0xD7))
            return end;
    }
    return int(bytes.size());
}

// A progressive JPEG of `width` x `height` (Qt's writer, libjpeg's progression) whose first scan is repeated
// until the file has `scans` scans; its frame says `declared` where that is valid, whatever its scans hold.
inline QByteArray progressiveJpeg(int width, int height, int scans, QSize declared = QSize())
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 160, 90));
    QByteArray bytes = encoded(image, "jpeg", true);
    int firstScan = -1;
    int firstScanEnd = -1;
    int count = 0;
    for (int at = 2; at + 3 < bytes.size() && uchar(bytes.at(at)) == 0xFF;) {
        const uchar marker = uchar(bytes.at(at + 1));
        if (marker == 0xD9)
            break;
        const int end = jpegSegmentEnd(bytes, at);
        if ((marker == 0xC2 || marker == 0xC0) && declared.isValid()) {
            bytes[at + 5] = char(declared.height() >> 8);
            bytes[at + 6] = char(declared.height() & 0xFF);
            bytes[at + 7] = char(declared.width() >> 8);
            bytes[at + 8] = char(declared.width() & 0xFF);
        }
        if (marker == 0xDA && count++ == 0) {
            firstScan = at;
            firstScanEnd = end;
        }
        at = end;
    }
    if (firstScan < 0)
        return QByteArray();
    const QByteArray scan = bytes.mid(firstScan, firstScanEnd - firstScan);
    QByteArray copies;
    for (int i = count; i < scans; ++i)
        copies.append(scan);
    return bytes.left(firstScanEnd) + copies + bytes.mid(firstScanEnd);
}

// The header of a TIFF of `width` x `height` RGB pixels (one strip, or tiles of `tileSide` where given), without
// the pixels.
inline QByteArray tiffHeader(quint32 width, quint32 height, quint32 tileSide = 0)
{
    struct Entry
    {
        quint32 tag, type, value;
    };
    QList<Entry> entries { { 256, 4, width }, { 257, 4, height }, { 258, 3, 8 }, { 259, 3, 1 }, { 262, 3, 2 },
        { 273, 4, 200 }, { 277, 3, 3 }, { 278, 4, height }, { 279, 4, width * 3 } };
    if (tileSide > 0)
        entries << Entry { 322, 4, tileSide } << Entry { 323, 4, tileSide };
    QByteArray bytes("II*\0", 4);
    appendLe32(&bytes, 8);
    appendLe16(&bytes, quint32(entries.size()));
    for (const Entry& entry : qAsConst(entries)) {
        appendLe16(&bytes, entry.tag);
        appendLe16(&bytes, entry.type);
        appendLe32(&bytes, 1);
        appendLe32(&bytes, entry.value);
    }
    appendLe32(&bytes, 0);
    return bytes;
}

// The header of an extended WebP of a `width` x `height` canvas, without any picture in it.
inline QByteArray webpHeader(quint32 width, quint32 height)
{
    QByteArray chunk("VP8X");
    appendLe32(&chunk, 10);
    chunk.append(QByteArray(4, '\0'));
    const auto append24 = [&](quint32 value) {
        for (int shift = 0; shift < 24; shift += 8)
            chunk.append(char((value >> shift) & 0xFF));
    };
    append24(width - 1);
    append24(height - 1);
    QByteArray bytes("RIFF");
    appendLe32(&bytes, quint32(chunk.size() + 4));
    return bytes + "WEBP" + chunk;
}

} // namespace TestImage
