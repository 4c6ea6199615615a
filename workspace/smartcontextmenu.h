#pragma once
#include <QGuiApplication>
#include <QMenu>
#include <functional>

class QAction;

// The record tree's context menu. While Shift is held its Delete entry reads "Delete" without the question
// mark, and the tree deletes without asking.
class smartContextMenu : public QMenu
{
public:
    explicit smartContextMenu(QWidget* parent);

    void setDeleteAction(QAction* action);
    // The Delete entry's text follows the Shift key.
    void setShiftPressed(bool held);

    // The keyboard as it is at this moment (not as the last key events told); tests set it.
    static inline std::function<Qt::KeyboardModifiers()> keyboardState = &QGuiApplication::queryKeyboardModifiers;

    bool shiftPressed = false;
    QAction* deleteAction = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
