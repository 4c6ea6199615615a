#include "sealedtextbrowser.h"
#include "bookstore/imageprobe.h"
#include "displaytexts.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTextDocument>
#include <QUrl>

namespace {
// Elements that hold nothing, or that the next one of their kind closes, add no level.
bool sealedIsFlatElement(const QString& html, int from, int to)
{
    static const QStringList flat { QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr"),
        QStringLiteral("meta"), QStringLiteral("link"), QStringLiteral("input"), QStringLiteral("col"),
        QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("wbr"), QStringLiteral("param"),
        QStringLiteral("p"), QStringLiteral("li"), QStringLiteral("tr"), QStringLiteral("td"), QStringLiteral("th"),
        QStringLiteral("dt"), QStringLiteral("dd"), QStringLiteral("option") };
    const QStringRef name = html.midRef(from, to - from);
    for (const QString& element : flat) {
        if (name.compare(element, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// What a picture that may not be read shows: nothing. An empty image would not do, the text layout then
// reads the picture's path itself.
QImage sealedBlankPicture()
{
    QImage blank(1, 1, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    return blank;
}
} // namespace

SealedTextBrowser::SealedTextBrowser(QWidget* parent) : QTextBrowser(parent) { }

void SealedTextBrowser::setPictureFolder(const QString& folder)
{
    pictureFolder = folder;
}

void SealedTextBrowser::showHtml(const QString& html)
{
    pictures.clear();
    picturesBytes = 0;
    setWordWrapMode(wrapModeFor(html));
    if (nestingDepth(html, maxNesting) > maxNesting)
        setPlainText(html);
    else
        setHtml(html);
}

int SealedTextBrowser::nestingDepth(const QString& html, int limit)
{
    int depth = 0;
    int deepest = 0;
    int close = -1;
    const int size = html.size();
    for (int at = html.indexOf(QLatin1Char('<')); at >= 0 && at + 1 < size;
         at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const bool isClosing = html.at(at + 1) == QLatin1Char('/');
        int nameEnd = at + (isClosing ? 2 : 1);
        const int nameStart = nameEnd;
        while (nameEnd < size && html.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        if (nameEnd == nameStart || sealedIsFlatElement(html, nameStart, nameEnd))
            continue;
        if (isClosing) {
            depth = qMax(0, depth - 1);
            continue;
        }
        // The next '>' is looked for again only once the scan has passed it, so that the scan stays linear.
        if (close < nameEnd)
            close = html.indexOf(QLatin1Char('>'), nameEnd);
        if (close < 0)
            break;
        if (html.at(close - 1) == QLatin1Char('/'))
            continue;
        deepest = qMax(deepest, ++depth);
        if (deepest > limit)
            break;
    }
    return deepest;
}

QVariant SealedTextBrowser::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource)
        return QString(QLatin1Char(' '));
    // Only the file name counts: a picture of the text is one of the folder's files, whatever path it names.
    const QString fileName = QFileInfo(name.path()).fileName();
    if (pictureFolder.isEmpty() || fileName.isEmpty())
        return sealedBlankPicture();
    const auto known = pictures.constFind(fileName);
    if (known != pictures.constEnd())
        return known->isNull() ? sealedBlankPicture() : *known;
    const QImage picture = decodedPicture(QDir(pictureFolder).filePath(fileName), maxShownPictureBytes - picturesBytes);
    pictures.insert(fileName, picture);
    if (picture.isNull())
        return sealedBlankPicture();
    picturesBytes += picture.sizeInBytes();
    return picture;
}

QImage SealedTextBrowser::decodedPicture(const QString& path, qint64 budget) const
{
    const QFileInfo info(path);
    // A regular file only: a FIFO or a device there would be read without end.
    if (!info.isFile() || info.isSymLink() || info.size() > maxPictureBytes)
        return QImage();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QByteArray bytes = file.read(maxPictureBytes);
    // The picture's own headers say what decoding it takes, before any reader is handed its bytes.
    const ImageProbe probe = ImageProbe::inspect(bytes, info.suffix());
    if (!probe.isImage() || !probe.size.isValid())
        return QImage();
    const qint64 pixels = qint64(probe.size.width()) * probe.size.height();
    // A reader that would scale for a thumbnail decodes the whole picture here, at 32 bits a pixel.
    constexpr qint64 wholeBytesPerPixel = 4;
    const qint64 decodedBytes
        = probe.decoding == ImageProbe::Decoding::Whole ? probe.decodedBytes : pixels * wholeBytesPerPixel;
    if (pixels > maxPicturePixels || decodedBytes < 0 || decodedBytes > maxPictureDecodedBytes || decodedBytes > budget)
        return QImage();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, probe.format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
