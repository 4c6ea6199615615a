/*
 * Paints the program's icons and the frames of a busy bar from code. ArtworkEntry::parse turns a
 * list line into a path and a size; the base name of the path selects a recipe in a table built
 * once, and Artwork::draw scales the recipe's design grid to the wanted size and lets it paint on
 * a transparent image. The busy bar has no recipe: knows() accepts its name, but its frames come
 * from animation(). The shape helpers leave their pen and brush set on the painter, so a drawing
 * sets its own before each shape that needs another.
 */
#include "artwork.h"
#include "strokefont.h"
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QtMath>
#include <functional>

namespace {
// The one palette of every image.
const QColor artInk(0x2b, 0x3a, 0x4a);
const QColor artBlue(0x3b, 0x82, 0xc4);
const QColor artBlueDark(0x2a, 0x62, 0x9a);
const QColor artBlueLight(0x9c, 0xc5, 0xea);
const QColor artGreen(0x3f, 0xa3, 0x4d);
const QColor artGreenDark(0x2e, 0x7d, 0x3a);
const QColor artRed(0xd9, 0x44, 0x3a);
const QColor artRedDark(0xa8, 0x32, 0x2b);
const QColor artOrange(0xf0, 0x96, 0x2a);
const QColor artYellow(0xf5, 0xc5, 0x42);
const QColor artYellowDark(0xc9, 0x97, 0x1c);
const QColor artTeal(0x2b, 0xa7, 0xa0);
const QColor artPurple(0x8a, 0x5c, 0xc2);
const QColor artBrown(0x9a, 0x6a, 0x3c);
const QColor artGray(0x8a, 0x96, 0xa3);
const QColor artGrayDark(0x5f, 0x6b, 0x78);
const QColor artGrayLight(0xe3, 0xe8, 0xed);
const QColor artPaper(0xff, 0xff, 0xff);
// The opaque ground of the busy bar's frames, which carry no alpha channel.
const QColor artWindow(0xf0, 0xf0, 0xf0);

constexpr qreal artDesign = 100.0; // most drawings are made on a 100 by 100 canvas and scaled to their size

// Round caps reach half the width past each end of a line: a 12 wide line ends 6 units beyond its
// points, which drawings near the canvas edge must allow for.
QPen artPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Without a pen the shape covers exactly its own geometry. The brush stays in force until the next
// artFill or artStroke, so several shapes may follow one call.
void artFill(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
}

// A stroke is centred on its path, so half of it lies outside: the 7 wide frame of drawFieldLine
// on a rectangle from 6 to 94 reaches from 2.5 to 97.5.
void artStroke(QPainter& p, const QColor& colour, qreal width)
{
    p.setPen(artPen(colour, width));
    p.setBrush(Qt::NoBrush);
}

// ---- shared shapes -------------------------------------------------------------------------------------

void artBook(QPainter& p, const QRectF& r, const QColor& cover, const QColor& spine)
{
    // All measures are fractions of the rectangle, and the parts are laid from back to front: back
    // cover, pages, front cover, spine, label. For a width of 70 the front cover is 63 wide and
    // the spine 14.
    const qreal w = r.width();
    const qreal h = r.height();
    artFill(p, artGrayLight);
    p.drawRoundedRect(QRectF(r.left() + w * 0.12, r.top() + h * 0.06, w * 0.86, h * 0.92), w * 0.06, w * 0.06);
    artFill(p, artPaper);
    // The page strip starts 0.14 of the height above the bottom, and the front cover drawn later
    // ends 0.12 above it, so only the lower part of the strip shows.
    p.drawRect(QRectF(r.left() + w * 0.14, r.bottom() - h * 0.14, w * 0.8, h * 0.07));
    artFill(p, cover);
    p.drawRoundedRect(QRectF(r.left(), r.top(), w * 0.9, h * 0.88), w * 0.08, w * 0.08);
    artFill(p, spine);
    p.drawRoundedRect(QRectF(r.left(), r.top(), w * 0.2, h * 0.88), w * 0.08, w * 0.08);
    // Squares the right half of the spine, whose rounded corners would otherwise let the cover
    // show through beside a straight edge. The left corners stay round to match the cover.
    p.drawRect(QRectF(r.left() + w * 0.1, r.top(), w * 0.1, h * 0.88));
    artFill(p, artPaper);
    p.drawRoundedRect(QRectF(r.left() + w * 0.34, r.top() + h * 0.16, w * 0.44, h * 0.16), w * 0.03, w * 0.03);
}

// Cuts a transparent gap round the shape to come, so it stands apart on light and dark grounds alike.
void artClearGap(QPainter& p, const std::function<void()>& shape)
{
    // The Clear mode erases whatever the shape covers, including things drawn earlier, so the gap
    // has to be cut before the new shape is painted. save and restore keep the mode, and the pen
    // and brush the callback sets, from leaking into later drawing.
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    shape();
    p.restore();
}

// The gap is 4 units wide: a badge of radius 22 at x = 74 clears up to x = 100, the very edge of
// the design canvas.
void artBadgeCircle(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour)
{
    artClearGap(p, [&] {
        // The colour has no effect in Clear mode, but a brush must be set for the inside of the
        // circle to be erased.
        artFill(p, Qt::black);
        p.drawEllipse(centre, radius + 4, radius + 4);
    });
    artFill(p, colour);
    p.drawEllipse(centre, radius, radius);
}

// The arm length excludes the round caps: with half = 22 and width = 12 the plus reaches 28 units
// from its centre.
void artPlus(QPainter& p, const QPointF& c, qreal half, qreal width, const QColor& colour)
{
    artStroke(p, colour, width);
    p.drawLine(QPointF(c.x() - half, c.y()), QPointF(c.x() + half, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - half), QPointF(c.x(), c.y() + half));
}

// half is measured along each axis, so the arms are longer than it: for 17 their ends lie about 24
// units from the centre, and a width of 11 adds 5.5 more for the cap.
void artCross(QPainter& p, const QPointF& c, qreal half, qreal width, const QColor& colour)
{
    artStroke(p, colour, width);
    p.drawLine(QPointF(c.x() - half, c.y() - half), QPointF(c.x() + half, c.y() + half));
    p.drawLine(QPointF(c.x() + half, c.y() - half), QPointF(c.x() - half, c.y() + half));
}

// The three points are fractions of size around c. For size 52 at (50, 50) the tick runs from (24,
// 51) down to about (43, 69) and up to (77, 32). A single path gives the bend a rounded join.
void artCheck(QPainter& p, const QPointF& c, qreal size, qreal width, const QColor& colour)
{
    artStroke(p, colour, width);
    QPainterPath path;
    path.moveTo(c.x() - size * 0.5, c.y() + size * 0.02);
    path.lineTo(c.x() - size * 0.14, c.y() + size * 0.36);
    path.lineTo(c.x() + size * 0.52, c.y() - size * 0.34);
    p.drawPath(path);
}

// The outline has 32 points, four to a tooth: two on the outer radius, then two on the inner one.
// Joining them by straight lines gives teeth with slanted sides.
void artGear(QPainter& p, const QPointF& c, qreal outer, const QColor& colour)
{
    constexpr int teeth = 8;
    QPainterPath path;
    const qreal inner = outer * 0.78;
    for (int i = 0; i < teeth * 4; ++i) {
        // Half a step back centres the first tooth on the x axis: the step is 11.25 degrees, so
        // points 0 and 1 lie at -5.625 and +5.625 degrees.
        const qreal angle = (i - 0.5) * M_PI * 2 / (teeth * 4);
        const qreal radius = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF point(c.x() + radius * qCos(angle), c.y() + radius * qSin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    path.addEllipse(c, outer * 0.34, outer * 0.34);
    // Under the odd-even rule the circle inside the outline counts as outside, which leaves the
    // hub transparent. For an outer radius of 44 the hole has a radius of about 15.
    path.setFillRule(Qt::OddEvenFill);
    artFill(p, colour);
    p.drawPath(path);
}

QPainterPath artBellPath(const QPointF& c, qreal s)
{
    // A bell about s wide, its top at c.y() - s/2.
    QPainterPath path;
    const qreal top = c.y() - s * 0.42;
    // The rim is where both flanks end; closing the path draws it as a straight line, which
    // artBell then covers with its bar.
    const qreal rim = c.y() + s * 0.28;
    path.moveTo(c.x() - s * 0.5, rim);
    // Left flank, dome and right flank: the third curve mirrors the first about c.x(), so a change
    // to one needs the same change in the other.
    path.cubicTo(c.x() - s * 0.36, rim - s * 0.1, c.x() - s * 0.36, rim - s * 0.2, c.x() - s * 0.34, c.y() - s * 0.1);
    path.cubicTo(c.x() - s * 0.32, top, c.x() + s * 0.32, top, c.x() + s * 0.34, c.y() - s * 0.1);
    path.cubicTo(c.x() + s * 0.36, rim - s * 0.2, c.x() + s * 0.36, rim - s * 0.1, c.x() + s * 0.5, rim);
    path.closeSubpath();
    return path;
}

void artBell(QPainter& p, const QPointF& c, qreal s, const QColor& body, const QColor& dark)
{
    // The clapper goes first because the body and the bar must cover its top: it spans 0.24 to
    // 0.48 of s below the centre, and what shows starts at 0.32, under the bar.
    artFill(p, dark);
    p.drawEllipse(QPointF(c.x(), c.y() + s * 0.36), s * 0.12, s * 0.12);
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.44), s * 0.07, s * 0.07);
    artFill(p, body);
    p.drawPath(artBellPath(c, s));
    artFill(p, dark);
    p.drawRoundedRect(QRectF(c.x() - s * 0.5, c.y() + s * 0.24, s, s * 0.08), s * 0.04, s * 0.04);
}

void artMagnifier(QPainter& p, const QPointF& c, qreal r, const QColor& rim, const QColor& glass)
{
    // The handle is drawn before the lens so that the rim covers its inner cap. Its start, 0.8 r
    // along both axes, is about 1.13 r from the centre, within the rim's stroke from 0.86 r to
    // 1.14 r.
    artStroke(p, rim.darker(130), r * 0.42);
    p.drawLine(QPointF(c.x() + r * 0.8, c.y() + r * 0.8), QPointF(c.x() + r * 1.75, c.y() + r * 1.75));
    artFill(p, glass);
    p.drawEllipse(c, r, r);
    artStroke(p, rim, r * 0.28);
    p.drawEllipse(c, r, r);
}

void artPage(QPainter& p, const QRectF& r, const QColor& paper, const QColor& fold)
{
    // The cut corner grows with the page width (20.4 units for a page 68 wide), while the other
    // three corners keep a fixed radius of 4.
    const qreal corner = r.width() * 0.3;
    QPainterPath page;
    page.moveTo(r.left() + 4, r.top());
    page.lineTo(r.right() - corner, r.top());
    page.lineTo(r.right(), r.top() + corner);
    page.lineTo(r.right(), r.bottom() - 4);
    page.quadTo(r.right(), r.bottom(), r.right() - 4, r.bottom());
    page.lineTo(r.left() + 4, r.bottom());
    page.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 4);
    page.lineTo(r.left(), r.top() + 4);
    page.quadTo(r.left(), r.top(), r.left() + 4, r.top());
    artFill(p, paper);
    p.drawPath(page);
    artStroke(p, artGray, 3);
    p.drawPath(page);
    // The flap is the cut corner folded inwards. Its closing edge runs along the page's diagonal,
    // so it is painted after the page and its outline.
    QPainterPath flap;
    flap.moveTo(r.right() - corner, r.top());
    flap.lineTo(r.right() - corner, r.top() + corner - 3);
    flap.quadTo(r.right() - corner, r.top() + corner, r.right() - corner + 3, r.top() + corner);
    flap.lineTo(r.right(), r.top() + corner);
    flap.closeSubpath();
    artFill(p, fold);
    p.drawPath(flap);
    artStroke(p, artGray, 3);
    p.drawPath(flap);
}

// The arrow's tip lies at `to`, and the head is sized by the width and not by the length. The two
// points must differ, since the direction of the head is taken from the line between them.
void artArrow(QPainter& p, const QPointF& from, const QPointF& to, qreal width, const QColor& colour)
{
    const QLineF line(from, to);
    const qreal head = width * 1.9;
    // A line from the tip backwards marks where the shaft stops, so that its blunt round cap is
    // hidden in the head. For width 12 the head length is 22.8: an arrow down to y = 70 has its
    // shaft end at 47.2 and the cap at 53.2.
    QLineF back = QLineF(to, from);
    back.setLength(head);
    artStroke(p, colour, width);
    p.drawLine(QLineF(from, back.p2()));
    QLineF side1 = back;
    // The barbs are the same backward line turned 40 degrees to either side and lengthened;
    // setAngle changes the direction and keeps the starting point at the tip.
    side1.setAngle(back.angle() + 40);
    QLineF side2 = back;
    side2.setAngle(back.angle() - 40);
    side1.setLength(head * 1.15);
    side2.setLength(head * 1.15);
    QPolygonF tip = QVector<QPointF> { to, side1.p2(), side2.p2() };
    artFill(p, colour);
    // A thin pen in the same colour rounds the head's corners and enlarges it by 0.15 of the width
    // on each side.
    p.setPen(artPen(colour, width * 0.3));
    p.drawPolygon(tip);
}

// Works in fixed coordinates of the 100 by 100 canvas. The path is left open at the top, where the
// import and export arrows pass.
void artTray(QPainter& p, const QColor& colour)
{
    artStroke(p, colour, 9);
    QPainterPath tray;
    tray.moveTo(12, 58);
    tray.lineTo(12, 86);
    tray.lineTo(88, 86);
    tray.lineTo(88, 58);
    p.drawPath(tray);
}

void artLogo(QPainter& p, const QColor& tile, const QColor& tileDark)
{
    // The dark tile lies 4 units lower than the light one, so a strip of it stays visible as a
    // shaded lower edge.
    artFill(p, tileDark);
    p.drawRoundedRect(QRectF(4, 8, 92, 88), 20, 20);
    artFill(p, tile);
    p.drawRoundedRect(QRectF(4, 4, 92, 88), 20, 20);
    // an open book
    artFill(p, artPaper);
    QPainterPath left;
    left.moveTo(48, 30);
    left.cubicTo(38, 22, 24, 22, 16, 26);
    left.lineTo(16, 74);
    left.cubicTo(24, 70, 38, 70, 48, 78);
    left.closeSubpath();
    p.drawPath(left);
    // Maps x to 100 - x, so the right page mirrors the left: the inner edge at 48 becomes 52, and
    // the 4 units between them show the tile as the book's fold.
    QTransform mirror;
    mirror.translate(100, 0);
    mirror.scale(-1, 1);
    p.drawPath(mirror.map(left));
    artStroke(p, tileDark, 4);
    // Text lines at y = 38, 48 and 58. The right ones repeat the left ones at 100 - x, sloping
    // down towards the fold on both sides.
    for (int i = 0; i < 3; ++i) {
        const qreal y = 38 + i * 10;
        p.drawLine(QPointF(23, y - 2), QPointF(41, y + 1));
        p.drawLine(QPointF(59, y + 1), QPointF(77, y - 2));
    }
}

// ---- images of 100 by 100 design -----------------------------------------------------------------------

void drawBookPersonal(QPainter& p)
{
    artBook(p, QRectF(16, 8, 70, 86), artBlue, artBlueDark);
}

void drawBookNetwork(QPainter& p)
{
    artBook(p, QRectF(10, 6, 66, 82), artGreen, artGreenDark);
    artBadgeCircle(p, QPointF(74, 72), 22, artBlue);
    artStroke(p, artPaper, 4);
    const QPointF hub(74, 72);
    // The nodes lie about 14 units from the hub; with their radius of 5 they stay within the
    // badge's 22.
    const QPointF nodes[] = { QPointF(74, 58), QPointF(62, 80), QPointF(86, 80) };
    for (const QPointF& n : nodes)
        p.drawLine(hub, n);
    artFill(p, artPaper);
    p.drawEllipse(hub, 5, 5);
    for (const QPointF& n : nodes)
        p.drawEllipse(n, 5, 5);
}

void drawBookConnection(QPainter& p)
{
    artBook(p, QRectF(10, 6, 66, 82), artTeal, artGrayDark);
    artBadgeCircle(p, QPointF(74, 72), 22, artOrange);
    // Two arrows of 26 units in opposite directions, 14 units apart around the badge's centre
    // height of 72 or just below it.
    artArrow(p, QPointF(62, 66), QPointF(88, 66), 5, artPaper);
    artArrow(p, QPointF(86, 80), QPointF(60, 80), 5, artPaper);
}

void drawBooks(QPainter& p)
{
    // Three lying books, listed from the bottom up. Each is 22 high and starts 24 above the one
    // below, which leaves gaps of 2; the differing left and right edges make the pile uneven.
    const struct
    {
        QRectF r;
        QColor c;
        QColor d;
    } spines[] = { { QRectF(10, 66, 80, 22), artBlue, artBlueDark }, { QRectF(16, 42, 72, 22), artGreen, artGreenDark },
        { QRectF(8, 18, 76, 22), artOrange, artBrown } };
    for (const auto& s : spines) {
        artFill(p, s.c);
        p.drawRoundedRect(s.r, 5, 5);
        artFill(p, artPaper);
        // A light band near the right end and two dark ones near the left are placed relative to
        // the book's own rectangle, so they follow when it is moved.
        p.drawRect(QRectF(s.r.right() - 10, s.r.top() + 4, 6, s.r.height() - 8));
        artFill(p, s.d);
        p.drawRect(QRectF(s.r.left() + 14, s.r.top(), 6, s.r.height()));
        p.drawRect(QRectF(s.r.left() + 24, s.r.top(), 3, s.r.height()));
    }
}

void drawGear(QPainter& p)
{
    // The gear's hole has a radius of about 15, so the blue dot of radius 9 leaves a transparent
    // ring of some 6 units round it.
    artGear(p, QPointF(50, 50), 44, artGrayDark);
    artFill(p, artBlue);
    p.drawEllipse(QPointF(50, 50), 9, 9);
}

void drawAdd(QPainter& p)
{
    artFill(p, artGreen);
    p.drawEllipse(QPointF(50, 50), 44, 44);
    artPlus(p, QPointF(50, 50), 22, 12, artPaper);
}

void drawEdit(QPainter& p)
{
    artPage(p, QRectF(12, 10, 60, 78), artPaper, artGrayLight);
    artStroke(p, artGray, 5);
    // The text lines end by turns at x = 52 and x = 42, which gives a ragged right edge.
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(22, 40 + i * 12), QPointF(52 - (i % 2) * 10, 40 + i * 12));
    p.save();
    // The pencil is drawn upright about its own origin and then turned by 45 degrees clockwise:
    // its point at (0, 34) lands near (40, 78), on the lower part of the page.
    p.translate(64, 54);
    p.rotate(45);
    artFill(p, artYellow);
    p.drawRect(QRectF(-9, -36, 18, 52));
    artFill(p, artYellowDark);
    p.drawRect(QRectF(0, -36, 9, 52));
    artFill(p, artRed);
    // The eraser reaches 2 units into the shaft, down to -34; the light band painted afterwards
    // from -36 hides the overlap and the eraser's lower round corners.
    p.drawRoundedRect(QRectF(-9, -46, 18, 12), 3, 3);
    artFill(p, artGrayLight);
    p.drawRect(QRectF(-9, -36, 18, 5));
    QPolygonF tip = QVector<QPointF> { QPointF(-9, 16), QPointF(9, 16), QPointF(0, 34) };
    artFill(p, QColor(0xf3, 0xd9, 0xb0));
    p.drawPolygon(tip);
    // The lead fits the cone exactly: the cone narrows from 9 to 0 between y = 16 and y = 34, so
    // at y = 27 its half width is 3.5.
    QPolygonF lead = QVector<QPointF> { QPointF(-3.5, 27), QPointF(3.5, 27), QPointF(0, 34) };
    artFill(p, artInk);
    p.drawPolygon(lead);
    p.restore();
}

void drawBookmark(QPainter& p)
{
    QPainterPath ribbon;
    ribbon.moveTo(26, 12);
    ribbon.quadTo(26, 6, 32, 6);
    ribbon.lineTo(68, 6);
    ribbon.quadTo(74, 6, 74, 12);
    ribbon.lineTo(74, 94);
    // The middle point sits 22 units above the two tails and cuts the notch of the ribbon.
    ribbon.lineTo(50, 72);
    ribbon.lineTo(26, 94);
    ribbon.closeSubpath();
    artFill(p, artRed);
    p.drawPath(ribbon);
    artFill(p, artRedDark);
    // The shaded stripe ends at y = 82, close to where the notch's slope crosses its left side, at
    // about 81.
    p.drawRect(QRectF(60, 6, 8, 76));
}

void drawWindow(QPainter& p)
{
    artFill(p, artBlueDark);
    p.drawRoundedRect(QRectF(6, 12, 80, 70), 8, 8);
    artFill(p, artPaper);
    p.drawRect(QRectF(12, 28, 68, 48));
    artFill(p, artPaper);
    p.drawEllipse(QPointF(74, 20), 3.5, 3.5);
    p.drawEllipse(QPointF(64, 20), 3.5, 3.5);
    artFill(p, artGrayLight);
    p.drawRect(QRectF(18, 36, 40, 6));
    p.drawRect(QRectF(18, 48, 52, 6));
    p.drawRect(QRectF(18, 60, 30, 6));
    // The badge hangs over the window's lower right corner, so it must come last: its gap cuts
    // into the frame and the page already painted.
    artBadgeCircle(p, QPointF(78, 78), 16, artOrange);
    artArrow(p, QPointF(71, 85), QPointF(86, 70), 5, artPaper);
}

void drawDataImport(QPainter& p)
{
    artTray(p, artGray);
    // The arrow enters the open tray from above; its tip at y = 70, a little extended by the
    // head's pen, stays clear of the tray's stroke, which begins at 81.5.
    artArrow(p, QPointF(50, 8), QPointF(50, 70), 12, artGreen);
}

void drawDataExport(QPainter& p)
{
    artTray(p, artGray);
    // The import arrow with its ends swapped: the shaft starts inside the tray and the head points
    // out of it.
    artArrow(p, QPointF(50, 70), QPointF(50, 8), 12, artBlue);
}

void drawClean(QPainter& p)
{
    p.save();
    // The broom is drawn upright around the point where the handle meets the head, then turned by
    // 35 degrees as a whole.
    p.translate(56, 50);
    p.rotate(35);
    artFill(p, artBrown);
    p.drawRoundedRect(QRectF(-5, -52, 10, 56), 4, 4);
    artFill(p, artBlueDark);
    p.drawRoundedRect(QRectF(-14, 0, 28, 10), 3, 3);
    QPainterPath bristles;
    bristles.moveTo(-14, 10);
    bristles.lineTo(14, 10);
    bristles.lineTo(24, 44);
    bristles.lineTo(-24, 44);
    bristles.closeSubpath();
    artFill(p, artYellow);
    p.drawPath(bristles);
    artStroke(p, artYellowDark, 3);
    // Five strands fan out like the bristles' outline: the outermost run from x = 10 to x = 18 on
    // either side, within the edges that widen from 14 to 24.
    for (int i = -2; i <= 2; ++i)
        p.drawLine(QPointF(i * 5, 14), QPointF(i * 9, 42));
    // The rotation ends here because the sparkles are placed in canvas coordinates.
    p.restore();
    // sparkles where it swept
    artFill(p, artBlueLight);
    // Each side of the star bends towards the centre, which is the control point of its curve.
    // Halfway between two tips the outline is only s / 4 from the centre on each axis, 3 units for
    // s = 12, hence the thin points.
    auto sparkle = [&p](QPointF c, qreal s) {
        QPainterPath star;
        star.moveTo(c.x(), c.y() - s);
        star.quadTo(c.x(), c.y(), c.x() + s, c.y());
        star.quadTo(c.x(), c.y(), c.x(), c.y() + s);
        star.quadTo(c.x(), c.y(), c.x() - s, c.y());
        star.quadTo(c.x(), c.y(), c.x(), c.y() - s);
        p.drawPath(star);
    };
    sparkle(QPointF(16, 22), 12);
    sparkle(QPointF(30, 46), 8);
}

void drawKey(QPainter& p)
{
    p.save();
    p.translate(50, 50);
    // The key is built lying along the x axis, with its bow on the left; the turn puts the bow at
    // the lower left and the bit at the upper right.
    p.rotate(-45);
    QPainterPath key;
    key.addEllipse(QPointF(-22, 0), 20, 20);
    key.addRect(QRectF(-6, -6, 50, 12));
    key.addRect(QRectF(28, 6, 8, 12));
    key.addRect(QRectF(16, 6, 7, 9));
    // Merges bow, shaft and teeth into one outline. The bow and the shaft overlap between x = -6
    // and x = -2, and under the path's default odd-even rule that overlap would stay unpainted.
    key = key.simplified();
    QPainterPath hole;
    hole.addEllipse(QPointF(-28, 0), 7, 7);
    artFill(p, artYellow);
    // The hole is subtracted from the path and not painted over, so the ground shows through it.
    p.drawPath(key.subtracted(hole));
    artFill(p, artYellowDark);
    p.drawRect(QRectF(2, -2, 40, 4));
    p.restore();
}

void drawBrowser(QPainter& p)
{
    // The dark back of the folder carries the tab. The front panel has the same lower outline and
    // starts at y = 34, which leaves a dark band of 10 units under the back's top edge at 24.
    artFill(p, artYellowDark);
    QPainterPath back;
    back.moveTo(8, 24);
    back.quadTo(8, 16, 16, 16);
    back.lineTo(38, 16);
    back.lineTo(46, 24);
    back.lineTo(84, 24);
    back.quadTo(92, 24, 92, 32);
    back.lineTo(92, 80);
    back.quadTo(92, 86, 86, 86);
    back.lineTo(14, 86);
    back.quadTo(8, 86, 8, 80);
    back.closeSubpath();
    p.drawPath(back);
    artFill(p, artYellow);
    QPainterPath front;
    front.moveTo(8, 40);
    front.quadTo(8, 34, 14, 34);
    front.lineTo(86, 34);
    front.quadTo(92, 34, 92, 40);
    front.lineTo(92, 80);
    front.quadTo(92, 86, 86, 86);
    front.lineTo(14, 86);
    front.quadTo(8, 86, 8, 80);
    front.closeSubpath();
    p.drawPath(front);
}

void drawMenuClose(QPainter& p)
{
    artFill(p, artGrayDark);
    p.drawEllipse(QPointF(50, 50), 42, 42);
    artCross(p, QPointF(50, 50), 17, 11, artPaper);
}

void drawSearch(QPainter& p)
{
    // With a radius of 27 the handle ends at 87.25 on both axes, and its round cap brings it to
    // about 93.
    artMagnifier(p, QPointF(40, 40), 27, artBlue, artBlueLight);
}

void drawBellLook(QPainter& p)
{
    artBell(p, QPointF(44, 46), 70, artYellow, artYellowDark);
    artBadgeCircle(p, QPointF(74, 74), 18, artGreen);
    artStroke(p, artPaper, 5);
    // The eye: a 5 wide stroke leaves an opening of 5.5 by 3 units inside the ellipse, which the
    // pupil of radius 3 fills in height but not in width.
    p.drawEllipse(QPointF(74, 74), 8, 5.5);
    artFill(p, artPaper);
    p.drawEllipse(QPointF(74, 74), 3, 3);
}

void drawBellOff(QPainter& p)
{
    artBell(p, QPointF(48, 48), 74, artGray, artGrayDark);
    // The strip cut out is 16 wide and the red stroke 8, so 4 transparent units remain on each
    // side of it. The bell has to be there already, as the cut works only on what is painted.
    artClearGap(p, [&] {
        artStroke(p, Qt::black, 16);
        p.drawLine(QPointF(16, 16), QPointF(84, 84));
    });
    artStroke(p, artRed, 8);
    p.drawLine(QPointF(16, 16), QPointF(84, 84));
}

void drawColour(QPainter& p)
{
    QPainterPath palette;
    palette.addEllipse(QRectF(6, 12, 88, 76));
    QPainterPath thumb;
    thumb.addEllipse(QPointF(66, 68), 10, 10);
    QPainterPath notch;
    // Centred near the palette's edge, this ellipse bites into the outline at the lower right,
    // while the thumb hole lies wholly inside.
    notch.addEllipse(QPointF(90, 78), 16, 14);
    artFill(p, QColor(0xe8, 0xc9, 0x9b));
    p.drawPath(palette.subtracted(thumb).subtracted(notch));
    const struct
    {
        QPointF c;
        QColor colour;
    } dots[] = { { QPointF(30, 34), artRed }, { QPointF(52, 26), artYellow }, { QPointF(74, 36), artGreen },
        { QPointF(24, 58), artBlue }, { QPointF(40, 74), artPurple } };
    for (const auto& d : dots) {
        artFill(p, d.colour);
        p.drawEllipse(d.c, 9, 9);
    }
}

void drawMessenger(QPainter& p)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(6, 12, 88, 62), 26, 26);
    QPainterPath tail;
    tail.moveTo(22, 64);
    tail.lineTo(14, 92);
    tail.lineTo(44, 70);
    tail.closeSubpath();
    artFill(p, artBlue);
    // The bubble and its tail overlap; uniting them gives one outline to fill, where two subpaths
    // of one path would cancel out in the overlap.
    p.drawPath(bubble.united(tail));
    artFill(p, artPaper);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(30 + i * 20, 43), 7, 7);
}

void drawDelete(QPainter& p)
{
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(14, 16, 72, 12), 4, 4);
    p.drawRoundedRect(QRectF(38, 8, 24, 12), 4, 4);
    QPainterPath can;
    can.moveTo(20, 32);
    can.lineTo(80, 32);
    can.lineTo(74, 90);
    can.quadTo(73, 94, 69, 94);
    can.lineTo(31, 94);
    can.quadTo(27, 94, 26, 90);
    can.closeSubpath();
    artFill(p, artRed);
    p.drawPath(can);
    artStroke(p, artRedDark, 6);
    // The ribs lean inwards with the sides of the can: the outer two start 14 units from the
    // middle and end 12.5 from it.
    for (int i = -1; i <= 1; ++i)
        p.drawLine(QPointF(50 + i * 14, 42), QPointF(50 + i * 12.5, 84));
}

void drawFieldLine(QPainter& p)
{
    artFill(p, artPaper);
    p.drawRoundedRect(QRectF(6, 24, 88, 52), 10, 10);
    // The frame is stroked after the fill, so the half of the stroke that lies inside covers the
    // edge of the white ground.
    artStroke(p, artBlue, 7);
    p.drawRoundedRect(QRectF(6, 24, 88, 52), 10, 10);
    StrokeFont::draw(p, QStringLiteral("AB"), QPointF(38, 50), 28, artInk, 7);
    artStroke(p, artBlue, 6);
    p.drawLine(QPointF(72, 35), QPointF(72, 65));
}

void drawFieldText(QPainter& p)
{
    artPage(p, QRectF(16, 6, 68, 88), artPaper, artGrayLight);
    artStroke(p, artBlue, 6);
    // The right end of each of the five lines; all start at x = 27, and the uneven ends make them
    // look like a paragraph.
    const qreal ends[] = { 56, 72, 64, 72, 48 };
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPointF(27, 34 + i * 12), QPointF(ends[i], 34 + i * 12));
}

void drawFieldNumber(QPainter& p)
{
    artFill(p, artBlue);
    p.drawRoundedRect(QRectF(6, 22, 88, 56), 12, 12);
    StrokeFont::draw(p, QStringLiteral("123"), QPointF(50, 50), 30, artPaper, 7);
}

void drawCalendar(QPainter& p, const QRectF& r)
{
    // The grid and head have fixed heights, so the rectangle must be tall enough for them: the
    // last row of days ends 66 units below its top.
    artFill(p, artPaper);
    p.drawRoundedRect(r, 8, 8);
    artStroke(p, artGrayDark, 4);
    p.drawRoundedRect(r, 8, 8);
    artFill(p, artRed);
    QPainterPath head;
    head.addRoundedRect(QRectF(r.left(), r.top(), r.width(), 22), 8, 8);
    // Squares off the lower corners of the red head. simplified() then merges the two overlapping
    // rectangles, which the odd-even rule would otherwise leave hollow where they meet.
    head.addRect(QRectF(r.left(), r.top() + 12, r.width(), 10));
    p.drawPath(head.simplified());
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(r.left() + 12, r.top() - 8, 7, 16), 3, 3);
    p.drawRoundedRect(QRectF(r.right() - 19, r.top() - 8, 7, 16), 3, 3);
    artFill(p, artGray);
    // Columns share the width less 18, and rows are 14 apart. For a width of 70 the step is 13, so
    // the cells start 9, 22, 35 and 48 units from the left.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            p.drawRect(QRectF(r.left() + 9 + col * (r.width() - 18) / 4, r.top() + 30 + row * 14, 9, 8));
}

void drawClock(QPainter& p, const QPointF& c, qreal r)
{
    // Clears a ring of 4 units through whatever is under the clock, so the calendar has to be
    // drawn before it.
    artClearGap(p, [&] {
        artFill(p, Qt::black);
        p.drawEllipse(c, r + 4, r + 4);
    });
    artFill(p, artBlue);
    p.drawEllipse(c, r, r);
    artFill(p, artPaper);
    // A smaller white disc over the blue one leaves a blue rim of 5 units.
    p.drawEllipse(c, r - 5, r - 5);
    artStroke(p, artInk, 5);
    // Both hands are fractions of the radius: for 22 the upright one is 13.2 long, and the other
    // ends 9.9 to the right and 2.2 down.
    p.drawLine(c, QPointF(c.x(), c.y() - r * 0.6));
    p.drawLine(c, QPointF(c.x() + r * 0.45, c.y() + r * 0.1));
}

void drawFieldDateTime(QPainter& p)
{
    drawCalendar(p, QRectF(6, 14, 70, 72));
    drawClock(p, QPointF(70, 70), 22);
}

void drawFieldLink(QPainter& p)
{
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    artStroke(p, artBlue, 11);
    // The two links overlap from x = -4 to x = 4 before the turn; the dark one is painted second
    // and lies on top.
    p.drawRoundedRect(QRectF(-42, -14, 46, 28), 14, 14);
    artStroke(p, artBlueDark, 11);
    p.drawRoundedRect(QRectF(-4, -14, 46, 28), 14, 14);
    p.restore();
}

void drawFieldTags(QPainter& p)
{
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    QPainterPath tag;
    tag.moveTo(-40, -20);
    tag.lineTo(16, -20);
    tag.lineTo(40, 0);
    tag.lineTo(16, 20);
    tag.lineTo(-40, 20);
    tag.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(18, 0), 6, 6);
    QPainterPath rounded;
    // The rounded rectangle reaches x = 50, past the tag's tip at 40, so the intersection rounds
    // only the two left corners and leaves the point sharp.
    rounded.addRoundedRect(QRectF(-40, -20, 90, 40), 6, 6);
    artFill(p, artOrange);
    p.drawPath(tag.intersected(rounded).subtracted(hole));
    artStroke(p, artPaper, 5);
    p.drawLine(QPointF(-28, -6), QPointF(2, -6));
    p.drawLine(QPointF(-28, 6), QPointF(-6, 6));
    p.restore();
}

void drawFieldBell(QPainter& p)
{
    artBell(p, QPointF(50, 50), 84, artYellow, artYellowDark);
}

void drawFileOfType(QPainter& p, const QString& label, const QColor& colour)
{
    artPage(p, QRectF(16, 4, 68, 92), artPaper, artGrayLight);
    // An empty label means a file of no particular type: the page gets plain grey text lines, and
    // the colour is not used.
    if (label.isEmpty()) {
        artStroke(p, artGray, 5);
        for (int i = 0; i < 5; ++i)
            p.drawLine(QPointF(28, 38 + i * 11), QPointF(i % 2 ? 60 : 72, 38 + i * 11));
        return;
    }
    artFill(p, colour);
    // The band is 88 wide on a page of 68, so it stands out by 10 units on each side. The label's
    // point at y = 67 is the band's middle, 50 + 34 / 2.
    p.drawRoundedRect(QRectF(6, 50, 88, 34), 6, 6);
    StrokeFont::draw(p, label, QPointF(50, 67), 20, artPaper, 5.5);
    artStroke(p, colour, 4);
    p.drawLine(QPointF(28, 30), QPointF(60, 30));
    p.drawLine(QPointF(28, 40), QPointF(72, 40));
}

// The badge is painted over another icon at its own size from the top-left corner, so it keeps to that corner
// and leaves the icon under it visible.
void drawNumberBadge(QPainter& p, const QString& digits, const QColor& colour)
{
    // A darker disc 2 units lower leaves a shaded lower edge. Both discs end at x = 60, which
    // keeps the right part of the canvas transparent.
    artFill(p, colour.darker(125));
    p.drawEllipse(QPointF(31, 33), 29, 29);
    artFill(p, colour);
    p.drawEllipse(QPointF(31, 31), 29, 29);
    // Two characters, as in "9+", are drawn lower and thinner than a single digit, 24 against 32,
    // to fit the same disc.
    const qreal height = digits.size() > 1 ? 24 : 32;
    StrokeFont::draw(p, digits, QPointF(31, 31), height, artPaper, digits.size() > 1 ? 7 : 8);
}

void drawOk(QPainter& p)
{
    artFill(p, artGreen);
    p.drawEllipse(QPointF(50, 50), 44, 44);
    // A size of 52 keeps the tick and its 6 units of cap inside the disc of radius 44.
    artCheck(p, QPointF(50, 50), 52, 12, artPaper);
}

void drawCancel(QPainter& p)
{
    artFill(p, artRed);
    p.drawEllipse(QPointF(50, 50), 44, 44);
    artCross(p, QPointF(50, 50), 18, 12, artPaper);
}

void drawCalc(QPainter& p)
{
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(14, 4, 72, 92), 12, 12);
    artFill(p, artBlueLight);
    p.drawRoundedRect(QRectF(24, 14, 52, 20), 4, 4);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // The last key, at the lower right, is the orange one. The keys start at x = 24, 43
            // and 62, so the third column ends at 76, in line with the display above.
            artFill(p, col == 2 && row == 2 ? artOrange : artPaper);
            p.drawRoundedRect(QRectF(24 + col * 19, 44 + row * 16, 14, 11), 3, 3);
        }
}

void drawAlert(QPainter& p)
{
    QPainterPath triangle;
    triangle.moveTo(50, 8);
    triangle.lineTo(94, 88);
    triangle.lineTo(6, 88);
    triangle.closeSubpath();
    // The pen has the fill's colour and serves to round the corners. It also adds 6 units all
    // round: the base from 6 to 94 becomes 0 to 100, the full width of the canvas.
    p.setPen(artPen(artOrange, 12));
    p.setBrush(artOrange);
    p.drawPath(triangle);
    artStroke(p, artPaper, 11);
    p.drawLine(QPointF(50, 36), QPointF(50, 60));
    artFill(p, artPaper);
    p.drawEllipse(QPointF(50, 76), 6.5, 6.5);
}

void drawLogo(QPainter& p)
{
    artLogo(p, artBlue, artBlueDark);
}

void drawLogoAlert(QPainter& p)
{
    artLogo(p, artRed, artRedDark);
}

// Paints the case, the stand and a blank screen from (12, 18) to (88, 68); the callers draw their
// picture over that area afterwards.
void drawMonitor(QPainter& p, const QColor& screen)
{
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(6, 12, 88, 62), 7, 7);
    artFill(p, screen);
    p.drawRect(QRectF(12, 18, 76, 50));
    artFill(p, artGray);
    p.drawRect(QRectF(42, 74, 16, 10));
    p.drawRoundedRect(QRectF(26, 82, 48, 8), 4, 4);
}

void drawDeviceDesktop(QPainter& p)
{
    drawMonitor(p, artBlue);
    artFill(p, artBlueLight);
    p.drawRect(QRectF(18, 24, 28, 18));
    p.drawRect(QRectF(52, 24, 30, 18));
    p.drawRect(QRectF(18, 46, 28, 16));
    p.drawRect(QRectF(52, 46, 30, 16));
}

void drawDeviceWorkstation(QPainter& p)
{
    drawMonitor(p, artInk);
    artStroke(p, artGreen, 6);
    // Two strokes form a prompt sign and the third a cursor line beside it, all inside the screen
    // drawMonitor left blank.
    p.drawLine(QPointF(22, 32), QPointF(34, 42));
    p.drawLine(QPointF(34, 42), QPointF(22, 52));
    p.drawLine(QPointF(40, 56), QPointF(60, 56));
}

void drawDevicePhone(QPainter& p)
{
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(26, 4, 48, 92), 10, 10);
    artFill(p, artGreen);
    p.drawRect(QRectF(31, 14, 38, 66));
    artFill(p, artGrayLight);
    p.drawEllipse(QPointF(50, 88), 4, 4);
    artFill(p, QColor(0xa6, 0xdb, 0xad));
    p.drawRoundedRect(QRectF(36, 22, 12, 12), 3, 3);
    p.drawRoundedRect(QRectF(52, 22, 12, 12), 3, 3);
    p.drawRoundedRect(QRectF(36, 38, 12, 12), 3, 3);
}

void drawDeviceLaptop(QPainter& p)
{
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(16, 16, 68, 50), 6, 6);
    artFill(p, artBlueLight);
    p.drawRect(QRectF(21, 21, 58, 40));
    artFill(p, artGray);
    // The base widens towards the viewer, from the lid's own width of 68 at the hinge to 92 at the
    // front edge.
    QPainterPath base;
    base.moveTo(16, 68);
    base.lineTo(84, 68);
    base.lineTo(96, 82);
    base.quadTo(96, 86, 92, 86);
    base.lineTo(8, 86);
    base.quadTo(4, 86, 4, 82);
    base.closeSubpath();
    p.drawPath(base);
    artFill(p, artGrayDark);
    p.drawRoundedRect(QRectF(40, 74, 20, 5), 2, 2);
}

void drawFlagFrame(QPainter& p, const std::function<void(QPainter&, const QRectF&)>& paint)
{
    const QRectF flag(4, 18, 92, 64);
    QPainterPath clip;
    clip.addRoundedRect(flag, 6, 6);
    // The clip rounds the corners of any flag, so a paint function may cover the plain rectangle
    // or run past it. It is lifted before the outline, which would otherwise lose its outer half.
    p.save();
    p.setClipPath(clip);
    paint(p, flag);
    p.restore();
    // Black at an alpha of 60 out of 255 gives a faint edge, which keeps the white parts of a flag
    // distinct from a white ground.
    artStroke(p, QColor(0, 0, 0, 60), 2);
    p.drawPath(clip);
}

void drawFlagRussia(QPainter& p)
{
    drawFlagFrame(p, [](QPainter& q, const QRectF& f) {
        const qreal band = f.height() / 3;
        const QColor colours[] = { artPaper, QColor(0x00, 0x39, 0xa6), QColor(0xd5, 0x2b, 0x1e) };
        for (int i = 0; i < 3; ++i) {
            artFill(q, colours[i]);
            // Each band is about 21.3 units high and runs half a unit into the next, so that
            // smoothed edges leave no seam. The next band covers the excess, and the clip cuts it
            // off the last one.
            q.drawRect(QRectF(f.left(), f.top() + i * band, f.width(), band + 0.5));
        }
    });
}

void drawFlagUnitedKingdom(QPainter& p)
{
    drawFlagFrame(p, [](QPainter& q, const QRectF& f) {
        const QColor blue(0x01, 0x21, 0x69);
        const QColor red(0xc8, 0x10, 0x2e);
        artFill(q, blue);
        q.drawRect(f);
        const qreal unit = f.height() / 30; // the flag's own proportions are counted in thirtieths of its height
        q.setBrush(Qt::NoBrush);
        // The order of layers matters: white diagonals, the narrower red ones over them, then the
        // white upright cross and the red one on top. One unit here is 64 / 30, about 2.13.
        q.setPen(QPen(artPaper, 6 * unit));
        q.drawLine(f.topLeft(), f.bottomRight());
        q.drawLine(f.topRight(), f.bottomLeft());
        q.setPen(QPen(red, 2 * unit));
        q.drawLine(f.topLeft(), f.bottomRight());
        q.drawLine(f.topRight(), f.bottomLeft());
        artFill(q, artPaper);
        q.drawRect(QRectF(f.center().x() - 5 * unit, f.top(), 10 * unit, f.height()));
        q.drawRect(QRectF(f.left(), f.center().y() - 5 * unit, f.width(), 10 * unit));
        artFill(q, red);
        // The red cross is 6 units wide on a white one of 10, which leaves a white border of 2
        // units on each side.
        q.drawRect(QRectF(f.center().x() - 3 * unit, f.top(), 6 * unit, f.height()));
        q.drawRect(QRectF(f.left(), f.center().y() - 3 * unit, f.width(), 6 * unit));
    });
}

void drawMap(QPainter& p)
{
    artFill(p, artPaper);
    // Fills the whole canvas, so this image has no transparent ground.
    p.drawRect(QRectF(0, 0, 100, 100));
    const QColor panels[] = { QColor(0xcf, 0xe8, 0xc4), QColor(0xf2, 0xe6, 0xc4), QColor(0xcf, 0xe8, 0xc4) };
    for (int i = 0; i < 3; ++i) {
        // Panels 30 units wide whose corners rise and fall by 6 in turn: the tops go 22, 28, 22,
        // 28 from left to right. Neighbours share an edge, which gives the look of a folded sheet.
        QPolygonF panel
            = QVector<QPointF> { QPointF(6 + i * 30, 22 + (i % 2) * 6), QPointF(36 + i * 30, 22 + ((i + 1) % 2) * 6),
                  QPointF(36 + i * 30, 90 + ((i + 1) % 2) * 6), QPointF(6 + i * 30, 90 + (i % 2) * 6) };
        artFill(p, panels[i]);
        p.drawPolygon(panel);
    }
    artStroke(p, artBlueLight, 5);
    p.drawLine(QPointF(8, 70), QPointF(92, 56));
    QPainterPath pin;
    pin.moveTo(50, 78);
    // Three curves go from the point at (50, 78) up the left side, over the head and back down;
    // the right side mirrors the left about x = 50.
    pin.cubicTo(38, 60, 28, 50, 28, 34);
    pin.cubicTo(28, 8, 72, 8, 72, 34);
    pin.cubicTo(72, 50, 62, 60, 50, 78);
    artFill(p, artRed);
    p.drawPath(pin);
    artFill(p, artPaper);
    p.drawEllipse(QPointF(50, 33), 9, 9);
}

// ---- images drawn on their own small grid ---------------------------------------------------------------

void drawTree16(QPainter& p)
{
    artStroke(p, artGray, 1.4);
    // The connecting lines come first so that the boxes cover their ends. The branches at y = 8.5
    // and 12.5 meet the middles of the two lower boxes.
    p.drawLine(QPointF(4, 5), QPointF(4, 12.5));
    p.drawLine(QPointF(4, 8.5), QPointF(9, 8.5));
    p.drawLine(QPointF(4, 12.5), QPointF(9, 12.5));
    artFill(p, artBlue);
    p.drawRoundedRect(QRectF(1, 1, 7, 5), 1, 1);
    artFill(p, artGreen);
    p.drawRoundedRect(QRectF(8, 6.5, 7, 4), 1, 1);
    p.drawRoundedRect(QRectF(8, 10.5, 7, 4), 1, 1);
}

void drawWorld16(QPainter& p)
{
    artFill(p, artBlue);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    artStroke(p, artPaper, 1.1);
    // The ellipse and the upright line stand for meridians, the level lines for parallels; their
    // ends stay inside the disc of radius 7.
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    p.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
    p.drawLine(QPointF(3, 11.5), QPointF(13, 11.5));
}

void drawEmail16(QPainter& p)
{
    artFill(p, artPaper);
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    // Square caps and mitred joins keep the envelope's corners sharp at this small size, where the
    // round ones of artPen would blur them.
    p.setPen(QPen(artBlue, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    QPainterPath flap;
    flap.moveTo(1.5, 3.5);
    flap.lineTo(8, 9);
    flap.lineTo(14.5, 3.5);
    p.drawPath(flap);
}

void drawList16(QPainter& p)
{
    for (int i = 0; i < 3; ++i) {
        // Rows start at y = 2, 6 and 10; the last ends at 13, within this image's grid of 16 by
        // 14.
        const qreal y = 2 + i * 4;
        artFill(p, artBlue);
        p.drawRect(QRectF(1, y, 3, 3));
        artFill(p, artGray);
        p.drawRect(QRectF(6, y + 0.5, 9, 2));
    }
}

void drawArrowDown(QPainter& p, const QColor& colour)
{
    artFill(p, colour);
    p.drawPolygon(QPolygonF(QVector<QPointF> { QPointF(1, 1.5), QPointF(10, 1.5), QPointF(5.5, 6) }));
}

void drawArrowDownEnabled(QPainter& p)
{
    drawArrowDown(p, artInk);
}

void drawArrowDownDisabled(QPainter& p)
{
    drawArrowDown(p, artGray);
}

// What a name is drawn with. The design size is the grid the paint function's coordinates are made
// for; Artwork::draw divides by it, so neither side may be zero.
struct ArtworkRecipe
{
    QSizeF design;
    std::function<void(QPainter&)> paint;
};

// The keys are compared with ArtworkEntry::name(), including upper and lower case. A name inserted
// twice keeps only its later recipe, and several names may share one drawing.
QHash<QString, ArtworkRecipe> artworkRecipes()
{
    const QSizeF square(artDesign, artDesign);
    QHash<QString, ArtworkRecipe> r;
    r.insert(QStringLiteral("book"), { square, drawBookPersonal });
    r.insert(QStringLiteral("net"), { square, drawBookNetwork });
    r.insert(QStringLiteral("connect"), { square, drawBookConnection });
    r.insert(QStringLiteral("books"), { square, drawBooks });
    r.insert(QStringLiteral("settings"), { square, drawGear });
    r.insert(QStringLiteral("tools"), { square, drawGear });
    r.insert(QStringLiteral("add"), { square, drawAdd });
    r.insert(QStringLiteral("edit"), { square, drawEdit });
    r.insert(QStringLiteral("bookmark"), { square, drawBookmark });
    r.insert(QStringLiteral("window"), { square, drawWindow });
    r.insert(QStringLiteral("data_import"), { square, drawDataImport });
    r.insert(QStringLiteral("data_export"), { square, drawDataExport });
    r.insert(QStringLiteral("clean"), { square, drawClean });
    r.insert(QStringLiteral("key"), { square, drawKey });
    r.insert(QStringLiteral("browser"), { square, drawBrowser });
    r.insert(QStringLiteral("menu_close"), { square, drawMenuClose });
    r.insert(QStringLiteral("search"), { square, drawSearch });
    r.insert(QStringLiteral("bell_look"), { square, drawBellLook });
    r.insert(QStringLiteral("bell_off"), { square, drawBellOff });
    r.insert(QStringLiteral("color"), { square, drawColour });
    r.insert(QStringLiteral("messenger"), { square, drawMessenger });
    r.insert(QStringLiteral("del"), { square, drawDelete });
    r.insert(QStringLiteral("map"), { square, drawMap });
    r.insert(QStringLiteral("field_line"), { square, drawFieldLine });
    r.insert(QStringLiteral("field_text"), { square, drawFieldText });
    r.insert(QStringLiteral("field_number"), { square, drawFieldNumber });
    r.insert(QStringLiteral("field_datetime"), { square, drawFieldDateTime });
    r.insert(QStringLiteral("field_link"), { square, drawFieldLink });
    r.insert(QStringLiteral("field_tags"), { square, drawFieldTags });
    r.insert(QStringLiteral("field_bell"), { square, drawFieldBell });
    const struct
    {
        const char* name;
        const char* label;
        QColor colour;
    } files[] = { { "doc", "DOC", artBlue }, { "xls", "XLS", artGreen }, { "txt", "TXT", artGrayDark },
        { "pdf", "PDF", artRed }, { "rar", "RAR", artPurple }, { "zip", "ZIP", artBrown }, { "7z", "7Z", artTeal },
        { "file", "", artGray } };
    for (const auto& f : files) {
        // The lambda takes copies of the label and colour, because the recipe outlives this loop
        // and its table.
        const QString label = QString::fromLatin1(f.label);
        const QColor colour = f.colour;
        r.insert(QString::fromLatin1(f.name),
            { square, [label, colour](QPainter& p) { drawFileOfType(p, label, colour); } });
    }
    // Two badges for each count: 3 gives n3g in green and n3r in red, both showing "3". The tenth
    // pass stands for all larger counts: n_g and n_r, showing "9+".
    for (int digit = 1; digit <= 10; ++digit) {
        const QString shown = digit < 10 ? QString::number(digit) : QStringLiteral("9+");
        const QString slot = digit < 10 ? QString::number(digit) : QStringLiteral("_");
        r.insert(QStringLiteral("n%1g").arg(slot),
            { square, [shown](QPainter& p) { drawNumberBadge(p, shown, artGreen); } });
        r.insert(
            QStringLiteral("n%1r").arg(slot), { square, [shown](QPainter& p) { drawNumberBadge(p, shown, artRed); } });
    }
    r.insert(QStringLiteral("ok"), { square, drawOk });
    r.insert(QStringLiteral("cancel"), { square, drawCancel });
    r.insert(QStringLiteral("calc"), { square, drawCalc });
    r.insert(QStringLiteral("alert"), { square, drawAlert });
    r.insert(QStringLiteral("tamvo"), { square, drawLogo });
    r.insert(QStringLiteral("tamvo_tray"), { square, drawLogo });
    r.insert(QStringLiteral("tamvo_tray_red"), { square, drawLogoAlert });
    r.insert(QStringLiteral("velk5"), { square, drawLogo });
    r.insert(QStringLiteral("device_desktop"), { square, drawDeviceDesktop });
    r.insert(QStringLiteral("device_workstation"), { square, drawDeviceWorkstation });
    r.insert(QStringLiteral("device_phone"), { square, drawDevicePhone });
    r.insert(QStringLiteral("device_laptop"), { square, drawDeviceLaptop });
    r.insert(QStringLiteral("Russia"), { square, drawFlagRussia });
    r.insert(QStringLiteral("United Kingdom"), { square, drawFlagUnitedKingdom });
    // These have grids of their own close to their final size, so their coordinates must not be
    // read on the 100 by 100 scale.
    r.insert(QStringLiteral("tree"), { QSizeF(16, 16), drawTree16 });
    r.insert(QStringLiteral("world"), { QSizeF(16, 16), drawWorld16 });
    r.insert(QStringLiteral("email"), { QSizeF(16, 16), drawEmail16 });
    r.insert(QStringLiteral("list"), { QSizeF(16, 14), drawList16 });
    r.insert(QStringLiteral("btn_down"), { QSizeF(11, 7), drawArrowDownEnabled });
    r.insert(QStringLiteral("btn_down_dis"), { QSizeF(11, 7), drawArrowDownDisabled });
    return r;
}

const QHash<QString, ArtworkRecipe>& artworkBook()
{
    // Built at the first call and kept for the whole run, so iterators into it stay valid between
    // calls.
    static const QHash<QString, ArtworkRecipe> recipes = artworkRecipes();
    return recipes;
}

// The busy bar: a track with diagonal stripes that move one stripe period over the whole animation.
constexpr int progressFrames = 12;
// Over 12 frames the stripes move 24 pixels, 2 per frame. A thirteenth frame would equal the
// first, so the animation loops without a jump.
constexpr qreal progressPeriod = 24.0;

QImage drawProgressFrame(const QSize& size, int frame)
{
    // This format has no alpha, so the corners outside the rounded track keep the window colour
    // filled in next.
    QImage image(size, QImage::Format_RGB32);
    image.fill(artWindow);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel centres the 1 wide outline on whole pixels, which keeps its
    // straight sides crisp.
    const QRectF track(0.5, 0.5, size.width() - 1, size.height() - 1);
    QPainterPath clip;
    clip.addRoundedRect(track, 4, 4);
    p.setClipPath(clip);
    artFill(p, artBlueLight);
    p.drawRect(track);
    artFill(p, artBlue);
    const qreal shift = progressPeriod * frame / progressFrames;
    const qreal h = size.height();
    // Stripes lean to the right by the bar's height, so the first ones must start left of the
    // image to fill its upper left corner. In the last frame the first starts at -26; the one
    // before it, at -50, could show only in a bar higher than 38.
    for (qreal x = -progressPeriod * 2 + shift; x < size.width() + progressPeriod; x += progressPeriod) {
        // Each stripe is half a period wide, 12 pixels, and its top edge is shifted by the height,
        // which makes a slope of 45 degrees.
        QPolygonF stripe = QVector<QPointF> { QPointF(x, h), QPointF(x + progressPeriod / 2, h),
            QPointF(x + progressPeriod / 2 + h, 0), QPointF(x + h, 0) };
        p.drawPolygon(stripe);
    }
    // The outline is drawn without the clip, which would cut away its outer half.
    p.setClipping(false);
    artStroke(p, artBlueDark, 1);
    p.drawPath(clip);
    return image;
}
} // namespace

ArtworkEntry ArtworkEntry::parse(const QString& line)
{
    // The path may contain spaces, since only the last two fields must be numbers: "img/United
    // Kingdom.png 24 16" gives the path up to ".png" and a size of 24 by 16. Any line that does
    // not fit gives a default entry.
    static const QRegularExpression pattern(QStringLiteral("^(img/\\S.*\\S) (\\d+) (\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(line.trimmed());
    if (!match.hasMatch())
        return {};
    return { match.captured(1), QSize(match.captured(2).toInt(), match.captured(3).toInt()) };
}

// Drops the folders and the last suffix only: "img/a/key.png" gives "key". Images of the same base
// name in different folders therefore get the same drawing.
QString ArtworkEntry::name() const
{
    return QFileInfo(path).completeBaseName();
}

bool Artwork::knows(const ArtworkEntry& entry)
{
    // The busy bar is missing from the recipe table, so its name is accepted here; a caller has to
    // send it to animation() and not to draw().
    if (entry.name() == QLatin1String("progress"))
        return true;
    return entry.isValid() && artworkBook().contains(entry.name());
}

QImage Artwork::draw(const ArtworkEntry& entry)
{
    const auto recipe = artworkBook().constFind(entry.name());
    // A name without a recipe, "progress" among them, gives a null image.
    if (recipe == artworkBook().constEnd())
        return {};
    // Painting needs an alpha channel: the gaps cut in Clear mode become transparent pixels. The
    // premultiplied form suits the painter, and the result is converted to plain ARGB at the end.
    QImage image(entry.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each axis has its own scale, so a size with other proportions stretches the picture: a 100
    // by 100 design at 24 by 16 is scaled by 0.24 and 0.16.
    painter.scale(entry.size.width() / recipe->design.width(), entry.size.height() / recipe->design.height());
    recipe->paint(painter);
    // The painter must let go of the image before it is converted.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Uses only the entry's size and does not look at its name; the frames come back in playing order.
QVector<QImage> Artwork::animation(const ArtworkEntry& entry)
{
    QVector<QImage> frames;
    for (int i = 0; i < progressFrames; ++i)
        frames.append(drawProgressFrame(entry.size, i));
    return frames;
}
