/*
 * Opens and closes a bar by animating its height limits; colour and visibility switch at once,
 * before the animation has run.
 */
#include "dropindicator.h"
#include <QPropertyAnimation>

namespace {
const QString indicatorActiveStyle = QStringLiteral("QWidget { background: rgb(90,108,217);}");
}

dropIndicator::dropIndicator(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hide();
}

void dropIndicator::setActive(bool on, int height)
{
    if (on) {
        setStyleSheet(indicatorActiveStyle);
        show();
        animateHeight(height);
    } else {
        setStyleSheet(QString());
        hide();
        // Runs on the hidden bar, so that the next opening starts from 2 pixels rather than from
        // the last height.
        animateHeight(restingHeight);
    }
}

void dropIndicator::animateHeight(int height)
{
    auto* maximum = new QPropertyAnimation(this, "maximumHeight", this);
    maximum->setDuration(animationMs);
    maximum->setStartValue(maximumHeight());
    maximum->setEndValue(height);
    maximum->start(QAbstractAnimation::DeleteWhenStopped);
    // Minimum and maximum end equal, which pins the height a layout can give.
    auto* minimum = new QPropertyAnimation(this, "minimumHeight", this);
    minimum->setDuration(animationMs);
    minimum->setStartValue(minimumHeight());
    minimum->setEndValue(height);
    minimum->start(QAbstractAnimation::DeleteWhenStopped);
}
