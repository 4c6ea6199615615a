#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "tests/support/sanitizerbounds.h"
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <Qt>
#include <functional>

class MainWindow;
class QAbstractItemModel;
class QDialog;
class QMimeData;
class QTableWidget;
class QToolButton;
class QWidget;

// What a user does in the main window the same way in many tests, and what they read back from a tree.
namespace WindowUser {

// How long a real drag may take until its drop has run whatever it starts (dialogs included).
constexpr int dropWaitMs = SanitizerBounds::waitMs(20000);

// The book button of the book `name` in the window's book bar; null when there is none.
QToolButton* bookButton(MainWindow& window, const QString& name);
// What a tree's shape writes of one row.
using RowLabel = std::function<QString(const QModelIndex& index)>;
// Every row of a tree: its text (or what `label` writes of it), its children in brackets, siblings separated by
// commas.
QString treeShape(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex());
QString treeShape(const QAbstractItemModel* model, const RowLabel& label, const QModelIndex& parent = QModelIndex());
// A row's text, with "~" before a row the tree shows as hidden (in italics).
QString markedText(const QModelIndex& index);
// A drag as the user makes it, from a point of one widget to a point of another in the same window: the left
// button goes down and the pointer moves past the drag distance, so that the widget's own drag code runs the
// platform's drag loop; inside it, the pointer moves to `to` and the button comes up there, where the drop
// runs whatever it starts. With `holdUntil`, the pointer rests at `to` (the system's pointer too, which the
// target's hover timers read) until it returns true, before the button comes up. Whether a drag ran.
bool realDrag(QWidget* source, const QPoint& from, QWidget* target, const QPoint& to,
    const std::function<bool()>& holdUntil = {});
// A drag carrying `data` (deleted here) that enters `target` and is dropped at `pos`, delivered as the platform
// delivers its events, for the platforms that run no drag loop; whether the target took both.
bool drop(QWidget* target, QMimeData* data, const QPoint& pos, Qt::DropAction action);
// The row of the tool table (`tableName`, a child of `form`) chosen with the keys and used with Return, which does
// what a drop of it onto the current record does; whether the table had the row and took the keys.
bool useToolRow(QWidget* form, const QString& tableName, int row);
// The entry `text` of the next menu that opens (within `dropWaitMs`) clicked where it stands, from the menu's own
// loop; the menu closes without a choice when it has no such entry.
void chooseInNextMenu(const QString& text);
// The context menu that a right click at `pos` of `target` opens (for an item view, `target` is its viewport), with
// its entry `text` chosen.
void chooseInContextMenu(QWidget* target, const QPoint& pos, const QString& text);
// The same on the child `rowName` of `parent` (a row of the record pane); whether there is one.
bool chooseInRowMenu(QWidget* parent, const QString& rowName, const QString& text);
// What the user does in a dialog of the book with a Save button ("ctrl_Save"): `text` typed over what the line
// `editName` holds, then Save; the dialog's result once it has closed (within `dropWaitMs`).
int typeAndSave(QDialog* dialog, const char* editName, const QString& text);
// The Filter tab of a book form brought to the front; the book searched there for `text`, typed and sent with Return.
void showFilterTab(QWidget* form);
void searchFor(QWidget* form, const QString& text);

} // namespace WindowUser
