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
    // The question is a text of its own: languages put the question mark after the word in ways of their own.
    if (deleteAction)
        deleteAction->setText(
            held ? TextLookup::tr(QStringLiteral("Delete")) : TextLookup::tr(QStringLiteral("Delete ?")));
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
