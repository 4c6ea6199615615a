// The busy overlay: starting and stopping, the pace of its fade, its Cancel row and its two looks.
#include "shell/panelprogress.h"
#include "shell/translator.h"
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QtTest>

// Drives the overlay by hand. The fade timer is set to a day, so the opacity moves when a test
// calls updateTimeout or catchUpFade, and exact values can be compared. The fade interval and the
// frame clock are static settings shared by the panels of the whole program, so a test that
// changes one puts it back for the next.
class TestPanelProgress : public QObject
{
    Q_OBJECT

    Translator translator { QStringLiteral("en") };

private slots:
    void initTestCase()
    {
        translator.load();
        // Every step below is taken by the test itself.
        panelProgress::setFadeInterval(24 * 60 * 60 * 1000);
    }

    void startTwiceStopOnce()
    {
        QWidget owner;
        owner.show();
        panelProgress panel(&owner);
        QVERIFY(!panel.isVisible());
        panel.start();
        // One step moves the opacity off its starting value; otherwise a fade wrongly begun anew
        // by the second start would look the same.
        panel.updateTimeout();
        const double afterOneStep = panel.opacity();
        panel.start(); // a second start keeps the fade where it is
        QCOMPARE(panel.opacity(), afterOneStep);
        QVERIFY(panel.isVisible());
        panel.stop();
        QVERIFY(!panel.isVisible());
        QVERIFY(!panel.isActive());
        panel.updateTimeout(); // a late step after stop changes nothing
        QCOMPARE(panel.opacity(), afterOneStep);
    }

    void stopOfAPanelNeverStarted()
    {
        QWidget owner;
        owner.show();
        panelProgress panel(&owner);
        panel.stop();
        QVERIFY(!panel.isVisible());
        QVERIFY(!panel.isActive());
    }

    void paceOfTheFade_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stepsToFastLimit");
        // The counts follow from the way from 0.05 to 0.6. With even steps of 0.08, six give 0.53
        // and the seventh 0.61; with 0.02, 27 give 0.59 and the 28th 0.61. A panel with text thus
        // fades in about four times as fast.
        QTest::newRow("with text") << QStringLiteral("Loading data...") << 7;
        QTest::newRow("without text") << QString() << 28;
    }

    void paceOfTheFade()
    {
        QFETCH(QString, text);
        QFETCH(int, stepsToFastLimit);
        QWidget owner;
        owner.show();
        panelProgress panel(&owner);
        panel.SetLabelText(text);
        QCOMPARE(panel.labelText(), text);
        panel.start();
        QCOMPARE(panel.opacity(), 0.05);
        // Stops one step short of the limit, so the next single step must be the one that crosses
        // it.
        for (int i = 0; i < stepsToFastLimit - 1; ++i)
            panel.updateTimeout();
        QVERIFY2(panel.opacity() < 0.6, "reached the slow part too early");
        panel.updateTimeout();
        // The small tolerance absorbs the rounding of many added fractions.
        QVERIFY2(panel.opacity() >= 0.6 - 1e-9, "too slow to reach the slow part");
        const double before = panel.opacity();
        panel.updateTimeout();
        // From 0.6 on a step is 0.005, with or without text.
        QVERIFY(qAbs(panel.opacity() - before - 0.005) < 1e-9);
        panel.stop();
    }

    // While work holds the window, each change of opacity repaints all of it: the catch-up of the fade changes it
    // only in steps one sees, and reaches full opacity all the same.
    void catchUpFadeTakesVisibleSteps()
    {
        // With an interval of one millisecond, steps fall due during each short sleep below.
        panelProgress::setFadeInterval(1);
        QWidget owner;
        owner.show();
        panelProgress panel(&owner);
        panel.SetLabelText(QStringLiteral("Deleting records..."));
        panel.start();
        QList<double> shown { panel.opacity() };
        QElapsedTimer waited;
        waited.start();
        // The ten-second limit turns a fade that stalls into a failed comparison instead of an
        // endless loop.
        while (panel.opacity() < 1.0 && waited.elapsed() < 10000) {
            // Sleeping runs no event loop, so no timer can fire: the fade advances through
            // catchUpFade alone.
            QThread::msleep(1);
            panel.catchUpFade();
            if (panel.opacity() != shown.last())
                shown << panel.opacity();
        }
        // Restored before the checks, since a failing one leaves the function at once.
        panelProgress::setFadeInterval(24 * 60 * 60 * 1000);
        QCOMPARE(shown.last(), 1.0);
        // The last step is left out because it may be just the remainder up to 1.0: going by 0.1
        // from 0.05 reaches 0.95, and 0.05 is left.
        for (int i = 1; i < shown.size() - 1; ++i)
            QVERIFY2(shown.at(i) - shown.at(i - 1) >= 0.1 - 1e-9,
                qPrintable(QStringLiteral("a step from %1 to %2").arg(shown.at(i - 1)).arg(shown.at(i))));
        panel.stop();
    }

    // While work holds the window its timers wait, the moving bar's among them: the catch-up shows the bar's next
    // frame each time a frame's time has passed, round and round, and none sooner.
    void theBarMovesWhileWorkHoldsTheTimers()
    {
        qint64 now = 0;
        panelProgress::setFrameClock([&now] { return now; });
        // Gives the real clock back even when a check returns early. The fake clock refers to a
        // local variable and must not outlive it.
        const auto realClock = qScopeGuard([] { panelProgress::setFrameClock({}); });
        QWidget owner;
        owner.show();
        panelProgress panel(&owner);
        panel.start();
        auto* picture = panel.findChild<QLabel*>(QStringLiteral("labelGif"));
        QVERIFY(picture && picture->movie());
        const int frames = picture->movie()->frameCount();
        QVERIFY2(frames > 1, "the bar is no moving picture");
        QSet<int> shown { panel.frameNumber() };
        // Two full rounds, so the change from the last frame back to the first is covered as well.
        for (int i = 0; i < 2 * frames; ++i) {
            const int before = panel.frameNumber();
            // Asked anew in each turn, because the frames of an animation may have different
            // delays.
            const int delay = picture->movie()->nextFrameDelay();
            // One millisecond before the frame is due: with a delay of 100 the picture must stay
            // at 99 and change at 100.
            now += delay - 1;
            panel.catchUpFade();
            QCOMPARE(panel.frameNumber(), before);
            now += 1;
            panel.catchUpFade();
            QVERIFY2(panel.frameNumber() != before, qPrintable(QStringLiteral("frame %1 stays").arg(before)));
            shown << panel.frameNumber();
        }
        // As many different numbers as there are frames means none was skipped.
        QCOMPARE(shown.size(), frames);
        panel.stop();
    }

    void textIsPlain()
    {
        QWidget owner;
        panelProgress panel(&owner);
        panel.SetLabelText(QStringLiteral("<b>Book</b>"));
        // QLabel's default format guesses, and would show this text in bold instead of with its
        // tags.
        QCOMPARE(panel.findChild<QLabel*>(QStringLiteral("labelTitle"))->textFormat(), Qt::PlainText);
    }

    void cancelRowEmitsOnceAndHides()
    {
        QWidget owner;
        // A child counts as visible only while its ancestors are, so without a shown owner the
        // row's visibility would prove nothing.
        owner.show();
        panelProgress panel(&owner);
        panel.start();
        auto* row = panel.findChild<QFrame*>(QStringLiteral("frameCancel"));
        QVERIFY(!row->isVisible());
        panel.ShowCancel(true);
        QVERIFY(row->isVisible());
        QSignalSpy cancelled(&panel, &panelProgress::Cancel);
        QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!row->isVisible());
        panel.stop();
    }

    void looks()
    {
        QWidget owner;
        panelProgress panel(&owner);
        auto* top = panel.findChild<QFrame*>(QStringLiteral("top"));
        auto* band = panel.findChild<QFrame*>(QStringLiteral("frameProgress"));
        // The style the form came with, kept to check that the second look brings it back after
        // the first replaced it.
        const QString formTop = top->styleSheet();
        panel.applyLook(true, false);
        QCOMPARE(band->styleSheet(), QStringLiteral("QFrame {background-color: #ffffff}"));
        QVERIFY(top->styleSheet().contains(QLatin1String("rgba(255, 255, 255, 255)")));
        panel.applyLook(false, true);
        QCOMPARE(band->styleSheet(), QStringLiteral("QFrame {background-color: #dcdcdc}"));
        QCOMPARE(top->styleSheet(), formTop);
    }
};

// Widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(TestPanelProgress)
#include "testPanelProgress.moc"
