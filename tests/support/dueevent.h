#pragma once
// Only for tests that link the shell.
#include "bookstore/eventrecord.h"
#include <QDateTime>

// A due reminder of a book's record as a scan reports it: from an hour before its time until an hour after.
inline eventRecord dueEvent(
    const QString& book, int recId, const QString& comment, const QDateTime& when, bool hasTime = true)
{
    constexpr int hourSeconds = 3600;
    eventRecord event;
    event.bookName = book;
    event.recId = recId;
    event.fieldSeq = 1;
    event.comment = comment;
    event.hasTime = hasTime;
    event.eventTime = when;
    event.remindTime = when.addSecs(-hourSeconds);
    event.endTime = when.addSecs(hourSeconds);
    return event;
}
