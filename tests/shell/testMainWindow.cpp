// The main window: its first start, closing to the tray or the task bar, the book buttons built from a
// books folder, the catalogue switch and the user services every other part calls.
#include "bookstore/bookfolder.h"
#include "bookstore/bookshell.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "shell/popup.h"
#include "shell/qttranslation.h"
#include "shell/settings.h"
#include "shell/stylesheets.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/modaldriver.h"
#include "tests/support/windowmanager.h"
#include "tests/support/windowtestprogram.h"
#include <QAccessible>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <limits>
#include <memory>

namespace {
void makeBook(const QString& books, const QString& name, const QString& file, int kind = 0)
{
    QDir(books).mkpath(name);
    const QString path = QDir(QDir(books).filePath(name)).filePath(file);
    if (file == BookFolder::settingsFile) {
        QSettings ini(path, QSettings::IniFormat);
        if (kind != 0)
            ini.setValue(BookFolder::PropertyKey::Type, kind);
        ini.setValue(BookFolder::PropertyKey::Name, name);
        ini.sync();
    } else {
        QFile database(path);
        QVERIFY(database.open(QIODevice::WriteOnly));
    }
}

// Where the hint to create a first book belongs, as the window stands now: 10 to the right of and 51 below the
// Control button's bottom left corner (its place in the toolbar read as a place in the window).
QPoint firstHintPlace(MainWindow& window)
{
    const QToolButton* control = window.findChild<QToolButton*>(QStringLiteral("btn_Control"));
    return control ? window.mapToGlobal(control->geometry().bottomLeft()) + QPoint(10, 51) : QPoint(-1, -1);
}

QList<QToolButton*> bookButtons(MainWindow& window)
{
    QList<QToolButton*> buttons;
    auto* column = window.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    for (QToolButton* button : column->widget()->findChildren<QToolButton*>())
        buttons << button;
    // findChildren does not promise the layout's order; the layout does.
    std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->y() < b->y(); });
    return buttons;
}
// The due-events window as far as its title goes: like the real one, it takes its title from the Translator
// when it is made.
class titledEventsList : public EventsListBase
{
public:
    explicit titledEventsList(QWidget* parent) : EventsListBase(parent)
    {
        setWindowTitle(Translator::instance()->tr(QStringLiteral("Events")));
    }
    void placeOnScreen() override { }
};
} // namespace

class TestMainWindow : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QList<QDialog*> answered;

    QString ini() const { return MainWindow::mainIniPath(); }

    // A box nobody answers would block the test: answer every one with OK.
    void answerWithDefaults()
    {
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            answered << dialog;
            return int(QMessageBox::Ok);
        });
    }
    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }

private slots:
    void initTestCase()
    {
        // Without a stored language the window takes the system's: the program set-up makes it English.
        startProgram();
        PopUp::setTiming({ 1, 1, 1 });
        answerWithDefaults();
    }

    void cleanupTestCase()
    {
        MainWindow::setDialogAnswerer({});
        MainWindow::setTrayCheck({});
        MainWindowParts::catalogue = {};
        utility.reset();
    }

    void init()
    {
        QFile::remove(ini());
        QDir(books()).removeRecursively();
        answered.clear();
        MainWindow::setTrayCheck({});
        MainWindow::setFirstHintTime(MainWindow::firstHintDefaultMs);
        MainWindowParts::catalogue = {};
    }

    void firstStartWithoutSettings()
    {
        MainWindow window;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Half the available area, though not below the window's minimum size.
        QCOMPARE(window.size(), QSize(area.width() / 2, area.height() / 2).expandedTo(window.minimumSize()));
        QCOMPARE(window.geometry().center(), area.center());
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.QWidget::windowTitle(), QStringLiteral("Pelvanor 1.0.4"));
        QVERIFY(QDir(books()).exists());
        QCOMPARE(window.booksPath, QDir(books()).absolutePath());
        QCOMPARE(window.bookCount, 0);
        // The hint comes with the window, below its Control button.
        QVERIFY(!window.popup->isVisible());
        window.show();
        QTRY_VERIFY(window.popup->isVisible());
        QCOMPARE(window.popup->text(), QStringLiteral("Go to Control to create first book"));
        QCOMPARE(window.popup->pos(), firstHintPlace(window));
        QDir parentOfProgram(program.path());
        parentOfProgram.cdUp();
        QCOMPARE(window.lastPath, parentOfProgram.absolutePath());
    }

    // Under a window manager the window is placed, maximised and resized after it is shown: the hint follows the
    // Control button all the while. Runs on a virtual X server (testMainWindowX11), with openbox.
    void firstHintFollowsTheWindowManager()
    {
        WindowManager manager;
        if (const QString why = manager.start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The hint stays for as long as the window manager takes on a loaded machine.
        MainWindow::setFirstHintTime(std::numeric_limits<int>::max());
        MainWindow::setTrayCheck([] { return true; });
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const auto isFilling = [&area](const QWidget& window) {
            return window.isMaximized() && window.frameGeometry().width() >= area.width() * 9 / 10;
        };
        {
            // The first start: the window maximised, and closed to the tray, which saves it so.
            MainWindow first;
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            QVERIFY2(first.geometry().left() > area.width() / 10, "the first window stands in the screen's middle");
            first.showMaximized();
            QTRY_VERIFY(isFilling(first));
            first.close();
        }
        MainWindow again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTRY_VERIFY(isFilling(again));
        QTRY_VERIFY(again.popup->isVisible());
        QCOMPARE(again.popup->text(), QStringLiteral("Go to Control to create first book"));
        QTRY_COMPARE(again.popup->pos(), firstHintPlace(again));
        QVERIFY2(
            again.popup->x() < area.left() + area.width() / 10, "the hint stands where the unmaximised window was");

        // Made smaller again, the window stands in the screen's middle, and the hint below its button.
        again.showNormal();
        QTRY_VERIFY(!again.isMaximized() && again.geometry().left() > area.width() / 10);
        QTRY_COMPARE(again.popup->pos(), firstHintPlace(again));
    }

    // Qt's own texts (here a message box's button) follow the interface language from Qt's translation files;
    // where those are missing the program starts all the same, its own texts in the language, Qt's in English.
    void qtTextsFollowTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("hasQtFiles");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("English") << "en" << true << "Control"
                                 << "Cancel";
        QTest::newRow("Russian") << "ru" << true << "Управление"
                                 << "Отмена";
        QTest::newRow("Russian without Qt's files") << "ru" << false << "Управление"
                                                    << "Cancel";
    }
    void qtTextsFollowTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, hasQtFiles);
        QFETCH(QString, control);
        QFETCH(QString, cancel);
        if (hasQtFiles && language == QLatin1String("ru")
            && !QFileInfo::exists(QtTranslation::folder() + QStringLiteral("/qtbase_ru.qm")))
            QSKIP("Qt's Russian translations are not installed (Debian's qttranslations5-l10n)");
        QTemporaryDir noFiles;
        if (!hasQtFiles)
            QtTranslation::setFolder(noFiles.path());
        Settings::writeValue(ini(), QLatin1String(Settings::languageKey), language);
        const auto english = qScopeGuard([] {
            QtTranslation::setFolder(QString());
            QtTranslation::apply(QStringLiteral("en"));
            Translator::instance()->currentLanguage = QStringLiteral("en");
        });
        MainWindow window;
        window.init(QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.btn_Control->text(), control);
        QMessageBox box(&window);
        box.setStandardButtons(QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
    }

    void firstCloseToTrayWritesFirstOnce()
    {
        MainWindow::setTrayCheck([] { return true; });
        {
            MainWindow window;
            window.init(QString());
            window.show();
            QVERIFY(window.settings.firstRun);
            window.close();
            QVERIFY(window.isHidden());
            QVERIFY(!window.settings.firstRun);
            QSettings file(ini(), QSettings::IniFormat);
            QVERIFY(file.contains(QStringLiteral("First")));
            QVERIFY(file.contains(QStringLiteral("Si")));
            QVERIFY(file.contains(QStringLiteral("St")));

            // A later close writes no "First" again.
            file.remove(QStringLiteral("First"));
            file.sync();
            window.trayShowHide();
            QVERIFY(window.isVisible());
            window.close();
            QSettings again(ini(), QSettings::IniFormat);
            QVERIFY(!again.contains(QStringLiteral("First")));
        }
        QSettings file(ini(), QSettings::IniFormat);
        file.setValue(QStringLiteral("First"), true);
        file.sync();
        MainWindow restarted;
        QVERIFY(!restarted.settings.firstRun);
    }

    void closeWithoutTrayMinimisesInstead()
    {
        MainWindow::setTrayCheck([] { return false; });
        MainWindow window;
        window.init(QString());
        window.show();
        window.close();
        QVERIFY2(!window.isHidden(), "the window was hidden with no tray to bring it back from");
        QVERIFY(window.isMinimized());
        QVERIFY(window.settings.firstRun);
        window.showApplication();
        QVERIFY(!window.isMinimized());
    }

    // A logout closes the window while the desktop saves its session: the program ends, as through Exit, its
    // window state kept, instead of hiding to the tray and holding the logout up.
    void closingAtLogoutEndsTheProgram()
    {
        MainWindow::setTrayCheck([] { return true; });
        MainWindow::setSessionEndCheck([] { return true; });
        bool ended = false;
        {
            MainWindow window;
            window.init(QString());
            window.show();
            QTimer::singleShot(0, &window, [&window] { QVERIFY(window.close()); });
            // Only the quit ends the loop; the guard keeps a fault from hanging the test.
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, &window, [] { QCoreApplication::exit(1); });
            guard.start(10000);
            ended = QCoreApplication::exec() == 0;
            MainWindow::setSessionEndCheck(nullptr);
        }
        QVERIFY2(ended, "the program went on after the logout closed its window");
        QSettings file(ini(), QSettings::IniFormat);
        QVERIFY(file.contains(QStringLiteral("Si")));
        QVERIFY2(!file.contains(QStringLiteral("First")), "the logout was taken for a close to the tray");
    }

    void storedGeometryComesBack()
    {
        QRect placed;
        {
            MainWindow window;
            window.setGeometry(50, 60, 640, 510);
            placed = window.geometry();
            // Quit inside the application's loop, as the user does: a quit outside it would make every later
            // exec() of this program return at once.
            QTimer::singleShot(0, &window, &MainWindow::appQuit);
            QCoreApplication::exec();
        }
        MainWindow again;
        QCOMPARE(again.geometry(), placed);
    }

    void bookButtonsFromTheBooksFolder()
    {
        makeBook(books(), QStringLiteral("b"), BookFolder::databaseFile);
        makeBook(books(), QStringLiteral("A"), BookFolder::settingsFile);
        makeBook(books(), BookFolder::importFolder, BookFolder::databaseFile);
        makeBook(books(), QStringLiteral("c"), BookFolder::settingsFile, int(BookFolder::BookKind::Network));
        makeBook(books(), QStringLiteral("d"), BookFolder::settingsFile, int(BookFolder::BookKind::Connection));
        makeBook(books(), QStringLiteral("e"), BookFolder::settingsFile, 7);
        makeBook(books(), QStringLiteral("Tom & Jerry"), BookFolder::databaseFile);
        QDir(books()).mkpath(QStringLiteral("empty folder"));

        MainWindow window;
        window.init(QString());
        window.show();
        QVERIFY(
            !window.popup->isVisible() || window.popup->text() != QStringLiteral("Go to Control to create first book"));
        const QList<QToolButton*> buttons = bookButtons(window);
        QStringList names;
        QStringList icons;
        for (QToolButton* button : buttons) {
            names << MainWindow::bookButtonName(button);
            icons << button->property("iconSource").toString();
            QCOMPARE(button->objectName(), QStringLiteral("tool_"));
            QVERIFY(button->isCheckable());
            QVERIFY2(!button->icon().isNull(), "a book button without icon");
        }
        QCOMPARE(names,
            QStringList({ QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                QStringLiteral("e"), QStringLiteral("Tom & Jerry") }));
        QCOMPARE(icons,
            QStringList({ QStringLiteral(":/book/img/book/book.png"), QStringLiteral(":/book/img/book/book.png"),
                QStringLiteral(":/book/img/book/net.png"), QStringLiteral(":/book/img/book/connect.png"),
                QStringLiteral(":/book/img/book/book.png"), QStringLiteral(":/book/img/book/book.png") }));
        QCOMPARE(window.bookCount, 6);

        // The "&" shows as it is and the button still stands for the book's own name.
        QToolButton* ampersand = buttons.last();
        QCOMPARE(ampersand->text(), QStringLiteral("Tom && Jerry"));
        QTest::mouseClick(ampersand, Qt::LeftButton);
        QCOMPARE(window.currentBook(), QStringLiteral("Tom & Jerry"));
        QVERIFY(ampersand->isChecked());
        QCOMPARE(window.btn_Up->title(), QStringLiteral("Tom & Jerry"));
        QCOMPARE(window.btn_Up->textFormat(), Qt::PlainText);

        // A click on the open book's button keeps it checked.
        QTest::mouseClick(ampersand, Qt::LeftButton);
        QVERIFY(ampersand->isChecked());
        QCOMPARE(window.currentBook(), QStringLiteral("Tom & Jerry"));

        // All buttons and the column are as wide as the widest button.
        const int width = buttons.first()->width();
        for (QToolButton* button : buttons)
            QCOMPARE(button->width(), width);
        QCOMPARE(window.booksColumnWidth(), width);
    }

    // A name as long as a book's properties take (64 characters) is elided on its button, whole in its tooltip and
    // to a screen reader, and the column does not grow with it; a name of everyday length shows whole.
    void longBookNameIsElided_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("English") << QStringLiteral("Notes of the regional office on suppliers, orders and deliveries");
        QTest::newRow("Russian") << QString::fromUtf8(
            "Заметки регионального отдела о поставщиках, заказах и поставках!");
    }
    void longBookNameIsElided()
    {
        QFETCH(QString, name);
        QCOMPARE(name.size(), 64);
        makeBook(books(), name, BookFolder::databaseFile);
        makeBook(books(), QStringLiteral("Remote archive"), BookFolder::databaseFile);
        MainWindow window;
        window.resize(1280, 800);
        window.init(QString());
        window.show();
        const QList<QToolButton*> buttons = bookButtons(window);
        QCOMPARE(buttons.size(), 2);
        QToolButton* longOne = MainWindow::bookButtonName(buttons.first()) == name ? buttons.first() : buttons.last();
        QToolButton* shortOne = longOne == buttons.first() ? buttons.last() : buttons.first();

        QVERIFY2(longOne->text() != name && longOne->text().contains(QChar(0x2026)), qPrintable(longOne->text()));
        QCOMPARE(longOne->toolTip(), name);
        QCOMPARE(QAccessible::queryAccessibleInterface(longOne)->text(QAccessible::Name), name);
        QCOMPARE(shortOne->text(), QStringLiteral("Remote archive"));
        QCOMPARE(shortOne->toolTip(), QString());
        const int nameWidth = QFontMetrics(longOne->font()).horizontalAdvance(name);
        QVERIFY2(window.booksColumnWidth() < nameWidth,
            qPrintable(
                QStringLiteral("column %1 px for a name of %2 px").arg(window.booksColumnWidth()).arg(nameWidth)));
        for (QToolButton* button : buttons)
            QCOMPARE(button->width(), window.booksColumnWidth());

        // The button stands for the whole name.
        QTest::mouseClick(longOne, Qt::LeftButton);
        QCOMPARE(window.currentBook(), name);
        QVERIFY(longOne->isChecked());

        // The tool bar's title shows the name whole where it fits; in a narrow window it is elided and the Tools
        // button stays on the bar, not behind its extension arrow.
        QCOMPARE(window.btn_Up->title(), name);
        QTRY_COMPARE(window.btn_Up->text(), name);
        QVERIFY2(window.btn_Up->styleSheet().contains(styleHeaderLabel(window.settings.theme)),
            qPrintable(window.btn_Up->styleSheet()));
        QCOMPARE(window.btn_Up->toolTip(), QString());
        window.resize(560, 800);
        QTRY_VERIFY2(window.btn_Up->text().contains(QChar(0x2026)),
            qPrintable(QStringLiteral("%1 in %2 of %3 px")
                           .arg(window.btn_Up->text())
                           .arg(window.btn_Up->width())
                           .arg(window.width())));
        QCOMPARE(window.btn_Up->toolTip(), name);
        QTRY_VERIFY(window.btn_Settings->isVisible());
        const QRect tools(window.btn_Settings->mapTo(window.toolBar, QPoint()), window.btn_Settings->size());
        QVERIFY2(window.toolBar->rect().contains(tools), "the Tools button is outside the tool bar");
        window.closeBook(window.currentBook());
        QCOMPARE(window.btn_Up->text(), QString());
        QCOMPARE(window.btn_Up->toolTip(), QString());
    }

    // The interface language stored in the settings decides every title, whatever language the system locale
    // would give; with none stored, the locale decides and the choice is stored.
    void titlesInTheChosenLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("language");
        const QString english = QStringLiteral("Pelvanor 1.0.4");
        const QString russian = QStringLiteral("Книга Велк 1.0.4");
        QTest::newRow("English chosen, Russian locale") << "en" << int(QLocale::Russian) << english << "Events"
                                                        << "en";
        QTest::newRow("Russian chosen, English locale") << "ru" << int(QLocale::English) << russian << "События"
                                                        << "ru";
        QTest::newRow("Polish chosen, Russian locale") << "pl" << int(QLocale::Russian) << english << "Events"
                                                       << "pl";
        QTest::newRow("none stored, Russian locale") << QString() << int(QLocale::Russian) << russian << "События"
                                                     << "ru";
        QTest::newRow("none stored, German locale") << QString() << int(QLocale::German) << russian << "События"
                                                    << "ru";
        QTest::newRow("none stored, English locale") << QString() << int(QLocale::English) << english << "Events"
                                                     << "en";
    }

    void titlesInTheChosenLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(int, locale);
        QFETCH(QString, title);
        QFETCH(QString, events);
        QFETCH(QString, language);
        if (!stored.isNull())
            Settings::writeValue(ini(), QStringLiteral("Lg"), stored);
        const QLocale systemLocale(QLocale::Language(locale), QLocale::AnyCountry);
        QLocale::setDefault(systemLocale);
        // As the program starts: the Translator begins with the locale's language.
        translator.currentLanguage = Settings::languageCodeFor(systemLocale.language());
        MainWindowParts::eventsList = [](MainWindow* window) { return new titledEventsList(window); };
        MainWindow::setTrayCheck([] { return true; });
        {
            MainWindow window;
            window.init(QString());
            QCOMPARE(window.QWidget::windowTitle(), title);
            QCOMPARE(window.eventsDialog->windowTitle(), events);
            QCOMPARE(window.trayIcon->toolTip(), title);
            QCOMPARE(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("Lg")).toString(),
                stored.isNull() ? language : stored);
            // A connection that fails before its login puts the program's title back: in the same language.
            window.setNetStatus(0, false);
            QCOMPARE(window.QWidget::windowTitle(), title);
        }
        MainWindowParts::eventsList = {};
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        translator.currentLanguage = QStringLiteral("en");
    }

    // However a book button is activated, by mouse, by key or through the accessibility bus (a screen reader's
    // Toggle or Press action), its book opens; the buttons keep the names a screen reader reads.
    void bookButtonOpensOnEveryActivation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse click") << "mouse";
        QTest::newRow("space key") << "key";
        QTest::newRow("accessible toggle") << "toggle";
        QTest::newRow("accessible press") << "press";
    }

    void bookButtonOpensOnEveryActivation()
    {
        QFETCH(QString, how);
        makeBook(books(), QStringLiteral("Diary"), BookFolder::databaseFile);
        makeBook(books(), QStringLiteral("Tom & Jerry"), BookFolder::databaseFile);
        MainWindow window;
        window.init(QString());
        window.show();
        const QList<QToolButton*> buttons = bookButtons(window);
        QCOMPARE(buttons.size(), 2);
        QToolButton* diary = buttons.first();
        QToolButton* other = buttons.last();
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(other);
        QVERIFY(access && access->actionInterface());
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("Tom & Jerry"));
        QCOMPARE(QAccessible::queryAccessibleInterface(diary)->text(QAccessible::Name), QStringLiteral("Diary"));
        QVERIFY(access->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

        QTest::mouseClick(diary, Qt::LeftButton);
        QCOMPARE(window.currentBook(), QStringLiteral("Diary"));
        if (how == QLatin1String("mouse"))
            QTest::mouseClick(other, Qt::LeftButton);
        else if (how == QLatin1String("key"))
            QTest::keyClick(other, Qt::Key_Space);
        else if (how == QLatin1String("toggle"))
            access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        else
            access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(window.currentBook(), QStringLiteral("Tom & Jerry"));
        QVERIFY(other->isChecked());
        QVERIFY(!diary->isChecked());

        // Toggling the open book's button off through the bus leaves it open and checked.
        access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(other->isChecked());
        QCOMPARE(window.currentBook(), QStringLiteral("Tom & Jerry"));

        const QList<QPair<QWidget*, QString>> named { { window.btn_Control, QStringLiteral("Control") },
            { window.btn_Events, QStringLiteral("Events") }, { window.btn_Settings, QStringLiteral("Tools") } };
        for (const auto& item : named)
            QCOMPARE(QAccessible::queryAccessibleInterface(item.first)->text(QAccessible::Name), item.second);
        window.closeBook(window.currentBook());
    }

    void catalogueSwitch()
    {
        MainWindowParts::catalogue = [](MainWindow* window) { return new CataloguePageDouble(window); };
        MainWindow window;
        window.init(QString());
        window.show();
        auto* catalogue = static_cast<CataloguePageDouble*>(window.booksPage);

        // Leaving the catalogue with no books keeps it.
        QTest::mouseClick(window.btn_Control, Qt::LeftButton);
        QVERIFY(window.btn_Control->isChecked());
        QVERIFY(catalogue->isVisible());
        QCOMPARE(window.booksColumnWidth(), 0);
        QCOMPARE(catalogue->hints, QStringList({ QString() }));
        QTest::mouseClick(window.btn_Control, Qt::LeftButton);
        QVERIFY(window.btn_Control->isChecked());
        QVERIFY(catalogue->isVisible());

        // With a book the catalogue opens the selected one.
        makeBook(books(), QStringLiteral("Diary"), BookFolder::databaseFile);
        catalogue->selected = QStringLiteral("Diary");
        QTest::mouseClick(window.btn_Control, Qt::LeftButton);
        QVERIFY(!window.btn_Control->isChecked());
        QCOMPARE(window.bookCount, 1);
        QCOMPARE(window.currentBook(), QStringLiteral("Diary"));
        QVERIFY(window.booksColumnWidth() > 0);
        QVERIFY(!catalogue->isVisible());
        QVERIFY(window.btn_Control->isEnabled());
    }

    void messageKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::newRow("error") << 0 << QStringLiteral("Pelvanor 1.0.4") << int(QMessageBox::Critical);
        QTest::newRow("warning") << 1 << QStringLiteral("Warning") << int(QMessageBox::Warning);
        QTest::newRow("information") << 2 << QStringLiteral("Information") << int(QMessageBox::Information);
        QTest::newRow("other kind") << 3 << QStringLiteral("Information") << int(QMessageBox::Information);
        QTest::newRow("alert") << 4 << QStringLiteral("Alert") << int(QMessageBox::NoIcon);
    }

    void messageKinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(int, icon);
        MainWindow window;
        QString seenTitle;
        QString seenText;
        int seenIcon = -1;
        bool hasPixmap = false;
        bool onlyOk = false;
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            hasPixmap = !box->iconPixmap().isNull();
            onlyOk = box->standardButtons() == QMessageBox::StandardButtons(QMessageBox::Ok);
            return int(QMessageBox::Ok);
        });
        window.showMessage(QStringLiteral("Something happened"), kind);
        QCOMPARE(seenTitle, title);
        QCOMPARE(seenText, QStringLiteral("Something happened"));
        QCOMPARE(seenIcon, icon);
        QVERIFY2(hasPixmap, "a message box without its picture");
        QVERIFY(onlyOk);
        answerWithDefaults();
    }

    // A box of a short text is still wide enough for its title beside a frame's icon and three buttons, through
    // its own exec() as through the test's answerer.
    void shortBoxesHaveRoomForTheirTitle_data()
    {
        QTest::addColumn<bool>("throughExec");
        QTest::newRow("its own exec") << true;
        QTest::newRow("answered") << false;
    }

    void shortBoxesHaveRoomForTheirTitle()
    {
        QFETCH(bool, throughExec);
        const QString title = QStringLiteral("Предупреждение");
        MainWindow window;
        int width = 0;
        const auto measure = [&width](QMessageBox* box) {
            width = box->width();
            QTest::keyClick(box, Qt::Key_Return);
        };
        if (throughExec) {
            const RealDialogs real([](QDialog*) { return int(QMessageBox::Ok); });
            ModalDriver user;
            user.then<QMessageBox>(measure);
            window.messageBox(title, QStringLiteral("Done."), 1, nullptr);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
        } else {
            MainWindow::setDialogAnswerer([&](QDialog* dialog) {
                measure(qobject_cast<QMessageBox*>(dialog));
                return int(QMessageBox::Ok);
            });
            window.messageBox(title, QStringLiteral("Done."), 1, nullptr);
            answerWithDefaults();
        }
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        font.setBold(true);
        const int frameButtons = 100;
        QVERIFY2(
            width >= QFontMetrics(font).horizontalAdvance(title) + frameButtons, qPrintable(QString::number(width)));
    }

    void questionAnswers_data()
    {
        QTest::addColumn<bool>("defaultYes");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("Escape with Yes the default") << true << int(Qt::Key_Escape) << int(QMessageBox::No);
        QTest::newRow("Escape with No the default") << false << int(Qt::Key_Escape) << int(QMessageBox::No);
        QTest::newRow("Enter with Yes the default") << true << int(Qt::Key_Return) << int(QMessageBox::Yes);
        QTest::newRow("Enter with No the default") << false << int(Qt::Key_Return) << int(QMessageBox::No);
    }

    void questionAnswers()
    {
        QFETCH(bool, defaultYes);
        QFETCH(int, key);
        QFETCH(int, expected);
        MainWindow window;
        QStringList buttonTexts;
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            for (QAbstractButton* button : box->buttons())
                buttonTexts << button->text();
            QTest::keyClick(box, Qt::Key(key));
            return box->result();
        });
        QCOMPARE(window.askYesNo(QStringLiteral("Title"), QStringLiteral("Sure?"), defaultYes), expected);
        buttonTexts.sort();
        QCOMPARE(buttonTexts, QStringList({ QStringLiteral("No"), QStringLiteral("Yes") }));
        answerWithDefaults();
    }

    // The buttons of a message and of a question, through their own exec(), read in the interface language: a
    // Russian reader once met Qt's Latin "OK" under a Russian text.
    void boxButtonsSpeakTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("isQuestion");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("Russian message") << QStringLiteral("ru") << false << QStringList { QStringLiteral("ОК") };
        QTest::newRow("Russian question")
            << QStringLiteral("ru") << true << QStringList { QStringLiteral("Да"), QStringLiteral("Нет") };
        QTest::newRow("English message") << QStringLiteral("en") << false << QStringList { QStringLiteral("OK") };
        QTest::newRow("English question")
            << QStringLiteral("en") << true << QStringList { QStringLiteral("Yes"), QStringLiteral("No") };
    }
    void boxButtonsSpeakTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, isQuestion);
        QFETCH(QStringList, buttons);
        MainWindow window;
        translator.currentLanguage = language;
        QStringList shown;
        const RealDialogs real([](QDialog*) { return int(QMessageBox::Ok); });
        ModalDriver user;
        user.then<QMessageBox>([&shown](QMessageBox* box) {
            for (const QMessageBox::StandardButton kind : { QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No })
                if (QAbstractButton* button = box->button(kind))
                    shown << button->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        if (isQuestion)
            window.askYesNo(QStringLiteral("Title"), QStringLiteral("Sure?"), true);
        else
            window.messageBox(QStringLiteral("Title"), QStringLiteral("Done."), 2, nullptr);
        translator.currentLanguage = QStringLiteral("en");
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(shown, buttons);
    }

    void busyOverlayFreezesTheWindow()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        panelProgress::setFadeInterval(24 * 60 * 60 * 1000);
        const QSize size = window.size();
        window.showProgress(true, false, false);
        QVERIFY(window.progress->isVisible());
        QCOMPARE(window.progress->geometry(), QRect(QPoint(0, 0), size));
        QCOMPARE(window.progress->labelText(), QString());
        window.setProgressText(QStringLiteral("Loading data..."));
        QCOMPARE(window.progress->labelText(), QStringLiteral("Loading data..."));
        window.resize(size + QSize(100, 80));
        QCOMPARE(window.size(), size);
        window.hideProgress();
        QVERIFY(!window.progress->isVisible());
        window.resize(size + QSize(100, 80));
        QCOMPARE(window.size(), size + QSize(100, 80));
        panelProgress::setFadeInterval(panelProgress::defaultFadeInterval);
    }

    // The overlay over a maximised or full-screen window leaves it so: pinned to its size, the window manager
    // would take it out of that state and the geometry left would be saved for the next start.
    void busyOverlayKeepsTheWindowState_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("normal") << int(Qt::WindowNoState);
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
    }
    void busyOverlayKeepsTheWindowState()
    {
        QFETCH(int, state);
        MainWindow window;
        window.init(QString());
        window.setWindowState(Qt::WindowState(state));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        panelProgress::setFadeInterval(24 * 60 * 60 * 1000);
        const QRect geometry = window.geometry();
        const Qt::WindowStates before = window.windowState();
        const bool isNormal = state == int(Qt::WindowNoState);
        window.showProgress(true, false, false);
        QCOMPARE(window.windowState(), before);
        QCOMPARE(window.geometry(), geometry);
        QCOMPARE(window.progress->geometry(), QRect(QPoint(0, 0), geometry.size()));
        QVERIFY2((window.maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) != isNormal,
            "only a window in its normal state is pinned to its size");
        if (!isNormal) {
            // The window manager may still resize it meanwhile: the overlay follows.
            window.showNormal();
            QTRY_COMPARE(window.progress->geometry(), QRect(QPoint(0, 0), window.size()));
            window.setWindowState(Qt::WindowState(state));
            QTRY_COMPARE(window.geometry(), geometry);
        }
        window.hideProgress();
        QCOMPARE(window.windowState(), before);
        QCOMPARE(window.geometry(), geometry);
        QVERIFY(!window.progress->isVisible());
        panelProgress::setFadeInterval(panelProgress::defaultFadeInterval);
    }

    void commandLineArgumentLiftsTheMinimumSize()
    {
        MainWindow window;
        window.init(QStringLiteral("small"));
        QCOMPARE(window.minimumSize(), QSize(0, 0));
    }

    void popupService()
    {
        MainWindow window;
        window.showPopup(QStringLiteral("Notice"), 300, 100, 60000, false);
        QCOMPARE(window.popup->geometry().topLeft(), QPoint(300, 136));
        window.hidePopup();
        QTRY_VERIFY(!window.popup->isVisible());
    }

    void trayBalloonShowsPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("Pelvanor is now in your system tray");
        QTest::newRow("markup in a name") << QStringLiteral("Due: <b>Tom & Jerry</b>");
        QTest::newRow("ampersand only") << QStringLiteral("Tom & Jerry");
    }

    void trayBalloonShowsPlainText()
    {
        QFETCH(QString, text);
        const QString shown = MainWindow::trayBalloonText(text);
        if (Qt::mightBeRichText(shown)) {
            QTextDocument document;
            document.setHtml(shown);
            QCOMPARE(document.toPlainText(), text);
        } else {
            QCOMPARE(shown, text);
        }
    }

    void bookFolders()
    {
        MainWindow window;
        const QDir booksFolder(window.booksPath);
        // A missing folder stays missing; the books folder never stands in for it.
        const QDir missing = window.bookDir(QStringLiteral("missing"), false);
        QVERIFY(!missing.exists());
        QCOMPARE(missing.absolutePath(), booksFolder.absoluteFilePath("missing"));
        QVERIFY(!booksFolder.exists(QStringLiteral("missing")));
        QCOMPARE(window.bookDir(QStringLiteral("New"), true).absolutePath(), booksFolder.absoluteFilePath("New"));
        QVERIFY(booksFolder.exists(QStringLiteral("New")));
        // A name that leads out of the books folder is no book folder, nor the books folder itself.
        for (const QString& name : { QStringLiteral("../outside"), QStringLiteral(""), QStringLiteral("..") }) {
            const QDir none = window.bookDir(name, true);
            QVERIFY2(!none.exists(), qPrintable(name));
            QVERIFY(none.absolutePath() != booksFolder.absolutePath());
            QVERIFY(!QDir(none.absolutePath()).mkpath(QStringLiteral(".")));
        }
        QVERIFY(!QDir(program.path()).exists(QStringLiteral("outside")));
        QCOMPARE(MainWindow::mainIniPath(), QDir(program.path()).filePath(BookFolder::programSettingsFile));
    }

    // The book store reports through BookShell; while a window lives, that is the window's own message box,
    // books folder and settings, and the quiet default again once it is gone.
    void bookStoreReachesTheWindow()
    {
        QString seenText;
        {
            MainWindow window;
            MainWindow::setDialogAnswerer([&](QDialog* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog))
                    seenText = box->text();
                return int(QMessageBox::Ok);
            });
            BookShell* shell = BookShell::instance();
            shell->showMessage(BookShell::Error, QString(), QStringLiteral("Optimization failed."));
            QCOMPARE(seenText, QStringLiteral("Optimization failed."));
            // From another thread the box waits for the window's: no widget is made off it.
            QThread* boxThread = nullptr;
            MainWindow::setDialogAnswerer([&](QDialog* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    seenText = box->text();
                    boxThread = QThread::currentThread();
                }
                return int(QMessageBox::Ok);
            });
            std::unique_ptr<QThread> worker(QThread::create(
                [shell] { shell->showMessage(BookShell::Error, QString(), QStringLiteral("from a worker")); }));
            worker->start();
            QVERIFY(worker->wait(10000));
            QTRY_COMPARE(seenText, QStringLiteral("from a worker"));
            QCOMPARE(boxThread, window.thread());
            QCOMPARE(shell->bookDir(QStringLiteral("Diary"), true),
                QDir(window.booksPath).absoluteFilePath(QStringLiteral("Diary")));
            QCOMPARE(shell->programDir(), Settings::programFolder());
            window.settings.log = true;
            QVERIFY(shell->isLogOn());
            window.settings.log = false;
            QVERIFY(!shell->isLogOn());
        }
        seenText.clear();
        BookShell::instance()->showMessage(BookShell::Error, QString(), QStringLiteral("after the window"));
        QVERIFY2(seenText.isEmpty(), "a book-store message reached a window that is gone");
        answerWithDefaults();
    }
};

QTEST_MAIN(TestMainWindow)
#include "testMainWindow.moc"
