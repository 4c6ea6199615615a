#include "mainwindowbookshell.h"
#include "mainwindow.h"
#include <QPointer>
#include <QThread>

MainWindowBookShell::MainWindowBookShell(MainWindow* window) : window(window)
{
    BookShell::install(this);
}

MainWindowBookShell::~MainWindowBookShell()
{
    if (BookShell::instance() == this)
        BookShell::install(nullptr);
}

QString MainWindowBookShell::bookDir(const QString& bookName, bool create) const
{
    return window->bookDir(bookName, create).absolutePath();
}

void MainWindowBookShell::showMessage(MessageKind kind, const QString&, const QString& text)
{
    // The window titles its boxes by their kind. A message from another thread waits for the window's: a
    // widget made off that thread breaks Qt.
    if (QThread::currentThread() != window->thread()) {
        QMetaObject::invokeMethod(
            window,
            [target = QPointer<MainWindow>(window), text, kind] {
                if (target)
                    target->showMessage(text, int(kind));
            },
            Qt::QueuedConnection);
        return;
    }
    window->showMessage(text, int(kind));
}

void MainWindowBookShell::showProgress()
{
    // White, as for every long job of this computer; grey is the look of a connection being made.
    window->showProgress(true, false, false);
}

void MainWindowBookShell::setProgressText(const QString& text)
{
    window->setProgressText(text);
}

void MainWindowBookShell::hideProgress()
{
    window->hideProgress();
}

void MainWindowBookShell::stillWorking()
{
    window->goOnWorking();
}

bool MainWindowBookShell::isLogOn() const
{
    return window->settings.log;
}

QString MainWindowBookShell::programDir() const
{
    return Settings::programFolder();
}
