#pragma once
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

// What the book session classes ask of the main window: messages, questions, the password dialog, the busy
// overlay, the home page and trace lines. The window answers with its own widgets; tests answer in place of
// the user, so no dialog ever blocks a test.
class WindowServices
{
public:
    // Message kinds of the window's message service.
    enum MessageKind { ErrorMessage = 0, WarningMessage = 1, InformationMessage = 2, AlertMessage = 4 };

    virtual ~WindowServices() = default;

    virtual void messageBox(const QString& title, const QString& text, int kind) = 0;
    virtual void showMessage(const QString& text, int kind) = 0;
    // A modal box with one button per text; the index of the clicked one, -1 for none. Escape and the title
    // bar's close button click the button at `escapeIndex` (none when it is -1).
    virtual int choiceBox(const QString& title, const QString& text, QMessageBox::Icon icon,
        const QStringList& buttonTexts, int escapeIndex = -1)
        = 0;
    // The book password dialog; false when the user cancels. `showChangeNote` shows the note on changing it;
    // `refusal`, when not empty, says in the dialog why the password typed before was refused.
    virtual bool askPassword(bool showChangeNote, const QString& refusal, QString* password) = 0;
    bool askPassword(bool showChangeNote, QString* password)
    {
        return askPassword(showChangeNote, QString(), password);
    }

    virtual void showProgress(bool white) = 0;
    virtual void setProgressText(const QString& text) = 0;
    virtual void hideProgress() = 0;
    virtual bool isProgressShown() const = 0;

    virtual void showHome() = 0;
    virtual void setProgramTitle() = 0;
    // Asks for attention in the task bar unless the window is the active one.
    virtual void requestAttention() = 0;
    // The pop-up notice, right-aligned at `rightTop`, for `ms` milliseconds.
    virtual void showNotice(const QString& text, const QPoint& rightTop, int ms) = 0;
    // One diagnostic line for the trace log of the open book; dropped while the "log" setting is off.
    virtual void trace(const QString& line) = 0;
};
