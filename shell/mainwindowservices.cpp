/*
 * Carries out what other parts of the program ask of the main window, mostly by passing the call
 * straight on to it. Boxes and questions first go through parentOf, which settles the widget they
 * belong to. choiceBox and askPassword build their dialogs here, run them to the end and only then
 * read the answer. The object keeps two plain pointers and owns neither widget, so both have to
 * outlive its use.
 */
#include "mainwindowservices.h"
#include "booksession.h"
#include "bookstore/logger.h"
#include "mainwindow.h"
#include "panelprogress.h"
#include "popup.h"
#include <QApplication>
#include <QPushButton>
#include <memory>

MainWindowServices::MainWindowServices(MainWindow* window, QWidget* dialogParent)
    : window(window), dialogParent(dialogParent)
{ }

QWidget* MainWindowServices::parentOf(QWidget* parent) const
{
    // The nearest parent wins: the caller's own, then the one given at construction, then the
    // window.
    if (parent)
        return parent;
    return dialogParent ? dialogParent : window;
}

void MainWindowServices::messageBox(const QString& title, const QString& text, int kind, QWidget* parent)
{
    window->messageBox(title, text, kind, parentOf(parent));
}

void MainWindowServices::showMessage(const QString& text, int kind, QWidget* parent)
{
    window->showMessage(text, kind, parentOf(parent));
}

int MainWindowServices::question(const QString& title, const QString& text, const QString& yesText,
    const QString& noText, bool defaultYes, QWidget* parent, Qt::TextFormat textFormat)
{
    return window->question(title, text, yesText, noText, defaultYes, parentOf(parent), textFormat);
}

int MainWindowServices::askYesNo(const QString& title, const QString& text, bool defaultYes)
{
    return window->askYesNo(title, text, defaultYes, parentOf(nullptr));
}

int MainWindowServices::choiceBox(
    const QString& title, const QString& text, QMessageBox::Icon icon, const QStringList& buttonTexts, int escapeIndex)
{
    // The box starts without text, which is set once the format is plain: a text such as "<b>"
    // then appears as typed.
    QMessageBox box(icon, title, QString(), QMessageBox::NoButton, parentOf(nullptr));
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    for (int i = 0; i < buttonTexts.size(); ++i) {
        QPushButton* button = box.addButton(buttonTexts.at(i), QMessageBox::ActionRole);
        // Action buttons alone give the box no escape button: Escape and the close button would do nothing.
        if (i == escapeIndex)
            box.setEscapeButton(button);
    }
    MainWindow::execDialog(&box);
    const QAbstractButton* clicked = box.clickedButton();
    // The answer is the button's place in buttonTexts, found by its text, so the texts have to
    // differ. With "Save", "Discard" and "Cancel", a click on "Discard" gives 1; -1 means that no
    // button was clicked.
    return clicked ? int(buttonTexts.indexOf(clicked->text())) : -1;
}

// False means either that no password dialog is registered or that the user gave up; *password is
// then left as it was.
bool MainWindowServices::askPassword(bool showChangeNote, const QString& refusal, QString* password)
{
    if (!MainWindowParts::passwordDialog)
        return false;
    // Held here although it has a parent, so that the dialog goes at the end of each question and
    // not with the parent.
    const std::unique_ptr<PasswordDialogBase> dialog(
        MainWindowParts::passwordDialog(parentOf(nullptr), showChangeNote));
    if (!refusal.isEmpty())
        dialog->showRefusal(refusal);
    if (MainWindow::execDialog(dialog.get()) != QDialog::Accepted)
        return false;
    *password = dialog->password();
    return true;
}

void MainWindowServices::showProgress(bool white)
{
    window->showProgress(white, false, false);
}

void MainWindowServices::setProgressText(const QString& text)
{
    window->setProgressText(text);
}

void MainWindowServices::hideProgress()
{
    window->hideProgress();
}

bool MainWindowServices::isProgressShown() const
{
    // While the window has no overlay, the answer is false.
    return window->progress && window->progress->isActive();
}

void MainWindowServices::goOnWorking()
{
    window->goOnWorking();
}

void MainWindowServices::showPopup(const QString& text, int x, int y, int ms, bool alignRight)
{
    window->showPopup(text, x, y, ms, alignRight);
}

void MainWindowServices::hidePopup()
{
    window->hidePopup();
}

void MainWindowServices::showHome()
{
    window->showHome();
}

void MainWindowServices::setProgramTitle()
{
    window->setWindowTitle(MainWindow::windowTitle());
}

void MainWindowServices::requestAttention()
{
    // With a duration of 0 the alert lasts until the window becomes active.
    if (!window->isActiveWindow())
        QApplication::alert(window, 0);
}

void MainWindowServices::showNotice(const QString& text, const QPoint& rightTop, int ms)
{
    // The point is the notice's top right corner. Without a pop-up the notice is dropped.
    if (window->popup)
        window->popup->showPopup(text, rightTop.x(), rightTop.y(), ms, true);
}

void MainWindowServices::trace(const QString& line)
{
    // The session is asked for its book only while the log is on.
    if (window->settings.log)
        Logger::writeTextLog(window->session->currentBook(), line);
}

const Settings& MainWindowServices::settings() const
{
    return window->settings;
}

QString MainWindowServices::booksPath() const
{
    return window->booksPath;
}

QDir MainWindowServices::bookDir(const QString& name, bool create)
{
    return window->bookDir(name, create);
}

QString MainWindowServices::lastPath() const
{
    return window->lastPath;
}

void MainWindowServices::setLastPath(const QString& path)
{
    // Kept in the window, so other service objects of the same window see the new path too.
    window->lastPath = path;
}
