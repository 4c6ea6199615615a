/*
 * Checks the Unicode versions of LIKE, the case functions, unaccent and NOCASE by running them as
 * SQL on one connection, which initTestCase opens and all tests share. Single expressions go
 * through evaluate and are compared with fixed answers. Large generated mixes of patterns and
 * texts are compared with LikeRule, a plain matcher that works out the answer from the same
 * tables. NOCASE is tested both by calling unicodeNocase directly and through an index. Tables
 * made by one test stay in the shared database, so each test needs table names of its own.
 */
#include "storage/ksqlitedriver.h"
#include "storage/unicodeextension.h"
#include "storage/unicodetables.h"
#include "tests/support/tempbook.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <random>
#include <vector>

namespace {
// like's matching one character at a time, as its rule reads: every character decoded, its key looked up in the
// tables, no shortcut; what the matcher must answer whatever road it takes through a text.
struct LikeRule
{
    // Lies far beyond 0x10FFFF, the last Unicode code point, so no real character equals it. It
    // also stands for a wildcard that is switched off.
    static constexpr uint noEscape = 0xFFFFFFFF;
    uint escape = noEscape;
    // When set, the text is upper-cased before its keys are looked up and the pattern is left as
    // it is, which is what like_upper(p, t) means.
    bool isUpper = false;

    // Turns bytes into characters and accepts broken UTF-8 too. A byte below 0xC0 stands for
    // itself, even a stray continuation byte; a higher one starts a character and takes in all
    // continuation bytes that follow, however many its value announces.
    static std::vector<uint> decode(const QByteArray& bytes)
    {
        std::vector<uint> characters;
        const auto* position = reinterpret_cast<const unsigned char*>(bytes.constData());
        const auto* end = position + bytes.size();
        while (position < end) {
            uint c = *position++;
            if (c >= 0xC0) {
                // Keeps the value bits of the first byte. For C3 9F that is 0xC3 & 0x1F = 3, and
                // the loop below makes (3 << 6) + 0x1F = 0xDF, the letter ß.
                c &= c < 0xE0 ? 0x1F : c < 0xF0 ? 0x0F : c < 0xF8 ? 0x07 : c < 0xFC ? 0x03 : c < 0xFE ? 0x01 : 0;
                while (position < end && (*position & 0xC0) == 0x80)
                    c = (c << 6) + (*position++ & 0x3F);
                // Overlong forms, surrogates and the two noncharacters all become U+FFFD: C0 AF
                // gives 0x2F, which is below 0x80, and ED A0 80 gives 0xD800. A cut-off E2 82
                // gives 0x82 and passes unchanged.
                if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
                    c = 0xFFFD;
            }
            characters.push_back(c);
        }
        return characters;
    }

    ushort textKey(uint c) const
    {
        const UnicodeTables& tables = UnicodeTables::instance();
        // upper takes a ushort, so characters beyond the BMP skip it; cast down, 0x1D504 would
        // turn into the unrelated 0xD504.
        return tables.comparisonKey(isUpper && c < 0x10000 ? tables.upper(ushort(c)) : c);
    }

    // Tells whether the pattern from p on matches the whole text from t on. Both positions are
    // passed by value, so a recursive attempt that fails leaves the caller's positions untouched
    // and the next one can be tried.
    bool match(const std::vector<uint>& pattern, size_t p, const std::vector<uint>& text, size_t t) const
    {
        const UnicodeTables& tables = UnicodeTables::instance();
        // A wildcard chosen as the escape character stops being a wildcard. With '%' as escape,
        // 'a%%' therefore reads as an "a" and one literal percent sign.
        const uint matchAll = escape == '%' ? noEscape : uint('%');
        const uint matchOne = escape == '_' ? noEscape : uint('_');
        while (p < pattern.size()) {
            uint c = pattern[p++];
            if (c == matchAll) {
                // Further "%" signs in a run add nothing, while each "_" uses up one character of
                // the text. For '%_d' on 'abcd' the "_" takes "a" and the search for "d" begins at
                // "b".
                for (; p < pattern.size() && (pattern[p] == matchAll || pattern[p] == matchOne); ++p) {
                    if (pattern[p] == matchOne && t++ >= text.size())
                        return false;
                }
                // A pattern that ends in "%" accepts whatever is left, including nothing.
                if (p == pattern.size())
                    return true;
                // The run is over, so this is a literal character or the escape before one. A
                // pattern that ends right after its escape matches nothing.
                c = pattern[p++];
                if (c == escape) {
                    if (p == pattern.size())
                        return false;
                    c = pattern[p++];
                }
                // Tries each place where the literal fits and lets the recursion judge the rest.
                // For '%ab' on 'aab' the first "a" fails because another "a" follows; the second
                // one succeeds.
                for (; t < text.size(); ++t) {
                    if (textKey(text[t]) == tables.comparisonKey(c) && match(pattern, p, text, t + 1))
                        return true;
                }
                return false;
            }
            if (c == matchOne) {
                if (t++ >= text.size())
                    return false;
                continue;
            }
            if (c == escape) {
                if (p == pattern.size())
                    return false;
                c = pattern[p++];
            }
            // The length is tested first, so text[t++] is not read past the end. Only the text
            // goes through textKey; the pattern character is looked up as it is.
            if (t >= text.size() || textKey(text[t++]) != tables.comparisonKey(c))
                return false;
        }
        // The pattern is used up, so the match holds only if no text is left over.
        return t == text.size();
    }
};
} // namespace

// The Unicode replacements of like, lower, upper and NOCASE, and like_upper, as SQL sees them on a KSQLITE
// connection.
class testUnicodeSql : public QObject
{
    Q_OBJECT

    QSqlDatabase db;
    TempFolder folder;

    // Returns the value of one SQL expression. A failure comes back as a text starting with
    // "error: ", so the comparison in the test prints the reason.
    QVariant evaluate(const QString& expression)
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT ") + expression) || !query.next())
            return QString(QStringLiteral("error: ") + query.lastError().text());
        return query.value(0);
    }

    // Checks every pair for symmetry and every triple for transitivity. compare must return
    // exactly -1, 0 or 1, since the first check negates one result and expects the other. Using <=
    // covers equal words as well: a chain of equals may not come out as greater.
    template<typename Compare> void checkConsistentOrder(const QStringList& words, Compare compare)
    {
        for (const QString& a : words) {
            for (const QString& b : words) {
                QCOMPARE(compare(a, b), -compare(b, a));
                for (const QString& c : words) {
                    if (compare(a, b) <= 0 && compare(b, c) <= 0)
                        QVERIFY2(compare(a, c) <= 0, qPrintable(a + QLatin1Char(' ') + b + QLatin1Char(' ') + c));
                }
            }
        }
    }

private slots:
    void initTestCase()
    {
        registerKSqliteDriver();
        db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("unicode"));
        db.setDatabaseName(folder.file(QStringLiteral("unicode.db")));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    }

    void cleanupTestCase()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("unicode"));
    }

    void expressions_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QVariant>("expected");
        // Decodes the expression as UTF-8, as many of them hold letters outside ASCII.
        const auto row = [](const char* name, const char* expression, const QVariant& expected) {
            QTest::newRow(name) << QString::fromUtf8(expression) << expected;
        };
        row("cyrillic like", "'Привет' LIKE '%ПРИВ%'", 1);
        row("accent and case ignored", "'Ёлка' LIKE 'елка'", 1);
        // Each character is compared by a single key, so one "ß" cannot stand for the two letters
        // "SS".
        row("sharp s is its own letter", "'straße' LIKE 'STRASSE'", 0);
        row("sharp s matches itself", "'STRAßE' LIKE 'straße'", 1);
        row("one-character wildcard", "'abc' LIKE 'a_c'", 1);
        row("wildcard needs a character", "'ac' LIKE 'a_c'", 0);
        // The doubled backslashes are C++ spelling; SQL receives a single one as the escape
        // character.
        row("escaped percent", "'a%' LIKE 'a\\%' ESCAPE '\\'", 1);
        row("escaped percent is literal", "'ab' LIKE 'a\\%' ESCAPE '\\'", 0);
        // The first "%" of the pair is the escape and the second the literal, so 'a%' matches here
        // and 'ab' in the next row does not.
        row("percent as its own escape", "'a%' LIKE 'a%%' ESCAPE '%'", 1);
        row("escaped percent is no wildcard", "'ab' LIKE 'a%%' ESCAPE '%'", 0);
        row("percent then underscore", "'abcd' LIKE '%_d'", 1);
        row("no match", "'abc' LIKE '%x%'", 0);
        // In the function form the pattern comes first: like(p, t) is t LIKE p. Here it is
        // therefore the pattern that is NULL.
        row("like of null", "like(NULL, 'x') IS NULL", 1);
        row("upper cyrillic", "upper('ёжик')", QString::fromUtf8("ЁЖИК"));
        // Case is mapped letter by letter without looking at neighbours, so the last "Σ" of the
        // word also becomes "σ" and not the final form "ς".
        row("lower greek without final sigma", "lower('ΣΑΣ')", QString::fromUtf8("σασ"));
        row("lower dotted capital i", "lower('İ')", QStringLiteral("i"));
        row("upper greek with iota", "upper('ᾳ')", QString::fromUtf8("ᾼ"));
        // fold and lower differ here: lower turns "İ" into "i", while fold leaves it alone.
        row("fold dotted capital i stays", "fold('İ')", QString::fromUtf8("İ"));
        row("fold capital sharp s", "fold('ẞ')", QString::fromUtf8("ß"));
        row("fold final sigma", "fold('ς')", QString::fromUtf8("σ"));
        row("upper sharp s stays", "upper('ß')", QString::fromUtf8("ß"));
        // substr picks out the digraph, a single character with separate title and upper forms,
        // which this row and the next one tell apart.
        row("title digraph", "substr(title('ǆemal'), 1, 1)", QString::fromUtf8("ǅ"));
        row("upper digraph", "substr(upper('ǆemal'), 1, 1)", QString::fromUtf8("Ǆ"));
        // title gives every letter its title form and does not look for word starts, so the whole
        // word comes out as capitals.
        row("title maps every letter", "title('hello')", QStringLiteral("HELLO"));
        row("lower of null", "lower(NULL) IS NULL", 1);
        row("unaccent ligature and stroke", "unaccent('Ærø')", QStringLiteral("AEro"));
        row("unaccent plain text", "unaccent('plain text 123')", QStringLiteral("plain text 123"));
        // One character may become several, so the result can be longer than the input: these five
        // characters turn into nine.
        row("unaccent compatibility", "unaccent('ﬁ½™Ａ²')", QString::fromUtf8("fi1⁄2TMA2"));
        row("unaccent keeps sharp s and thorn", "unaccent('ßþðı')", QString::fromUtf8("ßþðı"));
        row("unaccent cyrillic", "unaccent('Ёй')", QString::fromUtf8("Еи"));
        row("georgian has no case in these tables", "upper('ა')", QString::fromUtf8("ა"));
        row("version", "unicode_version()", QStringLiteral("5.1.0.12"));
        row("nocase equal ascii", "'abc' = 'ABC' COLLATE NOCASE", 1);
        // NOCASE ignores case but not accents, unlike LIKE: "é" equals "É" here, yet two rows
        // below it sorts after "e".
        row("nocase equal accented", "'é' = 'É' COLLATE NOCASE", 1);
        row("nocase cyrillic", "'ПРИВЕТ' = 'привет' COLLATE NOCASE", 1);
        row("nocase accent sorts after", "'é' > 'e' COLLATE NOCASE", 1);
        row("nocase empty first", "'' < 'a' COLLATE NOCASE", 1);
    }

    void expressions()
    {
        QFETCH(QString, expression);
        QFETCH(QVariant, expected);
        const QVariant actual = evaluate(expression);
        // Compared as text because the engine returns integers as qint64 while the table above
        // holds plain ints; both read "1".
        QCOMPARE(actual.toString(), expected.toString());
    }

    // like_upper(p, t) is upper(t) LIKE p: the same answer for every pair, though LIKE alone ignores case, for
    // the three letters whose upper case has another key (ı ƞ ɱ), characters beyond the BMP, NUL, wildcards and
    // bytes that are no UTF-8.
    void likeUpperIsLikeOfTheUpperCase()
    {
        const QStringList texts { QString(), QStringLiteral("plain text"), QString::fromUtf8("ıstanbul Istanbul"),
            QString::fromUtf8("ƞ ɱ N M Ƞ Ɱ"), QString::fromUtf8("Straße ёжик ΣΑΣ ς ǆ ᾳ"), QString::fromUtf8("😀 𝔄 a"),
            QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("100% _x_") };
        // No ESCAPE clause is used with these patterns, so the backslash in one of them is an
        // ordinary character to be found in the text.
        const QStringList patterns { QStringLiteral("%"), QStringLiteral("%ISTANBUL%"), QStringLiteral("%N%"),
            QStringLiteral("%M%"), QString::fromUtf8("%Ƞ%"), QString::fromUtf8("%Ɱ%"), QString::fromUtf8("%STRASSE%"),
            QString::fromUtf8("%STRAßE%"), QString::fromUtf8("%ЁЖИК%"), QString::fromUtf8("_%𝔄%"),
            QStringLiteral("A_B"), QStringLiteral("%\\%%"), QStringLiteral("%X_") };
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE liked (t TEXT)")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO liked VALUES (?)")));
        for (const QString& text : texts) {
            query.addBindValue(text);
            QVERIFY(query.exec());
        }
        // A QString cannot carry such broken sequences, so the bytes are written as a blob and
        // cast to TEXT, which keeps them as they are.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO liked VALUES (CAST(x'41BF42C0AFEDA080E282' AS TEXT))")));
        int matches = 0;
        for (const QString& pattern : patterns) {
            // Both uses of ?1 are the same parameter, so one bound value serves them.
            QVERIFY(query.prepare(QStringLiteral("SELECT t, like_upper(?1, t), upper(t) LIKE ?1 FROM liked")));
            query.addBindValue(pattern);
            QVERIFY(query.exec());
            while (query.next()) {
                QVERIFY2(query.value(1) == query.value(2),
                    qPrintable(pattern + QStringLiteral(" on ") + query.value(0).toString()));
                matches += query.value(1).toInt();
            }
        }
        // Two columns that never matched anything would also agree, so at least one real match is
        // required.
        QVERIFY(matches > 0);
        // Where the upper case changes the key, like_upper follows it and LIKE alone does not.
        QCOMPARE(evaluate(QString::fromUtf8("like_upper('%ISTANBUL%', 'ıstanbul')")).toInt(), 1);
        QCOMPARE(evaluate(QString::fromUtf8("'ıstanbul' LIKE '%ISTANBUL%'")).toInt(), 0);
        // "ƞ" becomes "Ƞ" before the comparison, and that letter must not pass for an "N".
        QCOMPARE(evaluate(QString::fromUtf8("like_upper('N', 'ƞ')")).toInt(), 0);
        QCOMPARE(evaluate(QStringLiteral("like_upper('x', NULL) IS NULL")).toInt(), 1);
    }

    // The matcher reads ASCII from tables of its own and passes runs of it by in blocks; on texts of ASCII mixed with
    // characters whose keys are ASCII keys (ſ, K, ﬁ, full-width letters), the upper-case exceptions, wildcards,
    // NUL and bytes that are no UTF-8, at every offset and length around those blocks, it answers as the rule does.
    void asciiRoadAnswersAsTheRule()
    {
        // The order matters: the first twelve pieces are plain letters, digits and a blank, and
        // mid(0, 12) below takes just these for the body of the texts. The zero byte needs its
        // length given, or it would be an empty piece.
        const QList<QByteArray> pieces { "s", "S", "t", "T", "k", "K", "i", "I", "e", "a", "42", " ", "%", "_", "\\",
            QByteArray("\0", 1), "\x7f", QByteArray::fromHex("C5BF") /* ſ */, QByteArray::fromHex("E284AA") /* K */,
            QByteArray::fromHex("EFBCB3") /* Ｓ */, QByteArray::fromHex("EFAC81") /* ﬁ */, "\xc3\x9f" /* ß */,
            "\xc3\xa9" /* é */, "\xc3\x89" /* É */, "\xc4\xb1" /* ı */, "\xc4\xb0" /* İ */, "\xd1\x91" /* ё */,
            "\xd0\x96" /* Ж */, "\xcf\x82" /* ς */, "\xce\xa3" /* Σ */, "\xc6\x9e" /* ƞ */, "\xf0\x9f\x98\x80" /* 😀 */,
            "\x80", "\xbf", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xff" };
        // The fixed seed gives the same patterns and texts on every run, so a failure can be
        // repeated. The numbers are reduced with % because the results of the standard
        // distributions may differ between libraries.
        std::mt19937 random(20261216);
        const auto piecesOf = [&](int count, const QList<QByteArray>& from) {
            // Empty, not null: a null value would make like() NULL.
            QByteArray bytes("");
            for (int i = 0; i < count; ++i)
                bytes += from.at(int(random() % uint(from.size())));
            return bytes;
        };
        QList<QByteArray> texts;
        // Makes 48 * 6 = 288 texts. Variant 0 is plain ASCII and variant n gets n extra pieces;
        // texts of length 0 stay empty in all six.
        for (int length = 0; length < 48; ++length) {
            for (int variant = 0; variant < 6; ++variant) {
                // Mostly ASCII, as book texts are, with now and then anything else, at the end too.
                QByteArray text = piecesOf(length, pieces.mid(0, 12));
                // The position counts bytes, so a piece can land inside a character inserted
                // before it and break it, which adds more malformed input.
                for (int i = 0; i < variant && !text.isEmpty(); ++i)
                    text.insert(int(random() % uint(text.size() + 1)), piecesOf(1, pieces));
                texts << text;
            }
        }
        QList<QByteArray> patterns { "%", "", "%S%", "%s", "S%", "%ST%", "%K%", "%I%", "%42%", "%\\%%", "%_", "_%_",
            "%\\_%" };
        // Adds four patterns per round, 240 in all: the same middle with "%" on both sides, after
        // it and before it, and one random mix of up to three pieces that may hold wildcards of
        // its own.
        for (int i = 0; i < 60; ++i) {
            const QByteArray middle = piecesOf(1 + int(random() % 3), pieces);
            patterns << "%" + middle + "%" << middle + "%"
                     << "%" + middle << piecesOf(int(random() % 4), pieces);
        }
        QSqlQuery query(db);
        // A BLOB column returns the exact bytes that were bound, so the rule can decode them
        // itself; the query casts them to TEXT for the functions under test.
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE mixed (t BLOB)")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO mixed VALUES (?)")));
        for (const QByteArray& text : texts) {
            query.addBindValue(text);
            QVERIFY(query.exec());
        }
        // Counts one answer per pattern, text and column: 253 * 288 * 3 = 218592. The check at the
        // end wants more than a twentieth of them to match and more than a twentieth not to.
        int answers = 0;
        int matches = 0;
        for (const QByteArray& pattern : patterns) {
            QVERIFY(query.prepare(QStringLiteral("SELECT t, like(CAST(?1 AS TEXT), CAST(t AS TEXT)), "
                                                 "like_upper(CAST(?1 AS TEXT), CAST(t AS TEXT)), "
                                                 "like(CAST(?1 AS TEXT), CAST(t AS TEXT), '\\') FROM mixed")));
            query.addBindValue(pattern);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            // Decoded once per pattern, as it stays the same for all the rows below.
            const std::vector<uint> patternCharacters = LikeRule::decode(pattern);
            while (query.next()) {
                const QByteArray text = query.value(0).toByteArray();
                const std::vector<uint> textCharacters = LikeRule::decode(text);
                const LikeRule plain;
                LikeRule upper;
                upper.isUpper = true;
                LikeRule escaped;
                escaped.escape = '\\';
                // The order must be that of the SELECT's columns: plain like, like_upper, and like
                // with the backslash as escape.
                const bool expected[] = { plain.match(patternCharacters, 0, textCharacters, 0),
                    upper.match(patternCharacters, 0, textCharacters, 0),
                    escaped.match(patternCharacters, 0, textCharacters, 0) };
                for (int column = 0; column < 3; ++column) {
                    // Pattern and text are shown in hex, since they may hold zero bytes and broken
                    // UTF-8 that would not print.
                    QVERIFY2(query.value(column + 1).toInt() == int(expected[column]),
                        qPrintable(QStringLiteral("column %1: pattern %2 on text %3")
                                       .arg(column + 1)
                                       .arg(QString::fromLatin1(pattern.toHex()), QString::fromLatin1(text.toHex()))));
                    matches += expected[column];
                    ++answers;
                }
            }
        }
        // The mix finds something and misses something, with and without upper case.
        QVERIFY(matches > answers / 20 && matches < answers - answers / 20);
    }

    void likeErrors_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("message");
        QTest::newRow("two-character escape") << QStringLiteral("'a' LIKE 'a' ESCAPE 'xy'")
                                              << QStringLiteral("ESCAPE expression must be a single character");
        // printf('%.*c', n, 'a') repeats the letter n times. 50001 is one more than the longest
        // pattern accepted, as longestPatternAccepted shows with 50000.
        QTest::newRow("pattern too long") << QStringLiteral("'a' LIKE printf('%.*c', 50001, 'a')")
                                          << QStringLiteral("LIKE or GLOB pattern too complex");
    }

    void likeErrors()
    {
        QFETCH(QString, expression);
        QFETCH(QString, message);
        QSqlQuery query(db);
        // The error arises while the expression is being evaluated, and exec itself must already
        // report it, not the first call of next.
        QVERIFY(!query.exec(QStringLiteral("SELECT ") + expression));
        QVERIFY2(query.lastError().databaseText().contains(message), qPrintable(query.lastError().text()));
    }

    void longestPatternAccepted()
    {
        QCOMPARE(evaluate(QStringLiteral("printf('%.*c', 50000, 'a') LIKE printf('%.*c', 50000, 'a')")).toInt(), 1);
    }

    // Without pruning, every "%" multiplies the positions tried; this would not finish.
    void manyWildcardsFinish()
    {
        // replace turns 30 "x" into 30 times "%a", and "||" binds tighter than LIKE, so "b"
        // belongs to the pattern. The text has no "b", so a matcher that tried every way of
        // placing the 30 wildcards would have to go through them all before saying no.
        QCOMPARE(evaluate(QStringLiteral("printf('%.*c', 3000, 'a') LIKE replace(printf('%.*c', 30, 'x'), 'x', '%a') "
                                         "|| 'b'"))
                     .toInt(),
            0);
        // The same load with a match at the very end: the matcher must not give up too early
        // either.
        QCOMPARE(evaluate(QStringLiteral("printf('%.*c', 3000, 'a') || 'b' LIKE "
                                         "replace(printf('%.*c', 30, 'x'), 'x', '%a') || '%b'"))
                     .toInt(),
            1);
        // A run of 30 "%" has to act like a single one.
        QCOMPARE(evaluate(QStringLiteral("printf('%.*c', 3000, 'a') LIKE printf('%.*c', 30, '%') || 'b'")).toInt(), 0);
    }

    // An index needs a consistent order: a < b and b < c must give a < c, and equality must be transitive.
    void nocaseIsConsistentOrder()
    {
        // The two blanks before the Russian words are intended input for split: they yield an
        // empty word, so the empty text takes part in the order too.
        const QStringList words = QString::fromUtf8("e é É E ea éa eaz eb éb Eb ebz ab ÀB a à b ё е Е Ёж ежа ж z ß ss  "
                                                    "ИВАН иван ivan é")
                                      .split(QLatin1Char(' '));
        // Encoding 1 hands the words over as UTF-8 and 4 as the UTF-16 units of the QString. The
        // number itself travels in the pointer argument of unicodeNocase.
        for (const quintptr encoding : { quintptr(1), quintptr(4) }) {
            const auto compare = [encoding](const QString& a, const QString& b) {
                const QByteArray x
                    = encoding == 1 ? a.toUtf8() : QByteArray(reinterpret_cast<const char*>(a.utf16()), a.size() * 2);
                const QByteArray y
                    = encoding == 1 ? b.toUtf8() : QByteArray(reinterpret_cast<const char*>(b.utf16()), b.size() * 2);
                const int order = unicodeNocase(
                    reinterpret_cast<void*>(encoding), x.size(), x.constData(), y.size(), y.constData());
                // Any negative or positive result is reduced to -1 or 1, which the symmetry check
                // needs to compare a result with its negated counterpart.
                return order < 0 ? -1 : (order > 0 ? 1 : 0);
            };
            checkConsistentOrder(words, compare);
            // A failed check inside the helper returns only from the helper, so the test has to
            // stop here itself before it tries the next encoding.
            if (QTest::currentTestFailed())
                return;
        }
    }

    void nocaseOrdersRows()
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE words (w TEXT COLLATE NOCASE)")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO words VALUES (?)")));
        const QStringList words = QString::fromUtf8("яблоко Арбуз банан АРБУЗ Ёлка ель").split(QLatin1Char(' '));
        for (const QString& word : words) {
            query.addBindValue(word);
            QVERIFY(query.exec());
        }
        // Built after the inserts, so the engine sorts all the words with NOCASE, which the index
        // takes over from the column.
        QVERIFY(query.exec(QStringLiteral("CREATE INDEX wordsIndex ON words (w)")));
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM words WHERE w = 'арбуз'")));
        QVERIFY(query.next());
        // "Арбуз" and "АРБУЗ" both equal the lower-case word under the column's collation.
        QCOMPARE(query.value(0).toInt(), 2);
        // Walks through the index and compares its order and entries with the table, so a
        // collation that contradicts itself would show up as something other than "ok".
        QVERIFY(query.exec(QStringLiteral("PRAGMA integrity_check")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(testUnicodeSql)
#include "testUnicodeSql.moc"
