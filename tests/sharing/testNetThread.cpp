#include "netthread.h"
#include "networksession.h"
#include "requestrouter.h"
#include "windowservices.h"
#include <QPointer>
#include <QtTest>

namespace {
// The window services the session needs here answer nothing and show nothing.
class netThreadWindow : public WindowServices
{
public:
    void messageBox(const QString&, const QString&, int) override { }
    void showMessage(const QString&, int) override { }
    int choiceBox(const QString&, const QString&, QMessageBox::Icon, const QStringList&) override
    {
        ++choices;
        return 1;
    }
    bool askPassword(bool, QString*) override { return false; }
    void showProgress(bool) override { }
    void setProgressText(const QString&) override { }
    void hideProgress() override { }
    bool isProgressShown() const override { return false; }
    void showHome() override { ++homes; }
    void setProgramTitle() override { }
    void requestAttention() override { }
    void showNotice(const QString&, const QPoint&, int) override { }
    void trace(const QString&) override { }
    int choices = 0;
    int homes = 0;
};

class netThreadReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList timeouts;
public slots:
    void addToQueue(packet32) { }
    void requestTimeout(QString msg) { timeouts << msg; }
};
} // namespace

// The client thread as the main window drives it: parameters and stop flag set from the GUI thread, the
// failure report through its queued signal, and a close that waits for the thread to leave its loop.
class testNetThread : public QObject
{
    Q_OBJECT
private slots:
    void sessionRunsAndStopsTheThread()
    {
        RequestRouter router;
        netThreadWindow window;
        netThreadReceiver receiver;
        NetworkSession session(router, window, &receiver);
        QTemporaryDir books;
        QDir(books.path()).mkpath("Remote");
        QFile ini(books.filePath("Remote/Pelvanor1_0.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Properties]\nType=3\nLogin=ann\n");
        ini.close();
        session.booksPath = books.path();
        QPointer<netThread> made;
        session.createThread = [&](const QString& name, bool log, bool inetOnly) {
            made = new netThread(name, log, inetOnly);
            return made.data();
        };
        session.connectNetworkBook("Remote");
        QVERIFY(made);
        QVERIFY(made->isRunning());
        QCOMPARE(made->bookName(), QStringLiteral("Remote"));
        // No host answers yet: the failure reaches the window.
        QTRY_COMPARE(receiver.timeouts, QStringList { QString() });

        session.closeNetThread(true);
        QVERIFY(!session.thread());
        QTRY_VERIFY2(made.isNull(), "the finished thread is deleted");
    }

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
