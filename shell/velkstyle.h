#pragma once
#include <QProxyStyle>

// The application style: the platform's own, except for the drop indicator of tree views, which shows a
// clear dot and line between rows and a rounded frame onto a row, and for the lists of combo boxes, which open
// wide enough for every entry as they draw it.
class VelkStyle : public QProxyStyle
{
    Q_OBJECT

public:
    VelkStyle();
    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
