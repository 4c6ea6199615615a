#include "eventschedule.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

constexpr qint64 eventScheduleMinute = 60;
constexpr qint64 eventScheduleHour = 3600;
constexpr qint64 eventScheduleDay = 86400;

// Unit codes as the field properties store them; an unknown code counts seconds.
qint64 eventScheduleUnitSeconds(int unit)
{
    switch (unit) {
    case 0:
        return eventScheduleMinute;
    case 1:
        return eventScheduleHour;
    case 2:
        return eventScheduleDay;
    default:
        return 1;
    }
}

int eventScheduleNumber(const QJsonObject& event, const char* key)
{
    return event.value(QLatin1String(key)).toString().toInt();
}

// Whole seconds from `from` to `to`, cut towards zero; 0 when either is invalid.
qint64 eventScheduleSeconds(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid())
        return 0;
    return from.msecsTo(to) / 1000;
}

} // namespace

QList<EventSchedule> EventSchedule::parse(const QString& text, const QDateTime& now)
{
    QList<EventSchedule> events;
    const QDate today = now.date();
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        EventSchedule event;
        event.recId = eventScheduleNumber(object, "recId");
        event.fieldSeq = eventScheduleNumber(object, "sequence");
        event.comment = object.value(QLatin1String("value")).toString();
        event.repeat = eventScheduleNumber(object, "repeat");
        const QString dateText = object.value(QLatin1String("eventDate")).toString();
        const QStringList parts = dateText.split(QLatin1Char('.'), Qt::SkipEmptyParts);

        QDate date;
        switch (event.repeat) {
        case Monthly:
            if (dateText.isEmpty() || parts.size() != 1)
                continue;
            date = QDate(today.year(), today.month(), parts.at(0).toInt());
            break;
        case Yearly:
            if (dateText.isEmpty() || parts.size() != 2)
                continue;
            date = QDate(today.year(), parts.at(1).toInt(), parts.at(0).toInt());
            break;
        case Daily:
            date = today;
            break;
        default:
            if (dateText.isEmpty())
                continue;
            date = QDate::fromString(dateText, QStringLiteral("dd.MM.yyyy"));
            break;
        }

        const QString timeText = object.value(QLatin1String("eventTime")).toString();
        event.hasTime = !timeText.isEmpty();
        QTime time(0, 0);
        if (event.hasTime) {
            const QTime read = QTime::fromString(timeText, QStringLiteral("HHmm"));
            if (read.isValid())
                time = read;
        }
        event.eventTime = date.isValid() ? QDateTime(date, time) : QDateTime();
        event.remindTime = event.eventTime;
        const int remindIn = eventScheduleNumber(object, "remindIn");
        if (remindIn != 0 && event.remindTime.isValid())
            event.remindTime = event.remindTime.addSecs(
                -remindIn * eventScheduleUnitSeconds(eventScheduleNumber(object, "remindInUnit")));
        event.endTime = event.eventTime;
        if (event.endTime.isValid())
            event.endTime = event.endTime.addSecs(eventScheduleNumber(object, "actual")
                * eventScheduleUnitSeconds(eventScheduleNumber(object, "actualUnit")));
        events.append(event);
    }
    return events;
}

bool EventSchedule::isDue(const QDateTime& now) const
{
    QDateTime from = remindTime;
    QDateTime to = endTime;
    if (!hasTime) {
        if (from.isValid())
            from.setTime(QTime(0, 0, 0));
        if (to.isValid())
            to.setTime(QTime(23, 59, 59));
    }
    return eventScheduleSeconds(from, now) > 0 && eventScheduleSeconds(now, to) > 0;
}
