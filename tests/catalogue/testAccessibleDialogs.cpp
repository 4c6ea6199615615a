// The catalogue's dialogs as a screen reader reads them: every control that Tab reaches has a name of its own
// and a role that says what it is, in both languages.
#include "bookstore/bookarchive.h"
#include "catalogue/modalexport.h"
#include "catalogue/modalimport.h"
#include "catalogue/modalnewbookconn.h"
#include "catalogue/modalownbook.h"
#include "catalogue/modalpassword.h"
#include "catalogue/modalremotebook.h"
#include "catalogue/modalsetpassword.h"
#include "shell/mainwindow.h"
#include "tests/support/accessiblewalk.h"
#include "tests/support/bookfolders.h"
#include "tests/support/servingcatalogue.h"
#include "tests/support/windowtestprogram.h"
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

// Two ways lead to the controls that are checked. The dialogs come from makers(), a table of named
// factories which supplies both the data rows and the dialogs themselves, while the catalogue page
// is walked in a whole window made for the purpose. AccessibleWalk does the reading and the tests
// judge its lists, which are empty when nothing is wrong. The tests share the program's folder,
// its ini file and the global translator, so initTestCase() has to set up the page factories and
// the three entries first, and cleanup() puts the language back after each row.
class testAccessibleDialogs : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    using Maker = std::function<QDialog*(MainWindow*)>;

    // The keys name the data rows and the values make a fresh dialog at each call, which the
    // caller owns. One class can stand under two names when a flag changes what it shows:
    // modalOwnBook with true is "Book properties" and with false "New book". A dialog added here
    // is taken up by the three dialog tests without further change.
    static QMap<QString, Maker> makers()
    {
        // Captured by value in the lambdas, because they are called after this function has
        // returned.
        const QString ini = MainWindow::mainIniPath();
        return {
            { "Create", [](MainWindow* w) { return new modalNewBookConn(w); } },
            { "Book properties", [ini](MainWindow*) { return new modalOwnBook(nullptr, {}, ini, true); } },
            { "New book", [ini](MainWindow*) { return new modalOwnBook(nullptr, {}, ini, false); } },
            { "Connection", [ini](MainWindow*) { return new modalRemoteBook(nullptr, {}, ini, true); } },
            { "Password", [](MainWindow* w) { return new modalPassword(w, true); } },
            { "Set password", [](MainWindow* w) { return new modalSetPassword(w, "Book", QString(), w); } },
            { "Export", [](MainWindow* w) { return new modalExport("Book", projectInfo(), w, w); } },
            { "Import", [](MainWindow* w) { return new modalImport("Book", projectInfo(), {}, false, w); } },
            { "Branch import", [](MainWindow* w) { return new modalImport("Branch", projectInfo(), {}, true, w); } },
        };
    }

private slots:
    // Qt Test runs private slots that return void and take no arguments, so this helper and
    // walkCatalogue() are not taken for tests although they stand among the slots.
    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }

    // The catalogue page with entry chosen, every tab of the host's monitor in turn where it shows; what a
    // screen reader finds there, by object name (the last tab's where names differ).
    QMap<QString, QString> walkCatalogue(const QString& entry, const QString& language, QStringList* problems)
    {
        QMap<QString, QString> said;
        // The window takes the language of its settings as it is made.
        Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), language);
        MainWindow shown;
        shown.init(QString());
        shown.resize(1024, 768);
        shown.show();
        // Trouble goes into the caller's list: QVERIFY returns without a value and so cannot be
        // used in a function that returns a map.
        if (!QTest::qWaitForWindowExposed(&shown)) {
            *problems << QStringLiteral("the window did not come up");
            return said;
        }
        shown.btn_Control->click();
        // The cast is unchecked and holds because initTestCase() makes MainWindowParts::catalogue
        // return a servingCatalogue.
        static_cast<servingCatalogue*>(shown.booksPage)->showCreateHint(entry);
        auto* monitor = shown.booksPage->findChild<QTabWidget*>(QStringLiteral("tabWidget_Monitor"));
        // Without a visible monitor the loop below still runs once, so the page itself is walked
        // for entries that have no tabs to show.
        const int tabs = monitor && monitor->isVisible() ? monitor->count() : 1;
        for (int tab = 0; tab < tabs; ++tab) {
            if (monitor && monitor->isVisible())
                monitor->setCurrentIndex(tab);
            for (const QString& problem : AccessibleWalk::problems(&shown))
                *problems << QStringLiteral("tab %1: %2").arg(tab).arg(problem);
            // Read anew for each tab, since another tab brings other controls into view. insert()
            // replaces the value of a name already there, which is how the last tab wins.
            const QMap<QString, QString> names = AccessibleWalk::names(&shown);
            for (auto it = names.cbegin(); it != names.cend(); ++it)
                said.insert(it.key(), it.value());
        }
        return said;
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // Both factories must be in place before the first MainWindow is made. The home page is an
        // empty widget, as these tests do not look at it.
        MainWindowParts::catalogue = [](MainWindow* w) { return new servingCatalogue(w); };
        MainWindowParts::homePage = [](MainWindow* w) { return new QWidget(w); };
        // One entry of each kind the page can show: a personal book, a network book (type 2) and a
        // connection. The data rows and the list in everyControlShowsItsFocus() refer to them by
        // these names.
        QVERIFY(BookFolders::makeBook(books(), "Diary", {}));
        QVERIFY(BookFolders::makeBook(books(), "Office", { { BookFolder::PropertyKey::Type, 2 } }));
        BookFolders::makeConnection(books(), "Remote", "ann", "pw");
        // Serves the dialog tests as the window their dialogs are made for; it is not shown
        // itself.
        window = std::make_unique<MainWindow>();
    }
    void cleanupTestCase() { window.reset(); }
    void cleanup()
    {
        // Runs after each data row, a failed one too. Both places need it: walkCatalogue() changes
        // the stored setting, the dialog tests change the translator directly.
        Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), QStringLiteral("en"));
        translator.currentLanguage = QStringLiteral("en");
    }

    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("language");
        // Nine dialogs in two languages give 18 rows, named like "Export ru".
        for (const QString& name : makers().keys()) {
            for (const char* language : { "en", "ru" })
                QTest::newRow(qPrintable(name + ' ' + language)) << name << QString::fromLatin1(language);
        }
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, language);
        translator.currentLanguage = language;
        std::unique_ptr<QDialog> shown(makers().value(dialog)(window.get()));
        // The unique_ptr owns the dialog. If closing it deleted it as well, the pointer would
        // delete it a second time.
        shown->setAttribute(Qt::WA_DeleteOnClose, false);
        const QStringList problems = AccessibleWalk::shownProblems(shown.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // The catalogue page as a screen reader reads it for each kind of entry: named controls in English, and
    // in Russian none read by the English words.
    void cataloguePageIsNamed_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("personal book") << "Diary";
        QTest::newRow("network book") << "Office";
        QTest::newRow("connection") << "Remote";
    }
    void cataloguePageIsNamed()
    {
        QFETCH(QString, entry);
        // Index 0 is English and 1 Russian, here and in russianNamesAreTranslated().
        QStringList problems[2];
        QMap<QString, QString> said[2];
        for (int language = 0; language < 2; ++language) {
            const QString code = language == 0 ? QStringLiteral("en") : QStringLiteral("ru");
            said[language] = walkCatalogue(entry, code, &problems[language]);
            QVERIFY2(problems[language].isEmpty(), qPrintable(code + ":\n" + problems[language].join('\n')));
        }
        // Shows that the walk reached the list of books; two empty maps would otherwise pass the
        // comparison below.
        QVERIFY(said[0].contains("listBooks"));
        // The names of the entries and the login are data, the same in both languages, so they are
        // excepted from the comparison.
        const QStringList left = AccessibleWalk::untranslated(said[0], said[1], { "Diary", "Office", "Remote", "ann" });
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }

    // Every control Tab reaches on the catalogue page and in the catalogue's dialogs is drawn otherwise once it
    // has the focus, in both themes, with the program's own style.
    void everyControlShowsItsFocus_data() { AccessibleWalk::addThemeRows(); }
    void everyControlShowsItsFocus()
    {
        QFETCH(int, theme);
        // Lives to the end of the function and so covers the window and the dialogs made below.
        const AccessibleWalk::ProgramStyle style;
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Theme"), theme);
        // Gathered over the page and the dialogs and judged at the end, so one run lists the
        // controls of all of them.
        QStringList unseen;
        {
            MainWindow shown;
            shown.init(QString());
            shown.resize(1024, 768);
            shown.show();
            shown.activateWindow();
            // Being exposed is not enough here: a widget gets the keyboard focus only in an active
            // window.
            QVERIFY(QTest::qWaitForWindowActive(&shown));
            shown.btn_Control->click();
            for (const char* entry : { "Diary", "Office", "Remote" }) {
                static_cast<servingCatalogue*>(shown.booksPage)->showCreateHint(entry);
                for (const QString& control : AccessibleWalk::focusUnseen(&shown))
                    unseen << QStringLiteral("%1: %2").arg(entry, control);
            }
            for (const QString& dialog : makers().keys()) {
                // Made for the window of this theme, not the shared one, and destroyed at the end
                // of its turn, before that window goes.
                std::unique_ptr<QDialog> made(makers().value(dialog)(&shown));
                made->setAttribute(Qt::WA_DeleteOnClose, false);
                made->show();
                made->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(made.get()));
                for (const QString& control : AccessibleWalk::focusUnseen(made.get()))
                    unseen << QStringLiteral("%1: %2").arg(dialog, control);
            }
        }
        // The setting stays in the ini file after the window is gone. It is put back ahead of the
        // check, because a failing QVERIFY2 returns at once.
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Theme"), int(Theme::blue));
        QVERIFY2(unseen.isEmpty(), qPrintable("no focus shown:\n" + unseen.join('\n')));
    }

    // In Russian no control is read by the English words.
    void russianNamesAreTranslated_data()
    {
        QTest::addColumn<QString>("dialog");
        for (const QString& name : makers().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void russianNamesAreTranslated()
    {
        QFETCH(QString, dialog);
        QMap<QString, QString> said[2];
        for (int language = 0; language < 2; ++language) {
            // Set before the dialog is made, as nothing here tells an existing dialog of a change
            // of language.
            translator.currentLanguage = language == 0 ? QStringLiteral("en") : QStringLiteral("ru");
            std::unique_ptr<QDialog> shown(makers().value(dialog)(window.get()));
            shown->setAttribute(Qt::WA_DeleteOnClose, false);
            shown->show();
            QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
            said[language] = AccessibleWalk::names(shown.get());
        }
        QVERIFY(!said[0].isEmpty());
        // "Book" and "Branch" are the titles makers() hands to the dialogs, not words to be
        // translated.
        const QStringList left = AccessibleWalk::untranslated(said[0], said[1], { "Book", "Branch" });
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }
};

// Widgets need the QApplication this macro makes.
QTEST_MAIN(testAccessibleDialogs)
#include "testAccessibleDialogs.moc"
