#include "bookstore/secretkeeper.h"
#include "tests/support/tempbook.h"
#include <QtTest>

class testSecretKeeper : public QObject
{
    Q_OBJECT
    TempFolder folder;
private slots:
    void initTestCase()
    {
        // No keyring answers on this bus: what a machine without one gives.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(folder.file("no-bus")));
        SecretKeeper::setKeyFolder(folder.file("keys"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("clear");
        QTest::newRow("plain") << "secret";
        QTest::newRow("separators and blanks") << "a b;c=d ";
        QTest::newRow("cyrillic") << QString::fromUtf8("пароль");
    }
    void roundTrip()
    {
        QFETCH(QString, clear);
        const QByteArray stored = SecretKeeper::protect(clear);
        QVERIFY(SecretKeeper::isProtected(stored));
        QVERIFY2(!stored.contains(clear.toUtf8()), "the clear text must not be readable in the stored form");
        QCOMPARE(SecretKeeper::reveal(stored), clear);
        QVERIFY2(SecretKeeper::protect(clear) != stored, "each value gets its own nonce");
    }

    void keyFileIsOwnerOnly()
    {
        SecretKeeper::protect(QStringLiteral("x"));
        QFileInfo info(SecretKeeper::keyFilePath());
        QVERIFY(info.exists());
        QCOMPARE(info.size(), qint64(32));
        QCOMPARE(info.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFileDevice::Permissions());
    }

    // A key folder of a test or a tool keeps its key in that folder: no keyring is even asked.
    void chosenKeyFolderKeepsTheKeyInItsFile()
    {
        QCOMPARE(SecretKeeper::keyringService(), QString());
        SecretKeeper::forgetKey();
        QVERIFY(!SecretKeeper::protect(QStringLiteral("x")).isEmpty());
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::File);
    }

    // Where no keyring answers, the file is the fallback: made owner-only, and read again by the next start.
    void fileIsTheFallbackWithoutAKeyring()
    {
        TempFolder keys;
        SecretKeeper::setKeyFolder(keys.path());
        SecretKeeper::setKeyringService(QStringLiteral("PelvanorTest"));
        SecretKeeper::forgetKey();
        const QByteArray stored = SecretKeeper::protect(QStringLiteral("fallback"));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::File);
        QFileInfo info(SecretKeeper::keyFilePath());
        QVERIFY(info.exists());
        QCOMPARE(info.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFileDevice::Permissions());
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::reveal(stored), QStringLiteral("fallback"));

        // Once the key went into a keyring, a keyring that does not answer is not replaced by a new key file:
        // under a new key no stored value would read again.
        TempFolder moved;
        SecretKeeper::setKeyFolder(moved.path());
        QFile mark(moved.file("secret.keyring"));
        QVERIFY(mark.open(QIODevice::WriteOnly));
        mark.close();
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::protect(QStringLiteral("x")), QByteArray());
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::None);
        QVERIFY(!QFile::exists(SecretKeeper::keyFilePath()));

        SecretKeeper::setKeyringService(QString());
        SecretKeeper::setKeyFolder(folder.file("keys"));
        SecretKeeper::forgetKey();
    }

    void olderCompressedFormIsRead()
    {
        QCOMPARE(SecretKeeper::reveal(qCompress(QByteArray("old pass"))), QStringLiteral("old pass"));
        QByteArray withZero("pw");
        withZero.append('\0').append("junk");
        QCOMPARE(SecretKeeper::reveal(qCompress(withZero)), QStringLiteral("pw"));
        QVERIFY(!SecretKeeper::isProtected(qCompress(QByteArray("old pass"))));
    }

    void damagedOrForeignValuesReadEmpty()
    {
        QByteArray stored = SecretKeeper::protect(QStringLiteral("secret"));
        stored[stored.size() - 1] = char(stored.at(stored.size() - 1) ^ 1);
        QCOMPARE(SecretKeeper::reveal(stored), QString());
        QCOMPARE(SecretKeeper::reveal(QByteArray("PVS1short")), QString());
        QCOMPARE(SecretKeeper::reveal(QByteArray()), QString());
        QCOMPARE(SecretKeeper::protect(QString()), QByteArray());

        // A value protected under another user's key cannot be read here.
        TempFolder other;
        SecretKeeper::setKeyFolder(other.path());
        const QByteArray foreign = SecretKeeper::protect(QStringLiteral("secret"));
        SecretKeeper::setKeyFolder(folder.file("keys"));
        QCOMPARE(SecretKeeper::reveal(foreign), QString());
    }
};

QTEST_GUILESS_MAIN(testSecretKeeper)
#include "testSecretKeeper.moc"
