#include "bookformat.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace BookFormat {

QString hashToJson(const QHash<QString, QString>& hash)
{
    // QJsonObject keeps its members sorted by name, which the peers' parsers do not need but tests do.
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
