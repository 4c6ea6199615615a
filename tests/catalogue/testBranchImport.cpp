// A branch import into the open book as a user makes it: the import button dropped on the tree, the archive
// chosen in the file dialog by its typed name, and the import and password dialogs through their own exec(),
// answered by keys; archives whose database is protected by a password or is no book database at all.
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "bookstore/velkzip.h"
#include "catalogue/modalimport.h"
#include "catalogue/modalpassword.h"
#include "shell/mainwindow.h"
#include "tests/support/modaldriver.h"
#include "tests/support/testbook.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtemplate.h"
#include "workspace/smarttree.h"
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
void typeInto(QLineEdit* edit, const QString& text)
{
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}
} // namespace

class testBranchImport : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QObject* dragSource = nullptr;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm()); }

    // An archive of the branch Gift(Wrapped) whose database has `password`; with `junk` "pages" the database is
    // junk of whole pages instead (the size of a book whose first page is stored encrypted whole, but no cipher
    // output), with "bytes" junk that no database layout has.
    QString makeArchive(const QString& name, const QString& password, const QString& junk = QString())
    {
        const QString folder = program.filePath("packed " + name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString database = BookFolder::databasePath(folder);
        {
            QSqlDatabase db = TestBook::create(database, "archive-maker", password);
            if (!db.isOpen())
                return QString();
            const qint64 gift = TestBook::addRecord(db, 0, 1, "Gift");
            TestBook::addRecord(db, gift, 1, "Wrapped");
            db.close();
        }
        TestBook::drop("archive-maker");
        const int size = int(QFileInfo(database).size());
        if (!junk.isEmpty() && !TestFiles::write(database, QByteArray(junk == "pages" ? size : size + 1, 'x')))
            return QString();
        TestFiles::write(
            QDir(folder).filePath(BookArchive::descriptionFile), R"({"name":"Gift","comment":"","version":"1.0"})");
        const QString archive = program.filePath(name + '.' + BookArchive::archiveSuffix);
        return velkZip().pack(folder, archive, name) ? archive : QString();
    }
    void open(MainWindow& window, const QString& name)
    {
        QToolButton* button = WindowUser::bookButton(window, name);
        QVERIFY2(button, "no button for the book");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(form(window));
    }
    // The window shown with the plain book open, the archives' folder the test's: the book's form.
    formBook* showPlainBook(MainWindow& window)
    {
        window.init(QString());
        window.show();
        window.lastPath = program.path();
        open(window, "Plain");
        return form(window);
    }
    // The import button's drag dropped on a record of the tree.
    void dropImportOn(formBook* book, int recId)
    {
        dragSource = book;
        QWidget* viewport = book->tree->viewport();
        const QPoint pos = book->tree->visualRect(book->tree->indexOf(recId)).center();
        const std::unique_ptr<QMimeData> data(RecordTemplate::importDragData("Import"));
        QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        QVERIFY(dropped.isAccepted());
    }

    // The steps of the user from the file dialog to the import: the archive chosen by its typed name, the
    // import confirmed when its dialog comes, and each of `typed` given to the password question (a null one
    // gives it up with Escape), whose refusal line goes to `refusals`; `said` the text of the message box that
    // ends it, if any. `whileAsked` runs while the import's dialog is open, before it is confirmed.
    static void planImport(ModalDriver& user, const QString& archive, bool isConfirmed, const QStringList& typed,
        QStringList* refusals, QString* said, const std::function<void()>& whileAsked = {})
    {
        user.then<QFileDialog>([archive](QFileDialog* files) {
            // The dialog opens in the folder of the last archive; its list shows once the folder is read.
            auto* list = files->findChild<QListView*>(QStringLiteral("listView"));
            QVERIFY(list);
            QVERIFY(QTest::qWaitFor([list] { return list->model()->rowCount(list->rootIndex()) > 0; }));
            typeInto(files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QFileInfo(archive).fileName());
        });
        if (isConfirmed) {
            user.then<modalImport>([whileAsked](modalImport* dialog) {
                if (whileAsked)
                    whileAsked();
                QTest::keyClick(dialog, Qt::Key_Return);
            });
        }
        for (const QString& password : typed) {
            user.then<modalPassword>([refusals, password](modalPassword* question) {
                auto* line = question->findChild<QLabel*>(QStringLiteral("labelRefusal"));
                *refusals << (line->isVisible() ? line->text() : QString());
                if (password.isNull())
                    QTest::keyClick(question, Qt::Key_Escape);
                else
                    typeInto(question->findChild<QLineEdit*>(QStringLiteral("editPassword")), password);
            });
        }
        if (said) {
            user.then<QMessageBox>([said](QMessageBox* box) {
                *said = box->text();
                QTest::keyClick(box, Qt::Key_Return);
            });
        }
    }

private slots:
    void initTestCase()
    {
        startProgram();
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        BookArchive::registerTypes();
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::bookForm = [](MainWindow* window, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(window, name, isProtected, recId, openEdit);
        };
        MainWindowParts::importDialog = [](QString defaultName, projectInfo info, QStringList existing, bool branchMode,
                                            QWidget* parent) -> ImportDialogBase* {
            return new modalImport(defaultName, info, existing, branchMode, parent);
        };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new modalPassword(parent, showChangeNote);
        };
        // Every dialog runs its own exec(); a drop made here carries no drag object, so its source is told.
        MainWindow::setDialogAnswerer({});
        DragSource::setLookup([this](const QDropEvent*) { return dragSource; });
    }
    void cleanupTestCase() { DragSource::setLookup({}); }
    void init()
    {
        QDir(books()).removeRecursively();
        QDir(books()).mkpath("Plain");
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(books() + "/Plain"), "book-maker");
            QVERIFY(db.isOpen());
            QCOMPARE(TestBook::addRecord(db, 0, 1, "Alpha"), 1);
            QCOMPARE(TestBook::addRecord(db, 1, 1, "Beta"), 2);
            QCOMPARE(TestBook::addRecord(db, 0, 2, "Delta"), 3);
            db.close();
        }
        TestBook::drop("book-maker");
    }

    // The archive's database is read under the password the user gives: a wrong one is asked again, the
    // question saying so, until the password fits; one that is no book database is said to be one at once, and
    // nothing is imported.
    void archiveDatabaseIsOpenedThroughThePasswordQuestion_data()
    {
        QTest::addColumn<QString>("junk");
        QTest::addColumn<bool>("isConfirmed");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("tree");
        QTest::newRow("protected, a wrong password first")
            << QString() << true << QStringList { "wrong", "right" } << QString() << "Alpha(Beta),Delta(Gift(Wrapped))";
        QTest::newRow("junk of whole pages")
            << "pages" << false << QStringList() << "Book import error\nThe archive holds no book database."
            << "Alpha(Beta),Delta";
        QTest::newRow("no book database")
            << "bytes" << false << QStringList() << "Book import error\nThe archive holds no book database."
            << "Alpha(Beta),Delta";
    }
    void archiveDatabaseIsOpenedThroughThePasswordQuestion()
    {
        QFETCH(QString, junk);
        QFETCH(bool, isConfirmed);
        QFETCH(QStringList, typed);
        QFETCH(QString, said);
        QFETCH(QString, tree);
        const QString archive = makeArchive("gift", "right", junk);
        QVERIFY(!archive.isEmpty());
        MainWindow window;
        formBook* book = showPlainBook(window);

        ModalDriver user;
        QStringList refusals;
        QString shown;
        planImport(user, archive, isConfirmed, typed, &refusals, said.isEmpty() ? nullptr : &shown);
        dropImportOn(book, 3);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(shown, said);
        if (!typed.isEmpty())
            QCOMPARE(refusals, (QStringList { QString(), "Wrong password. Try again." }));
        QCOMPARE(WindowUser::treeShape(book->tree->model()), tree);
        const int shownRecords = tree.split(QRegularExpression("[(),]"), Qt::SkipEmptyParts).size();
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT count(*) FROM tMain"),
            QStringList { QString::number(shownRecords) });
        QVERIFY2(!QFileInfo::exists(books() + "/_import"), "the unpacked branch stays in the books folder");
        window.closeBook("Plain");
    }

    // The sweep of what killed imports left runs while the import's dialog is open (the midnight's archive, whose
    // timer fires in the dialog's loop): the unpacked branch stays, and the import goes on into the tree.
    void theSweepLeavesAnOpenImportAlone()
    {
        const QString archive = makeArchive("gift", QString());
        QVERIFY(!archive.isEmpty());
        MainWindow window;
        formBook* book = showPlainBook(window);
        ModalDriver user;
        QStringList refusals;
        bool wasUnpacked = false;
        planImport(user, archive, true, {}, &refusals, nullptr, [&] {
            BookArchive::removeLeftovers(books(), [](const QString& path) { return QDir(path).removeRecursively(); });
            wasUnpacked = QFileInfo::exists(BookFolder::databasePath(books() + "/_import"));
        });
        dropImportOn(book, 3);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QVERIFY2(wasUnpacked, "the sweep took the import's work");
        QCOMPARE(WindowUser::treeShape(book->tree->model()), QStringLiteral("Alpha(Beta),Delta(Gift(Wrapped))"));
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        window.closeBook("Plain");
    }

    // The import button dragged onto a record through the platform's own drag loop, with its real source.
    void importButtonDraggedOntoTheTree()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        const QString archive = makeArchive("gift", "right");
        QVERIFY(!archive.isEmpty());
        MainWindow window;
        window.init(QString());
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.lastPath = program.path();
        open(window, "Plain");
        formBook* book = form(window);
        auto* button = book->findChild<QTableWidget*>(QStringLiteral("tbl_RecordImport"));
        QVERIFY(button && button->isVisible());
        DragSource::setLookup({});
        const auto restoreLookup
            = qScopeGuard([this] { DragSource::setLookup([this](const QDropEvent*) { return dragSource; }); });
        ModalDriver user;
        QStringList refusals;
        planImport(user, archive, true, { "wrong", "right" }, &refusals, nullptr);
        const QPoint on = book->tree->visualRect(book->tree->indexOf(3)).center();
        // The user presses on the button's icon, the part of its cell that the table shows.
        const QPoint icon = button->visualItemRect(button->item(0, 0)).intersected(button->viewport()->rect()).center();
        QVERIFY2(WindowUser::realDrag(button->viewport(), icon, book->tree->viewport(), on), "no drag ran");
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(refusals, (QStringList { QString(), "Wrong password. Try again." }));
        QCOMPARE(WindowUser::treeShape(book->tree->model()), QStringLiteral("Alpha(Beta),Delta(Gift(Wrapped))"));
        window.closeBook("Plain");
    }
};

QTEST_MAIN(testBranchImport)
#include "testBranchImport.moc"
