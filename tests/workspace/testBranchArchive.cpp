// Branch export and import of the open book through its form, from the tree's signals on: the branch's
// records and attachments into an archive and back below another record, between a plain book (files in
// "_files") and a protected one (files in its database), with the dialogs answered in place of the user.
#include "bookstore/bookfolder.h"
#include "fields/ctrlfilebox.h"
#include "shell/mainwindow.h"
#include "tests/support/passworddialogdouble.h"
#include "tests/support/testbook.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/formbook.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smarttree.h"
#include <QFileDialog>
#include <QMessageBox>
#include <QToolButton>
#include <QtTest>

namespace {
// The catalogue's dialogs stand in here by what they hand back.
class standInExport : public ExportDialogBase
{
    Q_OBJECT
public:
    // The info that the factory in initTestCase() receives is kept, so the answerer can copy it,
    // fill in the path and the comment and send it back through Export as the user's choice.
    standInExport(projectInfo info, QWidget* parent) : ExportDialogBase(parent), info(info) { }
    projectInfo info;
};

// Holds the info the import offers for confirmation. The answerer either returns it unchanged
// through ImportConfirm or emits ImportCancel, depending on cancelImport.
class standInImport : public ImportDialogBase
{
    Q_OBJECT
public:
    standInImport(projectInfo info, QWidget* parent) : ImportDialogBase(parent), info(info) { }
    projectInfo info;
};

// Builds the same three records whichever kind of book is asked for: Alpha (1) with Beta (2) below
// it, and Delta (3) beside Alpha. An empty password makes the plain book. A failed QVERIFY in here
// leaves only this function, and the calling init() goes on.
void makeBook(const QString& path, const QString& password)
{
    {
        // The inner block ends the life of the database handle and the query before the connection
        // is dropped, since Qt wants no handle left in use when a connection is removed.
        QSqlDatabase db = TestBook::create(path, QStringLiteral("branch-maker"), password);
        QVERIFY(db.isOpen());
        // The returned ids are checked because the tests name records by them: 1 is the branch to
        // export, 2 carries the attachment that travels, 3 is the record to import below.
        QCOMPARE(TestBook::addRecord(db, 0, 1, "Alpha"), 1);
        QCOMPARE(TestBook::addRecord(db, 1, 1, "Beta"), 2);
        QCOMPARE(TestBook::addRecord(db, 0, 2, "Delta"), 3);
        QVERIFY(TestBook::addField(db, "tString", 2, 1, "Note", "of beta"));
        // Only the protected book holds its attachments in a table. For the plain book init()
        // writes the same two files, with the same content, as files below "_files", so both books
        // can be held to the same expectations.
        if (!password.isEmpty()) {
            QVERIFY(bookDb::createFileTables(db));
            QSqlQuery query(db);
            // The sizes match the content: "from beta" has 9 bytes and "delta" has 5. Beta's file
            // must travel with the branch of record 1, and Delta's must stay behind.
            QVERIFY(query.exec("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES "
                               "(2, 1, 9, 'beta.txt', 'txt', 'from beta'), (3, 1, 5, 'delta.txt', 'txt', 'delta')"));
        }
        db.close();
    }
    TestBook::drop(QStringLiteral("branch-maker"));
}
} // namespace

// The fields are the script for the dialogs. A test fills them before it clicks or emits a tree
// signal, the answerer installed in initTestCase() reads them while the window's code runs, and
// the test checks the outcome straight afterwards. The init() function resets them and the books
// on disk before each test function and each data row; pickedFile is set by the tests themselves.
class testBranchArchive : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QStringList passwords;
    // The text of each message box in the order shown. Comparing it with an empty list proves that
    // an export or import reported nothing.
    QStringList boxes;
    // Serves both directions: the export writes its archive to this path and the file dialog of
    // the import selects it, so a test can export and then import without changing it.
    QString pickedFile;
    // Read when the import dialog is answered, so it must be set before ImportIntoTree is emitted.
    bool cancelImport = false;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString book(const QString& name) const { return books() + '/' + name; }
    // The cast holds because the factory set in initTestCase() makes nothing but formBook. A null
    // pointer stays null through it, which open() relies on to see that no book was opened.
    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm()); }
    // Opens a book as the user does, by a click on its button. For the protected book the password
    // has to be in the queue beforehand, since the prompt is answered during the click.
    void open(MainWindow& window, const QString& name)
    {
        QToolButton* button = WindowUser::bookButton(window, name);
        QVERIFY2(button, "no button for the book");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(form(window));
    }
    // The window set up and at the plain book, whose branch of `recId` it exported into `archive`.
    void exportFromPlain(MainWindow& window, const QString& archive, int recId, const QString& name)
    {
        window.init(QString());
        pickedFile = archive;
        // An archive left at this path by an earlier run would otherwise pass for the result of
        // this export.
        QFile::remove(pickedFile);
        open(window, "Plain");
        emit form(window)->tree->ExportBranch(recId, name);
    }
    // Lists a record's attachments from the database itself as "name=content", past the window's
    // own code. Callers close the book first.
    QStringList storedFiles(const QString& name, const QString& password, int recId)
    {
        QStringList files;
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(book(name)), "look", password);
            // This text equals no expected entry, so a database that cannot be opened shows up as
            // a failed comparison in the caller.
            if (!db.open())
                return { "<no database>" };
            // In SQLite joining text with NULL gives NULL, so an attachment without content does
            // not read as "empty.txt=". Only a stored empty value gives that text.
            files = TestBook::column(
                db, QStringLiteral("SELECT fileName || '=' || content FROM files WHERE recId = %1").arg(recId));
            db.close();
        }
        // Dropped after the block, when the handle no longer exists, so that the connection name
        // "look" can be used again by the next call.
        TestBook::drop("look");
        return files;
    }

private slots:
    // Installs the dialog factories and the answerer once for the whole run. They hold no answers
    // of their own but read the fields of this class at the moment a dialog comes up.
    void initTestCase()
    {
        startProgram();
        // A failure here makes Qt Test skip the test functions, so the rows with a protected book
        // do not run without encryption.
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        BookArchive::registerTypes();
        MainWindowParts::bookForm = [](MainWindow* window, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(window, name, isProtected, recId, openEdit);
        };
        MainWindowParts::exportDialog = [](QString, projectInfo info, MainWindow*, QWidget* parent) {
            return static_cast<ExportDialogBase*>(new standInExport(info, parent));
        };
        // Checks how the dialog is asked for as well as standing in for it: branchMode must be set
        // and the list of existing names empty. Otherwise the info that goes back through
        // ImportConfirm carries a name that gives the mistake away.
        MainWindowParts::importDialog
            = [](QString, projectInfo info, QStringList existing, bool branchMode, QWidget* parent) {
                  // A branch import asks for no book name.
                  if (!branchMode || !existing.isEmpty())
                      info.name = "<not a branch dialog>";
                  return static_cast<ImportDialogBase*>(new standInImport(info, parent));
              };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new PasswordDialogDouble(parent, showChangeNote);
        };
        // Chooses the answer by the dialog's class and returns what running the dialog would have
        // returned. The checks are tried in turn, and a dialog that none of them recognises is
        // answered with Ok.
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* password = qobject_cast<PasswordDialogDouble*>(dialog)) {
                // An empty queue cancels the prompt, so a test that did not plan for a password
                // prompt does not get past it.
                if (passwords.isEmpty())
                    return int(QDialog::Rejected);
                password->setTextValue(passwords.takeFirst());
                return int(QDialog::Accepted);
            }
            if (auto* exporter = qobject_cast<standInExport*>(dialog)) {
                // Works on a copy, changing only the path and the comment; the rest goes back as
                // the program supplied it.
                projectInfo info = exporter->info;
                info.path = pickedFile;
                info.comment = "branch remarks";
                exporter->hide();
                emit exporter->Export(info);
                return int(QDialog::Accepted);
            }
            if (auto* importer = qobject_cast<standInImport*>(dialog)) {
                // The signal and the returned code have to tell the same story, as they do when a
                // user confirms or cancels.
                if (cancelImport)
                    emit importer->ImportCancel();
                else
                    emit importer->ImportConfirm(importer->info);
                return int(cancelImport ? QDialog::Rejected : QDialog::Accepted);
            }
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                files->selectFile(pickedFile);
                return int(QDialog::Accepted);
            }
            // The text is recorded and the box answered with Ok, so an error message cannot hold
            // up the run and the test can compare it later.
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->text();
            return int(QMessageBox::Ok);
        });
    }
    // Qt Test calls this before each data row too, so each one starts with ids 1 to 3 and no
    // records imported by an earlier row.
    void init()
    {
        passwords.clear();
        boxes.clear();
        cancelImport = false;
        QDir(books()).removeRecursively();
        QDir(books()).mkpath("Plain");
        makeBook(BookFolder::databasePath(book("Plain")), QString());
        // A plain book keeps attachments in one folder per record, named by the record's id.
        TestFiles::write(book("Plain/_files/2/beta.txt"), "from beta");
        TestFiles::write(book("Plain/_files/3/delta.txt"), "delta");
        // Lies beside the record folders, so an export that copied "_files" as a whole would take
        // it along and fail the listing of the unpacked archive.
        TestFiles::write(book("Plain/_files/thumbnails.db"), "cache");
        QDir(books()).mkpath("Locked");
        makeBook(BookFolder::databasePath(book("Locked")), "right");
        // A decrypted working copy of the protected book, as the files box leaves it while the book is open.
        TestFiles::write(book("Locked/_files/3_delta.txt"), "delta in the clear");
    }

    // Covers each pairing of the two kinds of book. Where both names are equal, the branch goes
    // back into the book it came from, so the original and its copy stand in one tree.
    void branchTravelsWithItsAttachments_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("into");
        QTest::newRow("plain into plain") << "Plain"
                                          << "Plain";
        QTest::newRow("protected into protected") << "Locked"
                                                  << "Locked";
        QTest::newRow("plain into protected") << "Plain"
                                              << "Locked";
        QTest::newRow("protected into plain") << "Locked"
                                              << "Plain";
    }
    void branchTravelsWithItsAttachments()
    {
        QFETCH(QString, from);
        QFETCH(QString, into);
        MainWindow window;
        window.init(QString());
        window.lastPath = program.path();
        pickedFile = program.filePath("alpha.tamvo");
        QFile::remove(pickedFile);

        // Exactly one password is queued, for opening the book. Any further prompt would find the
        // queue empty and be rejected.
        if (from == "Locked")
            passwords << "right";
        open(window, from);
        emit form(window)->tree->ExportBranch(1, "Alpha");
        QCOMPARE(boxes, QStringList());
        QVERIFY(QFileInfo(pickedFile).size() > 0);
        QVERIFY2(!QFileInfo::exists(books() + "/_export"), "the work folder goes after the export");
        QVERIFY2(passwords.isEmpty(), "the export uses the open connection without asking again");
        // With equal names the book simply stays open. Otherwise the first book is closed, and the
        // protected one needs its password queued before it is opened.
        if (into != from) {
            window.closeBook(from);
            if (into == "Locked")
                passwords << "right";
            open(window, into);
        }
        formBook* f = form(window);
        // Record 3 is Delta, and the tree compared below shows the branch hanging under it while
        // the original Alpha(Beta) keeps its place.
        emit f->tree->ImportIntoTree(3, 0);
        QCOMPARE(boxes.join(';'), QString());
        QCOMPARE(WindowUser::treeShape(f->tree->model()), QStringLiteral("Alpha(Beta),Delta(Alpha(Beta))"));
        QVERIFY2(!QFileInfo::exists(books() + "/_import"), "the unpacked branch stays in the books folder");
        // After the import the form stands on the root of the new branch, which gives the test its
        // id. Ids 1 to 3 were taken, so a copy with a record of its own must have a higher one.
        const int newRoot = f->currentRecordId;
        QVERIFY(newRoot > 3);
        // Rests on the import numbering the records parent first and without gaps: if the new
        // Alpha is 4, the new Beta is 5.
        const int newBeta = newRoot + 1;
        if (into == "Plain") {
            // The attachment must have moved to the folder of the new id. Alpha had no
            // attachments, so no folder may appear for its copy.
            QCOMPARE(TestFiles::read(book("Plain/_files/") + QString::number(newBeta) + "/beta.txt"),
                QByteArray("from beta"));
            QCOMPARE(QDir(book("Plain/_files/") + QString::number(newRoot)).exists(), false);
        } else {
            // The book is closed first because storedFiles() opens the database over a connection
            // of its own.
            window.closeBook(into);
            QCOMPARE(storedFiles("Locked", "right", newBeta), QStringList({ "beta.txt=from beta" }));
        }
        // Neither the other records' attachments nor a working copy or the thumbnail cache travelled.
        QDir(program.filePath("look")).removeRecursively();
        QVERIFY(QDir().mkpath(program.filePath("look")));
        QVERIFY(velkZip::unpack(pickedFile, program.filePath("look")));
        const QDir look(program.filePath("look"));
        // The archive has the shape of its source. A plain book brings a "_files" folder holding
        // only "2", Beta's folder, so neither "3" nor the thumbnail cache went in. A protected
        // book brings no such folder, although init() left a working copy in its "_files".
        if (from == "Plain") {
            QCOMPARE(look.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                QStringList({ "Pelvanor1_0.kdb", "_files", "bookinfo.json" }));
            QCOMPARE(
                QDir(look.filePath("_files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({ "2" }));
        } else {
            QCOMPARE(look.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                QStringList({ "Pelvanor1_0.kdb", "bookinfo.json" }));
        }
        // Leaves no unpacked files behind for the next row or for another test that unpacks into
        // the same folder.
        QDir(program.filePath("look")).removeRecursively();
        window.closeBook(into);
    }

    // An empty file attached through the files box is an empty file in the branch's archive and in the book it is
    // imported into (stored as no content at all, it made the export fail).
    void emptyAttachmentTravelsAsAnEmptyFile_data()
    {
        QTest::addColumn<QString>("into");
        // Older versions stored an empty file as NULL.
        QTest::addColumn<bool>("isStoredAsNull");
        QTest::newRow("protected into protected") << "Locked" << false;
        QTest::newRow("protected into plain") << "Plain" << false;
        QTest::newRow("NULL of an older version") << "Locked" << true;
    }
    void emptyAttachmentTravelsAsAnEmptyFile()
    {
        QFETCH(QString, into);
        QFETCH(bool, isStoredAsNull);
        const QString empty = program.filePath("empty.txt");
        QVERIFY(TestFiles::write(empty, QByteArray()));
        MainWindow window;
        window.init(QString());
        pickedFile = program.filePath("alpha.tamvo");
        QFile::remove(pickedFile);
        // One password covers the test: the protected book is opened once, and the plain book asks
        // for none.
        passwords << "right";
        open(window, "Locked");
        // The files box attaches to the record shown, so the form moves to Beta, which lies inside
        // the branch exported below.
        form(window)->tree->gotoRecord(2);
        // Takes the place of the file chooser and hands the files box the path at once.
        ctrlFilebox::chooseFiles
            = [&](QWidget*, const QString&, const QString&, const QString&) { return QStringList { empty }; };
        QTest::mouseClick(form(window)->filebox->findChild<QToolButton*>("btn_AddFile"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList());
        // Runs on the window's open connection after the normal attach, so the row is the same
        // except for its content, and the export then has to cope with NULL.
        if (isStoredAsNull)
            QVERIFY(QSqlQuery(window.bookDb()).exec("UPDATE files SET content = NULL WHERE fileName = 'empty.txt'"));
        emit form(window)->tree->ExportBranch(1, "Alpha");
        QCOMPARE(boxes, QStringList());
        if (into != "Locked") {
            window.closeBook("Locked");
            open(window, into);
        }
        emit form(window)->tree->ImportIntoTree(3, 0);
        QCOMPARE(boxes, QStringList());
        const int newBeta = form(window)->currentRecordId + 1;
        // Closed before the result is checked, because the protected case reads the database from
        // outside the window.
        window.closeBook(into);
        if (into == "Plain") {
            // Existence and size are checked separately, since QFileInfo also reports size 0 for a
            // file that does not exist.
            const QFileInfo file(book("Plain/_files/") + QString::number(newBeta) + "/empty.txt");
            QVERIFY(file.isFile());
            QCOMPARE(file.size(), 0);
        } else {
            QCOMPARE(storedFiles("Locked", "right", newBeta), (QStringList { "beta.txt=from beta", "empty.txt=" }));
            {
                QSqlDatabase db = TestBook::connection(BookFolder::databasePath(book("Locked")), "look", "right");
                QVERIFY(db.open());
                // In rowid order the first entry is the attached original and the second its
                // imported copy. For the NULL row that gives "null" and then "blob": the import
                // stores an empty value while the source row stays as it was.
                QCOMPARE(TestBook::column(db,
                             QStringLiteral(
                                 "SELECT typeof(content) FROM files WHERE fileName = 'empty.txt' ORDER BY rowid")),
                    (QStringList { isStoredAsNull ? "null" : "blob", "blob" }));
                db.close();
            }
            TestBook::drop("look");
        }
    }

    // Exports Beta's branch first to have a valid archive, then imports it twice without success:
    // once cancelled in the dialog, once refused for its name.
    void cancelledImportRemovesItsWorkFolder()
    {
        MainWindow window;
        exportFromPlain(window, program.filePath("alpha.tamvo"), 2, "Beta");
        QVERIFY(QFileInfo::exists(pickedFile));
        cancelImport = true;
        emit form(window)->tree->ImportIntoTree(0, 2);
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        // The shape is that of the untouched book, so the cancelled import added no record.
        QCOMPARE(WindowUser::treeShape(form(window)->tree->model()), QStringLiteral("Alpha(Beta),Delta"));
        // A file without the archives' own suffix is not read.
        cancelImport = false;
        // The content is the same valid archive and only the case of the suffix differs, so the
        // name alone decides. QFile::copy() does not overwrite, which is why the copy is removed
        // at the end.
        QVERIFY(QFile::copy(pickedFile, program.filePath("beta.TAMVO")));
        pickedFile = program.filePath("beta.TAMVO");
        emit form(window)->tree->ImportIntoTree(0, 2);
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        // The refused file is passed over silently: no message box and no work folder.
        QCOMPARE(boxes, QStringList());
        QFile::remove(pickedFile);
        window.closeBook("Plain");
    }

    // An attachment of 2 GiB or more cannot go into an archive: the export names it with the reason, copies none
    // of it, and the archive holds the branch's other files.
    void attachmentAnArchiveCannotHoldIsNamed()
    {
        QFile big(book("Plain/_files/2/huge.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Exactly at the limit, which is the smallest size the export must refuse. Setting the
        // length avoids writing 2 GiB of data.
        QVERIFY(big.resize(velkZip::fileSizeLimit));
        big.close();
        MainWindow window;
        // Exports from Alpha, so the large file is met in the folder of a record below the
        // branch's root.
        exportFromPlain(window, program.filePath("huge.tamvo"), 1, "Alpha");
        QCOMPARE(boxes,
            QStringList { "The branch was exported without these files: _files/2/huge.bin. Each is 2 GiB or more, "
                          "more than an archive can hold." });
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        const QString look = program.filePath("look");
        QDir(look).removeRecursively();
        QVERIFY(QDir().mkpath(look) && velkZip::unpack(pickedFile, look));
        // One refused file does not cost the record its other attachments.
        QCOMPARE(QDir(look + "/_files/2").entryList(QDir::Files), QStringList { "beta.txt" });
        QDir(look).removeRecursively();
        window.closeBook("Plain");
    }

    // A book of the layout before records had parents opens with its records at the top of the tree, and goes in
    // whole as a branch.
    void olderBookShowsItsTreeAndGoesInAsABranch()
    {
        // Two books of the old layout are made: this one is opened from the books folder, the
        // other is packed by hand into an archive to import.
        QDir(books()).mkpath("Older");
        QVERIFY(TestBook::createOlder(BookFolder::databasePath(book("Older")), "older-maker", { "First", "Second" }));
        const QString packed = program.filePath("older-packed");
        QDir(packed).removeRecursively();
        QDir().mkpath(packed);
        QVERIFY(TestBook::createOlder(BookFolder::databasePath(packed), "older-maker", { "Old one", "Old two" }));
        QVERIFY(TestFiles::write(packed + "/bookinfo.json", R"({"name":"Old","comment":"","version":"1.0"})"));
        pickedFile = program.filePath("older.tamvo");
        // Packs the folder directly, without the export form, so the archive holds the old layout
        // exactly as written above.
        QVERIFY(velkZip().pack(packed, pickedFile, "Old"));

        MainWindow window;
        window.init(QString());
        open(window, "Older");
        QCOMPARE(WindowUser::treeShape(form(window)->tree->model()), QStringLiteral("First,Second"));
        window.closeBook("Older");
        open(window, "Plain");
        emit form(window)->tree->ImportIntoTree(3, 0);
        QCOMPARE(boxes, QStringList());
        // The old book has no single root record, so both its records land directly below Delta,
        // side by side.
        QCOMPARE(
            WindowUser::treeShape(form(window)->tree->model()), QStringLiteral("Alpha(Beta),Delta(Old one,Old two)"));
        window.closeBook("Plain");
    }

    // No record has the id 999. The failed export must end in exactly one message box and leave
    // neither an archive nor its work folder.
    void exportOfARecordThatIsGoneShowsTheError()
    {
        MainWindow window;
        window.init(QString());
        pickedFile = program.filePath("none.tamvo");
        open(window, "Plain");
        emit form(window)->tree->ExportBranch(999, "Gone");
        QCOMPARE(boxes, QStringList({ "Branch export error" }));
        QVERIFY(!QFileInfo::exists(pickedFile));
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        window.closeBook("Plain");
    }
};

// The classes with Q_OBJECT are defined in this source file, so the code moc generates for them
// has to be included here at the end.
QTEST_MAIN(testBranchArchive)
#include "testBranchArchive.moc"
