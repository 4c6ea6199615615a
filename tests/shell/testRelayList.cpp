/*
 * Feeds one ini value after another to the relay list reader and checks which addresses come out.
 * Each entry must come back enciphered, and the decipherer made from the same cipher must turn it
 * into the expected address; a setting with no usable address yields the built-in relay.
 */
#include "encipheredtexts.h"
#include "shell/relaylist.h"
#include "tests/support/tempbook.h"
#include <QSettings>
#include <QtTest>

// The program's list of relays: the setting's addresses or the built-in relay, enciphered until used.
class testRelayList : public QObject
{
    Q_OBJECT
private:
    static constexpr int keyHalfBits = 32;
    // The widening comes before the shift: a 32-bit value cannot be shifted by 32 bits.
    StringCipher cipher { (quint64(EncipheredTexts::keyHigh) << keyHalfBits) | EncipheredTexts::keyLow };

private slots:
    void entries_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("addresses");
        // A copy deciphers, so the member stays as built.
        const QString builtIn = StringCipher(cipher).decryptText(QString::fromLatin1(EncipheredTexts::relayHost));
        QTest::newRow("none: the built-in relay") << QString() << QStringList { builtIn };
        QTest::newRow("one address") << QStringLiteral("10.1.2.3") << QStringList { "10.1.2.3" };
        QTest::newRow("a list") << QStringLiteral("10.1.2.3, 192.168.0.9") << QStringList { "10.1.2.3", "192.168.0.9" };
        QTest::newRow("names and IPv6 left out")
            << QStringLiteral("relay.example.org,::1,10.0.0.1") << QStringList { "10.0.0.1" };
        QTest::newRow("nothing usable: the built-in relay") << QStringLiteral("here") << QStringList { builtIn };
    }

    void entries()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, addresses);
        TempFolder folder;
        const QString ini = folder.file(QStringLiteral("Pelvanor1_0.ini"));
        // With no key written, read meets a missing setting rather than an empty one.
        if (!setting.isEmpty())
            QSettings(ini, QSettings::IniFormat).setValue(QLatin1String(RelayList::hostsKey), setting);
        const QStringList entries = RelayList::read(ini, cipher);
        // A failed QCOMPARE leaves the slot, so the loop never indexes past addresses.
        QCOMPARE(entries.size(), addresses.size());
        const auto decipher = RelayList::decipherer(cipher);
        for (int i = 0; i < entries.size(); ++i) {
            QVERIFY2(entries.at(i) != addresses.at(i), "the entries are handed on enciphered");
            QCOMPARE(decipher(entries.at(i)), addresses.at(i));
        }
    }
};

QTEST_GUILESS_MAIN(testRelayList)
#include "testRelayList.moc"
