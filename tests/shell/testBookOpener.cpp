#include "bookstore/attachedfiles.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "fakewindow.h"
#include "shell/bookconnection.h"
#include "shell/bookopener.h"
#include "shell/passwordchanger.h"
#include "storage/codecvfs.h"
#include "storage/pagecodec.h"
#include "tests/support/addressspace.h"
#include "tests/support/failingdisk.h"
#include "tests/support/killpoint.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testbookshell.h"
#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <cstring>

// Opening books in this process and changing their passwords, on real book files through the book driver.
class testBookOpener : public QObject
{
    Q_OBJECT

    TempFolder folder;

    QString books() const { return folder.file(BookFolder::booksFolder); }
    QString dbPath(const QString& name) const { return books() + '/' + name + '/' + BookFolder::databaseFile; }

    // A book with the full schema and one record, closed again; a password makes it a protected book.
    void makeBook(const QString& name, const QString& password = QString())
    {
        QDir().mkpath(books() + '/' + name);
        {
            QSqlDatabase db = TestBook::create(dbPath(name), "maker", password);
            QVERIFY2(db.isOpen(), "the test book must be made");
            TestBook::addRecord(db, 0, 1, "first");
            db.close();
        }
        TestBook::drop("maker");
    }

    struct Rig
    {
        FakeWindow window;
        BookOpener opener { window };
        PasswordChanger changer { opener };
    };
    void prepare(Rig& rig)
    {
        rig.opener.booksPath = books();
        rig.opener.storedCheckStatements = checkStatements;
        rig.changer.pauseMs = 0;
    }
    QStringList checkStatements;

    // The attached files of the kill tests, by record folder and name: texts, a picture, several pieces of random
    // bytes, an empty file.
    static QHash<QString, QByteArray> attachments()
    {
        static QHash<QString, QByteArray> files;
        if (files.isEmpty()) {
            QByteArray random(2 * 1024 * 1024 + 17, Qt::Uninitialized);
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
            files.insert("1/a.txt", "alpha");
            files.insert("1/pieces.bin", random);
            files.insert("2/empty.txt", QByteArray());
            files.insert("2/b.txt", QByteArray(5000, 'b'));
            files.insert("3/c.txt", "gamma");
        }
        return files;
    }
    static QString digestOf(const QByteArray& content)
    {
        return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    }
    static QStringList expectedAttachments()
    {
        QStringList files;
        const QHash<QString, QByteArray> all = attachments();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            files << it.key() + '=' + digestOf(it.value());
        files.sort();
        return files;
    }
    // Every attached file of the book as "record/name=digest", from its tables and from its record folders, each
    // as often as it is kept.
    QStringList keptAttachments(QSqlDatabase db, const QString& name, bool isProtected)
    {
        QStringList files;
        if (isProtected) {
            QSqlQuery query(db);
            if (query.exec("SELECT recId, fileName, content FROM files")) {
                while (query.next())
                    files << query.value(0).toString() + '/' + query.value(1).toString() + '='
                            + digestOf(query.value(2).toByteArray());
            }
        } else {
            QSqlQuery query(db);
            if (query.exec("SELECT count(*) FROM files") && query.next() && query.value(0).toInt() > 0)
                files << "rows left in a plain book's tables";
        }
        const QString folder = books() + '/' + name + '/' + BookFolder::filesFolder;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName() == BookFolder::thumbnailsFile)
                continue;
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files << QDir(folder).relativeFilePath(path) + '=' + digestOf(file.readAll());
        }
        files.sort();
        return files;
    }

private slots:
    void initTestCase()
    {
        TestBook::registerDriver();
        QDir().mkpath(books());
        QVERIFY2(TestBook::canEncrypt(folder.path()), TestBook::notEncryptedMessage);
        checkStatements = BookOpener::defaultCheckStatements();
    }
    void cleanup()
    {
        for (const QString& name : QSqlDatabase::connectionNames())
            TestBook::drop(name);
    }

    void opensWithoutPassword()
    {
        makeBook("db");
        Rig rig;
        prepare(rig);
        QSqlDatabase db;
        bool isProtected = true;
        QCOMPARE(rig.opener.openInProcess("db", &db, &isProtected), BookOpener::OpenResult::Opened);
        QVERIFY(db.isOpen());
        QVERIFY(!isProtected);
        QCOMPARE(rig.window.passwordAsked, 0);
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "first" });
        QVERIFY2(!QSqlDatabase::contains("db"), "a book called db must not take the program's own names");
        QCOMPARE(db.connectionName(), BookConnection::name("db"));
        QCOMPARE(BookConnection::thumbsName("db"), QStringLiteral("book/db/_thumbs"));
        QVERIFY(BookConnection::thumbsName("x") != BookConnection::name("x_thumbs"));
    }

    void asksUntilThePasswordIsRight()
    {
        makeBook("Locked", "right");
        Rig rig;
        prepare(rig);
        // Open pressed with the field left empty is a wrong password too, not a sign of a damaged file.
        rig.window.passwordAnswers << QString("") << "wrong"
                                   << "right";
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Locked", &db, &isProtected), BookOpener::OpenResult::Opened);
        QVERIFY(isProtected);
        QCOMPARE(rig.window.passwordAsked, 3);
        QVERIFY(!rig.window.lastChangeNote);
        QCOMPARE(rig.window.passwordRefusals,
            (QStringList { QString(), "Wrong password. Try again.", "Wrong password. Try again." }));
        QVERIFY(rig.window.messages.isEmpty());
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "first" });

        // Proving the present password before a change says the same of a wrong one.
        db = QSqlDatabase();
        rig.opener.closeConnection("Locked");
        rig.window.passwordRefusals.clear();
        rig.window.passwordAnswers << "wrong"
                                   << "also wrong"
                                   << "right";
        QString current;
        QVERIFY(rig.changer.proveCurrentPassword("Locked", &current));
        QCOMPARE(current, QStringLiteral("right"));
        QCOMPARE(rig.window.passwordRefusals,
            (QStringList { QString(), "Wrong password. Try again.", "Wrong password. Try again." }));
    }

    // A file that no password can open is said to be no book at once, instead of a password being asked for
    // again and again; only a page-encrypted file of the right size is asked for its password.
    void fileThatIsNoBookIsNotAskedForAPassword_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("junk") << "junk";
        // Whole pages are what a first page stored encrypted whole shows of its size; cipher output uses nearly
        // every byte value, which no fill or text does.
        QTest::newRow("junk of whole pages") << "junk pages";
        QTest::newRow("zeros of whole pages") << "zero pages";
        QTest::newRow("text of whole pages") << "text pages";
        // The header bytes a protected book keeps readable, as no engine writes them.
        QTest::newRow("protected book of a later file format") << "format";
        QTest::newRow("protected book reserving most of each page") << "reserve";
        QTest::newRow("protected book shorter than a header") << "short";
        QTest::newRow("protected book cut inside a page") << "cut";
        QTest::newRow("plain book with a damaged first page") << "first page";
    }
    void fileThatIsNoBookIsNotAskedForAPassword()
    {
        QFETCH(QString, damage);
        const QString name = "Damaged " + QString(QTest::currentDataTag());
        const bool isProtected = damage == "cut" || damage == "short" || damage == "format" || damage == "reserve";
        makeBook(name, isProtected ? "pw" : QString());
        {
            QFile file(dbPath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            if (damage == "junk") {
                QVERIFY(file.resize(0));
                file.write(QByteArray(int(size) + PageCodec::minPageSize / 2, 'x'));
            } else if (damage.endsWith(" pages")) {
                QByteArray pages(int(size), damage == "zero pages" ? '\0' : 'x');
                if (damage == "text pages") {
                    const QByteArray words = "a book of records in a tree, ";
                    for (int i = 0; i < pages.size(); ++i)
                        pages[i] = words.at((i * 7 + i / words.size()) % words.size());
                }
                QVERIFY(file.resize(0));
                file.write(pages);
            } else if (damage == "format" || damage == "reserve") {
                // Bytes 18 and 19 are the file format versions, 20 the bytes reserved at the end of a page.
                QVERIFY(file.seek(damage == "format" ? 18 : 16));
                file.write(damage == "format" ? QByteArray("\x03\x03", 2) : QByteArray("\x02\x00\x01\x01\x40", 5));
            } else if (damage == "short") {
                QVERIFY(file.resize(PageCodec::plainHeaderEnd - 1));
            } else if (damage == "cut") {
                QCOMPARE(BookOpener::fileShape(dbPath(name)), BookOpener::FileShape::PageEncrypted);
                QVERIFY(file.resize(size - 100));
            } else {
                QVERIFY(file.seek(100));
                file.write(QByteArray(400, char(0xA5)));
            }
        }
        QCOMPARE(BookOpener::fileShape(dbPath(name)),
            damage == "first page" ? BookOpener::FileShape::Plain : BookOpener::FileShape::NotADatabase);
        Rig rig;
        prepare(rig);
        rig.window.passwordAnswers << "pw";
        QSqlDatabase db;
        bool isOpenedProtected = false;
        QCOMPARE(rig.opener.openInProcess(name, &db, &isOpenedProtected), BookOpener::OpenResult::Failed);
        QCOMPARE(rig.window.passwordAsked, 0);
        const QString said
            = "Book " + name + " cannot be opened: its database file is damaged or is not a book database.";
        QCOMPARE(rig.window.messages.size(), 1);
        QCOMPARE(rig.window.messages.first().text, said);
        QCOMPARE(rig.window.messages.first().kind, int(WindowServices::ErrorMessage));
        QVERIFY(!QSqlDatabase::contains(BookConnection::name(name)));

        QString current;
        QVERIFY(!rig.changer.proveCurrentPassword(name, &current));
        QCOMPARE(rig.window.passwordAsked, 0);
        QCOMPARE(rig.window.messages.size(), 2);
        QCOMPARE(rig.window.messages.last().text, said);
    }

    // A protected book whose first page is stored encrypted whole, as older files were, tells its page size only
    // under its key: it is asked for its password like any other, and opens with it.
    void firstPageStoredWholeIsAskedForItsPassword()
    {
        makeBook("Older layout", "old");
        {
            QFile file(dbPath("Older layout"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray first = file.read(PageCodec::plainHeaderEnd);
            const int pageSize = PageCodec::headerPageSize(reinterpret_cast<const unsigned char*>(first.constData()));
            QVERIFY(pageSize > 0);
            QVERIFY(file.seek(0));
            first = file.read(pageSize);
            PageCodec codec;
            codec.setKey(PageCodec::deriveKey("old", 3));
            auto* page = reinterpret_cast<unsigned char*>(first.data());
            QVERIFY(codec.decryptPage(1, page, pageSize));
            QVERIFY(codec.cipherPage(1, true, codec.readKey, page, pageSize, page));
            QCOMPARE(PageCodec::headerPageSize(page), 0);
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(first), qint64(pageSize));
        }
        QCOMPARE(BookOpener::fileShape(dbPath("Older layout")), BookOpener::FileShape::PageEncrypted);
        Rig rig;
        prepare(rig);
        rig.window.passwordAnswers << "wrong"
                                   << "old";
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Older layout", &db, &isProtected), BookOpener::OpenResult::Opened);
        QVERIFY(isProtected);
        QCOMPARE(rig.window.passwordRefusals, (QStringList { QString(), "Wrong password. Try again." }));
        QVERIFY(rig.window.messages.isEmpty());
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "first" });
    }

    // What the first bytes of a file say: an empty file is a new plain book; a protected book is encrypted.
    void fileShapes()
    {
        makeBook("Shape plain");
        makeBook("Shape protected", "pw");
        QCOMPARE(BookOpener::fileShape(dbPath("Shape plain")), BookOpener::FileShape::Plain);
        QCOMPARE(BookOpener::fileShape(dbPath("Shape protected")), BookOpener::FileShape::PageEncrypted);
        QDir().mkpath(books() + "/Shape empty");
        QFile empty(dbPath("Shape empty"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(BookOpener::fileShape(dbPath("Shape empty")), BookOpener::FileShape::Plain);
        QCOMPARE(BookOpener::fileShape(dbPath("Shape missing")), BookOpener::FileShape::NotADatabase);
    }

    void cancelLeavesNoConnection()
    {
        makeBook("Cancelled", "pw");
        Rig rig;
        prepare(rig);
        rig.window.passwordAnswers << QString();
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Cancelled", &db, &isProtected), BookOpener::OpenResult::Cancelled);
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("Cancelled")));
    }

    void missingDatabaseIsNotCreated()
    {
        QDir().mkpath(books() + "/Empty");
        Rig rig;
        prepare(rig);
        bool ok = true;
        rig.opener.openBookDatabase("Empty", &ok, QString());
        QVERIFY(!ok);
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Empty", &db, &isProtected), BookOpener::OpenResult::Failed);
        QCOMPARE(rig.window.passwordAsked, 0);
        QCOMPARE(rig.window.messages.size(), 1);
        QCOMPARE(rig.window.messages.first().text, QStringLiteral("The database of book Empty is missing."));
        QVERIFY2(!QFile::exists(dbPath("Empty")), "opening must not create a book file");
    }

    void schemaFailureClosesTheBook()
    {
        makeBook("Broken");
        QVERIFY(TestBook::shadowTable(dbPath("Broken"), "tString"));
        TestBookShell shell;
        Rig rig;
        prepare(rig);
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Broken", &db, &isProtected), BookOpener::OpenResult::Failed);
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("Broken")));
        QCOMPARE(shell.messages.size(), 1);
        QVERIFY(shell.messages.first().contains("Create table error"));
    }

    // An older book (its events without a state) on a full disk: it cannot be brought up to date, and the user
    // is told so, once, instead of a form that misses columns; no password is asked for, plain or protected.
    void upgradeFailureClosesTheBook_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << QStringLiteral("pw");
    }
    void upgradeFailureClosesTheBook()
    {
        QFETCH(QString, password);
        const QString name = "Old " + QString(QTest::currentDataTag());
        makeBook(name, password);
        {
            QSqlDatabase db = TestBook::connection(dbPath(name), "breaker", password);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec("ALTER TABLE tEvent DROP COLUMN state"), qPrintable(q.lastError().text()));
            db.close();
        }
        TestBook::drop("breaker");
        TestBookShell shell;
        Rig rig;
        prepare(rig);
        rig.window.passwordAnswers = QStringList { password };
        QSqlDatabase db;
        bool isProtected = false;
        CodecVfs::setWrappedVfs(FailingDisk::vfs());
        FailingDisk::reset();
        FailingDisk::failAt(FailingDisk::File::Database, FailingDisk::Call::Write, 1, SQLITE_FULL, true);
        const BookOpener::OpenResult result = rig.opener.openInProcess(name, &db, &isProtected);
        FailingDisk::heal();
        CodecVfs::setWrappedVfs(nullptr);
        QCOMPARE(result, BookOpener::OpenResult::Failed);
        QCOMPARE(rig.window.passwordAsked, password.isEmpty() ? 0 : 1);
        QVERIFY(!QSqlDatabase::contains(BookConnection::name(name)));
        QCOMPARE(shell.messages.size(), 1);
        QVERIFY2(shell.messages.first().contains("Upgrade table error")
                && shell.messages.first().contains(QString::fromLatin1(sqlite3_errstr(SQLITE_FULL))),
            qPrintable(shell.messages.first()));
        QVERIFY(rig.window.messages.isEmpty());
    }

    // Another program holds the book (a reserved lock while it writes, an exclusive one while it commits): the
    // user learns that, and is not asked for a password the book may not even have.
    void bookHeldByAnotherProgram_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("passwordQuestions");
        QTest::newRow("plain book, writing") << QString() << "BEGIN IMMEDIATE" << 0;
        QTest::newRow("plain book, committing") << QString() << "BEGIN EXCLUSIVE" << 0;
        // Unreadable without its password, a protected book is asked for it; the lock shows with the right one.
        QTest::newRow("protected book, writing") << "pw"
                                                 << "BEGIN IMMEDIATE" << 1;
    }
    void bookHeldByAnotherProgram()
    {
        QFETCH(QString, password);
        QFETCH(QString, lock);
        QFETCH(int, passwordQuestions);
        const QString name = "Held " + QString(QTest::currentDataTag());
        makeBook(name, password);
        Rig rig;
        prepare(rig);
        rig.opener.connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=1;");
        rig.window.passwordAnswers << password;
        {
            QSqlDatabase other = TestBook::connection(dbPath(name), "other program", password);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            QVERIFY2(hold.exec(lock), qPrintable(hold.lastError().text()));
            if (lock.contains("EXCLUSIVE"))
                QVERIFY(hold.exec("DELETE FROM tMain"));

            QSqlDatabase db;
            bool isProtected = false;
            QCOMPARE(rig.opener.openInProcess(name, &db, &isProtected), BookOpener::OpenResult::Failed);
            QCOMPARE(rig.window.passwordAsked, passwordQuestions);
            QCOMPARE(rig.window.messages.size(), 1);
            QCOMPARE(rig.window.messages.first().text, QStringLiteral("Database is used by another application."));
            QCOMPARE(rig.window.messages.first().kind, int(WindowServices::ErrorMessage));
            QVERIFY(!QSqlDatabase::contains(BookConnection::name(name)));

            // Proving the password before a change meets the same lock and says the same.
            QString current;
            rig.window.passwordAnswers << password;
            QVERIFY(!rig.changer.proveCurrentPassword(name, &current));
            QCOMPARE(rig.window.messages.size(), 2);
            QCOMPARE(rig.window.messages.last().text, QStringLiteral("Database is used by another application."));
            QVERIFY(hold.exec("ROLLBACK"));
        }
        TestBook::drop("other program");

        // Once the other program lets go, the book opens as usual, and nothing was lost.
        rig.window.passwordAnswers.clear();
        rig.window.passwordAnswers << password;
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess(name, &db, &isProtected), BookOpener::OpenResult::Opened);
        QCOMPARE(isProtected, !password.isEmpty());
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "first" });
    }

    void openDatabaseVariants()
    {
        makeBook("Props", "pw");
        Rig rig;
        prepare(rig);
        bool ok = false;
        rig.opener.openBookDatabase("Props", &ok, QString());
        QVERIFY2(!ok, "the checking statements fail on a protected book opened without its password");
        rig.opener.openBookDatabase("Props", &ok, "pw", false, true);
        QVERIFY(ok);
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("Props")));

        QSqlDatabase first = rig.opener.openBookDatabase("Props", &ok, "pw");
        QVERIFY(ok);
        const QVariant handle = first.driver()->handle();
        QSqlDatabase again = rig.opener.openBookDatabase("Props", &ok, "pw");
        QVERIFY(ok);
        QCOMPARE(again.driver()->handle().value<void*>(), handle.value<void*>());
        rig.opener.openBookDatabase("Props", &ok, "other", false, false, true);
        QVERIFY2(ok, "acceptOpen takes the open connection whatever its password");
    }

    void bookKinds()
    {
        Rig rig;
        prepare(rig);
        QCOMPARE(rig.opener.bookType("Nowhere"), -1);
        QDir().mkpath(books() + "/Plain");
        QCOMPARE(rig.opener.bookType("Plain"), 1);
        QDir().mkpath(books() + "/Conn");
        QSettings(books() + "/Conn/" + BookFolder::settingsFile, QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        QCOMPARE(rig.opener.bookType("Conn"), 3);
        QVERIFY(rig.opener.checkLocalBookDrive("Plain"));
        QVERIFY(!rig.opener.checkLocalBookDrive("Nowhere"));
        QVERIFY(rig.window.messages.isEmpty());
    }

    void passwordDialogNeedsABookDatabase()
    {
        QDir().mkpath(books() + "/NoDb");
        Rig rig;
        prepare(rig);
        QString current;
        QVERIFY(!rig.changer.proveCurrentPassword("NoDb", &current));
        QVERIFY(!rig.changer.proveCurrentPassword(QString(), &current));
        QCOMPARE(rig.window.passwordAsked, 0);
    }

    void setChangeAndRemoveThePassword()
    {
        makeBook("Files");
        const QString files = books() + "/Files/" + BookFolder::filesFolder;
        QDir().mkpath(files + "/12");
        QDir().mkpath(files + "/notes");
        auto write = [](const QString& path, const QByteArray& data) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        write(files + "/12/a.txt", "alpha");
        write(files + "/12/b.txt", "beta");
        QFile(files + "/12/b.txt").setPermissions(QFileDevice::ReadOwner);
        write(files + "/notes/c.txt", "gamma");
        write(files + '/' + BookFolder::thumbnailsFile, "clear thumbnails");

        Rig rig;
        prepare(rig);
        QStringList closed;
        rig.changer.closeBook = [&](const QString& name) { closed << name; };
        QStringList failed;
        QVERIFY(rig.changer.changeBookPassword("Files", QString(), "first", &failed));
        QCOMPARE(failed, QStringList());
        QCOMPARE(closed, QStringList { "Files" });
        QVERIFY(!QDir(files + "/12").exists());
        QVERIFY(QFile::exists(files + "/notes/c.txt"));
        QVERIFY2(!QFile::exists(files + '/' + BookFolder::thumbnailsFile),
            "no clear thumbnails stay once the files are encrypted");
        QSqlDatabase changed = QSqlDatabase::database(BookConnection::name("Files"), false);
        QCOMPARE(changed.connectOptions(), QString::fromLatin1(BookOpener::busyTimeoutOption));
        QCOMPARE(TestBook::column(changed,
                     "SELECT recId || ':' || fileName || ':' || fileSize || ':' || fileExt FROM "
                     "files ORDER BY fileName"),
            (QStringList { "12:a.txt:5:txt", "12:b.txt:4:txt" }));
        // Text files have no picture; their rows keep an empty thumbnail.
        QCOMPARE(TestBook::column(changed, "SELECT fileName || ':' || length(thumb) FROM thumbnails ORDER BY fileName"),
            (QStringList { "a.txt:0", "b.txt:0" }));
        changed = QSqlDatabase();
        TestBook::drop(BookConnection::name("Files"));

        // Reopened under the new password, the moved files are readable.
        rig.window.passwordAnswers << "first";
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Files", &db, &isProtected), BookOpener::OpenResult::Opened);
        QVERIFY(isProtected);
        QCOMPARE(
            TestBook::column(db, "SELECT content FROM files ORDER BY fileName"), (QStringList { "alpha", "beta" }));
        db = QSqlDatabase();

        // A new password with ";", "=" and blanks keys the book exactly as typed.
        const QString typed = QStringLiteral(" se;c=ret pass ");
        QVERIFY(rig.changer.changeBookPassword("Files", "first", typed, &failed));
        rig.opener.closeConnection("Files");
        bool ok = false;
        rig.opener.openBookDatabase("Files", &ok, "first");
        QVERIFY(!ok);
        rig.opener.openBookDatabase("Files", &ok, " se");
        QVERIFY(!ok);
        db = rig.opener.openBookDatabase("Files", &ok, typed);
        QVERIFY2(ok, "the book opens with the password as typed");
        QCOMPARE(
            TestBook::column(db, "SELECT content FROM files ORDER BY fileName"), (QStringList { "alpha", "beta" }));
        db = QSqlDatabase();

        // Removal gives the files back to their folder, where a plain book keeps them, and the book opens without
        // a password.
        QVERIFY(!rig.changer.changeBookPassword("Files", "wrong", QString(), &failed));
        QVERIFY(rig.changer.changeBookPassword("Files", typed, QString(), &failed));
        rig.opener.closeConnection("Files");
        db = rig.opener.openBookDatabase("Files", &ok, QString());
        QVERIFY(ok);
        QCOMPARE(TestBook::column(db, "SELECT count(*) FROM files UNION ALL SELECT count(*) FROM thumbnails"),
            (QStringList { "0", "0" }));
        QCOMPARE(QDir(files + "/12").entryList(QDir::Files), (QStringList { "a.txt", "b.txt" }));
        QFile a(files + "/12/a.txt");
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("alpha"));
        QCOMPARE(failed, QStringList());
    }

    // A password set moves the files into the book in pieces, and a file is deleted only once all of it is in:
    // those the book cannot hold stay where they are, named once with the reason and the limit (a file of 2 GiB
    // used to be stored empty and deleted, later named again at every opening with no reason), and an empty file
    // becomes an empty file of the book. The large files lie sparse on the disk.
    void filesTheBookCannotHoldStayInTheFolder()
    {
        makeBook("Large");
        const QString record = books() + "/Large/" + BookFolder::filesFolder + "/12";
        QDir().mkpath(record);
        const auto sized = [&](const QString& name, qint64 size) {
            QFile file(record + '/' + name);
            return file.open(QIODevice::ReadWrite) && file.resize(size);
        };
        QVERIFY(sized("huge a.iso", qint64(2) << 30));
        QVERIFY(sized("huge b.iso", qint64(1) << 30));
        QVERIFY(sized("empty.txt", 0));
        Rig rig;
        prepare(rig);
        QStringList failed;
        {
            const AddressSpaceBound bound(256 * 1024 * 1024);
            QVERIFY(bound.isActive());
            QVERIFY(rig.changer.changeBookPassword("Large", QString(), "pw", &failed));
        }
        const QString told = "These files stay in the book's folder without encryption, each larger than 999 MB, "
                             "the most a book can store: huge a.iso, huge b.iso";
        QCOMPARE(failed, QStringList { told });
        QCOMPARE(QFileInfo(record + "/huge a.iso").size(), qint64(2) << 30);
        QVERIFY(!QFileInfo::exists(record + "/empty.txt"));
        QSqlDatabase changed = QSqlDatabase::database(BookConnection::name("Large"), false);
        QCOMPARE(
            TestBook::column(changed,
                "SELECT fileName || ':' || fileSize || ':' || typeof(content) || ':' || length(content) FROM files"),
            QStringList { "empty.txt:0:blob:0" });
        changed = QSqlDatabase();
        rig.opener.closeConnection("Large");

        // Told once: the next openings keep quiet about the same files, and tell again of one that changed.
        rig.window.passwordAnswers << "pw"
                                   << "pw";
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess("Large", &db, &isProtected), BookOpener::OpenResult::Opened);
        QCOMPARE(rig.window.messages.size(), 0);
        db = QSqlDatabase();
        rig.opener.closeConnection("Large");
        QVERIFY(sized("huge b.iso", (qint64(1) << 30) + 1));
        QCOMPARE(rig.opener.openInProcess("Large", &db, &isProtected), BookOpener::OpenResult::Opened);
        QCOMPARE(rig.window.messages.size(), 1);
        QCOMPARE(rig.window.messages.first().text,
            QStringLiteral("These files stay in the book's folder without encryption, each larger than 999 MB, the "
                           "most a book can store: huge b.iso"));
        db = QSqlDatabase();
        rig.opener.closeConnection("Large");
        TestBook::drop(BookConnection::name("Large"));
    }

    // A file that cannot go back to its folder when the password is removed stays in the book's tables, named
    // with the reason: a file stands where its record folder would, or the disk is full once the key is gone
    // (the file is written out, its row cannot be taken). Nothing is lost, and the next opening that can moves it
    // out.
    void filesThatCannotLeaveTheBookAreNamed_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("a file where the folder goes") << "folder";
        QTest::newRow("a full disk") << "disk";
        // As a book written elsewhere may name a file: more bytes than a name of this system holds.
        QTest::newRow("a name the system cannot take") << "name";
    }
    void filesThatCannotLeaveTheBookAreNamed()
    {
        QFETCH(QString, obstacle);
        const bool isDiskFull = obstacle == "disk";
        const QString name = obstacle == "disk" ? "Full" : obstacle == "name" ? "Long" : "Stuck";
        const QString fileName = obstacle == "name" ? QString(300, 'n') + ".txt" : QStringLiteral("a.txt");
        makeBook(name, "pw");
        {
            QSqlDatabase db = TestBook::connection(dbPath(name), "stuck-maker", "pw");
            QVERIFY(db.open());
            QVERIFY(bookDb::createFileTables(db));
            QSqlQuery insert(db);
            insert.prepare("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                           "VALUES (1, 1700000000, 5, ?, 'txt', X'616c706861')");
            insert.addBindValue(fileName);
            QVERIFY(insert.exec());
            db.close();
        }
        TestBook::drop("stuck-maker");
        const QString files = books() + '/' + name + '/' + BookFolder::filesFolder;
        QVERIFY(QDir().mkpath(files));
        if (obstacle == "folder")
            QVERIFY(QFile(files + "/1").open(QIODevice::WriteOnly));
        Rig rig;
        prepare(rig);
        QStringList failed;
        if (isDiskFull) {
            // The key change stands; every write of the engine's undo journal after it finds the disk full.
            CodecVfs::setWrappedVfs(FailingDisk::vfs());
            FailingDisk::reset();
            CodecVfs::setTestHook([](const char* stage, int) {
                if (std::strcmp(stage, "rekey-commit") == 0)
                    FailingDisk::failAt(FailingDisk::File::Journal, FailingDisk::Call::Write,
                        FailingDisk::count(FailingDisk::File::Journal, FailingDisk::Call::Write) + 1, SQLITE_FULL,
                        true);
            });
        }
        const bool isChanged = rig.changer.changeBookPassword(name, "pw", QString(), &failed);
        CodecVfs::setTestHook(nullptr);
        FailingDisk::heal();
        CodecVfs::setWrappedVfs(nullptr);
        QVERIFY(isChanged);
        QCOMPARE(failed.value(0), "Failed to move files out of the database: " + fileName);
        if (obstacle == "disk")
            QCOMPARE(failed.value(1), QString::fromLatin1(sqlite3_errstr(SQLITE_FULL)));
        else if (obstacle == "folder")
            QCOMPARE(failed.value(1), "The folder " + QDir::toNativeSeparators(files + "/1") + " cannot be made.");
        else
            QVERIFY2(!failed.value(1).isEmpty(), "no reason given");
        QCOMPARE(failed.size(), 2);
        rig.opener.closeConnection(name);
        QSqlDatabase db;
        bool isProtected = true;
        if (!isDiskFull) {
            // Opened while the file still cannot go, the book says so, and keeps the file.
            QCOMPARE(rig.opener.openInProcess(name, &db, &isProtected), BookOpener::OpenResult::Opened);
            QCOMPARE(rig.window.messages.size(), 1);
            QCOMPARE(rig.window.messages.first().text, failed.join('\n'));
            QCOMPARE(TestBook::column(db, "SELECT count(*) FROM files"), QStringList { "1" });
            QCOMPARE(TestBook::column(db, "SELECT hex(content) FROM files"), QStringList { "616C706861" });
            db = QSqlDatabase();
            rig.opener.closeConnection(name);
            if (obstacle == "name")
                return;
            QVERIFY(QFile::remove(files + "/1"));
            rig.window.messages.clear();
        }
        QCOMPARE(rig.opener.openInProcess(name, &db, &isProtected), BookOpener::OpenResult::Opened);
        QVERIFY(!isProtected);
        QCOMPARE(rig.window.messages.size(), 0);
        QCOMPARE(TestBook::column(db, "SELECT count(*) FROM files"), QStringList { "0" });
        QCOMPARE(QDir(files + "/1").entryList(QDir::Files), QStringList { "a.txt" });
        QFile out(files + "/1/a.txt");
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("alpha"));
        QCOMPARE(QFileInfo(out).lastModified().toSecsSinceEpoch(), qint64(1700000000));
        db = QSqlDatabase();
        rig.opener.closeConnection(name);
    }

    // After a change the connection stays open under the new password; opening the book then tries without a
    // password first, which must close and remove that connection without the toolkit's "still in use".
    void reopeningAfterAChangeRemovesTheConnectionCleanly()
    {
        makeBook("Changed");
        Rig rig;
        prepare(rig);
        QStringList failed;
        QVERIFY(rig.changer.changeBookPassword("Changed", QString(), "new", &failed));
        QVERIFY(QSqlDatabase::database(BookConnection::name("Changed"), false).isOpen());
        rig.window.passwordAnswers << "new";
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                  if (type == QtWarningMsg)
                      warnings << text;
              });
        QSqlDatabase db;
        bool isProtected = false;
        const BookOpener::OpenResult result = rig.opener.openInProcess("Changed", &db, &isProtected);
        qInstallMessageHandler(previous);
        QCOMPARE(result, BookOpener::OpenResult::Opened);
        QVERIFY(isProtected);
        QCOMPARE(warnings, QStringList());
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "first" });
    }

    void bookWithoutAttachmentsGetsItsPassword()
    {
        makeBook("Bare");
        Rig rig;
        prepare(rig);
        QStringList failed;
        QVERIFY(rig.changer.changeBookPassword("Bare", QString(), "pw", &failed));
        QVERIFY(failed.isEmpty());
        QVERIFY(!QFile::exists(books() + "/Bare/" + BookFolder::filesFolder));
        QVERIFY(!rig.changer.changeBookPassword("Nowhere", QString(), "pw", &failed));
    }

    void failingDiskKeepsTheOldPassword_data() { TestBook::addPasswordChangeRows(); }

    // The disk fills up while the book is rewritten under the new key: the user is told why, and the book
    // still opens with its old password only.
    void failingDiskKeepsTheOldPassword()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        const QString name = "Full " + QString(QTest::currentDataTag());
        makeBook(name, oldPassword);
        Rig rig;
        prepare(rig);
        QStringList failed;
        CodecVfs::setWrappedVfs(FailingDisk::vfs());
        FailingDisk::reset();
        FailingDisk::failAt(FailingDisk::File::Database, FailingDisk::Call::Write, 1, SQLITE_FULL, true);
        const bool isChanged = rig.changer.changeBookPassword(name, oldPassword, newPassword, &failed);
        FailingDisk::heal();
        CodecVfs::setWrappedVfs(nullptr);
        QVERIFY(!isChanged);
        QCOMPARE(failed, QStringList { QString::fromLatin1(sqlite3_errstr(SQLITE_FULL)) });
        QVERIFY2(!QSqlDatabase::contains(BookConnection::name(name)), "the failed change left its connection");

        bool ok = true;
        rig.opener.openBookDatabase(name, &ok, newPassword, false, true);
        QVERIFY2(!ok, "the book opens with the password that was refused");
        QSqlDatabase db = rig.opener.openBookDatabase(name, &ok, oldPassword);
        QVERIFY(ok);
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "first" });
        QCOMPARE(TestBook::column(db, "PRAGMA integrity_check"), QStringList { "ok" });
    }

    // A password set on a book of attached files, or removed from one, killed at points of the key change and of the
    // move: opened again, with whichever of its two passwords it took, the book has every file exactly once, byte
    // for byte, where its kind keeps it; a protected one keeps no clear copy in its folder, its thumbnail database
    // included. A kill before the first file moved used to hide them all until the next password change.
    void aKilledPasswordChangeLeavesEveryFileOnce_data()
    {
        QTest::addColumn<bool>("isSet");
        QTest::addColumn<QByteArray>("stage");
        QTest::addColumn<int>("count");
        for (const bool isSet : { true, false }) {
            const QByteArray change = isSet ? "set: " : "removed: ";
            const QByteArray moved = isSet ? "file-in" : "file-out";
            QTest::newRow(QByteArray(change + "not killed").constData()) << isSet << QByteArray() << 0;
            for (int count : { 1, 3, 5 })
                QTest::newRow(QByteArray(change + moved + ' ' + QByteArray::number(count)).constData())
                    << isSet << moved << count;
            // The key change rewrites the book first, and stands once its undo copy is emptied.
            QTest::newRow(QByteArray(change + "key half changed").constData())
                << isSet << QByteArray("rekey-write") << 1;
            QTest::newRow(QByteArray(change + "key changed").constData()) << isSet << QByteArray("rekey-commit") << 0;
            // Then each file's row is written (set), or taken away (removed): a large file's pages are most of them.
            const QList<int> pages = isSet ? QList<int> { 2, 5, 8, 300, 515, 518, 519, 520 }
                                           : QList<int> { 1, 3, 100, 515, 518, 521, 524 };
            for (int count : pages)
                QTest::newRow(QByteArray(change + "page " + QByteArray::number(count)).constData())
                    << isSet << QByteArray(KillPoint::databaseWrite) << count;
        }
    }
    void aKilledPasswordChangeLeavesEveryFileOnce()
    {
        QFETCH(bool, isSet);
        QFETCH(QByteArray, stage);
        QFETCH(int, count);
        const QString name = QStringLiteral("Killed %1").arg(QTest::currentDataTag()).replace(':', ' ');
        const QString password = "kept";
        makeBook(name);
        const QString files = books() + '/' + name + '/' + BookFolder::filesFolder;
        const QHash<QString, QByteArray> all = attachments();
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            QVERIFY(QDir().mkpath(QFileInfo(files + '/' + it.key()).absolutePath()));
            QFile file(files + '/' + it.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        QVERIFY(QFile(files + '/' + BookFolder::thumbnailsFile).open(QIODevice::WriteOnly));
        QStringList failed;
        if (!isSet) {
            Rig rig;
            prepare(rig);
            QVERIFY(rig.changer.changeBookPassword(name, QString(), password, &failed));
            QCOMPARE(failed, QStringList());
        }
        const QString oldPassword = isSet ? QString() : password;
        const QString newPassword = isSet ? password : QString();
        const int exit = KillPoint::inChild([&] {
            KillPoint::arm(stage.isEmpty() ? nullptr : stage.constData(), count);
            AttachedFiles::setTestHook(&KillPoint::killAt);
            CodecVfs::setTestHook(&KillPoint::killAt);
            Rig rig;
            prepare(rig);
            rig.changer.changeBookPassword(name, oldPassword, newPassword, &failed);
        });
        QCOMPARE(exit, stage.isEmpty() ? KillPoint::survivedExitCode : KillPoint::killedExitCode);
        cleanup();

        Rig rig;
        prepare(rig);
        rig.window.passwordAnswers << password;
        QSqlDatabase db;
        bool isProtected = false;
        QCOMPARE(rig.opener.openInProcess(name, &db, &isProtected), BookOpener::OpenResult::Opened);
        QCOMPARE(rig.window.messages.size(), 0);
        QCOMPARE(keptAttachments(db, name, isProtected).join(", "), expectedAttachments().join(", "));
        if (isProtected)
            QCOMPARE(QDir(files).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (stage.isEmpty())
            QCOMPARE(isProtected, isSet);
    }
};

QTEST_MAIN(testBookOpener)
#include "testBookOpener.moc"
