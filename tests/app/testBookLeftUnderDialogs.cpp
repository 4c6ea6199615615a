// The window leaves an open book while one of its form's dialogs, menus or questions is up, each opened the
// user's way and running its own loop: another book opened from the due-events list, or the connection of a
// network book ended from the box that says it was interrupted. Whatever was up closes, nothing of it reaches the
// book it was opened on, the other book (or the home page) is shown, and the form goes once the click that opened
// its dialog has returned, nothing of it touched after (the sanitizer builds tell). A drag held when a protected
// book closes by itself ends so too (on a virtual X server, where a drag runs its loop).
#include "app/windowparts.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "bookstore/omfield.h"
#include "bookstore/velkzip.h"
#include "catalogue/modalexport.h"
#include "catalogue/modalimport.h"
#include "catalogue/modalpassword.h"
#include "fields/ctrlfilebox.h"
#include "fields/ctrlfilter.h"
#include "fields/filelistwidget.h"
#include "fields/filtertagslist.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/modalopenwith.h"
#include "tests/support/answerreceiverdouble.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/dueevent.h"
#include "tests/support/modaldriver.h"
#include "tests/support/netthreaddouble.h"
#include "tests/support/testbook.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/modalfieldprop.h"
#include "workspace/modalrecordprop.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
const QString homeBook = QStringLiteral("Home");
const QString otherBook = QStringLiteral("Other");
const QString remoteBook = QStringLiteral("Remote");
const QString lockedBook = QStringLiteral("Locked");
const QString lockedPassword = QStringLiteral("secret");
constexpr int alphaId = 1;
constexpr int elsewhereId = 1;
const QString attachedName = QStringLiteral("note.txt");
const QByteArray attachedText = "kept as it was";
constexpr int waitMs = SanitizerBounds::waitMs(15000);

// What is up when the window leaves the book, and how the user got there.
enum Kind {
    RecordEditor,
    FieldProperties,
    RecordProperties,
    TreeMenu,
    DeleteRecordQuestion,
    BranchExport,
    ExportFileChooser,
    ImportArchiveChooser,
    ImportRefusal,
    BranchImport,
    ImportPassword,
    TagPicker,
    FieldMenu,
    DeleteFieldQuestion,
    DeleteFileQuestion,
    OpenWith,
    ProgramChooser,
    FileChooser,
    ReplaceFileQuestion,
    NotInThisComputer
};
// How the window leaves it.
enum Road { OtherBookFromTheReminders, ConnectionEnded };

// Stands in for the client thread of a connection together with the book's host: the login is answered, and every
// request by an executor on the host's copy of the book, as the host's answers come back through the thread.
class HostedConnection : public NetThreadDouble
{
public:
    // `asked` gets the code of every request, and outlives the thread.
    HostedConnection(QSqlDatabase* book, QList<int>* asked) : asked(asked) { executor.setDatabase(remoteBook, book); }
    void lookForServer() override
    {
        NetThreadDouble::lookForServer();
        QMetaObject::invokeMethod(
            this, [this] { emit AddToQueue(packet32(Enums::RC_Login, 0, "{}")); }, Qt::QueuedConnection);
    }
    void request(Enums::RCode code, QByteArray data, bool wait) override
    {
        NetThreadDouble::request(code, data, wait);
        *asked << int(code);
        executor.execute(code, data, QString(), 0);
        for (const AnswerReceiverDouble::Answer& answer : std::exchange(host.answers, {}))
            emit AddToQueue(packet32(qint8(answer.code), 0, answer.text.toUtf8()));
    }

private:
    QList<int>* asked;
    AnswerReceiverDouble host { true };
    Germ executor { &host };
};
} // namespace

class testBookLeftUnderDialogs : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    QSqlDatabase remoteHostBook;
    QPointer<HostedConnection> connection;
    // The codes of the requests the network book's host was asked.
    QList<int> asked;
    // The programs "Open with" would have started.
    QStringList started;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString folderOf(const QString& name) const { return books() + QLatin1Char('/') + name; }
    QString remoteHostPath() const { return program.filePath(QStringLiteral("remote host.kdb")); }
    static formBook* form(MainWindow& w) { return qobject_cast<formBook*>(w.bookForm()); }

    // Alpha (an Owner and a Tags field, a file attached) and Beta.
    static bool makeRecords(QSqlDatabase db)
    {
        return TestBook::addRecord(db, 0, 1, QStringLiteral("Alpha")) == alphaId
            && TestBook::addRecord(db, 0, 2, QStringLiteral("Beta")) > 0
            && TestBook::addField(
                db, QStringLiteral("tString"), alphaId, 1, QStringLiteral("Owner"), QStringLiteral("Ann"))
            && TestBook::addField(
                db, QStringLiteral("tTags"), alphaId, 2, QStringLiteral("Tags"), QStringLiteral("home"));
    }
    static bool makeDatabase(
        const QString& path, const std::function<bool(QSqlDatabase)>& fill, const QString& password = QString())
    {
        const QString connectionName = QStringLiteral("left-maker");
        bool isMade = false;
        {
            QSqlDatabase db = TestBook::create(path, connectionName, password);
            isMade = db.isOpen() && fill(db);
            db.close();
        }
        TestBook::drop(connectionName);
        return isMade;
    }
    bool makeBooks()
    {
        QDir(books()).removeRecursively();
        for (const QString& name : { homeBook, otherBook, remoteBook, lockedBook })
            QDir().mkpath(folderOf(name));
        QSettings(BookFolder::settingsPath(folderOf(remoteBook)), QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        const QString attached = folderOf(homeBook) + '/' + BookFolder::filesFolder + '/' + QString::number(alphaId);
        QFile::remove(remoteHostPath());
        return makeDatabase(BookFolder::databasePath(folderOf(homeBook)), makeRecords)
            && makeDatabase(BookFolder::databasePath(folderOf(otherBook)),
                [](QSqlDatabase db) {
                    return TestBook::addRecord(db, 0, 1, QStringLiteral("Elsewhere")) == elsewhereId;
                })
            && makeDatabase(remoteHostPath(), makeRecords)
            && makeDatabase(BookFolder::databasePath(folderOf(lockedBook)), makeRecords, lockedPassword)
            && QDir().mkpath(attached) && TestFiles::write(attached + '/' + attachedName, attachedText);
    }
    // An archive of one branch whose database has `password`.
    QString makeArchive(const QString& password)
    {
        const QString folder = program.filePath(QStringLiteral("packed"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString archive = program.filePath(QStringLiteral("gift.") + BookArchive::archiveSuffix);
        const bool isMade
            = makeDatabase(
                  BookFolder::databasePath(folder),
                  [](QSqlDatabase db) { return TestBook::addRecord(db, 0, 1, QStringLiteral("Gift")) > 0; }, password)
            && TestFiles::write(
                QDir(folder).filePath(BookArchive::descriptionFile), R"({"name":"Gift","comment":"","version":"1.0"})")
            && velkZip().pack(folder, archive, QStringLiteral("gift"));
        return isMade ? archive : QString();
    }

    // What a book holds: its records, its string and tags fields, and the files attached to its records (in the
    // records' folders of `filesFolder`; the thumbnails beside them are a cache).
    QStringList contentOf(const QString& path, const QString& filesFolder, const QString& password = QString())
    {
        const QString connectionName = QStringLiteral("left-check");
        QStringList content;
        {
            QSqlDatabase db = TestBook::connection(path, connectionName, password);
            if (!db.open())
                return { QStringLiteral("<not readable>") };
            content << TestBook::column(db, "SELECT id || ':' || parId || ':' || value FROM tMain ORDER BY id");
            for (const char* table : { "tString", "tTags" })
                content << TestBook::column(db,
                    QStringLiteral("SELECT recId || ':' || sequence || ':' || name || ':' || value FROM %1 ORDER BY "
                                   "recId, sequence")
                        .arg(QLatin1String(table)));
        }
        TestBook::drop(connectionName);
        if (filesFolder.isEmpty())
            return content;
        QDirIterator files(filesFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            if (QFileInfo(file).path() == filesFolder)
                continue;
            QFile read(file);
            content << file + QLatin1Char('=') + (read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray());
        }
        content.sort();
        return content;
    }
    QStringList homeContent()
    {
        return contentOf(
            BookFolder::databasePath(folderOf(homeBook)), folderOf(homeBook) + '/' + BookFolder::filesFolder);
    }
    QStringList remoteContent() { return contentOf(remoteHostPath(), QString()); }
    QStringList lockedContent()
    {
        return contentOf(BookFolder::databasePath(folderOf(lockedBook)), QString(), lockedPassword);
    }

    void clickBookButton(const QString& name)
    {
        QToolButton* button = WindowUser::bookButton(*window, name);
        QVERIFY2(button, qPrintable(QStringLiteral("no button for %1").arg(name)));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A click of the window's pointer (a right one opens the menu of what is under it), as the platform delivers it.
    void clickAt(QWidget* widget, const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(window->windowHandle(), button, {}, widget->mapTo(window.get(), at));
    }
    static void clickTab(QTabWidget* tabs, QWidget* page)
    {
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(page)).center());
    }
    // The book is shown with its first record's fields in the pane.
    bool isShown(const QString& name, const QString& firstRecord)
    {
        formBook* f = form(*window);
        if (!f || f->bookName != name || f->isHidden() || window->currentBook() != name)
            return false;
        const omField* key = f->fieldFrame->fields.value(0);
        return key && key->value == firstRecord && !f->cover->isVisible();
    }
    // Whatever of the program is up besides the window and the due-events list.
    QStringList upOverTheWindow() const
    {
        QStringList up;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget != window.get() && widget != window->eventsDialog
                && (qobject_cast<QDialog*>(widget) || qobject_cast<QMenu*>(widget)))
                up << QString::fromLatin1(widget->metaObject()->className());
        }
        return up;
    }

    static void clickButton(QWidget* dialog, const char* name)
    {
        auto* button = dialog->findChild<QAbstractButton*>(QLatin1String(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        QVERIFY(edit);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static QLineEdit* editShowing(QWidget* dialog, const QString& text)
    {
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit->text() == text)
                return edit;
        }
        return nullptr;
    }
    // The entry of a menu clicked where it stands.
    static void choose(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no entry \"%1\" in the menu").arg(text)));
    }
    // The file chosen by its typed path once the dialog has read its folder.
    static void chooseFile(QFileDialog* files, const QString& path)
    {
        auto* list = files->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(list);
        QVERIFY(QTest::qWaitFor([list] { return list->model()->rowCount(list->rootIndex()) > 0; }, waitMs));
        typeInto(files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), path);
        QTest::keyClick(files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
    }

    // The entry of the menu up chosen, then the window left while what it opens, a T, is up.
    template<typename T>
    static void chooseThenLeave(ModalDriver& user, const QString& entry, const std::function<void()>& leave)
    {
        user.then<QMenu>([entry](QMenu* menu) { choose(menu, entry); });
        user.then<T>([leave](T*) { leave(); });
    }
    // The file chosen in the file dialog up, then the window left while what that opens, a T, is up.
    template<typename T>
    static void pickThenLeave(ModalDriver& user, const QString& file, const std::function<void()>& leave)
    {
        user.then<QFileDialog>([file](QFileDialog* files) { chooseFile(files, file); });
        user.then<T>([leave](T*) { leave(); });
    }

    // The steps that take the user to what is up when `leave` runs; whatever opens the first of them is done by
    // open(), which returns once the loops that started have.
    void plan(ModalDriver& user, int kind, const std::function<void()>& leave)
    {
        const QString archive = program.filePath(QStringLiteral("gift.") + BookArchive::archiveSuffix);
        switch (Kind(kind)) {
        case RecordEditor:
            user.then<editRecordDlg>([leave](editRecordDlg* editor) {
                typeInto(editShowing(editor, QStringLiteral("Ann")), QStringLiteral("Bob"));
                leave();
            });
            break;
        case FieldProperties:
            user.then<QMenu>([](QMenu* menu) { choose(menu, QStringLiteral("Properties")); });
            user.then<modalFieldProp>([leave](modalFieldProp* properties) {
                typeInto(editShowing(properties, QStringLiteral("Owner")), QStringLiteral("Keeper"));
                leave();
            });
            break;
        case RecordProperties:
            chooseThenLeave<modalRecordProp>(user, QStringLiteral("Properties"), leave);
            break;
        case TreeMenu:
        case FieldMenu:
            user.then<QMenu>([leave](QMenu*) { leave(); });
            break;
        case DeleteRecordQuestion:
            chooseThenLeave<QMessageBox>(user, QStringLiteral("Delete ?"), leave);
            break;
        case BranchExport:
            chooseThenLeave<modalExport>(user, QStringLiteral("Export"), leave);
            break;
        case ExportFileChooser:
            user.then<QMenu>([](QMenu* menu) { choose(menu, QStringLiteral("Export")); });
            user.then<modalExport>([](modalExport* dialog) { clickButton(dialog, "goto_Tree"); });
            user.then<QFileDialog>([leave](QFileDialog*) { leave(); });
            break;
        case ImportArchiveChooser:
        case FileChooser:
            user.then<QFileDialog>([leave](QFileDialog*) { leave(); });
            break;
        case ImportRefusal:
        case NotInThisComputer: {
            // A file named as an archive that is none, refused once it is read, or at once in a book a branch
            // cannot reach.
            const QString file = program.filePath(QStringLiteral("no archive.") + BookArchive::archiveSuffix);
            QVERIFY(TestFiles::write(file, "text"));
            pickThenLeave<QMessageBox>(user, file, leave);
            break;
        }
        case BranchImport:
            QVERIFY(!makeArchive(QString()).isEmpty());
            pickThenLeave<modalImport>(user, archive, leave);
            break;
        case ImportPassword:
            QVERIFY(!makeArchive(QStringLiteral("secret")).isEmpty());
            user.then<QFileDialog>([archive](QFileDialog* files) { chooseFile(files, archive); });
            user.then<modalImport>([](modalImport* dialog) { clickButton(dialog, "ctrl_Ok"); });
            user.then<modalPassword>([leave](modalPassword* question) {
                typeInto(question->findChild<QLineEdit*>(QStringLiteral("editPassword")), QStringLiteral("secret"));
                leave();
            });
            break;
        case TagPicker:
            user.then<filterTagsList>([leave](filterTagsList*) { leave(); });
            break;
        case DeleteFieldQuestion:
            chooseThenLeave<QMessageBox>(user, QStringLiteral("Delete field"), leave);
            break;
        case DeleteFileQuestion:
            chooseThenLeave<QMessageBox>(user, QStringLiteral("Delete"), leave);
            break;
        case OpenWith:
            chooseThenLeave<modalOpenWith>(user, QStringLiteral("Open with..."), leave);
            break;
        case ProgramChooser:
            user.then<QMenu>([](QMenu* menu) { choose(menu, QStringLiteral("Open with...")); });
            user.then<modalOpenWith>([](modalOpenWith* dialog) { clickButton(dialog, "btn_OtherProgram"); });
            user.then<QFileDialog>([leave](QFileDialog*) { leave(); });
            break;
        case ReplaceFileQuestion: {
            // A file of the same name as the one attached, from elsewhere.
            const QString file = program.filePath(QStringLiteral("elsewhere/") + attachedName);
            QVERIFY(QDir().mkpath(QFileInfo(file).path()) && TestFiles::write(file, "a new text"));
            pickThenLeave<QMessageBox>(user, file, leave);
            break;
        }
        }
    }

    // What the user does first, in the form: it returns once the loops it started have.
    void open(int kind)
    {
        formBook* f = form(*window);
        smartTree* tree = f->tree;
        const QPoint onAlpha = tree->visualRect(tree->indexOf(alphaId)).center();
        QWidget* ownerRow = f->fieldFrame->findChild<QLabel*>(QStringLiteral("QLabel__1__1"));
        QVERIFY(ownerRow);
        // The pane shows its rows once the events that lay them out have run.
        QTRY_VERIFY_WITH_TIMEOUT(ownerRow->isVisible(), waitMs);
        QCOMPARE(window->childAt(ownerRow->mapTo(window.get(), ownerRow->rect().center())), ownerRow);
        switch (Kind(kind)) {
        case RecordEditor:
            QTest::mouseClick(f->findChild<QToolButton*>(QStringLiteral("btn_Edit")), Qt::LeftButton);
            break;
        case FieldProperties:
        case FieldMenu:
        case DeleteFieldQuestion:
            clickAt(ownerRow, ownerRow->rect().center(), Qt::RightButton);
            break;
        case RecordProperties:
        case TreeMenu:
        case DeleteRecordQuestion:
        case BranchExport:
        case ExportFileChooser:
            clickAt(tree->viewport(), onAlpha, Qt::RightButton);
            break;
        case ImportArchiveChooser:
        case ImportRefusal:
        case BranchImport:
        case ImportPassword:
        case NotInThisComputer: {
            auto* import = f->findChild<QTableWidget*>(QStringLiteral("tbl_RecordImport"));
            import->setFocus(Qt::TabFocusReason);
            import->setCurrentCell(0, 0);
            QTest::keyClick(import, Qt::Key_Return);
            break;
        }
        case TagPicker:
            clickTab(
                f->findChild<QTabWidget*>(QStringLiteral("tabs_TreeFilter")), f->findChild<QWidget*>("tab_Filter"));
            QTest::mouseClick(f->filter->findChild<QAbstractButton*>(QStringLiteral("obj_Tags")), Qt::LeftButton);
            break;
        case DeleteFileQuestion:
        case OpenWith:
        case ProgramChooser: {
            clickTab(f->findChild<QTabWidget*>(QStringLiteral("tabs_Detail")), f->findChild<QWidget*>("tab_Files"));
            fileListWidget* list = f->filebox->fileList;
            QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, waitMs);
            const QPoint onFile = list->visualItemRect(list->item(0)).center();
            clickAt(list->viewport(), onFile);
            clickAt(list->viewport(), onFile, Qt::RightButton);
            break;
        }
        case FileChooser:
        case ReplaceFileQuestion:
            clickTab(f->findChild<QTabWidget*>(QStringLiteral("tabs_Detail")), f->findChild<QWidget*>("tab_Files"));
            QTest::mouseClick(f->filebox->findChild<QToolButton*>(QStringLiteral("btn_AddFile")), Qt::LeftButton);
            break;
        }
    }

    // The window, on its home page.
    void showWindow()
    {
        window = std::make_unique<MainWindow>();
        window->init(QString());
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->lastPath = program.path();
    }
    // The window with the book open, its first record shown.
    void openWindowOn(const QString& name)
    {
        showWindow();
        clickBookButton(name);
        QVERIFY2(QTest::qWaitFor([&] { return isShown(name, QStringLiteral("Alpha")); }, waitMs),
            qPrintable(QStringLiteral("%1 is not shown").arg(name)));
    }

private slots:
    void initTestCase()
    {
        startProgram();
        WindowParts::registerAll();
        MainWindowParts::catalogue = [](MainWindow* w) { return new CataloguePageDouble(w); };
        MainWindowParts::homePage = [](MainWindow* w) { return new QWidget(w); };
        MainWindowParts::netThread = [this](QString, bool, bool) -> ClientThread* {
            connection = new HostedConnection(&remoteHostBook, &asked);
            return connection.data();
        };
        modalOpenWith::startProgram = [this](const QString& program, const QStringList&, const QString&) {
            started << program;
            return true;
        };
        MainWindow::setDialogAnswerer({});
    }

    void init()
    {
        QVERIFY(makeBooks());
        started.clear();
        asked.clear();
    }

    void cleanup()
    {
        window.reset();
        remoteHostBook = QSqlDatabase();
        TestBook::drop(QStringLiteral("remote host"));
    }

    void whateverIsUpClosesAndTheFormGoes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("road");
        const QList<QPair<const char*, Kind>> kinds {
            { "the record editor", RecordEditor },
            { "the field properties", FieldProperties },
            { "the record properties", RecordProperties },
            { "the tree's menu", TreeMenu },
            { "the question before a record is deleted", DeleteRecordQuestion },
            { "the branch export", BranchExport },
            { "the export's file chooser", ExportFileChooser },
            { "the chooser of the archive to import", ImportArchiveChooser },
            { "the message that a file is no archive", ImportRefusal },
            { "the branch import", BranchImport },
            { "the password of the branch's archive", ImportPassword },
            { "the tag picker", TagPicker },
            { "the pane's menu of a field", FieldMenu },
            { "the question before a field is deleted", DeleteFieldQuestion },
            { "the files box's question before a file is deleted", DeleteFileQuestion },
            { "\"Open with\" of an attached file", OpenWith },
            { "the chooser of another program in \"Open with\"", ProgramChooser },
            { "the files box's file chooser", FileChooser },
            { "the files box's question before an attached file is replaced", ReplaceFileQuestion },
        };
        for (const auto& kind : kinds)
            QTest::newRow(
                QByteArray(QByteArray(kind.first) + ", another book opened from the due-events list").constData())
                << int(kind.second) << int(OtherBookFromTheReminders);
        QTest::newRow("the record editor of a network book, its connection ended")
            << int(RecordEditor) << int(ConnectionEnded);
        QTest::newRow("the tree's menu of a network book, its connection ended")
            << int(TreeMenu) << int(ConnectionEnded);
        QTest::newRow("the message that a network book's branch stays there, its connection ended")
            << int(NotInThisComputer) << int(ConnectionEnded);
    }
    void whateverIsUpClosesAndTheFormGoes()
    {
        QFETCH(int, kind);
        QFETCH(int, road);
        const bool isRemote = road == ConnectionEnded;
        if (isRemote) {
            remoteHostBook = TestBook::connection(remoteHostPath(), QStringLiteral("remote host"));
            QVERIFY(remoteHostBook.open());
        }
        const QStringList before = isRemote ? remoteContent() : homeContent();
        openWindowOn(isRemote ? remoteBook : homeBook);
        QPointer<formBook> left = form(*window);
        QTest::mouseClick(
            left->tree->viewport(), Qt::LeftButton, {}, left->tree->visualRect(left->tree->indexOf(alphaId)).center());

        // The reminder of the other book waits in the list the Events button shows.
        QHash<QString, eventRecord> due;
        due.insert(otherBook, dueEvent(otherBook, elsewhereId, QStringLiteral("Call"), QDateTime::currentDateTime()));
        window->updateEvents(due);
        QTest::mouseClick(window->btn_Events, Qt::LeftButton);
        QVERIFY(window->eventsDialog->isVisible());
        auto* openOther = window->eventsDialog->findChild<QToolButton*>(QStringLiteral("tool_Open"));
        QVERIFY(openOther);

        ModalDriver user;
        const QPointer<HostedConnection> net = connection;
        const auto leave = [&] {
            if (isRemote)
                emit net->RequestTimeout(QString());
            else
                QTest::mouseClick(openOther, Qt::LeftButton);
        };
        plan(user, kind, leave);
        if (isRemote) {
            user.then<QMessageBox>([](QMessageBox* box) {
                QCOMPARE(box->text(), QStringLiteral("Connection with the book Remote interrupted."));
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == QLatin1String("Quit"))
                        QTest::mouseClick(button, Qt::LeftButton);
                }
            });
        }
        open(kind);
        QTRY_VERIFY2_WITH_TIMEOUT(user.isDone(), qPrintable(user.report()), waitMs);

        QTRY_COMPARE_WITH_TIMEOUT(upOverTheWindow(), QStringList(), waitMs);
        if (isRemote) {
            QVERIFY(window->currentBook().isEmpty());
            QVERIFY(window->promoPage && window->promoPage->isVisible());
            QVERIFY(left && left->isHidden());
            // The next book opened takes the place of the closed one's form.
            clickBookButton(otherBook);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(isShown(otherBook, QStringLiteral("Elsewhere")),
            qPrintable(QStringLiteral("the window shows %1").arg(window->currentBook())), waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(left.isNull(), "the form of the book left stays", waitMs);
        QVERIFY2(started.isEmpty(), qPrintable(started.join(", ")));
        QVERIFY2(!QFileInfo::exists(books() + QStringLiteral("/_import")), "the unpacked branch stays");
        QVERIFY2(!asked.contains(Enums::RC_SaveRecord), "the record editor's text was sent");
        window.reset();
        QCOMPARE(isRemote ? remoteContent() : homeContent(), before);
    }

    // A protected book left idle while a record is held in a drag closes by itself: the drag ends there, dropping
    // nothing, the home page is shown and the form goes once the drag has returned.
    void aRealDragHeldWhenTheBookClosesByItselfEnds()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        const QStringList before = lockedContent();
        showWindow();
        window->settings.autocloseMinutes = 1;
        ModalDriver user;
        user.then<modalPassword>([](modalPassword* question) {
            typeInto(question->findChild<QLineEdit*>(QStringLiteral("editPassword")), lockedPassword);
            clickButton(question, "ctrl_Ok");
        });
        clickBookButton(lockedBook);
        QTRY_VERIFY2_WITH_TIMEOUT(user.isDone(), qPrintable(user.report()), waitMs);
        QVERIFY2(QTest::qWaitFor([&] { return isShown(lockedBook, QStringLiteral("Alpha")); }, waitMs),
            "the protected book is not shown");
        QPointer<formBook> left = form(*window);
        smartTree* tree = left->tree;
        const auto centreOf = [tree](int id) { return tree->visualRect(tree->indexOf(id)).center(); };
        const int betaId = 2;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(betaId));

        // A short minute from the press on Alpha on, which changes the record and so restarts the countdown.
        window->session->autoClose.msPerMinute = 50;
        bool wasLeftInTheDrag = false;
        QVERIFY(WindowUser::realDrag(tree->viewport(), centreOf(alphaId), tree->viewport(), centreOf(betaId), [&] {
            wasLeftInTheDrag = window->currentBook().isEmpty();
            return wasLeftInTheDrag;
        }));
        QVERIFY2(wasLeftInTheDrag, "the book did not close while the drag was held");
        QTRY_COMPARE_WITH_TIMEOUT(upOverTheWindow(), QStringList(), waitMs);
        QVERIFY(window->session->closedByAutoclose());
        QVERIFY(window->promoPage && window->promoPage->isVisible());
        QTRY_VERIFY2_WITH_TIMEOUT(left.isNull(), "the form of the closed book stays", waitMs);
        clickBookButton(otherBook);
        QTRY_VERIFY2_WITH_TIMEOUT(isShown(otherBook, QStringLiteral("Elsewhere")),
            qPrintable(QStringLiteral("the window shows %1").arg(window->currentBook())), waitMs);
        window.reset();
        QCOMPARE(lockedContent(), before);
    }
};

QTEST_MAIN(testBookLeftUnderDialogs)
#include "testBookLeftUnderDialogs.moc"
