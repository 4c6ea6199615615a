#include "mainwindowservices.h"
#include "bookstore/logger.h"
#include "booktext.h"
#include "mainwindow.h"
#include "panelprogress.h"
#include "popup.h"
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

MainWindowServices::MainWindowServices(MainWindow* window) : window(window) { }

void MainWindowServices::messageBox(const QString& title, const QString& text, int kind)
{
    window->messageBox(title, text, kind);
}

void MainWindowServices::showMessage(const QString& text, int kind)
{
    window->showMessage(text, kind);
}

int MainWindowServices::choiceBox(
    const QString& title, const QString& text, QMessageBox::Icon icon, const QStringList& buttonTexts)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, window);
    for (const QString& buttonText : buttonTexts)
        box.addButton(buttonText, QMessageBox::ActionRole);
    MainWindow::execDialog(&box);
    const QAbstractButton* clicked = box.clickedButton();
    return clicked ? int(buttonTexts.indexOf(clicked->text())) : -1;
}

bool MainWindowServices::askPassword(bool showChangeNote, QString* password)
{
    QInputDialog dialog(window);
    dialog.setObjectName(QStringLiteral("bookPasswordDialog"));
    dialog.setWindowTitle(BookText::tr("Password"));
    dialog.setLabelText(showChangeNote ? BookText::tr("A password has already been set on the book. To change it, "
                                                      "you must specify a previously set password.")
                                       : BookText::tr("Enter book's password"));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setCancelButtonText(BookText::tr("Cancel"));
    if (MainWindow::execDialog(&dialog) != QDialog::Accepted)
        return false;
    *password = dialog.textValue();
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
    return window->progress && window->progress->isActive();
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
    if (!window->isActiveWindow())
        QApplication::alert(window, 0);
}

void MainWindowServices::showNotice(const QString& text, const QPoint& rightTop, int ms)
{
    if (window->popup)
        window->popup->showPopup(text, rightTop.x(), rightTop.y(), ms, true);
}

void MainWindowServices::trace(const QString& line)
{
    if (window->settings.log)
        Logger::writeTextLog(window->currentBook, line);
}
