// The Files tab of an open book in the real main window, on temporary books through the real executor: files
// added from the dialog and by a drop, opened, edited in place and deleted, in a book without a password
// (plain files in the book folder) and in one with a password (files in the book, working copies in
// "_files"); the replace question in both; files that cannot be added named to the user; working copies
// named so that no stored name leaves the folder, written only for the owner, removed when the book closes,
// and never opened stale.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/filecontent.h"
#include "fields/ctrlfilebox.h"
#include "fields/filelistwidget.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/qttranslation.h"
#include "shell/settings.h"
#include "storage/codecvfs.h"
#include "tests/support/accessiblewalk.h"
#include "tests/support/addressspace.h"
#include "tests/support/failingdisk.h"
#include "tests/support/filesboxprogram.h"
#include "tests/support/modaldriver.h"
#include "tests/support/passworddialogdouble.h"
#include "tests/support/testbook.h"
#include "tests/support/testimage.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtemplate.h"
#include "workspace/smarttree.h"
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {
const QString plainBook = QStringLiteral("Plain");
const QString lockedBook = QStringLiteral("Locked");
const QString lockedPassword = QStringLiteral("right");

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Letters at random: a text, which the desktop opens without asking whether to run it.
QByteArray randomText(int size, quint32 seed)
{
    constexpr int letters = 26;
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / int(sizeof(quint32)));
    for (char& byte : bytes)
        byte = char('a' + uchar(byte) % letters);
    return bytes;
}

// A disk that takes a while for every page of a book it writes, until a drop has come (or for a bound of time, so
// that a drop that never comes fails the test rather than hold it): slow enough that the large file outlasts a
// loaded machine's drag loop. Its pages at this pace last longer than the bound, so that the bound, not the size
// of the file, ends the wait.
std::atomic<bool> isDropSeen { false };
QElapsedTimer slowDiskClock;
void slowDiskWrite(const char* stage, int)
{
    constexpr unsigned long pageMicroseconds = 20000;
    if (std::strcmp(stage, "database-write") == 0 && !isDropSeen.load()
        && slowDiskClock.elapsed() < WindowUser::dropWaitMs)
        QThread::usleep(pageMicroseconds);
}

// A disk that holds the first page a book writes until a drop has come (or for a bound of time): the page of a
// step of the engine that writes the room for a whole file at once. Whether the drop came while it held. The
// drop, when set, is handed to the window's loop from there.
std::atomic<bool> isDropHeld { false };
std::atomic<bool> wasDropSeenInStep { false };
std::function<void()> dropWhileHeld;
void holdFirstWriteForADrop(const char* stage, int)
{
    if (std::strcmp(stage, "database-write") != 0 || !isDropHeld.exchange(false))
        return;
    if (dropWhileHeld)
        QMetaObject::invokeMethod(QCoreApplication::instance(), dropWhileHeld, Qt::QueuedConnection);
    QElapsedTimer waited;
    waited.start();
    while (!isDropSeen.load() && waited.elapsed() < WindowUser::dropWaitMs)
        QThread::msleep(1);
    wasDropSeenInStep = isDropSeen.load();
}

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}
} // namespace

class testAttachedFiles : public QObject, public FilesBoxProgram
{
    Q_OBJECT
    QStringList opened;
    QTemporaryDir outside;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString bookFolder(const QString& name) const { return books() + '/' + name; }
    QString filesFolder(const QString& name) const { return bookFolder(name) + '/' + BookFolder::filesFolder; }
    QString source(const QString& name) const { return outside.filePath(name); }

    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm()); }
    static ctrlFilebox* box(MainWindow& window) { return form(window)->filebox; }
    static QStringList listed(MainWindow& window)
    {
        QStringList names;
        for (int row = 0; row < box(window)->fileList->count(); ++row)
            names << box(window)->fileList->item(row)->text();
        return names;
    }
    static QString filesTab(MainWindow& window)
    {
        auto* tabs = form(window)->findChild<QTabWidget*>("tabs_Detail");
        return tabs->tabText(tabs->indexOf(form(window)->findChild<QWidget*>("tab_Files")));
    }
    static QListWidgetItem* item(MainWindow& window, const QString& name)
    {
        const QList<QListWidgetItem*> found = box(window)->fileList->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // The window with the book open at record 1 and its Files tab in front.
    void open(MainWindow& window, const QString& name)
    {
        window.init(QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openBook(name, 1);
        QVERIFY(form(window));
        form(window)
            ->findChild<QTabWidget*>("tabs_Detail")
            ->setCurrentWidget(form(window)->findChild<QWidget*>("tab_Files"));
        QCOMPARE(box(window)->recId, 1);
    }
    void doubleClick(MainWindow& window, const QString& name)
    {
        fileListWidget* list = box(window)->fileList;
        QListWidgetItem* found = item(window, name);
        QVERIFY2(found, qPrintable(name));
        list->scrollToItem(found);
        QCoreApplication::processEvents();
        // A double-click follows a click on the same place, as with a real mouse.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found).center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found).center());
    }
    // The context menu on a file, and one of its entries chosen.
    void chooseFromMenu(MainWindow& window, const QString& name, int entry)
    {
        fileListWidget* list = box(window)->fileList;
        QListWidgetItem* found = item(window, name);
        QVERIFY2(found, qPrintable(name));
        const QPoint at = list->visualItemRect(found).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QMenu* menu = box(window)->menu;
        QVERIFY(menu->isVisible());
        menu->hide();
        menu->actions().at(entry)->trigger();
    }
    // The files chosen in the dialog of Add, and the addition waited for: a plain book's files are copied on a
    // thread of their own.
    void addThroughDialog(MainWindow& window, const QStringList& paths)
    {
        chosen = paths;
        QTest::mouseClick(box(window)->findChild<QToolButton*>("btn_AddFile"), Qt::LeftButton);
        QTRY_VERIFY(!box(window)->isAddingFiles());
    }
    QSqlDatabase bookDatabase(MainWindow& window) { return window.bookDb(); }
    QStringList storedFiles(MainWindow& window, int recId)
    {
        return TestBook::column(bookDatabase(window),
            QStringLiteral("SELECT fileName || '=' || CAST(content AS TEXT) FROM files WHERE recId = %1 ORDER BY "
                           "fileName, rowid")
                .arg(recId));
    }
    // What the book has of a record's files, as name=content, whichever way it keeps them.
    QStringList stored(MainWindow& window, const QString& book, int recId)
    {
        if (book == lockedBook)
            return storedFiles(window, recId);
        QStringList files;
        const QString folder = filesFolder(book) + '/' + QString::number(recId);
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            files << name + '=' + QString::fromUtf8(readFile(folder + '/' + name));
        return files;
    }

    void makeBook(const QString& name, const QString& password)
    {
        QDir(books()).mkpath(name);
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(bookFolder(name)), "files-maker", password);
            QVERIFY(db.isOpen());
            QCOMPARE(TestBook::addRecord(db, 0, 1, "One"), 1);
            QCOMPARE(TestBook::addRecord(db, 0, 2, "Two"), 2);
            QVERIFY(bookDb::createFileTables(db));
            db.close();
        }
        TestBook::drop("files-maker");
    }
    void resetBooks()
    {
        QDir(books()).removeRecursively();
        makeBook(plainBook, QString());
        makeBook(lockedBook, lockedPassword);
    }

public slots:
    void openedUrl(const QUrl& url) { opened << url.toLocalFile(); }

private slots:
    void initTestCase()
    {
        startFilesProgram(lockedPassword);
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
    }
    void init()
    {
        messages.clear();
        questions.clear();
        answers.clear();
        opened.clear();
        resetBooks();
    }

    void recordWithoutFiles_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void recordWithoutFiles()
    {
        QFETCH(QString, book);
        MainWindow window;
        open(window, book);
        QCOMPARE(listed(window), QStringList());
        QCOMPARE(filesTab(window), QStringLiteral("Files"));
        QCOMPARE(box(window)->findChild<QLabel*>("labelIdFile")->text(), QStringLiteral("\u2014 1 \u2014"));
        QVERIFY(!QDir(filesFolder(book) + "/1").exists());
    }

    void addOpenEditDelete_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void addOpenEditDelete()
    {
        QFETCH(QString, book);
        const bool isLocked = book == lockedBook;
        writeFile(source("a_b.txt"), "first");
        writeFile(source("pic.png"), TestImage::png(200, 100));
        MainWindow window;
        open(window, book);
        QVERIFY2(box(window)->findChild<QToolButton*>("btn_Explorer")->isVisible() != isLocked,
            "Explorer shows the folder of a plain book");

        addThroughDialog(window, { source("a_b.txt"), source("pic.png"), source("missing.txt") });
        QCOMPARE(messages, QStringList { "Error when uploading files: \n- missing.txt" });
        QCOMPARE(listed(window).size(), 2);
        QVERIFY(listed(window).contains("a_b.txt") && listed(window).contains("pic.png"));
        QCOMPARE(filesTab(window), QStringLiteral("Files (2)"));
        QCOMPARE(window.lastPath, outside.path());
        QVERIFY2(!item(window, "a_b.txt")->icon().isNull(), "a text file shows its type");
        const QImage picture = item(window, "pic.png")->icon().pixmap(96, 96).toImage();
        QVERIFY2(!picture.isNull() && picture.pixelColor(48, 48) == QColor(Qt::darkCyan), "the picture is shown");
        QCOMPARE(stored(window, book, 1).size(), 2);
        QVERIFY(stored(window, book, 1).contains("a_b.txt=first"));
        QVERIFY2(!QFileInfo::exists(filesFolder(book) + "/1") || !isLocked, "a protected book keeps no plain files");

        // Opening: the file itself, or a working copy of what the book holds.
        doubleClick(window, "a_b.txt");
        const QString copy = isLocked ? filesFolder(book) + "/1_a_b.txt" : filesFolder(book) + "/1/a_b.txt";
        QCOMPARE(opened, QStringList { copy });
        QCOMPARE(readFile(copy), QByteArray("first"));
        if (isLocked) {
            QCOMPARE(QFile::permissions(copy) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // Saved in place, also once another record is shown: the book takes the copy's content.
            writeFile(copy, "edited, and longer");
            QTRY_COMPARE(storedFiles(window, 1).filter("a_b.txt"), QStringList { "a_b.txt=edited, and longer" });
            form(window)->tree->gotoRecord(2);
            QCOMPARE(box(window)->recId, 2);
            writeFile(copy, "third");
            QTRY_COMPARE(storedFiles(window, 1).filter("a_b.txt"), QStringList { "a_b.txt=third" });
            QCOMPARE(storedFiles(window, 2), QStringList());
            form(window)->tree->gotoRecord(1);
            // Opened again after a shorter version was stored, the copy holds exactly the book's content.
            opened.clear();
            doubleClick(window, "a_b.txt");
            QCOMPARE(readFile(copy), QByteArray("third"));
            QCOMPARE(opened, QStringList { copy });
        }

        chooseFromMenu(window, "a_b.txt", 2);
        QCOMPARE(questions, QStringList { "Delete file \"a_b.txt\"?" });
        QCOMPARE(listed(window), QStringList { "pic.png" });
        QCOMPARE(filesTab(window), QStringLiteral("Files (1)"));
        QCOMPARE(stored(window, book, 1).size(), 1);
        QVERIFY(stored(window, book, 1).first().startsWith("pic.png="));
        if (isLocked)
            QVERIFY2(!QFileInfo::exists(copy), "the clear copy of a deleted file goes with it");
        else
            QVERIFY2(QFileInfo::exists(QDir(program.path()).filePath("data/Trash/files/a_b.txt")),
                "a deleted file of a plain book waits in the trash");

        // Once deleted, the name may come again without a question.
        questions.clear();
        addThroughDialog(window, { source("a_b.txt") });
        QCOMPARE(questions, QStringList());
        QCOMPARE(listed(window).size(), 2);
        QCOMPARE(messages.size(), 1);
    }

    // A protected book fails to delete a file, or to list the files of a record, as a broken disk or a damaged book
    // would: the user is told which, with the book's reason, and the Files tab shows what the book holds.
    void aFileTheBookFailsToDeleteOrListIsSaid_data()
    {
        QTest::addColumn<bool>("isListing");
        QTest::addColumn<QString>("breaking");
        QTest::addColumn<QString>("told");
        QTest::newRow("the deletion of a file") << false
                                                << "CREATE TEMP TRIGGER broken BEFORE DELETE ON main.files BEGIN "
                                                   "SELECT RAISE(ABORT, 'the disk is broken'); "
                                                   "END"
                                                << "The file a_b.txt was not deleted.\nthe disk is broken";
        // A table of the connection's own comes before the book's of the same name, and has none of its columns.
        QTest::newRow("the list of a record's files") << true << "CREATE TEMP TABLE files (other)"
                                                      << "The attached files of the record could not be read.\n";
    }
    void aFileTheBookFailsToDeleteOrListIsSaid()
    {
        QFETCH(bool, isListing);
        QFETCH(QString, breaking);
        QFETCH(QString, told);
        writeFile(source("a_b.txt"), "first");
        MainWindow window;
        open(window, lockedBook);
        addThroughDialog(window, { source("a_b.txt") });
        QCOMPARE(listed(window), QStringList { "a_b.txt" });
        QVERIFY2(QSqlQuery(window.bookDb()).exec(breaking), qPrintable(breaking));
        if (isListing) {
            form(window)->tree->gotoRecord(2);
        } else {
            chooseFromMenu(window, "a_b.txt", 2);
            QCOMPARE(questions, QStringList { "Delete file \"a_b.txt\"?" });
        }
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(told), qPrintable(messages.first()));
        QCOMPARE(listed(window), isListing ? QStringList() : QStringList { "a_b.txt" });
        QCOMPARE(box(window)->recId, isListing ? 2 : 1);
        QSqlQuery(window.bookDb()).exec(isListing ? "DROP TABLE temp.files" : "DROP TRIGGER temp.broken");
        QCOMPARE(storedFiles(window, 1), QStringList { "a_b.txt=first" });
    }

    // Files > Add opens the file chooser, which reads as a whole in the interface language: Qt's own texts come
    // from Qt's translations, the program's own (the title, the filter) from its tables. Its columns show their
    // sizes, types and dates whole, in the dialog's font and style sheet and the system's locale, the dialog is
    // as wide as its columns, and a screen reader names its two boxes. The file is then chosen as a user does.
    void addChooserReadsInTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("boxNames");
        QTest::addColumn<int>("fontSize");
        // The last word of each file's size, the small file's first; none for the sizes as Qt writes them.
        QTest::addColumn<QStringList>("sizeUnits");
        const QStringList english { "Look in:", "Files of type:" };
        const QStringList russian { "Перейти к:", "Типы файлов:" };
        const QStringList russianUnits { "байта", "МБ" };
        QTest::newRow("English") << "en"
                                 << "Choose a file"
                                 << "All files (*)" << english << 9 << QStringList();
        QTest::newRow("Russian") << "ru"
                                 << "Выберите файл"
                                 << "Все файлы (*)" << russian << 9 << russianUnits;
        QTest::newRow("Russian, a large font") << "ru"
                                               << "Выберите файл"
                                               << "Все файлы (*)" << russian << 14 << russianUnits;
    }
    void addChooserReadsInTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        QFETCH(QStringList, boxNames);
        QFETCH(int, fontSize);
        QFETCH(QStringList, sizeUnits);
        if (language == QLatin1String("ru")
            && !QFileInfo::exists(QtTranslation::folder() + QStringLiteral("/qtbase_ru.qm")))
            QSKIP("Qt's Russian translations are not installed (Debian's qttranslations5-l10n)");
        const QString name = QStringLiteral("Счёт №17 ёлка.txt");
        QTemporaryDir folder;
        writeFile(folder.filePath(name), QByteArray(1023, 'x'));
        QFile large(folder.filePath(QStringLiteral("архив.tamvo")));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(1023) * 1024 * 1024 + 1000));
        large.close();
        for (const QString& file : { name, QStringLiteral("архив.tamvo") }) {
            QFile stamped(folder.filePath(file));
            QVERIFY(stamped.open(QIODevice::ReadWrite));
            QVERIFY(
                stamped.setFileTime(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QFileDevice::FileModificationTime));
        }
        // The program's font, which its style sheet gives every widget, the chooser's too.
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("FS"), fontSize);
        Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), language);
        const auto english = qScopeGuard([this] {
            Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("FS"), Settings::defaultFontSize);
            Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), QStringLiteral("en"));
            translator.currentLanguage = QStringLiteral("en");
            QtTranslation::apply(QStringLiteral("en"));
            chooseListed();
        });
        MainWindow window;
        open(window, plainBook);
        window.lastPath = folder.path();
        ctrlFilebox::chooseFiles = &ctrlFilebox::chooseInFileDialog;

        QStringList texts;
        QStringList sizes;
        QStringList problems;
        QStringList named;
        const RealDialogs real(filesAnswerer(lockedPassword));
        ModalDriver user;
        user.then<QFileDialog>([&](QFileDialog* chooser) {
            texts << chooser->windowTitle();
            for (QLabel* label : chooser->findChildren<QLabel*>())
                texts << label->text();
            for (QAbstractButton* button : chooser->findChildren<QAbstractButton*>()) {
                texts << button->text() << button->toolTip();
            }
            auto* view = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(view);
            for (int column = 0; column < view->header()->count(); ++column)
                texts << view->model()->headerData(column, Qt::Horizontal).toString();
            auto* types = chooser->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QCOMPARE(types->currentText(), filter);
            // The folder's rows come from the file system's thread.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
            for (const QString& file : { name, QStringLiteral("архив.tamvo") }) {
                const QModelIndexList found = view->model()->match(
                    view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole, file, 1, Qt::MatchExactly);
                if (!found.isEmpty()) {
                    const QString size = found.first().siblingAtColumn(1).data().toString();
                    texts << size;
                    sizes << size.section(QLatin1Char(' '), -1);
                }
            }
            QHeaderView* header = view->header();
            // What the view needs to show a column's texts whole (QTreeView hides it, its base does not).
            const QAbstractItemView* cells = view;
            for (int column = 1; column < header->count(); ++column) {
                if (header->sectionSize(column)
                    < std::max(cells->sizeHintForColumn(column), header->sectionSizeHint(column)))
                    problems << QStringLiteral("column %1 (%2): %3 of %4 and %5")
                                    .arg(column)
                                    .arg(view->model()->headerData(column, Qt::Horizontal).toString())
                                    .arg(header->sectionSize(column))
                                    .arg(cells->sizeHintForColumn(column))
                                    .arg(header->sectionSizeHint(column));
            }
            // Only a screen too narrow (the offscreen one is 800 wide) leaves the columns wider than the dialog.
            const int screenWidth = chooser->screen()->availableGeometry().width();
            if (view->horizontalScrollBar()->maximum() > 0 && chooser->frameGeometry().width() < screenWidth)
                problems << QStringLiteral(
                    "the columns are %1 wide in a view of %2, in a dialog of %3 on a screen of %4")
                                .arg(header->length())
                                .arg(view->viewport()->width())
                                .arg(chooser->frameGeometry().width())
                                .arg(screenWidth);
            const QMap<QString, QString> said = AccessibleWalk::names(chooser);
            named << said.value(QStringLiteral("lookInCombo")) << said.value(QStringLiteral("fileTypeCombo"));
            for (const QString& problem : AccessibleWalk::problems(chooser)) {
                if (problem.contains(QLatin1String("Combo")))
                    problems << problem;
            }
            // The file chosen with a double click on its row, which a view takes after a click on the same place.
            QVERIFY2(view->isVisible(), "the chooser opens with its details");
            const QModelIndexList rows = view->model()->match(
                view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole, name, 1, Qt::MatchExactly);
            QVERIFY(!rows.isEmpty());
            const QPoint row = view->visualRect(rows.first()).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
        });
        QTest::mouseClick(box(window)->findChild<QToolButton*>("btn_AddFile"), Qt::LeftButton);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QTRY_VERIFY(!box(window)->isAddingFiles());
        QCOMPARE(listed(window), QStringList { name });

        QCOMPARE(texts.value(0), title);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QCOMPARE(named, boxNames);
        QCOMPARE(sizes.size(), 2);
        if (!sizeUnits.isEmpty())
            QCOMPARE(sizes, sizeUnits);
        if (language == QLatin1String("ru")) {
            // Every text of the chooser's own is Russian: the names of files and folders are the user's.
            static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
            QStringList english;
            for (const QString& text : qAsConst(texts)) {
                if (text.contains(latin) && !text.contains(folder.path()))
                    english << text;
            }
            QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));
        }
    }

    // An attachment that would start a program (a launcher from a co-user's book, named to look like markup) is
    // run only after the question, which shows its path as it stands: the question is rich text, and the path in it
    // is escaped. Answered as the user does, in the box's own exec(): Escape keeps it shut, Run starts it.
    void programAttachmentRunsOnlyWhenAgreed_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("question");
        const QString english = QStringLiteral("The file \"%1\" is a program or a launcher. Run it?");
        QTest::newRow("plain") << plainBook << "en" << english;
        QTest::newRow("with a password") << lockedBook << "en" << english;
        QTest::newRow("in Russian") << plainBook << "ru"
                                    << QStringLiteral(
                                           "Файл «%1» является программой или ярлыком запуска. Запустить его?");
    }
    void programAttachmentRunsOnlyWhenAgreed()
    {
        QFETCH(QString, book);
        QFETCH(QString, language);
        QFETCH(QString, question);
        const QString name = QStringLiteral("<img src=\"x.png\">.desktop");
        writeFile(source(name), "[Desktop Entry]\nType=Application\nExec=true\n");
        writeFile(source("x.png"), TestImage::png(4, 4));
        MainWindow window;
        open(window, book);
        addThroughDialog(window, { source(name) });
        QCOMPARE(listed(window), QStringList { name });
        translator.currentLanguage = language;
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });

        QStringList asked;
        const RealDialogs real(filesAnswerer(lockedPassword));
        ModalDriver user;
        const auto read = [&asked](QMessageBox* box) {
            QCOMPARE(box->textFormat(), Qt::RichText);
            asked << box->text();
        };
        user.then<QMessageBox>([read](QMessageBox* box) {
                read(box);
                QTest::keyClick(box, Qt::Key_Escape);
            })
            .then<QMessageBox>([read](QMessageBox* box) {
                read(box);
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            });
        doubleClick(window, name);
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(opened, QStringList());
        doubleClick(window, name);
        QTRY_COMPARE(opened.size(), 1);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(asked.size(), 2);

        const QString path = QDir::toNativeSeparators(opened.first());
        for (const QString& text : qAsConst(asked)) {
            QVERIFY2(!text.contains(QLatin1String("<img")), qPrintable(text));
            QTextDocument shown;
            shown.setHtml(text);
            QCOMPARE(shown.toPlainText(), question.arg(path));
        }
    }

    // Where the desktop has no program to open a file with (no opener installed: the offscreen platform has none),
    // Open says so in the window, naming the file, in the interface language.
    void attachmentWithoutAProgramIsSaid_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        const QString name = QStringLiteral("Счёт №17 ёлка.txt");
        QTest::newRow("plain") << plainBook << "en"
                               << QStringLiteral("No program was found to open the file \"%1\".").arg(name);
        QTest::newRow("with a password") << lockedBook << "en"
                                         << QStringLiteral("No program was found to open the file \"%1\".").arg(name);
        QTest::newRow("in Russian") << plainBook << "ru"
                                    << QStringLiteral("Не найдена программа для открытия файла «%1».").arg(name);
    }
    void attachmentWithoutAProgramIsSaid()
    {
        QFETCH(QString, book);
        QFETCH(QString, language);
        QFETCH(QString, said);
        const QString name = QStringLiteral("Счёт №17 ёлка.txt");
        writeFile(source(name), "to pay");
        MainWindow window;
        open(window, book);
        translator.currentLanguage = language;
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });
        addThroughDialog(window, { source(name) });
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const auto handled
            = qScopeGuard([this] { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl"); });

        QStringList told;
        const RealDialogs real(filesAnswerer(lockedPassword));
        ModalDriver user;
        user.then<QMessageBox>([&told](QMessageBox* box) {
            told << box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        doubleClick(window, name);
        QTRY_COMPARE(told, QStringList { said });
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QVERIFY2(
            QFileInfo::exists(book == lockedBook ? filesFolder(book) + "/1_" + name : filesFolder(book) + "/1/" + name),
            "the file stays where it was to be opened");
    }

    // A question that names a file sets the name apart in the way of the interface language.
    void deleteQuestionQuotesTheName_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("asked");
        const QString name = QStringLiteral("Счёт №17 ёлка.txt");
        QTest::newRow("English") << "en" << QStringLiteral("Delete file \"%1\"?").arg(name);
        QTest::newRow("Russian") << "ru" << QStringLiteral("Удалить файл «%1»?").arg(name);
    }
    void deleteQuestionQuotesTheName()
    {
        QFETCH(QString, language);
        QFETCH(QString, asked);
        const QString name = QStringLiteral("Счёт №17 ёлка.txt");
        writeFile(source(name), "to pay");
        MainWindow window;
        open(window, plainBook);
        translator.currentLanguage = language;
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });
        addThroughDialog(window, { source(name) });
        answers = { QMessageBox::No };
        chooseFromMenu(window, name, 2);
        QCOMPARE(questions, QStringList { asked });
        QCOMPARE(listed(window), QStringList { name });
    }

    void droppedFiles_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void droppedFiles()
    {
        QFETCH(QString, book);
        writeFile(source("dropped.pdf"), "pdf");
        MainWindow window;
        open(window, book);
        fileListWidget* list = box(window)->fileList;
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(source("dropped.pdf")), QUrl("https://example.org/page") });
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        QTRY_VERIFY(!box(window)->isAddingFiles());
        QCOMPARE(listed(window), QStringList { "dropped.pdf" });
        QCOMPARE(stored(window, book, 1), QStringList { "dropped.pdf=pdf" });
        QCOMPARE(messages, QStringList());

        // A drag of web addresses alone is not taken.
        QMimeData web;
        web.setUrls({ QUrl("https://example.org/page") });
        QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &refused);
        QVERIFY(!refused.isAccepted());
    }

    void replaceQuestion_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<bool>("isReplaced");
        QTest::newRow("plain, yes") << plainBook << true;
        QTest::newRow("plain, no") << plainBook << false;
        QTest::newRow("with a password, yes") << lockedBook << true;
        QTest::newRow("with a password, no") << lockedBook << false;
    }
    void replaceQuestion()
    {
        QFETCH(QString, book);
        QFETCH(bool, isReplaced);
        writeFile(source("a.txt"), "old");
        QVERIFY(QDir(outside.path()).mkpath("new"));
        writeFile(source("new/a.txt"), "new");
        writeFile(source("new/c.txt"), "see");
        MainWindow window;
        open(window, book);
        addThroughDialog(window, { source("a.txt") });
        QCOMPARE(questions, QStringList());

        answers << (isReplaced ? QMessageBox::Yes : QMessageBox::No);
        addThroughDialog(window, { source("new/a.txt"), source("new/c.txt") });
        QCOMPARE(questions, QStringList { "Files already exist: \n- a.txt\nReplace?" });
        QCOMPARE(messages, QStringList());
        // One file of a name, whichever content the answer kept; no copy left half-way in the folder.
        QCOMPARE(stored(window, book, 1), (QStringList { isReplaced ? "a.txt=new" : "a.txt=old", "c.txt=see" }));
        QCOMPARE(listed(window).size(), 2);
        if (book == plainBook)
            QCOMPARE(entriesOf(filesFolder(book) + "/1"), (QStringList { "a.txt", "c.txt" }));

        // A file taken from the record's own folder changes nothing.
        if (book == plainBook) {
            questions.clear();
            addThroughDialog(window, { filesFolder(book) + "/1/a.txt" });
            QCOMPARE(questions.size(), 1);
            QCOMPARE(stored(window, book, 1), (QStringList { isReplaced ? "a.txt=new" : "a.txt=old", "c.txt=see" }));
        }
    }

    // The book's answers as the box takes them: only its own record's successful answers count; pictures
    // are asked for in one request, even with none to ask for, and go only to a name shown once.
    void answersOfTheBook()
    {
        MainWindow window;
        open(window, lockedBook);
        ctrlFilebox* files = box(window);
        QSignalSpy requests(files, &ctrlFilebox::RequestData);
        const auto list = [&](int recId, int status, const QStringList& names) {
            QJsonArray data;
            for (const QString& name : names)
                data.append(QJsonObject {
                    { "fileName", name }, { "fileExt", QFileInfo(name).suffix() }, { "fileTime", "100" } });
            files->response(Enums::RC_GetFileList,
                QJsonDocument(QJsonObject { { "status", status }, { "recId", recId }, { "data", data } })
                    .toJson(QJsonDocument::Compact));
        };
        const auto lastRequest = [&] {
            return requests.isEmpty() ? QJsonObject()
                                      : QJsonDocument::fromJson(requests.last().at(1).toByteArray()).object();
        };

        list(7, 0, { "other.txt" });
        list(1, 1, { "failed.txt" });
        QCOMPARE(listed(window), QStringList());
        QCOMPARE(requests.count(), 0);

        list(1, 0, { "doc.txt" });
        QCOMPARE(listed(window), QStringList { "doc.txt" });
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_GetThumbnails);
        QCOMPARE(lastRequest().value("files").toArray().size(), 0);
        QCOMPARE(files->fileList->currentRow(), 0);

        // The answer adds to what loadFiles emptied; the book itself has nothing for the record.
        files->loadFiles(1);
        QCOMPARE(listed(window), QStringList());
        list(1, 0, { "same.png", "one.png", "bad.png", "same.png" });
        QCOMPARE(filesTab(window), QStringLiteral("Files (4)"));
        QCOMPARE(lastRequest().value("files").toArray().size(), 4);
        QCOMPARE(lastRequest().value("files").toArray().at(1).toObject(),
            (QJsonObject { { "fileName", "one.png" }, { "fileTime", "100" } }));
        const QString picture = QString::fromLatin1(TestImage::png(40, 40).toBase64());
        QJsonArray thumbs;
        for (const char* name : { "same.png", "one.png" })
            thumbs.append(QJsonObject { { "fileName", name }, { "thumb64", picture } });
        thumbs.append(QJsonObject { { "fileName", "bad.png" }, { "thumb64", "bm90IGEgcGljdHVyZQ==" } });
        files->response(Enums::RC_GetThumbnails,
            QJsonDocument(QJsonObject { { "status", 0 }, { "recId", 1 }, { "data", thumbs } })
                .toJson(QJsonDocument::Compact));
        QVERIFY2(files->fileList->item(0)->icon().isNull() && files->fileList->item(3)->icon().isNull(),
            "a name shown twice gets no picture");
        QCOMPARE(files->fileList->item(1)->icon().pixmap(40, 40).toImage().pixelColor(20, 20), QColor(Qt::darkCyan));
        QVERIFY2(!files->fileList->item(2)->icon().isNull(), "bytes that are no picture show the file icon");

        // A name too long for its cell shows whole in its tooltip, as it stands, its markup no picture to read.
        const QString marked = QStringLiteral("<b>report</b> <img src=\"/dev/zero\"> of the whole year & more.txt");
        files->loadFiles(1);
        list(1, 0, { marked });
        const QString tip = files->fileList->item(0)->toolTip();
        const QString shownTip = Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
        QCOMPARE(shownTip, marked);
        QVERIFY2(QTextDocumentFragment::fromHtml(tip).toHtml().indexOf(QLatin1String("<img")) < 0, qPrintable(tip));
    }

    // A replacement that cannot be written whole (here: a file-size limit the copy runs into) leaves the
    // attachment as it was, nothing half-written beside it, and the user told.
    void failedReplacementKeepsTheOldFile()
    {
        constexpr rlim_t writeLimit = 4096;
        writeFile(source("a.txt"), "old");
        QVERIFY(QDir(outside.path()).mkpath("new"));
        writeFile(source("new/a.txt"), QByteArray(16 * int(writeLimit), 'n'));
        MainWindow window;
        open(window, plainBook);
        addThroughDialog(window, { source("a.txt") });
        QCOMPARE(stored(window, plainBook, 1), QStringList { "a.txt=old" });

        rlimit before {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limited = before;
        limited.rlim_cur = writeLimit;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        answers << QMessageBox::Yes;
        addThroughDialog(window, { source("new/a.txt") });
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(questions, QStringList { "Files already exist: \n- a.txt\nReplace?" });
        // With the system's reason, as a protected book names the engine's.
        QCOMPARE(messages,
            QStringList {
                "Error when uploading files: \n- a.txt (" + QString::fromLocal8Bit(std::strerror(EFBIG)) + ')' });
        QCOMPARE(entriesOf(filesFolder(plainBook) + "/1"), QStringList { "a.txt" });
        QCOMPARE(stored(window, plainBook, 1), QStringList { "a.txt=old" });
        QCOMPARE(listed(window), QStringList { "a.txt" });
    }

    // Stored names are the book's, and a book may come from anyone: the copy stays in "_files" whatever the
    // name says, and carries that file's content.
    void storedNamesStayInTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("copyName");
        QTest::newRow("parent") << "../outside.txt"
                                << "1_.._outside.txt";
        QTest::newRow("two up") << "sub/../../up.txt"
                                << "1_sub_.._.._up.txt";
        QTest::newRow("dots only") << ".."
                                   << "1_..";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "1__etc_passwd";
        QTest::newRow("backslash") << "back\\slash.txt"
                                   << "1_back_slash.txt";
        QTest::newRow("line break") << "two\nlines.txt"
                                    << "1_two_lines.txt";
        QTest::newRow("empty") << ""
                               << "1_";
    }
    void storedNamesStayInTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, copyName);
        {
            QSqlDatabase db
                = TestBook::connection(BookFolder::databasePath(bookFolder(lockedBook)), "files-names", lockedPassword);
            QVERIFY(db.open());
            QSqlQuery insert(db);
            insert.prepare("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                           "VALUES (1, 0, 6, ?, 'txt', 'inside')");
            insert.addBindValue(name);
            QVERIFY(insert.exec());
            db.close();
        }
        TestBook::drop("files-names");
        const QStringList booksBefore = entriesOf(books());
        const QStringList bookBefore = entriesOf(bookFolder(lockedBook));
        MainWindow window;
        open(window, lockedBook);
        QCOMPARE(listed(window), QStringList { name });
        box(window)->fileDoubleClicked(box(window)->fileList->item(0));
        const QString copy = filesFolder(lockedBook) + '/' + copyName;
        QCOMPARE(opened, QStringList { copy });
        QCOMPARE(readFile(copy), QByteArray("inside"));
        QCOMPARE(entriesOf(filesFolder(lockedBook)), QStringList { copyName });
        QCOMPARE(entriesOf(books()), booksBefore);
        QStringList bookAfter = entriesOf(bookFolder(lockedBook));
        bookAfter.removeAll(BookFolder::filesFolder);
        QCOMPARE(bookAfter, bookBefore);

        // Saved, the copy goes back to the file of its own name.
        writeFile(copy, "changed");
        QTRY_COMPARE(storedFiles(window, 1), QStringList { name + "=changed" });
    }

    void copyThatCannotBeWrittenIsNotOpened()
    {
        writeFile(source("a.txt"), "fresh");
        MainWindow window;
        open(window, lockedBook);
        addThroughDialog(window, { source("a.txt") });
        // Something that is no file holds the copy's place.
        QVERIFY(QDir().mkpath(filesFolder(lockedBook) + "/1_a.txt/inside"));
        doubleClick(window, "a.txt");
        QCOMPARE(opened, QStringList());
        QCOMPARE(messages, QStringList { "The file a.txt could not be written to open it" });
    }

    void workingCopiesGoWithTheBook()
    {
        // Left by an earlier run that did not end: copies go, other folders stay. A record folder and the clear
        // thumbnails are what a password set cut short left: the book takes them in when it opens.
        QVERIFY(QDir().mkpath(filesFolder(lockedBook) + "/2"));
        QVERIFY(QDir().mkpath(filesFolder(lockedBook) + "/notes"));
        writeFile(filesFolder(lockedBook) + "/3_stale.txt", "clear text");
        writeFile(filesFolder(lockedBook) + "/" + BookFolder::thumbnailsFile, "");
        writeFile(filesFolder(lockedBook) + "/2/kept.txt", "kept");
        writeFile(filesFolder(lockedBook) + "/notes/note.txt", "note");
        QVERIFY(QDir().mkpath(filesFolder(plainBook) + "/1"));
        writeFile(filesFolder(plainBook) + "/1_not_a_copy.txt", "plain");
        writeFile(source("a.txt"), "secret");
        MainWindow window;
        open(window, plainBook);
        QVERIFY2(QFileInfo::exists(filesFolder(plainBook) + "/1_not_a_copy.txt"), "a plain book has no copies");
        window.openBook(lockedBook, 1);
        // A copy of no file the book has is no copy the book can take: it stays, named, never deleted unseen.
        QCOMPARE(entriesOf(filesFolder(lockedBook)), (QStringList { "3_stale.txt", "notes" }));
        QCOMPARE(entriesOf(filesFolder(lockedBook) + "/notes"), QStringList { "note.txt" });
        QCOMPARE(storedFiles(window, 2), QStringList { "kept.txt=kept" });
        QCOMPARE(messages,
            QStringList { "These files were changed outside the book after it closed and could not be taken in; "
                          "they stay in "
                + QDir::toNativeSeparators(filesFolder(lockedBook)) + ":\n- 3_stale.txt" });
        messages.clear();

        addThroughDialog(window, { source("a.txt") });
        doubleClick(window, "a.txt");
        QVERIFY(QFileInfo::exists(filesFolder(lockedBook) + "/1_a.txt"));
        // The catalogue closes the book and keeps the form until the next one is opened.
        QTest::mouseClick(window.btn_Control, Qt::LeftButton);
        QVERIFY(window.currentBook().isEmpty());
        QCOMPARE(entriesOf(filesFolder(lockedBook)), (QStringList { "3_stale.txt", "notes" }));
    }

    // A file of a protected book edited in another program (a child process here) while the book closes, by
    // whatever road: a save the watch has not told yet goes into the book before it closes, and a save after the
    // close, which writes the copy anew beside the closed book, goes in at the next opening, which keeps no clear
    // copy. The auto-close runs out by itself on a short minute after the user's last click in the tree; the
    // catalogue, another book and Exit close the book before the window's loop has told the box of the save. The
    // copy used to be removed unread (left in the clear at Exit), and the one written after the close deleted
    // unseen by the next opening.
    void workingCopySavedAroundTheClose_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("auto-close") << "idle";
        QTest::newRow("catalogue") << "catalogue";
        QTest::newRow("another book") << "another book";
        QTest::newRow("exit") << "exit";
    }
    void workingCopySavedAroundTheClose()
    {
        QFETCH(QString, road);
        writeFile(source("report.txt"), "first");
        MainWindow window;
        open(window, lockedBook);
        window.settings.autocloseMinutes = 1;
        addThroughDialog(window, { source("report.txt") });
        doubleClick(window, "report.txt");
        const QString copy = filesFolder(lockedBook) + "/1_report.txt";
        QCOMPARE(readFile(copy), QByteArray("first"));
        const auto save = [&copy](const QByteArray& text) {
            QProcess editor;
            editor.start("sh", { "-c", "printf '%s' \"$1\" > \"$0\"", copy, QString::fromLatin1(text) });
            return editor.waitForFinished(WindowUser::dropWaitMs) && editor.exitCode() == 0;
        };
        QVERIFY(save("second, saved just before the close"));
        if (road == "idle") {
            // The user's last click, on the other record; a minute of a few hundredths of a second from then.
            window.session->autoClose.msPerMinute = 20;
            smartTree* tree = form(window)->tree;
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->indexOf(2)).center());
            QCOMPARE(box(window)->recId, 2);
            QTRY_VERIFY_WITH_TIMEOUT(window.currentBook().isEmpty(), WindowUser::dropWaitMs);
            QVERIFY(window.session->autoClose.closedByAutoclose);
        } else if (road == "catalogue") {
            QTest::mouseClick(window.btn_Control, Qt::LeftButton);
        } else if (road == "another book") {
            QToolButton* other = WindowUser::bookButton(window, plainBook);
            QVERIFY(other);
            QTest::mouseClick(other, Qt::LeftButton);
            QCOMPARE(window.currentBook(), plainBook);
        } else {
            QAction* exit = nullptr;
            for (QAction* action : window.findChildren<QAction*>()) {
                if (action->text() == QStringLiteral("Exit"))
                    exit = action;
            }
            QVERIFY(exit);
            // Chosen while the program's loop runs, which it ends.
            QTimer::singleShot(0, exit, &QAction::trigger);
            QCoreApplication::exec();
        }
        QVERIFY(window.currentBook() != lockedBook);
        QVERIFY2(!QFileInfo::exists(copy), "a clear copy stays beside the closed book");
        const auto stored = [this] {
            QSqlDatabase db = TestBook::connection(
                BookFolder::databasePath(bookFolder(lockedBook)), "files-closed", lockedPassword);
            const QStringList files = db.open()
                ? TestBook::column(db, "SELECT fileName || '=' || CAST(content AS TEXT) FROM files WHERE recId = 1")
                : QStringList { db.lastError().text() };
            db.close();
            db = QSqlDatabase();
            TestBook::drop("files-closed");
            return files;
        };
        QCOMPARE(stored(), QStringList { "report.txt=second, saved just before the close" });

        // The editor saves again, into a copy of its own now, beside the closed book.
        QVERIFY(save("third, saved after the close"));
        window.openBook(lockedBook, 1);
        QCOMPARE(window.currentBook(), lockedBook);
        QCOMPARE(storedFiles(window, 1), QStringList { "report.txt=third, saved after the close" });
        QVERIFY2(!QFileInfo::exists(copy), "the copy taken in stays in the clear");
        QCOMPARE(messages, QStringList());
    }

    // Books as earlier versions left them, opened by this one: every file is listed once and opens byte for byte,
    // a file added to them is kept, and each keeps its files where its kind does. A protected book without the
    // file tables could take no file; a plain book listed none of the files a password removal left in its
    // tables; a protected book listed none that a cut-short password set left in its folder, and kept them there
    // in the clear.
    void booksLeftByEarlierVersions_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("protected without file tables") << "no tables" << QStringList();
        QTest::newRow("plain with files in its tables")
            << "rows"
            << QStringList { ".._up.txt=above", "same.txt=both", "twice.txt=two", "twice (2).txt=other",
                   "clash.txt=old!", "clash (2).txt=new!", "cut.txt=one", "cut (2).txt=two!" };
        QTest::newRow("protected with files left in its folder")
            << "folder"
            << QStringList { "left.txt=left", "note.txt=note", "pair.txt=AAAA", "pair (2).txt=BB", "clash.txt=old!",
                   "clash (2).txt=new!" };
    }
    void booksLeftByEarlierVersions()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, files);
        const bool isLocked = state != "rows";
        const QString book = isLocked ? lockedBook : plainBook;
        {
            QSqlDatabase db = TestBook::connection(
                BookFolder::databasePath(bookFolder(book)), "files-left", isLocked ? lockedPassword : QString());
            QVERIFY(db.open());
            QSqlQuery query(db);
            const auto addRow = [&](const QString& name, const QByteArray& content) {
                query.prepare("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES (1, "
                              "1700000000, ?, ?, 'txt', ?)");
                query.addBindValue(content.size());
                query.addBindValue(name);
                query.addBindValue(content);
                QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            };
            if (state == "no tables") {
                QVERIFY(query.exec("DROP TABLE files") && query.exec("DROP TABLE thumbnails"));
            } else if (state == "rows") {
                // Stored by the book under a name no folder takes; one that is in the folder as well; one name
                // twice, as a password set again after the files were added anew stored them.
                addRow("../up.txt", "above");
                addRow("same.txt", "both");
                addRow("twice.txt", "two");
                addRow("twice.txt", "two");
                addRow("twice.txt", "other");
                // A file of the name and size of another in the folder, which the user added after the removal.
                addRow("clash.txt", "new!");
                QVERIFY(query.exec("INSERT INTO thumbnails (recId, fileTime, fileName, thumb) VALUES (1, 0, "
                                   "'same.txt', X'')"));
                QVERIFY(QDir().mkpath(filesFolder(book) + "/1"));
                writeFile(filesFolder(book) + "/1/same.txt", "both");
                writeFile(filesFolder(book) + "/1/clash.txt", "old!");
                // Killed after the second file of a name was written out under a numbered name, before its row went.
                addRow("cut.txt", "two!");
                writeFile(filesFolder(book) + "/1/cut.txt", "one");
                writeFile(filesFolder(book) + "/1/cut (2).txt", "two!");
            } else {
                // Killed after the first file was stored and before it left the folder.
                addRow("left.txt", "left");
                // The same, for a file stored under a numbered name; and one of the name and size of a stored file
                // that is another file.
                addRow("pair.txt", "AAAA");
                addRow("pair (2).txt", "BB");
                addRow("clash.txt", "old!");
                QVERIFY(QDir().mkpath(filesFolder(book) + "/1"));
                writeFile(filesFolder(book) + "/1/left.txt", "left");
                writeFile(filesFolder(book) + "/1/pair.txt", "BB");
                writeFile(filesFolder(book) + "/1/clash.txt", "new!");
                writeFile(filesFolder(book) + "/1/note.txt", "note");
                writeFile(filesFolder(book) + '/' + BookFolder::thumbnailsFile, "");
            }
            query.finish();
            db.close();
        }
        TestBook::drop("files-left");
        MainWindow window;
        open(window, book);
        QCOMPARE(messages, QStringList());
        QStringList names = listed(window);
        names.sort();
        QStringList expected;
        for (const QString& file : files)
            expected << file.section('=', 0, 0);
        expected.sort();
        QCOMPARE(names, expected);
        for (const QString& file : files) {
            opened.clear();
            doubleClick(window, file.section('=', 0, 0));
            QCOMPARE(opened.size(), 1);
            QCOMPARE(readFile(opened.first()), file.section('=', 1).toLatin1());
        }
        writeFile(source("new.txt"), "new");
        addThroughDialog(window, { source("new.txt") });
        QCOMPARE(messages, QStringList());
        QVERIFY(listed(window).contains("new.txt"));
        if (isLocked) {
            QCOMPARE(storedFiles(window, 1).filter("new.txt"), QStringList { "new.txt=new" });
            // Nothing of the files stays in the clear but the working copies of those opened.
            QCOMPARE(QDir(filesFolder(book)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
            QVERIFY(!QFileInfo::exists(filesFolder(book) + '/' + BookFolder::thumbnailsFile));
        } else {
            QCOMPARE(TestBook::column(bookDatabase(window),
                         "SELECT count(*) FROM files UNION ALL SELECT count(*) "
                         "FROM thumbnails"),
                (QStringList { "0", "0" }));
            QCOMPARE(readFile(filesFolder(book) + "/1/new.txt"), QByteArray("new"));
        }
    }

    // A book keeps its files through its whole password life, as the catalogue's password dialog changes it: a
    // first password on a book that never had a file (which made no file tables, so that nothing could be
    // added), its removal (which left every file in the tables, where a plain book never looks), and a password
    // set again (which stored the files added anew once more).
    void filesKeepThroughThePasswordLife()
    {
        writeFile(source("idle.txt"), "idle");
        writeFile(source("pic.png"), TestImage::png(200, 100));
        MainWindow window;
        window.init(QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList failed;
        QVERIFY(!QFileInfo::exists(filesFolder(plainBook)));
        QVERIFY(window.changeBookPassword(plainBook, QString(), lockedPassword, &failed));
        QCOMPARE(failed, QStringList());
        const auto reopen = [&] {
            window.openBook(plainBook, 1);
            QVERIFY(form(window));
            QCOMPARE(box(window)->recId, 1);
        };
        reopen();
        QVERIFY(form(window)->passwordProtected);
        addThroughDialog(window, { source("idle.txt"), source("pic.png") });
        QCOMPARE(messages, QStringList());
        QCOMPARE(storedFiles(window, 1).filter("idle.txt"), QStringList { "idle.txt=idle" });

        QVERIFY(window.changeBookPassword(plainBook, lockedPassword, QString(), &failed));
        QCOMPARE(failed, QStringList());
        reopen();
        QVERIFY(!form(window)->passwordProtected);
        QStringList names = listed(window);
        names.sort();
        QCOMPARE(names, (QStringList { "idle.txt", "pic.png" }));
        QCOMPARE(filesTab(window), QStringLiteral("Files (2)"));
        opened.clear();
        doubleClick(window, "idle.txt");
        QCOMPARE(opened, QStringList { filesFolder(plainBook) + "/1/idle.txt" });
        QCOMPARE(readFile(opened.first()), QByteArray("idle"));
        QCOMPARE(readFile(filesFolder(plainBook) + "/1/pic.png"), TestImage::png(200, 100));

        QVERIFY(window.changeBookPassword(plainBook, QString(), lockedPassword, &failed));
        QCOMPARE(failed, QStringList());
        reopen();
        names = listed(window);
        names.sort();
        QCOMPARE(names, (QStringList { "idle.txt", "pic.png" }));
        QCOMPARE(storedFiles(window, 1).filter("idle.txt"), QStringList { "idle.txt=idle" });
        QCOMPARE(messages, QStringList());
    }

    // A record deleted with its branch from the tree takes the files of every record of the branch: the rows of the
    // book's tables in a protected book (they stayed, listed for the deleted records' ids, exported and archived
    // with the book), the record folders and thumbnail rows in a plain one. Other records keep theirs.
    void deletedBranchTakesItsFiles_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void deletedBranchTakesItsFiles()
    {
        QFETCH(QString, book);
        const bool isLocked = book == lockedBook;
        {
            QSqlDatabase db = TestBook::connection(
                BookFolder::databasePath(bookFolder(book)), "files-branch", isLocked ? lockedPassword : QString());
            QVERIFY(db.open());
            QCOMPARE(TestBook::addRecord(db, 1, 1, "Child"), 3);
            db.close();
        }
        TestBook::drop("files-branch");
        writeFile(source("pic.png"), TestImage::png(120, 100));
        writeFile(source("kept.png"), TestImage::png(80, 60));
        MainWindow window;
        open(window, book);
        addThroughDialog(window, { source("pic.png") });
        for (int recId : { 3, 2 }) {
            form(window)->tree->expandAll();
            QVERIFY(form(window)->tree->gotoRecord(recId));
            QCOMPARE(box(window)->recId, recId);
            addThroughDialog(window, { source(recId == 3 ? "pic.png" : "kept.png") });
            QCOMPARE(listed(window).size(), 1);
        }
        const QString thumbs = filesFolder(book) + '/' + BookFolder::thumbnailsFile;
        const auto thumbnailRecords = [&] {
            if (isLocked)
                return TestBook::column(bookDatabase(window), "SELECT recId FROM thumbnails ORDER BY recId");
            QSqlDatabase db = TestBook::connection(thumbs, "files-thumbs");
            const QStringList ids = db.open() ? TestBook::column(db, "SELECT recId FROM thumbnails ORDER BY recId")
                                              : QStringList { "<not opened>" };
            db = QSqlDatabase();
            TestBook::drop("files-thumbs");
            return ids;
        };
        QCOMPARE(thumbnailRecords(), (QStringList { "1", "2", "3" }));

        QVERIFY(form(window)->tree->gotoRecord(1));
        questions.clear();
        form(window)->tree->deleteRecordClicked();
        QCOMPARE(questions, QStringList { "Delete record?" });
        QVERIFY(!form(window)->tree->indexOf(1).isValid());
        QCOMPARE(thumbnailRecords(), QStringList { "2" });
        if (isLocked) {
            QCOMPARE(TestBook::column(bookDatabase(window), "SELECT recId || '/' || fileName FROM files"),
                QStringList { "2/kept.png" });
        } else {
            QCOMPARE(QDir(filesFolder(book)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { "2" });
        }
        QVERIFY(form(window)->tree->gotoRecord(2));
        QCOMPARE(listed(window), QStringList { "kept.png" });
    }

    // A plain book may come from anyone: a link standing for a record folder, or for a file in one, leads to files
    // of somewhere else, which neither a deletion of the record nor a password set may take away or into the book,
    // as an archive of the book leaves them out, and to a folder that no file of the book's tables is written to
    // (the deletion used to empty the folder the link led to, a password set stored the file a link led to, and an
    // opening, as a password removal, wrote the rows of the tables into the folder the link led to).
    void linkInAFilesFolderLeadsNowhere_data()
    {
        QTest::addColumn<bool>("isFolderLink");
        QTest::addColumn<QString>("action");
        QTest::newRow("record folder, record deleted") << true << "delete";
        QTest::newRow("record folder, password set") << true << "set";
        QTest::newRow("record folder, rows moved out") << true << "open";
        QTest::newRow("file, password set") << false << "set";
    }
    void linkInAFilesFolderLeadsNowhere()
    {
        QFETCH(bool, isFolderLink);
        QFETCH(QString, action);
        const QString elsewhere = source("elsewhere");
        QVERIFY(QDir(elsewhere).removeRecursively() && QDir().mkpath(elsewhere));
        writeFile(elsewhere + "/mine.txt", "mine");
        const QString record = filesFolder(plainBook) + "/2";
        QVERIFY(QDir().mkpath(isFolderLink ? filesFolder(plainBook) : record));
        QVERIFY(
            isFolderLink ? QFile::link(elsewhere, record) : QFile::link(elsewhere + "/mine.txt", record + "/mine.txt"));
        if (action == "open") {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(bookFolder(plainBook)), "files-linked");
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                                       "VALUES (2, 1700000000, 5, 'theirs.txt', 'txt', X'6576696c21')"));
            db.close();
            db = QSqlDatabase();
            TestBook::drop("files-linked");
        }
        MainWindow window;
        open(window, plainBook);
        if (action == "delete") {
            QVERIFY(form(window)->tree->gotoRecord(2));
            form(window)->tree->deleteRecordClicked();
            QVERIFY(!form(window)->tree->indexOf(2).isValid());
            QVERIFY(!QFileInfo(record).isSymLink());
        } else if (action == "set") {
            QStringList failed;
            QVERIFY(window.changeBookPassword(plainBook, QString(), lockedPassword, &failed));
            window.openBook(plainBook, 2);
            QCOMPARE(storedFiles(window, 2), QStringList());
        } else {
            QCOMPARE(messages,
                QStringList { "Failed to move files out of the database: theirs.txt\n"
                    + QDir::toNativeSeparators(record) + " is a link: no file of the book is written through it." });
            QCOMPARE(storedFiles(window, 2), QStringList { "theirs.txt=evil!" });
        }
        QCOMPARE(entriesOf(elsewhere), QStringList { "mine.txt" });
        QCOMPARE(readFile(elsewhere + "/mine.txt"), QByteArray("mine"));
    }

    // A drag of `paths` that enters the list and is dropped on it, as the platform delivers them; whether the list
    // took both.
    bool dropOnList(MainWindow& window, const QStringList& paths)
    {
        fileListWidget* list = box(window)->fileList;
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        return enter.isAccepted() && drop.isAccepted();
    }
    // "large.txt" of random letters and "small.txt" beside it; the large one's bytes.
    QByteArray writeLargeAndSmall(int size)
    {
        const QByteArray large = randomText(size, 5);
        writeFile(source("large.txt"), large);
        writeFile(source("small.txt"), "small");
        return large;
    }
    QString addingState(MainWindow& window)
    {
        const auto* label = box(window)->findChild<QLabel*>("ll_adding");
        return !label ? "<no line>" : label->isVisible() ? label->text() : QString();
    }

    // A file dropped while the files dropped before are being added is taken, said to wait, and added after them,
    // once: the window goes on while a plain book's files are copied, and while a protected book reads its files
    // it takes drops (and repaints) between their pieces. The copy used to run on the window's thread, which
    // answered no drag meanwhile, and a protected book's overlay took no drop: the file was lost without a word.
    void dropWhileFilesAreAddedWaits_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void dropWhileFilesAreAddedWaits()
    {
        QFETCH(QString, book);
        // Several pieces of the book's reading.
        const QByteArray large = randomText(3 * 1024 * 1024 + 5, 3);
        writeFile(source("large.txt"), large);
        writeFile(source("small.txt"), "small");
        MainWindow window;
        open(window, book);
        QString stateDuring;
        bool isTaken = false;
        if (book == plainBook) {
            QVERIFY(dropOnList(window, { source("large.txt") }));
            QCOMPARE(addingState(window), QStringLiteral("Adding files..."));
            isTaken = dropOnList(window, { source("small.txt") });
            stateDuring = addingState(window);
        } else {
            // Delivered by the window's event loop while the book reads the large file. A record template dropped
            // on the tree meanwhile is refused: its record would be added in the middle of the reading. The window
            // goes on at the reading's first report, however soon the reading is done.
            window.session->firstGoOnMs = 0;
            window.workingEventsPaceMs = 0;
            smartTree* tree = form(window)->tree;
            DragSource::setLookup([&window](const QDropEvent*) { return form(window); });
            const auto realLookup = qScopeGuard([] { DragSource::setLookup({}); });
            const QPoint onTree = tree->visualRect(tree->indexOf(2)).center();
            bool isTemplateTaken = true;
            QMetaObject::invokeMethod(
                this,
                [&] {
                    isTaken = dropOnList(window, { source("small.txt") });
                    stateDuring = addingState(window);
                    isTemplateTaken = WindowUser::drop(
                        tree->viewport(), RecordTemplate::recordDragData(-1, "New record"), onTree, Qt::CopyAction);
                },
                Qt::QueuedConnection);
            QVERIFY(dropOnList(window, { source("large.txt") }));
            QVERIFY2(!isTemplateTaken, "the tree took a drop while the book read");
            QCOMPARE(TestBook::column(bookDatabase(window), "SELECT count(*) FROM tMain"), QStringList { "2" });
        }
        QVERIFY2(isTaken, "the drop during the addition was not taken");
        QCOMPARE(stateDuring, QStringLiteral("Adding files... (1 more waiting)"));
        QTRY_COMPARE(addingState(window), QString());
        QCOMPARE(messages, QStringList());
        QStringList names = listed(window);
        names.sort();
        QCOMPARE(names, (QStringList { "large.txt", "small.txt" }));
        const QStringList kept = stored(window, book, 1);
        QCOMPARE(kept.size(), 2);
        QVERIFY(kept.contains("small.txt=small"));
        QVERIFY(kept.contains("large.txt=" + QString::fromLatin1(large)));
        if (book == lockedBook) {
            // Once the book has read them, the tree takes the same drop.
            smartTree* tree = form(window)->tree;
            DragSource::setLookup([&window](const QDropEvent*) { return form(window); });
            const auto realLookup = qScopeGuard([] { DragSource::setLookup({}); });
            QVERIFY(WindowUser::drop(tree->viewport(), RecordTemplate::recordDragData(-1, "New record"),
                tree->visualRect(tree->indexOf(2)).center(), Qt::CopyAction));
            QCOMPARE(TestBook::column(bookDatabase(window), "SELECT count(*) FROM tMain"), QStringList { "3" });
        }
    }

    // The first step of a large file's addition to a protected book makes its row with room for all of it: one
    // step of the engine that writes every page of the room. The window takes a drop during that step too, which
    // waits and is added after the file. The step used to hold the window for seconds (a 900 MB file), and a drop
    // let go meanwhile was lost without a word.
    void dropWhileTheRowIsMadeWaits()
    {
        // Room for several times the engine's page cache, so that the step writes pages of it.
        const QByteArray large = writeLargeAndSmall(8 * 1024 * 1024 + 5);
        MainWindow window;
        open(window, lockedBook);
        bool isTaken = false;
        QString stateDuring;
        QMetaObject::invokeMethod(
            this,
            [&] {
                isTaken = dropOnList(window, { source("small.txt") });
                stateDuring = addingState(window);
                isDropSeen = true;
            },
            Qt::QueuedConnection);
        isDropSeen = false;
        wasDropSeenInStep = false;
        isDropHeld = true;
        CodecVfs::setTestHook(&holdFirstWriteForADrop);
        QVERIFY(dropOnList(window, { source("large.txt") }));
        CodecVfs::setTestHook(nullptr);
        QVERIFY2(wasDropSeenInStep, "the window took no drop while the book made the file's row");
        QVERIFY(isTaken);
        QCOMPARE(stateDuring, QStringLiteral("Adding files... (1 more waiting)"));
        QTRY_COMPARE(addingState(window), QString());
        QCOMPARE(messages, QStringList());
        const QStringList kept = stored(window, lockedBook, 1);
        QCOMPARE(kept.size(), 2);
        QVERIFY(kept.contains("small.txt=small"));
        QVERIFY(kept.contains("large.txt=" + QString::fromLatin1(large)));
    }

    // A large working copy saved in another program goes back into the book as an addition goes in: the window
    // takes a drop while the book makes the room for the copy's content and between the pieces it reads, the bar
    // says that the dropped file waits for the saved one, and it is added after it. The book used to make the room
    // in one step of the engine and read the copy with the window held under an overlay, and a drop let go
    // meanwhile was lost without a word.
    void dropWhileASavedCopyGoesInWaits()
    {
        const QByteArray large = writeLargeAndSmall(8 * 1024 * 1024 + 5);
        MainWindow window;
        open(window, lockedBook);
        addThroughDialog(window, { source("large.txt") });
        doubleClick(window, "large.txt");
        const QString copy = filesFolder(lockedBook) + "/1_large.txt";
        QCOMPARE(QFileInfo(copy).size(), qint64(large.size()));
        bool isTaken = false;
        QString stateDuring;
        dropWhileHeld = [&] {
            isTaken = dropOnList(window, { source("small.txt") });
            stateDuring = addingState(window);
            isDropSeen = true;
        };
        const auto noDrop = qScopeGuard([] {
            CodecVfs::setTestHook(nullptr);
            dropWhileHeld = {};
        });
        isDropSeen = false;
        wasDropSeenInStep = false;
        isDropHeld = true;
        CodecVfs::setTestHook(&holdFirstWriteForADrop);
        const QByteArray edited = randomText(large.size() - 7, 6);
        writeFile(copy, edited);
        QTRY_COMPARE_WITH_TIMEOUT(TestBook::column(bookDatabase(window), "SELECT count(*) FROM files WHERE recId = 1"),
            QStringList { "2" }, WindowUser::dropWaitMs);
        QVERIFY2(wasDropSeenInStep, "the window took no drop while the book made the room for the saved copy");
        QVERIFY(isTaken);
        QCOMPARE(stateDuring, QStringLiteral("Updating file large.txt (1 more waiting)"));
        QTRY_COMPARE(addingState(window), QString());
        QCOMPARE(messages, QStringList());
        QStringList names = listed(window);
        names.sort();
        QCOMPARE(names, (QStringList { "large.txt", "small.txt" }));
        const QStringList kept = stored(window, lockedBook, 1);
        QCOMPARE(kept.size(), 2);
        QVERIFY(kept.contains("small.txt=small"));
        QVERIFY2(kept.contains("large.txt=" + QString::fromLatin1(edited)), "the saved copy is not in the book");
    }

    // The same through the platform's drag loop, from a drag source of another process as from a file manager: the
    // drag onto the Files tab of a protected book that reads a large file (from a disk slow until the drop comes),
    // added or saved in another program from its working copy, is answered and taken while the book reads, and its
    // file is added after the large one.
    void realDropWhileABookReadsFilesWaits_data()
    {
        QTest::addColumn<bool>("isSavedCopy");
        QTest::newRow("added") << false;
        QTest::newRow("saved copy") << true;
    }
    void realDropWhileABookReadsFilesWaits()
    {
        QFETCH(bool, isSavedCopy);
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        const QByteArray large = randomText(6 * 1024 * 1024 + 5, 4);
        writeFile(source("large.txt"), large);
        writeFile(source("dragged.txt"), "dragged");
        MainWindow window;
        open(window, lockedBook);
        const QString copy = filesFolder(lockedBook) + "/1_large.txt";
        if (isSavedCopy) {
            addThroughDialog(window, { source("large.txt") });
            doubleClick(window, "large.txt");
            QCOMPARE(QFileInfo(copy).size(), qint64(large.size()));
        }
        fileListWidget* list = box(window)->fileList;
        const QPoint target = list->viewport()->mapToGlobal(list->viewport()->rect().center());
        QProcess dragger;
        dragger.start(QDir(qEnvironmentVariable("PELVANOR_TEST_BINARY_DIR"))
                          .filePath("tests/workspace/helpers/pelvanor-file-drag"),
            { QString::number(target.x()), QString::number(target.y()), source("dragged.txt") });
        QVERIFY(dragger.waitForStarted());
        QVERIFY(dragger.waitForReadyRead(WindowUser::dropWaitMs));
        QCOMPARE(dragger.readLine().trimmed(), QByteArray("ready"));
        bool wasDuringAddition = false;
        connect(list, &fileListWidget::FilesDropped, this, [&] {
            wasDuringAddition = window.session->isExecuting();
            isDropSeen = true;
        });
        isDropSeen = false;
        slowDiskClock.start();
        CodecVfs::setTestHook(&slowDiskWrite);
        // The drag starts as the user clicks Add: the other program's drag loop takes far longer than the click
        // takes to start the book's reading, so that the drop comes while the book reads.
        dragger.write("drag\n");
        QVERIFY(dragger.waitForBytesWritten());
        const QByteArray edited = randomText(large.size() - 7, 7);
        if (isSavedCopy) {
            writeFile(copy, edited);
            QTRY_VERIFY_WITH_TIMEOUT(isDropSeen.load(), WindowUser::dropWaitMs);
            QTRY_VERIFY(!window.session->isExecuting());
        } else {
            addThroughDialog(window, { source("large.txt") });
        }
        CodecVfs::setTestHook(nullptr);
        QVERIFY(dragger.canReadLine() || dragger.waitForReadyRead(WindowUser::dropWaitMs));
        QCOMPARE(dragger.readLine().trimmed(), QByteArray("copy"));
        dragger.write("done\n");
        QVERIFY(dragger.waitForFinished(WindowUser::dropWaitMs));
        QVERIFY2(wasDuringAddition, "the drop came after the book read the large file");
        QTRY_COMPARE(addingState(window), QString());
        QCOMPARE(messages, QStringList());
        QStringList names = listed(window);
        names.sort();
        QCOMPARE(names, (QStringList { "dragged.txt", "large.txt" }));
        QVERIFY(storedFiles(window, 1).contains("dragged.txt=dragged"));
        QVERIFY(storedFiles(window, 1).contains("large.txt=" + QString::fromLatin1(isSavedCopy ? edited : large)));
    }

    // The catalogue closes the book and keeps its form: a plain book's copy under way ends before the catalogue
    // shows, and a file that waited for it is not copied into the closed book, which the user hears. The copy used
    // to go on meanwhile, and the waiting file to start after it, into a book whose password the catalogue may be
    // setting: a half-written copy was taken into the book, a later one stayed in its folder in the clear.
    void closingForTheCatalogueEndsTheCopy()
    {
        // Long enough to copy that the catalogue comes before its end.
        const QByteArray large = writeLargeAndSmall(32 * 1024 * 1024 + 5);
        MainWindow window;
        open(window, plainBook);
        QVERIFY(dropOnList(window, { source("large.txt") }));
        QVERIFY(dropOnList(window, { source("small.txt") }));
        QTest::mouseClick(window.btn_Control, Qt::LeftButton);
        QVERIFY(window.currentBook().isEmpty());
        const QString record = filesFolder(plainBook) + "/1";
        QCOMPARE(entriesOf(record), QStringList { "large.txt" });
        QVERIFY2(readFile(record + "/large.txt") == large, "the copy was not whole when the book closed");
        QCOMPARE(messages,
            QStringList { "Error when uploading files: \n- small.txt (the book was closed before it was added)" });
        QCOMPARE(addingState(window), QString());
        QTest::qWait(0);
        QCOMPARE(entriesOf(record), QStringList { "large.txt" });

        QStringList failed;
        QVERIFY(window.changeBookPassword(plainBook, QString(), lockedPassword, &failed));
        QCOMPARE(failed, QStringList());
        QCoreApplication::processEvents();
        QCOMPARE(entriesOf(filesFolder(plainBook)), QStringList());
        window.openBook(plainBook, 1);
        QVERIFY2(storedFiles(window, 1) == QStringList { "large.txt=" + QString::fromLatin1(large) },
            "the protected book does not hold the copied file once, whole");
    }

    // A disk without room for a file, in a plain book's folder or in a protected book's database: the file is named
    // with the reason, nothing of it is left behind, and the file that fits goes in. The disk once said nothing
    // but the file's name.
    void fileRefusedOnAFullDiskNamesTheReason_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("protected") << lockedBook;
    }
    void fileRefusedOnAFullDiskNamesTheReason()
    {
        QFETCH(QString, book);
        {
            QFile file(source("fifty.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(50 * 1000 * 1000));
        }
        writeFile(source("small.txt"), "fits");
        MainWindow window;
        open(window, book);
        FailingDisk::reportFreeBytes(1000 * 1000);
        const auto diskBack = qScopeGuard([] { FailingDisk::reportFreeBytes(-1); });
        addThroughDialog(window, { source("fifty.bin"), source("small.txt") });
        QCOMPARE(messages,
            QStringList { "Error when uploading files: \n- fifty.bin (not enough room on the disk: 1 MB free, 50 MB "
                          "needed)" });
        QCOMPARE(listed(window), QStringList { "small.txt" });
        QCOMPARE(stored(window, book, 1), QStringList { "small.txt=fits" });
        if (book == plainBook)
            QCOMPARE(entriesOf(filesFolder(plainBook) + "/1"), QStringList { "small.txt" });
    }

    // A file the book cannot hold is named with the reason and not read at all, however large: one of 2 GiB used
    // to be stored empty and reported as added, one over the engine's limit was read whole before it was
    // refused. The files lie sparse on the disk.
    void filesTheBookCannotHoldAreNamed()
    {
        for (const auto& [name, size] :
            { std::pair { "huge.iso", qint64(2) << 30 }, std::pair { "over.bin", qint64(1200) * 1000 * 1000 } }) {
            QFile file(source(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        writeFile(source("small.txt"), "fits");
        MainWindow window;
        open(window, lockedBook);
        {
            // Far less than either file: reading one whole fails here instead of taking the memory.
            const AddressSpaceBound bound(256 * 1024 * 1024);
            QVERIFY(bound.isActive());
            addThroughDialog(window, { source("huge.iso"), source("small.txt"), source("over.bin") });
        }
        const QString reason = QStringLiteral(" (larger than %1 MB, the most a book can store)")
                                   .arg(FileContent::storableBytes(bookDatabase(window)) / 1000000);
        QCOMPARE(
            messages, QStringList { "Error when uploading files: \n- huge.iso" + reason + "\n- over.bin" + reason });
        QCOMPARE(listed(window), QStringList { "small.txt" });
        QCOMPARE(stored(window, lockedBook, 1), QStringList { "small.txt=fits" });
    }

    // Opened and saved, a protected book's file goes between the book and its working copy in pieces: with the
    // content in Base64 inside a JSON text this took about fourteen times the file, and a file of 768 MiB
    // ended the program.
    void largeFileOpensAndSavesInPieces()
    {
        constexpr int size = 24 * 1024 * 1024;
        writeFile(source("large.txt"), randomText(size, 1));
        MainWindow window;
        open(window, lockedBook);
        addThroughDialog(window, { source("large.txt") });
        QCOMPARE(listed(window), QStringList { "large.txt" });
        const QString copy = filesFolder(lockedBook) + "/1_large.txt";
        {
            // A few times less than the old road took for this file.
            const AddressSpaceBound bound(256 * 1024 * 1024);
            QVERIFY(bound.isActive());
            doubleClick(window, "large.txt");
            QCOMPARE(opened, QStringList { copy });
            QCOMPARE(QFileInfo(copy).size(), qint64(size));
        }
        QVERIFY2(readFile(copy) == readFile(source("large.txt")), "the copy holds the book's content");
        const QByteArray edited = randomText(size - 1000, 2);
        writeFile(copy, edited);
        {
            const AddressSpaceBound bound(256 * 1024 * 1024);
            QVERIFY(bound.isActive());
            QTRY_COMPARE(TestBook::column(bookDatabase(window), "SELECT fileSize FROM files WHERE recId = 1"),
                QStringList { QString::number(edited.size()) });
        }
        QCOMPARE(messages, QStringList());
        // Opened again, the copy is the saved content, whole.
        QVERIFY(QFile::remove(copy));
        doubleClick(window, "large.txt");
        QVERIFY2(readFile(copy) == edited, "the book kept the saved content whole");
    }

    // Stored names may be as long as the system allows; the working copy's "<record id>_" must not take them
    // past it. A name cut to fit keeps its suffix, and two long names of one beginning keep apart.
    void longNamesOpenWithTheirSuffix_data()
    {
        QTest::addColumn<QStringList>("names");
        const QString common = QString(240, 'n');
        QTest::newRow("250 bytes") << QStringList { QString(246, 'a') + ".txt" };
        QTest::newRow("255 bytes") << QStringList { QString(251, 'a') + ".txt" };
        QTest::newRow("two bytes a letter") << QStringList { QString(125, QChar(0x0436)) + ".txt" };
        QTest::newRow("one beginning") << QStringList { common + "first.txt", common + "other.txt" };
        QTest::newRow("no suffix") << QStringList { QString(255, 'b') };
    }
    void longNamesOpenWithTheirSuffix()
    {
        QFETCH(QStringList, names);
        QStringList paths;
        for (const QString& name : names) {
            QVERIFY(QFile::encodeName(name).size() <= 255);
            writeFile(source(name), name.right(9).toUtf8());
            paths << source(name);
        }
        MainWindow window;
        open(window, lockedBook);
        addThroughDialog(window, paths);
        QCOMPARE(messages, QStringList());
        QStringList copies;
        for (const QString& name : names) {
            opened.clear();
            doubleClick(window, name);
            QCOMPARE(messages, QStringList());
            QCOMPARE(opened.size(), 1);
            const QFileInfo copy(opened.first());
            QCOMPARE(copy.absolutePath(), QFileInfo(filesFolder(lockedBook)).absoluteFilePath());
            QVERIFY2(copy.fileName().startsWith("1_"), qPrintable(copy.fileName()));
            QCOMPARE(copy.suffix(), QFileInfo(name).suffix());
            QCOMPARE(readFile(copy.filePath()), name.right(9).toUtf8());
            copies << copy.fileName();
        }
        QCOMPARE(QSet<QString>(copies.begin(), copies.end()).size(), names.size());
        // Saved, the shortened copy goes back to the file of its own name.
        writeFile(filesFolder(lockedBook) + '/' + copies.last(), "changed");
        QTRY_VERIFY(storedFiles(window, 1).contains(names.last() + "=changed"));
    }

    // An empty file is added, listed and opened as an empty file (it used to be stored as no content at all).
    void emptyFileIsAFile()
    {
        writeFile(source("empty.txt"), QByteArray());
        MainWindow window;
        open(window, lockedBook);
        addThroughDialog(window, { source("empty.txt") });
        QCOMPARE(messages, QStringList());
        QCOMPARE(listed(window), QStringList { "empty.txt" });
        QCOMPARE(TestBook::column(bookDatabase(window), "SELECT typeof(content) || ':' || length(content) FROM files"),
            QStringList { "blob:0" });
        doubleClick(window, "empty.txt");
        QCOMPARE(opened, QStringList { filesFolder(lockedBook) + "/1_empty.txt" });
        QCOMPARE(readFile(opened.first()), QByteArray());
    }

    void listOfManyFiles()
    {
        constexpr int count = 300;
        QVERIFY(QDir().mkpath(filesFolder(plainBook) + "/1"));
        const QByteArray picture = TestImage::png(120, 120);
        for (int i = 0; i < count; ++i)
            writeFile(filesFolder(plainBook) + QStringLiteral("/1/f%1.%2").arg(i).arg(i % 2 ? "png" : "doc"),
                i % 2 ? picture : QByteArray("x"));
        MainWindow window;
        open(window, plainBook);
        QCOMPARE(listed(window).size(), count);
        QCOMPARE(filesTab(window), QStringLiteral("Files (%1)").arg(count));
        // The files of one type share one icon.
        QCOMPARE(item(window, "f0.doc")->icon().cacheKey(), item(window, "f2.doc")->icon().cacheKey());
        QVERIFY(!item(window, "f1.png")->icon().isNull());
    }
};

QTEST_MAIN(testAttachedFiles)
#include "testAttachedFiles.moc"
