// The displays of string and link fields: which values get a go-to button with which picture, where the
// button leads (every opened address is caught by URL handlers in place of the desktop), that values cannot
// add parts to the addresses made from them, the question before a file starts a program, and the link
// display's list and choices.
#include "fields/ctrllink.h"
#include "fields/ctrlstring.h"
#include "shell/mainwindow.h"
#include "tests/support/windowtestprogram.h"
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

// Stands in for the desktop as a URL handler. QDesktopServices calls its handler by slot name, so
// this must be a QObject whose slot takes one QUrl.
class urlCatcher : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order of opening; clickGoto empties the list before each click.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Clicks end in the catcher and dialogs are answered from a field, so no test starts another
// application or waits for a user. QObject has to stay the first base class, as moc demands.
class TestStringLinkDisplays : public QObject, private WindowTestProgram
{
    Q_OBJECT

    urlCatcher catcher;
    // Texts of the message boxes since init(). clickGoto does not clear them, so the questions of
    // several clicks in one test add up.
    QStringList questions;
    // Cancel is the resting answer, so a question that no test expected does not lead to an opened
    // address.
    int answer = QMessageBox::Cancel;

    // Clicks the go-to button of a new display and returns the last address caught, or an empty
    // QUrl if none was opened. The address is there as soon as click() returns, and neither
    // display nor button has to be on screen.
    QUrl clickGoto(const QString& value, const gotoHosts& hosts = gotoHosts())
    {
        catcher.opened.clear();
        ctrlString display(nullptr, value, hosts);
        auto* button = display.findChild<QPushButton*>(QStringLiteral("obj_Goto"));
        button->click();
        return catcher.opened.isEmpty() ? QUrl() : catcher.opened.last();
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // An address with a scheme outside this list would go to the real desktop, so a test
        // should not confirm opening one.
        for (const char* scheme : { "http", "https", "mailto", "file", "ftp", "smb" })
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
        // The function reads the answer at the moment of the question, so a test can change it
        // between two clicks.
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                questions << box->text();
            return answer;
        });
    }
    // Qt Test runs this before each test function and each row of a table, so no answer, question
    // or language is inherited.
    void init()
    {
        questions.clear();
        answer = QMessageBox::Cancel;
        translator.currentLanguage = QStringLiteral("en");
    }

    // An empty icon means that the button stays hidden; the opened column is then not compared.
    void gotoTable_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("opened");
        const QString web = QStringLiteral(":/ctrl/img/ctrl/world.png");
        const QString map = QStringLiteral(":/ctrl/img/ctrl/map.jpg");
        const QString messenger = QStringLiteral(":/ctrl/img/ctrl/messenger.png");
        const QString mail = QStringLiteral(":/ctrl/img/ctrl/email.png");
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("www") << "www.example.org" << web << "http://www.example.org";
        QTest::newRow("https") << "https://example.org/a?b=1" << web << "https://example.org/a?b=1";
        // The scheme is matched with its case, so Http counts as plain text.
        QTest::newRow("capital scheme") << "Http://example.org"
                                        << ""
                                        << "";
        QTest::newRow("plain word") << "groceries"
                                    << ""
                                    << "";
        // The limits themselves belong to the range: 90 and 180 give a map, 91 and 181 below do
        // not. The blank after the comma travels as %20.
        QTest::newRow("pole") << "90.0, 180" << map << "http://maps.yandex.ru/?text=90.0,%20180&l=map";
        QTest::newRow("cape") << "-33.9,18.4" << map << "http://maps.yandex.ru/?text=-33.9,18.4&l=map";
        QTest::newRow("latitude 91") << "91, 10"
                                     << ""
                                     << "";
        QTest::newRow("longitude 181") << "45, 181"
                                       << ""
                                       << "";
        QTest::newRow("messenger") << "@pelvanor_news" << messenger << "http://t.me/pelvanor_news";
        QTest::newRow("mail") << "ann@example.org" << mail << "mailto:ann@example.org";
        // The text begins like a pair of coordinates, yet the @ inside makes it a mail address. In
        // the next row a leading @ likewise wins over the numbers behind it.
        QTest::newRow("mail with numbers") << "12.5,30@example.org" << mail << "mailto:12.5,30@example.org";
        QTest::newRow("messenger with numbers") << "@45,30" << messenger << "http://t.me/45,30";
        // Values cannot add parameters or path parts to what they name.
        QTest::newRow("mail subject") << "ann@example.org?subject=Hi&attach=/etc/passwd" << mail
                                      << "mailto:ann@example.org%3Fsubject=Hi&attach=/etc/passwd";
        QTest::newRow("mail fragment") << "ann@example.org#x" << mail << "mailto:ann@example.org%23x";
        QTest::newRow("messenger query") << "@name?start=x" << messenger << "http://t.me/name%3Fstart=x";
        // The slashes become %2F, so the two dots cannot climb out and the whole name stays a
        // single path segment.
        QTest::newRow("messenger path") << "@a/../joinchat" << messenger << "http://t.me/a%2F..%2Fjoinchat";
    }
    void gotoTable()
    {
        QFETCH(QString, value);
        QFETCH(QString, icon);
        QFETCH(QString, opened);
        QCOMPARE(ctrlString::gotoIconOf(value), icon);
        ctrlString display(nullptr, value);
        auto* button = display.findChild<QPushButton*>(QStringLiteral("obj_Goto"));
        QVERIFY(button);
        // isVisibleTo asks whether the button would be seen if the display were shown; isVisible
        // would be false here in each row, since the display is not on screen.
        QCOMPARE(button->isVisibleTo(&display), !icon.isEmpty());
        QCOMPARE(display.findChild<QLineEdit*>(QStringLiteral("lineString"))->text(), value);
        if (!icon.isEmpty()) {
            const QUrl url = clickGoto(value);
            // The fully encoded form keeps escapes such as %3F apart from a real question mark,
            // which is the difference these rows test.
            QCOMPARE(url.toString(QUrl::FullyEncoded), opened);
        }
        // QUrlQuery finds parameters only behind a real question mark. An escaped one belongs to
        // the address, so the query must come out empty.
        if (value.startsWith(QLatin1String("ann@"))) {
            QVERIFY2(QUrlQuery(clickGoto(value)).isEmpty(), "a mail value added parameters");
        }
    }

    // The values are of the kinds in the table above, but the hosts are passed in: only the host
    // part of the address may change.
    void hostsComeFromTheSettings()
    {
        gotoHosts hosts;
        hosts.map = QStringLiteral("maps.example.net");
        hosts.messenger = QStringLiteral("chat.example.net");
        QCOMPARE(clickGoto(QStringLiteral("55.75, 37.61"), hosts).toString(QUrl::FullyEncoded),
            QStringLiteral("http://maps.example.net/?text=55.75,%2037.61&l=map"));
        QCOMPARE(clickGoto(QStringLiteral("@ann"), hosts).toString(), QStringLiteral("http://chat.example.net/ann"));
        // A host setting that is no host leads nowhere rather than somewhere else.
        hosts.map = QStringLiteral("evil.example/x?y=");
        // The text holds a slash and a question mark, which would move the coordinates into the
        // query of a foreign address, so nothing is opened.
        QVERIFY(clickGoto(QStringLiteral("55.75, 37.61"), hosts).isEmpty());
    }

    void fileValuesAreReadAsFileUrls()
    {
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("my notes.txt"));
        QFile(document).open(QIODevice::WriteOnly);
        const QUrl encoded = clickGoto(QStringLiteral("file://") + dir.path() + QStringLiteral("/my%20notes.txt"));
        QCOMPARE(encoded.toLocalFile(), document);
        const QUrl plain = clickGoto(QStringLiteral("file:") + document);
        QCOMPARE(plain.toLocalFile(), document);
        QVERIFY2(questions.isEmpty(), "a document was asked about");
        // A fragment or query is not part of the file's name.
        QCOMPARE(clickGoto(QStringLiteral("file://") + document + QStringLiteral("#page=2")).toLocalFile(), document);
    }

    // The files are empty, so only name or permission can cause the question: the endings .desktop
    // and .sh without an execute permission, and for "tool" the permission alone.
    void programsRunOnlyAfterTheQuestion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("executable");
        QTest::newRow("launcher") << "editor.desktop" << false;
        QTest::newRow("script") << "setup.sh" << false;
        QTest::newRow("executable") << "tool" << true;
    }
    void programsRunOnlyAfterTheQuestion()
    {
        QFETCH(QString, name);
        QFETCH(bool, executable);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (executable)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
        const QString value = QStringLiteral("file://") + path;

        answer = QMessageBox::Cancel;
        // Cancel must open nothing, after exactly one question that names the file.
        QVERIFY2(clickGoto(value).isEmpty(), "a program started without the user's consent");
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions.first().contains(name), qPrintable(questions.first()));

        // The earlier refusal is not remembered: the same value asks again, which brings the count
        // to two, and now the file is opened.
        answer = QMessageBox::Yes;
        QCOMPARE(clickGoto(value).toLocalFile(), path);
        QCOMPARE(questions.size(), 2);
    }

    // httpx starts with the letters of http but is a scheme of its own, so comparing the beginning
    // is not enough. The known https opens without a question and leaves the count at one.
    void otherSchemesAreAskedAbout()
    {
        answer = QMessageBox::Cancel;
        QVERIFY(clickGoto(QStringLiteral("httpx:payload")).isEmpty());
        QCOMPARE(questions.size(), 1);
        QVERIFY(clickGoto(QStringLiteral("https://example.org")).isValid());
        QCOMPARE(questions.size(), 1);
    }

    void selectAndCopy()
    {
        ctrlString display(nullptr, QStringLiteral("a long text"));
        QVERIFY(!display.hasSelectedText());
        display.selectAll();
        QVERIFY(display.hasSelectedText());
        // Copying takes the selection, so selectAll() has to come first.
        display.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a long text"));
    }

    // With no record to go to, even the own text is left out of the list.
    void linkWithoutRecordsShowsNothing()
    {
        ctrlLink link(nullptr, QStringLiteral("Ann"), {});
        auto* box = link.findChild<QComboBox*>(QStringLiteral("boxLinks"));
        QCOMPARE(box->count(), 0);
        QCOMPARE(box->currentText(), QString());
    }

    // Row 0 is the own text without an id, and the records follow by name with their ids as item
    // data. Three records therefore make four rows.
    void linkListsItsRecordsAndGoesThere()
    {
        QMultiMap<QString, int> links;
        links.insert(QStringLiteral("Anna"), 12);
        links.insert(QStringLiteral("Hanna"), 7);
        // A second record of the same name must get a row of its own, which is why the links are a
        // multimap.
        links.insert(QStringLiteral("Anna"), 30);
        ctrlLink link(nullptr, QStringLiteral("ann"), links);
        auto* box = link.findChild<QComboBox*>(QStringLiteral("boxLinks"));
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->currentText(), QStringLiteral("ann"));
        QCOMPARE(box->itemText(1), QStringLiteral("Anna"));
        QCOMPARE(box->itemText(2), QStringLiteral("Anna"));
        QCOMPARE(box->itemText(3), QStringLiteral("Hanna"));
        QVERIFY(!box->itemData(0).isValid());

        QSignalSpy spy(&link, &ctrlLink::GotoRecord);
        box->setCurrentIndex(3);
        // Setting the index from code does not emit activated; only a user's choice does, so the
        // signal is sent by hand.
        emit box->activated(3);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toInt(), 7);
        // After a jump the box returns to its own text, so it does not go on showing the record
        // that was visited.
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(box->currentText(), QStringLiteral("ann"));
        // Choosing the own text goes to no record; the own text is now listed twice.
        emit box->activated(0);
        QCOMPARE(spy.last().at(0).toInt(), 0);
        QCOMPARE(box->itemText(1), QStringLiteral("ann"));
    }

    // The records a link offers stand in the order a reader of the interface language expects: Ё with Е, small
    // letters with capitals, and in Russian the Cyrillic names before the Latin ones.
    void linkListsNamesInTheInterfaceLanguageOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("listed");
        // In Unicode Ё stands before А and ё after я, so plain code order would put Ёжик first and
        // ёлка last. Read as Е, Ёжик comes before Елена because ж precedes л, and Елена before
        // ёлка because е precedes к.
        const QStringList russianNames { "Ёжик в тумане", "Ангелина", "Елена Смирнова", "Иван Петров",
            "ёлка на Новый год" };
        const QStringList russianOrder { "Ангелина", "Ёжик в тумане", "Елена Смирнова", "ёлка на Новый год",
            "Иван Петров" };
        QTest::newRow("Ё and ё with Е, in Russian") << "ru" << russianNames << russianOrder;
        QTest::newRow("Ё and ё with Е, in English") << "en" << russianNames << russianOrder;
        // Names that differ only in case stand together, the capital one first, whatever the order
        // in which they were given.
        QTest::newRow("case ignored") << "en" << QStringList { "bob", "Anna", "Bob", "anna", "Carl" }
                                      << QStringList { "Anna", "anna", "Bob", "bob", "Carl" };
        const QStringList mixed { "Zoe", "Яна", "Adam", "Борис" };
        QTest::newRow("Cyrillic first in Russian") << "ru" << mixed << QStringList { "Борис", "Яна", "Adam", "Zoe" };
        QTest::newRow("Latin first in English") << "en" << mixed << QStringList { "Adam", "Zoe", "Борис", "Яна" };
    }
    void linkListsNamesInTheInterfaceLanguageOrder()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, names);
        QFETCH(QStringList, listed);
        // Set before the link is built, so that its list is sorted for this language; init()
        // returns to English for the next row.
        translator.currentLanguage = language;
        QMultiMap<QString, int> links;
        // Ids are positions counted from one, so they can be checked against the names later and
        // none is 0, the id that means no record.
        for (int i = 0; i < names.size(); ++i)
            links.insert(names.at(i), i + 1);
        ctrlLink link(nullptr, QStringLiteral("а"), links);
        auto* box = link.findChild<QComboBox*>(QStringLiteral("boxLinks"));
        QStringList shown;
        QList<int> ids;
        // Starts at 1 because row 0 holds the own text.
        for (int row = 1; row < box->count(); ++row) {
            shown << box->itemText(row);
            ids << box->itemData(row).toInt();
        }
        QCOMPARE(shown, listed);
        // Each row still goes to its own record.
        for (int row = 0; row < shown.size(); ++row)
            QCOMPARE(ids.at(row), names.indexOf(shown.at(row)) + 1);
    }

    // Losing the focus shrinks the list to the own text, and gaining it lists the records again
    // with that text still current: one row, then two.
    void linkFocusShowsTheOwnTextFirst()
    {
        QMultiMap<QString, int> links;
        links.insert(QStringLiteral("Anna"), 12);
        ctrlLink link(nullptr, QStringLiteral("ann"), links);
        auto* box = link.findChild<QComboBox*>(QStringLiteral("boxLinks"));
        // The events are sent straight to the box, so no window has to be shown or active.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(box, &out);
        QCOMPARE(box->count(), 1);
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(box, &in);
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->currentText(), QStringLiteral("ann"));
    }
};

QTEST_MAIN(TestStringLinkDisplays)
#include "testStringLinkDisplays.moc"
