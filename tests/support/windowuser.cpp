/*
 * Drives the program's windows in tests as a user at mouse and keyboard would, and turns models
 * into short strings that a test can compare. Widgets are found by object name or button name,
 * then sent synthetic presses, keys, menu requests and drops. Anything that may block in an event
 * loop of its own, such as a drag or an open menu, is answered by a timer armed beforehand. Waits
 * are bounded by dropWaitMs, and several results say only that the input was delivered, so a test
 * still has to check its effect.
 */
#include "windowuser.h"
#include "shell/mainwindow.h"
#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest>
#include <memory>

namespace WindowUser {

// Gives the first tool button under the window whose book name equals the given one, or null when
// none does.
QToolButton* bookButton(MainWindow& window, const QString& name)
{
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (MainWindow::bookButtonName(button) == name)
            return button;
    }
    return nullptr;
}

QString treeShape(const QAbstractItemModel* model, const QModelIndex& parent)
{
    return treeShape(
        model, [](const QModelIndex& index) { return index.data().toString(); }, parent);
}

// Walks column 0 depth first: siblings are joined by commas and children follow their parent in
// brackets. Top rows A (with children B and C) and D give "A(B,C),D"; a parent without rows gives
// an empty string.
QString treeShape(const QAbstractItemModel* model, const RowLabel& label, const QModelIndex& parent)
{
    QStringList parts;
    for (int i = 0; i < model->rowCount(parent); ++i) {
        const QModelIndex index = model->index(i, 0, parent);
        QString text = label(index);
        if (model->rowCount(index) > 0)
            text += '(' + treeShape(model, label, index) + ')';
        parts << text;
    }
    return parts.join(',');
}

// Usable as a row label for treeShape: a row whose font role is italic gets a leading '~'.
QString markedText(const QModelIndex& index)
{
    const QString text = index.data().toString();
    return index.data(Qt::FontRole).value<QFont>().italic() ? '~' + text : text;
}

// Sends the mouse events to the native window, so that the source widget starts its own drag. True
// means that a drag loop ran and the release was sent, not that the target accepted the drop. The
// timer's lambda copies what it needs, because it can run after this function has given up
// waiting.
bool realDrag(
    QWidget* source, const QPoint& from, QWidget* target, const QPoint& to, const std::function<bool()>& holdUntil)
{
    QWindow* handle = source->window()->windowHandle();
    const auto inWindow
        = [handle](QWidget* widget, const QPoint& pos) { return handle->mapFromGlobal(widget->mapToGlobal(pos)); };
    QCursor::setPos(source->mapToGlobal(from));
    QCoreApplication::processEvents();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, inWindow(source, from));
    QTest::mouseMove(handle, inWindow(source, from + QPoint(0, 1)));
    auto hasMoveReturned = std::make_shared<bool>(false);
    auto isDragging = std::make_shared<bool>(false);
    auto isDropped = std::make_shared<bool>(false);
    const QPointer<QWidget> window(source->window());
    // The drag loop runs inside the handling of the next move: the rest comes from a timer, which finds the drag
    // object there before that move returns only while a drag loop runs.
    QTimer::singleShot(0, [=] {
        *isDragging = !*hasMoveReturned && window && window->findChild<QDrag*>();
        QTest::mouseMove(handle, inWindow(target, to - QPoint(0, 2)));
        // Where the drop goes is fixed before a hold, which may see the target go.
        const QPoint dropAt = inWindow(target, to);
        QTest::mouseMove(handle, dropAt);
        if (holdUntil) {
            QCursor::setPos(handle->mapToGlobal(dropAt));
            // A hold that never ends drops where it is: the caller sees what the drop did.
            static_cast<void>(QTest::qWaitFor(holdUntil, dropWaitMs));
        }
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, dropAt);
        *isDropped = true;
    });
    // One pixel past the start distance on both axes: a distance of 10 moves the pointer by (11,
    // 11), enough to begin a drag.
    const int distance = QApplication::startDragDistance() + 1;
    QTest::mouseMove(handle, inWindow(source, from + QPoint(distance, distance)));
    *hasMoveReturned = true;
    if (!QTest::qWaitFor([isDropped] { return *isDropped; }, dropWaitMs))
        return false;
    // The release the drag loop held back reaches the widget after it.
    QCoreApplication::processEvents();
    return *isDragging;
}

// Takes over the data and deletes it once both events are handled, so the caller must not use it
// afterwards. The drop is sent even if the enter was refused, but the result is true only when
// both were accepted.
bool drop(QWidget* target, QMimeData* data, const QPoint& pos, Qt::DropAction action)
{
    QDragEnterEvent enter(pos, action | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    const bool entered = enter.isAccepted();
    QDropEvent dropped(pos, action | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    delete data;
    return entered && dropped.isAccepted();
}

// False when the table is missing or disabled or the row is out of range; true means only that
// Return was pressed on the row.
bool useToolRow(QWidget* form, const QString& tableName, int row)
{
    auto* table = form->findChild<QTableWidget*>(tableName);
    if (!table || !table->isEnabled() || row < 0 || row >= table->rowCount())
        return false;
    table->setFocus();
    table->setCurrentCell(row, 0);
    QTest::keyClick(table, Qt::Key_Return);
    return true;
}

// Must be called before the menu opens, since a menu run with exec() blocks its caller; the poll
// then works from inside the menu's loop. The text must equal the action's text exactly, any '&'
// included.
void chooseInNextMenu(const QString& text)
{
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            // Without a popup the poll ends itself after dropWaitMs, so it does not go on into
            // later cases.
            if (clock->elapsed() > dropWaitMs)
                poll->deleteLater();
            return;
        }
        poll->deleteLater();
        for (QAction* action : menu->actions()) {
            if (action->text() == text && action->isEnabled()) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // No enabled action matched: closing the menu lets a caller blocked in it go on.
        menu->close();
    });
    poll->start(10);
}

// The choice is armed first because sending the event may not return until the menu closes.
void chooseInContextMenu(QWidget* target, const QPoint& pos, const QString& text)
{
    chooseInNextMenu(text);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
}

bool chooseInRowMenu(QWidget* parent, const QString& rowName, const QString& text)
{
    auto* row = parent->findChild<QWidget*>(rowName);
    if (!row)
        return false;
    chooseInContextMenu(row, QPoint(5, 5), text);
    return true;
}

// Returns the dialog's result, or Rejected when the edit or the save button is not found.
int typeAndSave(QDialog* dialog, const char* editName, const QString& text)
{
    auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(editName));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("ctrl_Save"));
    if (!edit || !save)
        return int(QDialog::Rejected);
    edit->setFocus();
    // With everything selected, the typed text replaces the old.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::mouseClick(save, Qt::LeftButton);
    // The dialog closes once the book has taken the save.
    static_cast<void>(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, dropWaitMs));
    return dialog->result();
}

void showFilterTab(QWidget* form)
{
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("tabs_TreeFilter"));
    tabs->setCurrentIndex(tabs->indexOf(form->findChild<QWidget*>(QStringLiteral("tab_Filter"))));
}

// The filter page is brought to the front before typing; unlike in typeAndSave, the edit's old
// text is not selected first.
void searchFor(QWidget* form, const QString& text)
{
    showFilterTab(form);
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("editString"));
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace WindowUser
