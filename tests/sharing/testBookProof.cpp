#include "sharing/frame/bookproof.h"
#include "tests/support/cheapproofs.h"
#include <QtTest>

namespace {
const QString bookName = QStringLiteral("Family archive");
const QString bookKey = QStringLiteral("correct horse");
} // namespace

// The proof by which a host registers a book at a relay and a client looks it up: the same for the same name and
// key in every process and every version (the values were computed apart, with Python's hashlib.scrypt), different
// for another name or key, and of the form the relay takes for a proof.
class testBookProof : public QObject
{
    Q_OBJECT
private slots:
    void knownProofs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("proof");
        QTest::newRow("latin") << bookName << bookKey
                               << QByteArray("811f3a840252abc92d69c9a8de9bc8c123eb3f899e163d4cc0397e5842b88c65");
        QTest::newRow("cyrillic") << QStringLiteral("Семья") << QStringLiteral("пароль")
                                  << QByteArray("a0a266e4959aaa155161314737179900f1d08bd45d77ce631355e1535af0403d");
    }
    void knownProofs()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QByteArray, proof);
        CheapProofs cheap;
        QCOMPARE(BookProof::of(name, key), proof);
        QCOMPARE(BookProof::of(name, key), proof);
        QVERIFY(BookProof::isProofForm(QString::fromLatin1(proof)));
    }

    // The program's own cost, derived once: hosts and clients of every version must come to this.
    void standardCostProof()
    {
        BookProof::setCost(BookProof::standardCost);
        QCOMPARE(BookProof::of(bookName, bookKey),
            QByteArray("75a3c7868827a711ef1b830e46018fa5325a2a483ed6190d00733cd62c1ae4d5"));
    }

    // The name salts the derivation: the same key gives another proof for another book, and names that run into
    // the key do not meet.
    void proofDiffersByNameAndKey()
    {
        CheapProofs cheap;
        const QByteArray proof = BookProof::of(bookName, bookKey);
        QVERIFY(proof != BookProof::of(QStringLiteral("Family archiv"), bookKey));
        QVERIFY(proof != BookProof::of(QStringLiteral("Family archivee"), bookKey));
        QVERIFY(proof != BookProof::of(bookName, QStringLiteral("correct horsE")));
        QVERIFY(BookProof::of(QStringLiteral("a"), QStringLiteral("bc"))
            != BookProof::of(QStringLiteral("ab"), QStringLiteral("c")));
        QVERIFY(BookProof::of(QString(), bookKey) != BookProof::of(QStringLiteral("x"), bookKey));
        QCOMPARE(BookProof::of(QString(), QString()).size(), BookProof::textLength);
    }

    void proofForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isProof");
        QTest::newRow("a proof") << QStringLiteral("811f3a840252abc92d69c9a8de9bc8c123eb3f899e163d4cc0397e5842b88c65")
                                 << true;
        QTest::newRow("upper-case digits")
            << QStringLiteral("811F3A840252ABC92D69C9A8DE9BC8C123EB3F899E163D4CC0397E5842B88C65") << false;
        QTest::newRow("one digit short") << QStringLiteral(
            "811f3a840252abc92d69c9a8de9bc8c123eb3f899e163d4cc0397e5842b88c6")
                                         << false;
        QTest::newRow("not hexadecimal") << QStringLiteral(
            "811f3a840252abc92d69c9a8de9bc8c123eb3f899e163d4cc0397e5842b88c6g")
                                         << false;
        QTest::newRow("a key") << bookKey << false;
        QTest::newRow("empty") << QString() << false;
    }
    void proofForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, isProof);
        QCOMPARE(BookProof::isProofForm(text), isProof);
    }
};

QTEST_GUILESS_MAIN(testBookProof)
#include "testBookProof.moc"
