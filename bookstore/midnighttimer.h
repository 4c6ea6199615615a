#pragma once
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <functional>

class QTimer;

// One signal just after each local midnight, for whatever must happen once a day: the automatic archive of
// the books and the reminder scan of the new day share it. The wait is worked out anew for every day from
// the local clock, so days of 23 or 25 hours (daylight saving) and a day whose midnight does not exist end
// when the clock says so; a timer that fires early waits for the rest and never signals twice for a day.
class MidnightTimer : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit MidnightTimer(QObject* parent = nullptr);

    // Starts waiting for the midnight after the clock's present moment.
    void start();
    void stop();
    bool isActive() const;
    // The clock the days are read from; tests set it (the wait starts anew when the timer runs).
    void setClock(Clock now);
    // Milliseconds of the present wait.
    int interval() const;
    // The day whose end the timer waits for.
    QDate waitingDay() const { return day; }

    // Milliseconds from `now` to delayMs after the start of the next local day.
    static qint64 msecsToNextDay(const QDateTime& now);
    // After midnight, so that every clock reading in the slots gives the new day.
    static constexpr int delayMs = 1000;

signals:
    void midnightPassed();

public slots:
    // The timer's timeout: signals when the day has changed, else waits for the rest of it.
    void checkDay();

private:
    void arm();

    QTimer* timer;
    Clock clock;
    QDate day;
};
