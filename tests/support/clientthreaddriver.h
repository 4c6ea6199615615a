#pragma once
// The client network thread as the main window drives it: parameters set directly, work queued, its signals
// received on the test's thread, closed with the stop flag first. Header only; links sharing.
#include "sharing/netthread.h"
#include "tests/support/sanitizerbounds.h"
#include <QList>
#include <QStringList>
#include <QTest>

struct ClientThreadDriver
{
    static constexpr int waitMs = SanitizerBounds::waitMs(10000);

    // Short timings, the relay at 127.0.0.1 on `relayPort`.
    static NetThreadOptions fastOptions(quint16 relayPort)
    {
        NetThreadOptions options;
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
        options.searchMs = 2000;
        options.lanConnectMs = 1000;
        options.lanAnswerMs = 300;
        options.lanRepeatMs = 200;
        options.relayConnectMs = 1000;
        options.relayLoginPasses = 5;
        options.relayLoginPollMs = 100;
        options.receiptMs = 300;
        options.answerPeriodMs = 400;
        options.pollMs = 50;
        return options;
    }

    ClientThreadDriver(const QString& bookName, const NetThreadOptions& options, bool internetOnly = false)
        : bookName(bookName), thread(new netThread(bookName, true, internetOnly, options))
    {
        QObject::connect(thread, &netThread::AddToQueue, &context, [this](packet32 p) { queue << p; });
        QObject::connect(thread, &netThread::RequestTimeout, &context, [this](QString msg) { timeouts << msg; });
    }
    ~ClientThreadDriver() { close(false); }
    ClientThreadDriver(const ClientThreadDriver&) = delete;
    ClientThreadDriver& operator=(const ClientThreadDriver&) = delete;

    void open(const QString& password)
    {
        thread->setConnectionParams(bookName, QStringLiteral("user"), password);
        QMetaObject::invokeMethod(thread, [net = thread] { net->lookForServer(); });
    }
    void request(Enums::RCode code, const QByteArray& data, bool wait = true)
    {
        QMetaObject::invokeMethod(thread, [net = thread, code, data, wait] { net->request(code, data, wait); });
    }
    // As the window closes a connection: the stop flag, then (with `goodbye`) the goodbye, then the end.
    void close(bool goodbye)
    {
        if (!thread)
            return;
        thread->setStopped(true);
        if (goodbye)
            onThread(&ClientThread::disconnectFromServer);
        onThread(&ClientThread::preparingToDie);
        onThread(&ClientThread::leaveLoop);
        thread->wait(waitMs);
        delete thread;
        thread = nullptr;
    }
    // Runs `call` in the thread's loop and waits for it.
    void onThread(void (ClientThread::*call)())
    {
        QMetaObject::invokeMethod(
            thread, [net = thread, call] { (net->*call)(); }, Qt::BlockingQueuedConnection);
    }
    // The frames of the queue with `code` (or inner code under the relay's wrapper).
    QList<packet32> framesOf(int code) const
    {
        QList<packet32> found;
        for (const packet32& p : queue) {
            if ((p.rcode == Enums::RC_MidToClient ? p.rcode2 : p.rcode) == code)
                found << p;
        }
        return found;
    }
    bool waitForFrame(int code)
    {
        return QTest::qWaitFor([&] { return !framesOf(code).isEmpty(); }, waitMs);
    }
    bool waitForTimeout()
    {
        return QTest::qWaitFor([&] { return !timeouts.isEmpty(); }, waitMs);
    }

    QString bookName;
    netThread* thread;
    QObject context;
    QList<packet32> queue;
    QStringList timeouts;
};
