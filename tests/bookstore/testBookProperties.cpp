// A book folder's kind and the properties read from its settings file: as the catalogue lists a book, as its
// host is launched with it, and as a connection logs in.
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "bookstore/secretkeeper.h"
#include "tests/support/tempbook.h"
#include <QSettings>
#include <QtTest>

using BookFolder::BookKind;
namespace Key = BookFolder::PropertyKey;

// Writes settings files into a temporary folder and checks what BookFolder and BookProperties make
// of them. A test gets a fresh folder from makeBook, then reads it back through the listing, the
// hosting or the connection reader, or through the folder functions. The readers do not share
// their fallbacks: a missing value can come out differently for the listing and for the host, so
// each result is pinned by itself. Protected values need the key folder, which initTestCase sets
// before the test functions and their data functions run.
class testBookProperties : public QObject
{
    Q_OBJECT
    TempFolder folder;
    // Numbers the folders across all tests and data rows, which share one temporary folder, so
    // that no row reads settings left by another.
    int books = 0;

    // A new book folder whose settings file holds `values`; none when `values` is empty and `withFile` false.
    QString makeBook(const QVariantMap& values, bool withFile = true)
    {
        const QString name = QStringLiteral("book%1").arg(++books);
        QDir(folder.path()).mkpath(name);
        // `withFile` alone decides whether a file is written; when it is false the folder stays
        // bare and `values` goes unused.
        if (withFile) {
            // QSettings writes pending changes when it is destroyed, so the end of this block puts
            // the file on disk before a reader opens it.
            QSettings ini(BookProperties::settingsPath(folder.path(), name), QSettings::IniFormat);
            // An unrelated entry makes sure the file exists: with nothing set, QSettings would
            // write no file, and empty `values` would look the same as a bare folder.
            ini.setValue(QStringLiteral("Splitters/tree"), 1);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                ini.setValue(it.key(), it.value());
        }
        return name;
    }
    // The BookFolder calls that look into a folder take its full path, while BookProperties takes
    // the parent folder and the name apart.
    QString bookFolder(const QString& name) const { return QDir(folder.path()).filePath(name); }

private slots:
    void initTestCase() { SecretKeeper::setKeyFolder(folder.file(QStringLiteral("keys"))); }

    void defaultsStandForNoKnownBook()
    {
        // These are the struct's own defaults, not the readers' fallbacks: type is -1 here but 0
        // from the hosted reader without a Type, and inactivity is 60 here but 30 in the listing.
        const bookOwn book;
        QCOMPARE(book.type, -1);
        QCOMPARE(book.inactivity, quint16(60));
        QCOMPARE(book.storage, 1);
        QCOMPARE(book.autoStart, false);
        QCOMPARE(book.autoArchive, 0);
        QVERIFY(book.key.isEmpty() && book.name.isEmpty() && book.diskLogin.isEmpty() && book.diskCatalog.isEmpty());
        const bookRemote connection;
        QVERIFY(connection.name.isEmpty() && connection.login.isEmpty() && connection.password.isEmpty());
    }

    void kindOfAFolder_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<int>("kind");
        QTest::newRow("no settings file") << false << QVariant() << int(BookKind::Personal);
        QTest::newRow("no Type") << true << QVariant() << int(BookKind::Personal);
        QTest::newRow("network") << true << QVariant(2) << int(BookKind::Network);
        QTest::newRow("connection") << true << QVariant(3) << int(BookKind::Connection);
        // The fallback to Personal is for a missing Type; one that is present but does not convert
        // to a number counts as 0.
        QTest::newRow("not a number") << true << QVariant(QStringLiteral("abc")) << 0;
    }
    void kindOfAFolder()
    {
        QFETCH(bool, withFile);
        QFETCH(QVariant, type);
        QFETCH(int, kind);
        QVariantMap values;
        // An invalid QVariant stands for a key left out of the file, which is a different case
        // from an empty or unreadable value.
        if (type.isValid())
            values.insert(Key::Type, type);
        const QString name = makeBook(values, withFile);
        QCOMPARE(BookFolder::kind(bookFolder(name)), kind);
        QVERIFY2(QFileInfo::exists(BookFolder::settingsPath(bookFolder(name))) == withFile, "reading writes nothing");
    }

    void entriesAndWorkFolders()
    {
        const QString withSettings = makeBook({});
        const QString empty = makeBook({}, false);
        const QString withDatabase = makeBook({}, false);
        QFile database(BookFolder::databasePath(bookFolder(withDatabase)));
        // Opening for writing creates a file of zero bytes; its presence is enough for the folder
        // to count as an entry.
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.close();
        QVERIFY(BookFolder::holdsEntry(bookFolder(withSettings)));
        QVERIFY(BookFolder::holdsEntry(bookFolder(withDatabase)));
        QVERIFY(!BookFolder::holdsEntry(bookFolder(empty)));
        QVERIFY(BookFolder::isWorkFolder(QStringLiteral("_import")));
        QVERIFY(BookFolder::isWorkFolder(QStringLiteral("_export")));
        QVERIFY2(!BookFolder::isWorkFolder(QStringLiteral("_Import")), "work folders compare case-sensitively");
    }

    void inactivity_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("hosted");
        // The two readers fall back to different values when the key is missing; stored values are
        // held to the range 1 to 720 by both.
        QTest::newRow("absent") << QVariant() << 30 << 60;
        QTest::newRow("in range") << QVariant(45) << 45 << 45;
        QTest::newRow("above the limit") << QVariant(QStringLiteral("1000")) << 720 << 720;
        QTest::newRow("zero") << QVariant(QStringLiteral("0")) << 1 << 1;
        // The host takes the value as quint16 before limiting it: -5 becomes 65531 and is cut to
        // 720. The listing limits the signed number and gets 1.
        QTest::newRow("negative wraps for the host") << QVariant(QStringLiteral("-5")) << 1 << 720;
        // Text that is no number converts to 0 and is raised to 1, like a stored zero; the
        // fallbacks 30 and 60 do not apply.
        QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 1 << 1;
    }
    void inactivity()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, listed);
        QFETCH(int, hosted);
        QVariantMap values;
        if (stored.isValid())
            values.insert(Key::Inactivity, stored);
        const QString name = makeBook(values);
        QCOMPARE(int(BookProperties::readBook(folder.path(), name).inactivity), listed);
        QCOMPARE(int(BookProperties::readHostedBook(folder.path(), name).inactivity), hosted);
    }

    void listedBookTakesTheCatalogueDefaults()
    {
        const QString name = makeBook({});
        const bookOwn book = BookProperties::readBook(folder.path(), name);
        QCOMPARE(book.name, name);
        QCOMPARE(book.type, int(BookKind::Personal));
        QCOMPARE(book.autoStart, true);
        QCOMPARE(book.checkEvents, false);
        QCOMPARE(book.autoArchive, 0);
        QCOMPARE(book.onChange, 0);
        QCOMPARE(book.storage, 1);
        QVERIFY(book.key.isEmpty());
        // If the listing stored its Personal fallback, a later hosted read of the same folder
        // would find a Type where it now reports 0.
        QVERIFY2(
            !QSettings(BookProperties::settingsPath(folder.path(), name), QSettings::IniFormat).contains(Key::Type),
            "reading leaves a missing Type missing");
    }

    void storedValuesAreRead()
    {
        // The values differ from the listing's fallbacks, for instance storage 3 against 1 and
        // autoStart false against true, so a key that is not read shows up. The key goes in
        // protected and must come out as plain text.
        const QString name = makeBook({ { Key::Type, int(BookKind::Network) },
            { Key::Key, SecretKeeper::protect("k;ey") }, { Key::CheckEvents, true }, { Key::AutoArchive, 2 },
            { Key::AutoStart, false }, { Key::OnChange, 1 }, { Key::Storage, 3 }, { Key::Inactivity, 90 } });
        const bookOwn listed = BookProperties::readBook(folder.path(), name);
        QCOMPARE(listed.type, int(BookKind::Network));
        QCOMPARE(listed.key, QStringLiteral("k;ey"));
        QCOMPARE(listed.checkEvents, true);
        QCOMPARE(listed.autoArchive, 2);
        QCOMPARE(listed.autoStart, false);
        QCOMPARE(listed.onChange, 1);
        QCOMPARE(listed.storage, 3);

        // The host is launched with its kind, key, change mode and inactivity only.
        const bookOwn hosted = BookProperties::readHostedBook(folder.path(), name);
        QCOMPARE(hosted.name, name);
        QCOMPARE(hosted.type, int(BookKind::Network));
        QCOMPARE(hosted.key, QStringLiteral("k;ey"));
        QCOMPARE(hosted.onChange, 1);
        QCOMPARE(int(hosted.inactivity), 90);
        // The file holds true for checkEvents, 2 for autoArchive and 3 for storage, yet the hosted
        // book keeps the struct defaults false, 0 and 1.
        QCOMPARE(hosted.checkEvents, false);
        QCOMPARE(hosted.autoStart, false);
        QCOMPARE(hosted.autoArchive, 0);
        QCOMPARE(hosted.storage, 1);
    }

    void hostedBookWithoutTypeHasKindZero()
    {
        const QString name = makeBook({});
        QCOMPARE(BookProperties::readHostedBook(folder.path(), name).type, 0);
        // A folder that does not exist reads like a file without Type: kind 0, and no error to
        // handle.
        QCOMPARE(BookProperties::readHostedBook(folder.path(), QStringLiteral("missing")).type, 0);
    }

    void connection_data()
    {
        QTest::addColumn<QByteArray>("dw");
        QTest::addColumn<QString>("password");
        QTest::newRow("protected") << SecretKeeper::protect(QStringLiteral("pa;ss word")) << "pa;ss word";
        // Bare qCompress output, without protection, must stay readable for settings that still
        // hold it.
        QTest::newRow("older compressed form") << qCompress(QByteArray("old")) << "old";
        QTest::newRow("empty") << QByteArray() << QString();
        // Bytes that fit neither form give an empty password; the raw bytes are not passed on as
        // if they were one.
        QTest::newRow("cannot be turned back") << QByteArray("garbage") << QString();
    }
    void connection()
    {
        QFETCH(QByteArray, dw);
        QFETCH(QString, password);
        // The stored name "Other" is there to be ignored: the connection is named after its
        // folder.
        const QString name = makeBook({ { Key::Type, int(BookKind::Connection) },
            { Key::Name, QStringLiteral("Other") }, { Key::Login, QStringLiteral("ann") }, { Key::Dw, dw } });
        const bookRemote connection = BookProperties::readConnection(folder.path(), name);
        QCOMPARE(connection.name, name);
        QCOMPARE(connection.login, QStringLiteral("ann"));
        QCOMPARE(connection.password, password);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(testBookProperties)
#include "testBookProperties.moc"
