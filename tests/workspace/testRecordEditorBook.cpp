// The record editor and the field properties dialog against a real book: the record as the book answers
// it, read into field objects as the record pane reads it, opened in the dialog, saved through the
// executor and read back.
#include "bookstore/germ.h"
#include "bookstore/logger.h"
#include "bookstore/omfield.h"
#include "shell/usefulfunctions.h"
#include "tests/support/answerreceiverdouble.h"
#include "tests/support/editorprogram.h"
#include "tests/support/testbook.h"
#include "workspace/editrecorddlg.h"
#include "workspace/modalfieldprop.h"
#include "workspace/recordtext.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
// init() compares the id that addRecord() returns with this constant, so a book whose first record
// gets another id stops before a test body runs. The requests and the SQL here name the record by
// it.
constexpr int bookRecord = 1;
// One connection name serves every book in turn, which works because cleanup() drops it before the
// next init() creates a book under it.
const char bookConnection[] = "editor-book";

// The field rows of a record as the book stores them, one text per row, the key row first.
QString storedRows(QSqlDatabase db)
{
    // quote() tells an empty text from a missing one.
    QStringList rows
        = TestBook::column(db, QStringLiteral("SELECT quote(value) || quote(name) || quote(color) FROM tMain"));
    const QMap<int, QString> tables = bookDb::fieldTables();
    for (auto it = tables.constBegin(); it != tables.constEnd(); ++it) {
        // Events are left to the query below, which also compares date, time, state and reminder
        // columns. Reading them here as well would only repeat part of that.
        if (it.key() == Enums::FT_Event)
            continue;
        // In SQL, joining a NULL with || makes the whole text NULL, so one missing value would
        // hide the rest of its row. quote() turns NULL into a word first. The order by sequence
        // keeps two readings comparable however the table returns its rows.
        rows << TestBook::column(db,
            QStringLiteral("SELECT sequence || quote(name) || quote(value) || quote(color) FROM %1 ORDER BY sequence")
                .arg(it.value()));
    }
    rows << TestBook::column(db,
        QStringLiteral("SELECT sequence || quote(name) || quote(value) || quote(color) || quote(eventDate) || "
                       "quote(eventTime) || quote(state) || quote(repeat) || quote(remindIn) || "
                       "quote(remindInUnit) || quote(actual) || quote(actualUnit) FROM tEvent ORDER BY sequence"));
    return rows.join(QLatin1Char('\n'));
}
} // namespace

// Each test gets its own book file. init() builds the book, the receiver and the executor, ask()
// sends one request through them, and readRecord() turns the answer into the objects that the
// dialogs work on. The tests then drive the widgets by object name and compare what the tables
// hold, so the path from key press to stored value is covered.
class TestRecordEditorBook : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditorProgram> program;
    QTemporaryDir folder;
    // The executor is given the address of this member, so the handle has to stay in place as long
    // as germ exists.
    QSqlDatabase db;
    // germ keeps working with this object through a raw pointer, so the receiver is declared
    // before it and is released after it in cleanup().
    std::unique_ptr<AnswerReceiverDouble> receiver;
    std::unique_ptr<Germ> germ;
    // Counts up through the run so that each init() names a new file, book1.kdb, then book2.kdb,
    // and no test meets the rows of an earlier one.
    int bookNumber = 0;
    // The field objects of the last reading, owned here as the record pane owns them.
    std::vector<std::unique_ptr<omField>> owned;

    // The answer is taken as soon as execute() returns, so this helper relies on the executor
    // answering before that.
    QString ask(Enums::RCode code, const QByteArray& payload)
    {
        germ->execute(code, payload, QString(), 0);
        return receiver->takeOnly().text;
    }

    // The record as the pane holds it: the key field from the record itself, the others from the record text.
    QMap<int, omField*> readRecord()
    {
        // The pointers handed out by the previous call die here. A test must be done with them,
        // and with a dialog opened on them, before it reads the record again.
        owned.clear();
        QMap<int, omField*> fields = RecordText::parse(ask(Enums::RC_GetRecord, QByteArray::number(bookRecord)));
        for (omField* field : fields)
            owned.emplace_back(field);
        QSqlQuery key(db);
        key.exec(QStringLiteral("SELECT value, name, color FROM tMain WHERE id = %1").arg(bookRecord));
        key.next();
        // The SELECT returns the value first and the name second, while the constructor takes the
        // name first, hence the swapped indexes.
        owned.emplace_back(new omStringField(key.value(1).toString(), key.value(0).toString()));
        owned.back()->color = key.value(2).toString();
        // Place 0 stands for the key field throughout these tests. The map only borrows the
        // pointer; the object belongs to the list above.
        fields.insert(0, owned.back().get());
        return fields;
    }

    // A record editor on the book's record whose save request the executor runs, as in this process.
    std::unique_ptr<editRecordDlg> openEditor()
    {
        auto dialog = std::make_unique<editRecordDlg>(nullptr, folder.filePath("Pelvanor1_0.ini"), "Book");
        editRecordDlg* editor = dialog.get();
        // The slot runs directly in the emitting call and hands the answer straight back to the
        // editor. The whole save is therefore over when save() returns, and tests can check
        // signals and tables without waiting.
        connect(editor, &editRecordDlg::RequestData, this,
            [this, editor](Enums::RCode code, QByteArray data) { editor->onSaveResult(ask(code, data)); });
        dialog->openRecord(bookRecord, readRecord(), -1, -1, -1);
        dialog->show();
        return dialog;
    }

    static void save(editRecordDlg& dialog)
    {
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ctrl_Save")), Qt::LeftButton);
    }

    // Returns nothing because QVERIFY leaves its function with a bare return. A failure ends only
    // this helper, and the calling test goes on although it is already reported as failed.
    void addField(int seq, int type, const QString& value)
    {
        QVERIFY(TestBook::addField(db, bookDb::fieldTables().value(type), bookRecord, seq, "Field", value));
    }

    // The properties a dialog sends for a field, stored the way the book form sends them.
    QHash<QString, QString> saveProperties(int seq, omField* field, const std::function<void(modalFieldProp*)>& act)
    {
        QHash<QString, QString> sent;
        // The dialog has no parent and is expected to delete itself when it closes. The QPointer
        // turns null at that moment, which is what the wait below looks for.
        QPointer<modalFieldProp> dialog = new modalFieldProp(nullptr, bookRecord, seq, field);
        connect(dialog.data(), &modalFieldProp::SaveProp, this,
            [this, &sent](int recId, Enums::FieldType type, int seq, QHash<QString, QString> hash) {
                // The copy is taken before record id, type and sequence are added, so callers
                // compare only the properties that the dialog itself sent.
                sent = hash;
                hash.insert("recId", QString::number(recId));
                hash.insert("type", QString::number(int(type)));
                hash.insert("seq", QString::number(seq));
                const QString answer = ask(Enums::RC_SetFieldProp, usefulFunctions::hashToJson(hash).toUtf8());
                QVERIFY2(!answer.contains("error"), qPrintable(answer));
            });
        dialog->show();
        act(dialog.data());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ctrl_Save")), Qt::LeftButton);
        // A dialog that stays sends nothing the caller could compare.
        if (!QTest::qWaitFor([&dialog]() { return dialog.isNull(); }))
            return {};
        return sent;
    }

private slots:
    void initTestCase()
    {
        program = std::make_unique<EditorProgram>();
        Logger::setTraceFolder(folder.path());
        // QSignalSpy keeps signal arguments as QVariant and can do so only for types known to the
        // meta type system. The spy on RequestData needs this one.
        qRegisterMetaType<Enums::RCode>();
    }

    void init()
    {
        db = TestBook::create(folder.filePath(QStringLiteral("book%1.kdb").arg(++bookNumber)), bookConnection);
        QVERIFY(db.isOpen());
        QCOMPARE(TestBook::addRecord(db, 0, 1, "Trip"), qint64(bookRecord));
        receiver = std::make_unique<AnswerReceiverDouble>(false);
        germ = std::make_unique<Germ>(receiver.get());
        germ->setDatabase(QStringLiteral("Book"), &db);
        germ->setDateFormat(program->utility->dateFormat);
    }

    void cleanup()
    {
        // The order matters: the field objects and the executor go before the receiver and the
        // handle they may use, and the member is emptied before the connection is dropped, since
        // Qt warns about removing a connection that a handle still refers to.
        owned.clear();
        germ.reset();
        receiver.reset();
        db = QSqlDatabase();
        TestBook::drop(bookConnection);
    }

    // Opening a record and saving it without a change leaves every stored value as it was, also values that
    // no editor reads.
    void untouchedSaveKeepsTheBookAsItWas_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("remindUnit");
        QTest::addColumn<int>("actualUnit");
        // QTest checks that each streamed cell has the type its column was declared with, so the
        // enum values are turned into int first. The columns after the value are read only for
        // events; the other rows fill them with placeholders.
        const int number = Enums::FT_Number;
        const int when = Enums::FT_DateTime;
        const int event = Enums::FT_Event;
        QTest::newRow("number") << number << "1250,50" << 0 << ""
                                << "" << 1 << 0 << 0;
        QTest::newRow("number, empty") << number << "" << 0 << ""
                                       << "" << 1 << 0 << 0;
        QTest::newRow("number, a sign no one can type") << number << "-7" << 0 << ""
                                                        << "" << 1 << 0 << 0;
        QTest::newRow("date and time") << when << "20200315 0930" << 0 << ""
                                       << "" << 1 << 0 << 0;
        QTest::newRow("date") << when << "20200315" << 0 << ""
                              << "" << 1 << 0 << 0;
        QTest::newRow("time") << when << "2359" << 0 << ""
                              << "" << 1 << 0 << 0;
        QTest::newRow("neither") << when << "" << 0 << ""
                                 << "" << 1 << 0 << 0;
        // Hour 25 and minute 99 make no time. The row checks that a half readable value is kept
        // whole instead of being reduced to its readable date.
        QTest::newRow("impossible time") << when << "20200315 2599" << 0 << ""
                                         << "" << 1 << 0 << 0;
        QTest::newRow("another date form") << when << "15.03.2020" << 0 << ""
                                           << "" << 1 << 0 << 0;
        // Repeat and date form go together: 0 has a full date, 1 has none, 2 has a day of the
        // month and 3 has day and month. Rows such as the yearly date with repeat 0 mix the forms
        // on purpose, because such values have to survive a save as well.
        QTest::newRow("once") << event << "Dentist" << 0 << "15.03.2021"
                              << "0930" << 1 << 0 << 1;
        QTest::newRow("once, impossible time") << event << "Late" << 0 << "15.03.2021"
                                               << "2599" << 1 << 0 << 1;
        QTest::newRow("once, yearly date") << event << "x" << 0 << "15.3"
                                           << "0700" << 1 << 2 << 0;
        QTest::newRow("daily") << event << "Plants" << 1 << ""
                               << "0615" << 1 << 0 << 1;
        QTest::newRow("daily, date of another kind") << event << "" << 1 << "15.3"
                                                     << "" << 0 << 1 << 1;
        QTest::newRow("monthly") << event << "Rent" << 2 << "15"
                                 << "" << 1 << 2 << 2;
        QTest::newRow("monthly, leading zero") << event << "" << 2 << "05"
                                               << "" << 1 << 0 << 1;
        QTest::newRow("monthly, day 32") << event << "" << 2 << "32"
                                         << "1200" << 1 << 0 << 1;
        QTest::newRow("yearly") << event << "Anna" << 3 << "15.3"
                                << "1800" << 1 << 1 << 2;
        QTest::newRow("yearly, leading zeros") << event << "" << 3 << "05.03"
                                               << "" << 1 << 0 << 1;
        QTest::newRow("yearly, off") << event << "Old" << 3 << "1.1"
                                     << "" << 0 << 2 << 0;
    }
    void untouchedSaveKeepsTheBookAsItWas()
    {
        QFETCH(int, type);
        QFETCH(QString, value);
        if (type == Enums::FT_Event) {
            TestBook::Event event;
            event.value = value;
            QFETCH(int, repeat);
            QFETCH(QString, date);
            QFETCH(QString, time);
            QFETCH(int, state);
            QFETCH(int, remindUnit);
            QFETCH(int, actualUnit);
            event.repeat = repeat;
            event.eventDate = date;
            event.eventTime = time;
            event.state = state;
            event.remindIn = 15;
            event.remindInUnit = remindUnit;
            event.actual = 3;
            event.actualUnit = actualUnit;
            QVERIFY(TestBook::addEvent(db, bookRecord, 1, event));
        } else {
            addField(1, type, value);
        }
        // A neighbour after the tested field shows whether saving moves a sequence or touches a
        // field that comes later.
        addField(2, Enums::FT_String, "after");
        const QString before = storedRows(db);

        auto dialog = openEditor();
        QSignalSpy saved(dialog.get(), &editRecordDlg::SaveSuccess);
        save(*dialog);
        QCOMPARE(saved.count(), 1);
        // The third argument is expected to be true exactly for the rows with an event, so "once"
        // gives true and "number" gives false.
        QCOMPARE(saved.last().at(2).toBool(), type == Enums::FT_Event);
        QCOMPARE(storedRows(db), before);
    }

    // What the user changes is stored in the forms the book keeps.
    void editedValuesAreStoredAsShown()
    {
        addField(1, Enums::FT_Number, "12");
        addField(2, Enums::FT_DateTime, "20230715 0640");
        TestBook::Event yearly;
        yearly.repeat = 3;
        yearly.eventDate = "05.03";
        yearly.eventTime = "0900";
        QVERIFY(TestBook::addEvent(db, bookRecord, 3, yearly));
        addField(4, Enums::FT_Text, "one\ntwo");

        auto dialog = openEditor();
        QLineEdit* key = dialog->findChild<QLineEdit*>(QStringLiteral("QLineEdit__1__0"));
        key->selectAll();
        // The outer spaces are part of the check: the key value is stored with them, whereas the
        // header in the properties dialog is trimmed.
        QTest::keyClicks(key, " Trip to Lyon ");
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("editNumber")), ",5");
        QWidget* when = dialog->findChild<QWidget*>(QStringLiteral("ctrlDateTime"));
        QTest::mouseClick(when->findChild<QPushButton*>(QStringLiteral("btn_ClearDate")), Qt::LeftButton);
        // Only the date is cleared and typed anew. "5.3.21" becomes 20210305, with the two-digit
        // year read as 2021, and the time 0640 stays from the stored value.
        QTest::keyClicks(when->findChild<QLineEdit*>(QStringLiteral("editDate")), "5.3.21");
        // The index counts from 0, so 5 selects day 6. The edited date is written without leading
        // zeros: "05.03" becomes "6.3", although an untouched "05.03" stays as it was.
        dialog->findChild<QComboBox*>(QStringLiteral("boxDay"))->setCurrentIndex(5);
        auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("QPlainTextEdit__2__4"));
        // Typing starts behind "two", so Return and the new word give a third line, stored with a
        // plain line feed.
        text->moveCursor(QTextCursor::End);
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClicks(text, "three");
        save(*dialog);

        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { " Trip to Lyon " });
        QCOMPARE(TestBook::column(db, "SELECT value FROM tNumber"), QStringList { "12,5" });
        QCOMPARE(TestBook::column(db, "SELECT value FROM tDateTime"), QStringList { "20210305 0640" });
        QCOMPARE(TestBook::column(db, "SELECT eventDate || ' ' || eventTime FROM tEvent"), QStringList { "6.3 0900" });
        QCOMPARE(TestBook::column(db, "SELECT value FROM tText"), QStringList { "one\ntwo\nthree" });
    }

    // A value holding the record text's separators would be cut when the record is read again: nothing is
    // sent, the book keeps what it had.
    void valuesWithSeparatorsNeverReachTheBook()
    {
        addField(1, Enums::FT_String, "plain");
        const QString before = storedRows(db);
        auto dialog = openEditor();
        QSignalSpy requests(dialog.get(), &editRecordDlg::RequestData);
        QLineEdit* line = dialog->findChild<QLineEdit*>(QStringLiteral("QLineEdit__1__1"));
        // The characters are added to the text already there, which gives "plain||,tail".
        QTest::keyClicks(line, "||,tail");
        save(*dialog);
        // The refusal has three visible sides: no request leaves the dialog, the offending line is
        // marked, and the dialog stays open so that the user can correct the value.
        QCOMPARE(requests.count(), 0);
        QVERIFY(EditorProgram::isMarked(line));
        QCOMPARE(storedRows(db), before);
        QVERIFY(dialog->isVisible());
    }

    // Properties saved through the book read back into the dialog as they were sent.
    void fieldPropertiesRoundTrip_data()
    {
        QTest::addColumn<int>("seq");
        QTest::addColumn<int>("type");
        QTest::newRow("key field") << 0 << int(Enums::FT_String);
        for (int type : { Enums::FT_String, Enums::FT_Text, Enums::FT_Number, Enums::FT_DateTime, Enums::FT_Link,
                 Enums::FT_Tags, Enums::FT_Event })
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type))) << 1 << type;
    }
    void fieldPropertiesRoundTrip()
    {
        QFETCH(int, seq);
        QFETCH(int, type);
        // The key field row also gets a field at place 1, but its properties are read and saved at
        // place 0.
        if (type == Enums::FT_Event)
            QVERIFY(TestBook::addEvent(db, bookRecord, 1, TestBook::Event()));
        else
            addField(1, type, "v");

        const QHash<QString, QString> sent = saveProperties(seq, readRecord().value(seq), [](modalFieldProp* d) {
            QLineEdit* header = d->findChild<QLineEdit*>(QStringLiteral("editHeader"));
            header->selectAll();
            QTest::keyClicks(header, "  Due date ");
            QLineEdit* colour = d->findChild<QLineEdit*>(QStringLiteral("lineColor"));
            colour->selectAll();
            QTest::keyClicks(colour, "#abc");
            // The event widgets are set whatever the type is, so the dialog has them for every
            // field. Only for an event are their values checked in what was sent.
            d->findChild<QComboBox*>(QStringLiteral("boxRepeat"))->setCurrentIndex(3);
            d->findChild<QSpinBox*>(QStringLiteral("spinRemind"))->setValue(45);
            d->findChild<QComboBox*>(QStringLiteral("boxRemindUnit"))->setCurrentIndex(1);
            d->findChild<QSpinBox*>(QStringLiteral("spinActual"))->setValue(2);
            d->findChild<QComboBox*>(QStringLiteral("boxActualUnit"))->setCurrentIndex(2);
        });
        // The typed "  Due date " arrives without its outer spaces, and the short colour "#abc"
        // arrives with each digit doubled as "#aabbcc".
        QCOMPARE(sent.value("name"), QStringLiteral("Due date"));
        QCOMPARE(sent.value("color"), QStringLiteral("#aabbcc"));
        if (type == Enums::FT_Event) {
            QCOMPARE(sent.value("repeat"), QStringLiteral("3"));
            QCOMPARE(sent.value("remindIn"), QStringLiteral("45"));
            QCOMPARE(sent.value("remindInUnit"), QStringLiteral("1"));
            QCOMPARE(sent.value("actual"), QStringLiteral("2"));
            QCOMPARE(sent.value("actualUnit"), QStringLiteral("2"));
        }

        // This reading frees the objects of the first one, which is possible because
        // saveProperties() returned only after waiting for its dialog to go.
        omField* stored = readRecord().value(seq);
        QCOMPARE(stored->name, QStringLiteral("Due date"));
        QCOMPARE(stored->color, QStringLiteral("#aabbcc"));
        // Opened again on what the book now holds and saved unchanged, the dialog sends the same.
        QCOMPARE(saveProperties(seq, stored, [](modalFieldProp*) {}), sent);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it for
// the test to link.
QTEST_MAIN(TestRecordEditorBook)
#include "testRecordEditorBook.moc"
