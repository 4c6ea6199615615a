// The record pane: the record answer read into rows (types, order, colours, names, the key row), the
// displays of each field type, texts with links and pictures, the header column, and what the user does on
// it: double-clicks, the context menu with its question, and dropping a field type between two rows.
#include "bookstore/omfield.h"
#include "bookstore/requestpayload.h"
#include "fields/ctrllink.h"
#include "fields/ctrlstring.h"
#include "shell/mainwindow.h"
#include "tests/support/peakmemory.h"
#include "tests/support/settledlayout.h"
#include "tests/support/testimage.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/dragsource.h"
#include "workspace/dropindicator.h"
#include "workspace/recordtemplate.h"
#include "workspace/recordtext.h"
#include "workspace/smartframe.h"
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Each cell starts with one character that says what it holds: 0 the sequence, 1 the name, 2 the
// value, 3 the colour, and letters for what a type has beyond that. So "242" is the value 42, and
// row(3, {"02", "1Price", "242"}) is a number field named Price at place 2. No separator follows
// the last cell.
QString row(int type, const QStringList& cells)
{
    return QString::number(type) + RequestPayload::itemSeparator + cells.join(RequestPayload::itemSeparator);
}

// An empty list gives an empty text, which the pane takes as a record with nothing but its key.
QString answerOf(const QStringList& rows)
{
    return rows.join(RequestPayload::rowSeparator);
}

// One record with a field of every type, in the order the book store answers (by type, then sequence).
QString everyFieldType()
{
    // The sequences run from 1 to 7 without a gap, so a row's place in the layout can be worked
    // out from them. Type 7 is missing on purpose: the parser makes no field of it, as
    // answerTextToFieldObjects() shows.
    return answerOf({ row(1, { "01", "1Site", "2www.example.org", "3#ffeecc" }),
        row(2, { "02", "1Notes", "2Call www.example.org\nor https://example.net" }),
        row(3, { "03", "1Price", "242", "a7" }), row(4, { "04", "1Due", "220240315 0930" }),
        row(5, { "05", "1See", "2ann" }), row(6, { "06", "1Tags", "2home, work" }),
        row(8, { "07", "1Meeting", "2Bring the papers", "a15.03", "b0930", "c1", "d3", "e2", "f1", "g1", "i2" }) });
}
} // namespace

// Tests build a pane with pane(), feed it an answer text made by row() and answerOf(), and look up
// the resulting widgets by object name. No book is asked: what the pane wants from outside comes
// out as signals, which spies record. Message boxes and drag sources are replaced by the hooks set
// in initTestCase(), so questions are answered through answerBox and drags start from dragSource.
// The one main window is shared by all tests.
class TestRecordPane : public QObject, private WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Texts of the message boxes answered since init(), in the order they came.
    QStringList questions;
    // Decides the button for the next question and runs while the pane waits for the answer. Tests
    // put lambdas here that refer to their own locals, so init() sets the default back before the
    // next test. Without a choice by the test the answer is No, and nothing is deleted.
    std::function<int(QMessageBox*)> answerBox = [](QMessageBox*) { return int(QMessageBox::No); };
    // The object that a simulated drag seems to come from; null means a drag with no known source.
    // Tests point it at a local object and set it back to null before that object goes.
    QObject* dragSource = nullptr;

    // The pane knows its record but has no rows yet; these appear with loadRecord(). The default
    // id 5 is also the folder name that the picture tests use. The size is fixed because the drop
    // tests work with positions in the pane.
    std::unique_ptr<smartFrame> pane(int recId = 5, const QString& keyColor = QString())
    {
        auto frame = std::make_unique<smartFrame>(nullptr, window.get(), QStringLiteral("Pane"));
        frame->setRecord(recId, QStringLiteral("Ann Smith"), QStringLiteral("Name"), keyColor, false);
        frame->resize(600, 500);
        return frame;
    }
    // Row widgets are named by class, field type and sequence: "QLabel__3__2" is the header of the
    // type 3 field at place 2, and place 0 is the key row. The result is null when no such widget
    // exists, and several tests rely on that to show that a row is absent.
    template<typename T> static T* named(QWidget* frame, const QString& name) { return frame->findChild<T*>(name); }
    // A 30 x 20 picture attached to the pane's record as "dot.png".
    bool saveRecordPicture() const
    {
        // The folder ends in 5, the record id that pane() uses by default. For a pane of another
        // record the picture would not be found.
        const QDir folder(window->bookDir(QStringLiteral("Pane"), true).filePath(QStringLiteral("_files/5")));
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        return QDir().mkpath(folder.path()) && picture.save(folder.filePath(QStringLiteral("dot.png")));
    }
    // A new pane showing one Text field (its value cell "2..."), laid out and painted as the user sees it; the
    // peak memory that took, in `growth`.
    std::unique_ptr<smartFrame> paneShowingText(const QString& valueCell, qint64* growth)
    {
        // The peak is reset before the starting value is read, so that memory used by an earlier
        // test does not hide what this pane needs.
        PeakMemory::reset();
        const qint64 before = PeakMemory::residentBytes();
        auto frame = pane();
        frame->loadRecord(answerOf({ row(2, { "01", "1Text", valueCell }) }));
        frame->show();
        // Asking for the document size makes Qt lay the text out now, and that is when pictures
        // and style sheets named in it are requested. The grab after it also covers what painting
        // alone would ask for.
        if (auto* browser = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__1")))
            browser->document()->size();
        frame->grab();
        *growth = PeakMemory::residentBytes() - before;
        return frame;
    }
    // Opens the context menu of a row and lets `act` work on it while it is open.
    static void openMenu(QWidget* rowFrame, const std::function<void(QMenu*)>& act)
    {
        // The menu runs its own event loop inside the emit below, so the work on it has to be
        // queued beforehand. The timer fires once that loop runs, and the emit returns after the
        // menu has closed. Results that act stored can therefore be read right after openMenu().
        QTimer::singleShot(0, [act] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            act(menu);
            if (menu->isVisible())
                menu->close();
        });
        emit rowFrame->customContextMenuRequested(QPoint(5, 5));
    }
    // Entries are found by their shown text, so the caller has to use the interface language in
    // force. Null means that no entry has that text.
    static QAction* action(QMenu* menu, const QString& text)
    {
        for (QAction* entry : menu->actions()) {
            if (entry->text() == text)
                return entry;
        }
        return nullptr;
    }
    // A field-type drag over the pane, from the form's toolbox unless told otherwise, dropped at y.
    bool dropType(smartFrame* frame, const QString& typeName, int y, int x = 100)
    {
        // The data object stays with this function: Qt's drag events only point at it, so it is
        // deleted on both ways out.
        QMimeData* data = RecordTemplate::fieldDragData(typeName);
        // A drop is a sequence of enter, move and drop, and the pane sees them in the order a real
        // drag sends them. Qt sends no further drag events to a widget that refused the enter, so
        // a refusal ends the simulation here. The result is true only if enter and drop were both
        // accepted.
        QDragEnterEvent enter(QPoint(x, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &enter);
        if (!enter.isAccepted()) {
            delete data;
            return false;
        }
        QDragMoveEvent move(QPoint(x, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &move);
        QDropEvent drop(QPointF(x, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &drop);
        delete data;
        return drop.isAccepted();
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // The signals of the pane carry these types, and QSignalSpy can store them only once they
        // are registered.
        qRegisterMetaType<Enums::FieldType>("Enums::FieldType");
        qRegisterMetaType<omField*>("omField*");
        // Expected texts such as "15.03.2024" rest on this format.
        utility->dateFormat = QStringLiteral("dd.MM.yyyy");
        // Stands in for the user at every dialog: a message box has its text recorded and is
        // answered by answerBox, any other dialog is rejected. Without it a question would wait
        // for a click that never comes.
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                questions << box->text();
                return answerBox(box);
            }
            return int(QDialog::Rejected);
        });
        window = std::make_unique<MainWindow>();
        // The lambda reads the member when a drag arrives, so a test can change the source between
        // two drops without setting the lookup again.
        DragSource::setLookup([this](const QDropEvent*) { return dragSource; });
    }
    void cleanupTestCase()
    {
        // The lookup refers to this test object, so it is taken away before the object ends.
        DragSource::setLookup({});
        window.reset();
    }
    void init()
    {
        // Tests compare the whole list of questions, so one left from an earlier test would fail
        // them.
        questions.clear();
        answerBox = [](QMessageBox*) { return int(QMessageBox::No); };
    }

    void answerTextToFieldObjects()
    {
        // The rows mix good input with input that has to be ignored: a number and an event with
        // their extra cells, one place used twice, the types 7 and 12, a row with nothing but its
        // sequence, an empty row, a row without a sequence, a cell that starts with a character
        // outside the known keys, and a sequence that is no number.
        const QString answer = answerOf({ row(3, { "02", "1Price", "242", "3#112233", "a9" }),
            row(8, { "04", "1Bell", "2note", "a15.03", "b0930", "c0", "d3", "e10", "f1", "g2", "i0", "h9" }),
            row(8, { "05", "b2599" }), row(1, { "01", "1First" }), row(1, { "01", "1Second" }),
            row(7, { "09", "1Files", "2x" }), row(12, { "08", "1Strange", "2x" }), row(1, { "03" }), "",
            row(6, { "1NoSequence", "2a" }), row(1, { "06", QStringLiteral("\u04311Cyrillic key"), "2v" }),
            row(4, { "0x", "2y" }) });
        const QMap<int, omField*> fields = RecordText::parse(answer);
        // Places 3, 8 and 9 are missing because their rows give no field. The row without a
        // sequence ends up at -1. Place 1 occurs once although two rows name it, and the later row
        // wins in this map.
        QCOMPARE(fields.keys(), (QList<int> { -1, 0, 1, 2, 4, 5, 6 }));
        QCOMPARE(fields.value(1)->name, QStringLiteral("Second"));
        QCOMPARE(fields.value(2)->type, 3);
        QCOMPARE(fields.value(2)->color, QStringLiteral("#112233"));
        // The cell letter a depends on the type: "a9" is the extra number of a number field, while
        // "a15.03" below is the date of an event. The casts are valid only because the type
        // decides which class the parser creates.
        QCOMPARE(static_cast<omNumberField*>(fields.value(2))->extra, 9);
        const auto* bell = static_cast<omEventField*>(fields.value(4));
        QCOMPARE(bell->eventDate, QStringLiteral("15.03"));
        // Four digits that form a time are read with a colon, "0930" as "09:30". "2599" forms none
        // and is kept unchanged, as the check on field 5 shows.
        QCOMPARE(bell->eventTime, QStringLiteral("09:30"));
        QCOMPARE(bell->state, 0);
        QCOMPARE(bell->repeat, 3);
        // The digits after the letters d, e, f, g and i give 3, 10, 1, 2 and 0, and "e10" shows
        // that a number may have more than one digit.
        QCOMPARE(bell->remindIn, 10);
        QCOMPARE(bell->remindInUnit, 1);
        QCOMPARE(bell->actual, 2);
        QCOMPARE(bell->actualUnit, 0);
        QCOMPARE(static_cast<omEventField*>(fields.value(5))->eventTime, QStringLiteral("2599"));
        QCOMPARE(fields.value(-1)->name, QStringLiteral("NoSequence"));
        // The name cell of this row begins with a Cyrillic letter instead of the digit 1, so the
        // name stays empty although the field itself is kept.
        QCOMPARE(fields.value(6)->name, QString());
        // "0x" does not read as a number: sequence 0.
        QCOMPARE(fields.value(0)->type, 4);
        // The parser hands its objects to the caller, who has to free them.
        qDeleteAll(fields);
    }

    void emptyAnswerShowsTheKeyRowAlone()
    {
        auto frame = pane(5, QStringLiteral("#aabbcc"));
        frame->loadRecord(QString());
        auto* key = named<QFrame>(frame.get(), QStringLiteral("QFrame__1__0"));
        QVERIFY(key && key->isVisibleTo(frame.get()));
        QCOMPARE(named<QLineEdit>(frame.get(), QStringLiteral("editKey__1__0"))->text(), QStringLiteral("Ann Smith"));
        QCOMPARE(named<QLabel>(frame.get(), QStringLiteral("labelKey__1__0"))->text(), QStringLiteral("Name"));
        // The key colour paints the whole row, and a margin of 1 keeps a coloured rim visible
        // around the key widgets. The second half of the test shows that both go away together
        // with the colour.
        QCOMPARE(key->styleSheet(), QStringLiteral("QFrame {background-color: #aabbcc; }"));
        QCOMPARE(key->layout()->contentsMargins(), QMargins(1, 1, 1, 1));
        // The key is kept as a field at place 0, so an empty record still has one entry.
        QCOMPARE(frame->fields.size(), 1);
        QCOMPARE(frame->fields.value(0)->value, QStringLiteral("Ann Smith"));
        auto* layout = static_cast<QVBoxLayout*>(frame->layout());
        // A layout item without a widget is a stretch. It takes the free height, so a pane with
        // few rows keeps them at the top.
        QVERIFY2(!layout->itemAt(layout->count() - 1)->widget(), "no stretch at the end");

        // Setting the record again restyles the key row that is already there; no new loadRecord()
        // is needed, and the pointer to the row stays usable.
        frame->setRecord(5, QStringLiteral("Ann"), QStringLiteral("Name"), QString(), true);
        QCOMPARE(key->styleSheet(), QString());
        QCOMPARE(key->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    }

    void everyFieldTypeGetsItsDisplay()
    {
        auto frame = pane();
        // Plays the part of the book for link fields. The value "ann" of field 5 finds two
        // records, and each title maps to the id that a jump to it has to carry.
        frame->setLinkTargetSource([](const QString& text) {
            QMultiMap<QString, int> found;
            if (text == QLatin1String("ann")) {
                found.insert(QStringLiteral("Anna"), 11);
                found.insert(QStringLiteral("JOANNE"), 12);
            }
            return found;
        });
        frame->loadRecord(everyFieldType());
        QCOMPARE(frame->fields.keys(), (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
        // The middle number is the type and the last one the place, so "QFrame__8__7" is the event
        // at place 7. Type and place agree for the first six only by the way the test record is
        // built.
        for (const auto& name : { "QFrame__1__1", "QFrame__2__2", "QFrame__3__3", "QFrame__4__4", "QFrame__5__5",
                 "QFrame__6__6", "QFrame__8__7", "QLabel__3__3", "QLabel__8__7" })
            QVERIFY2(named<QFrame>(frame.get(), QLatin1String(name)) || named<QLabel>(frame.get(), QLatin1String(name)),
                name);
        QCOMPARE(named<QFrame>(frame.get(), QStringLiteral("QFrame__1__1"))->styleSheet(),
            QStringLiteral("QFrame {background-color: #ffeecc; }"));
        QVERIFY(named<ctrlString>(frame.get(), QStringLiteral("QLineEdit__1__1")));

        auto* price = named<QLineEdit>(frame.get(), QStringLiteral("QLineEdit__3__3"));
        // The cell "242" holds the key character 2 and the value 42.
        QCOMPARE(price->text(), QStringLiteral("42"));
        QVERIFY(price->alignment() & Qt::AlignRight);
        QCOMPARE(price->maximumWidth(), 120);
        QVERIFY(price->isReadOnly());
        QCOMPARE(named<QLabel>(frame.get(), QStringLiteral("QLabel__3__3"))->text(), QStringLiteral("Price"));
        // The stored "20240315 0930" is shown in the program's date format, with a colon in the
        // time.
        QCOMPARE(named<QLineEdit>(frame.get(), QStringLiteral("QLineEdit__4__4"))->text(),
            QStringLiteral("15.03.2024 09:30"));
        QCOMPARE(
            named<QLineEdit>(frame.get(), QStringLiteral("QLineEdit__6__6"))->text(), QStringLiteral("home, work"));

        auto* text = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__2"));
        QVERIFY(text);
        // The viewport carries the place in its name, since mouse events in a text arrive at the
        // viewport and not at the browser.
        QCOMPARE(text->viewport()->objectName(), QStringLiteral("QTextBrowserViewPort_2"));
        // The browser must not open links by itself.
        QVERIFY(!text->openExternalLinks());
        QVERIFY(text->toHtml().contains(QLatin1String("href=\"http://example.org\"")));

        auto* link = frame->findChild<ctrlLink*>();
        QVERIFY(link);
        auto* links = link->findChild<QComboBox*>();
        // One entry stands ahead of the two titles found, so the first title is at index 1.
        QCOMPARE(links->count(), 3);
        QCOMPARE(links->itemText(1), QStringLiteral("Anna"));
        QCOMPARE(links->itemText(2), QStringLiteral("JOANNE"));
        QSignalSpy gone(frame.get(), &smartFrame::GotoRecord);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
        // the signal is emitted by hand. Index 2 is JOANNE, whose id 12 has to arrive in
        // GotoRecord.
        links->setCurrentIndex(2);
        emit links->activated(2);
        QCOMPARE(gone.count(), 1);
        QCOMPARE(gone.last().at(0).toInt(), 12);

        auto* comment = named<QPlainTextEdit>(frame.get(), QStringLiteral("QPlainTextEdit__8__7"));
        QCOMPARE(comment->toPlainText(), QStringLiteral("Bring the papers"));
        QStringList eventTexts;
        // The event texts stand in labels without a name of their own, so they are collected from
        // the row that holds the comment. "a15.03" and "b0930" together give "15 march in 09:30",
        // and "c1" gives "active".
        for (QLabel* label : comment->parentWidget()->findChildren<QLabel*>())
            eventTexts << label->text();
        QVERIFY2(eventTexts.contains(QStringLiteral("15 march in 09:30")), qPrintable(eventTexts.join('|')));
        QVERIFY(eventTexts.contains(QStringLiteral("active")));

        // With a Text row the browser takes the free height: no stretch at the end.
        auto* layout = static_cast<QVBoxLayout*>(frame->layout());
        QVERIFY(layout->itemAt(layout->count() - 1)->widget());
        // Rows follow the sequences; each is followed by its bar.
        QCOMPARE(layout->itemAt(2)->widget()->objectName(), QStringLiteral("QFrame__1__1"));
        // The key row and its bar take the items 0 and 1, so the field in row n stands at item 2n
        // with its bar after it: field 1 at 2 and field 7 at 14. An extra widget between the rows
        // would break this count.
        QVERIFY(qobject_cast<dropIndicator*>(layout->itemAt(3)->widget()));
        QCOMPARE(layout->itemAt(14)->widget()->objectName(), QStringLiteral("QFrame__8__7"));
    }

    void headersFormOneColumn()
    {
        auto frame = pane();
        frame->setRecord(5, QStringLiteral("Ann"), QString(), QString(), false);
        // The third and fourth fields have no name, and the fourth has an empty value too. They
        // still get their row, and a row without a header has to keep to the common column.
        frame->loadRecord(answerOf({ row(1, { "01", "1Abcd", "2x" }), row(1, { "02", "1A", "2y" }),
            row(1, { "03", "2z" }), row(3, { "04", "2" + QString() }) }));
        const QString headerStyle = named<QLabel>(frame.get(), QStringLiteral("QLabel__1__1"))->styleSheet();
        // The column is as wide as the widest header followed by two dots. A label with the same
        // style measures that here, so the check does not depend on the font of the machine.
        QLabel probe(QStringLiteral("Abcd.."));
        probe.setStyleSheet(headerStyle);
        probe.adjustSize();
        // Guards the comparisons below, which would also hold if every width were 0.
        QVERIFY(probe.width() > 0);
        // The key label is included although the key has no name here: all values start at the
        // same position only if each header gets this width.
        for (const auto& name : { "QLabel__1__1", "QLabel__1__2", "QLabel__1__3", "labelKey__1__0" })
            QCOMPARE(named<QLabel>(frame.get(), QLatin1String(name))->maximumWidth(), probe.width());
        auto* layout = static_cast<QVBoxLayout*>(frame->layout());
        QVERIFY2(!layout->itemAt(layout->count() - 1)->widget(), "a stretch ends a pane without Text");

        // The widest header sets the column, not the one with the most characters: none is cut.
        frame->loadRecord(answerOf({ row(1, { "01", "1iiiiiiii", "2x" }), row(1, { "02", "1WWWWWWW", "2y" }) }));
        // The first name has eight narrow letters and the second seven wide ones. Choosing the
        // column by character count would take the first and cut the second.
        QLabel wide(QStringLiteral("WWWWWWW.."));
        wide.setStyleSheet(headerStyle);
        wide.adjustSize();
        for (const auto& name : { "QLabel__1__1", "QLabel__1__2" })
            QCOMPARE(named<QLabel>(frame.get(), QLatin1String(name))->maximumWidth(), wide.width());

        frame->loadRecord(answerOf({ row(1, { "01", "2x" }) }));
        // Without any header text the column vanishes, and not even the width of the two dots is
        // left.
        QCOMPARE(named<QLabel>(frame.get(), QStringLiteral("QLabel__1__1"))->maximumWidth(), 0);
    }

    // Two fields of one place, as concurrent new fields of an older host left them: both rows are shown, the second
    // below the first, each under its header in the one column; the record editor is handed the first in the
    // fields and the second beside them, and the second's properties and deletion name the second.
    void twoFieldsOfOnePlaceAreBothShown()
    {
        auto frame = pane();
        frame->setRecord(5, QStringLiteral("Ann"), QString(), QString(), false);
        // Notes and Count both claim place 2. Tags at place 3 shows that the row added in between
        // moves the later ones down and replaces none of them.
        frame->loadRecord(answerOf({ row(1, { "01", "1Name", "2Ann" }), row(2, { "02", "1Notes", "2tent" }),
            row(3, { "02", "1Count", "27" }), row(6, { "03", "1Tags", "2red" }) }));
        auto* layout = static_cast<QVBoxLayout*>(frame->layout());
        QStringList rows;
        // Bars and the stretch are passed over, so the list holds only the rows, in the order the
        // user sees them.
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            if (widget && widget->objectName().startsWith(QLatin1String("QFrame__")))
                rows << widget->objectName();
        }
        QCOMPARE(rows, QStringList({ "QFrame__1__0", "QFrame__1__1", "QFrame__2__2", "QFrame__3__2", "QFrame__6__3" }));
        const int column = named<QLabel>(frame.get(), QStringLiteral("QLabel__2__2"))->maximumWidth();
        QVERIFY(column > 0);
        QCOMPARE(named<QLabel>(frame.get(), QStringLiteral("QLabel__3__2"))->maximumWidth(), column);
        QCOMPARE(named<QLabel>(frame.get(), QStringLiteral("QLabel__3__2"))->text(), QStringLiteral("Count"));
        QCOMPARE(named<QLineEdit>(frame.get(), QStringLiteral("QLineEdit__3__2"))->text(), QStringLiteral("7"));
        // Key, Name, Notes and Tags are in the map. Count has the same place as Notes and is
        // therefore kept in the separate list, together with the place it belongs to.
        QCOMPARE(frame->fields.size(), 4);
        QCOMPARE(frame->fields.value(2)->name, QStringLiteral("Notes"));
        QCOMPARE(frame->samePlaceFields.size(), 1);
        QCOMPARE(frame->samePlaceFields.first().first, 2);
        QCOMPARE(frame->samePlaceFields.first().second->name, QStringLiteral("Count"));

        frame->show();
        QSignalSpy properties(frame.get(), &smartFrame::OpenFieldProp);
        QTest::mouseDClick(named<QLabel>(frame.get(), QStringLiteral("QLabel__3__2")), Qt::LeftButton);
        QCOMPARE(properties.count(), 1);
        // The place 2 fits both fields, so the field object sent along is what tells the receiver
        // which one was clicked.
        QCOMPARE(properties.last().at(2).value<omField*>()->name, QStringLiteral("Count"));
        QSignalSpy deleted(frame.get(), &smartFrame::DeleteField);
        answerBox = [](QMessageBox*) { return int(QMessageBox::Yes); };
        openMenu(named<QFrame>(frame.get(), QStringLiteral("QFrame__3__2")),
            [&](QMenu* menu) { action(menu, QStringLiteral("Delete field"))->trigger(); });
        QCOMPARE(questions, QStringList { QStringLiteral("Delete field <b>Count</b>?") });
        QCOMPARE(deleted.count(), 1);
        // Type and place together point at the second field: both are at place 2, but only Count
        // is a number.
        QCOMPARE(deleted.last().at(1).toInt(), int(Enums::FT_Number));
        QCOMPARE(deleted.last().at(2).toInt(), 2);
        QCOMPARE(deleted.last().at(3).toString(), frame->fieldsLayout);
    }

    void headerNamesAreNoMarkup()
    {
        auto frame = pane();
        frame->loadRecord(answerOf({ row(1, { "01", "1<b>bold</b><img src='x'>", "2v" }) }));
        auto* label = named<QLabel>(frame.get(), QStringLiteral("QLabel__1__1"));
        // A QLabel left to itself guesses whether a text is rich text, and would then show this
        // name in bold and try to load a picture. Plain text shows the characters as they are.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void dateTimeTexts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date and time") << "20240315 0930"
                                       << "15.03.2024 09:30";
        QTest::newRow("date") << "20240315"
                              << "15.03.2024";
        QTest::newRow("time") << "0930"
                              << "09:30";
        // Date and time are judged separately, so an impossible time is left out while the date is
        // still shown. The row after it is the reverse case, with 13 as the month.
        QTest::newRow("bad time") << "20240315 2599"
                                  << "15.03.2024";
        QTest::newRow("bad date") << "20241315 0930"
                                  << "09:30";
        // With neither part readable the display stays empty; the stored word is not shown.
        QTest::newRow("neither") << "noon"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void dateTimeTexts()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(smartFrame::dateTimeText(stored), shown);
    }

    void eventTexts_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("shown");
        // The number of parts in the date decides its form: three are a full date, two a day with
        // a month name, one a day of the month, and none leaves just the time. The word "in"
        // appears only when both date and time are there. More parts than three give an empty
        // text, even with a good time.
        QTest::newRow("once") << "15.03.2024"
                              << "0930"
                              << "15.03.2024 in 09:30";
        QTest::newRow("yearly") << "15.3"
                                << ""
                                << "15 march";
        QTest::newRow("monthly") << "15"
                                 << "0930"
                                 << "15 day in 09:30";
        QTest::newRow("daily") << ""
                               << "0930"
                               << "09:30";
        QTest::newRow("too many parts") << "1.2.3.4"
                                        << "0930"
                                        << "";
    }
    void eventTexts()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, shown);
        auto frame = pane();
        // The state cell is 0, so "off" has to appear beside the date text. In the daily row the
        // date cell is only its key letter, which means an empty date.
        frame->loadRecord(answerOf({ row(8, { "01", "1Bell", "a" + date, "b" + time, "c0" }) }));
        auto* comment = named<QPlainTextEdit>(frame.get(), QStringLiteral("QPlainTextEdit__8__1"));
        QVERIFY(comment);
        QStringList texts;
        for (QLabel* label : comment->parentWidget()->findChildren<QLabel*>())
            texts << label->text();
        // The row with too many parts expects an empty text, so it needs a label that is there and
        // empty.
        QVERIFY2(texts.contains(shown), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("off")));
    }

    void linkify_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("html");
        QTest::newRow("www") << "see www.example.org now"
                             << "see <a href=\"http://example.org\">www.example.org</a> now ";
        QTest::newRow("https") << "https://example.org/a"
                               << "<a href=\"https://example.org/a\">https://example.org/a</a> ";
        // A text without a link is wrapped as a whole, and its line ends become line breaks, which
        // HTML would otherwise show as spaces.
        QTest::newRow("plain") << "line one\nline two"
                               << "<span>line one<br/>line two </span>";
        // A value that starts with a tag after leading spaces is taken as HTML and returned
        // unchanged, spaces included.
        QTest::newRow("html") << " <p><a href=\"x\">x</a></p> "
                              << " <p><a href=\"x\">x</a></p> ";
        QTest::newRow("inside anchor") << "a <a href=\"http://x.org\">http://x.org</a> www.y.org"
                                       << "<span>a <a href=\"http://x.org\">http://x.org</a> www.y.org </span>";
        // The closing bracket ends the second address and stays outside the link.
        QTest::newRow("two") << "http://a.org (www.b.org)"
                             << "<a href=\"http://a.org\">http://a.org</a> (<a href=\"http://b.org\">www.b.org</a>) ";
        // A double quote in an address is escaped in the link target, where it would end the
        // attribute, and left as it is in the visible text.
        QTest::newRow("quote") << "http://a.org\"x"
                               << "<a href=\"http://a.org&quot;x\">http://a.org\"x</a> ";
    }
    void linkify()
    {
        QFETCH(QString, value);
        QFETCH(QString, html);
        QCOMPARE(smartFrame::linkify(value), html);
    }

    // A value longer than the pane lays out shows its beginning and the note that the record editor has the rest,
    // wherever the cut falls: in a run without line ends, across a character of two code units, inside a tag.
    void longValueShowsItsBeginningAndTheNote_data()
    {
        // The run is one code unit shorter than the limit, so the next character decides what
        // happens at the cut.
        const int most = smartFrame::textShownChars;
        const QString run(most - 1, QLatin1Char('a'));
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("beginning");
        // The run and "b" fill the limit exactly; "cdef" falls behind it.
        QTest::newRow("no line end") << run + QStringLiteral("bcdef") << run + QLatin1Char('b');
        // The emoji takes two code units and only the first would fit. Half a pair is no
        // character, so the shown part has to end before it.
        QTest::newRow("a character of two code units at the cut") << run + QStringLiteral("\U0001F600 and more") << run;
        // The paragraph tag and the letters take 3 + (limit - 20) code units, which leaves 17 for
        // a link tag whose beginning alone has 28. The cut therefore falls inside the tag, and
        // none of it may appear as text.
        QTest::newRow("a link of HTML open at the cut") << QStringLiteral("<p>") + run.left(most - 20)
                + QStringLiteral("<a href=\"http://example.org/") + QString(most, QLatin1Char('b'))
                + QStringLiteral("\">x</a></p>") << run.left(most - 20);
    }
    void longValueShowsItsBeginningAndTheNote()
    {
        QFETCH(QString, value);
        QFETCH(QString, beginning);
        QTextDocument document;
        // The text is compared after Qt has read the HTML, so the check is about what the user
        // sees and not about how the markup is closed after the cut.
        document.setHtml(smartFrame::shownText(value));
        const QString note = QStringLiteral("The text goes on: the record editor shows all of it.");
        const QString shown = document.toPlainText();
        QVERIFY2(shown.startsWith(beginning), qPrintable(shown.right(100)));
        // Everything after the beginning has to be the note and nothing else, so a leftover of a
        // cut tag or character would fail here.
        QCOMPARE(shown.mid(beginning.size()).trimmed(), note);
    }

    void textShowsTheRecordsPictures()
    {
        QVERIFY(saveRecordPicture());
        auto frame = pane();
        // The address "pictures/dot.png" in the text leads to the file dot.png in the folder of
        // this record. The link after the picture shows that both are handled in one text.
        frame->loadRecord(answerOf({ row(2, { "01", "1Text", "2<p><img src=\"pictures/dot.png\"/> www.a.org</p>" }) }));
        auto* text = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__1"));
        const QVariant image = text->document()->resource(QTextDocument::ImageResource, QUrl("pictures/dot.png"));
        QCOMPARE(image.value<QImage>().size(), QSize(30, 20));
    }

    // A text of the book names files, a device, a FIFO, the program's resources and addresses as pictures and as
    // a style sheet: nothing outside the record is opened, nothing is held, and the record's own picture shows.
    void textReadsNothingOutsideTheRecord()
    {
        QVERIFY(saveRecordPicture());
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString picture = outside.filePath(QStringLiteral("photo.png"));
        // The size differs from the 30 x 20 of the record's own picture, so a picture loaded from
        // outside can be told apart by its size.
        QImage user(40, 10, QImage::Format_RGB32);
        user.fill(Qt::blue);
        QVERIFY(user.save(picture));
        const QString sheet = outside.filePath(QStringLiteral("sheet.css"));
        QFile sheetFile(sheet);
        QVERIFY(sheetFile.open(QIODevice::WriteOnly) && sheetFile.write("span { color: red }") > 0);
        sheetFile.close();
        const QString fifo = outside.filePath(QStringLiteral("pipe.png"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Without IN_NONBLOCK the read at the end would wait for an event, and in a passing run
        // there is none.
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        // The watch starts after the files are written, so the opens made by the test itself are
        // not reported.
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(outside.path()).constData(), IN_OPEN) >= 0);
        // A reader of the FIFO would wait for a writer for ever: this one comes, and tells that a reader was there.
        std::atomic<bool> isDone { false };
        std::atomic<bool> isFifoRead { false };
        std::thread writer([&] {
            while (!isDone.load()) {
                // Opening a FIFO for writing with O_NONBLOCK fails at once while nobody reads it,
                // so success proves that a reader is there. The open also frees that reader, which
                // turns a would-be hang into a failed check.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    isFifoRead.store(true);
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The text tries each way to name something: absolute paths, a file URL, both spellings of
        // program resources, a web address, a style sheet and a background. Only the last picture
        // belongs to the record. The span with plain text shows at the end that the rest is still
        // displayed.
        const QString text = QStringLiteral("2<link rel=\"stylesheet\" href=\"%3\"/><p style=\"background-image: "
                                            "url(%2)\"><img src=\"/dev/zero\"/><img src=\"%1\"/><img src=\"%2\"/>"
                                            "<img src=\"file://%2\"/><img src=\"/etc/passwd\"/>"
                                            "<img src=\"qrc:/lang/ru/01-interface.lng\"/><img src=\":/x.png\"/>"
                                            "<img src=\"http://127.0.0.1:9/x.png\"/><img src=\"pictures/dot.png\"/>"
                                            "<span>Text</span></p>")
                                 .arg(fifo, picture, sheet);
        qint64 growth = 0;
        const auto frame = paneShowingText(text, &growth);
        auto* browser = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__1"));
        QVERIFY(browser);
        // The pane has been laid out and painted by now, so reads it would make at once are over.
        // The thread is joined before its flag is judged.
        isDone.store(true);
        writer.join();
        QByteArray events(4096, '\0');
        // With no event waiting the read returns -1, and the loop below then makes no turn.
        const ssize_t eventBytes = ::read(watch, events.data(), size_t(events.size()));
        QStringList opened;
        // The kernel packs events one after the other, each a fixed header followed by a name of
        // its own length. The step therefore adds both sizes, and the condition makes sure that a
        // whole header is left.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= eventBytes;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events.constData() + at);
            opened << QString::fromUtf8(event->name);
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
        }
        ::close(watch);
        QVERIFY2(!isFifoRead.load(), "the FIFO the text names was opened");
        QVERIFY2(opened.isEmpty(), qPrintable(QStringLiteral("opened: ") + opened.join(QStringLiteral(", "))));
        // /dev/zero never ends, so reading it as a picture would show as growing memory even if
        // nothing else gave it away.
        QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB more").arg(growth >> 20)));
        QTextDocument* document = browser->document();
        QCOMPARE(document->resource(QTextDocument::ImageResource, QUrl("pictures/dot.png")).value<QImage>().size(),
            QSize(30, 20));
        for (const QString& source : QStringList { picture, QStringLiteral("file://") + picture, "/etc/passwd" }) {
            // Asks the document directly with each spelling, since a picture can be refused while
            // painting and still be handed out on request. An empty image passes because its size
            // is not 40 x 10.
            const QImage shown = document->resource(QTextDocument::ImageResource, QUrl(source)).value<QImage>();
            QVERIFY2(shown.size() != QSize(40, 10), qPrintable(source));
        }
        QVERIFY(document->toPlainText().contains(QStringLiteral("Text")));
    }

    // A small picture file of the record may declare any size: one that would decode to more than the view
    // shows is not decoded (the memory stays), one within the bound shows, and a picture named by many paths is
    // decoded once.
    void picturesDeclaringHugeSizesAreNotDecoded_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<bool>("isShown");
        // 30000 x 30000 are 900 million pixels. Even at one bit each that is about 107 MiB, above
        // the 64 MiB this test allows, while the file itself stays small because one repeated
        // value packs well.
        QTest::newRow("30000 x 30000, 1-bit palette")
            << TestImage::filledPng(30000, 30000, 1, 3) << QSize(30000, 30000) << false;
        QTest::newRow("10000 x 10000, 8-bit colour")
            << TestImage::filledPng(10000, 10000, 8, 2) << QSize(10000, 10000) << false;
        // Fewer pixels than the bound, but 64 bits each.
        QTest::newRow("6000 x 4000, 16-bit with alpha")
            << TestImage::filledPng(6000, 4000, 16, 6) << QSize(6000, 4000) << false;
        // Two million pixels at 4 bytes are about 8 MB, within the bound. Decoded separately for
        // each of the 20 paths they would take about 152 MiB, so the memory check also proves that
        // the picture is decoded once.
        QTest::newRow("2000 x 1000, 8-bit colour")
            << TestImage::filledPng(2000, 1000, 8, 2, 0x80) << QSize(2000, 1000) << true;
    }
    void picturesDeclaringHugeSizesAreNotDecoded()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QSize, declared);
        QFETCH(bool, isShown);
        const QDir folder(window->bookDir(QStringLiteral("Pane"), true).filePath(QStringLiteral("_files/5")));
        QVERIFY(QDir().mkpath(folder.path()));
        QFile file(folder.filePath(QStringLiteral("big.png")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(picture) == picture.size());
        file.close();
        QStringList images;
        // The twenty folder names do not exist. The pictures are found all the same, because the
        // file name at the end of the path is what leads to the record's folder.
        for (int i = 0; i < 20; ++i)
            images << QStringLiteral("<img src=\"copy%1/big.png\"/>").arg(i);
        qint64 growth = 0;
        const auto frame = paneShowingText("2<p>" + images.join(QString()) + "</p>", &growth);
        auto* browser = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__1"));
        QVERIFY(browser);
        // The file is gone before the document is asked, so an image returned below was kept from
        // the layout and not read again.
        QVERIFY(QFile::remove(file.fileName()));
        QTextDocument* document = browser->document();
        const QImage first = document->resource(QTextDocument::ImageResource, QUrl("copy0/big.png")).value<QImage>();
        // For the three large pictures the test needs the size to differ from the declared one; it
        // does not say what is returned instead.
        QCOMPARE(first.size() == declared, isShown);
        const QImage last = document->resource(QTextDocument::ImageResource, QUrl("copy19/big.png")).value<QImage>();
        // Equal cache keys mean that both images share the same pixels, which equal sizes alone
        // would not show.
        if (isShown)
            QCOMPARE(last.cacheKey(), first.cacheKey());
        QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB more").arg(growth >> 20)));
    }

    // Markup nested deeper than any written text is shown as it stands, at once.
    void deeplyNestedTextIsShownAsItStands()
    {
        // 20000 levels in a value that is short enough to arrive in one answer. Reading them as
        // rich text would make Qt build a frame for each level.
        const QString nested = QStringLiteral("<div>").repeated(20000) + QStringLiteral("deep")
            + QStringLiteral("</div>").repeated(20000);
        auto frame = pane();
        frame->loadRecord(answerOf({ row(2, { "01", "1Text", QStringLiteral("2") + nested }) }));
        auto* browser = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__1"));
        QVERIFY(browser);
        // The tags are visible as text, so the value was not read as HTML. The span in front is
        // not part of the value; it is the wrapper that linkify() puts around texts without links.
        QVERIFY(browser->document()->toPlainText().startsWith(QStringLiteral("<span><div><div>")));
        // A text of ordinary depth is still rich text.
        frame->loadRecord(answerOf({ row(2, { "01", "1Text", "2<div><b>bold</b></div>" }) }));
        // The second load builds a new row, so the browser is looked up again and the earlier
        // pointer is not used any more.
        browser = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__1"));
        QCOMPARE(browser->document()->toPlainText().trimmed(), QStringLiteral("bold"));
    }

    // A record of many fields shows its first rows and a line saying how many more there are.
    void manyFieldsShowTheFirstRowsAndALine_data()
    {
        QTest::addColumn<int>("count");
        // The limits come from the pane's own constant, so these two rows stay at the edge when it
        // changes.
        QTest::newRow("as many as shown") << smartFrame::shownFieldRows;
        QTest::newRow("one more") << smartFrame::shownFieldRows + 1;
        QTest::newRow("a thousand") << 1000;
        QTest::newRow("ten thousand") << 10000;
    }
    void manyFieldsShowTheFirstRowsAndALine()
    {
        QFETCH(int, count);
        QStringList rows;
        // Sequences start at 1 because 0 is the key row.
        for (int i = 1; i <= count; ++i)
            rows << row(1, { QStringLiteral("0%1").arg(i), QStringLiteral("1Field %1").arg(i), "2value" });
        auto frame = pane();
        frame->loadRecord(answerOf(rows));
        const int shown = qMin(count, smartFrame::shownFieldRows);
        // The bound concerns widgets only. All fields are read and kept, together with the key, so
        // the record editor can be given the ones that have no row.
        QCOMPARE(frame->fields.size(), count + 1);
        QVERIFY(named<QWidget>(frame.get(), QStringLiteral("QLineEdit__1__%1").arg(shown)));
        // The row right after the last shown one must not exist; looking just there catches a
        // bound that is off by one.
        QWidget* beyond = named<QWidget>(frame.get(), QStringLiteral("QLineEdit__1__%1").arg(shown + 1));
        QVERIFY(!beyond);
        auto* more = named<QLabel>(frame.get(), QStringLiteral("labelMoreFields"));
        // A record that fits exactly gets no line, since it would announce 0 more fields.
        if (count == shown) {
            QVERIFY(!more);
            return;
        }
        QVERIFY(more);
        QCOMPARE(more->text(),
            QStringLiteral("%1 more fields are not shown here: the record editor shows all of them.")
                .arg(count - shown));
    }

    // Fields that share one place (an older host's concurrent new fields, or a hostile answer) count against the
    // same bound, however many share it: the first rows are shown and the line says how many more there are and
    // how many of them the record editor has (it has one field a place). In Russian the counts stand after a colon,
    // where every number reads right: "Ещё 1 полей" and "из них 1 видны" did not.
    void fieldsOfOnePlaceAreBoundToo_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("extraPlace");
        QTest::addColumn<int>("extras");
        QTest::addColumn<int>("shownExtras");
        QTest::addColumn<QString>("line");
        // The pane shows 100 rows: the field that holds place 1 and 99 extras. 9900 of the 10000
        // remain, and each shares a place whose one field is already shown, so the editor has none
        // of them.
        QTest::newRow("ten thousand at place 1") << "en" << 1 << "1" << 9999 << 99
                                                 << "9900 more fields are not shown here: the record editor shows 0 "
                                                    "of them.";
        // Fields without a sequence share one place of their own. All 100 visible rows are extras
        // here, as no regular field exists.
        QTest::newRow("ten thousand without a place")
            << "en" << 0 << "" << 10000 << 100
            << "9900 more fields are not shown here: the record editor shows 0 of them.";
        // The ten extras push later places out: place 1, the extras and places 2 to 90 fill the
        // 100 rows. The remaining 60 are places 91 to 150, which the editor has.
        QTest::newRow("ten below the first of 150 places")
            << "en" << 150 << "1" << 10 << 10
            << "60 more fields are not shown here: the record editor shows all of them.";
        // The first 100 places fill the pane. Left over are 50 places that the editor has and the
        // 10 extras that it has not.
        QTest::newRow("ten below the last of 150 places")
            << "en" << 150 << "150" << 10 << 0
            << "60 more fields are not shown here: the record editor shows 50 of them.";
        // The extra takes one row below place 1, which leaves place 100 as the only one without a
        // row. As the editor has it, the sentence for all of them is used.
        QTest::newRow("Russian, one more, in the editor")
            << "ru" << 100 << "1" << 1 << 1 << "Полей, не показанных здесь: 1; все они видны в редакторе записи.";
        // Place 101 and the extra that shares it are both left out, and the editor has only the
        // first.
        QTest::newRow("Russian, two more, one in the editor")
            << "ru" << 101 << "101" << 1 << 0 << "Полей, не показанных здесь: 2; в редакторе записи из них видно: 1.";
        // The 100 places fill the pane, and the 21 extras of the last one are left over.
        QTest::newRow("Russian, twenty-one more, none in the editor")
            << "ru" << 100 << "100" << 21 << 0 << "Полей, не показанных здесь: 21; в редакторе записи из них видно: 0.";
    }
    void fieldsOfOnePlaceAreBoundToo()
    {
        QFETCH(QString, language);
        QFETCH(int, places);
        QFETCH(QString, extraPlace);
        QFETCH(int, extras);
        QFETCH(int, shownExtras);
        QFETCH(QString, line);
        QStringList rows;
        for (int i = 1; i <= places; ++i)
            rows << row(1, { QStringLiteral("0%1").arg(i), QStringLiteral("1Field %1").arg(i), "2value" });
        // An empty place means that the sequence cell is left out altogether, which is not the
        // same as a cell with an empty number.
        const QString placeCell = extraPlace.isEmpty() ? QString() : QStringLiteral("0") + extraPlace;
        // The extras come last in the answer, yet the pane shows them directly below the field
        // whose place they share.
        for (int i = 0; i < extras; ++i) {
            QStringList cells { QStringLiteral("1Extra %1").arg(i), "2same" };
            if (!placeCell.isEmpty())
                cells.prepend(placeCell);
            rows << row(1, cells);
        }
        translator.currentLanguage = language;
        // The language belongs to the shared translator, and a failed check leaves the function
        // early. The guard sets it back in both cases, so later tests find English texts.
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });
        auto frame = pane();
        frame->loadRecord(answerOf(rows));
        auto* layout = static_cast<QVBoxLayout*>(frame->layout());
        int shownRows = 0;
        int shownBelow = 0;
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            // Only field rows count. Bars, the line at the end and the stretch have other names or
            // no widget, and the key row is not part of the bound.
            if (!widget || !widget->objectName().startsWith(QLatin1String("QFrame__"))
                || widget->objectName() == "QFrame__1__0")
                continue;
            ++shownRows;
            // The header is the first label in the row, and its text tells an extra from a regular
            // field.
            auto* header = widget->findChild<QLabel*>();
            shownBelow += header && header->text().startsWith(QLatin1String("Extra")) ? 1 : 0;
        }
        QCOMPARE(shownRows, smartFrame::shownFieldRows);
        QCOMPARE(shownBelow, shownExtras);
        auto* more = named<QLabel>(frame.get(), QStringLiteral("labelMoreFields"));
        QVERIFY(more);
        QCOMPARE(more->text(), line);
        // The editor is handed one field a place, each of them.
        QCOMPARE(frame->fields.size(), qMax(places, 1) + 1);
    }

    void setKeyTextAndKeyProperties()
    {
        auto frame = pane();
        // Before loadRecord() there is no key row to change, and both calls report that by
        // returning false.
        QVERIFY(!frame->setKeyText(QStringLiteral("New")));
        QVERIFY(!frame->applyKeyFieldProps({ { "name", "N" } }));
        frame->loadRecord(QString());
        QVERIFY(frame->setKeyText(QStringLiteral("New")));
        QCOMPARE(named<QLineEdit>(frame.get(), QStringLiteral("editKey__1__0"))->text(), QStringLiteral("New"));
        QCOMPARE(frame->fields.value(0)->value, QStringLiteral("New"));
        // Only the properties in the hash are applied. The name is not in it and keeps its former
        // value.
        QVERIFY(frame->applyKeyFieldProps({ { "color", "#123456" } }));
        QCOMPARE(frame->fields.value(0)->color, QStringLiteral("#123456"));
        QCOMPARE(frame->fields.value(0)->name, QStringLiteral("Name"));
    }

    void headerDoubleClickOpensProperties()
    {
        auto frame = pane();
        frame->loadRecord(answerOf({ row(1, { "04", "1Phone", "2123" }) }));
        QSignalSpy spy(frame.get(), &smartFrame::OpenFieldProp);
        QTest::mouseDClick(named<QLabel>(frame.get(), QStringLiteral("labelKey__1__0")), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(1).toInt(), 0);
        // The signal carries the pane's own object and not a copy, so the pointers are equal. It
        // is therefore valid only as long as the pane keeps this record.
        QCOMPARE(spy.last().at(2).value<omField*>(), frame->fields.value(0));
        QTest::mouseDClick(named<QLabel>(frame.get(), QStringLiteral("QLabel__1__4")), Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toInt(), 5);
        // The place comes from the sequence 4 in the answer and not from the position of the row,
        // which is the first one below the key.
        QCOMPARE(spy.last().at(1).toInt(), 4);
    }

    void ctrlDoubleClickInATextOpensTheEditorAtTheWord()
    {
        auto frame = pane();
        frame->loadRecord(answerOf({ row(2, { "03", "1Text", "2alpha beta gamma" }) }));
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        auto* text = named<QTextBrowser>(frame.get(), QStringLiteral("QTextBrowser__2__3"));
        QSignalSpy spy(frame.get(), &smartFrame::FieldDblClicked);
        // The position is worked out from the start of the text and the width of "alpha be", which
        // ends in the middle of the second word whatever the font is. The window has to be exposed
        // before the geometry can be trusted.
        const QRect beta = text->cursorRect(QTextCursor(text->document()->findBlockByNumber(0)));
        const QPoint inBeta(
            text->fontMetrics().horizontalAdvance(QStringLiteral("alpha be")) + beta.left(), beta.center().y());
        QTest::mouseDClick(text->viewport(), Qt::LeftButton, Qt::NoModifier, inBeta);
        // The signal may come only after the event loop has run, so a check made at once would
        // pass even if a plain double-click opened the editor.
        QTest::qWait(30);
        QCOMPARE(spy.count(), 0);
        QTest::mouseDClick(text->viewport(), Qt::LeftButton, Qt::ControlModifier, inBeta);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toInt(), 3);
        // "alpha " has six characters, so "beta" starts at 6 and ends before 10. These are the
        // arguments that let the editor select the word.
        QCOMPARE(spy.last().at(1).toInt(), 6);
        QCOMPARE(spy.last().at(2).toInt(), 10);
    }

    void contextMenuOfKeyAndFieldRows()
    {
        auto frame = pane();
        frame->loadRecord(answerOf({ row(3, { "02", "1Price", "212345" }) }));
        frame->show();
        bool deleteEnabled = true;
        // The key row has the same menu as the others with the deletion disabled, since a record
        // cannot be without its key.
        openMenu(named<QFrame>(frame.get(), QStringLiteral("QFrame__1__0")),
            [&](QMenu* menu) { deleteEnabled = action(menu, QStringLiteral("Delete field"))->isEnabled(); });
        QVERIFY2(!deleteEnabled, "the key field offered deletion");

        auto* price = named<QLineEdit>(frame.get(), QStringLiteral("QLineEdit__3__2"));
        auto* priceRow = named<QFrame>(frame.get(), QStringLiteral("QFrame__3__2"));
        bool copyEnabled = true;
        openMenu(priceRow, [&](QMenu* menu) {
            deleteEnabled = action(menu, QStringLiteral("Delete field"))->isEnabled();
            copyEnabled = action(menu, QStringLiteral("Copy"))->isEnabled();
            QCOMPARE(menu->defaultAction()->text(), QStringLiteral("Properties"));
        });
        QVERIFY(deleteEnabled);
        QVERIFY2(!copyEnabled, "Copy without a selection");
        // From position 1, three characters of "12345" are "234", which is what the clipboard has
        // to hold afterwards.
        price->setSelection(1, 3);
        openMenu(priceRow, [&](QMenu* menu) {
            copyEnabled = action(menu, QStringLiteral("Copy"))->isEnabled();
            action(menu, QStringLiteral("Copy"))->trigger();
        });
        QVERIFY(copyEnabled);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("234"));
        // Select all works on the value widget of the row that was clicked, so the whole number is
        // selected and not just the part from before.
        openMenu(priceRow, [&](QMenu* menu) { action(menu, QStringLiteral("Select all"))->trigger(); });
        QCOMPARE(price->selectedText(), QStringLiteral("12345"));
        QSignalSpy properties(frame.get(), &smartFrame::OpenFieldProp);
        openMenu(priceRow, [&](QMenu* menu) { action(menu, QStringLiteral("Properties"))->trigger(); });
        QCOMPARE(properties.count(), 1);
        QCOMPARE(properties.last().at(1).toInt(), 2);

        // No record shown: no menu.
        frame->setRecord(-1, QString(), QString(), QString(), false);
        QVERIFY(!QApplication::activePopupWidget());
        // The signal is emitted directly because openMenu() would fail when no menu appears. The
        // check before it makes sure that no earlier menu is still open.
        emit priceRow->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(!QApplication::activePopupWidget());
    }

    // A field's menu reads in the interface language, in the words a text box's own menu uses ("Выделить всё",
    // "Копировать"); it once offered "Выбрать все" beside Qt's "Выделить всё".
    void fieldMenuSpeaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("Russian") << QStringLiteral("ru")
                                 << QStringList { QStringLiteral("Свойства"), QStringLiteral("Выделить всё"),
                                        QStringLiteral("Копировать"), QStringLiteral("Удалить поле") };
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringList { QStringLiteral("Properties"), QStringLiteral("Select all"),
                                        QStringLiteral("Copy"), QStringLiteral("Delete field") };
    }
    void fieldMenuSpeaksTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, entries);
        // The language is set before the pane is built, so the texts read at either time come out
        // in it.
        translator.currentLanguage = language;
        auto frame = pane();
        frame->loadRecord(answerOf({ row(3, { "02", "1Price", "212345" }) }));
        frame->show();
        QStringList shown;
        openMenu(named<QFrame>(frame.get(), QStringLiteral("QFrame__3__2")), [&shown](QMenu* menu) {
            for (QAction* entry : menu->actions())
                if (!entry->isSeparator())
                    shown << entry->text();
        });
        // Set back before the comparison, so that a mismatch cannot leave the following tests in
        // Russian.
        translator.currentLanguage = QStringLiteral("en");
        QCOMPARE(shown, entries);
    }

    void deletingAFieldAsksFirst()
    {
        auto frame = pane();
        // One name has characters that are special in HTML and the other field has no name at all,
        // which gives the question its two forms.
        frame->loadRecord(answerOf({ row(6, { "02", "1Tags & <more>", "2x" }), row(1, { "03", "2y" }) }));
        frame->show();
        QSignalSpy spy(frame.get(), &smartFrame::DeleteField);
        auto* tagsRow = named<QFrame>(frame.get(), QStringLiteral("QFrame__6__2"));
        QString styleWhileAsked;
        // The callback runs while the question is open, the only moment at which the outline of
        // the row can be seen.
        answerBox = [&](QMessageBox* box) {
            styleWhileAsked = tagsRow->styleSheet();
            return box == nullptr ? 0 : int(QMessageBox::No);
        };
        openMenu(tagsRow, [&](QMenu* menu) { action(menu, QStringLiteral("Delete field"))->trigger(); });
        // The question is rich text because the name is set in bold, so the characters of the name
        // have to be escaped in it.
        QCOMPARE(questions, QStringList { QStringLiteral("Delete field <b>Tags &amp; &lt;more&gt;</b>?") });
        QCOMPARE(styleWhileAsked, QStringLiteral("QFrame { border: 1px solid black; }"));
        // The outline only shows which row is meant, so it is removed after the answer, also after
        // a No.
        QCOMPARE(tagsRow->styleSheet(), QString());
        QCOMPARE(spy.count(), 0);

        answerBox = [](QMessageBox*) { return int(QMessageBox::Yes); };
        openMenu(named<QFrame>(frame.get(), QStringLiteral("QFrame__1__3")),
            [&](QMenu* menu) { action(menu, QStringLiteral("Delete field"))->trigger(); });
        // Without a name the question would have an empty bold part, so the shorter sentence is
        // used.
        QCOMPARE(questions.last(), QStringLiteral("Delete field?"));
        QCOMPARE(spy.count(), 1);
        // Record, type and place of the second field: 5, 1 and 3.
        QCOMPARE(spy.last().at(0).toInt(), 5);
        QCOMPARE(spy.last().at(1).toInt(), 1);
        QCOMPARE(spy.last().at(2).toInt(), 3);
    }

    void answersArrivingWhileAskedDeleteNothingInUse()
    {
        auto frame = pane();
        frame->loadRecord(answerOf({ row(1, { "02", "1Phone", "2123" }) }));
        frame->show();
        QSignalSpy spy(frame.get(), &smartFrame::DeleteField);
        auto* phoneRow = named<QFrame>(frame.get(), QStringLiteral("QFrame__1__2"));
        QPointer<QFrame> watched(phoneRow);
        // A remote book's answer switches the pane to another record while the question is open.
        answerBox = [&](QMessageBox*) {
            // The new record has a field of the same type at the same place. A deletion sent after
            // the Yes would therefore fit a field that the user was never asked about.
            frame->setRecord(6, QStringLiteral("Bob"), QString(), QString(), false);
            frame->loadRecord(answerOf({ row(1, { "02", "1Mail", "2b@x" }) }));
            return int(QMessageBox::Yes);
        };
        openMenu(phoneRow, [&](QMenu* menu) {
            action(menu, QStringLiteral("Delete field"))->trigger();
            // Still inside the menu: the old row is kept until the menu is gone.
            QVERIFY(watched);
        });
        // The answer was Yes, yet nothing is sent, because the question belonged to a record that
        // is no longer shown.
        QCOMPARE(spy.count(), 0);
        // The old row is deleted later through the event loop, so the check waits for it.
        QTRY_VERIFY(!watched);
        QVERIFY(named<QFrame>(frame.get(), QStringLiteral("QFrame__1__2")));
        QCOMPARE(frame->recId, 6);
    }

    void fieldDropTable_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("below");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("prevSeq");
        QTest::addColumn<QString>("types");
        QTest::addColumn<QString>("value");
        // The sequences 2 and 5 have a gap, so the place sent with a new field can be told from a
        // mere row number.
        const QString text = answerOf({ row(2, { "02", "1Notes", "2n" }), row(3, { "05", "1Price", "21" }) });
        // The list of types is the order after the drop and begins with the key: 1 for the key, 3
        // for the new number and 2 for the text. A new number starts with the value 0.
        QTest::newRow("number below key") << text << "editKey__1__0"
                                          << "Number" << 3 << 0 << "1,3,2"
                                          << "0";
        // The new field goes between text and number and takes its value from the pane's clock,
        // which the test sets to 1 May 2024, 08:07.
        QTest::newRow("datetime below text") << text << "QFrame__2__2"
                                             << "DateTime" << 4 << 2 << "1,2,4,3"
                                             << "20240501 0807";
        // The previous place is 5, the sequence of the last field, although it is only the second
        // one in the record.
        QTest::newRow("event below last") << text << "QFrame__3__5"
                                          << "Event" << 8 << 5 << "1,2,3,8"
                                          << "";
        QTest::newRow("text into key only") << QString() << "editKey__1__0"
                                            << "Text" << 2 << 0 << "1,2"
                                            << "";
        // The name of the type is accepted whatever its case is.
        QTest::newRow("lower case name") << QString() << "editKey__1__0"
                                         << "link" << 5 << 0 << "1,5"
                                         << "";
    }
    void fieldDropTable()
    {
        QFETCH(QString, answer);
        QFETCH(QString, below);
        QFETCH(QString, typeName);
        QFETCH(int, type);
        QFETCH(int, prevSeq);
        QFETCH(QString, types);
        QFETCH(QString, value);
        QObject form;
        // The pane decides by the object name of the source, and this name is accepted.
        form.setObjectName(QStringLiteral("formBook"));
        dragSource = &form;
        auto frame = pane();
        frame->now = [] { return QDateTime(QDate(2024, 5, 1), QTime(8, 7)); };
        frame->loadRecord(answer);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        auto* row = frame->findChild<QWidget*>(below);
        QVERIFY(row);
        const int keyHeight = named<QLineEdit>(frame.get(), QStringLiteral("editKey__1__0"))->height();
        // The key editor lies inside its row frame, so its own geometry is relative to that frame.
        // The frame's geometry is in pane coordinates, which the drop position needs.
        const int bottom = below.startsWith(QLatin1String("editKey")) ? row->parentWidget()->geometry().bottom()
                                                                      : row->geometry().bottom();
        QSignalSpy spy(frame.get(), &smartFrame::NewField);
        // Half a key height below the bottom edge is close enough to mean the gap after this row.
        QVERIFY(dropType(frame.get(), typeName, bottom + keyHeight / 2));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toInt(), 5);
        QCOMPARE(spy.last().at(1).toInt(), type);
        QCOMPARE(spy.last().at(2).toInt(), prevSeq);
        QCOMPARE(spy.last().at(3).toString(), types);
        QCOMPARE(spy.last().at(4).toString(), value);
        // The new field has no sequence until the book answers, so its row is shown at once under
        // the place -1.
        QVERIFY2(frame->findChild<QFrame*>(QStringLiteral("QFrame__%1__-1").arg(type)), "no placeholder row");
        QVERIFY(frame->findChild<dropIndicator*>());
        dragSource = nullptr;
    }

    void dropBelowAPlaceholderAndRefusedDrops()
    {
        QObject form;
        form.setObjectName(QStringLiteral("formBook"));
        dragSource = &form;
        auto frame = pane();
        frame->loadRecord(answerOf({ row(1, { "01", "1A", "2a" }) }));
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QSignalSpy spy(frame.get(), &smartFrame::NewField);
        const int keyHeight = named<QLineEdit>(frame.get(), QStringLiteral("editKey__1__0"))->height();
        const int keyBottom = named<QFrame>(frame.get(), QStringLiteral("QFrame__1__0"))->geometry().bottom();
        // The first drop leaves a placeholder directly below the key. No answer follows in this
        // test, so the second drop has to work while it is still there.
        QVERIFY(dropType(frame.get(), QStringLiteral("Tags"), keyBottom + keyHeight / 2));
        // The geometry of the new row is valid only after the layout has run, and the next drop
        // position is taken from it.
        QVERIFY(SettledLayout::settle(frame.get()));
        auto* placeholder = frame->findChild<QFrame*>(QStringLiteral("QFrame__6__-1"));
        QVERIFY(placeholder);
        QVERIFY(dropType(frame.get(), QStringLiteral("String"), placeholder->geometry().bottom() + keyHeight / 2));
        QCOMPARE(spy.count(), 2);
        // The placeholder's field is asked for after the key row, at place 1 once it is in: the field dropped below
        // it is asked for after it there, where the user sees it, whether or not the first answer is back.
        QCOMPARE(spy.last().at(2).toInt(), 1);

        // Too near the edges, a name of no droppable type, a drag of another source or without a record.
        QVERIFY(!dropType(frame.get(), QStringLiteral("String"), keyBottom + keyHeight / 2, 5));
        QVERIFY(!dropType(frame.get(), QStringLiteral("File"), keyBottom + keyHeight / 2));
        QObject other;
        other.setObjectName(QStringLiteral("somethingElse"));
        dragSource = &other;
        QVERIFY(!dropType(frame.get(), QStringLiteral("String"), keyBottom + keyHeight / 2));
        dragSource = nullptr;
        QVERIFY(!dropType(frame.get(), QStringLiteral("String"), keyBottom + keyHeight / 2));
        dragSource = &form;
        // An id of -1 means that no record is shown, and then even a drag from the accepted source
        // is refused.
        frame->setRecord(-1, QString(), QString(), QString(), false);
        QVERIFY(!dropType(frame.get(), QStringLiteral("String"), keyBottom + keyHeight / 2));
        // No refused drop has asked for a field; the two requests are those of the accepted drops.
        QCOMPARE(spy.count(), 2);
        dragSource = nullptr;
    }

    void clearKeepsTheKeyRowOnly()
    {
        auto frame = pane();
        frame->loadRecord(everyFieldType());
        frame->clear(true);
        QVERIFY(frame->fields.isEmpty());
        // Rows may be deleted through the event loop, so pending events run before the widgets are
        // counted.
        QApplication::processEvents();
        auto* layout = static_cast<QVBoxLayout*>(frame->layout());
        // Left are the key row, its bar and the stretch. The key row is kept for the next record
        // but hidden, while the fields are emptied at once.
        QCOMPARE(layout->count(), 3);
        QVERIFY(!named<QFrame>(frame.get(), QStringLiteral("QFrame__1__0"))->isVisibleTo(frame.get()));
        QVERIFY(!frame->findChild<QTextBrowser*>());
    }
};

// QTEST_MAIN creates the application object before the test object, which the window and the panes
// need. The class is declared in this .cpp file, hence the moc output included below.
QTEST_MAIN(TestRecordPane)
#include "testRecordPane.moc"
