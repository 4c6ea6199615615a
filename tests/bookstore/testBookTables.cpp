// The books folder read into the catalogue's tables: which folders are entries, their order and kinds, the
// values an entry takes when its settings file lacks them, what reading writes, the taken names, the names a
// book may have, and the properties the dialogs write back.
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "bookstore/booktables.h"
#include "bookstore/secretkeeper.h"
#include "tests/support/tempbook.h"
#include <QSettings>
#include <QtTest>

using BookFolder::BookKind;
namespace Key = BookFolder::PropertyKey;

// Runs the reading and writing of book folders against real folders in a temporary place. A test
// lays out folders with makeFolder, calls BookTables or BookProperties on them, and compares the
// result with what the ini files then hold, which stored reads without going through the tables.
// The names test needs no folders and is driven by rows of data. Everything that protects or reads
// back a secret depends on the key folder that initTestCase sets before the first test runs.
class testBookTables : public QObject
{
    Q_OBJECT
    TempFolder keys;

    // Empty values leave the folder without a settings file. The database is a file of zero bytes,
    // so the tests that use it rest on its presence and not on its content. A failed QVERIFY in
    // here returns from this helper only; the calling test is marked as failed but runs on.
    static void makeFolder(const QString& books, const QString& name, const QVariantMap& values, bool withDatabase)
    {
        QDir(books).mkpath(name);
        const QString folder = QDir(books).filePath(name);
        if (!values.isEmpty()) {
            // The settings object lives in this inner block because its destructor writes pending
            // values to disk; the file is there before the books folder is read.
            QSettings ini(BookFolder::settingsPath(folder), QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                ini.setValue(it.key(), it.value());
        }
        if (withDatabase) {
            QFile database(BookFolder::databasePath(folder));
            QVERIFY(database.open(QIODevice::WriteOnly));
        }
    }
    // Gives name and kind in the order of the entries, such as "beta:3", so one comparison checks
    // the order as well as the content.
    static QStringList names(const BookTables& tables)
    {
        QStringList list;
        for (const BookTables::Entry& entry : tables.entries)
            list << QStringLiteral("%1:%2").arg(entry.name).arg(entry.kind);
        return list;
    }
    static QVariant stored(const QString& books, const QString& name, QLatin1String key)
    {
        return QSettings(BookProperties::settingsPath(books, name), QSettings::IniFormat).value(key);
    }

private slots:
    void initTestCase() { SecretKeeper::setKeyFolder(keys.file(QStringLiteral("keys"))); }

    void workFoldersAndFoldersWithoutABookAreNoEntries()
    {
        TempFolder root;
        // By its settings and its database _import would pass for a personal book; the name alone
        // keeps it out.
        makeFolder(root.path(), "_import", { { Key::Type, 1 } }, true);
        makeFolder(root.path(), "_export", {}, true);
        makeFolder(root.path(), "empty", {}, false);
        const BookTables tables = BookTables::read(root.path());
        QVERIFY(tables.entries.isEmpty());
        QVERIFY(tables.ownBooks.isEmpty() && tables.connections.isEmpty() && tables.autoStartBooks.isEmpty());
        QVERIFY2(!QFileInfo::exists(BookProperties::settingsPath(root.path(), "empty")), "no file is made");
        QVERIFY(!QFileInfo::exists(BookProperties::settingsPath(root.path(), "_export")));
        // They are taken names all the same; a hidden folder is not.
        QDir(root.path()).mkpath(".hidden");
        QCOMPARE(BookTables::existingNames(root.path()), (QStringList { "_export", "_import", "empty" }));
    }

    void entriesInNameOrderWithTheirKinds()
    {
        TempFolder root;
        makeFolder(root.path(), "gamma", { { Key::Type, 2 } }, true);
        makeFolder(root.path(), "Alpha", {}, true);
        makeFolder(root.path(), "beta",
            { { Key::Type, 3 }, { Key::Name, "Other" }, { Key::Login, "ann" }, { Key::Dw, SecretKeeper::protect("pw") },
                { Key::CheckEvents, true } },
            false);
        // The work folder's name is matched with its case, so _Import is a book like another. It
        // has no database: a settings file is enough to make an entry.
        makeFolder(root.path(), "_Import", { { Key::CheckEvents, true } }, false);
        makeFolder(root.path(), "odd", { { Key::Type, "abc" } }, false);
        makeFolder(root.path(), ".hidden", { { Key::Type, 1 } }, true);
        const BookTables tables = BookTables::read(root.path());
        // Names are ordered without regard to case: by plain character codes Alpha (A is 65) would
        // precede _Import (_ is 95), while in lower case _ comes before a (97). The folder .hidden
        // is absent although it has a kind and a database.
        QCOMPARE(names(tables), (QStringList { "_Import:1", "Alpha:1", "beta:3", "gamma:2", "odd:0" }));

        // A folder with only a database is a personal book, and now has its settings file saying so.
        QCOMPARE(stored(root.path(), "Alpha", Key::Type).toInt(), 1);
        // A settings file without a kind gets the personal one written.
        QCOMPARE(stored(root.path(), "_Import", Key::Type).toInt(), 1);
        QCOMPARE(tables.ownBooks.value("_Import").checkEvents, true);
        // A kind that is no number stays as it is and is listed as a book of kind 0.
        QCOMPARE(stored(root.path(), "odd", Key::Type).toString(), QStringLiteral("abc"));
        QCOMPARE(tables.ownBooks.value("odd").type, 0);

        const bookRemote connection = tables.connections.value("beta");
        // The folder's name counts, not the Name value "Other" in its settings.
        QCOMPARE(connection.name, QStringLiteral("beta"));
        QCOMPARE(connection.login, QStringLiteral("ann"));
        QCOMPARE(connection.password, QStringLiteral("pw"));
        QVERIFY2(!tables.ownBooks.contains("beta"), "a connection has no book properties");
        QCOMPARE(tables.ownBooks.keys().size(), 4);
    }

    void absentValuesTakeTheListDefaults()
    {
        TempFolder root;
        makeFolder(root.path(), "Net", { { Key::Type, 2 } }, true);
        makeFolder(root.path(), "Keyed", { { Key::Type, 2 }, { Key::Key, SecretKeeper::protect("k") } }, true);
        makeFolder(root.path(), "Manual", { { Key::Type, 2 }, { Key::AutoStart, false } }, true);
        makeFolder(root.path(), "Plain", {}, true);
        const BookTables tables = BookTables::read(root.path());
        const bookOwn plain = tables.ownBooks.value("Plain");
        QCOMPARE(plain.name, QStringLiteral("Plain"));
        QCOMPARE(plain.type, 1);
        QCOMPARE(plain.checkEvents, false);
        QCOMPARE(plain.autoStart, true);
        QCOMPARE(plain.autoArchive, 0);
        QCOMPARE(plain.onChange, 0);
        QCOMPARE(plain.storage, 1);
        QCOMPARE(int(plain.inactivity), 30);
        QVERIFY(plain.key.isEmpty());
        // Network books that start by themselves, each with whether it has a key.
        QCOMPARE(tables.autoStartBooks, (QMap<QString, bool> { { "Keyed", true }, { "Net", false } }));
    }

    void usableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "Diary 2024" << true;
        QTest::newRow("Cyrillic") << "Записная книжка" << true;
        QTest::newRow("blanks around") << " Diary " << true;
        QTest::newRow("ampersand") << "Tom & Jerry" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("hidden") << ".notes" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("up and out") << "../outside" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("colon") << "C:" << false;
        QTest::newRow("star") << "a*" << false;
        QTest::newRow("question") << "a?" << false;
        QTest::newRow("quote") << "a\"b" << false;
        QTest::newRow("angle") << "<b>" << false;
        QTest::newRow("bar") << "a|b" << false;
        QTest::newRow("line break") << "a\nb" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("import folder") << "_import" << false;
        QTest::newRow("export folder") << "_export" << false;
        QTest::newRow("Import in capitals") << "_Import" << true;
        // The limit counts bytes in UTF-8, not characters: 255 times "a" just fits, while 128
        // Cyrillic letters of two bytes each make 256 and are refused.
        QTest::newRow("longest") << QString(255, 'a') << true;
        QTest::newRow("too long") << QString(256, 'a') << false;
        QTest::newRow("too long in bytes") << QString(128, QChar(0x0416)) << false;
    }
    void usableNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, usable);
        QCOMPARE(BookProperties::isUsableName(name), usable);
    }

    void writtenPropertiesReadBack()
    {
        TempFolder root;
        // Storage is put into the file here and not set on the book below, so reading 3 afterwards
        // shows that writeBook leaves the stored value alone.
        makeFolder(root.path(), "Net", { { Key::Type, 2 }, { Key::Storage, 3 } }, true);
        bookOwn book;
        book.name = "Net";
        book.type = 2;
        // A semicolon can begin a comment in an ini file, so a key written raw could come back cut
        // short.
        book.key = "se;cret";
        book.checkEvents = true;
        book.autoStart = true;
        book.autoArchive = 3;
        book.onChange = 1;
        book.inactivity = 120;
        const QString folder = QDir(root.path()).filePath("Net");
        QVERIFY(BookProperties::writeBook(folder, book));
        const bookOwn read = BookProperties::readBook(root.path(), "Net");
        QCOMPARE(read.key, book.key);
        QCOMPARE(read.checkEvents, true);
        QCOMPARE(read.autoArchive, 3);
        QCOMPARE(read.onChange, 1);
        QCOMPARE(int(read.inactivity), 120);
        QCOMPARE(read.storage, 3);
        QFile ini(BookFolder::settingsPath(folder));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY2(!ini.readAll().contains("se;cret"), "the key is never stored readable");

        makeFolder(root.path(), "Remote", { { Key::Type, 3 } }, false);
        const QString remote = QDir(root.path()).filePath("Remote");
        // The blanks at both ends belong to the password and have to survive the round trip,
        // though ini values are commonly trimmed.
        QVERIFY(BookProperties::writeConnection(remote, bookRemote { "Remote", "ann", " pass word " }));
        QCOMPARE(BookProperties::readConnection(root.path(), "Remote").password, QStringLiteral(" pass word "));
        // The connection passed in carries no kind, so the 3 from makeFolder must still be there:
        // without it the folder would be read as a personal book.
        QCOMPARE(stored(root.path(), "Remote", Key::Type).toInt(), 3);
        QFile connection(BookFolder::settingsPath(remote));
        QVERIFY(connection.open(QIODevice::ReadOnly));
        QVERIFY(!connection.readAll().contains("pass word"));
    }
};

QTEST_GUILESS_MAIN(testBookTables)
#include "testBookTables.moc"
