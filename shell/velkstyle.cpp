#include "velkstyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QWidget>

namespace {
const QColor velkDropColour(90, 108, 217);
constexpr int velkDropPenWidth = 6;
constexpr int velkDropFillAlpha = 30;
constexpr int velkDotRadius = 3;
constexpr qreal velkFrameRadius = 3.0;
// A list of more entries than a person chooses from (a link's records in a big book) keeps the box's width:
// measuring every entry at each opening would cost more than a cut one.
constexpr int velkMeasuredEntries = 500;
// The room a combo box's menu-like list gives an entry's icon beyond its size, as Qt's list does.
constexpr int velkMenuIconGap = 4;

// The list of a combo box is a pop-up window of its own whose parent is the box.
QComboBox* velkComboOfList(const QWidget* widget)
{
    return widget->windowType() == Qt::Popup ? qobject_cast<QComboBox*>(widget->parentWidget()) : nullptr;
}

// The width an entry takes as the style draws it in the list. Where the style draws the entries as menu items
// (with a column for a check mark), the delegate's own size hint does not measure the text: the menu item's size
// is taken for the entry's text, as a menu takes it for an action's.
int velkEntryWidth(const QComboBox* box, const QAbstractItemView* view, int row, bool isMenu)
{
    const QModelIndex index = box->model()->index(row, box->modelColumn(), box->rootModelIndex());
    const int hint = view->sizeHintForIndex(index).width();
    if (!isMenu)
        return hint;
    QStyleOptionMenuItem item;
    item.initFrom(box);
    item.menuItemType = QStyleOptionMenuItem::Normal;
    item.text = box->itemText(row);
    item.checked = row == box->currentIndex();
    item.maxIconWidth = view->iconSize().width() + velkMenuIconGap;
    // The list draws in the box's font where one was set, else in the application's font for such lists.
    const QFontMetrics boxMetrics(box->font());
    const QFontMetrics listMetrics(QApplication::font("QComboMenuItem"));
    item.font = boxMetrics.horizontalAdvance(item.text) >= listMetrics.horizontalAdvance(item.text)
        ? box->font()
        : QApplication::font("QComboMenuItem");
    item.fontMetrics = QFontMetrics(item.font);
    const QSize text(item.fontMetrics.horizontalAdvance(item.text), item.fontMetrics.height());
    return qMax(hint, box->style()->sizeFromContents(QStyle::CT_MenuItem, &item, text, box).width());
}

// Qt opens the list as wide as the box, or as the box's own text of the widest entry; a style that draws the
// entries as menu items and a style sheet's paddings need more, and the entry is cut in the middle
// ("еже…чно"). The list grows to what the widest entry takes, within the screen, before it is first drawn.
void velkFitComboList(QWidget* list, QComboBox* box)
{
    QAbstractItemView* view = box->view();
    if (!view || box->count() == 0 || box->count() > velkMeasuredEntries)
        return;
    view->ensurePolished();
    QStyleOptionComboBox option;
    option.initFrom(box);
    const bool isMenu = box->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, box);
    int widest = 0;
    for (int row = 0; row < box->count(); ++row)
        widest = qMax(widest, velkEntryWidth(box, view, row, isMenu));
    int needed = widest + 2 * view->frameWidth();
    if (view->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && box->count() > box->maxVisibleItems())
        needed += view->verticalScrollBar()->sizeHint().width();
    const QMargins frame = list->contentsMargins();
    needed += frame.left() + frame.right();
    if (const QLayout* layout = list->layout())
        needed += layout->contentsMargins().left() + layout->contentsMargins().right();
    QRect place = list->geometry();
    if (place.width() >= needed)
        return;
    place.setWidth(needed);
    if (const QScreen* screen = box->screen()) {
        const QRect room = screen->availableGeometry();
        place.setWidth(qMin(place.width(), room.width()));
        if (place.right() > room.right())
            place.moveRight(room.right());
    }
    list->setGeometry(place);
}
} // namespace

VelkStyle::VelkStyle() : QProxyStyle() { }

void VelkStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (velkComboOfList(widget))
        widget->installEventFilter(this);
}

void VelkStyle::unpolish(QWidget* widget)
{
    if (velkComboOfList(widget))
        widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

bool VelkStyle::eventFilter(QObject* watched, QEvent* event)
{
    // The box gives its list its place before showing it, and the show event comes before the window is mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* list = static_cast<QWidget*>(watched);
        if (QComboBox* box = velkComboOfList(list))
            velkFitComboList(list, box);
    }
    return QProxyStyle::eventFilter(watched, event);
}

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
