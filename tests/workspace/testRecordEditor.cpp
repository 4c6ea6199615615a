/*
 * Drives editRecordDlg with simulated mouse and keyboard input and checks its widgets, its signals
 * and the files it leaves behind. A typical test builds a Record, passes its fields to openRecord,
 * edits some boxes and clicks ctrl_Save. The request is then read from a QSignalSpy on
 * RequestData, and the book's answer is played by calling onSaveResult directly. The test slots
 * share one temporary folder for settings and logs, so what one test stores there is still present
 * for the next. initTestCase prepares that folder and the program object before the other slots
 * run.
 */
#include "bookstore/logger.h"
#include "bookstore/omfield.h"
#include "fields/ctrldatetime.h"
#include "fields/ctrlevent.h"
#include "fields/ctrlnumber.h"
#include "tests/support/editorprogram.h"
#include "workspace/editrecorddlg.h"

#include <QCompleter>
#include <QFile>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// The record editor dialog: the rows it builds for each field type, the one save request with the changed values,
// the key and separator checks, the answer, and the size it keeps.
class TestRecordEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditorProgram> program;
    // Holds the settings file and the logs, and is removed with its contents when the test object
    // is destroyed.
    QTemporaryDir folder;

    // The fields of one record, owned here as the record pane owns them.
    struct Record
    {
        // Each omField is its own heap object, so its address holds when the vector grows or the
        // Record is moved out of keyOnly() or everyType(). The plain pointers in the map are good
        // for as long as the Record lives.
        std::vector<std::unique_ptr<omField>> owned;
        // Keyed by the field's place in the record; place 0 is the key field. The same number is
        // the row in the dialog's grid.
        QMap<int, omField*> fields;
        omField* add(int seq, int type, const QString& name, const QString& value)
        {
            owned.emplace_back(omField::create(type));
            omField* field = owned.back().get();
            field->name = name;
            field->value = value;
            // A repeated seq would replace the map entry, while the earlier object would stay in
            // the vector until the Record goes.
            fields.insert(seq, field);
            return field;
        }
    };

    static Record keyOnly()
    {
        Record record;
        record.add(0, Enums::FT_String, QStringLiteral("Name"), QStringLiteral("Key"));
        return record;
    }

    static Record everyType()
    {
        // Covers the field types these tests edit, with two string fields so that the key can be
        // told from an ordinary string. The tests rely on the seq numbers: widgets are found as
        // class__type__seq, as in QLineEdit__5__5 for the link, while the saved values are named
        // the other way round, s then seq_type, as in s7_8 for the event.
        Record record;
        record.add(0, Enums::FT_String, QStringLiteral("Name"), QStringLiteral("Trip to Paris"));
        record.add(1, Enums::FT_String, QStringLiteral("Site"), QStringLiteral("https://example.org"));
        record.add(2, Enums::FT_Text, QStringLiteral("Notes"), QStringLiteral("First line\nSecond line"));
        record.add(3, Enums::FT_Number, QStringLiteral("Price"), QStringLiteral("1250,50"));
        record.add(4, Enums::FT_DateTime, QStringLiteral("Leaves"), QStringLiteral("20230715 0640"));
        record.add(5, Enums::FT_Link, QStringLiteral("See"), QStringLiteral("Hotels"));
        record.add(6, Enums::FT_Tags, QStringLiteral("Tags"), QStringLiteral("travel, france"));
        // The repeat, date and time exist only on omEventField, so the pointer from add() is cast
        // down; the plain value "Passport" is the event's comment.
        auto* event = static_cast<omEventField*>(
            record.add(7, Enums::FT_Event, QStringLiteral("Remind"), QStringLiteral("Passport")));
        event->repeat = ctrlEvent::Yearly;
        event->eventDate = QStringLiteral("05.03");
        event->eventTime = QStringLiteral("09:00");
        return record;
    }

    // Handed to the dialogs as their settings file, which keeps the tests off the user's own
    // settings.
    QString iniPath() const { return folder.filePath(QStringLiteral("Pelvanor1_0.ini")); }

    static QJsonObject payload(const QSignalSpy& spy)
    {
        // RequestData carries the request code first and the JSON text second. The spy must have
        // caught at least one signal, since last() on an empty list is not allowed.
        return QJsonDocument::fromJson(spy.last().at(1).toByteArray()).object();
    }

    template<typename T> static T* editor(editRecordDlg& dialog, const QString& name)
    {
        T* widget = dialog.findChild<T*>(name);
        // A wrong name ends the whole run with that name in the message, instead of a crash on a
        // null pointer later in the test.
        if (!widget)
            qFatal("no %s in the dialog", qPrintable(name));
        return widget;
    }

    static void click(editRecordDlg& dialog, const char* button)
    {
        // QTest delivers the event straight to the button, so this works in the tests that never
        // show the dialog.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        program = std::make_unique<EditorProgram>();
        Logger::setTraceFolder(folder.path());
        // QSignalSpy keeps signal arguments as QVariant, so the enum has to be known to the meta
        // type system before the first spy on RequestData.
        qRegisterMetaType<Enums::RCode>();
    }

    void rowsForEveryFieldType()
    {
        Record record = everyType();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        dialog.openRecord(12, record.fields, -1, -1, -1);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Editing record"));
        QCOMPARE(dialog.windowFlags() & Qt::WindowCloseButtonHint, Qt::WindowCloseButtonHint);
        auto* grid = dialog.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
        // Eight fields with seq 0 to 7 give eight rows, with the label in column 0 and the editor
        // in column 1.
        QCOMPARE(grid->rowCount(), 8);
        QCOMPARE(qobject_cast<QLabel*>(grid->itemAtPosition(3, 0)->widget())->text(), QStringLiteral("Price"));
        QVERIFY(qobject_cast<ctrlNumber*>(grid->itemAtPosition(3, 1)->widget()));
        QVERIFY(qobject_cast<ctrlDateTime*>(grid->itemAtPosition(4, 1)->widget()));
        QVERIFY(qobject_cast<ctrlEvent*>(grid->itemAtPosition(7, 1)->widget()));
        QCOMPARE(editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__1__0"))->text(), QStringLiteral("Trip to Paris"));
        QCOMPARE(editor<QPlainTextEdit>(dialog, QStringLiteral("QPlainTextEdit__2__2"))->toPlainText(),
            QStringLiteral("First line\nSecond line"));
        // The link box offers completion. The tags box below has a name and a value and shows no
        // hint, unlike the tags field in the next test, which has neither.
        QVERIFY(editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__5__5"))->completer());
        QVERIFY(editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__6__6"))->placeholderText().isEmpty());
        // A text field takes the spare height: no spacer below the rows.
        QVERIFY(!grid->itemAtPosition(8, 0));
    }

    void keyOnlyRecordHasASpacerAndHeaderlessFieldsNoLabel()
    {
        Record record;
        record.add(0, Enums::FT_String, QStringLiteral("Name"), QStringLiteral("Alone"));
        record.add(1, Enums::FT_Tags, QString(), QString());
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        dialog.openRecord(3, record.fields, -1, -1, -1);
        auto* grid = dialog.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
        // Rows 0 and 1 hold the two fields, so the spacer is at row 2. The position is tested
        // first because itemAtPosition() gives null for an empty cell.
        QVERIFY(grid->itemAtPosition(2, 0) && grid->itemAtPosition(2, 0)->spacerItem());
        // A field without a name still has a widget in the label column, but one held to zero
        // width.
        QCOMPARE(grid->itemAtPosition(1, 0)->widget()->maximumWidth(), 0);
        QCOMPARE(editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__6__1"))->placeholderText(),
            QStringLiteral("tag1, tag2"));
    }

    // Only what the user changed goes to the book: another user may have changed the other fields meanwhile.
    void savingUntouchedSendsNoValue()
    {
        Record record = everyType();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy requests(&dialog, &editRecordDlg::RequestData);
        dialog.openRecord(12, record.fields, -1, -1, -1);
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_SaveRecord);
        // The whole object is compared, so a single unchanged field slipping into the request
        // fails the test. recId travels as a string, not a number.
        QCOMPARE(payload(requests), (QJsonObject { { QStringLiteral("recId"), QStringLiteral("12") } }));
    }

    void editedValuesAreSent()
    {
        Record record = everyType();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy requests(&dialog, &editRecordDlg::RequestData);
        QSignalSpy saved(&dialog, &editRecordDlg::SaveSuccess);
        dialog.openRecord(12, record.fields, -1, -1, -1);
        QLineEdit* key = editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__1__0"));
        // Selecting everything first makes the typed text replace the old value; the number below
        // is not selected, so its keys are added at the end.
        key->selectAll();
        QTest::keyClicks(key, QStringLiteral("  Trip to Lyon "));
        QLineEdit* link = editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__5__5"));
        link->selectAll();
        QTest::keyClicks(link, QStringLiteral("  Lyon hotels  "));
        auto* number = dialog.findChild<ctrlNumber*>();
        // The letter is dropped and the digit is kept: "1250,50" becomes "1250,507".
        QTest::keyClicks(number->findChild<QLineEdit*>(QStringLiteral("editNumber")), QStringLiteral("x7"));
        auto* when = dialog.findChild<ctrlDateTime*>();
        // Clearing the time leaves the date alone, so "20230715 0640" is sent as "20230715".
        QTest::mouseClick(when->findChild<QPushButton*>(QStringLiteral("btn_ClearTime")), Qt::LeftButton);
        // valueBox() gives the edit box inside the composite ctrlEvent, here the one for the
        // comment.
        auto* comment = editRecordDlg::valueBox(dialog.findChild<ctrlEvent*>());
        QTest::keyClick(comment, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(comment, QStringLiteral(" and visa"));
        // Changed and changed back: the stored value stands.
        QLineEdit* site = editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__1__1"));
        QTest::keyClicks(site, QStringLiteral("/x"));
        QTest::keyClick(site, Qt::Key_Backspace);
        QTest::keyClick(site, Qt::Key_Backspace);
        click(dialog, "ctrl_Save");
        const QJsonObject sent = payload(requests);
        // The key goes as typed, the link without the blanks around it.
        QCOMPARE(sent.value(QLatin1String("s0_1")).toString(), QStringLiteral("  Trip to Lyon "));
        QCOMPARE(sent.value(QLatin1String("s5_5")).toString(), QStringLiteral("Lyon hotels"));
        QCOMPARE(sent.value(QLatin1String("s3_3")).toString(), QStringLiteral("1250,507"));
        QCOMPARE(sent.value(QLatin1String("s4_4")).toString(), QStringLiteral("20230715"));
        // An event is sent as a JSON object written into a string, so it is parsed a second time.
        // The stored time "09:00" comes out as "0900".
        const QJsonObject event
            = QJsonDocument::fromJson(sent.value(QLatin1String("s7_8")).toString().toUtf8()).object();
        QCOMPARE(event.value(QLatin1String("date")).toString(), QStringLiteral("05.03"));
        QCOMPARE(event.value(QLatin1String("time")).toString(), QStringLiteral("0900"));
        QCOMPARE(event.value(QLatin1String("state")).toString(), QStringLiteral("1"));
        QCOMPARE(event.value(QLatin1String("value")).toString(), QStringLiteral("Passport and visa"));
        // Site, Notes and Tags must be missing: Site was typed back to its old value and the other
        // two were never touched. QJsonObject returns its keys sorted, so the order of this list
        // is fixed.
        QCOMPARE(QStringList(sent.keys()), (QStringList { "recId", "s0_1", "s3_3", "s4_4", "s5_5", "s7_8" }));

        // Status 0 is success: the dialog emits SaveSuccess with the record id, the new key and
        // the events flag, then closes as accepted.
        dialog.onSaveResult(QStringLiteral("{\"type\":9,\"status\":0}"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.last().at(0).toInt(), 12);
        QCOMPARE(saved.last().at(1).toString(), QStringLiteral("  Trip to Lyon "));
        QCOMPARE(saved.last().at(2).toBool(), true);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void eventsChangedFollowsTheSavedRecord()
    {
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy saved(&dialog, &editRecordDlg::SaveSuccess);
        Record withEvent = everyType();
        dialog.openRecord(12, withEvent.fields, -1, -1, -1);
        // Nothing was edited, yet the flag checked below is true for this save: it follows from
        // the record having an event field, not from a change to it.
        click(dialog, "ctrl_Save");
        dialog.onSaveResult(QStringLiteral("{\"status\":0}"));
        Record plain;
        plain.add(0, Enums::FT_String, QStringLiteral("Name"), QStringLiteral("Plain"));
        // The dialog is used again for a second record, so the first one's rows are removed before
        // new ones are built. No event loop runs before the checks, so an old ctrlEvent still
        // waiting as a child to be deleted would be counted.
        dialog.clearEditors();
        dialog.openRecord(13, plain.fields, -1, -1, -1);
        // Only the new record's rows are left.
        QCOMPARE(dialog.findChildren<ctrlEvent*>().size(), 0);
        // One label, one editor and the spacer below them.
        QCOMPARE(dialog.findChild<QGridLayout*>(QStringLiteral("gridLayout"))->count(), 3);
        click(dialog, "ctrl_Save");
        dialog.onSaveResult(QStringLiteral("{\"status\":0}"));
        QCOMPARE(saved.count(), 2);
        QCOMPARE(saved.at(0).at(2).toBool(), true);
        QCOMPARE(saved.at(1).at(0).toInt(), 13);
        QCOMPARE(saved.at(1).at(1).toString(), QStringLiteral("Plain"));
        QCOMPARE(saved.at(1).at(2).toBool(), false);
    }

    void blankKeyIsRefused()
    {
        Record record = keyOnly();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy requests(&dialog, &editRecordDlg::RequestData);
        dialog.openRecord(4, record.fields, -1, -1, -1);
        QLineEdit* key = editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__1__0"));
        key->selectAll();
        // Blanks alone count as an empty key, and the mark comes while typing, before Save is
        // tried.
        QTest::keyClicks(key, QStringLiteral("   "));
        QVERIFY(EditorProgram::isMarked(key));
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 0);
        QVERIFY(EditorProgram::isMarked(key));
        // The key is now three blanks and "a". Leading blanks are allowed as long as something
        // else is there, so the mark goes and the next Save sends the request.
        QTest::keyClicks(key, QStringLiteral("a"));
        QVERIFY(!EditorProgram::isMarked(key));
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 1);
    }

    void valuesWithRecordSeparatorsAreRefused_data()
    {
        // seq picks the row of everyType() to edit. Number and date fields, seq 3 and 4, are not
        // in the table.
        QTest::addColumn<int>("seq");
        QTest::addColumn<QString>("typed");
        QTest::newRow("key, row separator") << 0 << "a||:b";
        QTest::newRow("string, cell separator") << 1 << "a||,b";
        QTest::newRow("text") << 2 << "one||:two";
        QTest::newRow("link") << 5 << "x||,y";
        QTest::newRow("tags") << 6 << "a||,b";
        QTest::newRow("event comment") << 7 << "call||:back";
    }
    void valuesWithRecordSeparatorsAreRefused()
    {
        QFETCH(int, seq);
        QFETCH(QString, typed);
        Record record = everyType();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy requests(&dialog, &editRecordDlg::RequestData);
        dialog.openRecord(12, record.fields, -1, -1, -1);
        QGridLayout* grid = dialog.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
        // For a plain line or text editor the box is what the user types in, and for the event it
        // is the comment, so one test body serves all the rows.
        QWidget* box = editRecordDlg::valueBox(grid->itemAtPosition(seq, 1)->widget());
        auto* line = qobject_cast<QLineEdit*>(box);
        auto* text = qobject_cast<QPlainTextEdit*>(box);
        QVERIFY(line || text);
        if (line)
            line->selectAll();
        else
            text->selectAll();
        QTest::keyClicks(box, typed);
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 0);
        QVERIFY(EditorProgram::isMarked(box));
        // The tip names the row separator even when the text typed held the cell separator.
        QVERIFY(box->toolTip().contains(QLatin1String("||:")));
        // The mark stays while the separators do, and goes with them.
        QTest::keyClick(box, Qt::Key_End);
        // "a||:b" becomes "a||:bz", which still holds the separator, so an edit alone does not
        // lift the mark.
        QTest::keyClicks(box, QStringLiteral("z"));
        QVERIFY(EditorProgram::isMarked(box));
        if (line)
            line->selectAll();
        else
            text->selectAll();
        // A lone bar and a lone comma are allowed; only the full separators "||:" and "||," are
        // refused.
        QTest::keyClicks(box, QStringLiteral("clean | text, ok"));
        QVERIFY(!EditorProgram::isMarked(box));
        QVERIFY(box->toolTip().isEmpty());
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 1);
        // contains() is used because an event's value holds more than its comment.
        QVERIFY(dialog.fieldValue(grid->itemAtPosition(seq, 1)->widget()).contains(QLatin1String("clean | text, ok")));
    }

    // An event time typed so that it cannot be read is not saved as no time: Save is refused with a word, and
    // the time put right is saved.
    void unreadableEventTimeIsRefused()
    {
        Record record = everyType();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy requests(&dialog, &editRecordDlg::RequestData);
        dialog.openRecord(12, record.fields, -1, -1, -1);
        auto* event = dialog.findChild<ctrlEvent*>();
        // The stored 09:00 is removed first, so that the box holds only what is typed next.
        QTest::mouseClick(event->findChild<QPushButton*>(QStringLiteral("btn_ClearTime")), Qt::LeftButton);
        auto* time = event->findChild<QLineEdit*>(QStringLiteral("editTime"));
        // Hours end at 23, so 24:00 cannot be read as a time.
        QTest::keyClicks(time, QStringLiteral("24:00"));
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 0);
        QVERIFY(EditorProgram::isMarked(time));
        QVERIFY(time->toolTip().contains(QLatin1String("9:30")));
        time->clear();
        // Single digits are accepted and padded on saving: "9:5" is sent as "0905". The mark and
        // the tip go during typing, without another Save.
        QTest::keyClicks(time, QStringLiteral("9:5"));
        QVERIFY(!EditorProgram::isMarked(time));
        QVERIFY(time->toolTip().isEmpty());
        click(dialog, "ctrl_Save");
        QCOMPARE(requests.count(), 1);
        const QJsonObject sent
            = QJsonDocument::fromJson(payload(requests).value(QLatin1String("s7_8")).toString().toUtf8()).object();
        QCOMPARE(sent.value(QLatin1String("time")).toString(), QStringLiteral("0905"));
    }

    void failedAnswerIsLoggedAndKeepsTheDialogOpen()
    {
        Record record = keyOnly();
        // The book name becomes the log's file name, so this test reads a log of its own that the
        // tests using "Book" do not write to.
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("LogBook"));
        QSignalSpy saved(&dialog, &editRecordDlg::SaveSuccess);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.openRecord(4, record.fields, -1, -1, -1);
        dialog.show();
        click(dialog, "ctrl_Save");
        // Three answers that are not a success: a status other than 0, text that is not JSON, and
        // an object without a status. None may emit SaveSuccess or finish the dialog.
        dialog.onSaveResult(QStringLiteral("{\"type\":9,\"status\":1,\"error\":\"Invalid recId: x\"}"));
        dialog.onSaveResult(QStringLiteral("not json"));
        dialog.onSaveResult(QStringLiteral("{\"type\":9}"));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());
        QFile log(folder.filePath(QStringLiteral("LogBook.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        // One log line ending in a line break splits into two parts, the second empty. So only the
        // answer with an error text was logged, and the other two added nothing.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.first().contains("Invalid recId: x"));
    }

    void focusGoesToTheKeyOrToTheSelection()
    {
        Record record = everyType();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        // Three times -1 means no selection was passed on, so focus goes to the key with its whole
        // text selected.
        dialog.openRecord(12, record.fields, -1, -1, -1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QLineEdit* key = editor<QLineEdit>(dialog, QStringLiteral("QLineEdit__1__0"));
        QTRY_COMPARE(dialog.focusWidget(), key);
        QCOMPARE(key->selectedText(), QStringLiteral("Trip to Paris"));
        dialog.hide();

        dialog.clearEditors();
        // Field 2, from position 6 up to but not including 10. In "First line\nSecond line" that
        // is "line"; were 10 a length, the selection would run on into the second line.
        dialog.openRecord(12, record.fields, 2, 6, 10);
        dialog.show();
        QPlainTextEdit* notes = editor<QPlainTextEdit>(dialog, QStringLiteral("QPlainTextEdit__2__2"));
        QCOMPARE(notes->textCursor().selectedText(), QStringLiteral("line"));
        // The dialog's own focus child: a window shown again offscreen need not become active.
        QTRY_COMPARE(dialog.focusWidget(), notes);
    }

    void sizeIsKeptInTheProgramSettings()
    {
        // Dialogs of earlier tests use the same file, so a kept size is dropped first to get the
        // default 400 by 300. The temporary QSettings writes its change out when it is destroyed
        // at the end of the statement.
        QSettings(iniPath(), QSettings::IniFormat).remove(QStringLiteral("Geometry"));
        {
            // The inner block destroys this dialog before the file is read and the second dialog
            // is made, so the size can only come from the settings.
            editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
            QCOMPARE(dialog.size(), QSize(400, 300));
            dialog.show();
            dialog.resize(520, 410);
            click(dialog, "ctrl_Cancel");
        }
        QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("Geometry/editRecordDlg")).toSize(),
            QSize(520, 410));
        editRecordDlg again(nullptr, iniPath(), QStringLiteral("Book"));
        QCOMPARE(again.size(), QSize(520, 410));
    }

    void ctrlSSaves()
    {
        Record record = keyOnly();
        editRecordDlg dialog(nullptr, iniPath(), QStringLiteral("Book"));
        QSignalSpy requests(&dialog, &editRecordDlg::RequestData);
        dialog.openRecord(4, record.fields, -1, -1, -1);
        dialog.show();
        // Qt triggers a shortcut only in the active window, so the keys must wait for activation.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keySequence(&dialog, QKeySequence::Save);
        // A button's shortcut presses it visibly, so the click comes a moment later.
        QTRY_COMPARE(requests.count(), 1);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the class.
QTEST_MAIN(TestRecordEditor)
#include "testRecordEditor.moc"
