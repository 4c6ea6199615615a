/*
 * Drives the number and date-time editors through their child widgets and compares value() with
 * the text that would be stored. Where a test has a table, its _data method fills rows that Qt
 * Test feeds one at a time to the slot of the same name. One EditorProgram is created before the
 * first test and shared by them all, so a setting changed on it carries over until it is put back.
 * Tests of leaving a line need an active window, because only there does the focus really move.
 * Expected results take today to be 10 June 2023.
 */
#include "fields/ctrldatetime.h"
#include "fields/ctrlnumber.h"
#include "tests/support/editorprogram.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QtTest>

// The number and date-time editors of the record editor: what a stored value shows and gives back, what typed
// dates and times become, and the buttons.
class TestNumberAndDateEditors : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditorProgram> program;

    // The editor on screen in a window with a second line edit, to which the focus can move.
    struct Window
    {
        // The window owns the layout and both children, so the raw pointers below stay valid as
        // long as this object and need no delete.
        QWidget window;
        ctrlDateTime* editor;
        QLineEdit* other;
        explicit Window(const QString& value)
        {
            auto* layout = new QVBoxLayout(&window);
            editor = new ctrlDateTime(&window, value);
            other = new QLineEdit(&window);
            layout->addWidget(editor);
            layout->addWidget(other);
            window.show();
            // Activation is granted by the window system some time later, so callers wait with
            // qWaitForWindowActive before they rely on focus.
            window.activateWindow();
        }
    };

    // Moves the focus to the second line edit after typing, so that the editor sees the loss of
    // focus a user causes by tabbing on. The window must be active already, or no focus event
    // reaches the line.
    static void typeAndLeave(Window& w, const char* box, const QString& text)
    {
        QLineEdit* edit = EditorProgram::part<QLineEdit>(w.editor, box);
        edit->setFocus();
        QTest::keyClicks(edit, text);
        w.other->setFocus();
    }

private slots:
    // Qt Test calls this once, after the application object exists and before the other slots.
    void initTestCase() { program = std::make_unique<EditorProgram>(); }

    // There is no column for the shown text, because the line must show what is stored unchanged
    // in each row; only the saved text can differ.
    void numberValue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("saved");
        QTest::newRow("plain") << "125"
                               << "125";
        // The line keeps the outer blanks while value() drops them. The comma stays a comma:
        // nothing is converted to a number.
        QTest::newRow("blanks around") << "  12,5 "
                                       << "12,5";
        QTest::newRow("empty") << ""
                               << "";
        // A stored text the validator would refuse is shown and kept.
        QTest::newRow("refused by typing") << "-3e5"
                                           << "-3e5";
    }
    // Nothing is typed here. A validator on a QLineEdit filters keys but not text set by code, so
    // even a text it would refuse can reach the line whole.
    void numberValue()
    {
        QFETCH(QString, stored);
        QFETCH(QString, saved);
        ctrlNumber editor(nullptr, stored);
        QCOMPARE(EditorProgram::part<QLineEdit>(&editor, "editNumber")->text(), stored);
        QCOMPARE(editor.value(), saved);
    }

    // Keys are refused one by one: of "-1a2.5,0 e" the minus, both letters and the blank drop out
    // and 12.5,0 remains. Two separators pass, so callers cannot count on a text that parses as
    // one number.
    void numberTypingTakesDigitsPointsAndCommasOnly()
    {
        ctrlNumber editor(nullptr, QString());
        QLineEdit* edit = EditorProgram::part<QLineEdit>(&editor, "editNumber");
        QTest::keyClicks(edit, QStringLiteral("-1a2.5,0 e"));
        QCOMPARE(edit->text(), QStringLiteral("12.5,0"));
        QCOMPARE(editor.value(), QStringLiteral("12.5,0"));
    }

    // A small script named xcalc takes the place of the calculator. Its directory becomes the
    // whole PATH, so a calculator installed on the machine cannot be found, neither in the first
    // half nor after the script is removed.
    void calculatorButtonStartsTheCalculator()
    {
        QTemporaryDir bin;
        const QString calculator = bin.filePath(QStringLiteral("xcalc"));
        QFile script(calculator);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // $0 is the path of the script, so its mark appears beside it as xcalc.ran. The full path
        // to touch is needed because PATH no longer holds the system directories.
        script.write("#!/bin/sh\n/usr/bin/touch \"$0.ran\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The environment belongs to the whole process, so the old PATH is kept and put back for
        // later tests.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8());

        ctrlNumber editor(nullptr, QString());
        QTest::mouseClick(EditorProgram::part<QPushButton>(&editor, "btn_Calc"), Qt::LeftButton);
        // The script runs in a process of its own and finishes at an unknown moment, so the check
        // is repeated until it holds or times out.
        QTRY_VERIFY(QFile::exists(calculator + QStringLiteral(".ran")));

        // Without any calculator the button does nothing and reports nothing.
        QFile::remove(calculator);
        QTest::mouseClick(EditorProgram::part<QPushButton>(&editor, "btn_Calc"), Qt::LeftButton);
        qputenv("PATH", path);
    }

    // An invalid QDate or QTime means that this part is not shown. freeDate is what the date line
    // holds: nothing for a readable value, the whole stored text for an unreadable one, and only
    // then is the line marked.
    void storedDateTime_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDate>("shownDate");
        QTest::addColumn<QTime>("shownTime");
        QTest::addColumn<QString>("freeDate");
        QTest::addColumn<bool>("marked");
        QTest::newRow("date and time") << "20200315 0930" << QDate(2020, 3, 15) << QTime(9, 30) << "" << false;
        QTest::newRow("date") << "20200315" << QDate(2020, 3, 15) << QTime() << "" << false;
        // Four digits alone are read as a time: 2359 is 23:59. The later row 2599 is no time
        // either and falls back to free text.
        QTest::newRow("time, not a date") << "2359" << QDate() << QTime(23, 59) << "" << false;
        // QTime(0, 0) is valid and QTime() is not, so midnight must not be mistaken for a missing
        // time.
        QTest::newRow("midnight") << "0000" << QDate() << QTime(0, 0) << "" << false;
        QTest::newRow("empty") << "" << QDate() << QTime() << "" << false;
        // Values no format reads stay in view, marked, and are kept when nothing is edited.
        QTest::newRow("impossible time") << "20200315 2599" << QDate() << QTime() << "20200315 2599" << true;
        // One bad half makes the whole value unreadable: month 13 keeps the good 09:30 from being
        // shown, and the text stays together in the date line.
        QTest::newRow("impossible date") << "20201315 0930" << QDate() << QTime() << "20201315 0930" << true;
        QTest::newRow("no value") << "2599" << QDate() << QTime() << "2599" << true;
        QTest::newRow("words") << "next week" << QDate() << QTime() << "next week" << true;
        QTest::newRow("two blanks") << "20200315 0930 1" << QDate() << QTime() << "20200315 0930 1" << true;
    }
    void storedDateTime()
    {
        QFETCH(QString, stored);
        QFETCH(QDate, shownDate);
        QFETCH(QTime, shownTime);
        QFETCH(QString, freeDate);
        QFETCH(bool, marked);
        // Each row runs with the window hidden and shown. Children of a hidden window report
        // isVisible() as false, so an editor that took its state from visibility would fail one of
        // the two rounds.
        for (const bool onScreen : { false, true }) {
            QWidget window;
            auto* editor = new ctrlDateTime(&window, stored);
            if (onScreen)
                window.show();
            QCOMPARE(editor->isDateShown(), shownDate.isValid());
            QCOMPARE(editor->isTimeShown(), shownTime.isValid());
            if (shownDate.isValid())
                QCOMPARE(EditorProgram::part<QDateEdit>(editor, "dateEdit")->date(), shownDate);
            if (shownTime.isValid())
                QCOMPARE(EditorProgram::part<QTimeEdit>(editor, "timeEdit")->time(), shownTime);
            QCOMPARE(EditorProgram::part<QLineEdit>(editor, "editDate")->text(), freeDate);
            QCOMPARE(EditorProgram::isMarked(EditorProgram::part<QLineEdit>(editor, "editDate")), marked);
            // Reading and giving back without an edit must not change the stored text.
            QCOMPARE(editor->value(), stored);
            if (onScreen) {
                // The free line and the date box take turns, so the line is on screen just when no
                // date is. Visibility can be compared only in the shown round.
                QCOMPARE(EditorProgram::part<QLineEdit>(editor, "editDate")->isVisible(), !shownDate.isValid());
                QCOMPARE(EditorProgram::part<QTimeEdit>(editor, "timeEdit")->isVisible(), shownTime.isValid());
            }
        }
    }

    // Until something is edited the stored text comes back as it was; the first edit makes value()
    // follow the parts instead. Typing 7 05 thus replaces "20200315 2599" by "0705".
    void editingAnUnreadableValueSavesWhatIsShown()
    {
        ctrlDateTime editor(nullptr, QStringLiteral("20200315 2599"));
        QTest::keyClicks(EditorProgram::part<QLineEdit>(&editor, "editTime"), QStringLiteral("7 05"));
        // The date line still holds the unreadable text, which gives no date.
        QCOMPARE(editor.value(), QStringLiteral("0705"));
        EditorProgram::part<QLineEdit>(&editor, "editDate")->clear();
        QTest::keyClicks(EditorProgram::part<QLineEdit>(&editor, "editDate"), QStringLiteral("15.3.2020"));
        QCOMPARE(editor.value(), QStringLiteral("20200315 0705"));
    }

    void gettersAgreeOnAndOffScreen()
    {
        // The parts' states are the editor's own: a hidden editor reports an empty date as empty, not the
        // calendar button's today.
        for (const bool onScreen : { false, true }) {
            QWidget window;
            auto* editor = new ctrlDateTime(&window, QString());
            if (onScreen)
                window.show();
            QCOMPARE(editor->value(), QString());
            QTest::keyClicks(EditorProgram::part<QLineEdit>(editor, "editTime"), QStringLiteral("8:15"));
            QCOMPARE(editor->value(), QStringLiteral("0815"));
            // The date goes before the time whichever was typed first: 1.2.2022 is read as 1
            // February and put in front of 0815.
            QTest::keyClicks(EditorProgram::part<QLineEdit>(editor, "editDate"), QStringLiteral("1.2.2022"));
            QCOMPARE(editor->value(), QStringLiteral("20220201 0815"));
            // With both parts cleared the value is empty again, with no blank left over from
            // between them.
            QTest::mouseClick(EditorProgram::part<QPushButton>(editor, "btn_ClearTime"), Qt::LeftButton);
            QTest::mouseClick(EditorProgram::part<QPushButton>(editor, "btn_ClearDate"), Qt::LeftButton);
            QCOMPARE(editor->value(), QString());
        }
    }

    // typed holds the keys, kept what the line accepts of them, and date what the accepted text
    // means. An invalid date goes together with the mark.
    void typedDate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("marked");
        // A missing year is taken from today, so 5.3 is 5 March 2023.
        QTest::newRow("day and month") << "5.3"
                                       << "5.3" << QDate(2023, 3, 5) << false;
        // Two digits are widened to a full year: 21 gives 2021, while 75 in the next row gives
        // 1975.
        QTest::newRow("two-digit year before 50") << "5.3.21"
                                                  << "5.3.21" << QDate(2021, 3, 5) << false;
        QTest::newRow("two-digit year from 50") << "5.3.75"
                                                << "5.3.75" << QDate(1975, 3, 5) << false;
        QTest::newRow("four-digit year") << "15/03/2020"
                                         << "15/03/2020" << QDate(2020, 3, 15) << false;
        QTest::newRow("blanks") << "15 03 2020"
                                << "15 03 2020" << QDate(2020, 3, 15) << false;
        // The current year fills in here too, and 2023 has no 29 February.
        QTest::newRow("no leap day this year") << "29.02"
                                               << "29.02" << QDate() << true;
        // Letters pass the key filter although month names are not read, so the text stays whole
        // and is marked.
        QTest::newRow("month name") << "12 may 2020"
                                    << "12 may 2020" << QDate() << true;
        QTest::newRow("thirteenth month") << "1.13.2020"
                                          << "1.13.2020" << QDate() << true;
        // The question mark is dropped as it is typed and the rest closes up to 12.3, which is 12
        // March 2023.
        QTest::newRow("refused keys") << "1?2.3"
                                      << "12.3" << QDate(2023, 3, 12) << false;
    }
    // Checks twice: text and mark while the line still has the focus, then the outcome once the
    // focus has left it.
    void typedDate()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QDate, date);
        QFETCH(bool, marked);
        Window w { QString() };
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QLineEdit* edit = EditorProgram::part<QLineEdit>(w.editor, "editDate");
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), kept);
        // The mark follows the typing and does not wait for the focus to leave.
        QCOMPARE(EditorProgram::isMarked(edit), marked);
        w.other->setFocus();
        QCOMPARE(w.editor->isDateShown(), date.isValid());
        if (date.isValid()) {
            QCOMPARE(EditorProgram::part<QDateEdit>(w.editor, "dateEdit")->date(), date);
            QCOMPARE(w.editor->value(), date.toString(QStringLiteral("yyyyMMdd")));
        } else {
            // Unreadable text stays in the line with its mark and gives no date.
            QVERIFY(edit->isVisible());
            QCOMPARE(edit->text(), kept);
            QVERIFY(EditorProgram::isMarked(edit));
            QCOMPARE(w.editor->value(), QString());
        }
    }

    // 3/5/2020 is a date in either order, so only the format setting decides between 5 March and 3
    // May.
    void typedDateFollowsTheUserFormat()
    {
        program->utility->dateFormat = QStringLiteral("MM/dd/yyyy");
        Window w { QString() };
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        typeAndLeave(w, "editDate", QStringLiteral("3/5/2020"));
        // A failed QCOMPARE returns at once, so the format the other tests expect is put back
        // before comparing.
        program->utility->dateFormat = QStringLiteral("dd.MM.yyyy");
        QCOMPARE(EditorProgram::part<QDateEdit>(w.editor, "dateEdit")->date(), QDate(2020, 3, 5));
    }

    // An empty saved text means that the typed text gives no time.
    void typedTime_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("marked");
        QTest::newRow("colon") << "12:30"
                               << "12:30"
                               << "1230" << false;
        QTest::newRow("blank") << "7 05"
                               << "7 05"
                               << "0705" << false;
        // A separator must follow the hour.
        QTest::newRow("no separator") << "123"
                                      << "12"
                                      << "" << true;
        // The keys fit the pattern and are all taken; the hour is judged afterwards, so 25:00
        // stays in the line with a mark.
        QTest::newRow("hour 25") << "25:00"
                                 << "25:00"
                                 << "" << true;
        // A single minute digit counts as units: 9:5 is 09:05, not 09:50, and both numbers are
        // padded for storage.
        QTest::newRow("minutes without tens") << "9:5"
                                              << "9:5"
                                              << "0905" << false;
    }
    void typedTime()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, saved);
        QFETCH(bool, marked);
        Window w { QString() };
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QLineEdit* edit = EditorProgram::part<QLineEdit>(w.editor, "editTime");
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), kept);
        QCOMPARE(EditorProgram::isMarked(edit), marked);
        w.other->setFocus();
        QCOMPARE(w.editor->isTimeShown(), !saved.isEmpty());
        QCOMPARE(w.editor->value(), saved);
    }

    void buttons()
    {
        Window w { QStringLiteral("20200315 0930") };
        // A fixed clock makes the result predictable, and its 31 seconds show that the value keeps
        // hours and minutes only.
        w.editor->currentTime = []() { return QTime(14, 45, 31); };
        QTest::mouseClick(EditorProgram::part<QPushButton>(w.editor, "btn_ClearDate"), Qt::LeftButton);
        QVERIFY(!w.editor->isDateShown());
        // The calendar button still holds today, which is no date of the value.
        QCOMPARE(EditorProgram::part<QDateEdit>(w.editor, "dateEdit")->date(), QDate(2023, 6, 10));
        // Clearing the date leaves the time alone.
        QCOMPARE(w.editor->value(), QStringLiteral("0930"));
        QTest::mouseClick(EditorProgram::part<QPushButton>(w.editor, "btn_ClearTime"), Qt::LeftButton);
        QCOMPARE(w.editor->value(), QString());
        QTest::mouseClick(EditorProgram::part<QPushButton>(w.editor, "btn_SetCurrent"), Qt::LeftButton);
        QVERIFY(w.editor->isDateShown() && w.editor->isTimeShown());
        QCOMPARE(w.editor->value(), QStringLiteral("20230610 1445"));
    }

    // The popup is never opened. A pick is imitated by its two effects: the new date in the box
    // and the clicked signal of the calendar, which here turns an empty editor into one with a
    // date.
    void calendarPickShowsTheDate()
    {
        ctrlDateTime editor(nullptr, QString());
        QCalendarWidget* calendar = EditorProgram::part<QDateEdit>(&editor, "dateEdit")->calendarWidget();
        EditorProgram::part<QDateEdit>(&editor, "dateEdit")->setDate(QDate(2023, 6, 21));
        emit calendar->clicked(QDate(2023, 6, 21));
        QVERIFY(editor.isDateShown());
        QCOMPARE(editor.value(), QStringLiteral("20230621"));
    }

    // Styling a layout wipes the mark the editor set when it was built, and showing the window
    // must bring it back.
    void markSurvivesTheDialogsStyling()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* editor = new ctrlDateTime(&window, QStringLiteral("next week"));
        layout->addWidget(editor);
        program->utility->styleLayout(layout);
        // Proves that the styling did remove the mark; otherwise the last check could pass on a
        // mark that never went away.
        QVERIFY(!EditorProgram::isMarked(EditorProgram::part<QLineEdit>(editor, "editDate")));
        window.show();
        QVERIFY(EditorProgram::isMarked(EditorProgram::part<QLineEdit>(editor, "editDate")));
    }
};

QTEST_MAIN(TestNumberAndDateEditors)
#include "testNumberAndDateEditors.moc"
