/*
 * Keeps one collection of due reminders and reflects it in the button, the tray icon, the list and
 * a timed notice. A full scan or one book's scan first changes `events`, then calls refresh() to
 * redraw the indicators from the whole collection, then announce() with the entries that scan
 * brought. The indicators depend on the current collection alone, while the notice also depends on
 * `announced`, which outlives the scans.
 */
#include "dueevents.h"
#include "windowservices.h"
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <algorithm>

namespace {
const char dueBellIcon[] = ":/field/img/field/field_bell.png";
const char dueTrayIcon[] = ":/img/img/tamvo_tray.png";
const char dueTrayIconRed[] = ":/img/img/tamvo_tray_red.png";
const char dueNoticeTimeFormat[] = "dd.MM.yyyy HH:mm";

// The book is not compared, since the caller passes entries filed under one book. `fieldSeq` is
// not compared either, so entries differing only in it count as the same.
bool dueIsSameReminder(const eventRecord& a, const eventRecord& b)
{
    return a.recId == b.recId && a.eventTime == b.eventTime && a.endTime == b.endTime && a.comment == b.comment;
}
} // namespace

DueEvents::DueEvents(WindowServices& window) : window(window) { }

QString DueEvents::announcement(const EventCollection& previous, const EventCollection& current)
{
    QList<eventRecord> fresh;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!it->hasTime)
            continue;
        const QList<eventRecord> before = previous.values(it->bookName);
        const bool known = std::any_of(
            before.cbegin(), before.cend(), [&](const eventRecord& old) { return dueIsSameReminder(old, *it); });
        if (!known)
            fresh << *it;
    }
    // A hash has no order of its own; the notice lists what is new by time, so it reads the same every time.
    std::stable_sort(fresh.begin(), fresh.end(), [](const eventRecord& a, const eventRecord& b) {
        if (a.eventTime != b.eventTime)
            return a.eventTime < b.eventTime;
        if (a.bookName != b.bookName)
            return a.bookName < b.bookName;
        if (a.recId != b.recId)
            return a.recId < b.recId;
        return a.fieldSeq < b.fieldSeq;
    });
    QString text;
    for (const eventRecord& entry : qAsConst(fresh)) {
        if (!text.isEmpty())
            text += QStringLiteral("<br/><br/>");
        text += entry.eventTime.toString(QLatin1String(dueNoticeTimeFormat)) + ' ' + entry.bookName.toHtmlEscaped()
            + QStringLiteral(" <br/><b>") + entry.comment.toHtmlEscaped() + QStringLiteral("</b>");
    }
    return text;
}

QString DueEvents::identity(const eventRecord& entry)
{
    // What makes a reminder the same one for its notice: its book and record, its times and its text.
    const QChar separator(0x1f);
    // The separator keeps neighbouring numbers apart: without it, record 1 with time 23 and record
    // 12 with time 3 would both read "123".
    return entry.bookName + separator + QString::number(entry.recId) + separator
        + QString::number(entry.eventTime.toMSecsSinceEpoch()) + separator
        + QString::number(entry.endTime.toMSecsSinceEpoch()) + separator + entry.comment;
}

void DueEvents::announce(const QList<eventRecord>& entries, const QDateTime& now)
{
    if (now.isValid()) {
        for (auto it = announced.begin(); it != announced.end();) {
            // An end equal to `now` is kept. erase() returns the next entry, so only the other
            // branch steps on.
            if (it.value() < now)
                it = announced.erase(it);
            else
                ++it;
        }
    }
    EventCollection fresh;
    for (const eventRecord& entry : entries) {
        if (!entry.hasTime)
            continue;
        const QString key = identity(entry);
        if (announced.contains(key))
            continue;
        // Remembered inside the loop, so a second entry of the same identity in this list is
        // skipped too.
        announced.insert(key, entry.endTime);
        fresh.insert(entry.bookName, entry);
    }
    // With nothing as the previous collection, every entry passes as new; the call only sorts and
    // formats.
    const QString text = announcement({}, fresh);
    if (text.isEmpty())
        return;
    QPoint at;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // An available area of 1920 by 1040 gives (1870, 926); without a screen the point stays
        // (0, 0).
        at = QPoint(area.width() - noticeRightInset, area.height() - noticeBottomInset);
    }
    window.showNotice(text, at, noticeMs);
}

void DueEvents::updateEvents(const EventCollection& newEvents, const QDateTime& now)
{
    events = newEvents;
    refresh();
    announce(events.values(), now);
}

void DueEvents::mergeBookEvents(const QString& bookName, const QList<eventRecord>& bookEvents, const QDateTime& now)
{
    events.remove(bookName);
    // Filed under the argument, whereas announce() uses each entry's own `bookName`, so callers
    // must keep the two equal.
    for (const eventRecord& entry : bookEvents)
        events.insert(bookName, entry);
    refresh();
    announce(bookEvents, now);
}

void DueEvents::removeBookEvents(const QString& bookName, bool isScanned)
{
    if (isScanned)
        return;
    events.remove(bookName);
    refresh();
}

void DueEvents::refresh()
{
    const int count = events.size();
    // The QPointer turns null once the button is deleted, so a refresh after that skips it.
    if (eventsButton) {
        eventsButton->setEnabled(count > 0);
        eventsButton->setIcon(paintBadge ? QIcon(paintBadge(count)) : QIcon(QLatin1String(dueBellIcon)));
    }
    if (trayIcon)
        trayIcon->setIcon(QIcon(QLatin1String(count > 0 ? dueTrayIconRed : dueTrayIcon)));
    if (showInList)
        showInList(events);
}
