/*
 * Builds characters from lines and curves in unit coordinates, with y growing downwards from the
 * top at 0 to the baseline at 6, and strokes a whole text with one pen. draw() scales and moves
 * each glyph's path before the pen is applied, so the stroke width does not grow with the text
 * height. A character without a case here gives an empty path, which draw() accepts for white
 * space alone.
 */
#include "strokefont.h"
#include <QPainter>

QPainterPath StrokeFont::glyph(QChar c)
{
    QPainterPath p;
    switch (c.toUpper().unicode()) {
    case '0':
    case 'O':
        p.addRoundedRect(QRectF(0, 0, 4, 6), 2, 2);
        break;
    case '1':
        p.moveTo(0.7, 1.5);
        p.lineTo(2.3, 0);
        p.lineTo(2.3, 6);
        break;
    case '2':
        p.moveTo(0.3, 1.5);
        // Control points may lie outside the box because the curve only leans towards them:
        // halfway along, y is (1.5 - 1.5 - 1.2 + 1.7) / 8, about 0.06, so the top stays inside.
        p.cubicTo(0.5, -0.5, 3.7, -0.4, 3.7, 1.7);
        p.cubicTo(3.7, 3.1, 0.4, 4.4, 0.2, 6);
        p.lineTo(3.8, 6);
        break;
    case '3':
        p.moveTo(0.3, 0.9);
        p.cubicTo(1.2, -0.3, 3.6, -0.1, 3.6, 1.5);
        p.cubicTo(3.6, 2.6, 2.6, 2.9, 1.6, 2.9);
        p.cubicTo(2.9, 2.9, 3.8, 3.4, 3.8, 4.4);
        p.cubicTo(3.8, 6.3, 0.9, 6.5, 0.2, 5.1);
        break;
    case '4':
        p.moveTo(2.9, 6);
        p.lineTo(2.9, 0);
        p.lineTo(0.1, 4.3);
        p.lineTo(3.9, 4.3);
        break;
    case '5':
        p.moveTo(3.5, 0);
        p.lineTo(0.6, 0);
        p.lineTo(0.3, 2.8);
        p.cubicTo(1.0, 2.2, 3.8, 2.0, 3.8, 4.2);
        p.cubicTo(3.8, 6.4, 0.9, 6.4, 0.2, 5.2);
        break;
    case '6':
        p.moveTo(3.3, 0.4);
        p.cubicTo(1.0, -0.5, 0.2, 1.8, 0.2, 4.2);
        p.addEllipse(QRectF(0.2, 2.5, 3.6, 3.5));
        break;
    case '7':
        p.moveTo(0.2, 0);
        p.lineTo(3.8, 0);
        p.lineTo(1.4, 6);
        break;
    case '8':
        p.addEllipse(QRectF(0.5, 0, 3, 2.8));
        p.addEllipse(QRectF(0.2, 2.8, 3.6, 3.2));
        break;
    case '9':
        p.addEllipse(QRectF(0.2, 0, 3.6, 3.5));
        p.moveTo(3.8, 1.8);
        p.cubicTo(3.8, 4.2, 3.0, 6.5, 0.7, 5.6);
        break;
    case '+':
        p.moveTo(2, 1.2);
        p.lineTo(2, 4.8);
        p.moveTo(0.2, 3);
        p.lineTo(3.8, 3);
        break;
    case 'A':
        p.moveTo(0.1, 6);
        p.lineTo(2, 0);
        p.lineTo(3.9, 6);
        p.moveTo(0.8, 4);
        p.lineTo(3.2, 4);
        break;
    case 'B':
        // Drawn in one stroke: middle bar, upper bowl, stem downwards, then the lower bowl back to
        // the bar.
        p.moveTo(0.3, 2.9);
        p.lineTo(2.0, 2.9);
        p.cubicTo(3.9, 2.9, 3.9, 0, 2.0, 0);
        p.lineTo(0.3, 0);
        p.lineTo(0.3, 6);
        p.lineTo(2.2, 6);
        p.cubicTo(4.4, 6, 4.4, 2.9, 2.2, 2.9);
        break;
    case 'C':
        p.moveTo(3.8, 1.0);
        p.cubicTo(2.8, -0.4, 0, -0.3, 0, 3);
        p.cubicTo(0, 6.3, 2.8, 6.4, 3.8, 5.0);
        break;
    case 'D':
        p.moveTo(0.3, 0);
        p.lineTo(0.3, 6);
        p.lineTo(1.5, 6);
        p.cubicTo(4.4, 6, 4.4, 0, 1.5, 0);
        // Draws the top edge back to the stem and joins the corner there.
        p.closeSubpath();
        break;
    case 'F':
        p.moveTo(3.8, 0);
        p.lineTo(0.3, 0);
        p.lineTo(0.3, 6);
        p.moveTo(0.3, 2.8);
        p.lineTo(3.0, 2.8);
        break;
    case 'I':
        p.moveTo(2, 0);
        p.lineTo(2, 6);
        p.moveTo(0.8, 0);
        p.lineTo(3.2, 0);
        p.moveTo(0.8, 6);
        p.lineTo(3.2, 6);
        break;
    case 'L':
        p.moveTo(0.4, 0);
        p.lineTo(0.4, 6);
        p.lineTo(3.8, 6);
        break;
    case 'P':
    case 'R':
        p.moveTo(0.3, 6);
        p.lineTo(0.3, 0);
        p.lineTo(2.1, 0);
        p.cubicTo(4.3, 0, 4.3, 3.3, 2.1, 3.3);
        p.lineTo(0.3, 3.3);
        if (c.toUpper() == QLatin1Char('R')) {
            p.moveTo(2.0, 3.3);
            p.lineTo(3.8, 6);
        }
        break;
    case 'S':
        p.moveTo(3.6, 0.9);
        p.cubicTo(2.8, -0.3, 0.3, -0.2, 0.3, 1.5);
        p.cubicTo(0.3, 3.3, 3.8, 2.6, 3.8, 4.5);
        p.cubicTo(3.8, 6.4, 0.9, 6.4, 0.2, 5.1);
        break;
    case 'T':
        p.moveTo(0, 0);
        p.lineTo(4, 0);
        p.moveTo(2, 0);
        p.lineTo(2, 6);
        break;
    case 'X':
        p.moveTo(0.2, 0);
        p.lineTo(3.8, 6);
        p.moveTo(3.8, 0);
        p.lineTo(0.2, 6);
        break;
    case 'Z':
        p.moveTo(0.3, 0);
        p.lineTo(3.7, 0);
        p.lineTo(0.3, 6);
        p.lineTo(3.7, 6);
        break;
    default:
        break;
    }
    return p;
}

void StrokeFont::draw(
    QPainter& painter, const QString& text, QPointF centre, qreal height, const QColor& colour, qreal stroke)
{
    if (text.isEmpty())
        return;
    const qreal scale = height / glyphHeight;
    // Gaps count between characters only. Two characters at height 12 have scale 2 and width (2 *
    // 4 + 1.5) * 2 = 19, so the first starts 9.5 left of the centre.
    const qreal width = (text.size() * glyphWidth + (text.size() - 1) * glyphGap) * scale;
    QPainterPath all;
    qreal x = centre.x() - width / 2;
    for (const QChar c : text) {
        // QTransform applies the last call first: the glyph is scaled about its own corner and
        // then moved. The other way round the offset would be scaled too.
        QTransform place;
        place.translate(x, centre.y() - height / 2);
        place.scale(scale, scale);
        const QPainterPath shape = glyph(c);
        // A missing glyph ends the program instead of leaving a hole in a label; white space just
        // advances x.
        if (shape.isEmpty() && !c.isSpace())
            qFatal("the stroke font has no glyph for '%c'", c.toLatin1());
        all.addPath(place.map(shape));
        x += (glyphWidth + glyphGap) * scale;
    }
    painter.save();
    // drawPath() would otherwise fill the shapes with the caller's brush, which restore() brings
    // back with the pen.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(all);
    painter.restore();
}
