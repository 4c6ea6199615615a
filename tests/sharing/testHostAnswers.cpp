#include "bookstore/bookfolder.h"
#include "sharing/frame/packet32.h"
#include "sharing/hostanswers.h"
#include "sharing/netthreadoptions.h"
#include <QThread>
#include <QtTest>
#include <memory>

namespace {
// An answer as it reached the host's thread.
struct Delivered
{
    QString clientKey;
    int clientPN;
    int code;
    QByteArray content;
    QThread* thread;
};

struct AnswersRig
{
    explicit AnswersRig(const HostOptions& options = HostOptions())
    {
        HostAnswers::Hooks hooks;
        hooks.deliver = [this](const QString& clientKey, quint8 clientPN, int code, const QByteArray& compressed) {
            bool isTooLarge = false;
            delivered << Delivered { clientKey, clientPN, code,
                packet32::uncompressContent(compressed, 1024 * 1024, &isTooLarge), QThread::currentThread() };
        };
        hooks.monitor = [this](const QString& text) { monitor << text; };
        answers = std::make_unique<HostAnswers>(options, true, QStringLiteral("/books"), hooks);
    }

    // Runs the call on a thread of its own, as the executor answers.
    void onExecutorThread(const std::function<void()>& call)
    {
        std::unique_ptr<QThread> thread(QThread::create(call));
        thread->start();
        QVERIFY(thread->wait(5000));
    }

    QList<Delivered> delivered;
    QStringList monitor;
    std::unique_ptr<HostAnswers> answers;
};
} // namespace

// The executor's receiver of a host without the host: answers made on the executor's thread reach the host's
// thread compressed, in order, and errors reach the monitor there.
class testHostAnswers : public QObject
{
    Q_OBJECT
private slots:
    void answersReachTheHostsThread()
    {
        AnswersRig rig;
        rig.onExecutorThread([&rig] {
            rig.answers->takeAnswer(QStringLiteral("a"), 3, 11, QStringLiteral("текст"));
            rig.answers->takeAnswerUtf8(QStringLiteral("b"), 4, 12, QByteArray("{\"x\":1}"));
            rig.answers->showError(QStringLiteral("broken"));
        });
        QVERIFY(rig.delivered.isEmpty());
        QTRY_COMPARE(rig.delivered.size(), 2);
        QCOMPARE(rig.delivered.at(0).clientKey, QStringLiteral("a"));
        QCOMPARE(rig.delivered.at(0).clientPN, 3);
        QCOMPARE(rig.delivered.at(0).code, 11);
        QCOMPARE(QString::fromUtf8(rig.delivered.at(0).content), QStringLiteral("текст"));
        QCOMPARE(rig.delivered.at(1).content, QByteArray("{\"x\":1}"));
        for (const Delivered& one : qAsConst(rig.delivered))
            QCOMPARE(one.thread, QThread::currentThread());
        QTRY_COMPARE(rig.monitor, QStringList { QStringLiteral("broken") });
        // The host's own answers go at once.
        rig.answers->deliver(QStringLiteral("c"), 0, 110, packet32::compressContent("11"));
        QCOMPARE(rig.delivered.size(), 3);
    }

    // Remote requests, their attached files in the book's folder, and answers no larger than either side takes.
    void whatTheExecutorAsks()
    {
        AnswersRig rig;
        QVERIFY(rig.answers->isRemote());
        QVERIFY(rig.answers->isTraceOn());
        QCOMPARE(rig.answers->attachmentsFolder(QStringLiteral("Book")),
            QStringLiteral("/books/Book/") + BookFolder::filesFolder);
        QCOMPARE(rig.answers->maxAnswerBytes(),
            qMin<qint64>(
                HostOptions().maxContentSize, qint64(NetThreadOptions::defaultMaxFrameMiB) * HostOptions::bytesPerMiB));
        HostOptions small;
        small.maxContentSize = 1000;
        QCOMPARE(AnswersRig(small).answers->maxAnswerBytes(), qint64(1000));
    }
};

QTEST_GUILESS_MAIN(testHostAnswers)
#include "testHostAnswers.moc"
