#pragma once
#include <QObject>
#include <QString>
#include <functional>

class QTimer;
class WindowServices;

// Closes a book that could only be opened with its password once it has been idle for the configured
// minutes. The book form restarts it on activity and stops it around its dialogs; the window closes the book.
class AutoClose : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultMsPerMinute = 60000;

    explicit AutoClose(WindowServices& window, QObject* parent = nullptr);

    // on: a full interval from now; off: stopped.
    void setAutoclose(bool on);
    // The book was closed by some other road: nothing is left to close.
    void stop();
    bool isRunning() const;
    int interval() const;

    QTimer* autocloseTimer;
    bool closedByAutoclose = false;
    QString autoclosedBook;

    // The configured idle minutes (at least 1) and the length of a minute, which tests shorten.
    std::function<int()> minutes;
    int msPerMinute = defaultMsPerMinute;
    // The name of the open book, and the closing of it with its form (which then shows the home page).
    std::function<QString()> currentBook;
    std::function<void()> closeBook;

public slots:
    void timerAutocloseTimeout();

private:
    bool isWindowBusy() const;

    WindowServices& window;
};
