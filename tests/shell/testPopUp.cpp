// The pop-up notice: where it appears, how long it stays, and what dismisses it.
#include "shell/popup.h"
#include <QTextDocument>
#include <QtTest>

// Shows real notices with very short fades. The QTRY macros run the event loop while they wait,
// which is what lets the fade and display timers advance.
class TestPopUp : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Fades of one millisecond, so that every wait below ends at once.
        PopUp::setTiming({ 1, 1, 1 });
    }

    void placement_data()
    {
        QTest::addColumn<bool>("alignRight");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("left edge at x") << false << 300 << 100;
        QTest::newRow("right edge at x") << true << 800 << 120;
    }

    void placement()
    {
        QFETCH(bool, alignRight);
        QFETCH(int, x);
        QFETCH(int, y);
        QWidget owner;
        PopUp popup(&owner);
        // A display time of a minute outlasts the test, so the notice cannot hide by itself before
        // the checks.
        popup.showPopup(QStringLiteral("A notice"), x, y, 60000, alignRight);
        QVERIFY(popup.isVisible());
        // With alignRight, x is the right edge: a notice 120 wide at x 800 starts at 680.
        const int expectedLeft = alignRight ? x - popup.width() : x;
        QCOMPARE(popup.geometry().left(), expectedLeft);
        QCOMPARE(popup.geometry().top(), y);
        QCOMPARE(popup.text(), QStringLiteral("A notice"));
    }

    void staysShownAfterFadeInAndHidesAfterItsTime()
    {
        QWidget owner;
        PopUp popup(&owner);
        popup.showPopup(QStringLiteral("Due"), 10, 10, 60000, false);
        QTRY_COMPARE(popup.getPopupOpacity(), 1.0f);
        QVERIFY2(popup.isVisible(), "the end of the fade-in hid the notice");
        QVERIFY(popup.isDisplayTimerActive());

        // Showing again on the same object must replace the minute still running with these five
        // milliseconds.
        popup.showPopup(QStringLiteral("Short"), 10, 10, 5, false);
        QTRY_VERIFY(!popup.isVisible());
        QCOMPARE(popup.getPopupOpacity(), 0.0f);
    }

    void leftClickDismissesRightClickDoesNot()
    {
        QWidget owner;
        PopUp popup(&owner);
        popup.showPopup(QStringLiteral("Click me"), 10, 10, 60000, false);
        QTRY_COMPARE(popup.getPopupOpacity(), 1.0f);
        QTest::mouseClick(&popup, Qt::RightButton);
        QVERIFY(popup.isDisplayTimerActive());
        QTRY_VERIFY(popup.isVisible());
        QTest::mouseClick(&popup, Qt::LeftButton);
        // The click ends the display time at once; hiding comes later, when the fade-out is over,
        // hence the wait below.
        QVERIFY(!popup.isDisplayTimerActive());
        QTRY_VERIFY(!popup.isVisible());
    }

    void fadeOutOfAHiddenNoticeShowsNothing()
    {
        QWidget owner;
        PopUp popup(&owner);
        // Fading out something not shown must not bring it up for the length of the fade.
        popup.fadeOut();
        QTRY_COMPARE(popup.getPopupOpacity(), 0.0f);
        QVERIFY(!popup.isVisible());
    }

    void markupOfEscapedNamesIsShownAsText()
    {
        QWidget owner;
        PopUp popup(&owner);
        const QString name = QStringLiteral("<b>Tom & Jerry</b>");
        popup.showPopup(name.toHtmlEscaped(), 10, 10, 60000, false);
        QCOMPARE(popup.findChild<QLabel*>()->textFormat(), Qt::RichText);
        QTextDocument shown;
        // Renders the label's text as rich text would be: the escaped brackets and ampersand must
        // come back as the plain name.
        shown.setHtml(popup.text());
        QCOMPARE(shown.toPlainText(), name);
    }
};

QTEST_MAIN(TestPopUp)
#include "testPopUp.moc"
