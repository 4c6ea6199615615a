/*
 * Holds the translation tables against the code that uses them. One part reads the source tree: it
 * collects the literals of tr calls and the strings of forms, looks them up in the Russian table
 * and checks the table files line by line. The other part drives Translator: how a line is parsed,
 * which table a code selects, and what the lower layers and the SQL driver show. Lookups use the
 * tables loaded from the resources, the format check the files in the source tree. Each Translator
 * is local to its test, since the living one is what Translator::instance returns.
 */
#include "shell/translator.h"
#include "storage/ksqlitedriver.h"
#include "storage/textlookup.h"
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// Guards the language tables: the parsing rules of a table, the choice of the table by language code, that
// every English text the code shows has a Russian entry, and that the Russian entries read in Russian.
//
// The texts are found by reading the source tree. A text counts as used when it is a string literal anywhere
// inside the argument of a call named `tr`, wrapped or chosen as it may be:
//     tr("Text")  ->tr(QStringLiteral("Text"))  TextLookup::tr("Text")  tr(isOn ? "On" : QStringLiteral("Off"))
// (adjacent literals "a" "b" are joined as the compiler joins them), and when it is the <string> of a .ui
// form, unless that string is marked notr="true", holds no letter, or belongs to a property that is never
// shown as text (style sheet, input mask, date format, object and group names). Calls with a variable argument cannot
// be checked here; their callers keep the texts in a table that is itself made of tr("...") calls. That is why code
// names its texts through TextLookup::tr and not through a helper of its own: a literal handed to a helper is
// invisible here.
// The tests/ folder is not scanned: tests use texts that have no entry on purpose.
namespace {
// Must come without a trailing slash: relative names are cut at its length plus one, so with /src
// the path /src/shell/a.cpp becomes shell/a.cpp.
const QString sourceRoot = QStringLiteral(PELVANOR_SOURCE_DIR);
const QStringList scannedFolders { QStringLiteral("storage"), QStringLiteral("bookstore"), QStringLiteral("shell"),
    QStringLiteral("fields"), QStringLiteral("workspace"), QStringLiteral("catalogue"), QStringLiteral("sharing"),
    QStringLiteral("resources") };
// A line of exactly 28 dashes divides a table file and is no entry; with one dash more or less
// fragmentsAreWellFormed reports it as a line without "|".
const QString separatorLine = QString(28, QLatin1Char('-'));

QString unescapeLiteral(const QString& body)
{
    QString text;
    // Turns the source spelling of a literal into its text: after a backslash n and t become
    // control characters and anything else stands for itself, so \"%1\" gives "%1". Both
    // characters are consumed together, which keeps an escaped backslash followed by n from
    // turning into a line end. A backslash at the very end has nothing to escape and is kept.
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= body.size()) {
            text += c;
            continue;
        }
        const QChar e = body.at(++i);
        if (e == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else
            text += e;
    }
    return text;
}

struct UsedText
{
    QString text;
    QString where;
};

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The end of the quoted literal or character constant that opens at `at`, just past its closing quote.
int quotedEnd(const QString& code, int at)
{
    // The opening quote decides what closes, so one scan serves strings and character constants. A
    // backslash takes the next character with it: in "a\"b" opened at 0 the inner quote at 3 is
    // jumped over and the end is 6. A literal left open stops at the line end, and the result
    // never passes the end of the code.
    const QChar quote = code.at(at);
    int i = at + 1;
    while (i < code.size() && code.at(i) != quote && code.at(i) != QLatin1Char('\n'))
        i += code.at(i) == QLatin1Char('\\') ? 2 : 1;
    return qMin(i + 1, int(code.size()));
}

// The texts of the string literals in the argument of a call whose "(" stands at `open`, up to the matching
// ")": wherever one stands (a wrapper, either side of a conditional), adjacent literals joined into one text.
QStringList literalsOfCall(const QString& code, int open)
{
    // Walks the argument once with two states, the bracket depth and the text being joined.
    // Strings and character constants are stepped over whole, so a bracket or quote inside them
    // changes neither the depth nor the end. Code that stops before the matching bracket gives the
    // texts found so far.
    QStringList texts;
    // The text being joined; it ends at anything but blanks and another literal.
    QString joined;
    // Kept apart from joined because an empty literal is a text too, though joined is then still
    // empty.
    bool isJoining = false;
    const auto endJoin = [&] {
        if (isJoining)
            texts << joined;
        joined.clear();
        isJoining = false;
    };
    int depth = 0;
    int i = open;
    while (i < code.size()) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('"')) {
            // A raw literal R"delimiter(...)delimiter", also behind an encoding prefix (u8R"(...)").
            if (i > 0 && code.at(i - 1) == QLatin1Char('R')) {
                // The delimiter between quote and bracket decides the end: R"c(text)c" is closed
                // by )c" and not by a )" inside. The body is taken as it stands, without
                // unescaping. With no bracket or no close the walk stops.
                const int body = code.indexOf(QLatin1Char('('), i);
                const QString close = QLatin1Char(')') + code.mid(i + 1, body - i - 1) + QLatin1Char('"');
                const int end = body < 0 ? -1 : code.indexOf(close, body);
                if (end < 0)
                    break;
                joined += code.mid(body + 1, end - body - 1);
                isJoining = true;
                i = end + close.size();
                continue;
            }
            const int end = quotedEnd(code, i);
            // The end is just past the closing quote, so a literal from 10 to 15 has end 16 and a
            // body of 16 - 10 - 2 = 4 characters from 11 on.
            joined += unescapeLiteral(code.mid(i + 1, end - i - 2));
            isJoining = true;
            i = end;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // The encoding prefix of a literal (u8"", L"", R"") belongs to it.
        if (isWordCharacter(c)) {
            int end = i;
            while (end < code.size() && isWordCharacter(code.at(end)))
                ++end;
            // A word ends the joining unless it is one of these prefixes right before a quote. So
            // "a" u8"b" stays one text, while the name of a wrapper, followed by a bracket, ends
            // the text before it.
            static const QStringList prefixes { QStringLiteral("u8"), QStringLiteral("u"), QStringLiteral("U"),
                QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("u8R"), QStringLiteral("uR"),
                QStringLiteral("UR"), QStringLiteral("LR") };
            if (!(end < code.size() && code.at(end) == QLatin1Char('"') && prefixes.contains(code.mid(i, end - i))))
                endJoin();
            i = end;
            continue;
        }
        endJoin();
        if (c == QLatin1Char('\'')) {
            // Without this step a ')' in a comparison would close the call too early, and a '"'
            // would open a literal.
            i = quotedEnd(code, i);
            continue;
        }
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            break;
        ++i;
    }
    endJoin();
    return texts;
}

QList<UsedText> textsOfCode(const QString& code, const QString& where)
{
    // The word boundary keeps str( and attr( out while ->tr( and ::tr( match.
    static const QRegularExpression call(QStringLiteral(R"re(\btr\s*\()re"));
    QList<UsedText> texts;
    auto calls = call.globalMatch(code);
    while (calls.hasNext()) {
        const QRegularExpressionMatch found = calls.next();
        // The line is that of the call, not of the text: an argument spread over three lines
        // reports all its texts at the first.
        const int line = code.leftRef(found.capturedStart()).count(QLatin1Char('\n')) + 1;
        // The match ends just behind the bracket, so one back is where literalsOfCall has to
        // start. A tr call inside the argument of another is found by both matches; the repeat
        // does no harm, as everyUsedTextHasRussianEntry reports a text once.
        for (const QString& text : literalsOfCall(code, found.capturedEnd() - 1))
            texts.append({ text, QStringLiteral("%1:%2").arg(where).arg(line) });
    }
    return texts;
}

QList<UsedText> textsOfSource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return textsOfCode(QString::fromUtf8(file.readAll()), path.mid(sourceRoot.size() + 1));
}

QList<UsedText> textsOfForm(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    static const QSet<QString> unshownProperties { QStringLiteral("styleSheet"), QStringLiteral("inputMask"),
        QStringLiteral("displayFormat"), QStringLiteral("objectName"), QStringLiteral("buttonGroup") };
    QList<UsedText> texts;
    QXmlStreamReader xml(&file);
    // Remembers the property or attribute element opened last, the one a following string belongs
    // to.
    QString property;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("property") || xml.name() == QLatin1String("attribute"))
            property = xml.attributes().value(QLatin1String("name")).toString();
        if (xml.name() != QLatin1String("string"))
            continue;
        const bool untranslated = xml.attributes().value(QLatin1String("notr")) == QLatin1String("true")
            || unshownProperties.contains(property);
        // Taken before readElementText, which moves the reader on to the closing tag; a text of
        // several lines would otherwise be reported at its last.
        const qint64 line = xml.lineNumber();
        const QString text = xml.readElementText();
        if (!untranslated && text.contains(letter))
            texts.append({ text, QStringLiteral("%1:%2").arg(path.mid(sourceRoot.size() + 1)).arg(line) });
    }
    return texts;
}

QList<UsedText> usedTexts()
{
    QList<UsedText> texts;
    for (const QString& folder : scannedFolders) {
        QDirIterator it(sourceRoot + QLatin1Char('/') + folder,
            { QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui") }, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            texts += path.endsWith(QLatin1String(".ui")) ? textsOfForm(path) : textsOfSource(path);
        }
    }
    return texts;
}

QStringList fragmentFiles()
{
    // The files come in a fixed order, en before ru and each folder by name, so the place named as
    // the earlier of two translations is the same in every run.
    QStringList files;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ru") }) {
        const QDir dir(sourceRoot + QStringLiteral("/resources/lang/") + code);
        for (const QString& name : dir.entryList({ QStringLiteral("*.lng") }, QDir::Files, QDir::Name))
            files << dir.filePath(name);
    }
    return files;
}

QHash<QString, QString> tableOf(const QByteArray& text)
{
    QHash<QString, QString> table;
    // Feeds the bytes through Translator's own reader, so tableLines needs no file. The reader
    // gets a device that is already open and adds to the table it is given.
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    Translator::readTable(table, buffer);
    return table;
}
} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void everyUsedTextHasRussianEntry();
    void textsOfCode_data();
    void textsOfCode();
    void fragmentsAreWellFormed();
    void tableLines_data();
    void tableLines();
    void laterEntryReplacesEarlier();
    void missingTableLeavesTableAsItWas();
    void languageChoosesTable_data();
    void languageChoosesTable();
    void emptyCodeMeansCurrentLanguage();
    void lowerLayersTranslateThroughTranslator();
    void driverMessagesFollowTheInterfaceLanguage_data();
    void driverMessagesFollowTheInterfaceLanguage();
};

void TestTranslations::everyUsedTextHasRussianEntry()
{
    Translator translator(QStringLiteral("ru"));
    translator.load();
    // Checked first: with an empty table each text in the sources would be listed as missing.
    QVERIFY2(!translator.ruTable.isEmpty(), "the Russian table did not load from the resources");
    const QList<UsedText> texts = usedTexts();
    QStringList missing;
    QSet<QString> reported;
    for (const UsedText& used : texts) {
        if (translator.ruTable.contains(used.text) || reported.contains(used.text))
            continue;
        reported.insert(used.text);
        // Both values go into one arg call: with two calls a %1 inside the text would be taken for
        // the next placeholder. For the same reason the joined list goes into the final message
        // last, after the count.
        missing << QStringLiteral("  \"%1\" (%2)").arg(used.text, used.where);
    }
    QVERIFY2(missing.isEmpty(),
        qPrintable(QStringLiteral("%1 text(s) have no entry in resources/lang/ru/*.lng:\n%2")
                       .arg(missing.size())
                       .arg(missing.join(QLatin1Char('\n')))));
}

void TestTranslations::textsOfCode_data()
{
    QTest::addColumn<QString>("code");
    // The texts found, one a line: their text and the line of the call.
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("plain") << R"(label->setText(tr("Open"));)" << QStringList { "Open 1" };
    QTest::newRow("wrapped") << R"(TextLookup::tr(QStringLiteral("Save as")).arg(name))" << QStringList { "Save as 1" };
    QTest::newRow("through a pointer") << R"(text->tr(QLatin1String("Close")))" << QStringList { "Close 1" };
    QTest::newRow("joined as the compiler joins them")
        << "tr(\"First \"\n   \"second\")" << QStringList { "First second 1" };
    QTest::newRow("either side of a conditional")
        << R"(tr(isHidden ? "Restore" : "Hide"))" << QStringList { "Restore 1", "Hide 1" };
    QTest::newRow("conditional of wrapped texts")
        << "x;\ntr(active ? QStringLiteral(\"active\")\n : QStringLiteral(\"off\"))"
        << QStringList { "active 2", "off 2" };
    QTest::newRow("nested in a call") << R"(tr(pick(kind, "Book", "Connection")))"
                                      << QStringList { "Book 1", "Connection 1" };
    QTest::newRow("brackets and quotes inside a text")
        << R"c(tr("Size (\"%1\")") + tr("Next"))c" << QStringList { "Size (\"%1\") 1", "Next 1" };
    QTest::newRow("a bracket as a character")
        << R"(tr(c == ')' ? "Closed" : "Open"))" << QStringList { "Closed 1", "Open 1" };
    QTest::newRow("encoding prefix") << R"(tr(u8"Straße"))" << QStringList { QStringLiteral("Straße 1") };
    // The code ends in (twice))"): the first of these closing brackets belongs to the text, the
    // second with the quote closes the literal and the last closes the call.
    QTest::newRow("raw literal") << "tr(R\"(Say \"hi\" (twice))\")" << QStringList { "Say \"hi\" (twice) 1" };
    QTest::newRow("no literal") << "tr(button->text()); tr(source)" << QStringList {};
    QTest::newRow("a name ending in tr is no call") << R"(str("Not a text"); attr("Nor this"))" << QStringList {};
}

// The reading of the source: every literal inside the argument of a tr call is a used text.
void TestTranslations::textsOfCode()
{
    QFETCH(QString, code);
    QFETCH(QStringList, texts);
    QStringList found;
    // The leading :: reaches the free function; inside the class the plain name means this test.
    // The file part is cut off, so f.cpp:1 leaves 1.
    for (const UsedText& used : ::textsOfCode(code, QStringLiteral("f.cpp")))
        found << used.text + QLatin1Char(' ') + used.where.mid(int(qstrlen("f.cpp:")));
    QCOMPARE(found, texts);
}

// A line that breaks the format is skipped without a word when the table loads, so it is caught here.
void TestTranslations::fragmentsAreWellFormed()
{
    const QStringList files = fragmentFiles();
    QVERIFY(!files.isEmpty());
    QStringList problems;
    // Spans all the Russian files, so a source translated in two of them is caught too. The same
    // translation twice is no problem; only a different one is reported, since a table keeps just
    // one of them.
    QHash<QString, QPair<QString, QString>> seenRussian; // source -> (translation, where)
    for (const QString& path : files) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        const QString name = path.mid(sourceRoot.size() + 1);
        if (bytes.startsWith("\xEF\xBB\xBF"))
            problems << name + QStringLiteral(": starts with a byte-order mark");
        if (!bytes.isEmpty() && !bytes.endsWith("\r\n"))
            problems << name + QStringLiteral(": does not end with CR LF");
        const QList<QByteArray> lines = bytes.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            QByteArray raw = lines.at(i);
            if (i == lines.size() - 1 && raw.isEmpty())
                break;
            const QString where = QStringLiteral("%1:%2").arg(name).arg(i + 1);
            if (!raw.endsWith('\r'))
                problems << where + QStringLiteral(": line does not end with CR LF");
            else
                raw.chop(1);
            const QString line = QString::fromUtf8(raw);
            if (line == separatorLine)
                continue;
            if (line.count(QLatin1Char('|')) != 1) {
                problems << where + QStringLiteral(": needs exactly one \"|\": ") + line;
                continue;
            }
            // Cut the way the table reader does it, which tableLines pins: blanks stay in the
            // source and go from the translation.
            const QString source = line.section(QLatin1Char('|'), 0, 0);
            const QString translation = line.section(QLatin1Char('|'), 1).trimmed();
            if (source.isEmpty())
                problems << where + QStringLiteral(": empty source");
            if (!path.contains(QLatin1String("/lang/ru/")))
                continue;
            // What a Russian reader sees of a translation, its markup and placeholders aside, is written in Russian:
            // no Latin word, and names quoted in «», never in straight quotes.
            QString shown = translation;
            // Tags, entities and placeholders don't count as words: of Удалить книгу with %1
            // between bold tags only the Russian words are left, and the Latin b of the tag raises
            // no complaint.
            shown.remove(QRegularExpression(QStringLiteral("<[^>]*>|&[a-z]+;|%\\d")));
            if (shown.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                problems << where + QStringLiteral(": a Latin word in the translation: ") + translation;
            if (shown.contains(QLatin1Char('"')))
                problems << where + QStringLiteral(": straight quotes in the translation, where Russian writes «»: ")
                        + translation;
            const auto earlier = seenRussian.constFind(source);
            if (earlier != seenRussian.constEnd() && earlier->first != translation)
                problems << where
                        + QStringLiteral(": \"%1\" already translated differently at %2").arg(source, earlier->second);
            seenRussian.insert(source, { translation, where });
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestTranslations::tableLines_data()
{
    // Each line is parsed as a table of its own, in which the source is then looked up. A false
    // "stored" means that this exact source must not be found, which is how the two rows with a
    // blank show that "Delete " and "Delete" are different keys.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("translation");
    QTest::newRow("plain") << QByteArray("Delete|Удалить\r\n") << "Delete" << true << QStringLiteral("Удалить");
    QTest::newRow("no separator") << QByteArray("Delete Удалить\r\n") << "Delete Удалить" << false << QString();
    QTest::newRow("two separators") << QByteArray("a|b|c\r\n") << "a" << false << QString();
    QTest::newRow("blank before separator is source")
        << QByteArray("Delete |Удалить\r\n") << "Delete " << true << QStringLiteral("Удалить");
    QTest::newRow("blank source is not trimmed away")
        << QByteArray("Delete |Удалить\r\n") << "Delete" << false << QString();
    QTest::newRow("translation trimmed") << QByteArray("Save|  Сохранить \t\r\n") << "Save" << true
                                         << QStringLiteral("Сохранить");
    QTest::newRow("empty translation") << QByteArray("Nothing|\r\n") << "Nothing" << true << QString("");
    QTest::newRow("last line without line end")
        << QByteArray("Last|Последний") << "Last" << true << QStringLiteral("Последний");
    QTest::newRow("LF only") << QByteArray("Open|Открыть\n") << "Open" << true << QStringLiteral("Открыть");
    QTest::newRow("separator line") << QByteArray("----------------------------\r\n") << separatorLine << false
                                    << QString();
}

void TestTranslations::tableLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, source);
    QFETCH(bool, stored);
    QFETCH(QString, translation);
    const QHash<QString, QString> table = tableOf(line);
    QCOMPARE(table.contains(source), stored);
    if (!stored)
        return;
    QCOMPARE(table.value(source), translation);
    QVERIFY(!table.value(source).isNull() || translation.isEmpty());

    Translator translator(QStringLiteral("ru"));
    // The parsed table is put straight into the translator, without load. In the row with an empty
    // translation tr must give the empty text: an entry, even an empty one, goes ahead of the
    // fallback to the source.
    translator.ruTable = table;
    QCOMPARE(translator.tr(source), translation);
}

void TestTranslations::laterEntryReplacesEarlier()
{
    // The table starts with an entry because reading adds to what is there: it must survive, and
    // the doubled source leaves one entry with the later text, 2 in all.
    QHash<QString, QString> table { { QStringLiteral("Other"), QStringLiteral("Другое") } };
    QBuffer buffer;
    buffer.setData("Close|Закрыть\r\nClose|Закрыть окно\r\n");
    buffer.open(QIODevice::ReadOnly);
    Translator::readTable(table, buffer);
    QCOMPARE(table.value(QStringLiteral("Close")), QStringLiteral("Закрыть окно"));
    QCOMPARE(table.value(QStringLiteral("Other")), QStringLiteral("Другое"));
    QCOMPARE(table.size(), 2);
}

void TestTranslations::missingTableLeavesTableAsItWas()
{
    // With no table for the code, loadTable must leave the entries it finds alone; a lookup in an
    // empty Russian table gives the source back.
    Translator translator(QStringLiteral("xx"));
    QHash<QString, QString> table { { QStringLiteral("Kept"), QStringLiteral("Оставлено") } };
    translator.loadTable(table, QStringLiteral("xx"));
    QCOMPARE(table.size(), 1);
    translator.ruTable.clear();
    translator.currentLanguage = QStringLiteral("ru");
    QCOMPARE(translator.tr(QStringLiteral("Delete field")), QStringLiteral("Delete field"));
}

void TestTranslations::languageChoosesTable_data()
{
    // Either case of ru takes the Russian table; ua, by and pl take the English one. An English
    // text can be its own source, but the key numberG has to come out as day, which tells a lookup
    // in the English table from a mere fallback to the source.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ru") << "ru"
                        << "Delete field" << QStringLiteral("Удалить поле");
    QTest::newRow("RU") << "RU"
                        << "Delete field" << QStringLiteral("Удалить поле");
    QTest::newRow("ua") << "ua"
                        << "Delete field"
                        << "Delete field";
    QTest::newRow("by") << "by"
                        << "Delete field"
                        << "Delete field";
    QTest::newRow("en") << "en"
                        << "Delete field"
                        << "Delete field";
    QTest::newRow("key ru") << "ru"
                            << "numberG" << QStringLiteral("числа");
    QTest::newRow("key en") << "en"
                            << "numberG"
                            << "day";
    QTest::newRow("key pl") << "pl"
                            << "numberG"
                            << "day";
    QTest::newRow("product name ru") << "ru"
                                     << "Pelvanor" << QStringLiteral("Книга Велк");
    QTest::newRow("product name en") << "en"
                                     << "Pelvanor"
                                     << "Pelvanor";
    QTest::newRow("reordered placeholders") << "ru"
                                            << "%1 %2, %3." << QStringLiteral("%2 %1 %3 г.");
    QTest::newRow("markup kept") << "ru"
                                 << "Delete book <b>%1</b>?" << QStringLiteral("Удалить книгу <b>%1</b>?");
    QTest::newRow("missing source ru") << "ru"
                                       << "No such text here"
                                       << "No such text here";
    QTest::newRow("case matters") << "ru"
                                  << "delete field"
                                  << "delete field";
}

void TestTranslations::languageChoosesTable()
{
    QFETCH(QString, language);
    QFETCH(QString, source);
    QFETCH(QString, shown);
    // The translator starts in English and still has to translate into Russian, so load has to
    // fill both tables whatever the starting language. The code is tried as an argument first and
    // then as the current language; both ways must agree.
    Translator translator(QStringLiteral("en"));
    translator.load();
    QCOMPARE(translator.languages, QStringList({ QStringLiteral("en"), QStringLiteral("ru") }));
    QCOMPARE(translator.translate(source, language), shown);
    translator.currentLanguage = language;
    QCOMPARE(translator.tr(source), shown);
}

void TestTranslations::emptyCodeMeansCurrentLanguage()
{
    Translator translator(QStringLiteral("ru"));
    translator.load();
    QCOMPARE(translator.translate(QStringLiteral("Close"), QString()), QStringLiteral("Закрыть"));
    // A code with no table of its own falls back to English here as well, while an explicit ru
    // still finds the Russian entry.
    translator.currentLanguage = QStringLiteral("kz");
    QCOMPARE(translator.translate(QStringLiteral("Close"), QString()), QStringLiteral("Close"));
    QCOMPARE(translator.translate(QStringLiteral("Close"), QStringLiteral("ru")), QStringLiteral("Закрыть"));
}

void TestTranslations::lowerLayersTranslateThroughTranslator()
{
    {
        // The block bounds the translator's life: while it lives it is the instance and the lower
        // layer's lookup goes through it; once it is gone the instance is null and TextLookup
        // gives the source back.
        Translator translator(QStringLiteral("ru"));
        translator.load();
        QCOMPARE(Translator::instance(), &translator);
        QCOMPARE(TextLookup::tr(QStringLiteral("Wrong request format")), QStringLiteral("Неверный формат запроса"));
    }
    QCOMPARE(Translator::instance(), nullptr);
    QCOMPARE(TextLookup::tr(QStringLiteral("Wrong request format")), QStringLiteral("Wrong request format"));
}

void TestTranslations::driverMessagesFollowTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("ru") << "ru"
                        << QStringList { QStringLiteral("Ошибка открытия базы данных"),
                               QStringLiteral("Не удалось выполнить запрос"),
                               QStringLiteral("Не удалось завершить транзакцию") };
    QTest::newRow("en") << "en"
                        << QStringList { QStringLiteral("Error opening database"),
                               QStringLiteral("Unable to execute statement"),
                               QStringLiteral("Unable to commit transaction") };
}

// The driver's own messages, as a failed open, statement and commit leave them, in the interface language.
void TestTranslations::driverMessagesFollowTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QStringList, shown);
    Translator translator(language);
    translator.load();
    registerKSqliteDriver();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList texts;
    {
        // The block makes the database and query objects go before removeDatabase below, which
        // expects that nothing uses the connection any more.
        QSqlDatabase missing = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("missing"));
        // The folder doesn't exist, so the file can't be created in it and open fails.
        missing.setDatabaseName(folder.filePath(QStringLiteral("no such folder/book.kdb")));
        QVERIFY(!missing.open());
        texts << missing.lastError().driverText();
        QSqlDatabase book = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("book"));
        book.setDatabaseName(folder.filePath(QStringLiteral("book.kdb")));
        QVERIFY(book.open());
        QSqlQuery query(book);
        QVERIFY(!query.exec(QStringLiteral("SELECT * FROM noSuchTable")));
        texts << query.lastError().driverText();
        // Fails because no transaction was begun.
        QVERIFY(!book.commit());
        texts << book.lastError().driverText();
        book.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("missing"));
    QSqlDatabase::removeDatabase(QStringLiteral("book"));
    QCOMPARE(texts, shown);
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "testTranslations.moc"
