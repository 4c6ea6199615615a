#include "velkstyle.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace {
const QColor velkDropColour(90, 108, 217);
constexpr int velkDropPenWidth = 6;
constexpr int velkDropFillAlpha = 30;
constexpr int velkDotRadius = 3;
constexpr qreal velkFrameRadius = 3.0;
} // namespace

VelkStyle::VelkStyle() : QProxyStyle() { }

void VelkStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element != PE_IndicatorItemViewItemDrop || !widget
        || !QString::fromLatin1(widget->metaObject()->className())
                .contains(QLatin1String("tree"), Qt::CaseInsensitive)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    QColor fill = velkDropColour;
    fill.setAlpha(velkDropFillAlpha);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(velkDropColour, velkDropPenWidth));
    painter->setBrush(QBrush(fill));

    const QRect r = option->rect;
    if (r.height() == 0) {
        // Between two rows: a dot at the start and a line across.
        painter->drawEllipse(QRect(QPoint(r.left() - velkDotRadius, r.top() - velkDotRadius),
            QPoint(r.left() + velkDotRadius - 1, r.top() + velkDotRadius - 1)));
        painter->drawLine(QPoint(r.left() + velkDotRadius, r.top()), QPoint(r.right() - velkDotRadius, r.top()));
    } else {
        painter->drawRoundedRect(QRect(r.left(), r.top(), r.right() - r.left() - 2, r.bottom() - r.top() + 1),
            velkFrameRadius, velkFrameRadius, Qt::AbsoluteSize);
    }
}
