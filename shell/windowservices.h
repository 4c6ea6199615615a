#pragma once
#include <QDir>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

class Settings;
class QWidget;

// What the parts of the program ask of the main window: messages, questions, the password dialog, the busy
// overlay, the pop-up notice, the home page, trace lines, the program settings and the folders. The window
// answers with its own widgets; tests answer in place of the user, so no dialog ever blocks a test.
class WindowServices
{
public:
    // Message kinds of the window's message service.
    enum MessageKind { ErrorMessage = 0, WarningMessage = 1, InformationMessage = 2, AlertMessage = 4 };

    virtual ~WindowServices() = default;

    // A box with one OK button, titled and marked by its kind; on `parent`, else on the window. Its text is plain
    // text: what a book, a host or a relay wrote is shown as it stands.
    virtual void messageBox(const QString& title, const QString& text, int kind, QWidget* parent = nullptr) = 0;
    virtual void showMessage(const QString& text, int kind, QWidget* parent = nullptr) = 0;
    // QMessageBox::Yes for the first button, QMessageBox::No for the second, Escape and the close button. The text
    // is plain text unless the caller asks for rich text (and escapes what it puts in).
    virtual int question(const QString& title, const QString& text, const QString& yesText, const QString& noText,
        bool defaultYes, QWidget* parent = nullptr, Qt::TextFormat textFormat = Qt::PlainText)
        = 0;
    // The same with the buttons "Yes" and "No", on the window.
    virtual int askYesNo(const QString& title, const QString& text, bool defaultYes) = 0;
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

    // The busy overlay over the whole window, white or grey; showing it and setting its text let pending
    // events other than the user's run.
    virtual void showProgress(bool white) = 0;
    virtual void setProgressText(const QString& text) = 0;
    virtual void hideProgress() = 0;
    virtual bool isProgressShown() const = 0;
    // Long work under the overlay says it is still at it: the overlay is repainted now and then, and nothing
    // reaches the open book meanwhile.
    virtual void goOnWorking() { }

    // The pop-up notice at (x, y + 36) on the screen, right-aligned to x with `alignRight`, for `ms`.
    virtual void showPopup(const QString& text, int x, int y, int ms, bool alignRight) = 0;
    virtual void hidePopup() = 0;
    // The pop-up notice, right-aligned at `rightTop`, for `ms` milliseconds.
    virtual void showNotice(const QString& text, const QPoint& rightTop, int ms) = 0;

    virtual void showHome() = 0;
    virtual void setProgramTitle() = 0;
    // Asks for attention in the task bar unless the window is the active one.
    virtual void requestAttention() = 0;
    // One diagnostic line for the trace log of the open book; dropped while the "log" setting is off.
    virtual void trace(const QString& line) = 0;

    // The program settings as the window holds them.
    virtual const Settings& settings() const = 0;
    // The books folder, and the folder of a book in it (made first when `create` is set; a missing one is
    // returned missing).
    virtual QString booksPath() const = 0;
    virtual QDir bookDir(const QString& name, bool create) = 0;
    // The last folder the user chose in a file dialog, where the next one starts.
    virtual QString lastPath() const = 0;
    virtual void setLastPath(const QString& path) = 0;
};
