/*
 * Checks that StringCipher gives back what it enciphered and refuses what it should not accept.
 * Most tests encipher with one object and decipher with the same or a second one, then look at the
 * returned text and at lastError(), since an empty result alone can be either a valid empty text
 * or a failure. Others look into the enciphered bytes: version first, flags second, then the
 * random byte, the checksum if there is one, and the payload. The table of EncipheredTexts is
 * deciphered too, with the key kept beside it.
 */
#include "encipheredtexts.h"
#include "shell/stringcipher.h"

#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

namespace {
// The two keys must differ: texts enciphered under one serve as undecipherable input for the
// other.
constexpr quint64 testKey = 0x0123456789ABCDEFull;
constexpr quint64 otherKey = 0x0F1E2D3C4B5A6978ull;
} // namespace

class TestStringCipher : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("protection");
        const QString longText = QString::fromUtf8("адрес ").repeated(50);
        for (int compression : { 0, 1, 2 }) {
            for (int protection : { 0, 1, 2 }) {
                // The tag holds both modes as digits: compression 1 with protection 2 gives "12",
                // and compression 0 with protection 2 gives just "2".
                const QByteArray tag = QByteArray::number(compression * 10 + protection);
                QTest::newRow(QByteArray(tag + " short").constData())
                    << QStringLiteral("https://x.example/") << compression << protection;
                QTest::newRow(QByteArray(tag + " long").constData()) << longText << compression << protection;
                QTest::newRow(QByteArray(tag + " empty").constData()) << QString() << compression << protection;
            }
        }
    }
    void roundTrip()
    {
        QFETCH(QString, plain);
        QFETCH(int, compression);
        QFETCH(int, protection);
        StringCipher cipher(testKey);
        cipher.setCompressionMode(StringCipher::CompressionMode(compression));
        cipher.setProtectionMode(StringCipher::ProtectionMode(protection));
        const QString enciphered = cipher.encryptText(plain);
        // Base64 takes six bits per character. Version byte 3 gives 000000, an "A", then 11
        // followed by the upper four flag bits; while those are zero, that is 48, a "w".
        QVERIFY2(enciphered.startsWith(QLatin1String("Aw")), qPrintable(enciphered));
        QCOMPARE(cipher.lastError(), int(StringCipher::NoError));
        // The reader is told neither mode, so it has to learn both from the enciphered text
        // itself.
        StringCipher reader(testKey);
        QCOMPARE(reader.decryptText(enciphered), plain);
        QCOMPARE(reader.lastError(), int(StringCipher::NoError));
    }

    // Made by hand from the byte layout: version 3, checksum flag, random byte 0x5A, CRC-16, UTF-8 payload.
    void fixedVectorDeciphers()
    {
        // A round trip would still pass if both directions changed together; a fixed text also
        // catches a change of the format. Only deciphering can be compared this way, because
        // enciphering puts in a random byte.
        StringCipher cipher(testKey);
        QCOMPARE(cipher.decryptText(QStringLiteral("AwK1VHCpq4LXtzaUTeRTrF/j3KnS6F+q")),
            QString::fromUtf8("Pelvanor книга"));
    }

    void emptyTextHasTheShortestForm()
    {
        StringCipher cipher(testKey);
        const QByteArray bytes = cipher.encryptBytes(QByteArray());
        // Version, flags, random byte and a two-byte checksum make 5 bytes, which Base64 pads to 8
        // characters.
        QCOMPARE(bytes.size(), 5);
        QCOMPARE(bytes.at(1), StringCipher::flagChecksum);
        const QString text = cipher.encryptText(QString());
        QCOMPARE(text.size(), 8);
        QCOMPARE(cipher.decryptText(text), QString());
    }

    void shortTextIsNotCompressedInAutomaticMode()
    {
        StringCipher cipher(testKey);
        QCOMPARE(cipher.encryptBytes("abc").at(1) & StringCipher::flagCompressed, 0);
        QCOMPARE(cipher.encryptBytes(QByteArray(500, 'a')).at(1) & StringCipher::flagCompressed,
            int(StringCipher::flagCompressed));
    }

    void randomByteChangesTheWholeText()
    {
        StringCipher cipher(testKey);
        QSet<QString> seen;
        for (int i = 0; i < 8; ++i) {
            const QString text = cipher.encryptText(QStringLiteral("same"));
            QCOMPARE(cipher.decryptText(text), QStringLiteral("same"));
            seen.insert(text);
        }
        // One random byte has 256 values, so a repeat among eight texts is quite possible, and
        // asking for eight different ones would fail now and then.
        QVERIFY2(seen.size() > 1, "eight encryptions of one text all came out equal");
    }

    void wrongKeyFails()
    {
        StringCipher writer(testKey);
        StringCipher reader(otherKey);
        int failures = 0;
        for (int i = 0; i < 20; ++i) {
            const QString decrypted
                = reader.decryptText(writer.encryptText(QStringLiteral("secret address %1").arg(i)));
            if (decrypted.isEmpty() && reader.lastError() == StringCipher::ErrorIntegrityFailed)
                ++failures;
        }
        // A wrong key passes the 16-bit check about once in 65536 tries.
        QVERIFY2(failures >= 19, qPrintable(QString::number(failures)));
    }

    void damagedInputFails()
    {
        StringCipher cipher(testKey);
        QByteArray bytes = cipher.encryptBytes("some payload text");
        // The third byte from the end lies in the payload, so version and flags stay valid and the
        // checksum has to find the damage.
        bytes[bytes.size() - 3] = char(bytes.at(bytes.size() - 3) ^ 0x10);
        QVERIFY(cipher.decryptBytes(bytes).isEmpty());
        QCOMPARE(cipher.lastError(), int(StringCipher::ErrorIntegrityFailed));

        // The expected warning must be registered before the call that prints it, and the test
        // fails if it does not come.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QVERIFY(cipher.decryptBytes(QByteArray("\x04\x02xyz")).isEmpty());
        QCOMPARE(cipher.lastError(), int(StringCipher::ErrorUnknownVersion));

        // Too short: no warning, and the previous error stays.
        QVERIFY(cipher.decryptText(QStringLiteral("AwI=")).isEmpty());
        // This is still the error of the version 4 input above, so the order of the two checks
        // matters.
        QCOMPARE(cipher.lastError(), int(StringCipher::ErrorUnknownVersion));

        StringCipher keyless;
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QVERIFY(keyless.decryptText(QStringLiteral("AwK1VHCpq4LXtzaUTeRTrF/j3KnS6F+q")).isEmpty());
        QCOMPARE(keyless.lastError(), int(StringCipher::ErrorNoKeySet));
        // Each registration covers one message, so the second call needs its own.
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QVERIFY(keyless.encryptText(QStringLiteral("x")).isEmpty());
    }

    void bitFlipChangesTwoBodyBytes()
    {
        StringCipher cipher(testKey);
        // A checksum or hash would reject the changed text outright, and compression would blur
        // which plain bytes the flip reaches.
        cipher.setProtectionMode(StringCipher::ProtectionNone);
        cipher.setCompressionMode(StringCipher::CompressionNever);
        QByteArray bytes = cipher.encryptBytes("abcdefgh");
        // Index 4 follows version, flags, random byte and payload byte 0, so the flip hits the
        // place of "b".
        bytes[4] = char(bytes.at(4) ^ 0x01);
        const QByteArray plain = cipher.decryptBytes(bytes);
        // Body position 2 is payload position 1: it and the next byte change.
        QCOMPARE(plain.size(), 8);
        QCOMPARE(plain.at(0), 'a');
        QVERIFY(plain.at(1) != 'b');
        QVERIFY(plain.at(2) != 'c');
        QCOMPARE(plain.mid(3), QByteArray("defgh"));
    }

    void everyStoredTextDeciphers()
    {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        StringCipher cipher((quint64(EncipheredTexts::keyHigh) << 32) | EncipheredTexts::keyLow);
        // With an empty table the loop below would pass without checking anything.
        QVERIFY(std::size(EncipheredTexts::all) > 0);
        for (const auto& entry : EncipheredTexts::all) {
            const QString plain = cipher.decryptText(QString::fromLatin1(entry.text));
            QVERIFY2(!plain.isEmpty(), entry.name);
            QCOMPARE(cipher.lastError(), int(StringCipher::NoError));
        }
    }

    void sharedInstanceDeciphersFromSeveralThreads()
    {
        StringCipher cipher(testKey);
        const QString good = cipher.encryptText(QStringLiteral("relay"));
        StringCipher other(otherKey);
        const QString bad = other.encryptText(QStringLiteral("relay"));
        // Makes sure that this text really fails under the shared key, since a chance match of the
        // checksum would spoil the count below.
        QVERIFY(cipher.decryptText(bad).isEmpty());
        std::atomic<int> wrong { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i) {
                    const QString result = cipher.decryptText(t % 2 ? good : bad);
                    // Odd threads decipher the good text and must get "relay"; even ones get the
                    // bad text and must not. A call counts as wrong when parity and result
                    // disagree, over 4 x 500 calls.
                    if ((t % 2) != (result == QLatin1String("relay")))
                        ++wrong;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStringCipher)
#include "testStringCipher.moc"
