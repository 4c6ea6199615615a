/*
 * Hands the latest text across threads under one lock; a flag tells an empty text from none.
 */
#include "publishedevents.h"
#include <QMutexLocker>

void PublishedEvents::publish(const QString& text)
{
    {
        QMutexLocker locker(&lock);
        events = text;
        isPublished = true;
    }
    // Called once the lock is released, so the callback can itself call read without deadlock.
    if (published)
        published();
}

void PublishedEvents::withdraw()
{
    QMutexLocker locker(&lock);
    events.clear();
    isPublished = false;
}

bool PublishedEvents::read(QString* text) const
{
    QMutexLocker locker(&lock);
    if (isPublished)
        *text = events;
    return isPublished;
}
