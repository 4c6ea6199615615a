/*
 * Builds event editors from events made in memory and checks two sides of each: what the widgets
 * show and the JSON that values() would save. A test makes the event with field(), constructs the
 * editor on it, drives some widgets and parses the result with the local values() helper. The
 * event is declared before the editor or its window, so it outlives the editor that was given a
 * pointer to it. The expected dates take 10 June 2023 as today. A rule runs through most tests: a
 * part left alone goes back as it was stored, a changed part goes as it is shown.
 */
#include "bookstore/omfield.h"
#include "fields/ctrlevent.h"
#include "tests/support/editorprogram.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// The event field editor: the date widgets of each repeat kind, what a stored event shows and gives back,
// typed times, the state and the comment.
class TestEventEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditorProgram> program;

    // The tests' repeat kinds are 0 once, 1 daily, 2 monthly and 3 yearly; the number is stored
    // unchecked, so that an unknown kind such as 7 can be tried too. The defaults give an active
    // event with a comment and no time.
    static std::unique_ptr<omEventField> field(int repeat, const QString& date, const QString& time = QString(),
        int state = 1, const QString& comment = QStringLiteral("Dentist"))
    {
        auto event = std::make_unique<omEventField>(QStringLiteral("When"), comment);
        event->repeat = repeat;
        event->eventDate = date;
        event->eventTime = time;
        event->state = state;
        return event;
    }

    // Text that is no JSON object parses to an empty object, whose values all read as empty
    // strings. A check for an empty string alone would therefore pass on broken output too;
    // storedEvent also counts the keys.
    static QJsonObject values(const ctrlEvent& editor)
    {
        return QJsonDocument::fromJson(editor.values().toUtf8()).object();
    }

    // The editor shown in a window. The record editor styles its rows after building them; the marks come back
    // when shown.
    ctrlEvent* showStyled(QWidget& window, omEventField* event)
    {
        // The layout and the editor belong to the window, so the returned pointer is good only
        // while the window lives.
        auto* layout = new QVBoxLayout(&window);
        auto* editor = new ctrlEvent(&window, event);
        layout->addWidget(editor);
        // Styling stays before show(): the tests that look for marks rely on the order the record
        // editor uses, with the marks set again at showing.
        program->utility->styleLayout(layout);
        window.show();
        return editor;
    }

private slots:
    void initTestCase() { program = std::make_unique<EditorProgram>(); }

    void layoutByRepeatKind_data()
    {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<bool>("day");
        QTest::addColumn<bool>("dayComment");
        QTest::addColumn<bool>("month");
        QTest::addColumn<bool>("date");
        QTest::addColumn<bool>("clearTime");
        QTest::newRow("once") << 0 << false << false << false << true << true;
        // A daily event needs no date at all, so every date part is hidden, and it gets no button
        // to clear its time.
        QTest::newRow("daily") << 1 << false << false << false << false << false;
        QTest::newRow("monthly") << 2 << true << true << false << false << true;
        QTest::newRow("yearly") << 3 << true << false << true << false << true;
        // A kind outside 0 to 3 falls back to the layout of a single event.
        QTest::newRow("unknown kind") << 7 << false << false << false << true << true;
    }
    void layoutByRepeatKind()
    {
        QFETCH(int, repeat);
        const auto event = field(repeat, QString());
        ctrlEvent editor(nullptr, event.get());
        QFETCH(bool, day);
        // The editor is not shown here, so isVisible() would be false for each part; isHidden()
        // tells whether the part itself was hidden.
        QCOMPARE(!EditorProgram::part<QComboBox>(&editor, "boxDay")->isHidden(), day);
        QFETCH(bool, dayComment);
        QCOMPARE(!EditorProgram::part<QLabel>(&editor, "labelDayComment")->isHidden(), dayComment);
        QFETCH(bool, month);
        QCOMPARE(!EditorProgram::part<QComboBox>(&editor, "boxMonth")->isHidden(), month);
        QFETCH(bool, date);
        QCOMPARE(!EditorProgram::part<QDateEdit>(&editor, "dateEdit")->isHidden(), date);
        QFETCH(bool, clearTime);
        QCOMPARE(!EditorProgram::part<QPushButton>(&editor, "btn_ClearTime")->isHidden(), clearTime);
        QCOMPARE(EditorProgram::part<QComboBox>(&editor, "boxDay")->count(), 31);
        QCOMPARE(EditorProgram::part<QComboBox>(&editor, "boxMonth")->itemText(2), QStringLiteral("March"));
        // List positions start at 0 and months at 1: position 2 is March and carries 3. Code that
        // took the position for the month would be one short.
        QCOMPARE(EditorProgram::part<QComboBox>(&editor, "boxMonth")->itemData(2).toInt(), 3);
        QCOMPARE(EditorProgram::part<QLabel>(&editor, "labelDayComment")->text(), QStringLiteral("day"));
    }

    // The shown day and month are checked for kinds that hide them as well; there both boxes rest
    // on their first entry, hence the 1 and 1 in those rows.
    void storedEvent_data()
    {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("storedDate");
        QTest::addColumn<QString>("storedTime");
        QTest::addColumn<QString>("shownDay");
        QTest::addColumn<int>("shownMonth");
        QTest::addColumn<QDate>("shownDate");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("savedTime");
        // The date the widget shows when the stored text gives it none. It is a fixed day, so the
        // expected values do not change with the day of the run.
        const QDate today(2023, 6, 10);
        // The time is rewritten even by an untouched save, "09:30" to "0930", while the date goes
        // back letter for letter.
        QTest::newRow("once") << 0 << "15.03.2021"
                              << "09:30"
                              << "1" << 1 << QDate(2021, 3, 15) << false << "0930";
        QTest::newRow("once, no time") << 0 << "15.03.2021"
                                       << ""
                                       << "1" << 1 << QDate(2021, 3, 15) << false << "";
        // Dates the widgets cannot show: today stands in, marked, and the stored text is kept.
        QTest::newRow("once, yearly date") << 0 << "15.3"
                                           << "07:00"
                                           << "1" << 1 << today << true << "0700";
        QTest::newRow("once, before 1900") << 0 << "01.01.1850"
                                           << ""
                                           << "1" << 1 << today << true << "";
        QTest::newRow("daily") << 1 << ""
                               << "06:15"
                               << "1" << 1 << today << false << "0615";
        // A daily event does not use its date, so "15.3" counts as no error and gets no mark, yet
        // it still goes back as stored.
        QTest::newRow("daily, date of another kind") << 1 << "15.3"
                                                     << ""
                                                     << "1" << 1 << today << false << "";
        QTest::newRow("monthly") << 2 << "15"
                                 << ""
                                 << "15" << 1 << today << false << "";
        // Day and month are matched by number, as the reminders read them.
        QTest::newRow("monthly, leading zero") << 2 << "05"
                                               << ""
                                               << "5" << 1 << today << false << "";
        // The day box ends at 31, so it stays on its first entry and is marked; what gets saved is
        // the stored "32", not the 1 on show.
        QTest::newRow("monthly, day 32") << 2 << "32"
                                         << ""
                                         << "1" << 1 << today << true << "";
        QTest::newRow("yearly") << 3 << "15.3"
                                << "18:00"
                                << "15" << 3 << today << false << "1800";
        QTest::newRow("yearly, leading zeros") << 3 << "05.03"
                                               << ""
                                               << "5" << 3 << today << false << "";
        QTest::newRow("yearly, month 13") << 3 << "1.13"
                                          << ""
                                          << "1" << 1 << today << true << "";
        // The date is taken as a whole or not at all: although "15.03" begins this text, the day
        // box shows 1 and not 15.
        QTest::newRow("yearly, once date") << 3 << "15.03.2021"
                                           << ""
                                           << "1" << 1 << today << true << "";
    }
    void storedEvent()
    {
        QFETCH(int, repeat);
        QFETCH(QString, storedDate);
        QFETCH(QString, storedTime);
        QFETCH(QString, shownDay);
        QFETCH(int, shownMonth);
        QFETCH(QDate, shownDate);
        QFETCH(bool, marked);
        QFETCH(QString, savedTime);
        const auto event = field(repeat, storedDate, storedTime);
        QWidget window;
        ctrlEvent* editor = showStyled(window, event.get());

        QCOMPARE(EditorProgram::part<QComboBox>(editor, "boxDay")->currentText(), shownDay);
        QCOMPARE(EditorProgram::part<QComboBox>(editor, "boxMonth")->currentData().toInt(), shownMonth);
        QCOMPARE(EditorProgram::part<QDateEdit>(editor, "dateEdit")->date(), shownDate);
        QCOMPARE(editor->isStoredDateUnreadable(), marked);
        // Which widget carries the mark depends on the kind, the date edit for a single event and
        // the day box for monthly and yearly ones, so either will do.
        const bool dateMarked = EditorProgram::isMarked(EditorProgram::part<QDateEdit>(editor, "dateEdit"))
            || EditorProgram::isMarked(EditorProgram::part<QComboBox>(editor, "boxDay"));
        QCOMPARE(dateMarked, marked && repeat != 1);
        // isVisible() works here because showStyled() has shown the window; the time edit and its
        // label appear only for an event that has a time.
        QCOMPARE(EditorProgram::part<QTimeEdit>(editor, "timeEdit")->isVisible(), !storedTime.isEmpty());
        QCOMPARE(EditorProgram::part<QLabel>(editor, "labelIn")->isVisible(), !storedTime.isEmpty());

        // Saving without a change gives every part back as it was stored.
        const QJsonObject saved = values(*editor);
        // Exactly four keys: a key added to the saved text fails here until this test knows it.
        QCOMPARE(saved.size(), 4);
        // The comparison is with the stored text and not with the shown one: "05" must come back
        // as "05" although the box shows 5.
        QCOMPARE(saved.value(QLatin1String("date")).toString(), storedDate);
        QCOMPARE(saved.value(QLatin1String("time")).toString(), savedTime);
        QCOMPARE(saved.value(QLatin1String("state")).toString(), QStringLiteral("1"));
        QCOMPARE(saved.value(QLatin1String("value")).toString(), QStringLiteral("Dentist"));
    }

    // An event without a date has none to keep: the date shown, unmarked, is what an untouched save writes,
    // so that the reminder comes.
    void missingDateIsWrittenAsShown_data()
    {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("saved");
        // A single event is written with two-digit day and month, while the monthly and yearly
        // forms below carry no leading zeros.
        QTest::newRow("once: today") << 0 << "10.06.2023";
        QTest::newRow("monthly: the first") << 2 << "1";
        QTest::newRow("yearly: the first of January") << 3 << "1.1";
        QTest::newRow("daily: none") << 1 << "";
    }
    void missingDateIsWrittenAsShown()
    {
        QFETCH(int, repeat);
        // A readable time goes along, to show that filling in the date leaves the time alone:
        // "08:15" is saved as "0815".
        const auto event = field(repeat, QString(), QStringLiteral("08:15"));
        QWidget window;
        ctrlEvent* editor = showStyled(window, event.get());
        QVERIFY(!editor->isStoredDateUnreadable());
        QVERIFY(!EditorProgram::isMarked(EditorProgram::part<QDateEdit>(editor, "dateEdit")));
        QVERIFY(!EditorProgram::isMarked(EditorProgram::part<QComboBox>(editor, "boxDay")));
        QFETCH(QString, saved);
        QCOMPARE(values(*editor).value(QLatin1String("date")).toString(), saved);
        QCOMPARE(values(*editor).value(QLatin1String("time")).toString(), QStringLiteral("0815"));
    }

    void editedDateIsWrittenAsShown_data()
    {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("storedDate");
        QTest::addColumn<QString>("saved");
        QTest::newRow("once") << 0 << ""
                              << "21.06.2023";
        QTest::newRow("monthly") << 2 << "05"
                                 << "6";
        // Changing the day rewrites the whole date from the boxes: "05.03" becomes "6.3", so the
        // month loses its leading zero although it was not touched.
        QTest::newRow("yearly") << 3 << "05.03"
                                << "6.3";
    }
    void editedDateIsWrittenAsShown()
    {
        QFETCH(int, repeat);
        QFETCH(QString, storedDate);
        const auto event = field(repeat, storedDate);
        ctrlEvent editor(nullptr, event.get());
        if (repeat == 0) {
            QDateEdit* date = EditorProgram::part<QDateEdit>(&editor, "dateEdit");
            date->setFocus();
            date->setDate(QDate(2023, 6, 21));
        } else {
            QComboBox* day = EditorProgram::part<QComboBox>(&editor, "boxDay");
            // A key press makes the box emit activated(), as a user's choice does;
            // setCurrentIndex() would not. From the stored day 5 it moves one entry down to 6.
            QTest::keyClick(day, Qt::Key_Down);
        }
        QFETCH(QString, saved);
        QCOMPARE(values(editor).value(QLatin1String("date")).toString(), saved);
        QVERIFY(!EditorProgram::isMarked(EditorProgram::part<QDateEdit>(&editor, "dateEdit")));
        QVERIFY(!EditorProgram::isMarked(EditorProgram::part<QComboBox>(&editor, "boxDay")));
    }

    void pickingTheShownDateCountsAsAChoice()
    {
        const auto event = field(0, QString());
        ctrlEvent editor(nullptr, event.get());
        QCalendarWidget* calendar = EditorProgram::part<QDateEdit>(&editor, "dateEdit")->calendarWidget();
        // The signal is emitted by hand with the date already on show, so the date edit itself
        // sees no change; the picked date must be saved all the same.
        emit calendar->clicked(QDate(2023, 6, 10));
        QCOMPARE(values(editor).value(QLatin1String("date")).toString(), QStringLiteral("10.06.2023"));
    }

    // Times are read as the date-time field reads them, one-digit hours and minutes too; a time that cannot be
    // read is marked and never goes as no time (the record editor refuses it), and a stored one stays.
    void typedTime_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("isRead");
        QTest::newRow("colon") << ""
                               << "12:30"
                               << "1230" << true;
        QTest::newRow("digits") << ""
                                << "1230"
                                << "1230" << true;
        QTest::newRow("blank") << ""
                               << "12 30"
                               << "1230" << true;
        QTest::newRow("point") << ""
                               << "12.30"
                               << "1230" << true;
        QTest::newRow("comma") << ""
                               << "12,30"
                               << "1230" << true;
        QTest::newRow("blanks around") << ""
                                       << " 08:05 "
                                       << "0805" << true;
        QTest::newRow("one-digit hour") << ""
                                        << "9:30"
                                        << "0930" << true;
        // A single minute digit counts as units: "9:5" is five past nine, "0905", and not ten to
        // ten.
        QTest::newRow("one digit each") << ""
                                        << "9:5"
                                        << "0905" << true;
        // The hours end at 23, so 24:00 is refused and not taken for midnight. With no stored time
        // to fall back on, the saved time is empty.
        QTest::newRow("hour 24") << ""
                                 << "24:00"
                                 << "" << false;
        QTest::newRow("hour 25") << ""
                                 << "25:00"
                                 << "" << false;
        QTest::newRow("minute 60") << ""
                                   << "9:60"
                                   << "" << false;
        QTest::newRow("words") << ""
                               << "noon"
                               << "" << false;
        // The stored time survives an unreadable entry: 07:15 is saved as "0715" although the line
        // says "noon".
        QTest::newRow("words over a stored time") << "07:15"
                                                  << "noon"
                                                  << "0715" << false;
        QTest::newRow("new time over a stored one") << "07:15"
                                                    << "9:5"
                                                    << "0905" << true;
    }
    void typedTime()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        // The date is a valid one that differs from today, so the check further down can tell
        // whether typing a time disturbs it.
        const auto event = field(0, QStringLiteral("15.03.2021"), stored);
        QWidget window;
        auto* editor = showStyled(window, event.get());
        QLineEdit* edit = EditorProgram::part<QLineEdit>(editor, "editTime");
        // With a stored time the editor opens on the time edit and the text line is out of use;
        // the clear button brings the line up, empty. Without a stored time the line is there from
        // the start.
        if (!stored.isEmpty())
            QTest::mouseClick(EditorProgram::part<QPushButton>(editor, "btn_ClearTime"), Qt::LeftButton);
        QVERIFY(edit->isVisible());
        QTest::keyClicks(edit, typed);
        QFETCH(bool, isRead);
        QCOMPARE(EditorProgram::part<QLabel>(editor, "labelIn")->isVisible(), isRead);
        QCOMPARE(EditorProgram::isMarked(edit), !isRead);
        // unreadableTime() hands back the widget that holds the bad text, or null when there is
        // none. The cast gives both branches the type that the comparison needs.
        QCOMPARE(editor->unreadableTime(), isRead ? nullptr : static_cast<QWidget*>(edit));
        QFETCH(QString, saved);
        QCOMPARE(values(*editor).value(QLatin1String("time")).toString(), saved);
        QCOMPARE(values(*editor).value(QLatin1String("date")).toString(), QStringLiteral("15.03.2021"));
        // Put right, the mark goes.
        edit->clear();
        // The same editor is used again after the bad entry, so this also shows that a refused
        // text leaves nothing behind: "7:45" is saved as "0745".
        QTest::keyClicks(edit, QStringLiteral("7:45"));
        QVERIFY(!EditorProgram::isMarked(edit));
        QVERIFY(!editor->unreadableTime());
        QCOMPARE(values(*editor).value(QLatin1String("time")).toString(), QStringLiteral("0745"));
    }

    // A stored time no form reads is shown marked, and goes back as stored while it is left alone.
    void unreadableStoredTimeStaysWhileUntouched()
    {
        const auto event = field(0, QStringLiteral("15.03.2021"), QStringLiteral("24:00"));
        QWidget window;
        auto* editor = showStyled(window, event.get());
        QLineEdit* edit = EditorProgram::part<QLineEdit>(editor, "editTime");
        // The text goes into the plain line, since a time edit could not hold 24:00.
        QCOMPARE(edit->text(), QStringLiteral("24:00"));
        QVERIFY(EditorProgram::isMarked(edit));
        // The mark and unreadableTime() part ways here: the text is marked for the user, but as
        // nobody typed it, it is not reported as an entry to be refused.
        QVERIFY(!editor->unreadableTime());
        // The whole JSON text is compared with what the event itself would store, so all the parts
        // are covered at once.
        QCOMPARE(editor->values(), ctrlEvent::storedValues(*event));
    }

    void clearingAndChangingTheTime()
    {
        const auto event = field(0, QStringLiteral("15.03.2021"), QStringLiteral("09:30"));
        QWidget window;
        auto* editor = new ctrlEvent(&window, event.get());
        window.show();
        QTimeEdit* time = EditorProgram::part<QTimeEdit>(editor, "timeEdit");
        // Setting the time edit from code is enough to count as a change: the saved time is 10:45,
        // no longer the stored 09:30.
        time->setTime(QTime(10, 45));
        QCOMPARE(values(*editor).value(QLatin1String("time")).toString(), QStringLiteral("1045"));
        QTest::mouseClick(EditorProgram::part<QPushButton>(editor, "btn_ClearTime"), Qt::LeftButton);
        QVERIFY(!time->isVisible());
        QVERIFY(!EditorProgram::part<QLabel>(editor, "labelIn")->isVisible());
        QVERIFY(EditorProgram::part<QLineEdit>(editor, "editTime")->isVisible());
        // An emptied time means no time: neither the stored 09:30 nor the 10:45 set since comes
        // back, unlike after an unreadable entry, which keeps the stored time.
        QCOMPARE(values(*editor).value(QLatin1String("time")).toString(), QString());
    }

    void stateAndComment_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("saved");
        QTest::newRow("active") << 1 << "1";
        // Any state other than 0 is shown as active and written back as 1, so the stored 5 does
        // not survive a save.
        QTest::newRow("any non-zero is active") << 5 << "1";
        QTest::newRow("off") << 0 << "0";
    }
    void stateAndComment()
    {
        QFETCH(int, stored);
        // A comment of two lines shows that the line break passes through the JSON text and back.
        const auto event = field(1, QString(), QString(), stored, QStringLiteral("Line one\nLine two"));
        QWidget window;
        auto* editor = new ctrlEvent(&window, event.get());
        window.show();
        QCOMPARE(EditorProgram::part<QToolButton>(editor, "radio_ActualNo")->isChecked(), stored == 0);
        QFETCH(QString, saved);
        QCOMPARE(values(*editor).value(QLatin1String("state")).toString(), saved);
        QCOMPARE(values(*editor).value(QLatin1String("value")).toString(), QStringLiteral("Line one\nLine two"));
        // The two state buttons exclude each other.
        QToolButton* other
            = EditorProgram::part<QToolButton>(editor, stored == 0 ? "radio_ActualYes" : "radio_ActualNo");
        // The button that is not checked gets the click, so the saved state has to flip; a click
        // on the checked one would prove nothing.
        QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(values(*editor).value(QLatin1String("state")).toString(), stored == 0 ? "1" : "0");
        QPlainTextEdit* comment = EditorProgram::part<QPlainTextEdit>(editor, "editComment");
        // The old comment is selected first, so that the typed word replaces it and is not added
        // to it.
        comment->selectAll();
        QTest::keyClicks(comment, QStringLiteral("Call"));
        QCOMPARE(values(*editor).value(QLatin1String("value")).toString(), QStringLiteral("Call"));
    }

    void russianMonthNames()
    {
        program->translator.currentLanguage = QStringLiteral("ru");
        const auto event = field(3, QStringLiteral("1.5"));
        ctrlEvent editor(nullptr, event.get());
        // The language goes back to English before the checks, because a failing QCOMPARE leaves
        // the function at once and later tests would run in Russian. It also shows that the names
        // are fixed when the editor is built.
        program->translator.currentLanguage = QStringLiteral("en");
        // After a day number Russian puts the month in the genitive, "мая" and not "май"; the
        // filter panel, whose month box is a plain list, uses the nominative.
        QCOMPARE(EditorProgram::part<QComboBox>(&editor, "boxMonth")->currentText(), QStringLiteral("мая"));
        QCOMPARE(EditorProgram::part<QLabel>(&editor, "labelState")->text(), QStringLiteral("Состояние"));
    }
};

QTEST_MAIN(TestEventEditor)
#include "testEventEditor.moc"
