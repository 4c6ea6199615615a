#include "midnighttimer.h"
#include <QTimer>

MidnightTimer::MidnightTimer(QObject* parent) : QObject(parent), timer(new QTimer(this))
{
    clock = [] { return QDateTime::currentDateTime(); };
    timer->setObjectName(QStringLiteral("midnightTimer"));
    timer->setSingleShot(true);
    // A coarse timer may be minutes early after a whole day.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &MidnightTimer::checkDay);
}

qint64 MidnightTimer::msecsToNextDay(const QDateTime& now)
{
    // startOfDay is the first moment of a day also where its midnight is skipped by a change of the clock.
    const QDateTime next = now.date().addDays(1).startOfDay();
    return qMax<qint64>(0, now.msecsTo(next)) + delayMs;
}

void MidnightTimer::start()
{
    day = clock().date();
    arm();
}

void MidnightTimer::stop()
{
    timer->stop();
}

bool MidnightTimer::isActive() const
{
    return timer->isActive();
}

void MidnightTimer::setClock(Clock now)
{
    clock = std::move(now);
    if (timer->isActive())
        start();
}

int MidnightTimer::interval() const
{
    return timer->interval();
}

void MidnightTimer::arm()
{
    timer->start(int(msecsToNextDay(clock())));
}

void MidnightTimer::checkDay()
{
    const QDate today = clock().date();
    if (today <= day) {
        // A clock set back counts from its new day.
        day = today;
        arm();
        return;
    }
    day = today;
    arm();
    emit midnightPassed();
}
