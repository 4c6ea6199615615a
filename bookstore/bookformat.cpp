#include "bookformat.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

namespace BookFormat {

namespace {
// Appends `text` as the body of a JSON string in the form Qt's JSON writer gives it. False, with `out`
// partly written, for a lone surrogate, whose form is left to Qt.
bool formatAppendJsonString(QString* out, const QString& text)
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
} // namespace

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
        isWritten = isWritten && formatAppendJsonString(&json, key);
        json.append(QLatin1String("\":\""));
        isWritten = isWritten && formatAppendJsonString(&json, hash.value(key));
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

QByteArray bookFormatThumbnail(QImageReader& reader, const QString& format)
{
    const QSize size = reader.size();
    // Readers that cannot tell the size without decoding are the small text formats; the rest are checked.
    if (size.isValid() && qint64(size.width()) * qint64(size.height()) > maxThumbnailSourcePixels)
        return QByteArray();

    QImage image;
    if (size.isValid() && (size.width() > thumbnailSide || size.height() > thumbnailSide)) {
        const int side = qMin(size.width(), size.height());
        reader.setClipRect(QRect(size.width() / 2 - side / 2, size.height() / 2 - side / 2, side, side));
        // JPEG decodes straight to the small size; the others decode the square and are scaled here.
        if (reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(QSize(thumbnailSide, thumbnailSide));
        if (!reader.read(&image))
            return QByteArray();
        if (image.size() != QSize(thumbnailSide, thumbnailSide))
            image = image.scaled(thumbnailSide, thumbnailSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
        if (!reader.read(&image))
            return QByteArray();
        if (image.width() > thumbnailSide || image.height() > thumbnailSide) {
            const int side = qMin(image.width(), image.height());
            image = image.copy(image.width() / 2 - side / 2, image.height() / 2 - side / 2, side, side)
                        .scaled(thumbnailSide, thumbnailSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
    }
    if (image.isNull())
        return QByteArray();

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
    if (data.isEmpty())
        return QByteArray();
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return bookFormatThumbnail(reader, format);
}

QByteArray thumbnailFromFile(const QString& path, const QString& format)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return bookFormatThumbnail(reader, format);
}

} // namespace BookFormat
