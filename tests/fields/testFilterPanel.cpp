// The filter panel and its tag picker as a user drives them: the criteria that become one filter request
// (or none), and the answers of the real executor on a real book shown as hits and as tags.
#include "bookstore/bookanswer.h"
#include "bookstore/filterhits.h"
#include "fields/ctrlfilter.h"
#include "fields/filtertagslist.h"
#include "panelbook.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "tests/support/modaldriver.h"
#include "tests/support/tablerows.h"
#include "tests/support/windowtestprogram.h"
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleTableInterface>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The panel writes its dates in this format and the book is opened with the same one, so both ends
// of a filter request must agree on it.
const char filterTestDateFormat[] = "dd.MM.yyyy";

// The three ways a user sends the filter. Data rows store them as int, and the test casts them
// back for press().
enum Trigger { ApplyButton, EnterInString, EnterInTags };

// Finds a child by object name and ends the program with that name in the message when there is
// none, so callers can use the result without testing it for null.
template<typename T> T* part(QWidget* panel, const char* name)
{
    T* widget = panel->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("the panel has no %s", name);
    return widget;
}

// Puts each entry into one string, its text followed by "+" when checked and "-" otherwise, so
// that a single comparison covers order, names and checks: "sweet+".
QStringList entries(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? "+" : "-");
    return texts;
}
} // namespace

// QObject has to be the first base, as moc requires when there are several. The program is started
// once; the window, the panel and the book are built anew by init() for each test and taken down
// by cleanup(), so tests do not see each other's criteria or records.
class testFilterPanel : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Parent and owner of the panel. It is declared after the window, so it is also destroyed
    // before it, in the same order that cleanup() uses.
    std::unique_ptr<QWidget> form;
    // Owned by the form: after cleanup() has reset the form, this pointer is stale until the next
    // init().
    ctrlFilter* panel = nullptr;
    std::unique_ptr<PanelBook> book;
    // The data of each filter request since init(). Requests for tags are left out, so a count of
    // 1 means exactly one filter.
    QList<QByteArray> sent;

    // The same path serves each test; init() deletes the file before it opens a new book there.
    QString bookPath() const { return QDir(program.path()).filePath(QStringLiteral("panel.kdb")); }

    // Records with key texts, string, text, tag and date-time fields; record 4 is hidden.
    void fillBook()
    {
        // A QSqlDatabase is a handle, so this copy works on the book's own connection.
        QSqlDatabase db = book->db;
        // The returned ids are checked because the tests name hits by them, as in "Apple pie=1".
        QVERIFY(TestBook::addRecord(db, 0, 1, "Apple pie") == 1);
        QVERIFY(TestBook::addRecord(db, 0, 2, "Banana") == 2);
        QVERIFY(TestBook::addRecord(db, 0, 3, "Cherry") == 3);
        // The last argument hides the record. Its text also begins with "Apple", so the same word
        // finds it or not depending on the hidden setting alone.
        QVERIFY(TestBook::addRecord(db, 0, 4, "Apple hidden", 1) == 4);
        // The word "apple" sits in a different place in each record: the key text of 1 and 4, the
        // string of 2 and the text of 3. A search everywhere finds all four, and a search by name
        // leaves out 2 and 3.
        QVERIFY(TestBook::addField(db, "tString", 2, 1, "S", "green apple"));
        QVERIFY(TestBook::addField(db, "tText", 3, 1, "T", "apple in the text"));
        QVERIFY(TestBook::addField(db, "tTags", 1, 2, "G", "sweet, Baked"));
        // Blanks around the names, and "Baked" against "baked" in the other records, give the
        // picker something to trim and to merge.
        QVERIFY(TestBook::addField(db, "tTags", 2, 2, "G", " fruit ,sweet"));
        QVERIFY(TestBook::addField(db, "tTags", 3, 2, "G", "baked,b"));
        // One value with a time and one without, on 5 March and 17 April 2026; the date filters
        // further down are chosen around these two days.
        QVERIFY(TestBook::addField(db, "tDateTime", 2, 3, "D", "20260305 1200"));
        QVERIFY(TestBook::addField(db, "tDateTime", 3, 3, "D", "20260417"));
    }

    // The string box gets Return and the tags box gets the keypad's Enter, so both key codes are
    // covered between them.
    void press(Trigger trigger)
    {
        if (trigger == ApplyButton)
            QTest::mouseClick(part<QToolButton>(panel, "btn_Apply"), Qt::LeftButton);
        else if (trigger == EnterInString)
            QTest::keyClick(part<QLineEdit>(panel, "editString"), Qt::Key_Return);
        else
            QTest::keyClick(part<QLineEdit>(panel, "editTags"), Qt::Key_Enter);
    }
    void apply(const QString& text)
    {
        QLineEdit* edit = part<QLineEdit>(panel, "editString");
        // keyClicks() adds to what is in the box, so the text of an earlier call has to go first.
        edit->clear();
        QTest::keyClicks(edit, text);
        press(EnterInString);
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // Dialogs are answered with Rejected unless a test says otherwise; a dialog waiting for a
        // user would hold up the run.
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QDialog::Rejected); });
    }

    void init()
    {
        utility->dateFormat = QLatin1String(filterTestDateFormat);
        window = std::make_unique<MainWindow>();
        Translator::instance()->currentLanguage = QStringLiteral("en");
        // The session takes its name from here; the trace log that one test reads later is called
        // Panels.log.
        window->session->adoptForm(QStringLiteral("Panels"), nullptr);
        window->settings.showHidden = true;
        form = std::make_unique<QWidget>();
        panel = new ctrlFilter(form.get(), window.get());
        // Both the form and the panel are shown, because many tests ask isVisible(), which is
        // false for any widget inside a hidden parent.
        form->show();
        panel->show();
        // 4 brings up the date row and 6 the tags row; without them the panel offers the string
        // criterion alone.
        panel->setFilterTypes({ "4", "6" });
        sent.clear();
        // This connection records requests and answers none. Tests that want hits or tags add a
        // second one that passes the request to the book. Both end with the panel, so they do not
        // pile up from test to test.
        connect(panel, &ctrlFilter::RequestData, this, [this](Enums::RCode code, const QByteArray& data) {
            if (code == Enums::RC_Filter)
                sent << data;
        });
        // A file left by the test before would bring its records along, and the ids that
        // fillBook() checks would no longer start at 1.
        QFile::remove(bookPath());
        book = std::make_unique<PanelBook>(bookPath(), utility->dateFormat);
        QVERIFY(book->db.isOpen());
        fillBook();
    }
    void cleanup()
    {
        // The book goes first, as its receivers call into the panel; then the form with the panel
        // in it, and last the window that the panel was given.
        book.reset();
        form.reset();
        window.reset();
        // Tests install answerers that hold references to their own local variables. Those are
        // gone by now, so the plain answerer has to be put back.
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QDialog::Rejected); });
    }

    // Every criterion widget, and what Apply or Enter sends for it: one compact JSON text, or nothing.
    void criteriaMakeOneRequestOrNone_data()
    {
        // The kinds, logics, days and months are positions in their boxes, where 0 is the first
        // entry: "Everywhere", OR, no date, or an empty day or month.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stringKind");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<int>("tagLogic");
        QTest::addColumn<int>("dateType");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("month");
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<int>("trigger");
        // Compared as exact text: compact, with the keys in alphabetical order as QJsonObject
        // writes them. An empty text means that no request may be sent.
        QTest::addColumn<QString>("expected");

        const QStringList none;
        QTest::newRow("nothing set") << "" << 0 << none << 0 << 0 << 0 << 0 << true << int(ApplyButton) << "";
        QTest::newRow("only spaces") << "   " << 0 << none << 0 << 0 << 0 << 0 << true << int(EnterInString) << "";
        QTest::newRow("trimmed word, text fields")
            << "  word  " << 2 << none << 0 << 0 << 0 << 0 << true << int(EnterInString)
            << R"({"showDeleted":true,"string":{"logic":2,"value":"word"}})";
        // showDeleted repeats the window's showHidden setting, which is off in this row.
        QTest::newRow("name kind, hidden left out")
            << "pie" << 1 << none << 0 << 0 << 0 << 0 << false << int(ApplyButton)
            << R"({"showDeleted":false,"string":{"logic":1,"value":"pie"}})";
        // The first tag logic, OR, is sent as false and the second, AND, as true. The names travel
        // as one text joined by a comma and a blank.
        QTest::newRow("tags OR by Enter in the tags box")
            << "" << 0 << QStringList { "sweet", "baked" } << 0 << 0 << 0 << 0 << true << int(EnterInTags)
            << R"({"showDeleted":true,"tags":{"logic":false,"value":"sweet, baked"}})";
        QTest::newRow("tags AND with a string")
            << "apple" << 3 << QStringList { "sweet" } << 1 << 0 << 0 << 0 << true << int(ApplyButton)
            << R"({"showDeleted":true,"string":{"logic":3,"value":"apple"},"tags":{"logic":true,"value":"sweet"}})";
        // The date types 1 to 3 use the first date alone; the second one is set by the test as
        // well but must not show up in the request.
        QTest::newRow("on a date") << "" << 0 << none << 0 << 1 << 0 << 0 << true << int(ApplyButton)
                                   << R"({"date":{"date1":"20.05.2026","dateType":1},"showDeleted":true})";
        QTest::newRow("since a date") << "" << 0 << none << 0 << 2 << 0 << 0 << true << int(ApplyButton)
                                      << R"({"date":{"date1":"20.05.2026","dateType":2},"showDeleted":true})";
        QTest::newRow("before a date") << "" << 0 << none << 0 << 3 << 0 << 0 << true << int(ApplyButton)
                                       << R"({"date":{"date1":"20.05.2026","dateType":3},"showDeleted":true})";
        // The panel passes the dates on as they were entered, here 20 May to 1 February; it
        // neither swaps nor refuses them.
        QTest::newRow("period ending before it starts")
            << "" << 0 << none << 0 << 4 << 0 << 0 << true << int(ApplyButton)
            << R"({"date":{"date1":"20.05.2026","date2":"01.02.2026","dateType":4},"showDeleted":true})";
        // One of the two is enough for this type; the part left open goes as an empty text, not as
        // a missing key.
        QTest::newRow("day without month") << "" << 0 << none << 0 << 5 << 5 << 0 << true << int(ApplyButton)
                                           << R"({"date":{"dateType":5,"day":"5","month":""},"showDeleted":true})";
        QTest::newRow("month without day") << "" << 0 << none << 0 << 5 << 0 << 12 << true << int(ApplyButton)
                                           << R"({"date":{"dateType":5,"day":"","month":"12"},"showDeleted":true})";
        // A date type chosen without a day or a month holds back the whole request, even though
        // the string "apple" would make a valid filter by itself.
        QTest::newRow("day month with neither cancels a string")
            << "apple" << 0 << none << 0 << 5 << 0 << 0 << true << int(ApplyButton) << "";
        QTest::newRow("month") << "" << 0 << none << 0 << 6 << 0 << 3 << true << int(ApplyButton)
                               << R"({"date":{"dateType":6,"month":"3"},"showDeleted":true})";
        // The month type looks at the month alone: day 7 is set but does not help, and the tags
        // are not sent either.
        QTest::newRow("empty month cancels tags")
            << "" << 0 << QStringList { "sweet" } << 0 << 6 << 7 << 0 << true << int(EnterInTags) << "";
        // The two raw strings are one literal for the compiler; the break stands only in the
        // source.
        QTest::newRow("all three")
            << "apple" << 0 << QStringList { "a", "b" } << 0 << 4 << 0 << 0 << true << int(ApplyButton)
            << R"({"date":{"date1":"20.05.2026","date2":"01.02.2026","dateType":4},"showDeleted":true,)"
               R"("string":{"logic":0,"value":"apple"},"tags":{"logic":false,"value":"a, b"}})";
    }
    void criteriaMakeOneRequestOrNone()
    {
        QFETCH(QString, text);
        QFETCH(int, stringKind);
        QFETCH(QStringList, tags);
        QFETCH(int, tagLogic);
        QFETCH(int, dateType);
        QFETCH(int, day);
        QFETCH(int, month);
        QFETCH(bool, showHidden);
        QFETCH(int, trigger);
        QFETCH(QString, expected);

        // Changed after the panel was built, so the panel has to read the setting when it sends
        // and not keep an early copy.
        window->settings.showHidden = showHidden;
        QTest::keyClicks(part<QLineEdit>(panel, "editString"), text);
        part<QComboBox>(panel, "boxStringType")->setCurrentIndex(stringKind);
        panel->setCheckedTags(tags);
        part<QComboBox>(panel, "boxTagsType")->setCurrentIndex(tagLogic);
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(dateType);
        part<QDateEdit>(panel, "date1")->setDate(QDate(2026, 5, 20));
        // The second date lies before the first in each row, which is what the period rows expect.
        part<QDateEdit>(panel, "date2")->setDate(QDate(2026, 2, 1));
        part<QComboBox>(panel, "boxDay")->setCurrentIndex(day);
        part<QComboBox>(panel, "boxMonth")->setCurrentIndex(month);
        press(Trigger(trigger));

        if (expected.isEmpty()) {
            // first() must not be called on an empty list, and the message may be evaluated even
            // when the check passes, hence the guard.
            QVERIFY2(sent.isEmpty(), sent.isEmpty() ? "" : sent.first().constData());
        } else {
            // Exactly one: Enter in a box must not send the same filter twice.
            QCOMPARE(sent.size(), 1);
            QCOMPARE(QString::fromUtf8(sent.first()), expected);
        }
    }

    void dateEditorsFollowTheDateType_data()
    {
        QTest::addColumn<int>("dateType");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("date") << 1 << "date1";
        QTest::newRow("before") << 3 << "date1";
        QTest::newRow("period") << 4 << "date1 date2";
        QTest::newRow("day month") << 5 << "boxDay boxMonth";
        QTest::newRow("month") << 6 << "boxMonth";
    }
    void dateEditorsFollowTheDateType()
    {
        QFETCH(int, dateType);
        QFETCH(QString, shown);
        // The period type goes first because it shows two date boxes. The type under test then has
        // to hide what it does not use, which a start from the empty type would not show.
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(4);
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(dateType);
        QStringList visible;
        // The names are tried in this fixed order, so the rows must list the visible boxes in it
        // as well.
        for (const char* name : { "date1", "date2", "boxDay", "boxMonth" }) {
            if (part<QWidget>(panel, name)->isVisible())
                visible << QLatin1String(name);
        }
        QCOMPARE(visible.join(' '), shown);
    }

    void rowsFollowTheBooksFieldTypes()
    {
        // A second panel with no types set. It lives on the stack with the form as its parent,
        // which works because it is destroyed, and so leaves the form, before cleanup() deletes
        // the form.
        ctrlFilter fresh(form.get(), window.get());
        fresh.show();
        QVERIFY(part<QLineEdit>(&fresh, "editString")->isVisible());
        QVERIFY(!part<QComboBox>(&fresh, "boxTagsType")->isVisible());
        QVERIFY(!part<QComboBox>(&fresh, "boxDateType")->isVisible());
        // Entries without a row of their own, such as "1" and "x", are passed over; "6" still
        // brings up the tags row.
        fresh.setFilterTypes({ "1", "x", "6" });
        QVERIFY(part<QPushButton>(&fresh, "obj_Tags")->isVisible());
        QVERIFY(!part<QLabel>(&fresh, "labelDate")->isVisible());
        QCOMPARE(part<QComboBox>(&fresh, "boxDateType")->currentText(), QString());
        QCOMPARE(part<QComboBox>(&fresh, "boxStringType")->currentText(), QStringLiteral("Everywhere"));
        QCOMPARE(part<QComboBox>(&fresh, "boxStringType")->itemText(1), QStringLiteral("Name"));

        // A type the book gains shows its row at once; one the book no longer lists takes its row and its
        // criterion along, so that Apply sends only what the user sees.
        fresh.setCheckedTags({ "sweet" });
        // addFilterTypes() adds to the known types and setFilterTypes() replaces them, so the tags
        // row and the criterion typed before stay here and go with the next call.
        fresh.addFilterTypes({ Enums::FT_DateTime });
        QVERIFY(part<QComboBox>(&fresh, "boxDateType")->isVisible());
        QVERIFY(part<QLineEdit>(&fresh, "editTags")->isVisible());
        part<QComboBox>(&fresh, "boxDateType")->setCurrentIndex(6);
        QVERIFY(part<QComboBox>(&fresh, "boxMonth")->isVisible());
        fresh.setFilterTypes({ "4" });
        QVERIFY(!part<QLineEdit>(&fresh, "editTags")->isVisible());
        QCOMPARE(part<QLineEdit>(&fresh, "editTags")->text(), QString());
        fresh.setFilterTypes({ "6" });
        QVERIFY(!part<QComboBox>(&fresh, "boxDateType")->isVisible());
        QVERIFY2(!part<QComboBox>(&fresh, "boxMonth")->isVisible(), "the date editors go with their row");
        // Back to the first type, which means no date; otherwise the hidden row would go on
        // narrowing the filter.
        QCOMPARE(part<QComboBox>(&fresh, "boxDateType")->currentIndex(), 0);
        QVERIFY(part<QLineEdit>(&fresh, "editTags")->isVisible());
    }

    // The month names are those of the interface language, whatever the system's locale says.
    void monthsInTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("English on a Russian system") << "en"
                                                     << "January"
                                                     << "December";
        QTest::newRow("Russian") << "ru" << QString::fromUtf8("Январь") << QString::fromUtf8("Декабрь");
    }
    void monthsInTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, first);
        QFETCH(QString, last);
        // A default-constructed QLocale is a copy of the current default, kept here to be put
        // back.
        const QLocale system;
        // With a Russian default, month names taken from the locale instead of the interface
        // language would come out Russian in the English row and fail it.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        Translator::instance()->currentLanguage = language;
        ctrlFilter fresh(form.get(), window.get());
        // The panel takes the language when it is built, so both global settings go back right
        // away, before a failing check can leave the function and pass them on to later tests.
        Translator::instance()->currentLanguage = QStringLiteral("en");
        QLocale::setDefault(system);
        auto* months = part<QComboBox>(&fresh, "boxMonth");
        // Twelve months and an empty first entry, so that a month's position equals its number.
        QCOMPARE(months->count(), 13);
        QCOMPARE(months->itemText(0), QString());
        QCOMPARE(months->itemText(1), first);
        QCOMPARE(months->itemData(1).toInt(), 1);
        QCOMPARE(months->itemText(12), last);
        QCOMPARE(months->itemData(12).toInt(), 12);
    }

    // The month box and its opened list show every month whole, in either language and in a font of any size:
    // the widths are measured against the font the box draws with, not counted in letters.
    void monthListShowsEveryMonthWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("fontSize");
        QTest::newRow("English") << "en" << 0;
        QTest::newRow("Russian") << "ru" << 0;
        QTest::newRow("Russian, large font") << "ru" << 16;
        QTest::newRow("English, small font") << "en" << 7;
    }
    void monthListShowsEveryMonthWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, fontSize);
        // The program's font, as the options set it.
        const QString sheet = qApp->styleSheet();
        // Size 0 stands for the font the program already has.
        if (fontSize > 0) {
            window->settings.setFontSize(fontSize);
            qApp->setStyleSheet(window->settings.styleSheet());
        }
        Translator::instance()->currentLanguage = language;
        QWidget page;
        auto* fresh = new ctrlFilter(&page, window.get());
        Translator::instance()->currentLanguage = QStringLiteral("en");
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(fresh);
        // The panel sits in a styled layout, as on a real form; styling can change the font and
        // the margins, so it comes before anything is measured.
        utility->styleLayout(layout);
        fresh->setFilterTypes({ "4" });
        fresh->adjustSizes(Qt::ToolButtonTextBesideIcon, 24, 24);
        page.show();
        // Sizes are final only once the window is on screen; measured earlier, the widths below
        // could be those of an unfinished layout.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        part<QComboBox>(fresh, "boxDateType")->setCurrentIndex(6);
        auto* months = part<QComboBox>(fresh, "boxMonth");
        QVERIFY(months->isVisible());

        // The closed box, each month chosen in turn.
        for (int i = 1; i < months->count(); ++i) {
            months->setCurrentIndex(i);
            // The option describes the box to its style, which then tells how much room is left
            // for the text beside the arrow and inside the frame. The box's full width would be
            // too generous a measure.
            QStyleOptionComboBox option;
            option.initFrom(months);
            option.currentText = months->currentText();
            const QRect text
                = months->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, months);
            QVERIFY2(months->fontMetrics().horizontalAdvance(months->currentText()) <= text.width(),
                qPrintable(QStringLiteral("%1 in %2 px").arg(months->currentText()).arg(text.width())));
        }

        // The list, opened by a click as the user opens it.
        QTest::mouseClick(months, Qt::LeftButton);
        QAbstractItemView* list = months->view();
        // The list may take a moment to appear, so it is awaited and not checked at once.
        QTRY_VERIFY(list->isVisible());
        const QFontMetrics metrics(list->font());
        // The viewport's width leaves out the frame and a scroll bar, so it is what the names
        // really have.
        const int shown = list->viewport()->width();
        for (int i = 1; i < months->count(); ++i) {
            const QModelIndex index = list->model()->index(i, 0);
            const QString name = index.data().toString();
            // The name in its font, and what the list's style needs to draw its row without cutting it.
            const int needed = qMax(metrics.horizontalAdvance(name), list->sizeHintForIndex(index).width());
            QVERIFY2(needed <= shown,
                qPrintable(QStringLiteral("%1 needs %2 px, the list shows %3").arg(name).arg(needed).arg(shown)));
        }
        // A scroll bar would mean that some months are out of sight; all 13 entries have to be
        // seen at once.
        QVERIFY2(!list->verticalScrollBar()->isVisible(), "the months do not fit the list");
        months->hidePopup();
        qApp->setStyleSheet(sheet);
    }

    // One plain click into a date box and the date can be typed at once: the click chooses the part it falls on.
    void dateTypedAfterOneClick_data()
    {
        QTest::addColumn<QString>("box");
        // Only the width of this text counts. "1" puts the click on the first digit of the day,
        // and "20.05.20" puts it on the second digit of the year in "20.05.2026".
        QTest::addColumn<QString>("clickedAt");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("expected");
        const auto row = [](const char* name, const char* box, const char* clickedAt, const char* typed, QDate date) {
            QTest::newRow(name) << box << clickedAt << typed << date;
        };
        // Without separators the box has to move on by itself: 15, then 09, then 2024.
        row("the day, digits only", "date1", "1", "15092024", QDate(2024, 9, 15));
        row("the day, with dots", "date1", "1", "03.11.2025", QDate(2025, 11, 3));
        // The dot closes a part of one digit, so 3 is not held back to wait for a second one.
        row("the day, one digit parts", "date1", "1", "3.1.2025", QDate(2025, 1, 3));
        row("the period's end", "date2", "1", "28022023", QDate(2023, 2, 28));
        // Only the part that was clicked changes; day and month stay those of 20 May.
        row("the year", "date1", "20.05.20", "2019", QDate(2019, 5, 20));
        row("the month", "date1", "20.0", "12", QDate(2026, 12, 20));
    }
    void dateTypedAfterOneClick()
    {
        QFETCH(QString, box);
        QFETCH(QString, clickedAt);
        QFETCH(QString, typed);
        QFETCH(QDate, expected);
        // The period type is the one that shows both date boxes, and the rows use either of them.
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(4);
        auto* edit = part<QDateEdit>(panel, qPrintable(box));
        edit->setDate(QDate(2026, 5, 20));
        form->activateWindow();
        // Keyboard focus needs an active window; until then focusWidget() may not be the date box.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QVERIFY(edit->isVisible());
        auto* text = edit->findChild<QLineEdit*>();
        QVERIFY(text);
        // On the middle of the last character of `clickedAt`; a line edit starts its text 2 px into its margins.
        const QFontMetrics metrics(text->font());
        // The width up to and including the clicked character, less half of that character, gives
        // its middle: for "1" that is half a digit from where the text starts.
        const int x = text->contentsRect().left() + text->textMargins().left() + 2
            + metrics.horizontalAdvance(clickedAt) - metrics.horizontalAdvance(clickedAt.right(1)) / 2;
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(x, text->height() / 2));
        // The keys go where the click put the focus.
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QCOMPARE(edit->date(), expected);
    }

    // Hits of the real executor: in its order, by key text and id, hidden records as the setting says; the same
    // whether they come as the rows of this process or as the answer's text, as the network carries it.
    void hitsOfTheBookFillTheList_data()
    {
        QTest::addColumn<bool>("asRows");
        QTest::newRow("rows") << true;
        QTest::newRow("text") << false;
    }
    void hitsOfTheBookFillTheList()
    {
        QFETCH(bool, asRows);
        // Both receivers below are installed; this flag decides which form the book's answer
        // takes. The same expectations then have to hold for either.
        book->isTakingRows = asRows;
        book->receivers.insert(Enums::RC_Filter, [this](const QString& answer) { panel->setResults(answer); });
        book->rowReceivers.insert(Enums::RC_Filter, [this](const BookAnswer& answer) {
            // Makes sure that the answer really carries rows. If it held text only, the row case
            // would quietly repeat the text case.
            QVERIFY(answer.filterHits());
            panel->setResults(answer);
        });
        // Comes on top of the recording connection from init() and closes the circle: the panel
        // asks, the book answers, and a receiver hands the answer back to the panel.
        connect(panel, &ctrlFilter::RequestData, this,
            [this](Enums::RCode code, const QByteArray& data) { book->ask(code, data); });
        QTableView* table = part<QTableView>(panel, "tableFilterRes");
        QSignalSpy selected(panel, &ctrlFilter::SelectedFilterResultChanged);
        QSignalSpy opened(panel, &ctrlFilter::FilterResultDoubleClicked);

        apply("apple");
        // Found by key text, string, text and key text in turn. "Apple hidden" stands last
        // although its name would sort it first, so the panel has not reordered the hits.
        QCOMPARE(tableRows(table), (QStringList { "Apple pie=1", "Banana=2", "Cherry=3", "Apple hidden=4" }));
        // Filling the list selects nothing and says nothing; a selection comes only from the user.
        QCOMPARE(panel->selectedRecordId(), -1);
        QVERIFY(selected.isEmpty());
        // By keyboard too, and every hit named for a screen reader.
        QTest::keyClick(table, Qt::Key_Down);
        // takeLast() removes the signal it reads. An extra one would stay behind and be caught by
        // the isEmpty() check further down.
        QCOMPARE(selected.takeLast().at(0).toInt(), 1);
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(selected.takeLast().at(0).toInt(), 2);
        QCOMPARE(panel->selectedRecordId(), 2);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(table);
        QVERIFY(list && list->tableInterface());
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Found records"));
        QCOMPARE(list->tableInterface()->rowCount(), 4);
        QCOMPARE(list->tableInterface()->cellAt(3, 0)->text(QAccessible::Name), QStringLiteral("Apple hidden"));

        window->settings.showHidden = false;
        part<QComboBox>(panel, "boxStringType")->setCurrentIndex(1);
        // Capitals still match "Apple pie". Records 2 and 3 drop out because the word is not in
        // their names, and record 4 because it is hidden.
        apply("APPLE");
        QCOMPARE(tableRows(table), QStringList { "Apple pie=1" });
        // The selected hit went with the old list.
        QCOMPARE(selected.takeLast().at(0).toInt(), -1);
        QVERIFY(selected.isEmpty());

        const QRect first = table->visualRect(table->model()->index(0, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
        QCOMPARE(selected.takeLast().at(0).toInt(), 1);
        QCOMPARE(panel->selectedRecordId(), 1);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
        QCOMPARE(opened.takeLast().at(0).toInt(), 1);
        // A save renames the rows of the saved record only, whichever row is current.
        panel->renameRecord(1, QStringLiteral("Apple tart"));
        // No hit has the id 7, so this call must change nothing.
        panel->renameRecord(7, QStringLiteral("Other"));
        QCOMPARE(tableRows(table), QStringList { "Apple tart=1" });
        // The clicks above may have left signals behind; the next step counts from zero.
        selected.clear();

        // A filter that finds nothing: the old hit goes, and the form hears of it once.
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(1);
        part<QDateEdit>(panel, "date1")->setDate(QDate(2026, 4, 17));
        // Banana matches by name, but its date is 5 March and not 17 April, so the two criteria
        // together find nothing.
        apply("banana");
        QCOMPARE(tableRows(table), QStringList());
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().at(0).toInt(), -1);
        QCOMPARE(panel->selectedRecordId(), -1);

        // Dates as the user writes them reach the executor's date rules.
        part<QLineEdit>(panel, "editString")->clear();
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(4);
        part<QDateEdit>(panel, "date1")->setDate(QDate(2026, 3, 1));
        // March and April together take in both dated records; with the string emptied, the period
        // alone decides.
        part<QDateEdit>(panel, "date2")->setDate(QDate(2026, 4, 30));
        press(ApplyButton);
        QCOMPARE(tableRows(table), (QStringList { "Banana=2", "Cherry=3" }));
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(5);
        // Day 17 with the month left open finds the record of 17 April and not the one of 5 March.
        part<QComboBox>(panel, "boxDay")->setCurrentIndex(17);
        press(ApplyButton);
        QCOMPARE(tableRows(table), QStringList { "Cherry=3" });
    }

    void answersWithoutHitsOrIds()
    {
        QTableView* table = part<QTableView>(panel, "tableFilterRes");
        // A hit without an id keeps its row and gets -1, the same number that stands for no
        // selection.
        panel->setResults(R"({"type":10,"status":0,"data":[{"id":7,"value":"Seven"},{"value":"No id"}]})");
        QCOMPARE(tableRows(table), (QStringList { "Seven=7", "No id=-1" }));
        // An error answer has no data, so the hits of the answer before must go and not stay as if
        // they were its result.
        panel->setResults(R"({"type":10,"status":1,"error":"no such table"})");
        QCOMPARE(table->model()->rowCount(), 0);
        panel->setResults(QStringLiteral("not json"));
        QCOMPARE(table->model()->rowCount(), 0);
    }

    // A hit's key text of any length is drawn by a bounded beginning, also once it is renamed; the whole text
    // stays the hit's.
    void longKeyTextShowsItsBeginning()
    {
        const QString text = QStringLiteral("k").repeated(1000000);
        // The first 1000 characters and one ellipsis character, 1001 in all, stand for the million
        // in the text.
        const QString shown = text.left(1000) + QChar(0x2026);
        panel->setResults(
            QStringLiteral("{\"data\":[{\"id\":7,\"value\":\"%1\"},{\"id\":8,\"value\":\"short\"}]}").arg(text));
        QTableView* table = part<QTableView>(panel, "tableFilterRes");
        QCOMPARE(tableRows(table), (QStringList { shown + "=7", "short=8" }));
        // The edit role gives the whole text while the display role gives the shortened one, so
        // code that needs the real key text has to ask for the former.
        QCOMPARE(table->model()->index(0, 0).data(Qt::EditRole).toString(), text);
        // The new name goes through the same limit: of 5000 characters 1000 are shown, followed by
        // the ellipsis.
        panel->renameRecord(8, QStringLiteral("r").repeated(5000));
        QCOMPARE(table->model()->index(1, 0).data().toString(), QStringLiteral("r").repeated(1000) + QChar(0x2026));
    }

    // An answer's text, as a network book's hits come, shows what the JSON parser reads in it, whatever its form.
    void answersShowWhatTheParserReads_data()
    {
        QTest::addColumn<QString>("answer");
        const QString tail = QStringLiteral(",\"status\":0,\"type\":10}");
        // Single quotes stand for the double quotes of JSON.
        const auto json = [](const char* text) { return QString::fromUtf8(text).replace('\'', '"'); };
        // Wraps the hits into a full answer with its keys in the order data, status, type. The
        // rows added by hand at the end leave this form on purpose.
        const auto add = [&](const char* name, const QString& data) {
            QTest::newRow(name) << QStringLiteral("{\"data\":[") + data + QStringLiteral("]") + tail;
        };
        add("two hits", json("{'id':1,'value':'One'},{'id':22,'value':'Two'}"));
        add("escapes", json("{'id':1,'value':'q\\'b\\\\s\\/\\b\\f\\n\\r\\t\\u00e9\\u0001e'}"));
        add("non-ASCII and a pair", json(("{'id':1,'value':'Straße 😀 день'}")));
        // The half pair is added as a QChar because a source literal cannot hold it. UTF-8 has no
        // code for it either, so the expected text is whatever toUtf8() makes of it.
        add("lone surrogate", QStringLiteral("{\"id\":1,\"value\":\"a") + QChar(0xd800) + QStringLiteral("b\"}"));
        // Two escapes make up one character beyond the 16-bit range; decoding each by itself would
        // still have to leave them side by side.
        add("escaped pair", json("{'id':1,'value':'\\ud83d\\ude00'}"));
        add("escaped lone surrogate", json("{'id':1,'value':'\\udc00x'}"));
        add("raw control", QStringLiteral("{\"id\":1,\"value\":\"a\tb\"}"));
        // The smallest and the largest int have to come through unchanged, and -0 has to read as
        // 0.
        add("ids at the ends",
            json("{'id':-2147483648,'value':'a'},{'id':2147483647,'value':'b'},{'id':-0,'value':'c'}"));
        // One past either end: the value is still a number but fits no int, so toInt() gives its
        // default of 0, and not the -1 of a hit without an id.
        add("id beyond an int", json("{'id':2147483648,'value':'a'},{'id':-2147483649,'value':'b'}"));
        add("id of many digits", json("{'id':9999999999999999999,'value':'b'}"));
        // toInt() takes whole numbers only: 1.5 gives 0, while 2e0 is simply 2.
        add("id of a fraction", json("{'id':1.5,'value':'a'},{'id':2e0,'value':'b'}"));
        // JSON allows no leading zero, so the parser refuses the whole answer and no hits are
        // expected.
        add("id with a leading zero", json("{'id':01,'value':'a'}"));
        // An id in quotes is not a number to the parser and counts as no id, so -1 is expected.
        add("id as a text", json("{'id':'7','value':'a'}"));
        add("no id", json("{'value':'a'},{'id':3,'value':'b'}"));
        add("keys in another order", json("{'value':'a','id':4}"));
        add("spaces", json(" { 'id' : 5 , 'value' : 'a' } "));
        // toString() of a number is empty, so the hit is expected with an empty name and its id 6.
        add("value not a text", json("{'id':6,'value':12}"));
        add("bad escape", json("{'id':7,'value':'a\\x'}"));
        add("short unicode escape", json("{'id':7,'value':'a\\u12'}"));
        add("no hits", QString());
        // One character after the closing brace makes the whole text invalid; the hit before it
        // must not be shown.
        QTest::newRow("text after the end") << json("{'data':[{'id':1,'value':'a'}],'status':0,'type':10}x");
        QTest::newRow("cut short") << json("{'data':[{'id':1,'value':'a'}],'status':0,'type':1");
        QTest::newRow("no status") << json("{'data':[{'id':1,'value':'a'}]}");
        // The hits are expected even though the status reports an error, because the comparison
        // reads nothing but the data.
        QTest::newRow("keys after data") << json("{'data':[{'id':1,'value':'a'}],'error':'x','status':1,'type':10}");
    }

    void answersShowWhatTheParserReads()
    {
        QFETCH(QString, answer);
        QStringList parsed;
        // Qt's own parser sets the expectation. A text it refuses gives an empty object and so an
        // empty array, which means an empty list and not a failed test.
        const QJsonArray hits = QJsonDocument::fromJson(answer.toUtf8()).object().value("data").toArray();
        for (const QJsonValue& value : hits) {
            const QJsonValue id = value.toObject().value("id");
            // isDouble() keeps two cases apart: an id that is no number gives -1, and a number
            // that is no int gives 0.
            parsed << value.toObject().value("value").toString() + '='
                    + QString::number(id.isDouble() ? id.toInt() : -1);
        }
        panel->setResults(answer);
        QTableView* table = part<QTableView>(panel, "tableFilterRes");
        QCOMPARE(tableRows(table), parsed);
        // The same answer as UTF-8, as it comes from a host.
        panel->setResults(BookAnswer(Enums::RC_Filter, answer.toUtf8()));
        QCOMPARE(tableRows(table), parsed);
    }

    void clearKeepsTheKinds()
    {
        // None of the three kinds is left on its first entry, so that one kept can be told from
        // one set back.
        part<QComboBox>(panel, "boxStringType")->setCurrentIndex(2);
        part<QComboBox>(panel, "boxTagsType")->setCurrentIndex(1);
        part<QComboBox>(panel, "boxDateType")->setCurrentIndex(4);
        QTest::keyClicks(part<QLineEdit>(panel, "editString"), "x");
        panel->setCheckedTags({ "a" });
        panel->setResults(R"({"data":[{"id":1,"value":"One"}]})");
        QTableView* table = part<QTableView>(panel, "tableFilterRes");
        QTest::mouseClick(
            table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(table->model()->index(0, 0)).center());
        // The spy starts after the click that selected the hit, so it counts only what Clear
        // sends.
        QSignalSpy selected(panel, &ctrlFilter::SelectedFilterResultChanged);
        QTest::mouseClick(part<QToolButton>(panel, "btn_Clear"), Qt::LeftButton);
        QCOMPARE(part<QLineEdit>(panel, "editString")->text(), QString());
        QCOMPARE(part<QLineEdit>(panel, "editTags")->text(), QString());
        QCOMPARE(table->model()->rowCount(), 0);
        QCOMPARE(part<QComboBox>(panel, "boxStringType")->currentIndex(), 2);
        QCOMPARE(part<QComboBox>(panel, "boxTagsType")->currentIndex(), 1);
        // The date type is a criterion in itself and goes back to none, which also hides its date
        // boxes. The string and tag kinds only say how to search, so they stay.
        QCOMPARE(part<QComboBox>(panel, "boxDateType")->currentIndex(), 0);
        QVERIFY(!part<QDateEdit>(panel, "date1")->isVisible());
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().at(0).toInt(), -1);
    }

    void tagNamesOfTheCriterion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("plain") << " a, b " << QStringList { "a", "b" };
        // Everything up to the first colon is taken for a label and dropped; a later colon belongs
        // to the name, as in "b: c".
        QTest::newRow("after a colon") << "Tags: a,b: c" << QStringList { "a", "b: c" };
        // Empty parts go before the names are trimmed: ",," leaves nothing behind, while ", ,"
        // holds a blank that becomes an empty name.
        QTest::newRow("empty parts") << "a,,b, ,c" << QStringList { "a", "b", "", "c" };
        // Blank text gives an empty list and not a list with one empty name.
        QTest::newRow("nothing") << "  " << QStringList();
    }
    void tagNamesOfTheCriterion()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(ctrlFilter::parseTags(text), names);
    }

    // The picker asks the book for its tags each time it opens and shows them sorted, each once, with the
    // criterion's names checked; Select hands the checked names to the criterion.
    void pickerListsTheBookTagsAndSelects()
    {
        book->receivers.insert(Enums::RC_GetTags, [this](const QString& answer) { panel->setTags(answer); });
        connect(panel, &ctrlFilter::RequestData, this,
            [this](Enums::RCode code, const QByteArray& data) { book->ask(code, data); });
        // "gone" is in no record, so the picker has no entry for it, and it is expected to drop
        // out of the criterion on Select.
        panel->setCheckedTags({ "sweet", "Baked", "gone" });
        QStringList shown;
        // Called with the dialog in place of a user: it does the clicks and returns the dialog's
        // result. Any dialog other than the picker is turned down.
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            auto* picker = qobject_cast<filterTagsList*>(dialog);
            if (!picker)
                return int(QDialog::Rejected);
            auto* list = part<QListWidget>(picker, "listWidget");
            // Taken before the clicks below, so it shows what the picker checked by itself.
            shown = entries(list);
            // A press on an entry's text toggles it; one on its check box is the list's own toggle.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                QPoint(filterTagsList::checkBoxWidth + 30, list->visualItemRect(list->item(0)).center().y()));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                QPoint(filterTagsList::checkBoxWidth / 2, list->visualItemRect(list->item(2)).center().y()));
            // By now "b" and "fruit" have been checked, on top of the names the criterion had
            // brought along.
            QTest::mouseClick(part<QPushButton>(picker, "ctrl_Select"), Qt::LeftButton);
            return picker->result();
        });
        QTest::mouseClick(part<QPushButton>(panel, "obj_Tags"), Qt::LeftButton);
        QCOMPARE(book->requests.size(), 1);
        // One opening asks the book once, and the data it sends is the text "16".
        QCOMPARE(book->requests.first(), qMakePair(int(Enums::RC_GetTags), QByteArray("16")));
        // "b" before "baked"/"Baked" (one of them), "fruit" trimmed, "sweet" once; "Baked" is the checked spelling.
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown.at(0), QStringLiteral("b-"));
        // Either spelling may survive the merge. Only "Baked" equals the criterion's name letter
        // for letter, so it is checked and "baked" is not.
        QVERIFY2(
            shown.at(1) == QLatin1String("Baked+") || shown.at(1) == QLatin1String("baked-"), qPrintable(shown.at(1)));
        QCOMPARE(shown.mid(2), (QStringList { "fruit-", "sweet+" }));
        // Follows from the spelling seen: "Baked" was checked and stays in the criterion, "baked"
        // was not and is left out.
        const QString expected = shown.at(1) == QLatin1String("Baked+") ? QStringLiteral("b, Baked, fruit, sweet")
                                                                        : QStringLiteral("b, fruit, sweet");
        QCOMPARE(part<QLineEdit>(panel, "editTags")->text(), expected);
        // With the cursor at the start, a long list of tags shows its beginning and not its end.
        QCOMPARE(part<QLineEdit>(panel, "editTags")->cursorPosition(), 0);
        QVERIFY(!panel->tagsPicker()->isVisible());
    }

    // The picker through its own exec(), as the user closes it: Escape leaves the criterion alone, Select takes
    // the checked tags; the panel keeps its picker for the next time.
    void pickerThroughItsOwnExec()
    {
        book->receivers.insert(Enums::RC_GetTags, [this](const QString& answer) { panel->setTags(answer); });
        connect(panel, &ctrlFilter::RequestData, this,
            [this](Enums::RCode code, const QByteArray& data) { book->ask(code, data); });
        panel->setCheckedTags({ "fruit" });
        const RealDialogs real([](QDialog*) { return int(QDialog::Rejected); });
        ModalDriver user;
        // One step for each opening of the picker: Escape for the first, Select for the second.
        user.then<filterTagsList>([](filterTagsList* picker) { QTest::keyClick(picker, Qt::Key_Escape); })
            .then<filterTagsList>([](filterTagsList* picker) {
                QTest::mouseClick(part<QPushButton>(picker, "ctrl_Select"), Qt::LeftButton);
            });
        // The driver's poll is due when the picker shows itself, before its exec() runs: the Escape must still
        // reach the picker inside its exec(). No timer runs before that exec(): a job started from one (a
        // reminder, a driven key) would meet a picker that is not yet waiting for it.
        const int testLoopLevel = QThread::currentThread()->loopLevel();
        bool isTimerBeforeExec = false;
        QTimer dueTimer;
        dueTimer.setSingleShot(true);
        // A timer that fires while the picker is visible, but at the loop level of the test, ran
        // before the picker's own loop began; inside exec() the level is higher.
        connect(&dueTimer, &QTimer::timeout, this, [&] {
            isTimerBeforeExec = panel->tagsPicker() && panel->tagsPicker()->isVisible()
                && QThread::currentThread()->loopLevel() == testLoopLevel;
        });
        // Due at once, so the first loop that handles timers will run it, whichever that is.
        dueTimer.start(0);
        user.pollAtOnce();
        // The click returns only after the picker has closed, so the checks below see the outcome
        // of Escape.
        QTest::mouseClick(part<QPushButton>(panel, "obj_Tags"), Qt::LeftButton);
        QVERIFY2(!isTimerBeforeExec, "a timer ran while the picker waited for its exec()");
        QCOMPARE(part<QLineEdit>(panel, "editTags")->text(), QStringLiteral("fruit"));
        // Another name than at the first opening: the picker is the same one, so it has to read
        // the criterion anew and check "sweet" instead of "fruit".
        part<QLineEdit>(panel, "editTags")->setText("sweet");
        user.pollAtOnce();
        QTest::mouseClick(part<QPushButton>(panel, "obj_Tags"), Qt::LeftButton);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(part<QLineEdit>(panel, "editTags")->text(), QStringLiteral("sweet"));
        QVERIFY(panel->tagsPicker() && !panel->tagsPicker()->isVisible());
    }

    // The book's tags in the order a reader of the interface language expects: Ё with Е, case ignored (names equal
    // but for case listed once), and in Russian the Cyrillic names before the Latin ones.
    void pickerListsTagsInTheInterfaceLanguageOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QStringList>("listed");
        // By character code Ё comes before all the other capitals, and every capital before the
        // small letters; a plain comparison would not give the order expected below.
        const QString russian = QStringLiteral("друзья,еда,жильё,Праздник,работа,яблоки,Ёлка");
        const QStringList russianOrder { "друзья", "еда", "Ёлка", "жильё", "Праздник", "работа", "яблоки" };
        QTest::newRow("Ё with Е, in Russian") << "ru" << russian << russianOrder;
        QTest::newRow("Ё with Е, in English") << "en" << russian << russianOrder;
        // Of one name in two cases the picker shows the one given last.
        QTest::newRow("ё and Ё once") << "ru"
                                      << "ёлка,Ель,Ёлка,ель" << QStringList { "Ёлка", "ель" };
        QTest::newRow("Cyrillic first in Russian")
            << "ru"
            << "Zoe,Яна,Adam,Борис" << QStringList { "Борис", "Яна", "Adam", "Zoe" };
        // The same four names as in the row above; only the interface language decides which
        // alphabet comes first.
        QTest::newRow("Latin first in English")
            << "en"
            << "Zoe,Яна,Adam,Борис" << QStringList { "Adam", "Zoe", "Борис", "Яна" };
    }
    void pickerListsTagsInTheInterfaceLanguageOrder()
    {
        QFETCH(QString, language);
        QFETCH(QString, tags);
        QFETCH(QStringList, listed);
        // Not set back here, since init() returns to English before the next test.
        Translator::instance()->currentLanguage = language;
        filterTagsList* picker = panel->tagsPicker();
        // The tags arrive as one text with commas between them, put into the JSON as they are, so
        // the rows must hold no quotes or backslashes.
        picker->setTags(QStringLiteral(R"({"type":16,"status":0,"data":"%1"})").arg(tags));
        auto* list = part<QListWidget>(picker, "listWidget");
        QStringList shown;
        for (int row = 0; row < list->count(); ++row)
            shown << list->item(row)->text();
        QCOMPARE(shown, listed);
    }

    void pickerSortsAndKeepsItsListOnAnError()
    {
        filterTagsList* picker = panel->tagsPicker();
        auto* list = part<QListWidget>(picker, "listWidget");
        picker->checkedTags = QStringList { "a", "B" };
        // Eight parts come down to four names: blank ones to a single empty name, "A" and "a" to
        // one, the three forms of "b" to one, and "c".
        picker->setTags(R"({"type":16,"status":0,"data":"b,A,a, b ,B,,  ,c"})");
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->item(0)->text(), QString());
        // Compared in lower case, because this test leaves open which of the two spellings is
        // kept.
        QCOMPARE(list->item(1)->text().toLower(), QStringLiteral("a"));
        QCOMPARE(list->item(2)->text().toLower(), QStringLiteral("b"));
        QCOMPARE(list->item(3)->text(), QStringLiteral("c"));
        // A check the user adds, beyond the names in checkedTags, so that the comparison after the
        // error covers it too.
        list->item(3)->setCheckState(Qt::Checked);
        const QStringList before = entries(list);

        // The list keeps what it showed, and the user is told that it is not the book's.
        QStringList told;
        MainWindow::setDialogAnswerer([&told](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                told << box->text();
            return int(QDialog::Accepted);
        });
        picker->setTags(R"({"type":16,"status":1,"error":"disk I/O error"})");
        QCOMPARE(entries(list), before);
        // The message may come only after setTags() has returned, so it is awaited. The list
        // comparison also means that it is shown once.
        QTRY_COMPARE(told, QStringList { "The book's tags could not be read.\ndisk I/O error" });
        QFile trace(QDir(program.path()).filePath(QStringLiteral("Panels.log")));
        QVERIFY2(trace.open(QIODevice::ReadOnly), "the error goes to the book's trace log");
        QVERIFY(trace.readAll().contains("disk I/O error"));

        // A good answer without tags empties the list, while the failed one before it left the
        // list as it was.
        picker->setTags(R"({"type":16,"status":0})");
        QCOMPARE(list->count(), 0);

        // Select with nothing checked empties the criterion; Cancel leaves it alone.
        panel->setCheckedTags({ "x" });
        MainWindow::setDialogAnswerer([](QDialog* dialog) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("ctrl_Cancel"), Qt::LeftButton);
            return dialog->result();
        });
        panel->openTagsList();
        // The list is just as empty as for the Select below, so it is the button alone that
        // decides whether the criterion is replaced.
        QCOMPARE(part<QLineEdit>(panel, "editTags")->text(), QStringLiteral("x"));
        MainWindow::setDialogAnswerer([](QDialog* dialog) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("ctrl_Select"), Qt::LeftButton);
            return dialog->result();
        });
        panel->openTagsList();
        QCOMPARE(part<QLineEdit>(panel, "editTags")->text(), QString());
    }
};

QTEST_MAIN(testFilterPanel)
#include "testFilterPanel.moc"
