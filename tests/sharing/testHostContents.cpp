#include "bookstore/enums.h"
#include "sharing/frame/request.h"
#include "sharing/hostcontents.h"
#include "sharing/hostoptions.h"
#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <vector>

namespace {
constexpr qint64 mib = HostOptions::bytesPerMiB;
const QString a = QStringLiteral("a:1");
const QString b = QStringLiteral("b:2");

// The compressed form of `content`, claiming `declared` bytes (its own size unless given).
QByteArray compressed(const QByteArray& content, qint64 declared = -1)
{
    QByteArray bytes = packet32::compressContent(content);
    if (declared >= 0)
        qToBigEndian(quint32(declared), bytes.data());
    return bytes;
}

// The host's side of the contents, as a host would answer: every handled frame is queued as a request.
struct ContentsRig
{
    explicit ContentsRig(const HostOptions& options)
    {
        clock.start();
        HostContents::Hooks hooks;
        hooks.clock = [this] { return clock.elapsed(); };
        hooks.isStopped = [this] { return isStopped; };
        hooks.isClient = [this](const QString& key) { return clients.contains(key); };
        hooks.setInflating
            = [this](const QString& key, bool isOn) { inflating << QStringLiteral("%1 %2").arg(key).arg(isOn); };
        hooks.handle = [this](const QString& key, const packet32& packet, const QByteArray& id) {
            handled << packet.content;
            return contents->queueRequest(key, packet, id);
        };
        hooks.closeOverBudget = [this](const QString& key, const QString&) { overBudget << key; };
        hooks.closeOverLimit = [this](const QString& key, const packet32&) { overLimit << key; };
        hooks.resume = [this](const QString& key) { resumed << key; };
        hooks.run = [this](Request* request) { run.emplace_back(request); };
        hooks.trace = [](const QString&) {};
        contents = std::make_unique<HostContents>(options, hooks);
    }

    HostContents::Step send(const QString& key, quint8 number, const QByteArray& content, qint64 declared = -1)
    {
        return contents->take(key, packet32(Enums::RC_GetRecord, number, QByteArray()), compressed(content, declared));
    }

    // The request the host carried out, its content freed.
    void finishRun(size_t index)
    {
        const Request& request = *run.at(index);
        contents->endRequest(request.clientKey, request.packet.content.size());
    }

    QElapsedTimer clock;
    bool isStopped = false;
    QSet<QString> clients { a, b };
    QStringList inflating;
    QList<QByteArray> handled;
    QStringList overBudget;
    QStringList overLimit;
    QStringList resumed;
    std::vector<std::unique_ptr<Request>> run;
    std::unique_ptr<HostContents> contents;
};

HostOptions options(qint64 clientBudget = 64 * mib, qint64 hostBudget = 128 * mib, int pauseMs = 10)
{
    HostOptions options;
    options.maxClientContent = clientBudget;
    options.maxHostContent = hostBudget;
    options.pauseMs = pauseMs;
    return options;
}
} // namespace

// What a book host's clients may hold of its memory, where their contents inflate, and the requests they become,
// driven without a host.
class testHostContents : public QObject
{
    Q_OBJECT
private slots:
    // A small content inflates at once and becomes a request that comes due after the pause; its bytes are held
    // until the request has been carried out, and the same request sent again is not run twice.
    void contentBecomesADueRequest()
    {
        ContentsRig rig(options());
        QCOMPARE(rig.send(a, 3, "17"), HostContents::Step::Taken);
        QCOMPARE(rig.handled, QList<QByteArray> { "17" });
        QCOMPARE(rig.contents->heldInAll(), qint64(2));
        QCOMPARE(rig.contents->requestsOf(a), 1);
        QCOMPARE(rig.send(a, 3, "17"), HostContents::Step::Taken);
        QCOMPARE(rig.contents->queuedRequests(), 1);
        QCOMPARE(rig.contents->heldInAll(), qint64(2));
        QTRY_COMPARE(rig.run.size(), size_t(1));
        QCOMPARE(rig.run.front()->clientKey, a);
        QCOMPARE(int(rig.run.front()->packet.clientPN), 3);
        QVERIFY2(rig.inflating.isEmpty(), "a small content inflated off the host's thread");
        rig.finishRun(0);
        QCOMPARE(rig.contents->heldInAll(), qint64(0));
        QCOMPARE(rig.contents->requestsOf(a), 0);
        QCOMPARE(rig.resumed, QStringList { a });
    }

    // A content past the client's budget, or larger than all may hold, closes the client; one that fits once
    // another's request has run waits, and its client is read again then.
    void budgets()
    {
        ContentsRig rig(options(3 * 1024, 5 * 1024));
        QCOMPARE(rig.send(a, 1, QByteArray(4 * 1024, 'x')), HostContents::Step::Refused);
        QCOMPARE(rig.overBudget, QStringList { a });
        QCOMPARE(rig.send(b, 1, QByteArray(3 * 1024, 'y')), HostContents::Step::Taken);
        QCOMPARE(rig.send(a, 2, QByteArray(2 * 1024 + 1, 'z')), HostContents::Step::WaitsForRoom);
        QCOMPARE(rig.handled.size(), 1);
        QTRY_COMPARE(rig.run.size(), size_t(1));
        rig.finishRun(0);
        QTRY_VERIFY2(rig.resumed.contains(a), "the client waiting for room was not read again");
        QCOMPARE(rig.send(a, 2, QByteArray(2 * 1024 + 1, 'z')), HostContents::Step::Taken);
        QCOMPARE(rig.overBudget.size(), 1);

        ContentsRig small(options(8 * 1024, 5 * 1024));
        QCOMPARE(small.send(a, 1, QByteArray(6 * 1024, 'x')), HostContents::Step::Refused);
        QCOMPARE(small.overBudget, QStringList { a });
    }

    // A large content inflates off the host's thread; its client is read again once it has been handled.
    void largeContentInflatesAside()
    {
        ContentsRig rig(options());
        const QByteArray large(2 * mib, 'L');
        QCOMPARE(rig.send(a, 5, large), HostContents::Step::Inflating);
        QCOMPARE(rig.inflating, QStringList { QStringLiteral("a:1 1") });
        QVERIFY(rig.handled.isEmpty());
        QTRY_COMPARE(rig.handled.size(), 1);
        QCOMPARE(rig.handled.first(), large);
        QCOMPARE(rig.inflating, QStringList({ QStringLiteral("a:1 1"), QStringLiteral("a:1 0") }));
        QCOMPARE(rig.resumed, QStringList { a });
        QCOMPARE(rig.contents->heldInAll(), large.size());
    }

    // A content that inflates past what it claimed stops at the room left or at the largest content.
    void contentsPastTheirClaim_data()
    {
        QTest::addColumn<qint64>("clientBudget");
        QTest::addColumn<quint32>("maxContent");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<bool>("isOverBudget");
        QTest::newRow("small claim past the largest content")
            << 64 * mib << quint32(1000) << qint64(5000) << qint64(100) << false;
        QTest::newRow("large claim past the largest content")
            << 64 * mib << quint32(3 * mib) << 4 * mib << 2 * mib << false;
        QTest::newRow("large claim past the room left") << 3 * mib << quint32(64 * mib) << 4 * mib << 2 * mib << true;
    }

    void contentsPastTheirClaim()
    {
        QFETCH(qint64, clientBudget);
        QFETCH(quint32, maxContent);
        QFETCH(qint64, bytes);
        QFETCH(qint64, declared);
        QFETCH(bool, isOverBudget);
        HostOptions limits = options(clientBudget);
        limits.maxContentSize = maxContent;
        ContentsRig rig(limits);
        rig.send(a, 1, QByteArray(int(bytes), 'B'), declared);
        QTRY_COMPARE(rig.overBudget.size() + rig.overLimit.size(), 1);
        QCOMPARE(rig.overBudget.size(), isOverBudget ? 1 : 0);
        QVERIFY(rig.handled.isEmpty());
        QCOMPARE(rig.contents->heldInAll(), qint64(0));
    }

    // Stopping gives up the queued requests and what inflates: nothing is handled or run after it.
    void stopGivesUpWhatWaits()
    {
        ContentsRig rig(options());
        QCOMPARE(rig.send(a, 1, "1"), HostContents::Step::Taken);
        QCOMPARE(rig.send(b, 1, QByteArray(2 * mib, 'S')), HostContents::Step::Inflating);
        rig.isStopped = true;
        rig.contents->stop();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(rig.contents->queuedRequests(), 0);
        QCOMPARE(rig.handled, QList<QByteArray> { "1" });
        QVERIFY(rig.run.empty());
    }
};

QTEST_GUILESS_MAIN(testHostContents)
#include "testHostContents.moc"
