#pragma once
// The client network thread as the main window drives it: parameters set directly, work queued, its signals
// received on the test's thread, closed with the stop flag first. Header only; links sharing.
#include "sharing/netthread.h"
#include <QList>
#include <QStringList>
#include <QTest>

struct ClientThreadDriver
{
    static constexpr int waitMs = 10000;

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
        bool stored = false;
        QMetaObject::invokeMethod(thread, "setConnectionParams", Qt::DirectConnection, Q_RETURN_ARG(bool, stored),
            Q_ARG(QString, bookName), Q_ARG(QString, "user"), Q_ARG(QString, password));
        QMetaObject::invokeMethod(thread, "lookForServer");
    }
    void request(Enums::RCode code, const QByteArray& data, bool wait = true)
    {
        QMetaObject::invokeMethod(
            thread, "request", Q_ARG(Enums::RCode, code), Q_ARG(QByteArray, data), Q_ARG(bool, wait));
    }
    // As the window closes a connection: the stop flag, then (with `goodbye`) the goodbye, then the end.
    void close(bool goodbye)
    {
        if (!thread)
            return;
        QMetaObject::invokeMethod(thread, "setStopped", Qt::DirectConnection, Q_ARG(bool, true));
        if (goodbye)
            QMetaObject::invokeMethod(thread, "disconnectFromServer", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(thread, "preparingToDie", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(thread, "quit", Qt::BlockingQueuedConnection);
        thread->wait(waitMs);
        delete thread;
        thread = nullptr;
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
