#include "bookstore/eventschedule.h"
#include "bookstore/localtimetable.h"
#include <QtTest>
#include <algorithm>
#include <ctime>
#include <random>

// Local date-times learnt per day against the instants QDateTime's own local time reads as each wall time (the
// first of two in an hour the clocks repeat, the one the offset before the change gives in an hour they skip), in
// zones whose clocks go forward and back (by an hour, by half an hour, at midnight, by a whole day), before 1970
// and after 2037; and the reminder schedule across a change of the clocks against the same reckoning.
class testLocalTimeTable : public QObject
{
    Q_OBJECT

    QByteArray savedZone;
    bool hadZone = false;

    static void useZone(const QByteArray& zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

    // Wall times every quarter of an hour through the days around each date, and a spread of other days.
    static QVector<QDateTime> wallTimes(const QVector<QDate>& around)
    {
        QVector<QDateTime> times;
        for (const QDate& date : around) {
            for (int day = -1; day <= 1; ++day) {
                for (int minutes = 0; minutes < 24 * 60; minutes += 15)
                    times << QDateTime(date.addDays(day), QTime(minutes / 60, minutes % 60), Qt::UTC);
            }
        }
        std::mt19937 random(7);
        for (int i = 0; i < 2000; ++i) {
            const QDate date = QDate(1955, 1, 1).addDays(static_cast<qint64>(random() % (95 * 366)));
            times << QDateTime(
                date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(random() % 86400) * 1000), Qt::UTC);
        }
        return times;
    }

    // The instant a wall time stands for, reckoned only from instants to Qt's local times: the first of those Qt
    // reads as that wall time, or, for a wall time the clocks skip, the one the offset before the change gives.
    static qint64 wallInstant(const QDate& date, const QTime& time)
    {
        const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
        constexpr qint64 day = 86400000;
        QVector<qint64> readAsWall;
        for (qint64 near : { -2 * day, -day, qint64(0), day, 2 * day }) {
            const int offset = QDateTime::fromMSecsSinceEpoch(wall + near, Qt::LocalTime).offsetFromUtc();
            const qint64 at = wall - offset * qint64(1000);
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(at, Qt::LocalTime);
            if (local.date() == date && local.time() == time && !readAsWall.contains(at))
                readAsWall << at;
        }
        if (!readAsWall.isEmpty())
            return *std::min_element(readAsWall.cbegin(), readAsWall.cend());
        return wall - QDateTime::fromMSecsSinceEpoch(wall - 2 * day, Qt::LocalTime).offsetFromUtc() * qint64(1000);
    }

    static QString describe(const QDateTime& moment)
    {
        if (!moment.isValid())
            return QStringLiteral("invalid");
        return moment.date().toString(Qt::ISODate) + QLatin1Char(' ') + moment.time().toString(Qt::ISODate)
            + QStringLiteral(" at ") + QString::number(moment.toMSecsSinceEpoch());
    }

private slots:
    void initTestCase()
    {
        hadZone = qEnvironmentVariableIsSet("TZ");
        savedZone = qgetenv("TZ");
    }
    void cleanupTestCase()
    {
        if (hadZone)
            useZone(savedZone);
        else
            qunsetenv("TZ");
        tzset();
    }

    void conversionsAreQtsOwn_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QVector<QDate>>("changes");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin")
                                << QVector<QDate> { QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(1980, 4, 6),
                                       QDate(2037, 10, 25), QDate(2040, 3, 25), QDate(1969, 12, 31) };
        QTest::newRow("New York") << QByteArray("America/New_York")
                                  << QVector<QDate> { QDate(2024, 3, 10), QDate(2024, 11, 3), QDate(2006, 4, 2) };
        QTest::newRow("Sydney, summer at the new year")
            << QByteArray("Australia/Sydney")
            << QVector<QDate> { QDate(2024, 4, 7), QDate(2024, 10, 6), QDate(1970, 1, 1), QDate(2038, 1, 1) };
        QTest::newRow("Lord Howe, half an hour")
            << QByteArray("Australia/Lord_Howe") << QVector<QDate> { QDate(2024, 4, 7), QDate(2024, 10, 6) };
        QTest::newRow("Sao Paulo, at midnight")
            << QByteArray("America/Sao_Paulo") << QVector<QDate> { QDate(2018, 11, 4), QDate(2019, 2, 17) };
        QTest::newRow("Apia, a day skipped")
            << QByteArray("Pacific/Apia") << QVector<QDate> { QDate(2011, 12, 30), QDate(2011, 9, 24) };
        QTest::newRow("Kathmandu, no change") << QByteArray("Asia/Kathmandu") << QVector<QDate> { QDate(1986, 1, 1) };
        QTest::newRow("UTC") << QByteArray("UTC") << QVector<QDate> { QDate(2024, 3, 31) };
        QTest::newRow("POSIX rule") << QByteArray("EST5EDT,M3.2.0,M11.1.0")
                                    << QVector<QDate> { QDate(2024, 3, 10), QDate(2024, 11, 3) };
    }
    void conversionsAreQtsOwn()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QVector<QDate>, changes);
        useZone(zone);
        LocalTimeTable table;
        for (const QDateTime& wall : wallTimes(changes)) {
            // Wall times the clocks skip or pass twice are read alike whatever was converted before them.
            const QDateTime expected
                = QDateTime::fromMSecsSinceEpoch(wallInstant(wall.date(), wall.time()), Qt::LocalTime);
            qint64 instant = 0;
            const bool isValid = table.instantOf(wall.date(), wall.time(), &instant);
            const QDateTime ours = table.localAt(wall.date(), wall.time());
            const QString what = QString::fromLatin1(zone) + QLatin1Char(' ') + wall.toString(Qt::ISODate);
            QVERIFY2(isValid && instant == expected.toMSecsSinceEpoch(), qPrintable(what));
            QVERIFY2(describe(ours) == describe(expected), qPrintable(what + QStringLiteral(": ") + describe(ours)));
            QVERIFY2(table.instantOf(expected, &instant) && instant == expected.toMSecsSinceEpoch(), qPrintable(what));
        }
        // Instants every ten minutes through the same days, and as far as a lead of years takes them.
        QVector<qint64> instants;
        for (const QDate& date : changes) {
            const qint64 start = QDateTime(date.addDays(-1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
            for (qint64 step = 0; step < 3 * 24 * 6; ++step)
                instants << start + step * 600000;
        }
        instants << -qint64(86400000) * 365 * 300 << qint64(86400000) * 365 * 900 << -1 << 0;
        for (qint64 at : qAsConst(instants)) {
            const QDateTime qt = QDateTime::fromMSecsSinceEpoch(at, Qt::LocalTime);
            const QString what = QString::fromLatin1(zone) + QLatin1Char(' ') + QString::number(at);
            QVERIFY2(describe(table.localAt(at)) == describe(qt), qPrintable(what));
        }
    }

    // The forms the editor writes are read as Qt's own parser reads them, every time and every date nearby.
    void datesAndTimesAsQtReadsThem()
    {
        useZone("UTC");
        QVector<EventRow> rows;
        QStringList dates;
        for (const char* year : { "0000", "0001", "1899", "2023", "2024", "9999" }) {
            for (int month = 0; month <= 13; ++month) {
                for (int day = 0; day <= 32; ++day)
                    dates << QStringLiteral("%1.%2.%3")
                                 .arg(day, 2, 10, QLatin1Char('0'))
                                 .arg(month, 2, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(year));
            }
        }
        dates << QStringLiteral("1.3.2024") << QStringLiteral("15.3") << QStringLiteral("١٥.٠٣.٢٠٢٤")
              << QStringLiteral("15-03-2024") << QStringLiteral(" 15.03.2024");
        for (const QString& date : qAsConst(dates)) {
            EventRow row;
            row.eventDate = date;
            rows << row;
        }
        for (int time = 0; time < 10000; ++time) {
            EventRow row;
            row.eventDate = QStringLiteral("15.03.2024");
            row.eventTime = QStringLiteral("%1").arg(time, 4, 10, QLatin1Char('0'));
            rows << row;
        }
        for (const char* time : { "930", "9:30", "09:30", " 0930", "٠٩٣٠" }) {
            EventRow row;
            row.eventDate = QStringLiteral("15.03.2024");
            row.eventTime = QLatin1String(time);
            rows << row;
        }
        const QVector<EventSchedule> events = EventSchedule::schedule(rows, QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
        QCOMPARE(events.size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            const QDate date = QDate::fromString(rows.at(i).eventDate, QStringLiteral("dd.MM.yyyy"));
            const QTime read = QTime::fromString(rows.at(i).eventTime, QStringLiteral("HHmm"));
            const QTime time = read.isValid() ? read : QTime(0, 0);
            const QString what = rows.at(i).eventDate + QLatin1Char(' ') + rows.at(i).eventTime;
            QVERIFY2(events.at(i).eventTime.isValid() == date.isValid(), qPrintable(what));
            if (date.isValid())
                QVERIFY2(
                    events.at(i).eventTime.date() == date && events.at(i).eventTime.time() == time, qPrintable(what));
        }
    }

    // The schedule of events near a change of the clocks, and when they are due, are those Qt's local date-times
    // give when every step is reckoned with them.
    void scheduleAcrossAChangeOfTheClocks_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("Sydney") << QByteArray("Australia/Sydney");
        QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe");
    }
    void scheduleAcrossAChangeOfTheClocks()
    {
        QFETCH(QByteArray, zone);
        useZone(zone);
        // Days the clocks change in Berlin and in Sydney, and their neighbours; times in and around the changes.
        const QStringList dates = { "30.03.2024", "31.03.2024", "01.04.2024", "06.04.2024", "07.04.2024", "26.10.2024",
            "27.10.2024", "05.10.2024", "06.10.2024" };
        const QStringList times = { "", "0000", "0130", "0200", "0230", "0259", "0300", "0330", "2330" };
        const QList<QPair<int, int>> spans = { { 0, 0 }, { 1, 1 }, { 3, 1 }, { 30, 0 }, { 1, 2 }, { 90, 5 } };
        QVector<EventRow> rows;
        for (const QString& date : dates) {
            for (const QString& time : times) {
                for (const auto& lead : spans) {
                    EventRow row;
                    row.eventDate = date;
                    row.eventTime = time;
                    row.remindIn = lead.first;
                    row.remindInUnit = lead.second;
                    row.actual = lead.first;
                    row.actualUnit = lead.second;
                    rows << row;
                }
            }
        }
        const QDateTime scanned(QDate(2024, 3, 20), QTime(12, 0));
        const QVector<EventSchedule> events = EventSchedule::schedule(rows, scanned);
        QCOMPARE(events.size(), rows.size());
        const auto unit = [](int code) -> qint64 { return code == 0 ? 60 : code == 1 ? 3600 : code == 2 ? 86400 : 1; };
        for (int i = 0; i < rows.size(); ++i) {
            const EventRow& row = rows.at(i);
            // The reckoning with Qt's local date-times throughout.
            const QTime read = QTime::fromString(row.eventTime, QStringLiteral("HHmm"));
            const QDate date = QDate::fromString(row.eventDate, QStringLiteral("dd.MM.yyyy"));
            const QDateTime occurs
                = QDateTime::fromMSecsSinceEpoch(wallInstant(date, read.isValid() ? read : QTime(0, 0)), Qt::LocalTime);
            QDateTime remind = occurs;
            if (row.remindIn != 0 && remind.isValid())
                remind = remind.addSecs(-row.remindIn * unit(row.remindInUnit));
            QDateTime end = occurs;
            if (end.isValid())
                end = end.addSecs(row.actual * unit(row.actualUnit));
            const QString what = QString::fromLatin1(zone) + QLatin1Char(' ') + row.eventDate + QLatin1Char(' ')
                + row.eventTime + QStringLiteral(" lead %1 unit %2").arg(row.remindIn).arg(row.remindInUnit);
            QVERIFY2(describe(events.at(i).eventTime) == describe(occurs), qPrintable(what));
            QVERIFY2(describe(events.at(i).remindTime) == describe(remind), qPrintable(what));
            QVERIFY2(describe(events.at(i).endTime) == describe(end), qPrintable(what));
            if (!occurs.isValid())
                continue;
            QDateTime from = remind;
            QDateTime to = end;
            if (row.eventTime.isEmpty()) {
                from.setTime(QTime(0, 0, 0));
                to.setTime(QTime(23, 59, 59));
            }
            // Moments on both sides of each end of the reminder.
            for (const QDateTime& edge : { from, to }) {
                if (!edge.isValid())
                    continue;
                for (qint64 shift : { -3600, -1, 0, 1, 2, 3600 }) {
                    const QDateTime now = edge.addSecs(shift);
                    const bool due
                        = from.isValid() && to.isValid() && from.msecsTo(now) / 1000 > 0 && now.msecsTo(to) / 1000 > 0;
                    QVERIFY2(events.at(i).isDue(now) == due,
                        qPrintable(what + QStringLiteral(" at ") + now.toString(Qt::ISODateWithMs)));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(testLocalTimeTable)
#include "testLocalTimeTable.moc"
