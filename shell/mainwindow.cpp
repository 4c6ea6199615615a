#include "mainwindow.h"
#include "booksession.h"
#include "bookstore/bookfolder.h"
#include "bookstore/booktables.h"
#include "bookstore/germ.h"
#include "encipheredtexts.h"
#include "filechooser.h"
#include "formloop.h"
#include "mainwindowbookshell.h"
#include "mainwindowservices.h"
#include "modalabout.h"
#include "modaloptions.h"
#include "panelprogress.h"
#include "popup.h"
#include "qttranslation.h"
#include "sharing/frame/packet32.h"
#include "storage/textlookup.h"
#include "translator.h"
#include "ui_mainwindow.h"
#include "usefulfunctions.h"
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDrag>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {
// How often long work on the window's thread lets the window go on: often enough for a drag's source, which
// waits for the window's answer, and for the overlay to be painted.
constexpr qint64 mwWorkingEventsMs = 25;
const QString mwControlIcon = QStringLiteral(":/ctrl/img/ctrl/books.png");
const QString mwEventsIcon = QStringLiteral(":/field/img/field/field_bell.png");
const QString mwToolsIcon = QStringLiteral(":/ctrl/img/ctrl/settings.png");
const QString mwToolsIconSource = QStringLiteral(":/tool/img/tool/tools.png");
const QString mwTrayIcon = QStringLiteral(":/img/img/tamvo_tray.png");
const QString mwAlertIcon = QStringLiteral(":/img/img/alert.png");
const QString mwBookIcon = QStringLiteral(":/book/img/book/book.png");
const QString mwNetBookIcon = QStringLiteral(":/book/img/book/net.png");
const QString mwConnectionIcon = QStringLiteral(":/book/img/book/connect.png");
const QString mwBookButtonName = QStringLiteral("tool_");
const char* const mwIconSourceProperty = "iconSource";
const char* const mwBookNameProperty = "bookName";
// The help address, enciphered with the program's string cipher.
const QString mwHelpAddress = QLatin1String(EncipheredTexts::helpAddress);
// Where the folder of a name that is no book's points: inside the read-only resources, so nothing exists there
// and nothing can be made there.
const QString mwNoFolder = QStringLiteral(":/no-book-folder");
constexpr int mwToolbarExtraHeight = 6;
constexpr int mwColumnSpacing = 6;
int mwFirstHintMs = MainWindow::firstHintDefaultMs;
constexpr int mwFirstHintDx = 10;
constexpr int mwFirstHintDy = 51;
constexpr int mwPopupDy = 36;
constexpr int mwBalloonMs = 3000;
// The most of a book's name a book button shows, in average characters of its font: a longer name (the properties
// take 64 characters, a connection's 100) would widen the whole column and squeeze the book's panes.
constexpr int mwBookNameMostChars = 24;

MainWindow::DialogAnswerer mwAnswerer;
MainWindow::TrayCheck mwTrayCheck;
MainWindow::SessionEndCheck mwSessionEndCheck;

// A message box is as wide as its text, and Qt leaves its title only 50 pixels beside it; a window manager
// that puts an icon and three buttons there cuts a short box's title ("Предуп…ждение"). The room is made once
// the box is set up, since each change of its icon or texts builds its layout afresh.
constexpr int mwTitleFrameRoom = 120;

void makeRoomForTitle(QDialog* dialog)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    auto* grid = box ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
    if (!grid)
        return;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(box->windowTitle()) + mwTitleFrameRoom;
    // In the first row beside what stands there, so that the box grows no taller.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0, 1, grid->columnCount());
}
} // namespace

// ---- construction ----

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    workingEventsPaceMs = mwWorkingEventsMs;
    ui->setupUi(this);
    // Closing the window only hides it, and the program ends through Exit: Qt would otherwise end it when the
    // last window shown closes, such as a record editor whose save is answered once the window is in the tray.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The stored interface language goes first: every text made from here on, the title and the events
    // window's included, is made in it, whatever language the system locale would give.
    settings.load(mainIniPath());
    Translator::instance()->currentLanguage = settings.lang;
    QtTranslation::apply(settings.lang);

    bookStoreShell = new MainWindowBookShell(this);
    windowServices = new MainWindowServices(this);
    session = new BookSession(this, *windowServices);

    if (MainWindowParts::eventsList) {
        eventsDialog = MainWindowParts::eventsList(this);
        connect(eventsDialog, &QDialog::finished, this, &MainWindow::dlgEventsFinished);
        eventsDialog->hide();
    }

    setWindowTitle(MainWindow::windowTitle());
    usefulFunctions* utility = usefulFunctions::instance();
    utility->theme = settings.theme;
    utility->setFont(settings.fontFamily, int(settings.fontSize));

    if (!settings.geometry.isEmpty()) {
        restoreGeometry(settings.geometry);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(area.width() / 2, area.height() / 2);
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
    restoreState(settings.windowState, 0);

    qApp->setStyleSheet(settings.styleSheet());
    qApp->setPalette(settings.palette());

    lastPath = settings.lastPath;
    if (lastPath.isEmpty() || !QDir(lastPath).exists()) {
        QDir parentOfProgram(programFolder());
        parentOfProgram.cdUp();
        lastPath = parentOfProgram.absolutePath();
    }

    QDir program(programFolder());
    if (!program.exists(BookFolder::booksFolder))
        program.mkpath(BookFolder::booksFolder);
    booksPath = QDir(program.filePath(BookFolder::booksFolder)).absolutePath();

    buildToolBar();
    applyIconSizes();

    popup = new PopUp(this);
    rebuildBookButtons();

    // Placed once the window is shown: its place before then is not the one the window manager gives it.
    isFirstHintDue = bookCount < 1;
}

MainWindow::~MainWindow()
{
    session->shutdown();
    delete toolsMenu;
    delete bookStoreShell;
    delete windowServices;
    delete ui;
}

void MainWindow::init(QString arg)
{
    createTray();
    progress = new panelProgress(this);
    // While a network book opens or waits for its host's answers the window runs on under the overlay: the book
    // buttons stay usable, so that another book can be chosen meanwhile.
    progress->leaveUncovered(ui->scrollArea);
    progress->hide();

    session->init();

    if (MainWindowParts::catalogue) {
        booksPage = MainWindowParts::catalogue(this);
        ui->mainLayout->addWidget(booksPage, 1);
        booksPage->hide();
        if (QAbstractButton* button = booksPage->passwordButton())
            connect(button, &QAbstractButton::clicked, session, &BookSession::btnPasswordClicked);
        if (ReminderScanner* scanner = booksPage->reminders())
            connect(scanner, &ReminderScanner::DueFound, session, &BookSession::updateEvents);
    }
    showHome();
    Settings::removeObsoleteKeys(mainIniPath());
    templateIcon = QIcon(usefulFunctions::templateIcon(QList<int> { Enums::FT_String }));
    // The catalogue reads every book at its start: the window comes up first. A timer of no interval fires once
    // the events waiting are handled, the paint of what was laid out here among them (QTimer::singleShot(0)
    // would post a call that goes before the paint).
    if (booksPage) {
        auto* pageStart = new QTimer(this);
        pageStart->setSingleShot(true);
        connect(pageStart, &QTimer::timeout, booksPage, &CataloguePage::start);
        connect(pageStart, &QTimer::timeout, pageStart, &QObject::deleteLater);
        pageStart->start(0);
    }

    if (!arg.isEmpty())
        hideProgress();
}

QString MainWindow::windowTitle()
{
    return TextLookup::tr(QStringLiteral("Pelvanor")) + QLatin1Char(' ') + QLatin1String(versionText);
}

QToolButton* MainWindow::makeToolButton(
    const QString& name, const QString& text, const QString& icon, const QString& iconSource)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(QIcon(icon));
    // The source that applyIconSizes scales when the icon has no picture of the size asked for.
    button->setProperty(mwIconSourceProperty, iconSource);
    button->setToolButtonStyle(Qt::ToolButtonStyle(settings.toolButtonStyle));
    button->setIconSize(settings.iconSize);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return button;
}

QMenu* MainWindow::makeToolsMenu()
{
    auto* menu = new QMenu();
    QAction* actionSettings = new QAction(TextLookup::tr(QStringLiteral("Settings")), this);
    connect(actionSettings, &QAction::triggered, this, &MainWindow::openSettings);
    QAction* actionHelp = new QAction(TextLookup::tr(QStringLiteral("Help")), this);
    connect(actionHelp, &QAction::triggered, this, &MainWindow::openOnlineHelp);
    QAction* actionAbout = new QAction(TextLookup::tr(QStringLiteral("About")), this);
    connect(actionAbout, &QAction::triggered, this, &MainWindow::openAbout);
    QAction* actionExit = new QAction(TextLookup::tr(QStringLiteral("Exit")), this);
    connect(actionExit, &QAction::triggered, this, &MainWindow::btnExitClicked);
    menu->addAction(actionSettings);
    menu->addAction(actionHelp);
    menu->addAction(actionAbout);
    menu->addSeparator();
    menu->addAction(actionExit);
    return menu;
}

void MainWindow::buildToolBar()
{
    if (toolBar) {
        removeToolBar(toolBar);
        delete toolBar;
        toolBar = nullptr;
    }
    delete toolsMenu;
    toolsMenu = nullptr;

    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonStyle(settings.toolButtonStyle));
    toolBar->setIconSize(settings.iconSize);
    toolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    addToolBar(Qt::TopToolBarArea, toolBar);

    btn_Control = makeToolButton(
        QStringLiteral("btn_Control"), TextLookup::tr(QStringLiteral("Control")), mwControlIcon, mwControlIcon);
    btn_Control->setCheckable(true);
    connect(btn_Control, &QAbstractButton::clicked, this, &MainWindow::btnControlClicked);
    // The toolbar takes its height from this button at its natural size; then it fills the toolbar.
    btn_Control->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    btn_Control->adjustSize();
    toolBar->addWidget(btn_Control);
    toolBar->setFixedHeight(btn_Control->height() + mwToolbarExtraHeight);
    btn_Control->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    btn_Events = makeToolButton(
        QStringLiteral("btn_Events"), TextLookup::tr(QStringLiteral("Events")), mwEventsIcon, mwEventsIcon);
    btn_Events->setCheckable(true);
    connect(btn_Events, &QAbstractButton::clicked, this, &MainWindow::btnEventsClicked);
    btn_Events->setEnabled(false);
    toolBar->addWidget(btn_Events);

    btn_Up = new TitleLabel(this);
    btn_Up->setObjectName(QStringLiteral("btn_Up"));
    btn_Up->setAlignment(Qt::AlignCenter);
    btn_Up->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; } "));
    btn_Up->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btn_Up->setFixedHeight(btn_Control->height());
    toolBar->addWidget(btn_Up);

    // The stored source of the Tools icon is not in the resources; fall back to the icon it shows.
    btn_Settings = makeToolButton(QStringLiteral("btn_Settings"), TextLookup::tr(QStringLiteral("Tools")), mwToolsIcon,
        QFile::exists(mwToolsIconSource) ? mwToolsIconSource : mwToolsIcon);
    btn_Settings->setPopupMode(QToolButton::InstantPopup);
    toolsMenu = makeToolsMenu();
    btn_Settings->setMenu(toolsMenu);
    toolBar->addWidget(btn_Settings);

    usefulFunctions* utility = usefulFunctions::instance();
    utility->styleLayout(toolBar->layout());
    btn_Control->adjustSize();
    btn_Up->setFixedHeight(btn_Control->height());
    utility->scaleButtonIcons(settings.toolButtonStyle, settings.iconSize, { btn_Control, btn_Settings, btn_Events });
}

void MainWindow::applyIconSizes()
{
    if (BookFormPage* form = session->bookForm())
        form->applyIconSizes();

    const QSize size = settings.iconSize;
    int width = 0;
    for (int i = 0; i < ui->layoutToolbar->count(); ++i) {
        auto* button = qobject_cast<QToolButton*>(ui->layoutToolbar->itemAt(i)->widget());
        if (!button)
            continue;
        button->setIconSize(size);
        if (button->icon().actualSize(size, QIcon::Normal, QIcon::Off).height() < size.height()) {
            const QString source = button->property(mwIconSourceProperty).toString();
            if (source.isEmpty())
                continue;
            button->setIcon(QIcon(QPixmap(source).scaledToHeight(size.height(), Qt::SmoothTransformation)));
        }
        showBookName(button);
        button->setMinimumWidth(0);
        button->setMaximumWidth(QWIDGETSIZE_MAX);
        button->adjustSize();
        width = qMax(width, button->width());
    }
    if (width != 0) {
        ui->scrollArea->setFixedWidth(width);
        ui->scrollAreaWidgetContents->setFixedWidth(width);
        savedColumnWidth = quint16(width);
        for (int i = 0; i < ui->layoutToolbar->count(); ++i) {
            if (QWidget* widget = ui->layoutToolbar->itemAt(i)->widget())
                widget->setFixedWidth(width);
        }
    }
    usefulFunctions* utility = usefulFunctions::instance();
    utility->styleLayout(ui->layoutToolbar);
    utility->scaleButtonIcons(settings.toolButtonStyle, settings.iconSize, { btn_Control, btn_Settings, btn_Events });

    toolBar->setIconSize(settings.iconSize);
    btn_Control->adjustSize();
    toolBar->setFixedHeight(btn_Control->height() + mwToolbarExtraHeight);
    toolBar->adjustSize();
    btn_Up->setFixedHeight(btn_Control->height());
}

void MainWindow::createTray()
{
    trayMenu = new QMenu(this);
    QAction* actionOpen = trayMenu->addAction(TextLookup::tr(QStringLiteral("Open")));
    connect(actionOpen, &QAction::triggered, this, &MainWindow::showApplication);
    trayMenu->addSeparator();
    QAction* actionExit = trayMenu->addAction(TextLookup::tr(QStringLiteral("Exit")));
    connect(actionExit, &QAction::triggered, this, &MainWindow::appQuit);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(mwTrayIcon));
    trayIcon->setToolTip(MainWindow::windowTitle());
    trayIcon->setContextMenu(trayMenu);
    trayIcon->show();
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
}

// ---- closing, hiding, showing, quitting ----

void MainWindow::setFirstHintTime(int ms)
{
    mwFirstHintMs = ms;
}

void MainWindow::setTrayCheck(TrayCheck check)
{
    mwTrayCheck = std::move(check);
}

bool MainWindow::hasSystemTray()
{
    return mwTrayCheck ? mwTrayCheck() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::setSessionEndCheck(SessionEndCheck check)
{
    mwSessionEndCheck = std::move(check);
}

bool MainWindow::isSessionEnding()
{
    return mwSessionEndCheck ? mwSessionEndCheck() : qApp->isSavingSession();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Qt closes every window while the desktop saves its session, and a window that stays would cancel the
    // user's logout: the program ends with the session, as through Exit.
    if (isSessionEnding()) {
        event->accept();
        appQuit();
        return;
    }
    event->ignore();
    savedWindowState = windowState();
    const bool toTray = hasSystemTray() && trayIcon;
    if (toTray) {
        hide();
        setWindowState(savedWindowState & Qt::WindowMinimized);
    } else {
        // With no tray to bring it back from, a hidden window would be out of everybody's reach.
        showMinimized();
    }
    saveWindowState();

    if (BookFormPage* form = session->bookForm(); form && form->passwordProtected)
        session->autoClose.timerAutocloseTimeout();

    if (toTray && settings.firstRun) {
        settings.firstRun = false;
        Settings::writeValue(mainIniPath(), QStringLiteral("First"), false);
        showTrayMessage(TextLookup::tr(QStringLiteral("Pelvanor is now in your system tray")), mwBalloonMs);
    }
}

void MainWindow::saveWindowState()
{
    const QString ini = mainIniPath();
    Settings::writeValue(ini, QStringLiteral("Si"), saveGeometry());
    Settings::writeValue(ini, QStringLiteral("St"), saveState(0));
    Settings::writeValue(ini, QStringLiteral("LP"), lastPath);
    Settings::writeValue(ini, QStringLiteral("Theme"), settings.nextTheme);
}

void MainWindow::appQuit()
{
    saveWindowState();
    // The open book closes as by any other road: what another program saved in a working copy goes in first.
    if (!currentBook().isEmpty())
        closeBook(currentBook());
    QCoreApplication::quit();
}

void MainWindow::btnExitClicked()
{
    appQuit();
}

void MainWindow::showApplication()
{
    setWindowState((savedWindowState & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    activateWindow();
}

void MainWindow::trayShowHide()
{
    if (isHidden() || isMinimized()) {
        setWindowState((savedWindowState & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        activateWindow();
        session->reopenAutoclosedBook();
    } else {
        hide();
    }
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        trayShowHide();
}

QString MainWindow::trayBalloonText(QString text)
{
    // Qt's own balloon guesses rich text from the content.
    return usefulFunctions::shownAsPlain(text);
}

void MainWindow::showTrayMessage(QString text, int ms)
{
    if (!trayIcon)
        return;
    trayIcon->showMessage(MainWindow::windowTitle(), trayBalloonText(text), QSystemTrayIcon::Information, ms);
}

// ---- working area ----

void MainWindow::showHome()
{
    checkBookButton(QString());
    hideMainWidgets();
    if (promoPage) {
        promoPage->show();
    } else if (MainWindowParts::homePage) {
        promoPage = MainWindowParts::homePage(this);
        ui->mainLayout->addWidget(promoPage, 0);
        promoPage->show();
    }
}

void MainWindow::hideMainWidgets()
{
    for (int i = 0; i < ui->mainLayout->count(); ++i) {
        if (QWidget* widget = ui->mainLayout->itemAt(i)->widget())
            widget->hide();
    }
}

// ---- Tools menu ----

void MainWindow::openSettings()
{
    execDialog(new modalOptions(this, &settings));
}

void MainWindow::openAbout()
{
    execDialog(new modalAbout(this));
}

void MainWindow::openOnlineHelp()
{
    const QString address = usefulFunctions::instance()->cipher.decryptText(mwHelpAddress);
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

// ---- book buttons and the catalogue switch ----

void MainWindow::showBookName(QToolButton* button)
{
    const QString name = bookButtonName(button);
    if (name.isEmpty())
        return;
    // The font the button's style sheet gives it.
    button->ensurePolished();
    const QFontMetrics metrics(button->font());
    const QString shown = metrics.elidedText(name, Qt::ElideMiddle, metrics.averageCharWidth() * mwBookNameMostChars);
    const bool isElided = shown != name;
    // The name is kept apart from the shown text: a single "&" would become a mnemonic and vanish.
    button->setText(QString(shown).replace(QLatin1Char('&'), QLatin1String("&&")));
    button->setToolTip(isElided ? usefulFunctions::shownAsPlain(name) : QString());
    button->setAccessibleName(isElided ? name : QString());
}

QString MainWindow::bookButtonName(const QWidget* button)
{
    return button ? button->property(mwBookNameProperty).toString() : QString();
}

void MainWindow::rebuildBookButtons()
{
    while (QLayoutItem* item = ui->layoutToolbar->takeAt(0)) {
        delete item->widget();
        delete item;
    }

    const QDir books(booksPath);
    for (const QString& name : BookTables::folderNames(booksPath)) {
        const QString folder = books.filePath(name);
        if (BookFolder::isWorkFolder(name) || !BookFolder::holdsEntry(folder))
            continue;
        const int kind = BookFolder::kind(folder);

        auto* button = new QToolButton(this);
        button->setObjectName(mwBookButtonName);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The name is kept apart from the shown text: a single "&" would become a mnemonic and vanish.
        button->setProperty(mwBookNameProperty, name);
        const QString iconPath = kind == int(BookFolder::BookKind::Network) ? mwNetBookIcon
            : kind == int(BookFolder::BookKind::Connection)                 ? mwConnectionIcon
                                                                            : mwBookIcon;
        const QSize size = settings.iconSize;
        QIcon icon(iconPath);
        if (icon.actualSize(size).height() < size.height())
            icon = QIcon(QPixmap(iconPath).scaledToHeight(size.height(), Qt::SmoothTransformation));
        button->setIcon(icon);
        button->setIconSize(size);
        button->setProperty(mwIconSourceProperty, iconPath);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // Every user's activation toggles the button: a click, a key, or a screen reader's Toggle action, which
        // checks the button without any click. The program's own checking is done with signals blocked.
        connect(button, &QAbstractButton::toggled, this, &MainWindow::toolBookClicked);
        ui->layoutToolbar->addWidget(button, 0);
    }
    ui->layoutToolbar->addStretch(1);

    usefulFunctions::instance()->styleLayout(ui->layoutToolbar);
    applyIconSizes();
    bookCount = ui->layoutToolbar->count() - 1;
}

void MainWindow::checkBookButton(QString name)
{
    for (int i = 0; i < ui->layoutToolbar->count(); ++i) {
        if (auto* button = qobject_cast<QToolButton*>(ui->layoutToolbar->itemAt(i)->widget())) {
            const QSignalBlocker programCheck(button);
            button->setChecked(!name.isEmpty() && bookButtonName(button) == name);
        }
    }
}

void MainWindow::setBooksColumnVisible(bool visible)
{
    if (!visible) {
        btn_Up->setTitle(QString());
        ui->layout_Form->setSpacing(0);
        savedColumnWidth = quint16(ui->scrollArea->width());
        ui->scrollArea->setFixedWidth(0);
    } else {
        ui->layout_Form->setSpacing(mwColumnSpacing);
        if (savedColumnWidth != 0)
            ui->scrollArea->setFixedWidth(savedColumnWidth);
        savedColumnWidth = 0;
    }
}

void MainWindow::toolBookClicked(bool checked)
{
    auto* button = qobject_cast<QToolButton*>(sender());
    if (!button)
        return;
    if (!checked) {
        // The open book's button stays checked: there is nothing to open or close by unchecking it.
        const QSignalBlocker programCheck(button);
        button->setChecked(true);
        return;
    }
    session->openBook(bookButtonName(button), -1, false);
}

void MainWindow::btnControlClicked(bool checked)
{
    hidePopup();
    btn_Control->setEnabled(false);
    if (checked) {
        const QString name = session->closeForCatalogue();
        setBooksColumnVisible(false);
        checkBookButton(QString());
        hideMainWidgets();
        if (booksPage) {
            booksPage->show();
            booksPage->showCreateHint(name);
        }
    } else {
        rebuildBookButtons();
        if (bookCount <= 0) {
            btn_Control->setChecked(true);
        } else if (booksPage && !booksPage->selectedEntryName().isEmpty()) {
            session->openBook(booksPage->selectedEntryName(), -1, false);
        }
    }
    btn_Control->setEnabled(true);
}

// ---- seams of the request router, the book session, reminders and auto-close ----

WindowServices& MainWindow::services() const
{
    return *windowServices;
}

WindowServices& MainWindow::services(const QObject* asker)
{
    BookFormPage* form = FormLoop::formOf(asker);
    if (!form)
        return *windowServices;
    if (!form->formServices) {
        auto* made = new MainWindowServices(this, form);
        form->formServices = made;
        // The form's widgets go before its own end: they hold the services to theirs.
        connect(form, &QObject::destroyed, [made] { delete made; });
    }
    return *form->formServices;
}

const QString& MainWindow::currentBook() const
{
    return session->currentBook();
}

BookFormPage* MainWindow::bookForm() const
{
    return session->bookForm();
}

QSqlDatabase MainWindow::bookDb() const
{
    return session->bookDb();
}

Germ* MainWindow::germ() const
{
    return session->germ();
}

QTimer* MainWindow::autocloseTimer() const
{
    return session->autocloseTimer();
}

bool MainWindow::closedByAutoclose() const
{
    return session->closedByAutoclose();
}

void MainWindow::openBook(QString name, int recId, bool openEdit)
{
    session->openBook(name, recId, openEdit);
}

void MainWindow::closeBook(QString name)
{
    session->closeBook(name);
}

bool MainWindow::isLocalBook()
{
    return session->isLocalBook();
}

void MainWindow::setAutoclose(bool on)
{
    session->setAutoclose(on);
}

void MainWindow::reloadEvents(QString bookName)
{
    session->reloadEvents(bookName);
}

QSqlDatabase MainWindow::openBookDatabase(
    QString name, bool* ok, QString password, bool showErrors, bool closeAfter, bool acceptOpen)
{
    return session->openBookDatabase(name, ok, password, showErrors, closeAfter, acceptOpen);
}

int MainWindow::bookType(QString name)
{
    return session->bookType(name);
}

bool MainWindow::checkLocalBookDrive(QString name)
{
    return session->checkLocalBookDrive(name);
}

bool MainWindow::changeBookPassword(QString name, QString oldPassword, QString newPassword, QStringList* failed)
{
    return session->changeBookPassword(name, oldPassword, newPassword, failed);
}

void MainWindow::connectNetworkBook(QString name)
{
    session->connectNetworkBook(name);
}

void MainWindow::closeNetThread(bool goodbye)
{
    session->network.closeNetThread(goodbye);
}

void MainWindow::updateEvents(QHash<QString, eventRecord> newEvents)
{
    session->updateEvents(EventCollection(newEvents));
}

void MainWindow::mergeBookEvents(QString bookName, QList<eventRecord> bookEvents)
{
    session->mergeBookEvents(bookName, bookEvents);
}

void MainWindow::removeBookEvents(QString bookName)
{
    session->removeBookEvents(bookName);
}

void MainWindow::disableEvent(QString bookName, int recId, int fieldSeq)
{
    session->disableEvent(bookName, recId, fieldSeq);
}

void MainWindow::Response(int code, QString text)
{
    session->Response(BookAnswer(code, text));
}

void MainWindow::Response(int code, QByteArray data)
{
    session->Response(BookAnswer(code, data));
}

void MainWindow::addToQueue(packet32 p)
{
    session->addToQueue(p);
}

void MainWindow::requestTimeout(QString msg)
{
    session->requestTimeout(msg);
}

void MainWindow::setNetStatus(int st, bool msgbox)
{
    session->network.setNetStatus(st, msgbox);
}

void MainWindow::btnPasswordClicked()
{
    session->btnPasswordClicked();
}

void MainWindow::btnEventsClicked(bool checked)
{
    if (!eventsDialog)
        return;
    if (checked) {
        eventsDialog->show();
        eventsDialog->placeOnScreen();
    } else {
        eventsDialog->hide();
    }
}

void MainWindow::dlgEventsFinished(int result)
{
    Q_UNUSED(result)
    btn_Events->setChecked(false);
}

void MainWindow::sendRequest(Enums::RCode rcode, QByteArray data, bool wait)
{
    session->sendRequest(rcode, data, wait);
}

void MainWindow::sendRequest(Enums::RCode rcode, QByteArray data)
{
    sendRequest(rcode, data, true);
}

void MainWindow::timerAutocloseTimeout()
{
    session->autoClose.timerAutocloseTimeout();
}

// ---- user services ----

void MainWindow::setDialogAnswerer(DialogAnswerer answerer)
{
    mwAnswerer = std::move(answerer);
}

int MainWindow::execDialog(QDialog* dialog)
{
    const FormLoop loop(dialog);
    if (!loop.isKept())
        return QDialog::Rejected;
    makeRoomForTitle(dialog);
    FileChooser::fit(qobject_cast<QFileDialog*>(dialog));
    int result = QDialog::Rejected;
    if (!mwAnswerer) {
        result = dialog->exec();
    } else {
        QPointer<QDialog> guard(dialog);
        dialog->show();
        result = mwAnswerer(dialog);
        if (guard && guard->isVisible())
            guard->done(result);
        if (guard && !guard->testAttribute(Qt::WA_DeleteOnClose))
            guard->hide();
    }
    return loop.isKept() ? result : int(QDialog::Rejected);
}

QAction* MainWindow::execMenu(QMenu* menu, const QPoint& at)
{
    const FormLoop loop(menu);
    if (!loop.isKept())
        return nullptr;
    QAction* chosen = menu->exec(at);
    return loop.isKept() ? chosen : nullptr;
}

Qt::DropAction MainWindow::execDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction)
{
    const FormLoop loop(drag);
    if (!loop.isKept())
        return Qt::IgnoreAction;
    const Qt::DropAction done = drag->exec(actions, defaultAction);
    return loop.isKept() ? done : Qt::IgnoreAction;
}

void MainWindow::showMessage(QString text, int kind, QWidget* parent)
{
    QString title;
    switch (kind) {
    case 0:
        title = MainWindow::windowTitle();
        break;
    case 1:
        title = TextLookup::tr(QStringLiteral("Warning"));
        break;
    case 4:
        title = TextLookup::tr(QStringLiteral("Alert"));
        break;
    default:
        title = TextLookup::tr(QStringLiteral("Information"));
        break;
    }
    messageBox(title, text, kind, parent);
}

void MainWindow::messageBox(QString title, QString text, int kind, QWidget* parent)
{
    QMessageBox box(parent ? parent : this);
    box.setWindowTitle(title);
    // Relays', hosts' and books' texts reach this box: a picture named in one would be read, markup shown.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (kind) {
    case 0:
        box.setIcon(QMessageBox::Critical);
        break;
    case 1:
        box.setIcon(QMessageBox::Warning);
        break;
    case 4: {
        const QPixmap alert(mwAlertIcon);
        if (alert.isNull())
            box.setIcon(QMessageBox::Warning);
        else
            box.setIconPixmap(alert);
        break;
    }
    default:
        box.setIcon(QMessageBox::Information);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    // Qt's Russian texts keep the Latin "OK"; a Russian reader expects the Cyrillic one.
    box.setButtonText(QMessageBox::Ok, TextLookup::tr(QStringLiteral("OK")));
    execDialog(&box);
}

int MainWindow::question(QString title, QString text, QString yesText, QString noText, bool defaultYes, QWidget* parent,
    Qt::TextFormat textFormat)
{
    QMessageBox box(parent ? parent : this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(title);
    box.setTextFormat(textFormat);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setButtonText(QMessageBox::Yes, yesText);
    box.setButtonText(QMessageBox::No, noText);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const int answer = execDialog(&box);
    return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

int MainWindow::askYesNo(QString title, QString text, bool defaultYes, QWidget* parent)
{
    return question(title, text, TextLookup::tr(QStringLiteral("Yes")), TextLookup::tr(QStringLiteral("No")),
        defaultYes, parent ? parent : this);
}

// Counts the window as going on inside other work for as long as it lives; the work may delete the window.
class MainWindow::GoingOn
{
public:
    explicit GoingOn(MainWindow* window) : window(window) { ++window->goingOnDepth; }
    ~GoingOn()
    {
        if (window)
            --window->goingOnDepth;
    }
    GoingOn(const GoingOn&) = delete;
    GoingOn& operator=(const GoingOn&) = delete;

private:
    QPointer<MainWindow> window;
};

void MainWindow::processPendingEvents()
{
    const GoingOn goingOn(this);
    QCoreApplication::sendPostedEvents();
    // Inside a request of the open book (something the window went on with asked for the overlay) no timer or
    // socket may close the book or reach it meanwhile.
    QCoreApplication::processEvents(
        session && session->isExecuting() ? BookSession::workingEventsOnly : QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::showWorking(const QString& text)
{
    raiseProgress(true, false, false);
    progress->SetLabelText(text);
}

void MainWindow::goOnWorking()
{
    if (sinceWorkingEvents.isValid() && sinceWorkingEvents.elapsed() < workingEventsPaceMs)
        return;
    sinceWorkingEvents.start();
    if (progress)
        progress->catchUpFade();
    const QPointer<BookSession> holder(session);
    if (holder)
        holder->holdRequests();
    const GoingOn goingOn(this);
    // What was posted to the window's thread (a repaint, a queued call) goes first, as in processPendingEvents: a
    // single turn of the loop may leave it for the next.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(BookSession::workingEventsOnly);
    if (holder)
        holder->releaseRequests();
}

void MainWindow::showProgress(bool white, bool look2, bool showCancel)
{
    raiseProgress(white, look2, showCancel);
    processPendingEvents();
}

void MainWindow::raiseProgress(bool white, bool look2, bool showCancel)
{
    // Only a window in its normal state is frozen: pinned to its size, a maximised or full-screen window is
    // taken out of that state by the window manager, and the geometry it is left with is saved at the end.
    if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        setMinimumSize(size());
        setMaximumSize(size());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    progress->applyLook(white, look2);
    progress->ShowCancel(showCancel);
    progress->SetLabelText(QString());
    progress->resize(size());
    progress->move(0, 0);
    progress->start();
}

void MainWindow::hideProgress()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (progress)
        progress->stop();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A window that is not frozen may be resized by the window manager while the overlay is up.
    if (progress && progress->isVisible())
        progress->resize(size());
    placeFirstHint();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    placeFirstHint();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!isFirstHintDue)
        return;
    isFirstHintDue = false;
    // The platform puts the window in its place (and its frame around it) as it shows it, after this event; the
    // window manager may move and resize it later still, which placeFirstHint follows.
    QTimer::singleShot(0, this, [this] {
        // A notice shown meanwhile (the catalogue's own hint, once Control is pressed) stays.
        if (popup->isVisible())
            return;
        isFirstHintShown = true;
        const QPoint place = firstHintPlace();
        popup->showPopup(TextLookup::tr(QStringLiteral("Go to Control to create first book")), place.x(), place.y(),
            mwFirstHintMs, false);
    });
}

void MainWindow::placeFirstHint()
{
    // Only while the pop-up still shows the hint: the notices shown after it take their own places.
    if (!isFirstHintShown || !popup || !popup->isVisible()
        || popup->text() != TextLookup::tr(QStringLiteral("Go to Control to create first book"))) {
        isFirstHintShown = false;
        return;
    }
    popup->move(firstHintPlace());
}

QPoint MainWindow::firstHintPlace() const
{
    return mapToGlobal(btn_Control->geometry().bottomLeft()) + QPoint(mwFirstHintDx, mwFirstHintDy);
}

void MainWindow::setProgressText(QString text)
{
    progress->SetLabelText(text);
    processPendingEvents();
}

void MainWindow::showPopup(QString text, int x, int y, int ms, bool alignRight)
{
    popup->showPopup(text, x, y + mwPopupDy, ms, alignRight);
}

void MainWindow::hidePopup()
{
    popup->fadeOut();
}

QString MainWindow::programFolder()
{
    return Settings::programFolder();
}

QString MainWindow::mainIniPath()
{
    return QDir(programFolder()).filePath(BookFolder::programSettingsFile);
}

QDir MainWindow::bookDir(QString name, bool create)
{
    QDir books(booksPath);
    // A book is one folder right inside the books folder; a name that would lead anywhere else names no
    // folder at all, and a missing folder stays missing: the books folder never stands in for a book's.
    const bool isPlainName = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
    if (!isPlainName)
        return QDir(mwNoFolder);
    if (create && !books.exists(name))
        books.mkpath(name);
    return QDir(books.filePath(name));
}

int MainWindow::booksColumnWidth()
{
    return ui->scrollArea->width();
}
