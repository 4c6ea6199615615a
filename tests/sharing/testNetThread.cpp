#include "sharing/netthread.h"
#include <QtTest>

// The client thread as the main window drives it: parameters and stop flag set from the GUI thread.
class testNetThread : public QObject
{
    Q_OBJECT
private slots:
    void parametersAndStopFlagFromTheGuiThread()
    {
        netThread thread("A", false, false);
        QVERIFY(thread.setConnectionParams("B", "me", "pw"));
        QCOMPARE(thread.bookName(), QStringLiteral("B"));
        thread.setStopped(true);
        QVERIFY(thread.isStopped());
        QMetaObject::invokeMethod(&thread, "clearConnectionParams", Qt::BlockingQueuedConnection);
        QCOMPARE(thread.bookName(), QString());
        QMetaObject::invokeMethod(&thread, "quit", Qt::BlockingQueuedConnection);
        QVERIFY(thread.wait(5000));
    }
};

QTEST_MAIN(testNetThread)
#include "testNetThread.moc"
