// The timer of the new day: its wait from the local clock, also over the days on which daylight saving time
// begins or ends and where a change of the clock skips midnight itself, and its check of the day when it fires.
#include "bookstore/midnighttimer.h"
#include <QSignalSpy>
#include <QtTest>
#include <ctime>

class testMidnightTimer : public QObject
{
    Q_OBJECT

    static constexpr qint64 hourMs = 3600 * 1000;

private slots:
    void initTestCase()
    {
        // Berlin changes its clocks at 02:00 and 03:00; Sao Paulo, in 2018, at midnight itself.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void waitEndsJustAfterTheLocalMidnight_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("ordinary day") << QByteArray("Europe/Berlin") << QDateTime({ 2024, 5, 10 }, { 18, 0 })
                                      << 6 * hourMs;
        QTest::newRow("a minute before") << QByteArray("Europe/Berlin") << QDateTime({ 2024, 5, 10 }, { 23, 59 })
                                         << 60 * 1000LL;
        QTest::newRow("spring: 23 hours")
            << QByteArray("Europe/Berlin") << QDateTime({ 2024, 3, 31 }, { 0, 0 }) << 23 * hourMs;
        QTest::newRow("autumn: 25 hours")
            << QByteArray("Europe/Berlin") << QDateTime({ 2024, 10, 27 }, { 0, 0 }) << 25 * hourMs;
        QTest::newRow("midnight skipped")
            << QByteArray("America/Sao_Paulo") << QDateTime({ 2018, 11, 3 }, { 12, 0 }) << 12 * hourMs;
    }
    void waitEndsJustAfterTheLocalMidnight()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(qint64, waitMs);
        qputenv("TZ", zone);
        tzset();
        QDateTime local(now.date(), now.time());
        QCOMPARE(MidnightTimer::msecsToNextDay(local), waitMs + MidnightTimer::delayMs);
        const QDateTime after = local.addMSecs(MidnightTimer::msecsToNextDay(local));
        QCOMPARE(after.date(), now.date().addDays(1));
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void signalsOncePerNewDay()
    {
        QDateTime now({ 2024, 5, 10 }, { 22, 0 });
        MidnightTimer timer;
        timer.setClock([&] { return now; });
        timer.start();
        QVERIFY(timer.isActive());
        QCOMPARE(qint64(timer.interval()), 2 * hourMs + MidnightTimer::delayMs);
        QSignalSpy passed(&timer, &MidnightTimer::midnightPassed);

        // Fired early, still on the old day: it waits for the rest and says nothing.
        now = QDateTime({ 2024, 5, 10 }, { 23, 58 });
        timer.checkDay();
        QCOMPARE(passed.count(), 0);
        QCOMPARE(qint64(timer.interval()), 2 * 60 * 1000LL + MidnightTimer::delayMs);

        now = QDateTime({ 2024, 5, 11 }, QTime(0, 0, 1));
        timer.checkDay();
        QCOMPARE(passed.count(), 1);
        QVERIFY(timer.isActive());
        QCOMPARE(timer.waitingDay(), QDate(2024, 5, 11));
        QCOMPARE(qint64(timer.interval()), 24 * hourMs - 1000 + MidnightTimer::delayMs);
        // A second timeout on the same day signals nothing more.
        timer.checkDay();
        QCOMPARE(passed.count(), 1);

        // After a sleep over several days: one signal.
        now = QDateTime({ 2024, 5, 14 }, { 9, 0 });
        timer.checkDay();
        QCOMPARE(passed.count(), 2);
        timer.stop();
        QVERIFY(!timer.isActive());
    }
};

QTEST_GUILESS_MAIN(testMidnightTimer)
#include "testMidnightTimer.moc"
