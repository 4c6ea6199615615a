#include "smartcontextmenu.h"
#include "storage/textlookup.h"
#include <QAction>
#include <QKeyEvent>

smartContextMenu::smartContextMenu(QWidget* parent) : QMenu(parent) { }

void smartContextMenu::setDeleteAction(QAction* action)
{
    deleteAction = action;
}

void smartContextMenu::setShiftPressed(bool held)
{
    const QString text = TextLookup::tr(QStringLiteral("Delete"));
    if (deleteAction)
        deleteAction->setText(held ? text : text + QStringLiteral(" ?"));
    shiftPressed = held;
}

void smartContextMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        setShiftPressed(true);
    QMenu::keyPressEvent(event);
}

void smartContextMenu::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        setShiftPressed(false);
    QMenu::keyReleaseEvent(event);
}
