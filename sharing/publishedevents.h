#pragma once
#include <QMutex>
#include <QString>
#include <functional>

// The active events of a book a host holds, in the text bookDb::loadEvents gives, read on the host's executor
// thread whenever the hold begins and whenever a request may have changed them. The catalogue's reminder scan
// takes them from here: the file is locked for the host alone, and waiting for it would hold the window.
class PublishedEvents
{
public:
    // The executor's side.
    void publish(const QString& text);
    void withdraw();
    // Any thread: the latest text; false while the host holds no book.
    bool read(QString* text) const;

    // Called on the executor's thread after each publication, outside the lock; set before the host starts.
    std::function<void()> published;

private:
    mutable QMutex lock;
    bool isPublished = false;
    QString events;
};
