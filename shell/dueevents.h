#pragma once
#include "bookstore/eventrecord.h"
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <functional>

class QSystemTrayIcon;
class QToolButton;
class WindowServices;

// The reminders that are due now in all books: the count on the events button, the red tray icon, the
// events list, and the notice of each reminder with a time of day when a scan first finds it due.
class DueEvents
{
public:
    static constexpr int noticeMs = 15000;
    // The notice's right edge and top, from the bottom right corner of the screen's available area.
    static constexpr int noticeRightInset = 50;
    static constexpr int noticeBottomInset = 114;

    explicit DueEvents(WindowServices& window);

    // The whole scan of all books: replaces the collection and announces what is new. `now` is the scans'
    // moment, by which announced reminders whose end has passed are forgotten.
    void updateEvents(const EventCollection& newEvents, const QDateTime& now = QDateTime());
    // One book's scan: replaces that book's entries and announces what is new likewise.
    void mergeBookEvents(
        const QString& bookName, const QList<eventRecord>& bookEvents, const QDateTime& now = QDateTime());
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
    // Shows the notice of the entries not announced before, and remembers them: a reminder is announced once,
    // whichever scan finds it and also when it leaves the list and comes back (a book closed and opened again,
    // a scan that could not read its book).
    void announce(const QList<eventRecord>& entries, const QDateTime& now);
    static QString identity(const eventRecord& entry);

    // The reminders announced, by identity, with their end: forgotten once it has passed.
    QHash<QString, QDateTime> announced;

    WindowServices& window;
};
