#include "sealedtextbrowser.h"
#include <QDir>
#include <QFileInfo>
#include <QImage>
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
    if (!pictureFolder.isEmpty() && !fileName.isEmpty()) {
        const QFileInfo file(QDir(pictureFolder).filePath(fileName));
        // A regular file only: a FIFO or a device there would be read without end.
        if (file.isFile() && !file.isSymLink() && file.size() <= maxPictureBytes) {
            const QImage picture(file.filePath());
            if (!picture.isNull())
                return picture;
        }
    }
    return sealedBlankPicture();
}
