// Takes the screenshots of the main window at its first start, of the options and about dialogs, of a
// protected book opened from its button, of a book's record tree, of a record with a field of every type and a
// template dragged over the tree, of the reminder notice and the events list, of the filter panel with its tag
// picker, of a record's attached files and of the Open with chooser, of a password change on a full disk, of the
// Tools menu and a combo drop-down in both themes and (in English) of the English interface on a Russian locale,
// in one interface language, for looking at them. Run it under a display with a window manager and a tray
// (scripts/screenshots.sh).
//   pelvanor-screenshots <output folder> <language code>
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/modalownbook.h"
#include "catalogue/modalpassword.h"
#include "catalogue/modalsetpassword.h"
#include "catalogue/sdibooks.h"
#include "catalogue/sdipromo.h"
#include "fields/ctrlfilebox.h"
#include "fields/ctrlfilter.h"
#include "fields/filelistwidget.h"
#include "fields/modaleventslist.h"
#include "sharing/dbmanager.h"
#include "sharing/netthread.h"
#include "shell/displaytexts.h"
#include "shell/mainwindow.h"
#include "shell/settings.h"
#include "shell/stylesheets.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/velkstyle.h"
#include "storage/codecvfs.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/dueevent.h"
#include "tests/support/failingdisk.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/relayrig.h"
#include "tests/support/scriptedpeer.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/modalfieldprop.h"
#include "workspace/smarttree.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtTest>
#include <cstdio>

namespace {
// Time for layout, painting and the window manager to finish before a picture. Scenes that open a
// book over the network wait twice as long, because records have to arrive as well.
constexpr int screenshotSettleMs = 1500;

// Runs a nested event loop for the given time, so painting, timers, sockets and queued calls go on
// during the wait. Any of them may run code that changes the caller's state, and whatever a
// pending lambda refers to must still be alive then.
void screenshotWait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes the whole primary screen and not one widget, so menus, drop-down lists, tray notices and
// the windows of a second process are in the picture. Callers add the negated result to their
// failure count, which gives 1 for each picture that could not be written.
bool screenshotGrab(const QString& path)
{
    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// Makes a book from a folder and an ini file that holds nothing but its kind. There is no database
// in it, which is enough for a button and a catalogue entry, and for a connection, whose records
// come from a host. The value is written at the latest when `ini` is destroyed on return.
void screenshotBook(const QString& books, const QString& name, int kind)
{
    QDir(books).mkpath(name);
    QSettings ini(QDir(QDir(books).filePath(name)).filePath(BookFolder::settingsFile), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::Type, kind);
}
const char screenshotPassword[] = "secret";

// A book with one record, under a password.
bool screenshotProtectedBook(const QString& books, const QString& name, const QString& password)
{
    QDir(books).mkpath(name);
    bool made = false;
    {
        // `db` and `query` live in a block of their own so that both are gone when
        // removeDatabase() is called. Qt keeps connections by name, and removing one that is still
        // held by an object brings a warning and leaves its queries unusable.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screenshot-maker"));
        db.setDatabaseName(QDir(books).filePath(name + '/' + BookFolder::databaseFile));
        db.setPassword(password);
        // Each step runs only if the one before it succeeded, so `made` is true just when the
        // tables and the record are there. A caller that gets false gives up its scene.
        made = bookDb::createTables(db) && bookDb::upgradeTables(db);
        QSqlQuery query(db);
        made = made
            && query.exec(QStringLiteral("INSERT INTO tMain (parId, sequence, del, value, name, color, icon) "
                                         "VALUES (0, 1, 0, 'Shopping', 'Key', '#336699', '')"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("screenshot-maker"));
    return made;
}

// The Filter tab of a book of recipes with a text and a tag criterion and their hits, one of them chosen; the
// tag picker it opens; its month list opened; and the Bookmarks tab.
int screenshotFilterScene(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    const QString name = QStringLiteral("Recipes");
    QDir(books).mkpath(name);
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screenshot-filter"));
        db.setDatabaseName(BookFolder::databasePath(QDir(books).filePath(name)));
        made = bookDb::createTables(db) && bookDb::upgradeTables(db);
        const QStringList records { "Apple pie", "Apple juice", "Green salad", "Baked apples with honey", "Pancakes",
            "Apple and pear crumble" };
        const QStringList tags { "sweet, baked", "drink", "fresh, apple", "sweet, baked, apple", "sweet",
            "sweet, baked" };
        QSqlQuery query(db);
        // The tag row names its record by i + 1, which relies on the ids of a new table running
        // from 1. "Green salad" at i = 2 is thus record 3, and the note added below gives that
        // record the word apple in a field, though its name lacks it.
        for (int i = 0; i < records.size(); ++i) {
            query.prepare(QStringLiteral("INSERT INTO tMain (parId, sequence, del, value, name, color, icon) "
                                         "VALUES (0, ?, 0, ?, 'Key', '#336699', '')"));
            query.addBindValue(i + 1);
            query.addBindValue(records.at(i));
            made = made && query.exec();
            query.prepare(QStringLiteral("INSERT INTO tTags (recId, sequence, name, value, color) "
                                         "VALUES (?, 1, 'Tags', ?, '')"));
            query.addBindValue(i + 1);
            query.addBindValue(tags.at(i));
            made = made && query.exec();
        }
        made = made
            && query.exec(QStringLiteral("INSERT INTO tString (recId, sequence, name, value, color) "
                                         "VALUES (3, 2, 'Note', 'with a green apple', '')"))
            && query.exec(QStringLiteral("INSERT INTO tDateTime (recId, sequence, name, value, color) "
                                         "VALUES (5, 2, 'Made', '20260214', '')"))
            && query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (5), (1), (4)"));
        // The query is finished before the connection is closed, so no open statement holds the
        // file when the window opens the same book.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("screenshot-filter"));
    if (!made) {
        std::fprintf(stderr, "could not make the recipes book\n");
        return 1;
    }
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    window.openBook(name, -1);
    // A book that did not open leaves no form; the cast keeps the null pointer null, so the check
    // below is enough.
    auto* form = static_cast<formBook*>(window.bookForm());
    if (!form) {
        std::fprintf(stderr, "the recipes book did not open\n");
        return 1;
    }
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("tabs_TreeFilter"));
    // A mouse click on a tab emits tabBarClicked and changes the page, while setCurrentIndex()
    // does only the second. The lambda does both, so slots that wait for the click run as they
    // would for a user.
    const auto showTab = [&](const char* page) {
        const int index = tabs->indexOf(form->findChild<QWidget*>(QLatin1String(page)));
        emit tabs->tabBarClicked(index);
        tabs->setCurrentIndex(index);
    };
    int failures = 0;
    showTab("tab_Filter");
    // The text and the tag are set together and take effect with btnApplyClicked(). In the data
    // above, three records have both apple in the name and the tag sweet: 1, 4 and 6. "Apple
    // juice" lacks the tag and "Pancakes" lacks the word.
    form->filter->findChild<QLineEdit*>(QStringLiteral("editString"))->setText(QStringLiteral("apple"));
    form->filter->setCheckedTags({ QStringLiteral("sweet") });
    form->filter->btnApplyClicked();
    // Rows count from 0, so this chooses the second hit. It comes after the filter was applied,
    // because the table has no hits to choose before that.
    form->filter->findChild<QTableView*>(QStringLiteral("tableFilterRes"))->selectRow(1);
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("filter-hits-%1.png").arg(language)));

    // The picture is taken from inside the handler, while the picker is on the screen, and the
    // picker is then rejected so that the criteria stay as they were. The handler refers to
    // `failures` and is removed after the call, before the local goes.
    MainWindow::setDialogAnswerer([&](QDialog*) {
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("filter-tags-%1.png").arg(language)));
        return int(QDialog::Rejected);
    });
    form->filter->openTagsList();
    MainWindow::setDialogAnswerer({});

    // The month criterion with its list opened: every month whole.
    form->filter->findChild<QComboBox*>(QStringLiteral("boxDateType"))->setCurrentIndex(6);
    auto* months = form->filter->findChild<QComboBox*>(QStringLiteral("boxMonth"));
    months->setCurrentIndex(9);
    // showPopup() returns at once, so the picture can be taken in line and needs no handler. The
    // list is hidden again before the next tab is shown, since it would lie over that picture.
    months->showPopup();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("filter-months-%1.png").arg(language)));
    months->hidePopup();

    showTab("tab_Bookmarks");
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("bookmarks-%1.png").arg(language)));
    return failures;
}

// Opening a protected book from its button (the password dialog, then the open book) and the reminder
// notice of two books.
int screenshotBookScenes(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    if (!screenshotProtectedBook(books, QStringLiteral("Journal"), QLatin1String(screenshotPassword))) {
        std::fprintf(stderr, "could not make the book\n");
        return 1;
    }
    int failures = 0;
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);

    // Serves two ends: only the first password dialog is answered, so a refused password cannot
    // start an endless round of questions, and afterwards the flag tells whether a dialog came at
    // all.
    bool asked = false;
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        auto* password = qobject_cast<modalPassword*>(dialog);
        if (!password || asked)
            return int(QDialog::Rejected);
        asked = true;
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("book-password-%1.png").arg(language)));
        password->findChild<QLineEdit*>(QStringLiteral("editPassword"))->setText(QLatin1String(screenshotPassword));
        return int(QDialog::Accepted);
    });
    // Book buttons are told from the window's other tool buttons by the name that bookButtonName()
    // gives for them, not by the text they show.
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (MainWindow::bookButtonName(button) == QLatin1String("Journal"))
            button->click();
    }
    screenshotWait(screenshotSettleMs);
    if (!asked)
        std::fprintf(stderr, "the password dialog was not shown\n");
    // Without this, a book that opened with no question would pass, as both pictures after it
    // could still be written.
    failures += !asked;
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("book-open-%1.png").arg(language)));
    MainWindow::setDialogAnswerer({});

    const QDateTime now = QDateTime::currentDateTime();
    EventCollection due;
    due.insert(
        QStringLiteral("Journal"), dueEvent(QStringLiteral("Journal"), 1, QStringLiteral("Buy <milk> & bread"), now));
    // No book of this name has been made in the program folder: a reminder is shown from the
    // collection alone, by the name and the text it carries.
    due.insert(QStringLiteral("Work"),
        dueEvent(QStringLiteral("Work"), 4, QStringLiteral("Call the office"), now.addSecs(1800)));
    window.updateEvents(due);
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("reminder-notice-%1.png").arg(language)));

    // The events list from the toolbar: the reminders of both books in time order, one of them all day.
    window.hidePopup();
    eventRecord allDay = dueEvent(QStringLiteral("Work"), 6, QStringLiteral("Quarterly report"), now);
    // An event for the whole day has no time: the flag is cleared and the time part is set to
    // midnight, so that the current time of day does not stay behind in the value.
    allDay.hasTime = false;
    allDay.eventTime = QDateTime(now.date(), QTime(0, 0));
    due.insert(QStringLiteral("Work"), allDay);
    window.updateEvents(due);
    window.btn_Events->click();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("events-list-%1.png").arg(language)));
    // The second click puts the list away again, so that it is not left open when the scene ends.
    window.btn_Events->click();
    return failures;
}

// The record editor on a record with a field of every type (an event of each date form), once as opened and
// once with the marks of an unreadable stored date and a refused value; the field properties of an event.
int screenshotEditorScenes(const QString& program, const QString& output, const QString& language)
{
    int failures = 0;
    // `owned` keeps the fields alive and `fields` holds plain pointers to them. Locals are
    // destroyed in reverse order, so the dialog declared further down is gone before the fields it
    // was given.
    std::vector<std::unique_ptr<omField>> owned;
    QMap<int, omField*> fields;
    auto add = [&](int type, const QString& name, const QString& value) {
        owned.emplace_back(omField::create(type));
        owned.back()->name = name;
        owned.back()->value = value;
        // The key is the size of the map before the insertion, so fields are numbered from 0 in
        // the order they are added. The web address gets 1 and the event with a full date gets 7;
        // both numbers are relied on further down, so a field put in earlier would shift them.
        fields.insert(fields.size(), owned.back().get());
        return owned.back().get();
    };
    auto event
        = [&](const QString& name, const QString& comment, int repeat, const QString& date, const QString& time) {
              // The cast is valid because type 8 is created as an event field. A different type
              // number here would write past the object it really is.
              auto* field = static_cast<omEventField*>(add(8, name, comment));
              field->repeat = repeat;
              field->eventDate = date;
              field->eventTime = time;
          };
    const Translator& t = *Translator::instance();
    add(1, t.tr(QStringLiteral("Name3")), QStringLiteral("Trip to Lyon, June 2023"));
    add(1, QStringLiteral("Web"), QStringLiteral("https://example.org/lyon"));
    add(2, fieldTypeName(2), QStringLiteral("Tickets are in the drawer.\nCall the hotel a day before."));
    add(3, fieldTypeName(3), QStringLiteral("1250,50"));
    add(4, fieldTypeName(4), QStringLiteral("20230715 0640"));
    add(5, fieldTypeName(5), QStringLiteral("Hotels"));
    add(6, fieldTypeName(6), QString());
    // The four events cover the four values of `repeat`, each with its own form of date: 0 has a
    // full date, 1 has no date but a time, 2 has a day number alone ("5"), and 3 has day and month
    // ("05.03"). The third has no time, to show that case as well.
    event(fieldTypeName(8), QStringLiteral("Train leaves"), 0, QStringLiteral("15.07.2023"), QStringLiteral("06:40"));
    event(QString(), QStringLiteral("Water the plants"), 1, QString(), QStringLiteral("20:00"));
    event(QString(), QStringLiteral("Pay the rent"), 2, QStringLiteral("5"), QString());
    event(QString(), QStringLiteral("Anna's birthday"), 3, QStringLiteral("05.03"), QStringLiteral("09:00"));

    const QString ini = QDir(program).filePath(QStringLiteral("Pelvanor1_0.ini"));
    editRecordDlg dialog(nullptr, ini, QStringLiteral("Journal"));
    dialog.resize(760, 620);
    dialog.openRecord(1, fields, -1, -1, -1);
    dialog.show();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("record-editor-%1.png").arg(language)));

    // A once-only event whose stored date is of another form, and a string holding a record separator.
    static_cast<omEventField*>(fields.value(7))->eventDate = QStringLiteral("15.7");
    // The stored date was changed in the field and not through an editor, so the dialog has to
    // drop its editors and build them again from the map. "15.7" has no year, which an event that
    // does not repeat needs.
    dialog.clearEditors();
    dialog.openRecord(1, fields, -1, -1, -1);
    // The editor is found by its object name. If that name is missing, the scene goes on without
    // the refused value and does not stop on a null pointer.
    if (auto* site = dialog.findChild<QLineEdit*>(QStringLiteral("QLineEdit__1__1")))
        site->setText(QStringLiteral("https://example.org/a||:b"));
    screenshotWait(screenshotSettleMs);
    if (auto* save = dialog.findChild<QPushButton*>(QStringLiteral("ctrl_Save")))
        save->click();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("record-editor-marks-%1.png").arg(language)));
    dialog.hide();

    // The field lives on the stack and the dialog is given its address, so the dialog is closed
    // before the function returns.
    omEventField due(fieldTypeName(8), QString());
    due.color = QStringLiteral("#ffcdcd");
    due.repeat = 2;
    due.remindIn = 15;
    due.remindInUnit = 1;
    due.actual = 3;
    due.actualUnit = 2;
    auto* properties = new modalFieldProp(nullptr, 1, 7, &due);
    // show() returns at once, unlike exec(), so the picture and the click on the colour button can
    // follow in line, with no handler.
    properties->show();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("field-properties-%1.png").arg(language)));
    if (auto* colour = properties->findChild<QPushButton*>(QStringLiteral("obj_Color")))
        colour->click();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("colour-table-%1.png").arg(language)));
    properties->close();
    return failures;
}

// A password set on a disk that fills up while the book is rewritten: the error the user is shown.
int screenshotPasswordOnFullDisk(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    const QString name = QStringLiteral("Notes");
    // The book starts without a password, so the change that fails is the first rewriting of its
    // file under one.
    if (!screenshotProtectedBook(books, name, QString())) {
        std::fprintf(stderr, "could not make the book\n");
        return 1;
    }
    MainWindow window;
    window.show();
    window.init(QString());
    // The catalogue page is brought up first, and then the book is selected in it; the password
    // button acts on the selected book.
    window.btn_Control->click();
    window.booksPage->showCreateHint(name);
    screenshotWait(screenshotSettleMs);

    int failures = 0;
    bool isShown = false;
    // One handler meets two dialogs in turn: the password form, which it fills in and saves, and
    // the message box about the outcome, of which it takes the picture. A box is told from the
    // form by its type, so the order in which they come does not matter.
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        if (auto* setter = qobject_cast<modalSetPassword*>(dialog)) {
            setter->findChild<QLineEdit*>(QStringLiteral("editPassword"))->setText(QLatin1String(screenshotPassword));
            setter->findChild<QLineEdit*>(QStringLiteral("editPasswordConfirm"))
                ->setText(QLatin1String(screenshotPassword));
            // The failing disk is put in only around the click on Save. Opening the book and
            // drawing the windows before it, and the message after it, run on the ordinary disk.
            // The first write to the database file is set to answer SQLITE_FULL, as a full disk
            // does.
            CodecVfs::setWrappedVfs(FailingDisk::vfs());
            FailingDisk::reset();
            FailingDisk::failAt(FailingDisk::File::Database, FailingDisk::Call::Write, 1, SQLITE_FULL, true);
            setter->findChild<QPushButton*>(QStringLiteral("ctrl_Save"))->click();
            // Healing the disk and taking it out again must both happen before the handler
            // returns, since the layer is shared by the whole process and later scenes write books
            // too.
            FailingDisk::heal();
            CodecVfs::setWrappedVfs(nullptr);
            // Passes on what the form itself decided at Save, so the caller goes on as it would
            // after a real user.
            return setter->result();
        }
        if (qobject_cast<QMessageBox*>(dialog)) {
            isShown = true;
            screenshotWait(screenshotSettleMs);
            failures
                += !screenshotGrab(QDir(output).filePath(QStringLiteral("password-full-disk-%1.png").arg(language)));
        }
        return int(QMessageBox::Ok);
    });
    // The button may be null; then nothing is clicked, no message comes, and the check of
    // `isShown` below counts the failure.
    if (QAbstractButton* button = window.booksPage->passwordButton())
        button->click();
    MainWindow::setDialogAnswerer({});
    if (!isShown)
        std::fprintf(stderr, "the password change showed no error\n");
    failures += !isShown;

    // The same on a disk with too little room for the change: refused before anything moves.
    constexpr qint64 freeBytes = qint64(10) << 20;
    bool isRefused = false;
    // The shift gives 10 * 1048576 = 10485760 bytes. This time no write is made to fail: the
    // program is only told how little room there is. The report is ended with -1 after the click,
    // so that later scenes see the real disk.
    FailingDisk::reportFreeBytes(freeBytes);
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        if (auto* setter = qobject_cast<modalSetPassword*>(dialog)) {
            setter->findChild<QLineEdit*>(QStringLiteral("editPassword"))->setText(QLatin1String(screenshotPassword));
            setter->findChild<QLineEdit*>(QStringLiteral("editPasswordConfirm"))
                ->setText(QLatin1String(screenshotPassword));
            setter->findChild<QPushButton*>(QStringLiteral("ctrl_Save"))->click();
            // The form is rejected whatever Save did, because this part only needs the message
            // box, which sets `isRefused` when it comes through the same handler.
            return int(QDialog::Rejected);
        }
        if (qobject_cast<QMessageBox*>(dialog)) {
            isRefused = true;
            screenshotWait(screenshotSettleMs);
            failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("password-no-room-%1.png").arg(language)));
        }
        return int(QMessageBox::Ok);
    });
    if (QAbstractButton* button = window.booksPage->passwordButton())
        button->click();
    MainWindow::setDialogAnswerer({});
    FailingDisk::reportFreeBytes(-1);
    if (!isRefused)
        std::fprintf(stderr, "the password change on a disk without room was not refused\n");
    return failures + !isRefused;
}

// Looks at the condition up to 200 times with 50 ms of event processing between the looks, so it
// gives up after about 10 seconds. The condition is asked once more at the end, so a state reached
// during the last step counts. It may therefore be called again after it was true and has to bear
// that.
bool screenshotWaitFor(const std::function<bool()>& isDone)
{
    constexpr int stepMs = 50;
    constexpr int steps = 200;
    for (int i = 0; i < steps && !isDone(); ++i)
        screenshotWait(stepMs);
    return isDone();
}

// A second instance of the program (tests/app/helpers/pelvanor-client, on this display) with a connection open on
// a book that this instance serves from its catalogue and registers with our relay.
int screenshotConnectionScene(const QString& output, const QString& language)
{
    // Longest waits for the second program to start and to end. The wait for its output does not
    // use them: that goes through screenshotWaitFor() with its own limit of about 10 seconds.
    constexpr int clientLineMs = 15000;
    constexpr int clientEndMs = 10000;
    // The book is not made here. It is the one that screenshotHostingScenes() leaves in the
    // program folder, so that scene has to run before this one.
    const QString name = QStringLiteral("Team notes");
    RelayRig relay;
    if (!relay.start()) {
        std::fprintf(stderr, "the relay did not start\n");
        return 1;
    }
    MainWindow window;
    window.show();
    window.init(QString());
    window.btn_Control->click();
    auto* page = static_cast<sdiBooks*>(window.booksPage);
    const quint16 relayPort = relay.port();
    // Set before startDatabase(), because the host takes its options when it starts. They lead it
    // to our relay and make it report the loopback address, which is where a client on the same
    // machine can reach it. The port is captured by value, so the lambda does not depend on a
    // local of this function.
    page->hosts()->hostOptions = [relayPort] {
        HostOptions options = HostBook::fastOptions();
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, nullptr, relayPort);
        options.localAddresses = [] { return QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) }; };
        options.isLoopbackReported = true;
        return options;
    };
    page->startDatabase(name);
    // Waits for two things: the server is running, and the relay has accepted it. The first is
    // tested first because looking up a server that is not there gives a null pointer.
    if (!screenshotWaitFor([&] {
            return page->isServerRunning(name)
                && page->hosts()->servers.value(name)->snapshot().status == Enums::TS_Connected;
        })) {
        std::fprintf(stderr, "the host of %s did not register with the relay\n", qPrintable(name));
        // The host is stopped on this way out too, before the window that owns the page is
        // destroyed.
        page->stopDatabase(name);
        return 1;
    }

    // The client gets settings and secrets of its own, so the two programs do not read or change
    // each other's files. The folder is declared before the process, so it is deleted only after
    // the process object is gone.
    QTemporaryDir clientFolder;
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELVANOR_PROGRAM_DIR"), clientFolder.path());
    environment.insert(QStringLiteral("PELVANOR_SECRET_DIR"), clientFolder.filePath(QStringLiteral("secrets")));
    client.setProcessEnvironment(environment);
    QDir(clientFolder.path()).mkpath(QStringLiteral("work"));
    client.setWorkingDirectory(clientFolder.filePath(QStringLiteral("work")));
    // The path starts from the folder of this executable and goes two levels up, so it depends on
    // the layout of the build folder. The arguments go as a list, without a shell, and need no
    // quoting.
    client.start(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../app/helpers/pelvanor-client")),
        { QStringLiteral("--relay-port"), QString::number(relayPort), QStringLiteral("--language"), language });
    QByteArray said;
    // Output can arrive in pieces, so it is gathered in `said` and the whole text is searched each
    // time. The wait also ends when the program has stopped, to save the rest of the 10 seconds;
    // the search after it then decides whether the line really came.
    const auto hasSaid = [&](const QByteArray& line) {
        return screenshotWaitFor([&] {
            said += client.readAllStandardOutput();
            return said.contains(line) || client.state() == QProcess::NotRunning;
        }) && said.contains(line);
    };
    int failures = 0;
    if (client.waitForStarted(clientLineMs)) {
        // Three commands in one write: add the connection, start the window, open the book. The
        // program takes them one line at a time, and a line beginning with "form-tree " in its
        // output is taken as the sign that the book is open.
        client.write(
            "entry ann " + QByteArray(HostBook::key) + ' ' + name.toUtf8() + "\nstart\nopen " + name.toUtf8() + '\n');
        if (hasSaid("form-tree ")) {
            // Twice the usual time, since the other process paints its window on its own and this
            // event loop cannot hurry it.
            screenshotWait(screenshotSettleMs * 2);
            failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("connection-open-%1.png").arg(language)));
        } else {
            std::fprintf(stderr, "the connection did not open:\n%s\n", said.constData());
            ++failures;
        }
        client.write("quit\n");
        // A program that does not end within 10 seconds after "quit" is killed, so it cannot stay
        // on the display and show up in later pictures.
        if (!client.waitForFinished(clientEndMs))
            client.kill();
    } else {
        std::fprintf(stderr, "the client program did not start\n");
        ++failures;
    }
    // Reached whether or not the client worked, so the book is never left being served.
    page->stopDatabase(name);
    return failures;
}

// A connection whose book's name the relay knows only under another key, while the book's host is off: what the
// user is told. Then a connection still waiting for the relay's answer, its book buttons usable beside the
// overlay, and the personal book clicked meanwhile, shown.
int screenshotNetworkOpenScenes(const QString& books, const QString& output, const QString& language)
{
    const QString name = QStringLiteral("Club");
    const QString other = QStringLiteral("Daybook");
    // A second book, of the personal kind, is needed as the target of the click during the waiting
    // connection. It holds a real database, because it is going to be opened.
    if (!screenshotProtectedBook(books, other, QString()))
        return 1;
    screenshotBook(books, name, int(BookFolder::BookKind::Connection));
    QSettings ini(BookFolder::settingsPath(QDir(books).filePath(name)), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::Login, QStringLiteral("anna"));
    ini.setValue(BookFolder::PropertyKey::Dw, SecretKeeper::protect(QString::fromLatin1(HostBook::key)));
    // `ini` lives to the end of the function, so the values are written out now and not left for
    // its destructor, which would come after the book is opened.
    ini.sync();
    RelayRig relay;
    FramePeer squatter;
    packet32 answer;
    if (!relay.start() || !squatter.connectFrom(QStringLiteral("127.0.0.2"), relay.port())) {
        std::fprintf(stderr, "the relay did not start\n");
        return 1;
    }
    // Takes the book's name at the relay with a key that differs from the one in the connection.
    // Registering comes second, and the answer to each packet is awaited before going on, so the
    // name is taken for certain by the time the window asks for it.
    squatter.send(packet32(Enums::RC_MidProbe, 0, 0, QString(),
        QJsonDocument(QJsonObject { { "N", name }, { "K", "another key" } }).toJson()));
    squatter.nextAnswer(Enums::RC_MidProbe, &answer);
    squatter.send(packet32(Enums::RC_MidRegister, 0, 0, QString(),
        QJsonDocument(QJsonObject { { "N", name }, { "LP", "4100" }, { "FP", "0" }, { "L4", "wKgBBQ==" } }).toJson()));
    squatter.nextAnswer(Enums::RC_MidRegister, &answer);
    // Has no script, so it accepts the connection, keeps what arrives in `received` and does not
    // answer. A client that asks it stays in the waiting state for as long as the scene needs.
    ScriptedPeer silentRelay;
    quint16 relayPort = relay.port();
    // `relayPort` is captured by reference on purpose: assigning a new port further down sends the
    // next opening to the silent relay with no new factory. For the same reason the factory must
    // be cleared before this function returns.
    MainWindowParts::netThread = [&relayPort](QString book, bool log, bool inetOnly) -> ClientThread* {
        NetThreadOptions options;
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
        return new netThread(book, log, inetOnly, options);
    };
    int failures = 0;
    MainWindow window;
    window.show();
    window.init(QString());
    bool isTold = false;
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        // Once true it stays true, even if a dialog of another type follows.
        isTold = isTold || qobject_cast<QMessageBox*>(dialog);
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("network-refused-%1.png").arg(language)));
        return int(QDialog::Accepted);
    });
    // The refusal comes later, from the client thread, so the handler stays in place until the
    // wait below has ended.
    window.openBook(name, -1);
    if (!screenshotWaitFor([&] { return isTold; })) {
        std::fprintf(stderr, "the relay's refusal was not told\n");
        ++failures;
    }
    MainWindow::setDialogAnswerer({});

    relayPort = silentRelay.port();
    window.openBook(name, -1);
    // A packet at the silent relay proves that the client has asked and is now waiting, which is
    // the state the picture is to show. If none comes, the picture is taken all the same after the
    // time limit.
    screenshotWaitFor([&] { return !silentRelay.received.isEmpty(); });
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("network-connecting-%1.png").arg(language)));
    QToolButton* otherButton = nullptr;
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (MainWindow::bookButtonName(button) == other)
            otherButton = button;
    }
    // The click goes to the window at the place where the button lies, as a mouse would deliver
    // it. If the overlay covered the button, the overlay would get the click. Calling click() on
    // the button would work even under the overlay and so would show nothing.
    if (otherButton)
        QTest::mouseClick(
            window.windowHandle(), Qt::LeftButton, {}, otherButton->mapTo(&window, otherButton->rect().center()));
    if (!screenshotWaitFor([&] { return window.currentBook() == other; })) {
        std::fprintf(stderr, "the click on another book during the open was lost\n");
        ++failures;
    }
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("network-switched-%1.png").arg(language)));
    // The book is closed before its folder is removed, and the factory is cleared because it
    // refers to a local. Both folders go, so the windows made by later scenes show the same books
    // as before.
    window.closeBook(window.currentBook());
    MainWindowParts::netThread = nullptr;
    QDir(QDir(books).filePath(name)).removeRecursively();
    QDir(QDir(books).filePath(other)).removeRecursively();
    return failures;
}

// A network book served from the catalogue with two users logged in (its monitor and users tabs), then the
// same book opened in the window through the client thread.
int screenshotHostingScenes(const QString& program, const QString& output, const QString& language)
{
    const QString name = QStringLiteral("Team notes");
    if (!HostBook::make(program, name, 4))
        return 1;
    // The QSettings object is a temporary that ends with the statement, and its destructor writes
    // the value. The key is therefore stored before the catalogue reads the book's settings.
    QSettings(BookFolder::settingsPath(HostBook::folder(program, name)), QSettings::IniFormat)
        .setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(QString::fromLatin1(HostBook::key)));
    int failures = 0;
    MainWindow window;
    window.show();
    window.init(QString());
    window.btn_Control->click();
    auto* page = static_cast<sdiBooks*>(window.booksPage);
    // Has to be set before the Start button is clicked, since the host is made with these options.
    page->hosts()->hostOptions = [] { return HostBook::fastOptions(); };
    page->showCreateHint(name);
    page->findChild<QToolButton*>(QStringLiteral("btn_Start"))->click();
    // A port other than 0 means the host is listening. Running alone is not enough, because the
    // peers below need the number to connect to.
    if (!screenshotWaitFor(
            [&] { return page->isServerRunning(name) && page->hosts()->servers.value(name)->snapshot().lanPort; })) {
        std::fprintf(stderr, "the host of %s did not serve\n", qPrintable(name));
        return 1;
    }
    DBManager* host = page->hosts()->servers.value(name);
    const quint16 lanPort = host->snapshot().lanPort;
    FramePeer anna;
    FramePeer boris;
    // Two bare connections play the users, so no second program is needed for the monitor to have
    // something to list. A login is one text with fields parted by colons; the second peer leaves
    // the first field empty, so the list shows a user with a login name and one without.
    anna.connectTo(lanPort);
    anna.send(Enums::RC_Login, 1, QByteArray("anna:") + HostBook::key + QByteArray(":PC-ANNA\\anna:0:1.0.4:1"));
    boris.connectTo(lanPort);
    boris.send(Enums::RC_Login, 1, QByteArray(":") + HostBook::key + QByteArray(":LAPTOP\\boris:0:1.0.4:4"));
    // The logins are handled in the event loop, so the first picture waits until the host counts
    // both clients.
    screenshotWaitFor([&] { return host->snapshot().lanClients.size() == 2; });
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("catalogue-monitor-%1.png").arg(language)));
    auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("tabWidget_Monitor"));
    // Pages are chosen by their widget and not by index, so the order of the tabs may change
    // without this scene showing the wrong one.
    tabs->setCurrentWidget(page->findChild<QWidget*>(QStringLiteral("tabUsers")));
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("catalogue-users-%1.png").arg(language)));
    tabs->setCurrentWidget(page->findChild<QWidget*>(QStringLiteral("tabLog")));
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("catalogue-log-%1.png").arg(language)));

    // The answer with which the relay below tells where the book is served: the host's real port,
    // and the four bytes of the loopback address in base64. With it the client goes straight to
    // the host in this process.
    const QJsonObject info { { "V", "1.0" }, { "LP", QString::number(lanPort) }, { "FP", "0" },
        { "L4", QString::fromLatin1(QByteArray::fromHex("7f000001").toBase64()) } };
    // Answers the question for a book and lets other packets pass without a reply. `info` is
    // captured by value, so the script carries its own copy.
    ScriptedPeer relay([info](QTcpSocket* socket, const packet32& packet) {
        if (packet.rcode == Enums::RC_MidFindBook)
            ScriptedPeer::send(socket, Enums::RC_MidServerInfo, 0, 0, QJsonDocument(info).toJson());
    });
    NetThreadOptions options;
    options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relay.port());
    // The options are captured by value here, as the relay's port does not change during the
    // scene.
    MainWindowParts::netThread = [options](QString book, bool log, bool inetOnly) -> ClientThread* {
        return new netThread(book, log, inetOnly, options);
    };
    window.openBook(name, -1);
    if (!screenshotWaitFor([&] { return window.currentBook() == name; }))
        std::fprintf(stderr, "the served book did not open through the client thread\n");
    // The tree and the record come over the connection after the form is already there, hence the
    // double wait.
    screenshotWait(screenshotSettleMs * 2);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("served-book-open-%1.png").arg(language)));
    // Its Files tab: attached files are not shared over the network.
    if (auto* form = qobject_cast<formBook*>(window.bookForm())) {
        auto* details = form->findChild<QTabWidget*>(QStringLiteral("tabs_Detail"));
        details->setCurrentWidget(form->findChild<QWidget*>(QStringLiteral("tab_Files")));
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("served-book-files-%1.png").arg(language)));
    }
    // The client lets go of the book before its host is stopped, so the window does not see a lost
    // connection. The factory is cleared last, so later openings do not go to a relay that ended
    // with this scene.
    window.closeBook(name);
    page->stopDatabase(name);
    MainWindowParts::netThread = nullptr;
    return failures;
}

// The catalogue with a personal book, a network book and a connection selected in turn, and its dialogs: the
// choice of a new entry, the book properties, the connection and the password with a mistyped confirmation.
int screenshotCatalogueScenes(const QString& books, const QString& output, const QString& language)
{
    int failures = 0;
    // main made this connection with its kind alone. The login is added before the window is
    // created, so the catalogue has something to show for it.
    QSettings(QDir(books).filePath(QStringLiteral("Remote archive/") + BookFolder::settingsFile), QSettings::IniFormat)
        .setValue(BookFolder::PropertyKey::Login, QStringLiteral("anna"));
    MainWindow window;
    window.show();
    window.init(QString());
    window.btn_Control->click();
    auto* page = static_cast<sdiBooks*>(window.booksPage);
    // The first of each pair is the book to select, the second a plain word for the picture's file
    // name, so the names of the files do not hang on the names of the books.
    for (const auto& scene : { qMakePair(QStringLiteral("Diary"), QStringLiteral("book")),
             qMakePair(QStringLiteral("Office"), QStringLiteral("network")),
             qMakePair(QStringLiteral("Remote archive"), QStringLiteral("connection")) }) {
        page->showCreateHint(scene.first);
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(
            QDir(output).filePath(QStringLiteral("catalogue-%1-%2.png").arg(scene.second, language)));
    }

    // Names the next picture. The handler reads it by reference when a dialog comes up, so it is
    // set just before each dialog is opened.
    QString shot;
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        if (qobject_cast<QMessageBox*>(dialog))
            return int(QMessageBox::Ok);
        // The two entries differ in the last letter, so the picture shows the form with a
        // confirmation that does not match. They are typed key by key, which sends the signals
        // that typing sends; setText() does not emit textEdited.
        if (dialog->objectName() == QLatin1String("modalSetPassword")) {
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("editPassword")), QStringLiteral("secret"));
            QTest::keyClicks(
                dialog->findChild<QLineEdit*>(QStringLiteral("editPasswordConfirm")), QStringLiteral("secrex"));
        }
        // Turned down without a picture, since it would otherwise be saved under the name meant
        // for another dialog.
        if (dialog->objectName() == QLatin1String("modalPassword"))
            return int(QDialog::Rejected);
        // At the first dialog `shot` still has the name of the choice, so nothing is typed there.
        // The handler changes it before the properties of the new book come up, and only then is a
        // name entered.
        const bool isNewBook = shot.startsWith(QLatin1String("book-new"));
        if (isNewBook)
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("editName")), QStringLiteral("Recipes"));
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(shot));
        if (dialog->objectName() == QLatin1String("modalNewBookConn")) {
            // Changed before the button is clicked, because the dialog for the new book comes
            // through this same handler, during btnCreateClicked(), with no chance for the code
            // below to set the name in between.
            shot = QStringLiteral("book-new-%1.png").arg(language);
            dialog->findChild<QPushButton*>(QStringLiteral("btnProject"))->click();
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    });
    shot = QStringLiteral("catalogue-new-entry-%1.png").arg(language);
    // Each action from here on runs until the handler has answered its dialogs, and the last
    // dialog is rejected, so no book is made or changed. The book an action works on is selected
    // before it.
    page->btnCreateClicked();
    page->showCreateHint(QStringLiteral("Diary"));
    shot = QStringLiteral("book-properties-%1.png").arg(language);
    page->editBase();
    // This book was made by screenshotPasswordOnFullDisk(), which has to run earlier.
    page->showCreateHint(QStringLiteral("Notes"));
    shot = QStringLiteral("set-password-%1.png").arg(language);
    window.btnPasswordClicked();
    page->showCreateHint(QStringLiteral("Remote archive"));
    shot = QStringLiteral("connection-properties-%1.png").arg(language);
    page->editConnection();
    page->showCreateHint(QStringLiteral("Diary"));
    shot = QStringLiteral("book-export-%1.png").arg(language);
    page->exportBookClicked();
    MainWindow::setDialogAnswerer({});
    return failures;
}

// A book with branches, hidden records and bookmarks, opened from its button; a record deep in it selected.
int screenshotTreeScene(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    const QString name = QStringLiteral("Cookbook");
    QDir(books).mkpath(name);
    // id, parent, sequence, key text, hidden
    struct Row
    {
        int id;
        int parent;
        int sequence;
        const char* text;
        int hidden;
    };
    // Ids are given outright so that children can name their parents: "Borscht" (3) lies in
    // "Soups" (2), which lies in "Recipes" (1), whose parent 0 means the top. Sequences count
    // within one parent. Record 16 is not hidden itself but lies in 15, which is, so that case is
    // in the tree as well.
    const Row rows[] = { { 1, 0, 1, "Recipes", 0 }, { 2, 1, 1, "Soups", 0 }, { 3, 2, 1, "Borscht", 0 },
        { 4, 2, 2, "Mushroom soup", 1 }, { 5, 2, 3, "Fish soup", 0 }, { 6, 1, 2, "Pastry", 0 },
        { 7, 6, 1, "Apple pie", 0 }, { 8, 6, 2, "Old cookie recipe", 1 }, { 9, 0, 2, "Travel", 0 },
        { 10, 9, 1, "Packing list", 0 }, { 11, 9, 2, "Visas", 0 }, { 12, 0, 3, "Home", 0 }, { 13, 12, 1, "Repairs", 0 },
        { 14, 12, 2, "Garden", 0 }, { 15, 0, 4, "Archive 2019", 1 }, { 16, 15, 1, "Tax papers", 0 } };
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screenshot-tree"));
        db.setDatabaseName(BookFolder::databasePath(QDir(books).filePath(name)));
        made = bookDb::createTables(db) && bookDb::upgradeTables(db);
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO tMain (id, parId, sequence, del, value, name, color, icon) "
                                     "VALUES (?, ?, ?, ?, ?, 'Key', '#336699', '')"));
        // Values are bound by position and so must follow the order of the columns, where `del`
        // comes before `value`; in the struct the text comes first.
        for (const Row& row : rows) {
            query.addBindValue(row.id);
            query.addBindValue(row.parent);
            query.addBindValue(row.sequence);
            query.addBindValue(row.hidden);
            query.addBindValue(QString::fromUtf8(row.text));
            made = made && query.exec();
        }
        made = made && query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (3), (10)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("screenshot-tree"));
    if (!made) {
        std::fprintf(stderr, "could not make the tree book\n");
        return 1;
    }
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (MainWindow::bookButtonName(button) == name)
            button->click();
    }
    // There is no wait before this: the scene relies on the click having opened the book by the
    // time it returns.
    auto* form = static_cast<formBook*>(window.bookForm());
    if (!form) {
        std::fprintf(stderr, "the tree book did not open\n");
        return 1;
    }
    screenshotWait(screenshotSettleMs);
    // The two records lie in different branches, 7 under "Pastry" and 3 under "Soups". Going to
    // both makes the tree reach into each branch, and the last call leaves 3 selected for the
    // picture.
    form->tree->gotoRecord(7);
    form->tree->gotoRecord(3);
    screenshotWait(screenshotSettleMs);
    return screenshotGrab(QDir(output).filePath(QStringLiteral("book-tree-%1.png").arg(language))) ? 0 : 1;
}
const QSize screenshotFilesWindowSize(1100, 700);

// A picture to attach: a gradient of two colours with a sun in it.
bool screenshotPicture(const QString& path, int width, int height, QColor from, QColor to)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 230, 120));
    painter.setPen(Qt::NoPen);
    const int side = qMin(width, height) / 3;
    painter.drawEllipse(width / 2 - side / 2, height / 2 - side / 2, side, side);
    // The painter has to let go of the image before it is saved; otherwise it would still be
    // active on it.
    painter.end();
    return image.save(path);
}

// A book of the records given (the values of an INSERT into tMain) in `folder`, with its record folders' parent.
bool screenshotFilesBook(const QString& folder, const QString& records)
{
    // Makes the book's folder along with the files folder in it, so it has to come before the
    // database is created there.
    QDir().mkpath(folder + QLatin1Char('/') + BookFolder::filesFolder);
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screenshot-files"));
        db.setDatabaseName(BookFolder::databasePath(folder));
        // The query is a temporary that is gone at the end of the statement, so only `db` is left
        // to end with the block before the connection is removed.
        made = bookDb::createTables(db) && bookDb::upgradeTables(db)
            && QSqlQuery(db).exec(
                QStringLiteral("INSERT INTO tMain (id, parId, sequence, del, value, name, color, icon) VALUES ")
                + records);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("screenshot-files"));
    return made;
}

// The book open at its first record, its Files tab in front, wide enough for rows of several files (the files
// half of the form the larger one); null when it did not open.
formBook* screenshotOpenAtFiles(MainWindow& window, const QString& name)
{
    // The second argument is the id of the record to open, so the book must have a record with id
    // 1; both books that come here are made with one.
    window.openBook(name, 1);
    auto* form = static_cast<formBook*>(window.bookForm());
    if (!form)
        return nullptr;
    window.resize(screenshotFilesWindowSize);
    // Only the ratio of the two sizes counts, as a splitter shares out the room it has: a width of
    // 900 gives 300 and 600. It therefore does no harm if the width has not yet followed the
    // resize above.
    if (auto* splitter = form->findChild<QSplitter*>(QStringLiteral("splitterVer")))
        splitter->setSizes({ splitter->width() / 3, splitter->width() * 2 / 3 });
    if (auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("tabs_Detail")))
        tabs->setCurrentWidget(form->findChild<QWidget*>(QStringLiteral("tab_Files")));
    screenshotWait(screenshotSettleMs);
    return form;
}

// A book whose first record carries pictures, office documents and a file with a long name: the Files tab
// with thumbnails and type icons, and the Open with chooser for one of the files.
int screenshotFilesScene(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    const QString name = QStringLiteral("Holidays");
    const QString folder = QDir(books).filePath(name);
    // Attachments lie in a folder named after the record's id, here 1, which is the id given to
    // the first record below.
    const QString record = folder + QLatin1Char('/') + BookFolder::filesFolder + QStringLiteral("/1");
    QDir().mkpath(record);
    bool made = screenshotFilesBook(folder,
        QStringLiteral("(1, 0, 1, 0, 'Summer by the sea', 'Key', '#336699', ''), "
                       "(2, 0, 2, 0, 'Mountains in winter', 'Key', '#336699', '')"));
    // The three shapes try the thumbnails in different ways: one wide, one much taller than wide,
    // and one so small (80 x 60) that it may be no larger than its thumbnail.
    made = made
        && screenshotPicture(
            record + QStringLiteral("/beach.png"), 640, 480, QColor(40, 120, 200), QColor(240, 210, 150))
        && screenshotPicture(record + QStringLiteral("/sunset.jpg"), 400, 900, QColor(200, 60, 60), QColor(60, 20, 90))
        && screenshotPicture(record + QStringLiteral("/boat.png"), 80, 60, QColor(20, 160, 120), QColor(10, 60, 120));
    // One byte is enough, since these files are there for the icons of their types and for a name
    // too long for its cell. Each file is closed at the end of its turn in the loop, before the
    // window reads the folder.
    for (const char* file : { "tickets.pdf", "packing list.txt", "budget.xlsx", "letter to the hotel.docx",
             "photos from the second week of the trip.zip" }) {
        QFile plain(record + QLatin1Char('/') + QString::fromUtf8(file));
        made = made && plain.open(QIODevice::WriteOnly) && plain.write("x") == 1;
    }
    if (!made) {
        std::fprintf(stderr, "could not make the files book\n");
        return 1;
    }
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    formBook* form = screenshotOpenAtFiles(window, name);
    if (!form) {
        std::fprintf(stderr, "the files book did not open\n");
        return 1;
    }
    int failures = !screenshotGrab(QDir(output).filePath(QStringLiteral("files-%1.png").arg(language)));

    // The chooser lists what this machine's desktop has; nothing is started.
    MainWindow::setDialogAnswerer([&](QDialog*) {
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("open-with-%1.png").arg(language)));
        return int(QDialog::Rejected);
    });
    // The first row is the fallback. The loop then looks for the text file by name, as the order
    // in which the list sorts its files is not relied on here.
    form->filebox->fileList->setCurrentRow(0);
    for (int row = 0; row < form->filebox->fileList->count(); ++row) {
        if (form->filebox->fileList->item(row)->text() == QLatin1String("packing list.txt"))
            form->filebox->fileList->setCurrentRow(row);
    }
    // Runs until the handler has taken its picture and rejected the chooser, so the handler can be
    // removed on the next line.
    form->filebox->openFileWith();
    MainWindow::setDialogAnswerer({});
    window.closeBook(name);
    return failures;
}

// A drag of files that enters the Files tab's list and is dropped on it, as the platform delivers them.
void screenshotDropFiles(ctrlFilebox* box, const QStringList& paths)
{
    // The events carry only a pointer to this object. It may live on the stack because sendEvent()
    // delivers at once and returns when the widget has handled the event.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // Item views get their drag and drop events on the viewport and not on the view itself.
    QWidget* viewport = box->fileList->viewport();
    const QPoint at = viewport->rect().center();
    // The entering event comes first, as in a real drag: it is where a widget decides whether it
    // takes the data at all.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
}

// A book of attached files through its password life: the Files tab once its password was removed (the files back
// in its folder), and, protected again, as a file dropped while the book reads a large one waits for it.
int screenshotFilesPasswordScenes(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    const QString name = QStringLiteral("Travel");
    const QString password = QStringLiteral("secret");
    const QString folder = QDir(books).filePath(name);
    const QString record = folder + QLatin1Char('/') + BookFolder::filesFolder + QStringLiteral("/1");
    QDir().mkpath(record);
    bool made = screenshotFilesBook(folder, QStringLiteral("(1, 0, 1, 0, 'Trip to the lakes', 'Key', '#336699', '')"));
    made = made
        && screenshotPicture(record + QStringLiteral("/lake.png"), 640, 480, QColor(30, 90, 160), QColor(200, 230, 250))
        && screenshotPicture(
            record + QStringLiteral("/forest.jpg"), 500, 700, QColor(20, 90, 40), QColor(150, 200, 90));
    for (const char* file : { "route.pdf", "bookings.txt" }) {
        QFile plain(record + QLatin1Char('/') + QString::fromUtf8(file));
        made = made && plain.open(QIODevice::WriteOnly) && plain.write("x") == 1;
    }
    // Both files lie outside the book's folder, so that dropping them has something to bring in.
    const QString large = QDir(program).filePath(QStringLiteral("all photos.zip"));
    const QString map = QDir(program).filePath(QStringLiteral("map.pdf"));
    {
        QFile file(large);
        // 8 * 1024 * 1024 = 8388608 bytes, enough for the book to read the file in several pieces.
        // The block closes both files, so their contents are on disk before anyone reads them.
        made = made && file.open(QIODevice::WriteOnly) && file.write(QByteArray(8 * 1024 * 1024, 'z')) > 0;
        QFile other(map);
        made = made && other.open(QIODevice::WriteOnly) && other.write("map") == 3;
    }
    if (!made) {
        std::fprintf(stderr, "could not make the travel book\n");
        return 1;
    }
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    // As the catalogue's password dialog sets and removes it.
    QStringList failed;
    // Sets the password and takes it away again; the second call is not made if the first one
    // failed. The names in `failed` are checked as well, because the calls can succeed for the
    // book while single files are left behind.
    if (!window.changeBookPassword(name, QString(), password, &failed)
        || !window.changeBookPassword(name, password, QString(), &failed) || !failed.isEmpty()) {
        std::fprintf(stderr, "the travel book's password did not change: %s\n", qPrintable(failed.join(';')));
        return 1;
    }
    formBook* form = screenshotOpenAtFiles(window, name);
    if (!form) {
        std::fprintf(stderr, "the travel book did not open\n");
        return 1;
    }
    int failures
        = !screenshotGrab(QDir(output).filePath(QStringLiteral("files-after-password-removal-%1.png").arg(language)));
    window.closeBook(name);

    // The book was closed just above: its password is changed while no form holds it open.
    window.changeBookPassword(name, QString(), password, &failed);
    // Needed only while the protected book is being opened, and removed right after. It types the
    // password into any dialog that has the field and accepts.
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        if (auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("editPassword")))
            line->setText(password);
        return int(QDialog::Accepted);
    });
    form = screenshotOpenAtFiles(window, name);
    MainWindow::setDialogAnswerer({});
    if (!form) {
        std::fprintf(stderr, "the protected travel book did not open\n");
        return 1;
    }
    // Taken by the window's event loop while the book reads the large file.
    QMetaObject::invokeMethod(
        &window,
        [&] {
            // This runs as a queued call: it was posted before the drop of the large file begins,
            // so it comes up when that reading lets events through, and the small file arrives
            // while the book is busy. The locals it refers to outlive it, because the function
            // goes on waiting after the drop.
            screenshotDropFiles(form->filebox, { map });
            // Laid out and painted now: the window goes on only between the pieces of the reading.
            QCoreApplication::sendPostedEvents();
            window.repaint();
            failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("files-adding-%1.png").arg(language)));
        },
        Qt::QueuedConnection);
    // Starts the reading during which the queued call above is run. Should the reading end without
    // letting it in, it runs in the wait below, so it has happened before the book is closed.
    screenshotDropFiles(form->filebox, { large });
    screenshotWait(screenshotSettleMs);
    window.closeBook(name);
    return failures;
}

// The window and the due-events window with the English interface chosen on a machine whose locale gives
// Russian: both titles must be English.
int screenshotEnglishOnRussianLocale(const QString& output, Translator& translator)
{
    // A QLocale made without arguments copies the current default, so this keeps what has to be
    // put back at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // As the program starts: the Translator begins with the locale's language, the window applies the stored one.
    translator.currentLanguage = Settings::languageCodeFor(QLocale().language());
    int failures = 0;
    {
        // The window lives in an inner block, so it is gone before the locale is restored and
        // never sees two locales.
        MainWindow window;
        window.show();
        window.init(QString());
        // After the catalogue's first scan of the books, which would replace the reminders given here.
        screenshotWait(screenshotSettleMs);
        EventCollection due;
        due.insert(QStringLiteral("Journal"),
            dueEvent(QStringLiteral("Journal"), 1, QStringLiteral("Call the office"), QDateTime::currentDateTime()));
        window.updateEvents(due);
        window.eventsDialog->show();
        // Moves the second window half its width beyond the right edge of the first and 200 pixels
        // above its bottom. For a width of 400 its left edge lies 200 pixels inside, so both title
        // bars can be seen in one picture.
        window.eventsDialog->move(window.geometry().bottomRight() - QPoint(window.eventsDialog->width() / 2, 200));
        screenshotWait(screenshotSettleMs);
        // The qualified call reads the title that QWidget holds, whatever MainWindow declares
        // under that name. The titles are printed as well, so they can be compared without looking
        // at the picture.
        std::printf("titles: \"%s\" and \"%s\"\n", qPrintable(window.QWidget::windowTitle()),
            qPrintable(window.eventsDialog->windowTitle()));
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("english-on-russian-locale.png")));
        window.eventsDialog->hide();
    }
    QLocale::setDefault(before);
    return failures;
}

// The Tools menu and a combo box's drop-down (in the options dialog) in one theme, as the theme is read at start.
int screenshotThemeDetails(const QString& output, const QString& language, int theme)
{
    // Written before the window is created, because a change made after that would not be seen in
    // this scene.
    Settings::writeValue(Settings::programIniPath(), QStringLiteral("Theme"), theme);
    int failures = 0;
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    QMenu* tools = window.btn_Settings->menu();
    // popup() returns at once, unlike exec(), so the menu stays open while the picture is taken.
    // It opens at the lower left corner of the button, given in screen coordinates.
    tools->popup(window.btn_Settings->mapToGlobal(QPoint(0, window.btn_Settings->height())));
    screenshotWait(screenshotSettleMs);
    failures
        += !screenshotGrab(QDir(output).filePath(QStringLiteral("tools-menu-theme%1-%2.png").arg(theme).arg(language)));
    tools->close();

    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("boxIconStyle"));
        // Without the box there is nothing to show; the failure is counted and the dialog closed,
        // so the remaining themes still get their turn.
        if (!combo) {
            std::fprintf(stderr, "the options dialog has no button style box\n");
            ++failures;
            return int(QDialog::Rejected);
        }
        screenshotWait(screenshotSettleMs);
        combo->showPopup();
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(
            QDir(output).filePath(QStringLiteral("combo-drop-down-theme%1-%2.png").arg(theme).arg(language)));
        // The list is closed before the dialog that owns it.
        combo->hidePopup();
        return int(QDialog::Rejected);
    });
    window.openSettings();
    MainWindow::setDialogAnswerer({});
    // The style sheet belongs to the application and not to the window, so it would outlast this
    // scene and colour the next one. The stored theme is put back to blue for the same reason.
    qApp->setStyleSheet(QString());
    Settings::writeValue(Settings::programIniPath(), QStringLiteral("Theme"), Theme::blue);
    return failures;
}

// A record with a field of every type (web, mail, map and messenger strings, a text with a link and an
// attached picture, number, date and time, link, tags and event), then a template dragged from the toolbox
// over the tree for real (xdotool moves the pointer) and dropped on a record.
int screenshotRecordScene(const QString& program, const QString& output, const QString& language)
{
    const QString books = QDir(program).filePath(BookFolder::booksFolder);
    const QString name = QStringLiteral("Notebook");
    const QString folder = QDir(books).filePath(name);
    // The folder is named after record 2, and the `img` tag in that record's text names the
    // picture saved there.
    QDir(folder).mkpath(QStringLiteral("_files/2"));
    QImage photo(120, 80, QImage::Format_RGB32);
    photo.fill(QColor(QStringLiteral("#7fa7d9")));
    {
        // The painter ends with the block, before the picture is saved.
        QPainter painter(&photo);
        painter.setBrush(QColor(QStringLiteral("#f2d16b")));
        painter.drawEllipse(QPoint(40, 32), 18, 18);
        painter.setBrush(QColor(QStringLiteral("#4e8b4a")));
        painter.drawRect(0, 56, 120, 24);
    }
    photo.save(QDir(folder).filePath(QStringLiteral("_files/2/garden.png")));
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screenshot-record"));
        db.setDatabaseName(BookFolder::databasePath(folder));
        made = bookDb::createTables(db) && bookDb::upgradeTables(db);
        QSqlQuery query(db);
        // Record 2 gets a field in each of the seven field tables. The sequence runs on across
        // them, from 1 to 11, so each number is used once for the record and gives the place of
        // its field in the pane. Record 4 has `del` set, so the tree holds a hidden record too.
        const QStringList statements {
            "INSERT INTO tMain (id, parId, sequence, del, value, name, color, icon) VALUES "
            "(1, 0, 1, 0, 'Contacts', 'Group', '', ''), (2, 1, 1, 0, 'Ann Smith', 'Name', '#cfe3f7', ''), "
            "(3, 1, 2, 0, 'Bob Turner', 'Name', '', ''), (4, 1, 3, 1, 'Old address book', 'Name', '', ''), "
            "(5, 0, 2, 0, 'Projects', 'Project', '', ''), (6, 5, 1, 0, 'Garden shed', 'Project', '', ''), "
            "(7, 5, 2, 0, 'Plant survey', 'Project', '', '')",
            "INSERT INTO tString (recId, sequence, name, value, color) VALUES "
            "(2, 1, 'Web site', 'www.example.org/ann', '#fff3c4'), (2, 2, 'Mail', 'ann.smith@example.org', ''), "
            "(2, 3, 'Cottage', '55.7522, 37.6156', ''), (2, 4, 'Messenger', '@ann_smith', ''), "
            "(2, 5, 'Phone', '+44 20 7946 0958', '')",
            "INSERT INTO tText (recId, sequence, name, value, color) VALUES (2, 6, 'Notes', "
            "'Met at the garden fair, see https://example.org/fair for the photos.\n<img src=\"garden.png\"/>', '')",
            "INSERT INTO tNumber (recId, sequence, name, value, color) VALUES (2, 7, 'Budget', '1250.50', '')",
            "INSERT INTO tDateTime (recId, sequence, name, value, color) VALUES (2, 8, 'Next call', '20250314 0930', "
            "'')",
            "INSERT INTO tLink (recId, sequence, name, value, color) VALUES (2, 9, 'Partner', 'bob', '')",
            "INSERT INTO tTags (recId, sequence, name, value, color) VALUES (2, 10, 'Tags', 'friends, garden', '')",
            "INSERT INTO tEvent (recId, sequence, name, value, color, eventDate, eventTime, repeat, state, remindIn, "
            "remindInUnit, actual, actualUnit) VALUES (2, 11, 'Birthday', 'Buy flowers and a card', '', '14.3', "
            "'0900', 3, 1, 1, 2, 1, 2)"
        };
        for (const QString& statement : statements)
            made = made && query.exec(statement);
        // A record of more fields than the pane shows: the pane ends with a line saying how many more.
        constexpr int surveyFields = 130;
        // Each turn adds one string to record 7. The marker %1 stands in two places and a single
        // arg() fills both, so field 130 gets the sequence 130 and the name "Plot 130".
        for (int field = 1; field <= surveyFields; ++field)
            made = made
                && query.exec(QStringLiteral("INSERT INTO tString (recId, sequence, name, value, color) VALUES "
                                             "(7, %1, 'Plot %1', 'Seen', '')")
                                  .arg(field));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("screenshot-record"));
    if (!made) {
        std::fprintf(stderr, "could not make the record book\n");
        return 1;
    }
    MainWindow window;
    // Size and place are fixed before the window is shown. The drag below moves the real pointer,
    // so both the toolbox and the tree have to be on the screen.
    window.resize(1200, 740);
    window.move(20, 10);
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    window.openBook(name, 2);
    auto* form = static_cast<formBook*>(window.bookForm());
    if (!form) {
        std::fprintf(stderr, "the record book did not open\n");
        return 1;
    }
    // Opens the branches, so that the record of the drop has a visible row whose place can be
    // asked for.
    form->tree->expandAll();
    screenshotWait(screenshotSettleMs);
    int failures = !screenshotGrab(QDir(output).filePath(QStringLiteral("record-fields-%1.png").arg(language)));
    form->tree->setCurrentIndex(form->tree->indexOf(7));
    screenshotWait(screenshotSettleMs);
    if (auto* more = form->findChild<QLabel*>(QStringLiteral("labelMoreFields"))) {
        // Climbs from the label to the nearest scroll area around it and scrolls that one. The
        // line stands at the end of a pane with more fields than fit, so it would not be in the
        // picture otherwise.
        for (QWidget* up = more->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(more);
                break;
            }
        }
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("record-many-fields-%1.png").arg(language)));
    } else {
        std::fprintf(stderr, "the pane did not say how many fields it left out\n");
        ++failures;
    }

    // The drag: pressed on the plain-record row of the toolbox, moved in steps onto "Garden shed" (a record
    // without children: the tree folds an open record that a drag hovers over, as item views do).
    auto* toolbox = form->findChild<QTableWidget*>(QStringLiteral("tbl_RecordToolbox"));
    // The row's cell may be wider than the narrow table: the middle of what shows of it.
    const QRect cell = toolbox->visualItemRect(toolbox->item(0, 0)).intersected(toolbox->viewport()->rect());
    // xdotool works in screen coordinates, so both ends of the drag are turned from viewport to
    // global positions.
    const QPoint from = toolbox->viewport()->mapToGlobal(cell.center());
    const QModelIndex target = form->tree->indexOf(6);
    const QPoint to = form->tree->viewport()->mapToGlobal(form->tree->visualRect(target).center());
    // After the press the pointer moves 8 pixels each way, 16 in all, which is more than Qt's
    // usual distance of 10 for a drag to start. It then goes halfway, onto the record, and one
    // pixel lower, so that one more move arrives over the target. The pauses add up to 1.2 s until
    // then, and the button is let go 2.5 s later, at about 3.7 s.
    const QString script = QStringLiteral("xdotool mousemove %1 %2; sleep 0.3; xdotool mousedown 1; sleep 0.2; "
                                          "xdotool mousemove %3 %4; sleep 0.2; xdotool mousemove %5 %6; sleep 0.2; "
                                          "xdotool mousemove %7 %8; sleep 0.3; xdotool mousemove %7 %9; sleep 2.5; "
                                          "xdotool mouseup 1")
                               .arg(from.x())
                               .arg(from.y())
                               .arg(from.x() + 8)
                               .arg(from.y() + 8)
                               .arg((from.x() + to.x()) / 2)
                               .arg((from.y() + to.y()) / 2)
                               .arg(to.x())
                               .arg(to.y())
                               .arg(to.y() + 1);
    // The script has to run beside this program, because the window must go on handling events
    // while the pointer moves. Waiting for the script here would leave the drag without anyone to
    // react to it.
    if (!QProcess::startDetached(QStringLiteral("sh"), { QStringLiteral("-c"), script })) {
        std::fprintf(stderr, "could not start xdotool\n");
        return failures + 1;
    }
    // Set by the timer at 2.8 s, between the arrival over the record at about 1.2 s and the
    // release at about 3.7 s. It stays false if the timer did not fire during the wait or the
    // picture could not be saved.
    bool isGrabbed = false;
    // The drag runs its own event loop: the shot is taken from a timer while the pointer hovers.
    QTimer::singleShot(2800,
        [&] { isGrabbed = screenshotGrab(QDir(output).filePath(QStringLiteral("tree-drag-%1.png").arg(language))); });
    // Long enough for the release at about 3.7 s and for what the drop sets off, with some 2
    // seconds to spare.
    screenshotWait(6000);
    failures += !isGrabbed;
    // A drop can put a record under one that had no children before, and such a branch is closed
    // at first.
    form->tree->expandAll();
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("tree-dropped-%1.png").arg(language)));

    // A save of a record that was deleted meanwhile (here straight in the file, as another user would): the
    // editor stays open and says why.
    form->tree->setCurrentIndex(form->tree->indexOf(3));
    screenshotWait(screenshotSettleMs);
    bool isRefused = false;
    // This handler is entered twice, one call inside the other. The first call gets the editor,
    // deletes the record and clicks Save; the refusal then brings a message box, which comes
    // through the handler again while the first call is still waiting, and sets `isRefused`.
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        if (qobject_cast<QMessageBox*>(dialog)) {
            screenshotWait(screenshotSettleMs);
            failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("record-not-saved-%1.png").arg(language)));
            isRefused = true;
            return int(QMessageBox::Ok);
        }
        if (!qobject_cast<editRecordDlg*>(dialog))
            return int(QDialog::Rejected);
        {
            QSqlDatabase db
                = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screenshot-other-user"));
            // A connection under a name of its own, so it does not disturb the one the open book
            // uses. It is closed and removed before Save is clicked, so it cannot hold a lock that
            // would make the save fail for another reason.
            db.setDatabaseName(BookFolder::databasePath(folder));
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("DELETE FROM tMain WHERE id = 3"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("screenshot-other-user"));
        // Changes a value first, so that Save has something to write.
        if (auto* line = dialog->findChild<QLineEdit*>())
            QTest::keyClicks(line, QStringLiteral(" Jr."));
        if (auto* save = dialog->findChild<QPushButton*>(QStringLiteral("ctrl_Save")))
            save->click();
        screenshotWaitFor([&] { return isRefused; });
        // The editor is expected to stay open after the refusal, so it is closed from here.
        return int(QDialog::Rejected);
    });
    // Opens the editor for the current record, which was set to 3 above, the same id that the
    // handler deletes.
    form->editRecordClicked();
    MainWindow::setDialogAnswerer({});
    if (!isRefused)
        std::fprintf(stderr, "the save of a deleted record was not refused\n");
    failures += !isRefused;
    window.closeBook(name);

    // The export of a book holding an attachment too large for an archive: the user is told which was left out.
    QFile large(QDir(folder).filePath(QStringLiteral("_files/6/shed-survey.iso")));
    // The folder for record 6 must exist before the file is opened, since QFile does not create
    // folders.
    QDir(folder).mkpath(QStringLiteral("_files/6"));
    large.open(QIODevice::WriteOnly);
    // 2 * 1073741824 = 2147483648 bytes, one more than a signed 32-bit number can hold.
    large.resize(qint64(2) << 30); // sparse: no disk taken
    large.close();
    window.btn_Control->click();
    window.booksPage->showCreateHint(name);
    screenshotWait(screenshotSettleMs);
    bool isTold = false;
    // Both the export form and the message about its outcome come through this handler. The form
    // is told by its object name, gets a path in the temporary folder and is confirmed by its own
    // button; a dialog of another kind is rejected.
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        if (qobject_cast<QMessageBox*>(dialog)) {
            screenshotWait(screenshotSettleMs);
            failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("export-left-out-%1.png").arg(language)));
            isTold = true;
            return int(QMessageBox::Ok);
        }
        if (dialog->objectName() != QLatin1String("modalExport"))
            return int(QDialog::Rejected);
        dialog->findChild<QLineEdit*>(QStringLiteral("editPath"))
            ->setText(QDir(program).filePath(QStringLiteral("Notebook.tamvo")));
        dialog->findChild<QPushButton*>(QStringLiteral("ctrl_Ok"))->click();
        return int(QDialog::Accepted);
    });
    static_cast<sdiBooks*>(window.booksPage)->exportBookClicked();
    MainWindow::setDialogAnswerer({});
    // The file is taken out again before later scenes go over the books.
    large.remove();
    if (!isTold)
        std::fprintf(stderr, "the export did not name the file it left out\n");
    failures += !isTold;
    return failures;
}
} // namespace

// The home page of the day from the cache, with its image kept beside the settings and the link under the
// mouse shown below; and the import dialog of a book archive.
int screenshotHomeAndImport(const QString& program, const QString& output, const QString& language)
{
    int failures = 0;
    // The picture is saved under the same file name as the one at the end of the image address in
    // the page below. The two have to agree for the page to find it on disk.
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(QColor(0x2a, 0x5d, 0x8f));
    QDir().mkpath(sdiPromo::imageFolder());
    picture.save(QDir(sdiPromo::imageFolder()).filePath(QStringLiteral("news.png")));
    const QString page
        = QStringLiteral("<p><b>Pelvanor 1.0.5</b></p><p><img src=\"http://127.0.0.1:1/img/news.png\"></p>"
                         "<p>Reminders repeat by the week. <a href=\"https://pelvanor.example.org/news\">"
                         "Read more</a></p>");
    {
        // The cache is filled before the window is made, and the block ends the life of `cache`,
        // so the values are written by then. The date is today's, as a day number, which makes the
        // page count as the one of the day.
        QSettings cache(MainWindow::mainIniPath(), QSettings::IniFormat);
        cache.setValue(QStringLiteral("LU"), QDate::currentDate().toJulianDay());
        cache.setValue(QStringLiteral("PC"), qCompress(page.toUtf8()));
    }
    {
        MainWindow window;
        window.show();
        window.init(QString());
        window.showHome();
        screenshotWait(screenshotSettleMs);
        // The page is looked for in the window and skipped if it is not there; the picture is then
        // taken without the pointer over the text.
        if (auto* promo = window.findChild<sdiPromo*>()) {
            QTextBrowser* browser = promo->findChild<QTextBrowser*>(QStringLiteral("htmlDetail"));
            const QRect line = browser->cursorRect(QTextCursor(browser->document()->lastBlock()));
            QMouseEvent move(
                QEvent::MouseMove, line.center() + QPoint(4, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(browser->viewport(), &move);
        }
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("home-page-%1.png").arg(language)));

        const QString source = QDir(program).filePath(QStringLiteral("archive-source"));
        QDir().mkpath(source);
        // Builds a small archive by hand: a description and an empty database. That is enough to
        // show the import dialog, which is turned down before anything is brought in.
        QFile description(QDir(source).filePath(BookArchive::descriptionFile));
        description.open(QIODevice::WriteOnly);
        description.write(R"({"comment":"Recipes of the whole family","name":"Family recipes","version":"1.0"})");
        description.close();
        QFile database(QDir(source).filePath(BookFolder::databaseFile));
        database.open(QIODevice::WriteOnly);
        database.close();
        const QString archive = QDir(program).filePath(QStringLiteral("Family recipes.tamvo"));
        // Both files were closed above, so their contents are complete when they are packed.
        velkZip().pack(source, archive, QStringLiteral("Family recipes"));
        window.btn_Control->click();
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            screenshotWait(screenshotSettleMs);
            failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("book-import-%1.png").arg(language)));
            // Closes the dialog through its own reject(), besides giving the same result to the
            // caller.
            dialog->reject();
            return int(QDialog::Rejected);
        });
        static_cast<sdiBooks*>(window.booksPage)->importBook(archive);
        MainWindow::setDialogAnswerer({});
    }
    return failures;
}

// Prepares a program folder of its own, then runs the scenes one after another, each with a window
// of its own, and adds up their failures. A failed scene does not stop the ones after it, so one
// run gives as many pictures as it can. The exit code is 0 only if nothing failed.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: pelvanor-screenshots <output folder> <language code>\n");
        return 1;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(output);

    // Holds settings, secrets and books of the whole run and is deleted when main returns. The
    // variable is set before Settings is asked for its path, so the language goes into this
    // folder.
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Settings::writeValue(Settings::programIniPath(), QLatin1String(Settings::languageKey), language);
    qputenv("PELVANOR_SECRET_DIR", QDir(program.path()).filePath(QStringLiteral("secrets")).toUtf8());
    // Must come before the first connection of this driver, which the scenes open when they make
    // their books.
    registerKSqliteDriver();

    // The translator and the helper object below stay alive until main returns, as windows and
    // scenes use them throughout.
    Translator translator(language);
    translator.load();
    usefulFunctions utility(nullptr);
    QApplication::setStyle(new VelkStyle());
    // The main window makes its pages, forms and dialogs through these factories. They are set
    // once, before the first window, and hold for the whole run; the one for the client thread is
    // set and cleared by the scenes that need it.
    MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
    MainWindowParts::homePage = [](MainWindow* window) { return new sdiPromo(window); };
    // No maker's server here: the home page shows the page built into the program.
    sdiPromo::encipheredAddress = utility.cipher.encryptText(QStringLiteral("http://127.0.0.1:1/%1.html"));
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    MainWindowParts::eventsList = [](MainWindow* window) { return new modalEventsList(window); };
    MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
        return new modalPassword(parent, showChangeNote);
    };
    MainWindowParts::setPasswordDialog = [](MainWindow* window, QString book, QString current) -> QDialog* {
        return new modalSetPassword(window, book, current, nullptr);
    };

    int failures = 0;
    {
        // Runs while the program folder has no books yet, which is what a first start looks like.
        // The block ends the window before books are added.
        MainWindow first;
        first.show();
        first.init(QString());
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("first-start-%1.png").arg(language)));
    }

    const QString books = QDir(program.path()).filePath(BookFolder::booksFolder);
    // One name holds an ampersand, which button texts take as the mark of a shortcut key, so the
    // picture shows whether it comes out as a character. The last argument is the kind of book:
    // two of kind 1, and one each of 2 and 3.
    screenshotBook(books, QStringLiteral("Diary"), 1);
    screenshotBook(books, QStringLiteral("Tom & Jerry"), 1);
    screenshotBook(books, QStringLiteral("Office"), 2);
    screenshotBook(books, QStringLiteral("Remote archive"), 3);
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("books-%1.png").arg(language)));

    // Names the next picture and is read by the handler when a dialog comes up, so it is set
    // before each of the two calls below.
    QString shot;
    MainWindow::setDialogAnswerer([&](QDialog*) {
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(shot));
        return int(QDialog::Rejected);
    });
    shot = QStringLiteral("options-%1.png").arg(language);
    window.openSettings();
    shot = QStringLiteral("about-%1.png").arg(language);
    window.openAbout();
    MainWindow::setDialogAnswerer({});
    // This window lives until main returns. It is hidden so that it does not stand behind the
    // windows of the scenes.
    window.hide();
    // The order matters in places, since the scenes share one folder of books. The catalogue
    // scenes select "Notes", which the full-disk scene makes, and the connection scene serves the
    // book left by the hosting scenes. A scene moved up may find its book missing.
    failures += screenshotBookScenes(program.path(), output, language);
    failures += screenshotEditorScenes(program.path(), output, language);
    failures += screenshotTreeScene(program.path(), output, language);
    failures += screenshotRecordScene(program.path(), output, language);
    failures += screenshotFilterScene(program.path(), output, language);
    failures += screenshotFilesScene(program.path(), output, language);
    failures += screenshotFilesPasswordScenes(program.path(), output, language);
    failures += screenshotPasswordOnFullDisk(program.path(), output, language);
    failures += screenshotCatalogueScenes(books, output, language);
    failures += screenshotHomeAndImport(program.path(), output, language);
    failures += screenshotHostingScenes(program.path(), output, language);
    failures += screenshotConnectionScene(output, language);
    failures += screenshotNetworkOpenScenes(books, output, language);
    // Blue comes last, and each call also puts blue back in the settings, so the English scene
    // below starts with that theme.
    for (int theme : { Theme::grey, Theme::blue })
        failures += screenshotThemeDetails(output, language, theme);
    // Runs for English alone, as it checks English titles against a locale of another language. It
    // comes last because it changes the default locale and the translator's language.
    if (language == QLatin1String("en"))
        failures += screenshotEnglishOnRussianLocale(output, translator);
    // The count is turned into 0 or 1, because an exit code keeps only its low 8 bits on Unix and
    // 256 failures would look like success.
    return failures == 0 ? 0 : 1;
}
