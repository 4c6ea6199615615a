// Creating a book and editing books and connections from the catalogue page: the choice of a new entry, the book
// properties dialog and the connection dialog, typed into as a user would, and what they leave in the books
// folder.
#include "bookstore/bookfolder.h"
#include "catalogue/modalnewbookconn.h"
#include "catalogue/modalownbook.h"
#include "catalogue/modalremotebook.h"
#include "catalogue/sdibooks.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/stylesheets.h"
#include "storage/codecvfs.h"
#include "tests/support/bookfolders.h"
#include "tests/support/failingdisk.h"
#include "tests/support/modaldriver.h"
#include "tests/support/servingcatalogue.h"
#include "tests/support/windowtestprogram.h"
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <functional>

namespace Key = BookFolder::PropertyKey;

namespace {
// Looks for the theme's colour of an invalid field in the widget's own style sheet; a style
// inherited from a parent is not seen.
bool isMarkedInvalid(const QWidget* widget)
{
    return widget->styleSheet().contains(QLatin1String(Theme::invalidBackground));
}
} // namespace

// Each test makes its own window, puts the user's part into fillIn, starts an action of the
// catalogue page and then compares the books folder with what the page holds in memory. The
// answerer set in initTestCase() stands in for the dialogs' modal loop: it notes what was opened,
// lets fillIn type and click, and hands back the result. init() clears these notes before each
// row. Diary, Office and Remote are shared by the tests, so a test removes the other books it made
// and gives a renamed connection its old name back.
class testBookDialogs : public QObject, public WindowTestProgram
{
    Q_OBJECT

    // What the user does in the book or connection dialog; the dialog's result is returned.
    std::function<void(QDialog*)> fillIn;
    // The texts of the message boxes in the order they came. An empty list after an action means
    // that the user was told of nothing.
    QStringList boxes;
    // Object names of the dialogs other than message boxes, in the order they were opened.
    QStringList dialogs;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    // An unchecked cast, right because initTestCase() makes the window's catalogue a
    // servingCatalogue.
    servingCatalogue* page(MainWindow& window) { return static_cast<servingCatalogue*>(window.booksPage); }
    // The name must be that of a line edit in the dialog: the callers use the result without a
    // check for null.
    static QLineEdit* edit(QDialog* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
    // Searches for the common base class, so push buttons and tool buttons are both found by their
    // object name.
    static void click(QDialog* dialog, const char* name)
    {
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(name), Qt::LeftButton);
    }
    // Works through key events instead of setText(), so the field reacts as it does to a user:
    // textEdited is emitted and the maximum length holds. The field is empty for a moment between
    // the old text and the new.
    static void retype(QDialog* dialog, const char* name, const QString& text)
    {
        QLineEdit* field = edit(dialog, name);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // Brings the window to the catalogue page and, if a name is given, chooses that entry, which
    // is the one the edit actions then work on.
    void showCatalogue(MainWindow& window, const QString& select = QString())
    {
        window.init(QString());
        window.show();
        window.btn_Control->click();
        if (!select.isEmpty())
            page(window)->showCreateHint(select);
    }

    // Answers the dialogs in place of the user (the tests of the real dialogs lift it for a while).
    MainWindow::DialogAnswerer answerer()
    {
        // Holds this, so the answerer must not be called once the test object is gone.
        return [this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                // A message box is noted and answered with OK. fillIn is not called for it, so the
                // lambdas of the tests need not expect one.
                boxes << box->text();
                return int(QMessageBox::Ok);
            }
            dialogs << dialog->objectName();
            if (fillIn)
                fillIn(dialog);
            // A dialog still visible after fillIn was not closed by it, as when Save was refused,
            // and counts as cancelled. Otherwise its own result is passed on. newNameIsChecked()
            // relies on this: it leaves the dialog open with a usable name in it, and no book is
            // made.
            return dialog->isVisible() ? int(QDialog::Rejected) : dialog->result();
        };
    }

private slots:
    void initTestCase()
    {
        startProgram();
        MainWindowParts::catalogue = [](MainWindow* window) { return new servingCatalogue(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindow::setDialogAnswerer(answerer());
        QVERIFY(BookFolders::makeBook(books(), "Diary", {}));
        // The values are chosen to differ from what the dialog writes, so that
        // networkBookKeepsItsKindAndLimits() can tell which of them a save changes. The key is
        // stored with blanks around it for the same reason.
        QVERIFY(BookFolders::makeBook(books(), "Office",
            { { Key::Type, 2 }, { Key::Key, SecretKeeper::protect("  key  ") }, { Key::Inactivity, 720 },
                { Key::AutoStart, false }, { Key::OnChange, 1 }, { Key::AutoArchive, 7 }, { Key::Storage, 3 } }));
        BookFolders::makeConnection(books(), "Remote", "ann", "pw");
    }
    void init()
    {
        fillIn = nullptr;
        boxes.clear();
        dialogs.clear();
    }

    void newBookIsCreatedAndOpened()
    {
        MainWindow window;
        showCatalogue(window);
        // Called twice in this test, first for the choice and then for the properties, and told
        // apart by the object name. A failing check in here leaves just the lambda; the test is
        // marked as failed but goes on.
        fillIn = [](QDialog* dialog) {
            if (dialog->objectName() == "modalNewBookConn") {
                QVERIFY(!dialog->findChild<QPushButton*>("btnConnection")->isEnabled());
                QVERIFY(!dialog->findChild<QLabel*>("label_Conn_Header")->isEnabled());
                click(dialog, "btnProject");
                return;
            }
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Book properties"));
            QVERIFY(!dialog->findChild<QWidget*>("frameState")->isEnabled());
            QVERIFY(dialog->findChild<QToolButton*>("radio_Local")->isChecked());
            // The blanks around the name are no fault. They are dropped at Save, and the folder
            // looked up below is "Recipes".
            QTest::keyClicks(edit(dialog, "editName"), "  Recipes ");
            QVERIFY(!isMarkedInvalid(edit(dialog, "editName")));
            click(dialog, "radio_EventsYes");
            auto* archive = dialog->findChild<QComboBox*>("boxArchive");
            // findText() gives -1 for a text that is not in the box, which would leave it without
            // a choice. The stored value 2 checked below shows that "weekly" was found.
            archive->setCurrentIndex(archive->findText("weekly"));
            click(dialog, "ctrl_Save");
        };
        QTest::mouseClick(page(window)->findChild<QToolButton*>("btn_Create"), Qt::LeftButton);
        QCOMPARE(dialogs, (QStringList { "modalNewBookConn", "modalOwnBook" }));
        QVERIFY(boxes.isEmpty());

        const QString folder = BookFolders::folder(books(), "Recipes");
        // Type 1 is a personal book, as against 2 for a network book and 3 for a connection.
        QCOMPARE(BookFolders::stored(books(), "Recipes", Key::Type).toInt(), 1);
        QCOMPARE(BookFolders::stored(books(), "Recipes", Key::CheckEvents).toBool(), true);
        QCOMPARE(BookFolders::stored(books(), "Recipes", Key::AutoArchive).toInt(), 2);
        // This and the next two values were not touched in the dialog, so they are what a new book
        // gets by default.
        QCOMPARE(BookFolders::stored(books(), "Recipes", Key::AutoStart).toBool(), true);
        QCOMPARE(BookFolders::stored(books(), "Recipes", Key::Inactivity).toInt(), 30);
        QCOMPARE(BookFolders::stored(books(), "Recipes", Key::OnChange).toInt(), 0);
        QVERIFY(BookFolders::records(books(), "Recipes").isEmpty());
        {
            // The handle ends with this block, before the connection is dropped: a Qt database
            // connection should not be removed while a QSqlDatabase still refers to it.
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(folder), "check");
            QVERIFY(db.open());
            QVERIFY2(db.tables().contains("tMain"), "the new book has the book tables");
            db.close();
        }
        TestBook::drop("check");

        QCOMPARE(window.currentBook(), QStringLiteral("Recipes"));
        QVERIFY(!window.booksPage->isVisible());
        // Diary, Office, Remote and the new Recipes: the connection counts too. The number holds
        // only if the other tests have removed their books.
        QCOMPARE(window.bookCount, 4);
        QVERIFY(page(window)->ownBooks.value("Recipes").checkEvents);
        QVERIFY2(window.session->isScannedByCatalogue("Recipes"), "the window asks the catalogue for the property");

        // The book is closed first, so that its files are no longer in use when the folder is
        // deleted.
        window.closeBook("Recipes");
        QVERIFY(QDir(folder).removeRecursively());
    }

    // The disk is full when the new book's tables are written: the user is told, and neither a folder nor an
    // entry of the book is left to be listed or opened as a damaged book.
    void newBookOnAFullDiskLeavesNothing()
    {
        MainWindow window;
        showCatalogue(window);
        // Taken before the attempt, to be compared with the list after it.
        const QStringList before = page(window)->existingNames();
        fillIn = [](QDialog* dialog) {
            if (dialog->objectName() == "modalNewBookConn") {
                click(dialog, "btnProject");
                return;
            }
            QTest::keyClicks(edit(dialog, "editName"), "Full");
            // Put in just before Save, when the window and the dialog are up, so the failure falls
            // on the database of the new book.
            CodecVfs::setWrappedVfs(FailingDisk::vfs());
            FailingDisk::reset();
            FailingDisk::failAt(FailingDisk::File::Database, FailingDisk::Call::Write, 1, SQLITE_FULL, true);
            click(dialog, "ctrl_Save");
        };
        QTest::mouseClick(page(window)->findChild<QToolButton*>("btn_Create"), Qt::LeftButton);
        // The count is read and the disk set right before the first check. A failing check returns
        // at once and would leave the failing disk in place for the tests that follow.
        const int failures = FailingDisk::failures();
        FailingDisk::heal();
        CodecVfs::setWrappedVfs(nullptr);
        // Without this the test could pass though the failure had not come about.
        QVERIFY2(failures > 0, "the disk was never written");
        QCOMPARE(boxes.size(), 1);
        // The message has to carry SQLite's own words for a full disk, not merely say that
        // something went wrong.
        QVERIFY2(boxes.first().contains(QString::fromLatin1(sqlite3_errstr(SQLITE_FULL))), qPrintable(boxes.first()));
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Full")));
        QVERIFY(!page(window)->ownBooks.contains("Full"));
        QCOMPARE(page(window)->existingNames(), before);
        QVERIFY(window.currentBook().isEmpty());
    }

    void choiceCancelledCreatesNothing()
    {
        MainWindow window;
        showCatalogue(window);
        fillIn = [](QDialog* dialog) { click(dialog, "ctrl_Cancel"); };
        const QStringList before = page(window)->existingNames();
        page(window)->btnCreateClicked();
        // The list ends with the choice: after Cancel the properties dialog is not opened.
        QCOMPARE(dialogs, QStringList { "modalNewBookConn" });
        QCOMPARE(page(window)->existingNames(), before);
    }

    void newNameIsChecked_data()
    {
        QTest::addColumn<QString>("typed");
        // False where the field accepts the text for the time being and the refusal comes at Save.
        // That is so for "   " and " Diary ", which are found to be empty or taken only without
        // their blanks.
        QTest::addColumn<bool>("markedWhileTyping");
        QTest::addColumn<QString>("reason");
        const QString empty = "Enter a name.";
        const QString taken = "A book or connection of this name exists already.";
        const QString character = "A name cannot contain control characters or any of these: < > : \" / \\ | ? *";
        QTest::newRow("empty") << "" << true << empty;
        QTest::newRow("only blanks") << "   " << false << empty;
        QTest::newRow("taken") << "Diary" << true << taken;
        QTest::newRow("taken with blanks") << " Diary " << false << taken;
        QTest::newRow("a work folder") << "_export" << true
                                       << "The names _import and _export are kept for the program's work folders.";
        QTest::newRow("path separator") << "notes/2024" << true << character;
        // This name breaks two rules, with its leading dot and its slash. The reason expected is
        // the one for the dot.
        QTest::newRow("leads out") << "../notes" << true << "A name cannot begin with a dot.";
        QTest::newRow("unsafe character") << "notes?" << true << character;
        QTest::newRow("hidden folder") << ".notes" << true << "A name cannot begin with a dot.";
    }
    // An unusable name is marked and refused at Save, and the line under the field says why.
    void newNameIsChecked()
    {
        QFETCH(QString, typed);
        QFETCH(bool, markedWhileTyping);
        QFETCH(QString, reason);
        MainWindow window;
        showCatalogue(window);
        const QStringList before = page(window)->existingNames();
        bool isMarked = false;
        // Starts as false, so the check after the dialog also fails if the dialog was not opened
        // at all.
        bool staysOpen = false;
        QString said;
        fillIn = [&](QDialog* dialog) {
            QLineEdit* name = edit(dialog, "editName");
            auto* line = dialog->findChild<QLabel*>("labelNameRefusal");
            // For the empty name a letter is typed and taken back, because a field nobody has
            // touched reports no change and would not be marked.
            QTest::keyClicks(name, typed.isEmpty() ? "x" : typed);
            if (typed.isEmpty())
                QTest::keyClick(name, Qt::Key_Backspace);
            // Read before Save is clicked; staysOpen reads the mark again afterwards. For "   "
            // the first is false and the second true.
            isMarked = isMarkedInvalid(name);
            QCOMPARE(line->isVisible(), isMarked);
            click(dialog, "ctrl_Save");
            staysOpen = dialog->isVisible() && isMarkedInvalid(name);
            // The text counts only while the line is visible, so words left in a hidden label do
            // not pass for a reason given.
            said = line->isVisible() ? line->text() : QString();
            // Once the name is usable, the line goes.
            retype(dialog, "editName", "Usable name");
            QVERIFY(!line->isVisible());
        };
        // Goes straight to the properties dialog without the choice before it, so fillIn need not
        // ask which dialog it has.
        page(window)->createBook();
        QCOMPARE(isMarked, markedWhileTyping);
        QVERIFY2(staysOpen, "an unusable name is refused at Save");
        QCOMPARE(said, reason);
        QCOMPARE(page(window)->existingNames(), before);
        QVERIFY(window.currentBook().isEmpty());
    }

    void bookIsRenamedWithItsFolder()
    {
        // Made before the window, with event checking on, so that the dialog can show the property
        // and the save can turn it off.
        QVERIFY(BookFolders::makeBook(books(), "Notes", { { Key::CheckEvents, true } }));
        MainWindow window;
        showCatalogue(window, "Notes");
        fillIn = [](QDialog* dialog) {
            QCOMPARE(edit(dialog, "editName")->text(), QStringLiteral("Notes"));
            QVERIFY(dialog->findChild<QToolButton*>("radio_EventsYes")->isChecked());
            retype(dialog, "editName", "Journal");
            click(dialog, "radio_EventsNo");
            click(dialog, "ctrl_Save");
        };
        QTest::mouseClick(page(window)->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QVERIFY(boxes.isEmpty());
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Notes")));
        // The record put in by makeBook() is read under the new name: the folder was moved with
        // its contents, not made anew.
        QCOMPARE(BookFolders::records(books(), "Journal"), QStringList { "first record" });
        QCOMPARE(BookFolders::stored(books(), "Journal", Key::CheckEvents).toBool(), false);
        QCOMPARE(page(window)->selectedName, QStringLiteral("Journal"));
        QVERIFY(page(window)->ownBooks.contains("Journal") && !page(window)->ownBooks.contains("Notes"));
        // The reminders are kept by the name of the book, so nothing may be left under the old
        // one.
        QVERIFY(!page(window)->reminders()->eventCache.contains("Notes"));

        // Saved under its own name: the properties are written, the folder stays.
        fillIn = [](QDialog* dialog) {
            click(dialog, "radio_EventsYes");
            click(dialog, "ctrl_Save");
        };
        page(window)->editBase();
        QCOMPARE(BookFolders::stored(books(), "Journal", Key::CheckEvents).toBool(), true);
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Journal")));
        QVERIFY(QDir(BookFolders::folder(books(), "Journal")).removeRecursively());
    }

    void renameIsRefusedWhileTheBookIsInUse_data()
    {
        QTest::addColumn<bool>("served");
        QTest::newRow("open in the window") << false;
        QTest::newRow("served by this process") << true;
    }
    void renameIsRefusedWhileTheBookIsInUse()
    {
        QFETCH(bool, served);
        QVERIFY(BookFolders::makeBook(books(), "Busy", {}));
        MainWindow window;
        showCatalogue(window, "Busy");
        // Entering the name in the page's list is enough to make the book count as served; the
        // other row really opens it in the window.
        if (served)
            page(window)->served << "Busy";
        else
            window.openBook("Busy", -1, false);
        // Checks the preparation: a book is open in the window in the one row and none in the
        // other.
        QCOMPARE(window.currentBook().isEmpty(), served);
        fillIn = [](QDialog* dialog) {
            retype(dialog, "editName", "Moved");
            click(dialog, "radio_EventsYes");
            click(dialog, "ctrl_Save");
        };
        // The edit works on the chosen entry, so Busy is chosen again after the book was opened.
        page(window)->showCreateHint("Busy");
        page(window)->editBase();
        QCOMPARE(boxes, QStringList { "Cannot rename book. Files are used by other application." });
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Busy")));
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Moved")));
        // The properties are kept under the old name, which the book keeps.
        QCOMPARE(BookFolders::stored(books(), "Busy", Key::CheckEvents).toBool(), true);
        // The page's own copy of the properties must agree with the file, under the old name here
        // as well.
        QVERIFY(page(window)->ownBooks.value("Busy").checkEvents);
        QVERIFY(!page(window)->ownBooks.contains("Moved"));
        if (!served)
            window.closeBook("Busy");
        QVERIFY(QDir(BookFolders::folder(books(), "Busy")).removeRecursively());
    }

    void networkBookKeepsItsKindAndLimits()
    {
        MainWindow window;
        showCatalogue(window, "Office");
        // Nothing is typed; Save alone writes the values the dialog shows. Inactivity goes from
        // 720 to 300, the archive setting from 7 to 0, automatic start from false to true and
        // OnChange from 1 to 0, while the type and the storage value 3 stay.
        fillIn = [](QDialog* dialog) {
            QVERIFY(dialog->findChild<QToolButton*>("radio_Server")->isChecked());
            QCOMPARE(dialog->findChild<QComboBox*>("boxArchive")->currentText(), QStringLiteral("no"));
            click(dialog, "ctrl_Save");
        };
        page(window)->editBase();
        QCOMPARE(BookFolders::stored(books(), "Office", Key::Type).toInt(), 2);
        QCOMPARE(BookFolders::stored(books(), "Office", Key::Inactivity).toInt(), 300);
        QCOMPARE(BookFolders::stored(books(), "Office", Key::AutoArchive).toInt(), 0);
        QCOMPARE(BookFolders::stored(books(), "Office", Key::AutoStart).toBool(), true);
        QCOMPARE(BookFolders::stored(books(), "Office", Key::OnChange).toInt(), 0);
        QCOMPARE(BookFolders::stored(books(), "Office", Key::Storage).toInt(), 3);
        // Stored as "  key  " and held by the page without the blanks.
        QCOMPARE(page(window)->ownBooks.value("Office").key, QStringLiteral("key"));
        QCOMPARE(page(window)->autoStartBooks.value("Office"), true);

        // One minute idle becomes the dialog's least, five.
        QSettings(BookFolder::settingsPath(BookFolders::folder(books(), "Office")), QSettings::IniFormat)
            .setValue(Key::Inactivity, 1);
        page(window)->loadBooks("Office");
        page(window)->editBase();
        QCOMPARE(BookFolders::stored(books(), "Office", Key::Inactivity).toInt(), 5);
    }

    void longNameIsCutToTheFieldLength()
    {
        // Six characters more than the name field takes. Save then renames the book although the
        // user typed nothing: the folder of 70 letters becomes one of 64.
        const QString longName = QString(70, 'n');
        QVERIFY(BookFolders::makeBook(books(), longName, {}));
        MainWindow window;
        showCatalogue(window, longName);
        fillIn = [](QDialog* dialog) {
            QCOMPARE(edit(dialog, "editName")->text().size(), 64);
            click(dialog, "ctrl_Save");
        };
        page(window)->editBase();
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), longName)));
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), longName.left(64))));
        QVERIFY(QDir(BookFolders::folder(books(), longName.left(64))).removeRecursively());
    }

    void editingNeedsTheProgramOnALocalDisk()
    {
        MainWindow window;
        showCatalogue(window, "Diary");
        // Set by hand on the page after the window is up. editBase() then has to return before it
        // opens a dialog.
        page(window)->programOnLocalDrive = false;
        page(window)->editBase();
        QVERIFY(dialogs.isEmpty());
    }

    void connectionIsEditedAndRenamed()
    {
        MainWindow window;
        showCatalogue(window, "Remote");
        // The context menu's Edit on a connection opens the connection's own dialog.
        fillIn = [](QDialog* dialog) {
            QCOMPARE(edit(dialog, "editName")->text(), QStringLiteral("Remote"));
            QCOMPARE(edit(dialog, "editLogin")->text(), QStringLiteral("ann"));
            QCOMPARE(edit(dialog, "editPass")->text(), QStringLiteral("pw"));
            QCOMPARE(edit(dialog, "editPass")->echoMode(), QLineEdit::Password);
            // A ":" would shift the fields of the login the host reads.
            retype(dialog, "editLogin", "ann:admin");
            QVERIFY(isMarkedInvalid(edit(dialog, "editLogin")));
            // Refused, so the dialog stays open and the same one is used for the next attempts.
            // Login and password are tried one after the other, as either may hold the forbidden
            // character.
            click(dialog, "ctrl_Save");
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->findChild<QLabel*>("labelLoginRefusal")->text(),
                QStringLiteral("A login or password cannot contain the character :"));
            retype(dialog, "editLogin", "  bob  ");
            retype(dialog, "editPass", "p:w");
            QVERIFY(isMarkedInvalid(edit(dialog, "editPass")));
            click(dialog, "ctrl_Save");
            QVERIFY(dialog->isVisible());
            // Blanks are part of a password and must be kept, whereas those around the login and
            // the name are dropped: "  bob  " is stored as "bob" and " Far away " as "Far away".
            retype(dialog, "editPass", "  new pass ");
            retype(dialog, "editName", " Far away ");
            click(dialog, "ctrl_Save");
        };
        // Goes through the menu action rather than a method of the page, to show that a connection
        // gets modalRemoteBook and not the dialog for books.
        page(window)->editAction->trigger();
        QCOMPARE(dialogs, QStringList { "modalRemoteBook" });
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Remote")));
        QCOMPARE(page(window)->selectedName, QStringLiteral("Far away"));
        const bookRemote conn = page(window)->connections.value("Far away");
        QCOMPARE(conn.login, QStringLiteral("bob"));
        QCOMPARE(conn.password, QStringLiteral("  new pass "));
        QCOMPARE(BookFolders::stored(books(), "Far away", Key::Name).toString(), QStringLiteral("Far away"));
        QCOMPARE(BookFolders::stored(books(), "Far away", Key::Type).toInt(), 3);

        // Saved under its own name, then back to the old one for the other cases.
        fillIn = [](QDialog* dialog) { click(dialog, "ctrl_Save"); };
        // A save without changes must not be refused because the name is taken, since it is taken
        // by the connection itself.
        page(window)->editConnection();
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Far away")));
        fillIn = [](QDialog* dialog) {
            // Diary is a book, not a connection: the two share one set of names, as their folders
            // lie side by side.
            retype(dialog, "editName", "Diary");
            click(dialog, "ctrl_Save");
            QVERIFY2(dialog->isVisible(), "a taken name is refused");
            QCOMPARE(dialog->findChild<QLabel*>("labelNameRefusal")->text(),
                QStringLiteral("A book or connection of this name exists already."));
            // Name, login and password all go back to what initTestCase() stored, as
            // dialogsThroughTheirOwnExec() chooses this entry by its name.
            retype(dialog, "editName", "Remote");
            retype(dialog, "editLogin", "ann");
            retype(dialog, "editPass", "pw");
            click(dialog, "ctrl_Save");
        };
        page(window)->editConnection();
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Remote")));
    }

    // The Create button's choice, the new book's properties and a connection's properties through their own
    // exec(), closed as a user closes them: a click, the Save key, Escape.
    void dialogsThroughTheirOwnExec()
    {
        MainWindow window;
        showCatalogue(window);
        // While this object lives the dialogs run their own modal loop. It is given the answerer
        // so that the other tests have theirs again afterwards.
        const RealDialogs real(answerer());
        {
            // The steps must be laid down before the click below, which does not return until the
            // dialogs have closed.
            ModalDriver user;
            QString refusal;
            user.then<modalNewBookConn>([](modalNewBookConn* choice) { click(choice, "btnProject"); })
                .then<modalOwnBook>([&refusal](modalOwnBook* dialog) {
                    QTest::keyClicks(edit(dialog, "editName"), ".hidden");
                    // The first attempt uses the Save key and is refused; the second uses Return
                    // in the name field and closes the dialog. Both keys are thus shown to lead to
                    // the same Save.
                    QTest::keySequence(dialog, QKeySequence::Save);
                    QTRY_VERIFY(dialog->findChild<QLabel*>("labelNameRefusal")->isVisible());
                    refusal = dialog->findChild<QLabel*>("labelNameRefusal")->text();
                    QVERIFY(dialog->isVisible());
                    retype(dialog, "editName", "Made by keys");
                    QTest::keyClick(edit(dialog, "editName"), Qt::Key_Return);
                });
            QTest::mouseClick(page(window)->findChild<QToolButton*>("btn_Create"), Qt::LeftButton);
            // Shows that both steps were carried out; otherwise the report tells how far the
            // driver came.
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(refusal, QStringLiteral("A name cannot begin with a dot."));
            QCOMPARE(window.currentBook(), QStringLiteral("Made by keys"));
            // The dialogs are looked for among the window's children, where one that was closed
            // but not deleted would still be found.
            QVERIFY2(
                window.findChildren<modalNewBookConn*>().isEmpty() && window.findChildren<modalOwnBook*>().isEmpty(),
                "both dialogs are gone once they closed");
            window.closeBook("Made by keys");
            QVERIFY(QDir(BookFolders::folder(books(), "Made by keys")).removeRecursively());
        }
        {
            page(window)->showCreateHint("Remote");
            ModalDriver user;
            user.then<modalRemoteBook>([](modalRemoteBook* dialog) {
                // A change is typed before Escape, so the checks below can tell a dropped change
                // from a dialog that had nothing to save.
                retype(dialog, "editName", "Elsewhere");
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
            page(window)->editConnection();
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Remote")));
            QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Elsewhere")));
        }
    }
};

QTEST_MAIN(testBookDialogs)
#include "testBookDialogs.moc"
