#pragma once
#include <QString>
#include <QtGlobal>

// One active event as the book stores it, for the reminder scan: numbers read as the scan reads the texts of the
// reminders' text (base 10, 0 for what is no number).
struct EventRow
{
    int recId = 0;
    int sequence = 0;
    QString value;
    int repeat = 0;
    QString eventDate;
    QString eventTime;
    int remindIn = 0;
    int remindInUnit = 0;
    int actual = 0;
    int actualUnit = 0;
};
Q_DECLARE_TYPEINFO(EventRow, Q_MOVABLE_TYPE);
