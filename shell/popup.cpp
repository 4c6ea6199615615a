/*
 * Shows a small rounded hint window that fades in, stays for a given time and fades out again.
 * showPopup fits the window to its text, then starts the fade-in and the display timer together;
 * the timer, a left click or fadeOut brings the fade-out. One animation serves both directions,
 * and its end calls hide, which tells them apart by the opacity reached.
 */
#include "popup.h"
#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {
// Shared by all popups and read when a fade starts, so a change leaves a running fade as it is.
PopUp::Timing popupTiming;
const QColor popupFill(252, 243, 207, 180);
const QColor popupBorder(50, 50, 50, 180);
constexpr double popupBorderWidth = 0.5;
constexpr int popupMargin = 5;
constexpr int popupCornerRadius = 10;
} // namespace

void PopUp::setTiming(const Timing& timing)
{
    popupTiming = timing;
}

PopUp::Timing PopUp::timing()
{
    return popupTiming;
}

PopUp::PopUp(QWidget* parent) : QWidget(parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    animation.setTargetObject(this);
    animation.setPropertyName("popupOpacity");
    connect(&animation, &QAbstractAnimation::finished, this, &PopUp::hide);

    label.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Rich text on purpose (the translated hints carry <br/>); never a guess by content.
    label.setTextFormat(Qt::RichText);
    label.setStyleSheet(QStringLiteral("QLabel { color : black; margin-top: 6px;margin-bottom: 6px;margin-left: "
                                       "10px;margin-right: 10px; }"));
    layout.addWidget(&label, 0, 0);
    // The layout and the label are members and children of this widget at once: their own
    // destructors detach them before QWidget deletes its children.
    setLayout(&layout);

    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, QOverload<>::of(&PopUp::hideAnimation));
}

PopUp::~PopUp() = default;

void PopUp::setPopupOpacity(float opacity)
{
    popupOpacity = opacity;
    setWindowOpacity(opacity);
}

bool PopUp::isDisplayTimerActive() const
{
    return timer->isActive();
}

void PopUp::setPopupText(QString text)
{
    label.setText(text);
    // The size must settle first: the mask is cut to it, and showPopup places the window by it.
    adjustSize();
    // Without a compositing manager the translucent corners come out black; the mask cuts them away.
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setBrush(Qt::color1);
    painter.setPen(Qt::color1);
    // A window of 120 by 40 keeps the 110 by 30 rectangle at (5, 5), the same one paintEvent
    // fills.
    painter.drawRoundedRect(QRect(popupMargin, popupMargin, width() - 2 * popupMargin, height() - 2 * popupMargin),
        popupCornerRadius, popupCornerRadius, Qt::AbsoluteSize);
    painter.end();
    setMask(shape);
}

void PopUp::showPopup(QString text, int x, int y, int ms, bool alignRight)
{
    setPopupText(text);
    setWindowOpacity(0.0);
    animation.stop();
    animation.setDuration(popupTiming.fadeIn);
    animation.setStartValue(0.0f);
    animation.setEndValue(1.0f);
    // With x = 500 and a width of 120 the window starts at 380: x is then its right edge.
    if (alignRight)
        x -= width();
    setGeometry(x, y, width(), height());
    QWidget::show();
    animation.start();
    // The time counts from the start of the fade-in, and a repeated call starts it afresh.
    timer->start(ms);
}

void PopUp::fadeOut()
{
    hideAnimation(popupTiming.quickFadeOut);
}

void PopUp::hideAnimation()
{
    hideAnimation(popupTiming.fadeOut);
}

void PopUp::hideAnimation(int duration)
{
    // A timeout still pending would start the fade-out again from full opacity.
    timer->stop();
    animation.stop();
    animation.setDuration(duration);
    animation.setStartValue(1.0f);
    animation.setEndValue(0.0f);
    animation.start();
}

// The exact comparison holds because the last animation step delivers the end value itself.
void PopUp::hide()
{
    // The end of the fade-in also lands here; only a finished fade-out hides the window.
    if (popupOpacity == 0.0f)
        QWidget::hide();
}

void PopUp::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        hideAnimation(popupTiming.fadeOut);
    QWidget::mousePressEvent(event);
}

void PopUp::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(popupFill));
    painter.setPen(QPen(popupBorder, popupBorderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRoundedRect(QRect(popupMargin, popupMargin, width() - 2 * popupMargin, height() - 2 * popupMargin),
        popupCornerRadius, popupCornerRadius, Qt::AbsoluteSize);
}
