#pragma once
#include <QProxyStyle>

// The application style: the platform's own, except for the drop indicator of tree views, which shows a
// clear dot and line between rows and a rounded frame onto a row.
class VelkStyle : public QProxyStyle
{
    Q_OBJECT

public:
    VelkStyle();
    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override;
};
