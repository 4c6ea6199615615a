#include "sharing/contentbudget.h"
#include "sharing/hostoptions.h"
#include "sharing/logingate.h"
#include "tests/support/tempbook.h"
#include <QSettings>
#include <QtTest>

namespace {
constexpr qint64 mib = HostOptions::bytesPerMiB;

LoginGate::Timing timing(int freeFailures, int maxSources = 100)
{
    LoginGate::Timing timing;
    timing.freeFailures = freeFailures;
    timing.firstDelayMs = 500;
    timing.maxDelayMs = 30000;
    timing.memoryMs = 600000;
    timing.maxSources = maxSources;
    return timing;
}
} // namespace

// The limits a book host keeps against hostile peers: when a guessing address may try again, what clients may
// hold of inflated contents, and the settings that set the limits.
class testHostLimits : public QObject
{
    Q_OBJECT
private slots:
    // The wait after each failure: none while free failures are left, then doubling up to the cap.
    void gateDelays_data()
    {
        QTest::addColumn<int>("freeFailures");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::newRow("three free") << 3 << QList<qint64> { 0, 0, 0, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
        QTest::newRow("none free") << 0 << QList<qint64> { 500, 1000, 2000 };
    }

    void gateDelays()
    {
        QFETCH(int, freeFailures);
        QFETCH(QList<qint64>, waits);
        LoginGate gate(timing(freeFailures));
        const QString source = QStringLiteral("10.0.0.7");
        qint64 now = 1000;
        QVERIFY(gate.isOpen(source, now));
        for (int i = 0; i < waits.size(); ++i) {
            gate.recordFailure(source, now);
            QCOMPARE(gate.slotOf(source) - now, waits.at(i));
            QVERIFY(gate.isOpen(QStringLiteral("10.0.0.8"), now));
            now = gate.slotOf(source);
        }
        gate.recordSuccess(source);
        QVERIFY2(gate.isOpen(source, now), "the right key did not start its address afresh");
    }

    void gateForgetsAndShares()
    {
        LoginGate gate(timing(0, 2));
        gate.recordFailure(QStringLiteral("a"), 0);
        gate.recordFailure(QStringLiteral("b"), 0);
        // Sources beyond the table share one record: their failures count for them all.
        gate.recordFailure(QStringLiteral("c"), 0);
        QVERIFY(!gate.isOpen(QStringLiteral("d"), 0));
        QCOMPARE(gate.failuresOf(QStringLiteral("d")), 1);
        gate.recordSuccess(QStringLiteral("c"));
        QVERIFY2(!gate.isOpen(QStringLiteral("d"), 0), "one right key let all shared sources go");
        gate.forgetOlderThan(600001);
        QCOMPARE(gate.sourceCount(), 0);
        QVERIFY(gate.isOpen(QStringLiteral("a"), 600001));
    }

    void contentBudget()
    {
        ContentBudget budget(256 * mib, 300 * mib);
        QCOMPARE(budget.fit(QStringLiteral("a"), 200 * mib), ContentBudget::Fit::Fits);
        budget.hold(QStringLiteral("a"), 200 * mib);
        QCOMPARE(budget.fit(QStringLiteral("a"), 100 * mib), ContentBudget::Fit::OverClient);
        QCOMPARE(budget.fit(QStringLiteral("b"), 200 * mib), ContentBudget::Fit::OverHostForNow);
        QCOMPARE(budget.fit(QStringLiteral("b"), 100 * mib), ContentBudget::Fit::Fits);
        QCOMPARE(budget.roomFor(QStringLiteral("b")), 100 * mib);
        QCOMPARE(ContentBudget(400 * mib, 300 * mib).fit(QStringLiteral("c"), 350 * mib), ContentBudget::Fit::OverHost);
        budget.release(QStringLiteral("a"), 300 * mib);
        QCOMPARE(budget.heldInAll(), 0);
        budget.addRequest(QStringLiteral("a"));
        budget.addRequest(QStringLiteral("a"));
        budget.endRequest(QStringLiteral("a"));
        QCOMPARE(budget.requestsOf(QStringLiteral("a")), 1);
        QCOMPARE(budget.requestsInAll(), 1);
    }

    void settings_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("freeFailures");
        QTest::addColumn<int>("maxDelayMs");
        QTest::addColumn<qint64>("clientContent");
        QTest::addColumn<qint64>("hostContent");
        QTest::addColumn<qint64>("unsent");
        const int delay = HostOptions::defaultMaxLoginDelaySeconds * 1000;
        const qint64 host = HostOptions::defaultMaxHostContentMiB * mib;
        const qint64 unsent = HostOptions::defaultMaxUnsentMiB * mib;
        QTest::newRow("defaults") << QString() << HostOptions::defaultMaxPendingLoginsPerAddress
                                  << HostOptions::defaultFreeLoginFailures << delay << 256 * mib << host << unsent;
        QTest::newRow("client budget follows the frame limit")
            << "MaxFrameMiB=64\n"
            << HostOptions::defaultMaxPendingLoginsPerAddress << HostOptions::defaultFreeLoginFailures << delay
            << 64 * mib << host << unsent;
        QTest::newRow("all set") << "MaxPendingLoginsPerAddress=2\nFreeLoginFailures=0\nMaxLoginDelaySeconds=5\n"
                                    "MaxClientContentMiB=100\nMaxHostContentMiB=150\nMaxUnsentMiB=8\n"
                                 << 2 << 0 << 5000 << 100 * mib << 150 * mib << 8 * mib;
        QTest::newRow("not numbers or out of range")
            << "MaxPendingLoginsPerAddress=0\nFreeLoginFailures=x\nMaxLoginDelaySeconds=-3\nMaxUnsentMiB=0\n"
            << HostOptions::defaultMaxPendingLoginsPerAddress << HostOptions::defaultFreeLoginFailures << delay
            << 256 * mib << host << unsent;
    }

    void settings()
    {
        QFETCH(QString, ini);
        QFETCH(int, perAddress);
        QFETCH(int, freeFailures);
        QFETCH(int, maxDelayMs);
        QFETCH(qint64, clientContent);
        QFETCH(qint64, hostContent);
        QFETCH(qint64, unsent);
        TempFolder folder;
        QFile file(folder.file(QStringLiteral("Pelvanor1_0.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Host]\n" + ini.toUtf8());
        file.close();
        const HostOptions options = HostOptions::fromProgramSettings(file.fileName());
        QCOMPARE(options.maxPendingLoginsPerAddress, perAddress);
        QCOMPARE(options.freeLoginFailures, freeFailures);
        QCOMPARE(options.maxLoginDelayMs, maxDelayMs);
        QCOMPARE(options.maxClientContent, clientContent);
        QCOMPARE(options.maxHostContent, hostContent);
        QCOMPARE(options.maxUnsentBytes, unsent);
    }
};

QTEST_GUILESS_MAIN(testHostLimits)
#include "testHostLimits.moc"
