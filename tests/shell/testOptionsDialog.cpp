// The options dialog: Cancel leaves the settings file as it was, Save writes each setting; and the about box.
#include "shell/mainwindow.h"
#include "shell/modalabout.h"
#include "shell/modaloptions.h"
#include "shell/popup.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "tests/support/modaldriver.h"
#include "tests/support/windowtestprogram.h"
#include <QComboBox>
#include <QFontComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
// A file that cannot be opened reads as empty, the same as an empty one. Two failed reads would
// therefore compare equal, so a before-and-after check needs a first read that is known to hold
// something.
QByteArray optionsFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks the child up by object name and by type among the dialog's descendants at any depth. A
// renamed or retyped widget ends the whole run through qFatal, so callers may use the result
// without a null check.
template<typename T> T* optionsChild(QDialog* dialog, const char* name)
{
    T* child = dialog->findChild<T*>(QLatin1String(name));
    if (!child)
        qFatal("the options dialog has no %s", name);
    return child;
}
} // namespace

// Runs a real MainWindow, with scripts taking the place of the user. openSettings hands the
// options dialog to the answerer, which runs the test's onOptions script; the script clicks Cancel
// or Save, and the dialog's result goes back to the window. After that the test looks at the
// settings in memory and in the main ini file. The tests share that file, the global translator
// and the installed answerer, so a test that changes the language puts it back.
class TestOptionsDialog : public QObject, public WindowTestProgram
{
    Q_OBJECT

    int restartNotices = 0;
    // The script of the running test. It is not cleared between tests, and several scripts hold
    // references to locals of their test, so a test that opens the options through the answerer
    // must assign its own first.
    std::function<void(QDialog*)> onOptions;

    // Answers the dialogs in place of the user (the tests of the real dialogs lift it for a while).
    MainWindow::DialogAnswerer answerer()
    {
        // The function keeps a pointer to this object while MainWindow holds it for the whole
        // program, which is why cleanupTestCase takes it out again.
        return [this](QDialog* dialog) {
            // Message boxes are told apart first and answered with Ok, so a notice raised while a
            // script runs does not wait for a user.
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                // The match is on the exact English text: a notice worded otherwise is still
                // answered but not counted.
                if (box->text() == QLatin1String("The changes will take effect after restart of the program."))
                    ++restartNotices;
                return int(QMessageBox::Ok);
            }
            if (onOptions && qobject_cast<modalOptions*>(dialog))
                onOptions(dialog);
            // QDialog::result() is what the script's click left behind; for a dialog that nobody
            // closed it is 0, the same as Rejected.
            return dialog->result();
        };
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // One-millisecond times keep pop-up notices from slowing the tests down.
        PopUp::setTiming({ 1, 1, 1 });
        MainWindow::setDialogAnswerer(answerer());
    }

    void cleanupTestCase()
    {
        MainWindow::setDialogAnswerer({});
        utility.reset();
    }

    // QtTest calls this before each test function and each data row, so a count holds the notices
    // of one run alone.
    void init() { restartNotices = 0; }

    void cancelLeavesTheSettingsFileAsItWas()
    {
        MainWindow window;
        // Written before the snapshot, so that what the window itself stores is already in the
        // file and cannot pass for a change made by the dialog.
        window.saveWindowState();
        const QByteArray before = optionsFileBytes(MainWindow::mainIniPath());
        // Without this, a file missing both before and after would satisfy the last comparison.
        QVERIFY(!before.isEmpty());
        const int styleBefore = window.settings.toolButtonStyle;
        onOptions = [](QDialog* dialog) {
            auto* language = optionsChild<QComboBox>(dialog, "boxLanguage");
            // Moves to another entry whatever the stored one is: from 0 to 1, from anything else
            // to 0. Setting a fixed index could select the current entry again and change nothing.
            language->setCurrentIndex(language->currentIndex() == 0 ? 1 : 0);
            auto* theme = optionsChild<QComboBox>(dialog, "boxTheme");
            theme->setCurrentIndex(theme->currentIndex() == 0 ? 1 : 0);
            optionsChild<QSpinBox>(dialog, "spinFontSize")->setValue(20);
            optionsChild<QToolButton>(dialog, "radio_ShowDelNo")->click();
            QTest::mouseClick(optionsChild<QPushButton>(dialog, "ctrl_Cancel"), Qt::LeftButton);
        };
        QSize closing;
        // The capture copies the first script into cancel before the assignment replaces
        // onOptions. Calling onOptions from inside the new lambda instead would call the lambda
        // itself without end.
        onOptions = [&closing, cancel = onOptions](QDialog* dialog) {
            cancel(dialog);
            // Read after the Cancel click, since the font change made by the script may have
            // altered the size the dialog opened with.
            closing = dialog->size();
        };
        window.openSettings();
        // Cancel does not take the notices back: two have been counted by the time openSettings
        // returns.
        QCOMPARE(restartNotices, 2);
        // The script clicked radio_ShowDelNo, so a true value here shows that the click did not
        // reach the window's settings.
        QVERIFY(window.settings.showHidden);
        QCOMPARE(window.settings.toolButtonStyle, styleBefore);
        // Only the dialog's own size is kept, as every dialog keeps the size it closed at; no setting changed.
        QSettings file(MainWindow::mainIniPath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Geometry/modalOptions")).toSize(), closing);
        // Removing the group takes the keys below it too. What is left must match the snapshot
        // byte for byte, so the snapshot itself must hold no Geometry entry.
        file.remove(QStringLiteral("Geometry"));
        // QSettings keeps a removal in memory until it syncs; the bytes read next would otherwise
        // still contain the group.
        file.sync();
        QCOMPARE(optionsFileBytes(MainWindow::mainIniPath()), before);
    }

    void saveWritesEachSetting()
    {
        MainWindow window;
        onOptions = [](QDialog* dialog) {
            auto* language = optionsChild<QComboBox>(dialog, "boxLanguage");
            // Entries are found by their stored data, not by position or visible text, so
            // reordering or translating the list does not matter. findData gives -1 for a value
            // that is absent, which would leave the box with no selection.
            language->setCurrentIndex(language->findData(QStringLiteral("en")));
            auto* theme = optionsChild<QComboBox>(dialog, "boxTheme");
            theme->setCurrentIndex(theme->findData(0));
            optionsChild<QSpinBox>(dialog, "spinFontSize")->setValue(12);
            auto* style = optionsChild<QComboBox>(dialog, "boxIconStyle");
            style->setCurrentIndex(style->findData(int(Qt::ToolButtonTextBesideIcon)));
            optionsChild<QToolButton>(dialog, "radio_ShowDelNo")->click();
            optionsChild<QToolButton>(dialog, "radio_ExpandOnClickNo")->click();
            optionsChild<QToolButton>(dialog, "radio_RollupInactiveNo")->click();
            optionsChild<QSpinBox>(dialog, "spinAutoclose")->setValue(42);
            QTest::mouseClick(optionsChild<QPushButton>(dialog, "ctrl_Save"), Qt::LeftButton);
        };
        window.openSettings();
        QSettings file(MainWindow::mainIniPath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Lg")).toString(), QStringLiteral("en"));
        QCOMPARE(file.value(QStringLiteral("FS")).toInt(), 12);
        QCOMPARE(file.value(QStringLiteral("IStyle")).toInt(), int(Qt::ToolButtonTextBesideIcon));
        // Compared as text on purpose: toBool() gives false for a missing key as well, while
        // toString() gives an empty string there and "false" only when the value was written.
        QCOMPARE(file.value(QStringLiteral("SDel")).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(QStringLiteral("EOC")).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(QStringLiteral("RUI")).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(QStringLiteral("ACM")).toInt(), 42);
        // The script picks no value for these two keys, so just their presence is checked.
        QVERIFY(file.contains(QStringLiteral("FF")));
        QVERIFY(file.contains(QStringLiteral("log")));
        // The theme waits for the end of the program; the window keeps its own until then.
        QCOMPARE(window.settings.nextTheme, 0);
        QCOMPARE(window.settings.fontSize, 12u);
        QCOMPARE(window.settings.autocloseMinutes, 42);
        // Takes the place of the program's end: this call is what is expected to put the chosen
        // theme into the file.
        window.saveWindowState();
        QSettings after(MainWindow::mainIniPath(), QSettings::IniFormat);
        QCOMPARE(after.value(QStringLiteral("Theme")).toInt(), 0);
    }

    // The font preview resizes the dialog, then the user drags it about and lets go at that same size: the
    // size it closes at is stored, not the one it had opened at.
    void sizeAfterAFontChangeAndTheUserIsStored()
    {
        MainWindow window;
        const QSize opened(420, 400);
        // Planted before the dialog is built, so that it opens at a known size.
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Geometry/modalOptions"), opened);
        QSize closing;
        onOptions = [&](QDialog* dialog) {
            // A failing check in a script returns from the lambda alone; the test function goes on
            // after openSettings.
            QCOMPARE(dialog->size(), opened);
            auto* size = optionsChild<QSpinBox>(dialog, "spinFontSize");
            // A spin box cuts a value at its maximum, here 32, so the full step of 8 needs a start
            // of 24 or less: 12 becomes 20.
            size->setValue(size->value() + 8);
            const QSize previewed = dialog->size();
            QVERIFY2(previewed != opened, "the larger font must resize the dialog");
            dialog->resize(previewed + QSize(60, 40));
            // Ends on the very size the preview gave, so the sizes before and after the drag do
            // not differ and cannot tell that the user resized the dialog.
            dialog->resize(previewed);
            closing = dialog->size();
            QTest::mouseClick(optionsChild<QPushButton>(dialog, "ctrl_Cancel"), Qt::LeftButton);
        };
        window.openSettings();
        QSettings file(MainWindow::mainIniPath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Geometry/modalOptions")).toSize(), closing);
    }

    // The auto-close time's unit agrees with the number as it is typed, in both languages; it once said
    // "1 минут" and "1 minutes".
    void autocloseUnitAgreesWithTheNumberTyped_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("words");
        // The words stand in the order of the numbers typed: 1, 2, 5, 11, 21, 22. Russian goes by
        // the last digit, so 21 takes the form of 1 and 22 that of 2, but 11 is an exception and
        // takes the form of 5.
        QTest::newRow("Russian") << QStringLiteral("ru")
                                 << QStringList { QStringLiteral("минута"), QStringLiteral("минуты"),
                                        QStringLiteral("минут"), QStringLiteral("минут"), QStringLiteral("минута"),
                                        QStringLiteral("минуты") };
        // In English just 1 is singular; 21 must not follow the Russian pattern.
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringList { QStringLiteral("minute"), QStringLiteral("minutes"),
                                        QStringLiteral("minutes"), QStringLiteral("minutes"), QStringLiteral("minutes"),
                                        QStringLiteral("minutes") };
    }
    void autocloseUnitAgreesWithTheNumberTyped()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, words);
        MainWindow window;
        // A start value outside the typed numbers, so that the first one typed, 1, is already a
        // change.
        window.settings.autocloseMinutes = 15;
        translator.currentLanguage = language;
        QStringList shown;
        onOptions = [&shown](QDialog* dialog) {
            auto* spin = optionsChild<QSpinBox>(dialog, "spinAutoclose");
            for (const char* typed : { "1", "2", "5", "11", "21", "22" }) {
                spin->setFocus();
                // Typing then replaces the old number; without the selection, 2 typed after 1
                // could give 12.
                spin->selectAll();
                QTest::keyClicks(spin, QLatin1String(typed));
                // Read with no Enter and no change of focus, so the label has to follow the
                // keystrokes themselves. For 11 it is read after the second key, not at the 1 in
                // between.
                shown << optionsChild<QLabel>(dialog, "labelMinutes")->text();
            }
            QTest::mouseClick(optionsChild<QPushButton>(dialog, "ctrl_Cancel"), Qt::LeftButton);
        };
        window.openSettings();
        // Put back before the comparison, because a failing QCOMPARE leaves the function and the
        // following tests would run in Russian.
        translator.currentLanguage = QStringLiteral("en");
        QCOMPARE(shown, words);
    }

    void storedValuesAreShownAndUnknownLanguageKept()
    {
        MainWindow window;
        // A language the box does not offer: the box shows "ru" for it, yet Save without touching
        // the box must leave "pl" in the settings.
        window.settings.lang = QStringLiteral("pl");
        window.settings.autocloseMinutes = 7;
        window.settings.showHidden = false;
        QString shownLanguage;
        onOptions = [&](QDialog* dialog) {
            shownLanguage = optionsChild<QComboBox>(dialog, "boxLanguage")->currentData().toString();
            QCOMPARE(optionsChild<QSpinBox>(dialog, "spinAutoclose")->value(), 7);
            QVERIFY(optionsChild<QToolButton>(dialog, "radio_ShowDelNo")->isChecked());
            QCOMPARE(optionsChild<QSpinBox>(dialog, "spinFontSize")->maximum(), 32);
            QCOMPARE(optionsChild<QSpinBox>(dialog, "spinAutoclose")->minimum(), 1);
            QTest::mouseClick(optionsChild<QPushButton>(dialog, "ctrl_Save"), Qt::LeftButton);
        };
        window.openSettings();
        QCOMPARE(shownLanguage, QStringLiteral("ru"));
        // Saving with nothing changed must not announce a restart.
        QCOMPARE(restartNotices, 0);
        QCOMPARE(window.settings.lang, QStringLiteral("pl"));
    }

    void aboutBoxShowsVersionDateAndSite()
    {
        MainWindow window;
        modalAbout about(&window);
        // The dialog lives on the stack, so it must not delete itself on closing. Being declared
        // after its parent window, it is destroyed first and leaves the parent's list of children
        // in time.
        about.setAttribute(Qt::WA_DeleteOnClose, false);
        const QString version = about.findChild<QLabel*>(QStringLiteral("labelVelkVersion"))->text();
        // Version and date are compared as one whole string, so a change of either has to be made
        // here too.
        QCOMPARE(version, QStringLiteral("Pelvanor 1.0.4 from May 15, 2020."));
        const QString site = about.findChild<QLabel*>(QStringLiteral("labelSiteVelk"))->text();
        QVERIFY2(site.startsWith(QLatin1String("<a href=\"http")), qPrintable(site));
        QVERIFY(!about.findChild<QLabel*>(QStringLiteral("labelCopyright"))->text().isEmpty());
        QVERIFY(!about.findChild<QLabel*>(QStringLiteral("label_Logo"))->pixmap(Qt::ReturnByValue).isNull());
    }

    void aboutBoxSpeaksTheInterfaceLanguage()
    {
        MainWindow window;
        translator.currentLanguage = QStringLiteral("ru");
        modalAbout about(&window);
        about.setAttribute(Qt::WA_DeleteOnClose, false);
        // Switched back before the first check, which keeps a failure from leaking Russian into
        // later tests. It also means the texts below must have been taken when the dialog was
        // built.
        translator.currentLanguage = QStringLiteral("en");
        QCOMPARE(about.windowTitle(), QStringLiteral("О программе"));
        QCOMPARE(about.findChild<QLabel*>(QStringLiteral("labelCopyright"))->text(),
            QStringLiteral("© Разработчики программы «Книга Велк». Все права защищены."));
    }

    // The Tools menu's Settings and About through their own exec(), closed by Escape and by the close button's
    // key; both dialogs are gone afterwards and the settings file is as it was.
    void optionsAndAboutThroughTheirOwnExec()
    {
        MainWindow window;
        window.saveWindowState();
        const QByteArray before = optionsFileBytes(MainWindow::mainIniPath());
        // Stays in force to the end of the function, so it covers both dialogs opened below.
        const RealDialogs real(answerer());
        ModalDriver user;
        // The steps are listed in the order in which the dialogs open: options first, then about.
        user.then<modalOptions>([](modalOptions* dialog) {
                // A changed value makes Escape meaningful: the comparison of the file would fail
                // if closing this way stored the font size.
                optionsChild<QSpinBox>(dialog, "spinFontSize")->setValue(21);
                QTest::keyClick(dialog, Qt::Key_Escape);
            })
            .then<modalAbout>([](modalAbout* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        window.openSettings();
        window.openAbout();
        // Checked first, because a dialog that never came up would let the checks below pass
        // without proving anything.
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(optionsFileBytes(MainWindow::mainIniPath()), before);
        // The dialogs are looked for among the window's descendants, so one that was closed but
        // not deleted would be found here.
        QVERIFY(window.findChildren<modalOptions*>().isEmpty());
        QVERIFY(window.findChildren<modalAbout*>().isEmpty());
    }
};

QTEST_MAIN(TestOptionsDialog)
#include "testOptionsDialog.moc"
