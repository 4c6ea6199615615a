#pragma once
#include <QDate>
#include <QDateTime>
#include <QMultiHash>
#include <QString>
#include <QTime>

// One due reminder of a book's event field, copied by value.
struct eventRecord
{
    // Times not yet set read as this day, not the epoch: older versions stored it so. Made once: every local
    // date-time made costs a look-up of the time zone, and a scan makes a record for every event of a book.
    static QDateTime defaultTime()
    {
        static const QDateTime time(QDate(1970, 10, 9), QTime(0, 0));
        return time;
    }

    QString bookName;
    int recId = -1;
    int fieldSeq = -1;
    QString comment;
    // 0 once, 1 daily, 2 monthly, 3 yearly.
    int repeat = 0;
    bool hasTime = false;
    QDateTime eventTime = defaultTime();
    QDateTime remindTime = defaultTime();
    QDateTime endTime = defaultTime();
};

// The due reminders of all books, several per book name.
using EventCollection = QMultiHash<QString, eventRecord>;
