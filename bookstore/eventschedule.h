#pragma once
#include "eventrow.h"
#include <QDateTime>
#include <QString>
#include <QVector>

// When one active event of a book occurs, from when it is reminded of and until when it stays due. A repeating
// event is placed in the day, month or year of the moment given, never in the next one: the scan after midnight
// moves it on. The three times are local ones that carry their offset from UTC (see LocalTimeTable).
class EventSchedule
{
public:
    int recId = 0;
    int fieldSeq = 0;
    QString comment;
    int repeat = 0;
    bool hasTime = false;
    QDateTime eventTime;
    QDateTime remindTime;
    QDateTime endTime;

    enum Repeat { NoRepeat = 0, Daily = 1, Monthly = 2, Yearly = 3 };

    // The events of a book's active event rows (bookDb::activeEvents), placed in the period of `now`. A row whose
    // date does not fit its repeat rule gives no entry; a date the period lacks (31 April, 29 February of a common
    // year) gives an entry that is never due. A time the clocks skip or repeat is placed as LocalTimeTable reads it.
    static QVector<EventSchedule> schedule(const QVector<EventRow>& rows, const QDateTime& now);
    // The same from the reminders' text of a book (bookDb::loadEvents).
    static QVector<EventSchedule> parse(const QString& text, const QDateTime& now);
    // The rows the reminders' text holds; nothing for a text that is no JSON array.
    static QVector<EventRow> rowsOf(const QString& text);
    // Due strictly after the reminder start and strictly before the end, in whole seconds; an event without a time
    // of day counts from the start of its reminder day to the end of its last day.
    bool isDue(const QDateTime& now) const;
};
Q_DECLARE_TYPEINFO(EventSchedule, Q_MOVABLE_TYPE);
