// The shell's windows for a keyboard and a screen reader: every control that Tab reaches is named in both
// languages, and Settings' Tab order follows its rows.
#include "shell/mainwindow.h"
#include "shell/modalabout.h"
#include "shell/modaloptions.h"
#include "shell/usefulfunctions.h"
#include "tests/support/accessiblewalk.h"
#include "tests/support/windowtestprogram.h"
#include <QTabBar>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

// The tests share one MainWindow, which is the parent of each dialog and owns the settings that
// Settings edits. Each test builds its own dialog. The AccessibleWalk checks hand back lists of
// strings, and a test passes when its list is empty, so a failure prints the controls at fault.
class testAccessibleShell : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;

private slots:
    void initTestCase()
    {
        startProgram();
        // The answerer returns the dialog's present result without running it, so a dialog sent
        // through it does not wait for a user.
        MainWindow::setDialogAnswerer([](QDialog* dialog) { return dialog->result(); });
        window = std::make_unique<MainWindow>();
    }
    void cleanupTestCase()
    {
        window.reset();
        MainWindow::setDialogAnswerer({});
    }
    // Runs after each test function and each data row, also when a QVERIFY has returned early, so
    // Russian never leaks into the next test.
    void cleanup() { translator.currentLanguage = QStringLiteral("en"); }

    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("language");
        for (const char* dialog : { "Settings", "About" }) {
            for (const char* language : { "en", "ru" })
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(dialog, language)))
                    << QString::fromLatin1(dialog) << QString::fromLatin1(language);
        }
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, language);
        translator.currentLanguage = language;
        std::unique_ptr<QDialog> shown;
        if (dialog == QLatin1String("Settings"))
            shown.reset(new modalOptions(window.get(), &window->settings));
        else
            shown.reset(new modalAbout(window.get()));
        // The unique_ptr owns the dialog. If closing deleted it as well, it would be freed twice.
        shown->setAttribute(Qt::WA_DeleteOnClose, false);
        const QStringList problems = AccessibleWalk::shownProblems(shown.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // Every control of Settings shows the focus, in both themes, with the program's own style.
    void settingsShowTheFocus_data() { AccessibleWalk::addThemeRows(); }
    void settingsShowTheFocus()
    {
        QFETCH(int, theme);
        const AccessibleWalk::ProgramStyle style;
        // The theme lives in a shared instance, so the old value is kept here and put back before
        // the final check, which returns from the function on failure.
        const int kept = usefulFunctions::instance()->theme;
        usefulFunctions::instance()->theme = theme;
        QStringList unseen;
        {
            modalOptions dialog(window.get(), &window->settings);
            dialog.setAttribute(Qt::WA_DeleteOnClose, false);
            dialog.show();
            dialog.activateWindow();
            // A widget has keyboard focus only in the active window. A timeout is noted in the
            // list instead of failing at once, because an early return would skip restoring the
            // theme.
            if (QTest::qWaitForWindowActive(&dialog))
                unseen = AccessibleWalk::focusUnseen(&dialog);
            else
                unseen << QStringLiteral("the dialog did not come up");
        }
        usefulFunctions::instance()->theme = kept;
        QVERIFY2(unseen.isEmpty(), qPrintable("no focus shown:\n" + unseen.join('\n')));
    }

    // In Russian no control of Settings is read by the English words.
    void russianSettingsAreTranslated()
    {
        // Index 0 holds the English names and index 1 the Russian ones, each taken from a dialog
        // built after the language was set.
        QMap<QString, QString> said[2];
        for (int language = 0; language < 2; ++language) {
            translator.currentLanguage = language == 0 ? QStringLiteral("en") : QStringLiteral("ru");
            modalOptions dialog(window.get(), &window->settings);
            dialog.setAttribute(Qt::WA_DeleteOnClose, false);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            said[language] = AccessibleWalk::names(&dialog);
        }
        // With no English names there would be nothing to compare, and the test would pass without
        // checking anything.
        QVERIFY(!said[0].isEmpty());
        const QStringList left = AccessibleWalk::untranslated(said[0], said[1]);
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }

    // Settings opens on its first row, and Tab goes down the rows to Save and Cancel, then to the tab bar.
    void settingsTabOrderFollowsTheRows()
    {
        modalOptions dialog(window.get(), &window->settings);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QStringList stops;
        // The walk ends when focus comes back to the first stop; 40 only bounds it if that never
        // happens. The i > 0 test also keeps first() from being called on an empty list.
        for (int i = 0; i < 40; ++i) {
            QWidget* at = QApplication::focusWidget();
            if (!at || (i > 0 && at->objectName() == stops.first()))
                break;
            // The tab bar is an inner part of the tab widget, so its stop is recorded under the
            // parent's name, "tabWidget".
            stops << (qobject_cast<QTabBar*>(at) ? at->parentWidget()->objectName() : at->objectName());
            QTest::keyClick(at, Qt::Key_Tab);
        }
        // A group of radio buttons is a single Tab stop, on its checked button, so the expected
        // name depends on the setting: with showHidden false it is "radio_ShowDelNo".
        QCOMPARE(stops,
            (QStringList { "boxLanguage", "boxTheme", "boxFontName", "spinFontSize", "boxIconStyle",
                window->settings.showHidden ? "radio_ShowDelYes" : "radio_ShowDelNo",
                window->settings.expandOnClick ? "radio_ExpandOnClickYes" : "radio_ExpandOnClickNo",
                window->settings.rollUpInactive ? "radio_RollupInactiveYes" : "radio_RollupInactiveNo", "spinAutoclose",
                "ctrl_Save", "ctrl_Cancel", "tabWidget" }));
    }
};

QTEST_MAIN(testAccessibleShell)
#include "testAccessibleShell.moc"
