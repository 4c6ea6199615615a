#include "titlelabel.h"
#include "usefulfunctions.h"
#include <QEvent>

TitleLabel::TitleLabel(QWidget* parent) : QLabel(parent)
{
    // A book's folder name may hold anything a file name may.
    setTextFormat(Qt::PlainText);
}

void TitleLabel::setTitle(const QString& title)
{
    fullTitle = title;
    showFitting();
}

QSize TitleLabel::sizeHint() const
{
    return minimumSizeHint();
}

QSize TitleLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone: the rest of the width is whatever the bar has to spare.
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right() + 2 * margin(),
        fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin());
}

void TitleLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showFitting();
}

void TitleLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A style sheet's bold font comes with the polish, after the title was set.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        showFitting();
}

void TitleLabel::showFitting()
{
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(fullTitle, Qt::ElideMiddle, qMax(0, room));
    if (shown != text())
        setText(shown);
    setToolTip(shown == fullTitle ? QString() : usefulFunctions::shownAsPlain(fullTitle));
}
