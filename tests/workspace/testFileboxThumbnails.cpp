// The Files tab of an open book in the real main window, given pictures that claim more than they hold: added
// through the Add button to a book without a password (plain files, the thumbnail cache) and to one with a
// password (the executor, the book's thumbnails), and a book whose stored thumbnails are such pictures. Each
// case runs in a child whose address space is bounded. The pictures show no thumbnail, their empty pictures
// are kept, listing the record again decodes nothing, and nothing holds more than a thumbnail's budget.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/thumbnailmaker.h"
#include "fields/ctrlfilebox.h"
#include "fields/filelistwidget.h"
#include "shell/bookconnection.h"
#include "shell/mainwindow.h"
#include "tests/support/boundedchild.h"
#include "tests/support/filesboxprogram.h"
#include "tests/support/testbook.h"
#include "tests/support/testimage.h"
#include "workspace/formbook.h"
#include <QDateTime>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest>

namespace {
const QString plainBook = QStringLiteral("Plain");
const QString lockedBook = QStringLiteral("Locked");
const QString lockedPassword = QStringLiteral("right");
constexpr qint64 thumbnailBudgetBytes = 100LL * 1024 * 1024;
constexpr qint64 childSpaceBytes = 768LL * 1024 * 1024;
constexpr int childSeconds = 120;
constexpr qint64 stampSeconds = 1700000000;

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

class testFileboxThumbnails : public QObject, public FilesBoxProgram
{
    Q_OBJECT
    QTemporaryDir outside;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString bookFolder(const QString& name) const { return books() + '/' + name; }
    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm()); }
    static ctrlFilebox* box(MainWindow& window) { return form(window)->filebox; }

    void makeBook(const QString& name, const QString& password)
    {
        QDir(books()).mkpath(name);
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(bookFolder(name)), "filebox-maker", password);
            QVERIFY(db.isOpen());
            QCOMPARE(TestBook::addRecord(db, 0, 1, "One"), 1);
            QVERIFY(bookDb::createFileTables(db));
            db.close();
        }
        TestBook::drop("filebox-maker");
    }

    // The rows of the thumbnails the book keeps for its record 1 (in its database or its cache) as
    // "name:stored bytes".
    QStringList storedThumbnails(MainWindow& window, const QString& book)
    {
        const QSqlDatabase db
            = book == lockedBook ? window.bookDb() : QSqlDatabase::database(BookConnection::thumbsName(book), false);
        return TestBook::column(db,
            QStringLiteral("SELECT fileName || ':' || ifnull(length(thumb), 0) FROM thumbnails WHERE recId = 1 "
                           "ORDER BY fileName"));
    }

    // What the box shows for each name: "none" (no icon), "file" (the file-type icon) or "picture".
    static QStringList shownIcons(MainWindow& window)
    {
        QStringList shown;
        const QImage fileIcon = QIcon(QStringLiteral(":file/img/file/file.png")).pixmap(48, 48).toImage();
        for (int row = 0; row < box(window)->fileList->count(); ++row) {
            const QListWidgetItem* item = box(window)->fileList->item(row);
            const QIcon icon = item->icon();
            shown << item->text() + ':'
                    + (icon.isNull()                                    ? "none"
                            : icon.pixmap(48, 48).toImage() == fileIcon ? "file"
                                                                        : "picture");
        }
        shown.sort();
        return shown;
    }

    // In the child: the window with `book` open at record 1; answers what went wrong.
    QString open(MainWindow& window, const QString& book)
    {
        window.init(QString());
        window.show();
        window.openBook(book, 1);
        if (!form(window) || box(window)->recId != 1)
            return QStringLiteral("the book did not open at record 1");
        return QString();
    }

    // The child's side of a case, its memory and time bounded: what went wrong, if anything.
    void expectWithin(const std::function<QString()>& work)
    {
        const BoundedChild::Outcome outcome = BoundedChild::run(childSpaceBytes, childSeconds, work);
        const QString problem = BoundedChild::problemOf(outcome, thumbnailBudgetBytes);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

private slots:
    void initTestCase()
    {
        startFilesProgram(lockedPassword);
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
    }
    void init()
    {
        messages.clear();
        QDir(books()).removeRecursively();
        makeBook(plainBook, QString());
        makeBook(lockedBook, lockedPassword);
    }

    void addedBombsShowNoPictureAndAreKept_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QByteArray>>("contents");
        const QByteArray svg = TestImage::svgBomb(400);
        // Its reader says 256 x 256, and decodes the 196 MB inside.
        const QByteArray icon = TestImage::icoOf(TestImage::filledPng(7000, 7000, 8, 2));
        // The record that froze the window: three pictures, each of which its reader would decode whole.
        const QStringList three { "screen.gif", "scans.jpg", "grey.png" };
        const QList<QByteArray> threeContents { TestImage::gif(7000, 7000),
            TestImage::progressiveJpeg(2000, 2000, 1000), TestImage::filledPng(10000, 10000, 8, 0) };
        for (const QString& book : { plainBook, lockedBook }) {
            const QByteArray row = book.toLatin1();
            QTest::newRow(QByteArray(row + ": gzip'd SVG named diagram.png").constData())
                << book << QStringList { "diagram.png" } << QList<QByteArray> { svg };
            QTest::newRow(QByteArray(row + ": ICO of a 7000 x 7000 PNG").constData())
                << book << QStringList { "icon.ico" } << QList<QByteArray> { icon };
            QTest::newRow(QByteArray(row + ": three bombs in one record").constData())
                << book << three << threeContents;
        }
    }
    void addedBombsShowNoPictureAndAreKept()
    {
        QFETCH(QString, book);
        QFETCH(QStringList, names);
        QFETCH(QList<QByteArray>, contents);
        QStringList paths;
        QStringList expectedRows;
        QStringList expectedIcons;
        const QString emptyIcon = book == lockedBook ? QStringLiteral("file") : QStringLiteral("none");
        for (int i = 0; i < names.size(); ++i) {
            paths << outside.filePath(names.at(i));
            QVERIFY(writeFile(paths.last(), contents.at(i)));
            expectedRows << names.at(i) + ":0";
            expectedIcons << names.at(i) + ':' + emptyIcon;
        }
        expectedRows.sort();
        expectedIcons.sort();
        expectWithin([&]() -> QString {
            MainWindow window;
            QString failure = open(window, book);
            if (!failure.isEmpty())
                return failure;
            chosen = paths;
            QTest::mouseClick(box(window)->findChild<QToolButton*>("btn_AddFile"), Qt::LeftButton);
            // A plain book's files are copied on a thread of their own.
            if (!QTest::qWaitFor([&] { return !box(window)->isAddingFiles(); }))
                return QStringLiteral("the files were not added");
            if (!messages.isEmpty())
                return QStringLiteral("told: ") + messages.join('|');
            if (shownIcons(window) != expectedIcons)
                return QStringLiteral("shown: ") + shownIcons(window).join(',');
            if (storedThumbnails(window, book) != expectedRows)
                return QStringLiteral("kept: ") + storedThumbnails(window, book).join(',');
            // Listed again, as when the record is selected once more: the kept pictures are used.
            box(window)->loadFiles(1);
            ThumbnailMaker::endHelpers();
            if (shownIcons(window) != expectedIcons || storedThumbnails(window, book) != expectedRows)
                return QStringLiteral("listed again: ") + shownIcons(window).join(',') + " / "
                    + storedThumbnails(window, book).join(',');
            return QString();
        });
    }

    // A book received from someone else may hold anything as its thumbnails: what is no thumbnail is not shown.
    void storedBombIsNotShown_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void storedBombIsNotShown()
    {
        QFETCH(QString, book);
        const QByteArray bomb = TestImage::filledPng(10000, 10000, 1, 0);
        const QByteArray picture = TestImage::png(200, 100);
        const QString files = bookFolder(book) + '/' + BookFolder::filesFolder;
        const bool isLocked = book == lockedBook;
        if (!isLocked) {
            QVERIFY(QDir().mkpath(files + "/1"));
            QVERIFY(writeFile(files + "/1/a.png", picture));
            QFile file(files + "/1/a.png");
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(stampSeconds), QFileDevice::FileModificationTime));
        }
        {
            QSqlDatabase db = isLocked
                ? TestBook::connection(BookFolder::databasePath(bookFolder(book)), "filebox-maker", lockedPassword)
                : TestBook::connection(files + '/' + BookFolder::thumbnailsFile, "filebox-maker");
            QVERIFY(db.open());
            QSqlQuery query(db);
            if (isLocked) {
                QVERIFY(query.prepare("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                                      "VALUES (1, ?, ?, 'a.png', 'png', ?)"));
                query.addBindValue(stampSeconds);
                query.addBindValue(picture.size());
                query.addBindValue(picture);
                QVERIFY(query.exec());
            } else {
                QVERIFY(query.exec("CREATE TABLE thumbnails (recId INTEGER, fileTime INTEGER default 0, fileName "
                                   "TEXT default \"\", thumb BLOB)"));
            }
            QVERIFY(
                query.prepare("INSERT INTO thumbnails (recId, fileTime, fileName, thumb) VALUES (1, ?, 'a.png', ?)"));
            query.addBindValue(stampSeconds);
            query.addBindValue(bomb);
            QVERIFY(query.exec());
        }
        TestBook::drop("filebox-maker");
        const QString expected = isLocked ? QStringLiteral("a.png:file") : QStringLiteral("a.png:none");
        expectWithin([&]() -> QString {
            MainWindow window;
            const QString failure = open(window, book);
            ThumbnailMaker::endHelpers();
            if (!failure.isEmpty())
                return failure;
            return shownIcons(window) == QStringList { expected }
                ? QString()
                : QStringLiteral("shown: ") + shownIcons(window).join(',');
        });
    }

    // A picture added while its thumbnail helper is killed from outside shows no picture for now, and keeps
    // nothing: listed again, as when the record is selected once more, it shows its picture. The empty picture
    // used to be kept, so that the picture never showed.
    void pictureOfAKilledHelperIsShownLater_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("plain") << plainBook;
        QTest::newRow("with a password") << lockedBook;
    }
    void pictureOfAKilledHelperIsShownLater()
    {
        QFETCH(QString, book);
        const QString helper = outside.filePath("killed-helper");
        QVERIFY(
            writeFile(helper, "#!/bin/sh\nprintf 'RTDY' >&0\ndd bs=1 count=8 <&0 >/dev/null 2>&1\nkill -KILL $$\n"));
        QVERIFY(
            QFile::setPermissions(helper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString picture = outside.filePath("pic.png");
        QVERIFY(writeFile(picture, TestImage::png(200, 100, Qt::blue)));
        MainWindow window;
        QCOMPARE(open(window, book), QString());
        ThumbnailMaker::setHelperPath(helper);
        chosen = QStringList { picture };
        QTest::mouseClick(box(window)->findChild<QToolButton*>("btn_AddFile"), Qt::LeftButton);
        QTRY_VERIFY(!box(window)->isAddingFiles());
        const QStringList shownWithout = shownIcons(window);
        const QStringList keptWithout = storedThumbnails(window, book);
        ThumbnailMaker::setHelperPath(QString());
        QCOMPARE(messages, QStringList());
        QCOMPARE(shownWithout, QStringList { "pic.png:none" });
        QCOMPARE(keptWithout, QStringList());

        box(window)->loadFiles(1);
        QCOMPARE(shownIcons(window), QStringList { "pic.png:picture" });
        QCOMPARE(storedThumbnails(window, book).size(), 1);
        QVERIFY(storedThumbnails(window, book).first() != "pic.png:0");
    }
};

QTEST_MAIN(testFileboxThumbnails)
#include "testFileboxThumbnails.moc"
