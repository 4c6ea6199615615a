#include "imageprobe.h"
#include "bookformat.h"
#include <QImageReader>
#include <QList>
#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

// The bytes, read only where they are: every read outside them gives 0 and every check fails.
class ProbeBytes
{
public:
    explicit ProbeBytes(const QByteArray& data)
        : bytes(reinterpret_cast<const uchar*>(data.constData())), length(data.size())
    { }
    qint64 size() const { return length; }
    bool has(qint64 at, qint64 count) const { return at >= 0 && count >= 0 && at <= length && count <= length - at; }
    quint32 u8(qint64 at) const { return has(at, 1) ? bytes[at] : 0; }
    quint32 le16(qint64 at) const { return has(at, 2) ? quint32(bytes[at] | bytes[at + 1] << 8) : 0; }
    quint32 be16(qint64 at) const { return has(at, 2) ? quint32(bytes[at] << 8 | bytes[at + 1]) : 0; }
    quint32 le24(qint64 at) const { return has(at, 3) ? le16(at) | quint32(bytes[at + 2]) << 16 : 0; }
    quint32 le32(qint64 at) const { return has(at, 4) ? le16(at) | le16(at + 2) << 16 : 0; }
    quint32 be32(qint64 at) const { return has(at, 4) ? be16(at) << 16 | be16(at + 2) : 0; }
    bool matches(qint64 at, const char* text, qint64 count) const
    {
        return has(at, count) && std::memcmp(bytes + at, text, size_t(count)) == 0;
    }
    // The first place from `at` on that holds `byte`, or size() when none does.
    qint64 find(qint64 at, uchar byte) const
    {
        if (!has(at, 1))
            return length;
        const void* found = std::memchr(bytes + at, byte, size_t(length - at));
        return found ? static_cast<const uchar*>(found) - bytes : length;
    }

private:
    const uchar* bytes;
    qint64 length;
};

constexpr char probePngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qint64 probePngSignatureLength = 8;
// An image reader is handed no side longer than this: QImage's own coordinates are ints.
constexpr qint64 probeMaxSide = 0x7fffffff;
// Far beyond any real file; more than this is taken for a forged one.
constexpr int probeMaxIconEntries = 512;
constexpr int probeMaxIcnsElements = 1024;
constexpr int probeMaxTiffEntries = 1024;
// A progressive JPEG passes over every coefficient of the picture once a scan; libjpeg's own progression has
// ten, encoders that tune it a few dozen.
constexpr int probeMaxJpegScans = 100;
// SVG documents of more than this are not parsed for a thumbnail, inflated or not.
constexpr qint64 probeMaxSvgBytes = 8LL * 1024 * 1024;
// The largest picture an ICNS element of a fixed-size kind (RLE or raw pixels, masks) holds: 1024 x 1024.
constexpr qint64 probeMaxIcnsFixedSide = 1024;
// Rows and tables that readers keep beside the picture: a little for every decode.
constexpr qint64 probeReaderOverhead = 1024 * 1024;
constexpr qint64 probeBitsPerByte = 8;

bool probeReadable(const QByteArray& format)
{
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(format);
}

// More than any budget: sizes beyond it are counted as it, so that sums of them cannot overflow.
constexpr qint64 probeBeyondBytes = qint64(1) << 50;

// The bytes of a QImage of this size and depth: rows padded to 32 bits.
qint64 probeImageBytes(qint64 width, qint64 height, qint64 bitsPerPixel)
{
    constexpr qint64 rowAlignBits = 32;
    if (width <= 0 || height <= 0 || width > probeMaxSide || height > probeMaxSide)
        return probeBeyondBytes;
    const qint64 rowBytes
        = (width * bitsPerPixel + rowAlignBits - 1) / rowAlignBits * (rowAlignBits / probeBitsPerByte);
    return rowBytes > probeBeyondBytes / height ? probeBeyondBytes : rowBytes * height;
}

bool probeSidesFit(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width <= probeMaxSide && height <= probeMaxSide;
}

ImageProbe probeImage(const char* format, qint64 width, qint64 height, qint64 bytes,
    ImageProbe::Decoding decoding = ImageProbe::Decoding::Whole)
{
    ImageProbe probe;
    if (!probeReadable(format) || !probeSidesFit(width, height))
        return probe;
    probe.format = format;
    probe.size = QSize(int(width), int(height));
    probe.decodedBytes = bytes + probeReaderOverhead;
    probe.decoding = decoding;
    return probe;
}

// ---- PNG ----

struct ProbePng
{
    qint64 width = 0;
    qint64 height = 0;
    quint32 depth = 0;
    quint32 colour = 0;
    bool isInterlaced = false;
};

// The IHDR chunk of a PNG whose signature starts at `at`.
bool probePngHeader(const ProbeBytes& b, qint64 at, ProbePng* png)
{
    constexpr quint32 headerLength = 13;
    if (!b.matches(at, probePngSignature, probePngSignatureLength) || b.be32(at + 8) != headerLength
        || !b.matches(at + 12, "IHDR", 4) || !b.has(at + 16, headerLength))
        return false;
    png->width = b.be32(at + 16);
    png->height = b.be32(at + 20);
    png->depth = b.u8(at + 24);
    png->colour = b.u8(at + 25);
    const quint32 interlace = b.u8(at + 28);
    png->isInterlaced = interlace == 1;
    const quint32 depth = png->depth;
    bool isDepth = false;
    switch (png->colour) {
    case 0:
        isDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    case 3:
        isDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case 2:
    case 4:
    case 6:
        isDepth = depth == 8 || depth == 16;
        break;
    default:
        break;
    }
    return isDepth && interlace <= 1 && probeSidesFit(png->width, png->height);
}

// Qt's PNG reader decodes 16-bit grey to 16 bits a pixel, other 16-bit pictures to 64; 1-bit grey and
// palette pictures to one bit, the other grey and palette pictures to 8 (transparency kept in a palette);
// everything else to 32.
qint64 probePngWholeBits(const ProbePng& png)
{
    constexpr quint32 greyColour = 0;
    constexpr quint32 paletteColour = 3;
    if (png.depth == 16)
        return png.colour == greyColour ? 16 : 64;
    if (png.colour == greyColour || png.colour == paletteColour)
        return png.depth == 1 ? 1 : 8;
    return 32;
}

// Qt's PNG reader decodes straight to a small size only 8-bit colour pictures that are not interlaced; the
// others it decodes whole and then scales itself, in 32 bits a pixel.
bool probePngScales(const ProbePng& png)
{
    return png.depth == 8 && png.colour != 0 && png.colour != 3 && !png.isInterlaced;
}

qint64 probePngWholeBytes(const ProbePng& png)
{
    return probeImageBytes(png.width, png.height, probePngWholeBits(png));
}

ImageProbe probePng(const ProbeBytes& b)
{
    ProbePng png;
    if (!probePngHeader(b, 0, &png))
        return ImageProbe();
    // Scaled to the thumbnail's side on the shorter edge, plus the rows the reader keeps.
    if (probePngScales(png) && ImageProbe::scalesDown(png.width, png.height)) {
        constexpr qint64 rowsKept = 2;
        constexpr qint64 bytesPerPixel = 8;
        const qint64 shorter = std::min(png.width, png.height);
        const qint64 longer = std::max(png.width, png.height);
        const qint64 scaledLonger = (BookFormat::thumbnailSide * longer + shorter - 1) / shorter;
        return probeImage("png", png.width, png.height,
            probeImageBytes(BookFormat::thumbnailSide, scaledLonger, 32) + png.width * bytesPerPixel * rowsKept,
            ImageProbe::Decoding::Scaled);
    }
    return probeImage("png", png.width, png.height, probePngWholeBytes(png));
}

// ---- JPEG ----

bool probeJpegSof(quint32 marker)
{
    return (marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7)
        || (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
}

// The place after the entropy-coded data that starts at `at`: the next marker that is neither a stuffed zero
// nor a restart.
qint64 probeJpegEntropyEnd(const ProbeBytes& b, qint64 at)
{
    for (qint64 pos = b.find(at, 0xFF); pos < b.size(); pos = b.find(pos + 1, 0xFF)) {
        const quint32 next = b.u8(pos + 1);
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
            return pos;
    }
    return b.size();
}

ImageProbe probeJpeg(const ProbeBytes& b)
{
    constexpr quint32 markerSos = 0xDA;
    constexpr quint32 markerEoi = 0xD9;
    constexpr qint64 blockSide = 8;
    constexpr qint64 coefficientBytes = 2;
    qint64 width = 0;
    qint64 height = 0;
    bool isProgressive = false;
    bool isDecodable = false;
    int scans = 0;
    struct Component
    {
        qint64 h, v;
    };
    QList<Component> components;
    qint64 pos = 2;
    while (b.has(pos, 2)) {
        // Bytes before a marker are passed over, as libjpeg does.
        pos = b.find(pos, 0xFF);
        while (b.u8(pos) == 0xFF)
            ++pos;
        const quint32 marker = b.u8(pos++);
        if (marker == markerEoi)
            break;
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const qint64 length = b.be16(pos);
        if (length < 2 || !b.has(pos, length))
            break;
        if (probeJpegSof(marker)) {
            // One frame a file: hierarchical files have more, which libjpeg does not read.
            const qint64 count = b.u8(pos + 7);
            if (!components.isEmpty() || count < 1 || count > 4 || length < 8 + 3 * count)
                return ImageProbe();
            height = b.be16(pos + 3);
            width = b.be16(pos + 5);
            isProgressive = marker == 0xC2 || marker == 0xCA;
            // Baseline, extended, progressive, and their arithmetic-coded forms; no lossless or hierarchical.
            isDecodable = marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
            for (qint64 i = 0; i < count; ++i) {
                const quint32 sampling = b.u8(pos + 9 + 3 * i);
                const Component component { qint64(sampling >> 4), qint64(sampling & 0x0F) };
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4)
                    return ImageProbe();
                components.append(component);
            }
        }
        pos += length;
        if (marker == markerSos) {
            if (++scans > probeMaxJpegScans)
                return ImageProbe();
            pos = probeJpegEntropyEnd(b, pos);
        }
    }
    // A height of 0 is given later by a DNL marker, which libjpeg does not read.
    if (!isDecodable || scans == 0 || !probeSidesFit(width, height))
        return ImageProbe();

    // A progressive picture, or one whose components come in scans of their own, is gathered whole as DCT
    // coefficients (16 bits each) before anything is put out, whatever size it is decoded to.
    qint64 coefficients = 0;
    if (isProgressive || scans > 1) {
        qint64 hMax = 1;
        qint64 vMax = 1;
        for (const Component& component : qAsConst(components)) {
            hMax = std::max(hMax, component.h);
            vMax = std::max(vMax, component.v);
        }
        for (const Component& component : qAsConst(components)) {
            const qint64 componentWidth = (width * component.h + hMax - 1) / hMax;
            const qint64 componentHeight = (height * component.v + vMax - 1) / vMax;
            qint64 blocksWide = (componentWidth + blockSide - 1) / blockSide;
            qint64 blocksHigh = (componentHeight + blockSide - 1) / blockSide;
            blocksWide = (blocksWide + component.h - 1) / component.h * component.h;
            blocksHigh = (blocksHigh + component.v - 1) / component.v * component.v;
            coefficients += blocksWide * blocksHigh * blockSide * blockSide * coefficientBytes;
        }
    }
    if (!ImageProbe::scalesDown(width, height))
        return probeImage("jpeg", width, height, coefficients + probeImageBytes(width, height, 32));
    // libjpeg decodes the square at a half, a quarter or an eighth of its size (the most that leaves at least
    // the thumbnail's side); Qt scales that down, beside it, and reads rows of the reduced width.
    constexpr qint64 maxReduction = 8;
    constexpr qint64 rowsKept = 16;
    const qint64 side = std::min(width, height);
    qint64 reduction = 1;
    while (reduction < maxReduction && side / (reduction * 2) >= BookFormat::thumbnailSide)
        reduction *= 2;
    const qint64 reducedSide = (side + reduction - 1) / reduction;
    const qint64 reducedWidth = (width + reduction - 1) / reduction;
    return probeImage("jpeg", width, height,
        coefficients + 2 * probeImageBytes(reducedSide, reducedSide, 32) + probeImageBytes(reducedWidth, rowsKept, 32),
        ImageProbe::Decoding::ScaledClipped);
}

// ---- GIF ----

// The place after the data sub-blocks that start at `at`.
qint64 probeGifSubBlocksEnd(const ProbeBytes& b, qint64 at)
{
    while (b.has(at, 1)) {
        const quint32 length = b.u8(at);
        at += 1 + length;
        if (length == 0)
            break;
    }
    return at;
}

ImageProbe probeGif(const ProbeBytes& b)
{
    constexpr quint32 extension = 0x21;
    constexpr quint32 imageDescriptor = 0x2C;
    constexpr quint32 graphicControl = 0xF9;
    constexpr quint32 restorePrevious = 3;
    const auto tableBytes = [](quint32 packed) { return (packed & 0x80) ? qint64(3) << ((packed & 0x07) + 1) : 0; };
    const qint64 screenWidth = b.le16(6);
    const qint64 screenHeight = b.le16(8);
    qint64 pos = 13 + tableBytes(b.u8(10));
    qint64 frameWidth = 0;
    qint64 frameHeight = 0;
    int frames = 0;
    bool isRestored = false;
    while (b.has(pos, 1)) {
        const quint32 block = b.u8(pos);
        if (block == extension) {
            if (b.u8(pos + 1) == graphicControl && b.u8(pos + 2) == 4
                && ((b.u8(pos + 3) >> 2) & 0x07) == restorePrevious)
                isRestored = true;
            pos = probeGifSubBlocksEnd(b, pos + 2);
        } else if (block == imageDescriptor) {
            if (!b.has(pos, 10))
                break;
            const qint64 width = b.le16(pos + 5);
            const qint64 height = b.le16(pos + 7);
            // Every frame is decoded once the picture is read as an animation; none may be a bomb of its own.
            if (width * height > BookFormat::maxThumbnailSourcePixels)
                return ImageProbe();
            if (frames++ == 0) {
                frameWidth = width;
                frameHeight = height;
            }
            pos = probeGifSubBlocksEnd(b, pos + 10 + tableBytes(b.u8(pos + 9)) + 1);
        } else {
            // The trailer, or bytes that are no block: the reader stops here too.
            break;
        }
    }
    if (frames == 0)
        return ImageProbe();
    // The reader paints frames on a picture of the logical screen (of the first frame where the screen is
    // empty), and keeps a second one for a frame that restores what was below it.
    const qint64 width = std::max(screenWidth, frameWidth);
    const qint64 height = std::max(screenHeight, frameHeight);
    return probeImage("gif", width, height, probeImageBytes(width, height, 32) * (isRestored ? 2 : 1));
}

// ---- BMP ----

ImageProbe probeBmp(const ProbeBytes& b)
{
    constexpr qint64 infoAt = 14;
    constexpr quint32 coreHeader = 12;
    constexpr quint32 infoHeader = 40;
    const quint32 header = b.le32(infoAt);
    qint64 width = 0;
    qint64 height = 0;
    quint32 bits = 0;
    if (header == coreHeader) {
        width = b.le16(infoAt + 4);
        height = b.le16(infoAt + 6);
        bits = b.le16(infoAt + 10);
    } else if (header >= infoHeader && b.has(infoAt, infoHeader)) {
        width = qint32(b.le32(infoAt + 4));
        // Negative for a picture stored top down.
        height = std::abs(qint64(qint32(b.le32(infoAt + 8))));
        bits = b.le16(infoAt + 14);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return ImageProbe();
    return probeImage("bmp", width, height, probeImageBytes(width, height, bits == 1 ? 1 : bits <= 8 ? 8 : 32));
}

// ---- ICO, CUR ----

ImageProbe probeIcon(const ProbeBytes& b)
{
    constexpr qint64 entriesAt = 6;
    constexpr qint64 entryLength = 16;
    constexpr qint64 fullSide = 256;
    const quint32 kind = b.le16(2);
    const qint64 count = b.le16(4);
    if (b.le16(0) != 0 || (kind != 1 && kind != 2) || count < 1 || count > probeMaxIconEntries
        || !b.has(entriesAt, count * entryLength))
        return ImageProbe();
    qint64 width = 0;
    qint64 height = 0;
    qint64 bytes = 0;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = entriesAt + i * entryLength;
        const qint64 at = b.le32(entry + 12);
        qint64 entryWidth = b.u8(entry) ? b.u8(entry) : fullSide;
        qint64 entryHeight = b.u8(entry + 1) ? b.u8(entry + 1) : fullSide;
        qint64 entryBytes = 0;
        ProbePng png;
        if (b.matches(at, probePngSignature, probePngSignatureLength)) {
            // The picture inside is decoded at its own size, whatever the directory says.
            if (!probePngHeader(b, at, &png))
                return ImageProbe();
            entryWidth = png.width;
            entryHeight = png.height;
            entryBytes = probePngWholeBytes(png);
        } else {
            // A BMP without its file header, twice as high as the icon (colours, then the mask): the larger of
            // its size and the directory's, in 32 bits and once more for the mask and alpha laid over it.
            const quint32 header = b.le32(at);
            if (header < 12 || !b.has(at, 16))
                return ImageProbe();
            entryWidth = std::max(entryWidth, std::abs(qint64(qint32(b.le32(at + 4)))));
            entryHeight = std::max(entryHeight, std::abs(qint64(qint32(b.le32(at + 8)))) / 2);
            entryBytes = 2 * probeImageBytes(entryWidth, entryHeight, 32);
        }
        if (!probeSidesFit(entryWidth, entryHeight) || entryWidth * entryHeight > BookFormat::maxThumbnailSourcePixels)
            return ImageProbe();
        width = std::max(width, entryWidth);
        height = std::max(height, entryHeight);
        bytes = std::max(bytes, entryBytes);
    }
    return probeImage(kind == 1 ? "ico" : "cur", width, height, bytes);
}

// ---- ICNS ----

ImageProbe probeIcns(const ProbeBytes& b)
{
    constexpr qint64 headerLength = 8;
    const qint64 total = b.be32(4);
    if (total < headerLength || total > b.size())
        return ImageProbe();
    qint64 width = 0;
    qint64 height = 0;
    qint64 bytes = 0;
    bool isUnknown = false;
    qint64 pos = headerLength;
    for (int element = 0; pos + headerLength <= total; ++element) {
        const qint64 length = b.be32(pos + 4);
        if (element >= probeMaxIcnsElements || length < headerLength || length > total - pos)
            return ImageProbe();
        const qint64 at = pos + headerLength;
        ProbePng png;
        if (b.matches(at, probePngSignature, probePngSignatureLength)) {
            if (!probePngHeader(b, at, &png) || png.width * png.height > BookFormat::maxThumbnailSourcePixels)
                return ImageProbe();
            width = std::max(width, png.width);
            height = std::max(height, png.height);
            bytes = std::max(bytes, probePngWholeBytes(png));
        } else if (b.matches(at, "\0\0\0\x0CjP  ", 8) || b.matches(at, "\xFF\x4F\xFF\x51", 4)) {
            // JPEG 2000, decoded by another plugin where one is installed: only it can tell the size.
            isUnknown = isUnknown || probeReadable("jp2");
        } else if (!b.matches(pos, "TOC ", 4) && !b.matches(pos, "icnV", 4) && !b.matches(pos, "name", 4)
            && !b.matches(pos, "info", 4)) {
            // Pixels of a size that the element's kind fixes.
            width = std::max(width, probeMaxIcnsFixedSide);
            height = std::max(height, probeMaxIcnsFixedSide);
            bytes = std::max(bytes, probeImageBytes(probeMaxIcnsFixedSide, probeMaxIcnsFixedSide, 32));
        }
        pos += length;
    }
    ImageProbe probe = probeImage("icns", width, height, bytes);
    if (isUnknown && probe.isImage())
        probe.decodedBytes = -1;
    return probe;
}

// ---- WebP ----

ImageProbe probeWebp(const ProbeBytes& b)
{
    constexpr qint64 chunkAt = 12;
    constexpr qint64 payloadAt = chunkAt + 8;
    constexpr quint32 animationFlag = 0x02;
    constexpr qint64 sideBits = 14;
    constexpr quint32 sideMask = (1u << sideBits) - 1;
    // Lossy pictures are decoded into the picture itself; lossless ones, and pictures of several chunks,
    // through a second buffer of the same size; animations also through the canvas they are painted on.
    if (b.matches(chunkAt, "VP8 ", 4)) {
        if (!b.matches(payloadAt + 3, "\x9D\x01\x2A", 3))
            return ImageProbe();
        const qint64 width = b.le16(payloadAt + 6) & sideMask;
        const qint64 height = b.le16(payloadAt + 8) & sideMask;
        return probeImage("webp", width, height, probeImageBytes(width, height, 32));
    }
    if (b.matches(chunkAt, "VP8L", 4)) {
        constexpr quint32 losslessSignature = 0x2F;
        if (b.u8(payloadAt) != losslessSignature)
            return ImageProbe();
        const quint32 sides = b.le32(payloadAt + 1);
        const qint64 width = (sides & sideMask) + 1;
        const qint64 height = ((sides >> sideBits) & sideMask) + 1;
        return probeImage("webp", width, height, 2 * probeImageBytes(width, height, 32));
    }
    if (b.matches(chunkAt, "VP8X", 4)) {
        const qint64 width = qint64(b.le24(payloadAt + 4)) + 1;
        const qint64 height = qint64(b.le24(payloadAt + 7)) + 1;
        const qint64 buffers = (b.u8(payloadAt) & animationFlag) ? 3 : 2;
        return probeImage("webp", width, height, buffers * probeImageBytes(width, height, 32));
    }
    return ImageProbe();
}

// ---- TIFF ----

ImageProbe probeTiff(const ProbeBytes& b)
{
    constexpr quint32 typeShort = 3;
    constexpr quint32 typeLong = 4;
    constexpr qint64 entryLength = 12;
    const bool isLittle = b.matches(0, "II", 2);
    const auto u16 = [&](qint64 at) { return isLittle ? b.le16(at) : b.be16(at); };
    const auto u32 = [&](qint64 at) { return isLittle ? b.le32(at) : b.be32(at); };
    const qint64 directory = u32(4);
    const qint64 count = u16(directory);
    if (count < 1 || count > probeMaxTiffEntries || !b.has(directory + 2, count * entryLength))
        return ImageProbe();
    qint64 width = 0;
    qint64 height = 0;
    qint64 bits = 1;
    qint64 samples = 1;
    qint64 rowsPerStrip = -1;
    qint64 tileWidth = 0;
    qint64 tileHeight = 0;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = directory + 2 + i * entryLength;
        const quint32 type = u16(entry + 2);
        const qint64 values = u32(entry + 4);
        const qint64 value = type == typeShort ? u16(entry + 8) : type == typeLong ? u32(entry + 8) : -1;
        switch (u16(entry)) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 258:
            // One size a sample; more than two shorts lie elsewhere, and the first of them counts.
            bits = values > 2 && type == typeShort ? u16(u32(entry + 8)) : value;
            break;
        case 277:
            samples = value;
            break;
        case 278:
            rowsPerStrip = value;
            break;
        case 322:
            tileWidth = value;
            break;
        case 323:
            tileHeight = value;
            break;
        default:
            break;
        }
    }
    constexpr qint64 maxBits = 64;
    constexpr qint64 maxSamples = 16;
    const qint64 maxPixels = BookFormat::maxThumbnailSourcePixels;
    const bool isTiled = tileWidth > 0 && tileHeight > 0;
    if (bits < 1 || bits > maxBits || samples < 1 || samples > maxSamples || !probeSidesFit(width, height)
        || width * height > maxPixels
        || (isTiled && (!probeSidesFit(tileWidth, tileHeight) || tileWidth * tileHeight > maxPixels)))
        return ImageProbe();
    // The picture (64 bits a pixel beyond 8 bits a sample), and libtiff's buffer of one strip or tile.
    const qint64 sampleBytes = std::max<qint64>(1, bits / probeBitsPerByte);
    const qint64 buffer = isTiled
        ? tileWidth * tileHeight * samples * sampleBytes
        : width * (rowsPerStrip > 0 ? std::min(rowsPerStrip, height) : height) * samples * sampleBytes;
    return probeImage("tiff", width, height, probeImageBytes(width, height, bits > 8 ? 64 : 32) + buffer);
}

// ---- TGA ----

ImageProbe probeTga(const ProbeBytes& b)
{
    // Qt's reader takes only TGA 2.0 files, which end in this footer.
    constexpr char footer[] = "TRUEVISION-XFILE.";
    constexpr qint64 footerLength = sizeof footer;
    constexpr qint64 headerLength = 18;
    if (b.size() < headerLength + footerLength || !b.matches(b.size() - footerLength, footer, footerLength))
        return ImageProbe();
    const quint32 kind = b.u8(2);
    const quint32 depth = b.u8(16);
    if (!(kind == 1 || kind == 2 || kind == 3 || kind == 9 || kind == 10 || kind == 11)
        || !(depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32))
        return ImageProbe();
    const qint64 width = b.le16(12);
    const qint64 height = b.le16(14);
    return probeImage("tga", width, height, probeImageBytes(width, height, 32));
}

// ---- text headers: PNM, XBM, XPM ----

bool probeIsSpace(quint32 c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The decimal number at `*pos` after blanks (and after "#" comments where `comments`); -1 when there is none.
qint64 probeNumber(const ProbeBytes& b, qint64* pos, bool comments)
{
    constexpr qint64 maxDigits = 12;
    while (b.has(*pos, 1)) {
        const quint32 c = b.u8(*pos);
        if (probeIsSpace(c))
            ++*pos;
        else if (comments && c == '#')
            *pos = b.find(*pos, '\n');
        else
            break;
    }
    qint64 value = 0;
    qint64 digits = 0;
    for (; b.has(*pos, 1) && b.u8(*pos) >= '0' && b.u8(*pos) <= '9' && digits < maxDigits; ++*pos, ++digits)
        value = value * 10 + (b.u8(*pos) - '0');
    return digits > 0 ? value : -1;
}

ImageProbe probePnm(const ProbeBytes& b)
{
    const quint32 kind = b.u8(1) - '0';
    if (!probeIsSpace(b.u8(2)))
        return ImageProbe();
    qint64 pos = 2;
    const qint64 width = probeNumber(b, &pos, true);
    const qint64 height = probeNumber(b, &pos, true);
    const char* format = kind == 1 || kind == 4 ? "pbm" : kind == 2 || kind == 5 ? "pgm" : "ppm";
    const qint64 bits = kind == 1 || kind == 4 ? 1 : kind == 2 || kind == 5 ? 8 : 32;
    return probeImage(format, width, height, probeImageBytes(width, height, bits));
}

ImageProbe probeXbm(const QByteArray& data)
{
    constexpr int window = 4096;
    const QByteArray head = data.left(window);
    if (!head.trimmed().startsWith("#define"))
        return ImageProbe();
    qint64 width = -1;
    qint64 height = -1;
    for (const QByteArray& line : head.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 3 || words.at(0) != "#define")
            continue;
        bool isNumber = false;
        const qint64 value = words.at(2).toLongLong(&isNumber);
        if (isNumber && words.at(1).endsWith("_width") && width < 0)
            width = value;
        else if (isNumber && words.at(1).endsWith("_height") && height < 0)
            height = value;
    }
    return probeImage("xbm", width, height, probeImageBytes(width, height, 1));
}

ImageProbe probeXpm(const ProbeBytes& b, const QByteArray& data)
{
    constexpr int window = 4096;
    constexpr qint64 maxCharsPerPixel = 15;
    constexpr qint64 bytesPerColour = 64;
    constexpr qint64 paletteColours = 256;
    const QByteArray head = data.left(window);
    if (!head.startsWith("/* XPM */"))
        return ImageProbe();
    qint64 pos = head.indexOf('"');
    if (pos < 0)
        return ImageProbe();
    ++pos;
    const qint64 width = probeNumber(b, &pos, false);
    const qint64 height = probeNumber(b, &pos, false);
    const qint64 colours = probeNumber(b, &pos, false);
    const qint64 charsPerPixel = probeNumber(b, &pos, false);
    if (colours < 1 || charsPerPixel < 1 || charsPerPixel > maxCharsPerPixel)
        return ImageProbe();
    return probeImage("xpm", width, height,
        probeImageBytes(width, height, colours <= paletteColours ? 8 : 32) + colours * bytesPerColour);
}

// ---- WBMP, MNG ----

// A WBMP multi-byte number at `*pos`: seven bits a byte, the high bit set on all but the last; -1 when broken.
qint64 probeWbmpNumber(const ProbeBytes& b, qint64* pos)
{
    constexpr int maxBytes = 5;
    qint64 value = 0;
    for (int i = 0; i < maxBytes && b.has(*pos, 1); ++i) {
        const quint32 c = b.u8((*pos)++);
        value = value << 7 | (c & 0x7F);
        if (!(c & 0x80))
            return value;
    }
    return -1;
}

ImageProbe probeWbmp(const ProbeBytes& b)
{
    qint64 pos = 0;
    if (probeWbmpNumber(b, &pos) != 0 || b.u8(pos++) != 0)
        return ImageProbe();
    const qint64 width = probeWbmpNumber(b, &pos);
    const qint64 height = probeWbmpNumber(b, &pos);
    return probeImage("wbmp", width, height, probeImageBytes(width, height, 1));
}

ImageProbe probeMng(const ProbeBytes& b)
{
    constexpr quint32 headerLength = 28;
    constexpr qint64 layers = 3;
    if (b.be32(8) != headerLength || !b.matches(12, "MHDR", 4))
        return ImageProbe();
    const qint64 width = b.be32(16);
    const qint64 height = b.be32(20);
    return probeImage("mng", width, height, layers * probeImageBytes(width, height, 32));
}

// ---- SVG ----

// The gzip stream inflated, or nothing when it is broken or inflates to more than `limit` bytes.
QByteArray probeInflate(const QByteArray& data, qint64 limit)
{
    constexpr int gzipWindow = 15 + 16;
    constexpr int piece = 64 * 1024;
    z_stream stream {};
    if (inflateInit2(&stream, gzipWindow) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    int result = Z_OK;
    while (result == Z_OK) {
        if (out.size() >= limit) {
            result = Z_MEM_ERROR;
            break;
        }
        const int before = out.size();
        out.resize(before + piece);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = piece;
        result = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + piece - int(stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
        if (result == Z_BUF_ERROR)
            result = Z_OK;
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END && out.size() <= limit ? out : QByteArray();
}

ImageProbe probeSvg(const QByteArray& data)
{
    constexpr int window = 64 * 1024;
    if (!probeReadable("svg"))
        return ImageProbe();
    ImageProbe probe;
    const bool isGzip = data.startsWith("\x1f\x8b");
    if (isGzip)
        probe.document = probeInflate(data, probeMaxSvgBytes);
    const QByteArray& text = isGzip ? probe.document : data;
    if (text.isEmpty() || text.size() > probeMaxSvgBytes)
        return ImageProbe();
    const QByteArray head = text.left(window);
    const int start = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArray body = head.mid(start).trimmed();
    if (!body.startsWith('<') || !head.contains("<svg"))
        return ImageProbe();
    probe.format = "svg";
    probe.decoding = ImageProbe::Decoding::ScaledClipped;
    return probe;
}

// The formats whose headers are read here; the suffix of a file in any other readable format is left to the
// reader of that format (see inspect).
bool probeIsKnownSuffix(const QString& suffix)
{
    static const QStringList known { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("ico"), QStringLiteral("cur"),
        QStringLiteral("icns"), QStringLiteral("webp"), QStringLiteral("tif"), QStringLiteral("tiff"),
        QStringLiteral("tga"), QStringLiteral("pbm"), QStringLiteral("pgm"), QStringLiteral("ppm"),
        QStringLiteral("xbm"), QStringLiteral("xpm"), QStringLiteral("wbmp"), QStringLiteral("mng"),
        QStringLiteral("svg"), QStringLiteral("svgz") };
    return known.contains(suffix);
}

} // namespace

ImageProbe ImageProbe::inspect(const QByteArray& data, const QString& suffix)
{
    if (data.isEmpty())
        return ImageProbe();
    const ProbeBytes b(data);
    const QString name = suffix.toLower();
    // Signatures first: the content decides, whatever the file is called.
    if (b.matches(0, probePngSignature, probePngSignatureLength))
        return probePng(b);
    if (b.matches(0, "\xFF\xD8\xFF", 3))
        return probeJpeg(b);
    if (b.matches(0, "GIF87a", 6) || b.matches(0, "GIF89a", 6))
        return probeGif(b);
    if (b.matches(0, "BM", 2))
        return probeBmp(b);
    if (b.matches(0, "\0\0\1\0", 4) || b.matches(0, "\0\0\2\0", 4))
        return probeIcon(b);
    if (b.matches(0, "icns", 4))
        return probeIcns(b);
    if (b.matches(0, "RIFF", 4) && b.matches(8, "WEBP", 4))
        return probeWebp(b);
    if (b.matches(0, "II*\0", 4) || b.matches(0, "MM\0*", 4))
        return probeTiff(b);
    if (b.matches(0, "\x8AMNG\r\n\x1A\n", 8))
        return probeMng(b);
    if (b.u8(0) == 'P' && b.u8(1) >= '1' && b.u8(1) <= '6')
        return probePnm(b);
    // Formats without a signature of their own, only as what the file is named.
    if (name == QLatin1String("svg") || name == QLatin1String("svgz"))
        return probeSvg(data);
    if (name == QLatin1String("tga"))
        return probeTga(b);
    if (name == QLatin1String("wbmp"))
        return probeWbmp(b);
    if (name == QLatin1String("xbm"))
        return probeXbm(data);
    if (name == QLatin1String("xpm"))
        return probeXpm(b, data);
    // A format of another plugin, for a file so named; gzip data never goes to a reader that would take it for
    // SVG.
    ImageProbe probe;
    const QByteArray format = name.toLatin1();
    if (!name.isEmpty() && !probeIsKnownSuffix(name) && probeReadable(format) && !data.startsWith("\x1f\x8b"))
        probe.format = format;
    return probe;
}

bool ImageProbe::fitsThumbnailBudget() const
{
    if (!isImage())
        return false;
    if (size.isValid() && qint64(size.width()) * size.height() > BookFormat::maxThumbnailSourcePixels)
        return false;
    return decodedBytes <= BookFormat::maxThumbnailDecodeBytes;
}
