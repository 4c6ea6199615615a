#include "autoclose.h"
#include "windowservices.h"
#include <QApplication>
#include <QTimer>

AutoClose::AutoClose(WindowServices& window, QObject* parent)
    : QObject(parent), autocloseTimer(new QTimer(this)), window(window)
{
    connect(autocloseTimer, &QTimer::timeout, this, &AutoClose::timerAutocloseTimeout);
}

int AutoClose::interval() const
{
    const int configured = minutes ? minutes() : 1;
    return qMax(1, configured) * msPerMinute;
}

void AutoClose::setAutoclose(bool on)
{
    if (on)
        autocloseTimer->start(interval());
    else
        autocloseTimer->stop();
}

void AutoClose::stop()
{
    autocloseTimer->stop();
}

bool AutoClose::isRunning() const
{
    return autocloseTimer->isActive();
}

// A modal dialog, a message box or the busy overlay runs code of the open form below us on the stack;
// deleting the form now would pull it from under that code.
bool AutoClose::isWindowBusy() const
{
    return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr
        || window.isProgressShown();
}

void AutoClose::timerAutocloseTimeout()
{
    if (isWindowBusy()) {
        autocloseTimer->start(interval());
        return;
    }
    closedByAutoclose = true;
    autocloseTimer->stop();
    autoclosedBook = currentBook ? currentBook() : QString();
    if (closeBook)
        closeBook();
}
