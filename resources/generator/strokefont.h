#pragma once
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QString>

class QPainter;

// Capital letters, digits and "+" as strokes of our own, so labels and badge digits come out the same on
// every machine whatever fonts are installed. A glyph lives in a box 4 wide and 6 high.
namespace StrokeFont {
constexpr qreal glyphWidth = 4.0;
constexpr qreal glyphHeight = 6.0;
constexpr qreal glyphGap = 1.5;
QPainterPath glyph(QChar c);
// Strokes `text` centred on `centre`, capitals `height` high, with a pen `stroke` wide (painter units).
void draw(QPainter& painter, const QString& text, QPointF centre, qreal height, const QColor& colour, qreal stroke);
} // namespace StrokeFont
