#include "artwork.h"
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>

ArtworkEntry ArtworkEntry::parse(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral("^(img/\\S.*\\S) (\\d+) (\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(line.trimmed());
    if (!match.hasMatch())
        return {};
    return { match.captured(1), QSize(match.captured(2).toInt(), match.captured(3).toInt()) };
}

QString ArtworkEntry::name() const
{
    return QFileInfo(path).completeBaseName();
}

bool Artwork::knows(const ArtworkEntry& entry)
{
    return entry.isValid();
}

QImage Artwork::draw(const ArtworkEntry& entry)
{
    QImage image(entry.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3d, 0x7c, 0xc9));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), entry.size), 20, 20, Qt::RelativeSize);
    return image;
}

QVector<QImage> Artwork::animation(const ArtworkEntry& entry)
{
    return { draw(entry) };
}
