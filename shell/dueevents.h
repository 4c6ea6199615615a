#pragma once
#include "bookstore/eventrecord.h"
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <functional>

class QSystemTrayIcon;
class QToolButton;
class WindowServices;

// The reminders that are due now in all books: the count on the events button, the red tray icon, the
// events list, and the notice of reminders the periodic scan finds for the first time.
class DueEvents
{
public:
    static constexpr int noticeMs = 15000;
    // The notice's right edge and top, from the bottom right corner of the screen's available area.
    static constexpr int noticeRightInset = 50;
    static constexpr int noticeBottomInset = 114;

    explicit DueEvents(WindowServices& window);

    // The whole scan of all books: replaces the collection and announces what is new.
    void updateEvents(const EventCollection& newEvents);
    void mergeBookEvents(const QString& bookName, const QList<eventRecord>& bookEvents);
    // Drops a book's reminders unless the catalogue's scan looks after that book (`isScanned`).
    void removeBookEvents(const QString& bookName, bool isScanned);

    // The notice of the entries of `current` with a time of day that `previous` did not hold; empty when
    // there is nothing new. Book names and comments are escaped: the notice shows rich text.
    static QString announcement(const EventCollection& previous, const EventCollection& current);

    EventCollection events;

    QPointer<QToolButton> eventsButton;
    QPointer<QSystemTrayIcon> trayIcon;
    // The events list gets the whole collection; the badge painter draws the bell with the count.
    std::function<void(const EventCollection&)> showInList;
    std::function<QPixmap(int count)> paintBadge;

private:
    void refresh();

    WindowServices& window;
};
