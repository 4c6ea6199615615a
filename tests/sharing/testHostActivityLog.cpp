#include "sharing/hostactivitylog.h"
#include "tests/support/hostrig.h"
#include "tests/support/tempbook.h"
#include <QSignalSpy>
#include <QtTest>
#include <limits>

namespace {
constexpr int waitMs = 10000;

Logger::Row rowOf(const QString& address, int action)
{
    Logger::Row row;
    row.device = QStringLiteral("[W] PC");
    row.user = QStringLiteral("u");
    row.address = address;
    row.action = action;
    return row;
}
} // namespace

// A book host's activity log without its host: rows written on the log's own thread, gathered in a burst,
// bounded in a flood, all of them on disk when the log closes.
class testHostActivityLog : public QObject
{
    Q_OBJECT
private:
    TempFolder program;

    QString logPath(const QString& name) const { return program.file(name + QStringLiteral(".log")); }

    QStringList rowsOf(const QString& name) const
    {
        return HostBook::read(logPath(name),
            QStringLiteral("SELECT action || '|' || COALESCE(device, '') || '|' || COALESCE(user, '') || '|' || "
                           "COALESCE(address, '') FROM log ORDER BY f0"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    void rowsReachTheLogInTheirOrder()
    {
        HostActivityLog log;
        log.add(rowOf(QStringLiteral("before"), 2));
        log.open(QStringLiteral("Rows"), logPath(QStringLiteral("Rows")));
        log.add(rowOf(QStringLiteral("1.2.3.4:5"), 2));
        log.add(rowOf(QStringLiteral("1.2.3.4:5"), 1000));
        // Written while the host goes on: the rows are on disk before the log closes. Compared whole, since a log
        // whose table is not made yet reads as one "<error: ...>" row.
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(QStringLiteral("Rows")),
            (QStringList { "2|[W] PC|u|1.2.3.4:5", "1000|[W] PC|u|1.2.3.4:5" }), waitMs);
        log.add(rowOf(QStringLiteral("6.7.8.9:10"), 1003));
        log.close();
        log.add(rowOf(QStringLiteral("after"), 2));
        QCOMPARE(rowsOf(QStringLiteral("Rows")),
            (QStringList { "2|[W] PC|u|1.2.3.4:5", "1000|[W] PC|u|1.2.3.4:5", "1003|[W] PC|u|6.7.8.9:10" }));
    }

    // A flood beyond the rows that may wait is dropped and counted, and the close writes all that waited.
    void aFloodIsBoundedAndCounted()
    {
        HostActivityLog log;
        log.open(QStringLiteral("Flood"), logPath(QStringLiteral("Flood")));
        const int extra = 5;
        // In one turn of the event loop: the first row is handed over, the rest wait behind it.
        for (int i = 0; i <= HostActivityLog::maxPendingRows + extra; ++i)
            log.add(rowOf(QString::number(i), 2));
        QCOMPARE(log.takeDroppedRows(), extra);
        QCOMPARE(log.takeDroppedRows(), 0);
        log.close();
        QCOMPARE(rowsOf(QStringLiteral("Flood")).size(), HostActivityLog::maxPendingRows + 1);
    }

    void theLogIsReadBack()
    {
        HostActivityLog log;
        QSignalSpy data(&log, &HostActivityLog::LogData);
        log.open(QStringLiteral("Read"), logPath(QStringLiteral("Read")));
        log.add(rowOf(QStringLiteral("1.2.3.4:5"), 2));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(QStringLiteral("Read")), QStringList { "2|[W] PC|u|1.2.3.4:5" }, waitMs);
        log.load(0, std::numeric_limits<int>::max());
        QVERIFY(data.wait(waitMs));
        QVERIFY2(data.first().first().toString().contains(QStringLiteral("1.2.3.4:5")),
            qPrintable(data.first().first().toString()));
        log.close();
    }
};

QTEST_GUILESS_MAIN(testHostActivityLog)
#include "testHostActivityLog.moc"
