/*
 * Loads the driver plugin from the build folder named by an environment variable and checks it
 * from outside, first through QSqlDatabase and then through QPluginLoader. initTestCase has to add
 * the folder to the library path before Qt looks for SQL drivers.
 */
#include "tests/support/tempbook.h"
#include <QPluginLoader>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlDriverPlugin>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// The driver as any Qt program sees it: loaded from a sqldrivers folder on the plugin path. This test
// deliberately does not register the driver in-process.
class testKSqlitePlugin : public QObject
{
    Q_OBJECT

    QString pluginFolder() const
    {
        return qEnvironmentVariable("PELVANOR_TEST_BINARY_DIR") + QStringLiteral("/plugins");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("PELVANOR_TEST_BINARY_DIR"), "run through CTest");
        QCoreApplication::addLibraryPath(pluginFolder());
    }

    void bothKeysListed()
    {
        const QStringList drivers = QSqlDatabase::drivers();
        QVERIFY2(drivers.contains(QStringLiteral("KSQLITE")), qPrintable(drivers.join(QLatin1Char(' '))));
        QVERIFY(drivers.contains(QStringLiteral("KSQLITE3")));
    }

    void bookOpensThroughPlugin()
    {
        TempFolder folder;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("plugin"));
            QVERIFY(db.isValid());
            db.setDatabaseName(folder.file(QStringLiteral("plugin.db")));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            // SQLite's built-in upper() changes ASCII letters only, so the Cyrillic capitals show
            // that the plugin's connection has its own version.
            QVERIFY(query.exec(QStringLiteral("SELECT upper('ёж')")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QString::fromUtf8("ЁЖ"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plugin"));
    }

    void onlyKsqliteKeyCreatesDriver()
    {
        QPluginLoader loader(pluginFolder() + QStringLiteral("/sqldrivers/libksqlite.so"));
        auto* plugin = qobject_cast<QSqlDriverPlugin*>(loader.instance());
        QVERIFY2(plugin, qPrintable(loader.errorString()));
        QCOMPARE(plugin->metaObject()->className(), "KSqliteDriverPlugin");
        // Both keys are listed, but create() answers to KSQLITE alone.
        QCOMPARE(plugin->create(QStringLiteral("KSQLITE3")), nullptr);
        QSqlDriver* driver = plugin->create(QStringLiteral("KSQLITE"));
        QVERIFY(driver);
        QCOMPARE(driver->metaObject()->className(), "KSqliteDriver");
        // create() hands over ownership, so the driver is deleted here.
        delete driver;
        // addDatabase registers the name even when no driver could be made, so the invalid
        // connection is removed as well.
        QVERIFY(!QSqlDatabase::addDatabase(QStringLiteral("KSQLITE3"), QStringLiteral("three")).isValid());
        QSqlDatabase::removeDatabase(QStringLiteral("three"));
    }
};

QTEST_GUILESS_MAIN(testKSqlitePlugin)
#include "testKSqlitePlugin.moc"
