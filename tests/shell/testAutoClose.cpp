/*
 * Checks when an idle book is closed automatically, and when that is put off. Each test builds a
 * Rig, whose callbacks give AutoClose the minutes and the open book and count the closes. Most
 * tests call the timeout handler directly instead of waiting; one lets the real timer fire.
 */
#include "fakewindow.h"
#include "shell/autoclose.h"
#include <QDialog>
#include <QTimer>
#include <QtTest>

class testAutoClose : public QObject
{
    Q_OBJECT

    struct Rig
    {
        FakeWindow window;
        // Built from window, so window must stay declared above it.
        AutoClose autoClose { window };
        QString openBook = QStringLiteral("Diary");
        int closes = 0;
        int acm = 15;
        Rig()
        {
            // The callbacks capture this, so a Rig must not be copied or moved.
            autoClose.minutes = [this] { return acm; };
            autoClose.currentBook = [this] { return openBook; };
            autoClose.closeBook = [this] {
                ++closes;
                openBook.clear();
            };
        }
    };

private slots:
    void intervalFollowsTheSetting()
    {
        Rig rig;
        rig.autoClose.setAutoclose(true);
        QCOMPARE(rig.autoClose.autocloseTimer->interval(), 15 * 60000);
        // Zero minutes is raised to one, giving 60000 ms. The new value counts from the next
        // setAutoclose(true).
        rig.acm = 0;
        rig.autoClose.setAutoclose(true);
        QCOMPARE(rig.autoClose.autocloseTimer->interval(), 60000);
        rig.autoClose.setAutoclose(false);
        QVERIFY(!rig.autoClose.isRunning());
    }

    void idleBookIsClosed()
    {
        Rig rig;
        rig.autoClose.setAutoclose(true);
        rig.autoClose.timerAutocloseTimeout();
        QCOMPARE(rig.closes, 1);
        QVERIFY(rig.autoClose.closedByAutoclose);
        // closeBook has already emptied openBook, so the name must be taken before the close.
        QCOMPARE(rig.autoClose.autoclosedBook, QStringLiteral("Diary"));
        QVERIFY(!rig.autoClose.isRunning());
    }

    void timerFiresThroughTheEventLoop()
    {
        Rig rig;
        // One minute now lasts 5 ms, so the timer fires while QTRY_COMPARE runs the event loop.
        rig.autoClose.msPerMinute = 5;
        rig.acm = 1;
        rig.autoClose.setAutoclose(true);
        QTRY_COMPARE(rig.closes, 1);
    }

    void modalDialogDefersTheClose()
    {
        Rig rig;
        rig.autoClose.setAutoclose(true);
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        QVERIFY(QApplication::activeModalWidget() == &dialog);
        rig.autoClose.timerAutocloseTimeout();
        QCOMPARE(rig.closes, 0);
        QVERIFY(!rig.autoClose.closedByAutoclose);
        QVERIFY2(rig.autoClose.isRunning(), "the countdown starts again");
        // More than 840000 of 900000 ms must remain, which shows a full new countdown and leaves a
        // slow run a minute's slack.
        QCOMPARE(rig.autoClose.autocloseTimer->remainingTime() > 14 * 60000, true);
        dialog.close();
        rig.autoClose.timerAutocloseTimeout();
        QCOMPARE(rig.closes, 1);
    }

    void busyOverlayDefersTheClose()
    {
        Rig rig;
        rig.window.showProgress(true);
        rig.autoClose.timerAutocloseTimeout();
        QCOMPARE(rig.closes, 0);
        // setAutoclose was never called here, so it is the deferral itself that started the timer.
        QVERIFY(rig.autoClose.isRunning());
    }

    void closingTheBookOtherwiseStopsTheTimer()
    {
        Rig rig;
        rig.autoClose.setAutoclose(true);
        rig.autoClose.stop();
        QVERIFY(!rig.autoClose.isRunning());
    }
};

QTEST_MAIN(testAutoClose)
#include "testAutoClose.moc"
