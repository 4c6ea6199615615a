#include "sharing/hostpublication.h"
#include <QThread>
#include <QtTest>
#include <atomic>

// What a book host shares with the catalogue's thread, without a host: snapshots read whole while another thread
// publishes, properties handed over once, and the relay state shown at once or with the next snapshot.
class testHostPublication : public QObject
{
    Q_OBJECT
private slots:
    void snapshotsAreReadWhole()
    {
        HostPublication shared;
        constexpr int rounds = 2000;
        std::atomic<bool> isTorn { false };
        // Each snapshot the writer publishes lists as many clients as its port says.
        QThread* reader = QThread::create([&] {
            for (int i = 0; i < rounds; ++i) {
                const HostSnapshot seen = shared.snapshot();
                if (seen.lanClients.size() != seen.lanPort)
                    isTorn = true;
            }
        });
        reader->start();
        for (int i = 0; i < rounds; ++i) {
            HostSnapshot next;
            next.lanPort = quint16(i % 7);
            for (int c = 0; c < i % 7; ++c)
                next.lanClients << HostClientInfo();
            shared.publish(next);
        }
        QVERIFY(reader->wait(10000));
        delete reader;
        QVERIFY(!isTorn);
    }

    void propertiesAreHandedOverOnce()
    {
        HostPublication shared;
        QVERIFY(!shared.takeHandedOver());
        bookOwn first;
        first.name = QStringLiteral("First");
        bookOwn second;
        second.name = QStringLiteral("Second");
        shared.handOver(first);
        shared.handOver(second);
        const std::optional<bookOwn> taken = shared.takeHandedOver();
        QVERIFY(taken);
        QCOMPARE(taken->name, QStringLiteral("Second"));
        QVERIFY(!shared.takeHandedOver());
    }

    void stateShownAtOnceOrWithTheNextSnapshot()
    {
        HostPublication shared;
        std::atomic<Enums::ThreadState> status { Enums::TS_Stopped };
        shared.setStatus(&status, Enums::TS_Connected, false);
        QCOMPARE(int(status.load()), int(Enums::TS_Connected));
        QCOMPARE(int(shared.snapshot().status), int(Enums::TS_Stopped));
        shared.setStatus(&status, Enums::TS_AutoConnect, true);
        QCOMPARE(int(status.load()), int(Enums::TS_AutoConnect));
        QCOMPARE(int(shared.snapshot().status), int(Enums::TS_AutoConnect));
    }
};

QTEST_GUILESS_MAIN(testHostPublication)
#include "testHostPublication.moc"
