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
#include "tests/support/windowtestprogram.h"
#include <QtTest>
#include <functional>
#include <memory>

class testAccessibleDialogs : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    using Maker = std::function<QDialog*(MainWindow*)>;

    static QMap<QString, Maker> makers()
    {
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
    void initTestCase()
    {
        startProgram();
        window = std::make_unique<MainWindow>();
    }
    void cleanupTestCase() { window.reset(); }
    void cleanup() { translator.currentLanguage = QStringLiteral("en"); }

    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("language");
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
        shown->setAttribute(Qt::WA_DeleteOnClose, false);
        const QStringList problems = AccessibleWalk::shownProblems(shown.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }
};

QTEST_MAIN(testAccessibleDialogs)
#include "testAccessibleDialogs.moc"
