#include "bookstore/secretkeeper.h"
#include "tests/support/tempbook.h"
#include <QtTest>

class testSecretKeeper : public QObject
{
    Q_OBJECT
    TempFolder folder;
private slots:
    void initTestCase() { SecretKeeper::setKeyFolder(folder.file("keys")); }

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
