// The thumbnail cache of a plain book's attached files ("_files/thumbnails.db"): a picture is made once and
// kept while its file is unchanged (or moved by exactly an hour), made anew and its row updated otherwise;
// renamed files get rows of their own; the connection is shared by the boxes of one book until it is closed;
// a cache that cannot be used leaves the files listed without pictures; and the file-type icons.
#include "bookstore/bookfolder.h"
#include "fields/ctrlfilebox.h"
#include "fields/filelistwidget.h"
#include "fields/filetypeicon.h"
#include "shell/bookconnection.h"
#include "shell/mainwindow.h"
#include "tests/support/bookformdouble.h"
#include "tests/support/testimage.h"
#include "tests/support/windowtestprogram.h"
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QSqlQuery>
#include <QtTest>

namespace {
const QString bookName = QStringLiteral("Pics");
// The number names the record's folder on disk and comes back as the first part of each cache row,
// as in "5:a.png:1700000000".
constexpr int recordId = 5;

// The form the box reports to; it counts the title changes of its Files tab.
class formDouble : public BookFormDouble
{
    Q_OBJECT
public:
    explicit formDouble(QWidget* parent) : BookFormDouble(parent) { }
    void updateFilesTabTitle() override { ++titles; }
    // Never reset, and one form serves all the tests, so a test compares it with the value it had
    // before.
    int titles = 0;
};

// WriteOnly empties an existing file first. The file is closed on return, so a time set afterwards
// with setFileTime() is not overwritten by a late flush.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

void setFileTime(const QString& path, const QDateTime& time)
{
    // A file's time can be set only while it is open; ReadWrite, unlike WriteOnly, leaves its
    // content in place.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Samples the middle pixel of the icon's first available size, such as (48, 48) of a 96 by 96
// picture. A null icon gives a null image and so an invalid colour, which equals none of the
// colours the tests draw with.
QColor centreOf(const QIcon& icon)
{
    const QImage image = icon.pixmap(icon.availableSizes().value(0, QSize(96, 96))).toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}
} // namespace

// One window and one form serve all the tests, while the book's files folder, with the cache in
// it, is made afresh for each. The window and form must outlive the boxes, which are given plain
// pointers to them.
class testThumbnailCache : public QObject, public WindowTestProgram
{
    Q_OBJECT
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<formDouble> form;

    QString files() const
    {
        return QDir(program.path()).filePath(BookFolder::booksFolder) + '/' + bookName + '/' + BookFolder::filesFolder;
    }
    QString record() const { return files() + '/' + QString::number(recordId); }
    std::unique_ptr<ctrlFilebox> newBox()
    {
        return std::make_unique<ctrlFilebox>(form.get(), window.get(), bookName, false);
    }
    // The false keeps Qt from opening the connection itself, so the tests see it in the state the
    // box left it.
    static QSqlDatabase cache() { return QSqlDatabase::database(BookConnection::thumbsName(bookName), false); }
    // Gives each row as "record:file:seconds", sorted by file name so that whole lists can be
    // compared whatever the order of insertion.
    static QStringList rows()
    {
        QStringList found;
        QSqlQuery query(cache());
        query.exec("SELECT recId || ':' || fileName || ':' || fileTime FROM thumbnails ORDER BY fileName");
        while (query.next())
            found << query.value(0).toString();
        return found;
    }
    // A file that is not listed and a file listed without a picture both give a null icon, so a
    // test expecting null also checks the number of files or rows.
    static QIcon iconOf(ctrlFilebox* box, const QString& name)
    {
        const QList<QListWidgetItem*> items = box->fileList->findItems(name, Qt::MatchExactly);
        return items.isEmpty() ? QIcon() : items.first()->icon();
    }

private slots:
    void initTestCase()
    {
        startProgram();
        window = std::make_unique<MainWindow>();
        form = std::make_unique<formDouble>(nullptr);
    }
    void init()
    {
        // The cache file lies in this folder too, so no row survives from the test before.
        // cleanup() has closed the connection by now; some systems refuse to delete a database
        // that is still open.
        QDir(files()).removeRecursively();
        QVERIFY(QDir().mkpath(record()));
    }
    void cleanup()
    {
        // Runs after failed tests as well, and some tests never open the cache, hence the check.
        if (QSqlDatabase::contains(BookConnection::thumbsName(bookName))) {
            // The handle is a temporary that is gone at the end of this statement, as Qt wants no
            // handle left when the connection is removed.
            QSqlDatabase::database(BookConnection::thumbsName(bookName), false).close();
            QSqlDatabase::removeDatabase(BookConnection::thumbsName(bookName));
        }
    }

    void recordWithoutFolder()
    {
        // init() has made the folder, so it is taken away again for this case.
        QDir(record()).removeRecursively();
        auto box = newBox();
        const int titles = form->titles;
        box->loadFiles(recordId);
        QCOMPARE(box->fileCount(), 0);
        QCOMPARE(form->titles, titles + 1);
        QVERIFY2(!QFileInfo::exists(files() + '/' + BookFolder::thumbnailsFile), "nothing to cache, no cache made");
    }

    void storedPictureKeptWhileFileUnchanged_data()
    {
        QTest::addColumn<int>("shiftSeconds");
        QTest::addColumn<bool>("isKept");
        QTest::newRow("unchanged") << 0 << true;
        QTest::newRow("an hour on") << 3600 << true;
        QTest::newRow("an hour back") << -3600 << true;
        // One second either way already counts as a change: the hour is a single exception and not
        // a tolerance.
        QTest::newRow("a second on") << 1 << false;
        QTest::newRow("a second back") << -1 << false;
        // Rules out a test for "an hour or more".
        QTest::newRow("an hour and a second") << 3601 << false;
    }
    void storedPictureKeptWhileFileUnchanged()
    {
        QFETCH(int, shiftSeconds);
        QFETCH(bool, isKept);
        const QString picture = record() + "/a.png";
        writeFile(picture, TestImage::png(200, 100, Qt::red));
        // A fixed time in whole seconds makes the stored value exactly predictable.
        const QDateTime made = QDateTime::fromSecsSinceEpoch(1700000000);
        setFileTime(picture, made);
        auto box = newBox();
        box->loadFiles(recordId);
        QCOMPARE(rows(), QStringList { "5:a.png:1700000000" });
        QCOMPARE(centreOf(iconOf(box.get(), "a.png")), QColor(Qt::red));
        // The source is 200 by 100, yet the stored picture is a square of 96 by 96.
        QCOMPARE(QImage::fromData(box->thumbnail(recordId, QFileInfo(picture))).size(), QSize(96, 96));

        // What is stored is what is shown: a different picture put in its place tells whether it was made anew.
        QSqlQuery mark(cache());
        // The table holds one row here, so no condition is needed. The file itself stays red:
        // green after the next listing means the stored picture was used, red that it was made
        // again.
        mark.prepare("UPDATE thumbnails SET thumb = ?");
        mark.addBindValue(TestImage::png(4, 4, Qt::green));
        QVERIFY(mark.exec());
        setFileTime(picture, made.addSecs(shiftSeconds));
        box->loadFiles(recordId);
        QCOMPARE(centreOf(iconOf(box.get(), "a.png")), isKept ? QColor(Qt::green) : QColor(Qt::red));
        // A kept row also keeps its old time: a shift of 3600 leaves 1700000000, while a shift of
        // 1 stores 1700000001.
        QCOMPARE(
            rows(), QStringList { QStringLiteral("5:a.png:%1").arg(isKept ? 1700000000 : 1700000000 + shiftSeconds) });
    }

    void renamedFileGetsItsOwnRow()
    {
        writeFile(record() + "/old.png", TestImage::png(10, 10, Qt::blue));
        setFileTime(record() + "/old.png", QDateTime::fromSecsSinceEpoch(1600000000));
        auto box = newBox();
        box->loadFiles(recordId);
        // Renaming leaves the modification time alone, so both rows carry the same one and only
        // the name tells them apart. The old row is not removed.
        QVERIFY(QFile::rename(record() + "/old.png", record() + "/new.png"));
        box->loadFiles(recordId);
        // The parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(rows(), (QStringList { "5:new.png:1600000000", "5:old.png:1600000000" }));
        QCOMPARE(centreOf(iconOf(box.get(), "new.png")), QColor(Qt::blue));
    }

    void connectionSharedUntilClosed()
    {
        writeFile(record() + "/a.png", TestImage::png(10, 10, Qt::red));
        const QString connection = BookConnection::thumbsName(bookName);
        {
            // The inner block destroys the first box while its connection stays registered.
            auto box = newBox();
            box->closeThumbnailDb();
            QVERIFY2(!QSqlDatabase::contains(connection), "closing before any listing does nothing");
            box->loadFiles(recordId);
            QVERIFY(QSqlDatabase::contains(connection));
        }
        // The book closed without closing its cache: the next box of the book takes the same connection.
        QVERIFY(QSqlDatabase::contains(connection));
        QSqlQuery mark(cache());
        // The file is unchanged, so a null icon below can come only from this emptied row; a new
        // picture would be red.
        QVERIFY(mark.exec("UPDATE thumbnails SET thumb = NULL"));
        auto box = newBox();
        box->loadFiles(recordId);
        QVERIFY2(iconOf(box.get(), "a.png").isNull(), "the stored (empty) picture is used, not made again");
        box->closeThumbnailDb();
        QVERIFY(!QSqlDatabase::contains(connection));
        box->loadFiles(recordId);
        QVERIFY(QSqlDatabase::contains(connection));
        // Closing drops the connection but not the database file: the row is still there on
        // reopening, and no second one is added.
        QCOMPARE(rows().size(), 1);
    }

    void filesListedWithoutUsableCache()
    {
        writeFile(record() + "/a.png", TestImage::png(10, 10, Qt::red));
        writeFile(record() + "/b.png", "not a picture");
        writeFile(record() + "/c.txt", "text");
        // A folder in the place of the database file makes it impossible to open.
        QVERIFY(QDir().mkpath(files() + '/' + BookFolder::thumbnailsFile));
        auto box = newBox();
        box->loadFiles(recordId);
        QCOMPARE(box->fileCount(), 3);
        QVERIFY(iconOf(box.get(), "a.png").isNull());
        // The text file's icon comes from its type and does not depend on the cache.
        QVERIFY(!iconOf(box.get(), "c.txt").isNull());
    }

    void notAPictureStoredEmpty()
    {
        writeFile(record() + "/b.png", "not a picture");
        auto box = newBox();
        box->loadFiles(recordId);
        QVERIFY(iconOf(box.get(), "b.png").isNull());
        QCOMPARE(rows().size(), 1);
        box->loadFiles(recordId);
        // The empty row is found again by the second listing; otherwise the file would gain
        // another.
        QCOMPARE(rows().size(), 1);
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("icon");
        // The mixed capitals in some rows show that case does not matter.
        QTest::newRow("DOCX") << "DOCX"
                              << ":file/img/file/doc.png";
        QTest::newRow("dot") << "dot"
                             << ":file/img/file/doc.png";
        QTest::newRow("xltx") << "xltx"
                              << ":file/img/file/xls.png";
        QTest::newRow("txt") << "txt"
                             << ":file/img/file/txt.png";
        QTest::newRow("Pdf") << "Pdf"
                             << ":file/img/file/pdf.png";
        QTest::newRow("rar") << "rar"
                             << ":file/img/file/rar.png";
        QTest::newRow("zip") << "zip"
                             << ":file/img/file/zip.png";
        QTest::newRow("7z") << "7z"
                            << ":file/img/file/7z.png";
        // suffix() gives only what follows the last dot, "gz" here, which has no icon of its own
        // and gets the general one.
        QTest::newRow("gz") << QFileInfo("archive.tar.gz").suffix() << ":file/img/file/file.png";
        QTest::newRow("none") << ""
                              << ":file/img/file/file.png";
    }
    void fileTypeIcons()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, icon);
        QCOMPARE(fileTypeIcon(suffix), icon);
        // The comparison above proves only the path; loading it proves that the picture is built
        // into the program.
        QVERIFY2(!QPixmap(icon).isNull(), qPrintable(icon));
    }

    void recordIdLabel()
    {
        auto box = newBox();
        box->setRecordId(42);
        QCOMPARE(box->findChild<QLabel*>("labelIdFile")->text(), QStringLiteral("\u2014 42 \u2014"));
        // A negative id stands for no record and clears the label, dashes included.
        box->setRecordId(-1);
        QVERIFY(box->findChild<QLabel*>("labelIdFile")->text().isEmpty());
    }
};

// Widgets and pixmaps need a full GUI application object, which this macro creates before the
// tests run.
QTEST_MAIN(testThumbnailCache)
#include "testThumbnailCache.moc"
