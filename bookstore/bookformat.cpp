/*
 * Builds the JSON text, date formats and thumbnails that book answers carry. hashToJson writes its
 * text through appendJsonString and starts again with Qt's own writer when that one gives up. Date
 * formats come from the system locale and pass through normalizeDateFormat. Making a thumbnail is
 * left to ThumbnailMaker, while a stored one is first measured by ImageProbe and only then decoded
 * here. The functions share no changing state.
 */
#include "bookformat.h"
#include "imageprobe.h"
#include "thumbnailmaker.h"

#include <QBuffer>
#include <QImageReader>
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
                // A high surrogate must be followed by its low half, and the pair is then stepped
                // over as one. A low surrogate that turns up here has no partner before it, so it
                // fails as well.
                if (!QChar::isHighSurrogate(u) || i + 1 >= size || !unit[i + 1].isLowSurrogate())
                    return false;
                ++i;
            }
            continue;
        }
        // Runs without anything to escape are copied whole.
        out->append(unit + runStart, i - runStart);
        // The next run begins after the escaped character, which is written below in its escaped
        // form instead.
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
    // Two for the braces, then six for each member: four quotes, a colon and a comma. {"a":"b"} is
    // counted as 2 + 1 + 1 + 6 = 10 and takes 9, as the first member has no comma. The sixteenth
    // added below leaves some room for escapes; a text with more of them just makes the string
    // grow.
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
        // After one failure no more text is converted; the loop runs out and its result is
        // dropped.
        isWritten = isWritten && appendJsonString(&json, key);
        json.append(QLatin1String("\":\""));
        isWritten = isWritten && appendJsonString(&json, hash.value(key));
        json.append(QLatin1Char('"'));
    }
    json.append(QLatin1Char('}'));
    if (isWritten)
        return json;
    // Starts over from the hash, since the text built so far may break off inside a string.
    QJsonObject object;
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString systemDateFormat()
{
    return normalizeDateFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
}

// Works on the locale's own letters: "M/d/yy" becomes "M/d/yyyy", then "M/dd/yyyy", then
// "MM/dd/yyyy". A day or month that already has two letters is left alone.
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

QByteArray thumbnailFromData(const QByteArray& data, const QString& format)
{
    return ThumbnailMaker().make(data, format).bytes;
}

QByteArray thumbnailFromFile(const QString& path, const QString& format)
{
    return ThumbnailMaker().makeFromFile(path, format).bytes;
}

// The checks run from cheap to costly: the byte count, then the probe's reading of the header
// values, then the decoding. A picture of 96 by 96 passes, one 97 wide does not, and a negative
// decoded size is refused like one over the limit.
QImage thumbnailPicture(const QByteArray& bytes, const QString& suffix)
{
    // Decoded here, on the caller's thread: a picture no larger than a thumbnail costs little, and the bytes
    // are read ahead to make sure it is one, whatever a crafted book holds in their place.
    constexpr qint64 maxShownBytes = 4LL * 1024 * 1024;
    if (bytes.isEmpty() || bytes.size() > maxStoredThumbnailBytes)
        return QImage();
    const ImageProbe probe = ImageProbe::inspect(bytes, suffix);
    if (!probe.isImage() || !probe.size.isValid() || probe.size.width() > thumbnailSide
        || probe.size.height() > thumbnailSide || probe.decodedBytes < 0 || probe.decodedBytes > maxShownBytes)
        return QImage();
    // QBuffer wants a non-const array, and the array and buffer must both outlive the reader that
    // draws on them.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, probe.format);
    // Holds the reader to the format the probe found, so that the bytes are not decoded as some
    // other format than the one measured.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace BookFormat
