// The record editor and the field properties dialog inside the book form, against a real book: opened by a
// double-click on the tree, on a field of the pane and by the Edit button; what a save changes in the book,
// the tree, the pane and the reminders; and that the editor never opens on the fields of another record.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/eventschedule.h"
#include "bookstore/omfield.h"
#include "fields/ctrlevent.h"
#include "fields/ctrlnumber.h"
#include "shell/mainwindow.h"
#include "shell/stylesheets.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/modaldriver.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/modalfieldprop.h"
#include "workspace/modalrecordprop.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
const char bookName[] = "Editing";
const char makerConnection[] = "editing-maker";
const char checkConnection[] = "editing-check";

// The ways a record editor ends.
enum class EditorEnd { SaveKeys, SaveButton, CancelButton, EscapeKey, CloseButton, OtherBook };

// Alpha, Delta (no fields), Every field (a field of every type, a yearly event among them).
void makeBook(const QString& path)
{
    {
        QSqlDatabase db = TestBook::create(path, QLatin1String(makerConnection));
        QVERIFY(db.isOpen());
        QCOMPARE(TestBook::addRecord(db, 0, 1, "Alpha"), 1);
        QCOMPARE(TestBook::addRecord(db, 0, 2, "Delta"), 2);
        QCOMPARE(TestBook::addRecord(db, 0, 3, "Every field"), 3);
        TestBook::EveryField fields;
        fields.notes = "First line\nsecond line";
        fields.link = "Alpha";
        fields.eventValue = "Birthday";
        fields.eventDate = "05.03";
        QVERIFY(TestBook::addEveryField(db, 3, fields));
        db.close();
    }
    TestBook::drop(QLatin1String(makerConnection));
}
} // namespace

class testRecordEditing : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // What the dialog the form opens does; it returns the dialog's result.
    std::function<int(QDialog*)> answer;
    QStringList dialogs;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString bookFile() const { return BookFolder::databasePath(books() + '/' + bookName); }
    formBook* form() const { return static_cast<formBook*>(window->bookForm()); }
    CataloguePageDouble* catalogue() const { return static_cast<CataloguePageDouble*>(window->booksPage); }

    // The book as made, changed first by `changes` (SQL statements) when any are given.
    formBook* open(const QStringList& changes = {})
    {
        QFile::remove(bookFile());
        makeBook(bookFile());
        if (!changes.isEmpty()) {
            bool isChanged = false;
            {
                QSqlDatabase db = TestBook::connection(bookFile(), QLatin1String(checkConnection));
                isChanged = db.open();
                for (const QString& change : changes)
                    isChanged = isChanged && QSqlQuery(db).exec(change);
            }
            TestBook::drop(QLatin1String(checkConnection));
            if (!isChanged)
                return nullptr;
        }
        window = std::make_unique<MainWindow>();
        window->init(QString());
        window->resize(1000, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        window->openBook(bookName, -1);
        // Opening scans the book's reminders; the tests count the scans after it.
        if (auto* page = catalogue())
            page->rescanned.clear();
        return form();
    }

    // One column of the book file, read on a connection of the test's own.
    QStringList stored(const QString& statement)
    {
        QStringList values;
        {
            QSqlDatabase db = TestBook::connection(bookFile(), QLatin1String(checkConnection));
            if (db.open())
                values = TestBook::column(db, statement);
        }
        TestBook::drop(QLatin1String(checkConnection));
        return values;
    }

    void doubleClickRecord(int recId)
    {
        smartTree* tree = form()->tree;
        const QPoint at = tree->visualRect(tree->indexOf(recId)).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

    static void click(QWidget* dialog, const char* button)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }

    // Answers the dialogs in place of the user (the tests of the real dialogs lift it for a while).
    MainWindow::DialogAnswerer answerer()
    {
        return [this](QDialog* dialog) {
            dialogs << QString::fromLatin1(dialog->metaObject()->className());
            return answer ? answer(dialog) : int(QDialog::Rejected);
        };
    }

private slots:
    void initTestCase()
    {
        startProgram();
        qRegisterMetaType<Enums::FieldType>("Enums::FieldType");
        MainWindowParts::bookForm = [](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(w, name, isProtected, recId, openEdit);
        };
        MainWindowParts::catalogue = [](MainWindow* w) { return new CataloguePageDouble(w); };
        MainWindow::setDialogAnswerer(answerer());
        QDir(books()).mkpath(bookName);
    }
    void cleanupTestCase()
    {
        window.reset();
        MainWindowParts::catalogue = {};
        MainWindow::setDialogAnswerer({});
    }
    void init()
    {
        answer = {};
        dialogs.clear();
    }
    void cleanup()
    {
        if (window) {
            window->closeBook(window->currentBook());
            window.reset();
        }
    }

    // A double-click on a record edits the fields the pane shows; the saved key text appears in the book,
    // the tree and the pane, and a record with an event has the book's reminders scanned again.
    void doubleClickEditsTheRecordThePaneShows()
    {
        formBook* f = open();
        QVERIFY(f);
        QStringList rows;
        answer = [&](QDialog* dialog) {
            auto* editor = qobject_cast<editRecordDlg*>(dialog);
            if (!editor)
                return int(QDialog::Rejected);
            for (QWidget* row : editor->findChildren<QWidget*>(QRegularExpression("^(QLineEdit|QPlainTextEdit)__")))
                rows << row->objectName();
            rows << QString::number(
                editor->findChildren<QWidget*>(QRegularExpression("^ctrl(Number|DateTime|Event)$")).size());
            QLineEdit* key = editor->findChild<QLineEdit*>("QLineEdit__1__0");
            key->selectAll();
            QTest::keyClicks(key, "Renamed");
            click(editor, "ctrl_Save");
            return editor->result();
        };
        doubleClickRecord(3);
        QCOMPARE(dialogs, QStringList { "editRecordDlg" });
        rows.sort();
        QCOMPARE(rows,
            (QStringList { "3", "QLineEdit__1__0", "QLineEdit__1__1", "QLineEdit__5__5", "QLineEdit__6__6",
                "QPlainTextEdit__2__2" }));
        QCOMPARE(stored("SELECT value FROM tMain WHERE id = 3"), QStringList { "Renamed" });
        QCOMPARE(f->tree->indexOf(3).data().toString(), QStringLiteral("Renamed"));
        QCOMPARE(f->fieldFrame->findChild<QLineEdit*>("editKey__1__0")->text(), QStringLiteral("Renamed"));
        QCOMPARE(f->fieldFrame->fields.value(0)->value, QStringLiteral("Renamed"));
        // Untouched fields kept their stored forms, the event's day and month with their zeros.
        QCOMPARE(stored("SELECT eventDate || ' ' || eventTime FROM tEvent"), QStringList { "05.03 0930" });
        QCOMPARE(stored("SELECT value FROM tDateTime"), QStringList { "20240315 0930" });
        QCOMPARE(catalogue()->rescanned, QStringList { bookName });

        // Delta has no event: its save scans nothing. The same editor shows only Delta's row.
        catalogue()->rescanned.clear();
        answer = [&](QDialog* dialog) {
            auto* editor = qobject_cast<editRecordDlg*>(dialog);
            rows = QStringList { QString::number(editor->findChildren<QLabel*>().size()) };
            click(editor, "ctrl_Save");
            return editor->result();
        };
        doubleClickRecord(2);
        QCOMPARE(dialogs, (QStringList { "editRecordDlg", "editRecordDlg" }));
        QCOMPARE(rows, QStringList { "1" });
        QCOMPARE(catalogue()->rescanned, QStringList());
    }

    // A double-click into a Text field of the pane opens the editor on that field's selection; Cancel sends
    // nothing. The Edit button opens it on the key.
    void paneFieldAndEditButtonOpenTheEditor()
    {
        formBook* f = open();
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        QSignalSpy requests(f, &BookFormPage::RequestData);
        QString selected;
        answer = [&](QDialog* dialog) {
            auto* editor = qobject_cast<editRecordDlg*>(dialog);
            selected = editor->findChild<QPlainTextEdit*>("QPlainTextEdit__2__2")->textCursor().selectedText();
            click(editor, "ctrl_Cancel");
            return editor->result();
        };
        emit f->fieldFrame->FieldDblClicked(2, 6, 10);
        QCOMPARE(selected, QStringLiteral("line"));
        QCOMPARE(requests.count(), 0);

        answer = [&](QDialog* dialog) {
            selected = qobject_cast<editRecordDlg*>(dialog)->findChild<QLineEdit*>("QLineEdit__1__0")->text();
            return int(QDialog::Rejected);
        };
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QCOMPARE(selected, QStringLiteral("Every field"));
        QCOMPARE(requests.count(), 0);
    }

    // While the record chosen last has not arrived, the pane still holds the record before it: the editor
    // waits for the answer instead of saving the one record's fields into the other.
    void editorWaitsForTheRecordChosen()
    {
        formBook* f = open();
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        // The request for Delta goes nowhere yet, as on the road to a remote book.
        QVERIFY(disconnect(f, &BookFormPage::RequestData, window.get(), nullptr));
        QVERIFY(f->tree->gotoRecord(2));
        QCOMPARE(f->fieldFrame->fields.size(), 8);
        QString key;
        answer = [&](QDialog* dialog) {
            key = qobject_cast<editRecordDlg*>(dialog)->findChild<QLineEdit*>("QLineEdit__1__0")->text();
            return int(QDialog::Rejected);
        };
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QCOMPARE(dialogs, QStringList());
        // Delta's answer: a record without fields.
        f->response(Enums::RC_GetRecord, QByteArray());
        QCOMPARE(dialogs, QStringList { "editRecordDlg" });
        QCOMPARE(key, QStringLiteral("Delta"));
    }

    // An event switched from daily to another kind has no date yet. The editor shows today (or the first day),
    // unmarked, and a save that leaves it alone stores what it shows, so that the reminder scan places the event.
    // Both dialogs run their own exec(), driven by keys and clicks.
    void eventSwitchedFromDailyStoresTheDateShown_data()
    {
        QTest::addColumn<int>("keyPresses");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("date");
        QTest::newRow("once") << -1 << 0 << QString();
        QTest::newRow("monthly") << 1 << 2 << "1";
        QTest::newRow("yearly") << 2 << 3 << "1.1";
    }
    void eventSwitchedFromDailyStoresTheDateShown()
    {
        QFETCH(int, keyPresses);
        QFETCH(int, repeat);
        QFETCH(QString, date);
        formBook* f = open({ QStringLiteral("UPDATE tEvent SET repeat = 1, eventDate = ''") });
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        const QDate today = utility->today();
        QDate shown;
        bool isMarked = true;
        const RealDialogs real(answerer());
        ModalDriver user;
        user.then<modalFieldProp>([&](modalFieldProp* properties) {
                auto* repeatBox = properties->findChild<QComboBox*>("boxRepeat");
                repeatBox->setFocus();
                for (int i = 0; i < qAbs(keyPresses); ++i)
                    QTest::keyClick(repeatBox, keyPresses < 0 ? Qt::Key_Up : Qt::Key_Down);
                click(properties, "ctrl_Save");
            })
            .then<editRecordDlg>([&](editRecordDlg* editor) {
                auto* event = editor->findChild<ctrlEvent*>();
                auto* dateBox = event->findChild<QDateEdit*>("dateEdit");
                auto* dayBox = event->findChild<QComboBox*>("boxDay");
                shown = dateBox->date();
                isMarked = dateBox->styleSheet().contains(QLatin1String(Theme::invalidBackground))
                    || dayBox->styleSheet().contains(QLatin1String(Theme::invalidBackground));
                click(editor, "ctrl_Save");
            });
        // The event's header in the pane opens its properties, as a user double-clicks it.
        QLabel* header = nullptr;
        QTRY_VERIFY((header = f->fieldFrame->findChild<QLabel*>(QStringLiteral("QLabel__8__7"))));
        QTest::mouseDClick(header, Qt::LeftButton);
        QCOMPARE(
            stored("SELECT repeat || '|' || eventDate FROM tEvent"), QStringList { QString::number(repeat) + '|' });
        doubleClickRecord(3);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        const QString expected = date.isEmpty() ? today.toString(QStringLiteral("dd.MM.yyyy")) : date;
        QCOMPARE(stored("SELECT eventDate || ' ' || eventTime FROM tEvent"), QStringList { expected + " 0930" });
        QVERIFY2(!isMarked, "a date to be written is not marked as unreadable");
        QCOMPARE(shown, today);

        QVector<EventRow> rows;
        {
            QSqlDatabase db = TestBook::connection(bookFile(), QLatin1String(checkConnection));
            if (db.open())
                rows = bookDb::activeEvents(db, false);
        }
        TestBook::drop(QLatin1String(checkConnection));
        const QVector<EventSchedule> events = EventSchedule::schedule(rows, QDateTime(today, QTime(8, 0)));
        QCOMPARE(events.size(), 1);
        QVERIFY(events.first().eventTime.isValid());
        QCOMPARE(events.first().eventTime.time(), QTime(9, 30));
    }

    // The pane's request for a field's properties opens the dialog; its save reaches the book, the pane shows
    // the new header, and an event's new repeat has the reminders scanned again.
    void fieldPropertiesFromThePane()
    {
        formBook* f = open();
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        answer = [&](QDialog* dialog) {
            auto* properties = qobject_cast<modalFieldProp*>(dialog);
            if (!properties)
                return int(QDialog::Rejected);
            QLineEdit* header = properties->findChild<QLineEdit*>("editHeader");
            header->selectAll();
            QTest::keyClicks(header, "Anniversary");
            properties->findChild<QComboBox*>("boxRepeat")->setCurrentIndex(2);
            click(properties, "ctrl_Save");
            return int(QDialog::Accepted);
        };
        emit f->fieldFrame->OpenFieldProp(3, 7, f->fieldFrame->fields.value(7));
        QCOMPARE(dialogs, QStringList { "modalFieldProp" });
        QCOMPARE(stored("SELECT name || ' ' || repeat FROM tEvent"), QStringList { "Anniversary 2" });
        QCOMPARE(f->fieldFrame->fields.value(7)->name, QStringLiteral("Anniversary"));
        QCOMPARE(catalogue()->rescanned, QStringList { bookName });
    }

    // Two fields of one place, as an older host's concurrent new fields left them (a second string at the place of
    // Site, a number at that of Notes), every dialog in its own loop: the editor shows both rows of each place; the
    // number is saved alone; a change of one of the two strings, which a save could not tell apart, is refused in
    // words before anything is sent, the editor staying open with it.
    void twoFieldsOfOnePlaceAreEditedEachAlone()
    {
        formBook* f
            = open({ QStringLiteral("INSERT INTO tString (recId, sequence, name, value) VALUES (3, 1, 'Mirror', "
                                    "'www.mirror.org')"),
                QStringLiteral("INSERT INTO tNumber (recId, sequence, name, value) VALUES (3, 2, 'Pages', '12')") });
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        QSignalSpy requests(f, &BookFormPage::RequestData);
        QStringList headers;
        QStringList told;
        QString kept;
        const RealDialogs real(answerer());
        ModalDriver user;
        user.then<editRecordDlg>([&](editRecordDlg* editor) {
                for (QLabel* label : editor->findChildren<QLabel*>())
                    headers << label->text();
                for (ctrlNumber* number : editor->findChildren<ctrlNumber*>()) {
                    if (number->accessibleName() != QLatin1String("Pages"))
                        continue;
                    auto* box = static_cast<QLineEdit*>(number->valueBox());
                    box->selectAll();
                    QTest::keyClicks(box, "13");
                }
                click(editor, "ctrl_Save");
            })
            .then<editRecordDlg>([&](editRecordDlg* editor) {
                const QList<QLineEdit*> sites = editor->findChildren<QLineEdit*>("QLineEdit__1__1");
                if (sites.size() != 2)
                    return;
                sites.at(1)->selectAll();
                QTest::keyClicks(sites.at(1), "www.other.org");
                requests.clear();
                click(editor, "ctrl_Save");
                kept = editor->isVisible() ? sites.at(1)->text() : QString();
                click(editor, "ctrl_Cancel");
            })
            .then<QMessageBox>([&](QMessageBox* box) {
                told << box->text();
                QTest::keyClick(box, Qt::Key_Return);
            });
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QVERIFY(f->fieldFrame->fields.contains(0));
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        for (const char* header : { "Site", "Mirror", "Notes", "Pages", "Price" })
            QVERIFY2(headers.contains(QLatin1String(header)), header);
        QCOMPARE(stored("SELECT name || '=' || value FROM tNumber ORDER BY sequence"),
            (QStringList { "Pages=13", "Price=42" }));
        QCOMPARE(told,
            QStringList { "The record was not saved.\nTwo fields of the record share one place; a new field in the "
                          "record gives each a place of its own" });
        QCOMPARE(kept, QStringLiteral("www.other.org"));
        for (const QList<QVariant>& request : qAsConst(requests))
            QVERIFY(request.at(0).value<Enums::RCode>() != Enums::RC_SaveRecord);
        QCOMPARE(
            stored("SELECT value FROM tString ORDER BY rowid"), (QStringList { "www.example.org", "www.mirror.org" }));
    }

    // The record editor, the field properties and the record properties through their own exec(), closed as
    // a user closes them; the editor stays with the form for the next record, the other two are gone.
    void recordDialogsThroughTheirOwnExec()
    {
        formBook* f = open();
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        QSignalSpy requests(f, &BookFormPage::RequestData);
        const RealDialogs real(answerer());
        ModalDriver user;
        user.then<editRecordDlg>([](editRecordDlg* editor) { QTest::keyClick(editor, Qt::Key_Escape); })
            .then<modalFieldProp>([](modalFieldProp* properties) { click(properties, "ctrl_Cancel"); })
            .then<modalRecordProp>([](modalRecordProp* properties) { QTest::keyClick(properties, Qt::Key_Escape); });
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        emit f->fieldFrame->OpenFieldProp(3, 7, f->fieldFrame->fields.value(7));
        f->openRecordProperties();
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(requests.count(), 0);
        QCOMPARE(f->findChildren<editRecordDlg*>().size(), 1);
        QTRY_VERIFY(f->findChildren<modalFieldProp*>().isEmpty() && f->findChildren<modalRecordProp*>().isEmpty());
    }

    // The editor's link box suggests the book's records in the order a Russian reader expects, Ё with Е and
    // case ignored, whatever their order in the tree; it once offered them as the tree holds them.
    void linkSuggestionsFollowTheOrderOfNames()
    {
        QStringList changes;
        int sequence = 4;
        for (const char* name :
            { "Ёжик в тумане", "Ангелина", "Елена Смирнова", "ёлка на Новый год", "Иван Петров", "Ёлка" })
            changes << QStringLiteral("INSERT INTO tMain (parId, sequence, value) VALUES (0, %1, '%2')")
                           .arg(sequence++)
                           .arg(QString::fromUtf8(name));
        translator.currentLanguage = QStringLiteral("ru");
        formBook* f = open(changes);
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        const RealDialogs real(answerer());
        QStringList offered;
        ModalDriver user;
        user.then<editRecordDlg>([&](editRecordDlg* editor) {
            auto* link = editor->findChild<QLineEdit*>("QLineEdit__5__5");
            QTest::mouseClick(link, Qt::LeftButton);
            link->selectAll();
            // A key of the Russian layout: its text, as the keyboard gives it.
            QTest::sendKeyEvent(QTest::Click, link, Qt::Key_unknown, QStringLiteral("н"), Qt::NoModifier);
            QAbstractItemView* suggestions = link->completer()->popup();
            if (QTest::qWaitFor([&] { return suggestions->isVisible(); }))
                for (int row = 0; row < suggestions->model()->rowCount(); ++row)
                    offered << suggestions->model()->index(row, 0).data().toString();
            click(editor, "ctrl_Cancel");
        });
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        translator.currentLanguage = QStringLiteral("en");
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(offered,
            (QStringList { QStringLiteral("Ангелина"), QStringLiteral("Ёжик в тумане"),
                QStringLiteral("Елена Смирнова"), QStringLiteral("ёлка на Новый год"),
                QStringLiteral("Иван Петров") }));
    }

    // A link box's list of suggestions goes with its editor, however the editor ends: nothing of it is left over
    // the main window to take the next key press.
    void linkSuggestionsCloseWithTheEditor_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("Ctrl+S") << int(EditorEnd::SaveKeys);
        QTest::newRow("Save") << int(EditorEnd::SaveButton);
        QTest::newRow("Cancel") << int(EditorEnd::CancelButton);
        QTest::newRow("Escape") << int(EditorEnd::EscapeKey);
        QTest::newRow("close button") << int(EditorEnd::CloseButton);
        QTest::newRow("the window opens another book") << int(EditorEnd::OtherBook);
    }
    void linkSuggestionsCloseWithTheEditor()
    {
        QFETCH(int, way);
        const QString other = books() + QStringLiteral("/Other");
        QDir().mkpath(other);
        if (!QFile::exists(BookFolder::databasePath(other)))
            makeBook(BookFolder::databasePath(other));
        formBook* f = open();
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(3));
        const QPointer<formBook> left(f);
        const RealDialogs real(answerer());
        QPointer<QWidget> suggestions;
        bool wasShown = false;
        ModalDriver user;
        user.then<editRecordDlg>([&](editRecordDlg* editor) {
            auto* link = editor->findChild<QLineEdit*>("QLineEdit__5__5");
            QTest::mouseClick(link, Qt::LeftButton);
            link->selectAll();
            QTest::keyClicks(link, QStringLiteral("l"));
            suggestions = link->completer()->popup();
            wasShown = QTest::qWaitFor([&] { return suggestions->isVisible(); });
            // The keyboard belongs to the list while it is up, as on the screen.
            QWidget* keys = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : link;
            switch (EditorEnd(way)) {
            case EditorEnd::SaveKeys:
                QTest::keySequence(keys, QKeySequence::Save);
                break;
            case EditorEnd::SaveButton:
                click(editor, "ctrl_Save");
                break;
            case EditorEnd::CancelButton:
                click(editor, "ctrl_Cancel");
                break;
            case EditorEnd::EscapeKey:
                // The first Escape may only close the list; the second then closes the editor.
                QTest::keyClick(keys, Qt::Key_Escape);
                if (editor->isVisible())
                    QTest::keyClick(
                        QApplication::activePopupWidget() ? QApplication::activePopupWidget() : editor, Qt::Key_Escape);
                break;
            case EditorEnd::CloseButton:
                editor->close();
                break;
            case EditorEnd::OtherBook:
                window->openBook(QStringLiteral("Other"), -1);
                break;
            }
        });
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QVERIFY(wasShown);
        QTRY_VERIFY2(!suggestions || !suggestions->isVisible(), "the suggestions stay on the screen");
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        const bool saves = way == int(EditorEnd::SaveKeys) || way == int(EditorEnd::SaveButton);
        QCOMPARE(stored("SELECT value FROM tLink"), QStringList { saves ? "l" : "Alpha" });
        // The form of the book left goes once the click that opened its editor has returned.
        if (way == int(EditorEnd::OtherBook)) {
            QCOMPARE(window->currentBook(), QStringLiteral("Other"));
            QTRY_VERIFY(left.isNull());
        }
    }
};

QTEST_MAIN(testRecordEditing)
#include "testRecordEditing.moc"
