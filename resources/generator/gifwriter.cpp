/*
 * Turns a list of images into one looping GIF, built entirely in memory and written to disk in a
 * single call at the end. The frames are first made opaque, then one palette is chosen for all of
 * them, and each frame is reduced to palette indices and LZW-compressed into the output. Byte
 * order follows the GIF layout, so the appends cannot be rearranged. An empty list or a null first
 * frame returns false before the path is touched.
 */
#include "gifwriter.h"
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>

namespace {
constexpr int gifPaletteSize = 256;
constexpr int gifMinCodeSize = 8;
constexpr int gifMaxCodeSize = 12;
constexpr int gifMaxCodes = 1 << gifMaxCodeSize;
constexpr int gifSubBlockSize = 255;
constexpr int gifCubeLevels = 6;
constexpr int gifCubeStep = 255 / (gifCubeLevels - 1);

// Low byte first, as GIF requires: 300 becomes 0x2C 0x01. Only the low 16 bits survive.
void gifPutWord(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Collects the codes least significant bit first and cuts them into data sub-blocks.
class GifBitSink
{
public:
    explicit GifBitSink(QByteArray& target) : out(target) { }
    void put(int code, int size)
    {
        // Fewer than 8 bits are left over between calls, so a 12-bit code always fits. Code 256 in
        // 9 bits emits 0x00 and leaves a single 1 bit; code 5 then lands above it and emits 0x0B.
        buffer |= quint32(code) << bits;
        bits += size;
        while (bits >= 8) {
            block.append(char(buffer & 0xFF));
            buffer >>= 8;
            bits -= 8;
            if (block.size() == gifSubBlockSize)
                flushBlock();
        }
    }
    void finish()
    {
        if (bits > 0)
            block.append(char(buffer & 0xFF));
        flushBlock();
        out.append(char(0));
    }

private:
    void flushBlock()
    {
        // A zero length byte would end the image data, so an empty block must write nothing.
        if (block.isEmpty())
            return;
        out.append(char(block.size()));
        out.append(block);
        block.clear();
    }
    QByteArray& out;
    QByteArray block;
    quint32 buffer = 0;
    int bits = 0;
};

// Needs at least one index. The indices 5 5 5 5 give the codes 256, 5, 258, 5, 257: 258 is the
// pair (5, 5), stored when the first 5 is emitted.
void gifEncodeIndices(QByteArray& out, const QByteArray& indices)
{
    const int clearCode = 1 << gifMinCodeSize;
    const int endCode = clearCode + 1;
    out.append(char(gifMinCodeSize));
    GifBitSink sink(out);
    QHash<quint32, int> dictionary;
    int codeSize = gifMinCodeSize + 1;
    int next = endCode + 1;
    sink.put(clearCode, codeSize);
    int prefix = quint8(indices.at(0));
    for (int i = 1; i < indices.size(); ++i) {
        const int pixel = quint8(indices.at(i));
        // The pixel fills the low 8 bits and the prefix the bits above, so distinct pairs never
        // share a key.
        const quint32 key = (quint32(prefix) << 8) | quint32(pixel);
        const auto found = dictionary.constFind(key);
        if (found != dictionary.constEnd()) {
            prefix = found.value();
            continue;
        }
        sink.put(prefix, codeSize);
        if (next < gifMaxCodes) {
            dictionary.insert(key, next++);
            // The decoder learns each entry one code later than it is stored here, so 10 bits
            // begin once 512 has been assigned, not 511.
            if (next > (1 << codeSize) && codeSize < gifMaxCodeSize)
                ++codeSize;
        } else {
            // Sent at the old width, which the decoder still uses, before both sides start over.
            sink.put(clearCode, codeSize);
            dictionary.clear();
            codeSize = gifMinCodeSize + 1;
            next = endCode + 1;
        }
        prefix = pixel;
    }
    sink.put(prefix, codeSize);
    sink.put(endCode, codeSize);
    sink.finish();
}

bool gifExactColours(const QVector<QImage>& frames, QVector<QRgb>& colours)
{
    QSet<QRgb> seen;
    for (const QImage& frame : frames) {
        for (int y = 0; y < frame.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb colour = row[x] | 0xFF000000u;
                if (seen.contains(colour))
                    continue;
                // A 257th colour fails and leaves 256 in the list, which the caller clears.
                if (colours.size() == gifPaletteSize)
                    return false;
                seen.insert(colour);
                colours.append(colour);
            }
        }
    }
    return true;
}

// The exact colours when the frames use few enough, else a colour cube the frames are mapped onto.
QVector<QRgb> gifPalette(const QVector<QImage>& frames)
{
    QVector<QRgb> colours;
    if (!gifExactColours(frames, colours)) {
        colours.clear();
        for (int r = 0; r < gifCubeLevels; ++r)
            for (int g = 0; g < gifCubeLevels; ++g)
                for (int b = 0; b < gifCubeLevels; ++b)
                    colours.append(qRgb(r * gifCubeStep, g * gifCubeStep, b * gifCubeStep));
    }
    // The header promises 256 entries; the cube fills 216, and zeros pad the rest.
    colours.resize(gifPaletteSize);
    return colours;
}
} // namespace

bool GifWriter::write(const QString& path, const QVector<QImage>& frames, int delayCentiseconds)
{
    if (frames.isEmpty() || frames.first().isNull())
        return false;
    const int width = frames.first().width();
    const int height = frames.first().height();
    QVector<QImage> opaque;
    for (const QImage& frame : frames)
        opaque.append(frame.convertToFormat(QImage::Format_RGB32));
    const QVector<QRgb> palette = gifPalette(opaque);

    QByteArray out("GIF89a");
    gifPutWord(out, width);
    gifPutWord(out, height);
    out.append(char(0xF7)); // global table of 256 entries, 8 bits per primary
    out.append(char(0));
    out.append(char(0));
    for (const QRgb colour : palette) {
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    // The explicit length keeps the embedded zero bytes; a loop count of 0 repeats forever.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QImage& frame : opaque) {
        const QImage indexed
            = frame.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither | Qt::AvoidDither);
        out.append("\x21\xF9\x04\x04", 4); // graphic control: keep the frame, no transparency
        gifPutWord(out, delayCentiseconds);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        gifPutWord(out, 0);
        gifPutWord(out, 0);
        gifPutWord(out, width);
        gifPutWord(out, height);
        // No local colour table and no interlacing, so the global palette applies.
        out.append(char(0));
        QByteArray indices;
        indices.reserve(width * height);
        // Scan lines are padded to 4 bytes, so only the first width bytes of each are copied.
        for (int y = 0; y < height; ++y)
            indices.append(reinterpret_cast<const char*>(indexed.constScanLine(y)), width);
        gifEncodeIndices(out, indices);
    }
    out.append(char(0x3B));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}
