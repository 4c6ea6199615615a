#include "bookformat.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

namespace BookFormat {

bool appendJsonString(QString* out, const QString& text)
{
    static const char hexDigits[] = "0123456789abcdef";
    constexpr ushort firstPrintable = 0x20;
    const QChar* unit = text.constData();
    const int size = text.size();
    int runStart = 0;
    for (int i = 0; i < size; ++i) {
        const ushort u = unit[i].unicode();
        if (u >= firstPrintable && u != '"' && u != '\\') {
            if (QChar::isSurrogate(u)) {
                if (!QChar::isHighSurrogate(u) || i + 1 >= size || !unit[i + 1].isLowSurrogate())
                    return false;
                ++i;
            }
            continue;
        }
        // Runs without anything to escape are copied whole.
        out->append(unit + runStart, i - runStart);
        runStart = i + 1;
        out->append(QLatin1Char('\\'));
        switch (u) {
        case '"':
        case '\\':
            out->append(QChar(u));
            break;
        case '\b':
            out->append(QLatin1Char('b'));
            break;
        case '\f':
            out->append(QLatin1Char('f'));
            break;
        case '\n':
            out->append(QLatin1Char('n'));
            break;
        case '\r':
            out->append(QLatin1Char('r'));
            break;
        case '\t':
            out->append(QLatin1Char('t'));
            break;
        default:
            out->append(QLatin1String("u00"));
            out->append(QLatin1Char(hexDigits[u >> 4]));
            out->append(QLatin1Char(hexDigits[u & 0xF]));
            break;
        }
    }
    out->append(unit + runStart, size - runStart);
    return true;
}

QString hashToJson(const QHash<QString, QString>& hash)
{
    // Written by hand rather than through QJsonDocument: the tree answer carries megabytes of text, and the
    // document would copy and convert it three times. The members are sorted by name, as QJsonObject does.
    QStringList keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    qsizetype length = 2;
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
        length += it.key().size() + it.value().size() + 6;
    QString json;
    json.reserve(int(length + length / 16));
    json.append(QLatin1Char('{'));
    bool isWritten = true;
    for (const QString& key : qAsConst(keys)) {
        if (json.size() > 1)
            json.append(QLatin1Char(','));
        json.append(QLatin1Char('"'));
        isWritten = isWritten && appendJsonString(&json, key);
        json.append(QLatin1String("\":\""));
        isWritten = isWritten && appendJsonString(&json, hash.value(key));
        json.append(QLatin1Char('"'));
    }
    json.append(QLatin1Char('}'));
    if (isWritten)
        return json;
    QJsonObject object;
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString systemDateFormat()
{
    return normalizeDateFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
}

QString normalizeDateFormat(const QString& localeFormat)
{
    QString format = localeFormat;
    if (!format.contains(QLatin1String("yyyy"), Qt::CaseInsensitive))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    QString dayLetters;
    QString monthLetters;
    for (const QChar c : qAsConst(format)) {
        if (c.toLower() == QLatin1Char('d'))
            dayLetters += c;
        else if (c.toUpper() == QLatin1Char('M'))
            monthLetters += c;
    }
    if (dayLetters.isEmpty() || monthLetters.isEmpty())
        return QString::fromLatin1(fallbackDateFormat);
    if (dayLetters.size() != 2)
        format.replace(dayLetters, QLatin1String("dd"));
    if (monthLetters.size() != 2)
        format.replace(monthLetters, QLatin1String("MM"));
    return format;
}

QString dateTimeFormat(const QString& dateFormat)
{
    return dateFormat + QLatin1String(timeOfDaySuffix);
}

QStringList readableImageFormats()
{
    QStringList names;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray& format : formats)
        names.append(QString::fromLatin1(format).toLower());
    return names;
}

bool isThumbnailSuffix(const QString& suffix)
{
    return !suffix.isEmpty() && readableImageFormats().contains(suffix.toLower());
}

namespace {

QByteArray bookFormatWritableFormat(const QString& format)
{
    const QByteArray wanted = format.toLower().toUtf8();
    if (!wanted.isEmpty() && QImageWriter::supportedImageFormats().contains(wanted))
        return wanted;
    return QByteArray(thumbnailFallbackFormat);
}

// The PNG header: the 8-byte signature, then the IHDR chunk (length, type, width, height, depth, colour
// type, compression, filter, interlace method).
constexpr int bookFormatPngChunkTypeOffset = 12;
constexpr int bookFormatPngInterlaceOffset = 28;
constexpr int bookFormatHeaderLength = bookFormatPngInterlaceOffset + 1;

// Bytes of one pixel once decoded; readers that cannot tell are counted as 32-bit.
qint64 bookFormatBytesPerPixel(QImage::Format format)
{
    constexpr int defaultBits = 32;
    constexpr int bitsPerByte = 8;
    const int bits = format == QImage::Format_Invalid ? defaultBits : QImage::toPixelFormat(format).bitsPerPixel();
    return qMax(1, (bits + bitsPerByte - 1) / bitsPerByte);
}

// Whether the reader decodes straight to a small size, holding a few rows rather than the whole picture.
// JPEG does (DCT scaling); Qt's PNG reader does for 8-bit pictures that are not interlaced and otherwise
// decodes whole and scales afterwards; the other readers always decode whole.
// `header` is the start of the file.
bool bookFormatDecodesScaled(QImageReader& reader, const QByteArray& header)
{
    const QByteArray format = reader.format();
    if (format == "jpeg" || format == "jpg")
        return true;
    if (format != "png" || bookFormatBytesPerPixel(reader.imageFormat()) > 4)
        return false;
    return header.size() > bookFormatPngInterlaceOffset && header.mid(bookFormatPngChunkTypeOffset, 4) == "IHDR"
        && header.at(bookFormatPngInterlaceOffset) == 0;
}

// Cuts the centred square of `image` and scales it to the thumbnail side; the square is a view of the
// image's own pixels where their layout allows, so no second picture-sized buffer is made.
QImage bookFormatSquare(const QImage& image)
{
    const int side = qMin(image.width(), image.height());
    const int left = image.width() / 2 - side / 2;
    const int top = image.height() / 2 - side / 2;
    constexpr int bitsPerByte = 8;
    QImage square;
    if (image.depth() >= bitsPerByte && image.colorCount() == 0)
        square = QImage(image.constScanLine(top) + left * (image.depth() / bitsPerByte), side, side,
            image.bytesPerLine(), image.format());
    else
        square = image.copy(left, top, side, side);
    const QImage scaled = square.scaled(thumbnailSide, thumbnailSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // scaled() hands the view itself back when the square already has the thumbnail's side, and the view
    // must not outlive `image`.
    return scaled.constBits() == square.constBits() ? square.copy() : scaled;
}

QByteArray bookFormatThumbnail(QImageReader& reader, const QByteArray& header, const QString& format)
{
    // Pictures whose longer side is more than this times the shorter are decoded whole: scaled to the
    // thumbnail's side their longer side alone would make a large image.
    constexpr qint64 maxScaledAspect = 64;
    const QSize size = reader.size();
    const qint64 pixels = size.isValid() ? qint64(size.width()) * qint64(size.height()) : 0;
    if (pixels > maxThumbnailSourcePixels)
        return QByteArray();
    const qint64 shorter = size.isValid() ? qMin(size.width(), size.height()) : 0;
    const qint64 longer = size.isValid() ? qMax(size.width(), size.height()) : 0;
    const bool isLarger = size.isValid() && longer > thumbnailSide;
    const bool isScaled = isLarger && shorter >= thumbnailSide && longer <= shorter * maxScaledAspect
        && bookFormatDecodesScaled(reader, header);

    QImage image;
    if (isScaled) {
        if (reader.supportsOption(QImageIOHandler::ClipRect)) {
            // JPEG cuts and scales in one pass.
            reader.setClipRect(QRect(
                size.width() / 2 - int(shorter) / 2, size.height() / 2 - int(shorter) / 2, int(shorter), int(shorter)));
            reader.setScaledSize(QSize(thumbnailSide, thumbnailSide));
        } else {
            // Scaled whole to the thumbnail's side on its shorter edge; the square is cut from that.
            reader.setScaledSize(size.width() < size.height()
                    ? QSize(thumbnailSide, int(qint64(thumbnailSide) * size.height() / size.width()))
                    : QSize(int(qint64(thumbnailSide) * size.width() / size.height()), thumbnailSide));
        }
        if (!reader.read(&image))
            return QByteArray();
    } else {
        // Decoded whole: the decoded size must fit the cap. A reader that cannot tell the size before
        // decoding (the text formats) is held to it through the file's length, at least one byte a pixel.
        const qint64 decodedPixels = size.isValid() ? pixels : (reader.device() ? reader.device()->size() : 0);
        if (decodedPixels * bookFormatBytesPerPixel(reader.imageFormat()) > maxThumbnailDecodeBytes)
            return QByteArray();
        if (!reader.read(&image))
            return QByteArray();
    }
    if (image.isNull())
        return QByteArray();
    if (image.width() > thumbnailSide || image.height() > thumbnailSide)
        image = bookFormatSquare(image);

    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, bookFormatWritableFormat(format).constData()))
        return QByteArray();
    return encoded;
}

} // namespace

QByteArray thumbnailFromData(const QByteArray& data, const QString& format)
{
    if (data.isEmpty() || data.size() > maxThumbnailContentBytes)
        return QByteArray();
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return bookFormatThumbnail(reader, data.left(bookFormatHeaderLength), format);
}

QByteArray thumbnailFromFile(const QString& path, const QString& format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray header = file.read(bookFormatHeaderLength);
    file.close();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return bookFormatThumbnail(reader, header, format);
}

} // namespace BookFormat
