/*
 * Runs the catalogue page on which books and connections are listed, created, edited, cleaned,
 * deleted and hosted. loadBooks rebuilds the list and its tables from the books folder, and
 * selectedName then steers the property lines, the buttons, the monitor and the table of clients.
 * Hosting goes through hostRegistry, whose signals come back to slots that refresh the panels when
 * they concern the selected book. Reminders go through reminderScanner, which calls back into the
 * page for the books to scan and their rows, and what it finds is handed to the session. The
 * constructor leaves the first archive run, the first scan and the network check to start().
 */
#include "sdibooks.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/booktables.h"
#include "bookstore/dboptimizer.h"
#include "bookstore/eventschedule.h"
#include "modalnewbookconn.h"
#include "modalownbook.h"
#include "modalremotebook.h"
#include "resources/deviceimages.h"
#include "sharing/hostbooktask.h"
#include "shell/accessiblenames.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/relaylist.h"
#include "shell/settings.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include "ui_sdibooks.h"
#include <QDateEdit>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLayout>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSqlDatabase>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

namespace {
using BookFolder::BookKind;

const QString booksBookIcon = QStringLiteral(":/book/img/book/book.png");
const QString booksNetIcon = QStringLiteral(":/book/img/book/net.png");
const QString booksConnectionIcon = QStringLiteral(":/book/img/book/connect.png");
const QString booksAddIcon = QStringLiteral(":/ctrl/img/ctrl/add.png");
const QString booksEditIcon = QStringLiteral(":/ctrl/img/ctrl/edit.png");
const QString booksImportIcon = QStringLiteral(":/ctrl/img/ctrl/data_import.png");
const QString booksExportIcon = QStringLiteral(":/ctrl/img/ctrl/data_export.png");
const QString booksCleanIcon = QStringLiteral(":/ctrl/img/ctrl/clean.png");
const QString booksKeyIcon = QStringLiteral(":/ctrl/img/ctrl/key.png");
const QString booksBrowserIcon = QStringLiteral(":/ctrl/img/ctrl/browser.png");
const QString booksDeleteIcon = QStringLiteral(":/ctrl/img/ctrl/del.png");
const QString booksInternetClientIcon = QStringLiteral(":/img/img/ok.png");
// The values are column indexes, so their order must match the header labels given in retranslate.
// The same holds for the two enums below.
enum MonitorColumn { MonitorTime, MonitorInfo, MonitorEvent };
enum UsersColumn { UsersInternet, UsersDevice, UsersName, UsersAddress, UsersConnectionTime, UsersVersion };
const int booksDateDropDownWidth = 51;
enum LogColumn { LogDate, LogTime, LogAction, LogDevice, LogUser, LogObject, LogRecord, LogDocument, LogAddress };
const char* const booksIconSourceProperty = "iconSource";
// The connection through which a new book gets its tables.
const QString booksNewBookConnection = QStringLiteral("db");
// The list takes two parts of the width, the properties three.
constexpr int booksListStretch = 2;
constexpr int booksPropertiesStretch = 3;
// The tab frames and margins around a row of buttons of the properties pane, in pixels.
constexpr int booksPaneFrameRoom = 32;

// Numbers outside 1 to 3 read as "no", so an unset or unknown interval still gives the line a
// text.
QString booksArchiveText(int autoArchive)
{
    switch (autoArchive) {
    case 1:
        return TextLookup::tr("daily");
    case 2:
        return TextLookup::tr("weekly");
    case 3:
        return TextLookup::tr("monthly");
    default:
        return TextLookup::tr("no");
    }
}

} // namespace

// A host's options from the program settings, with the relays read here on the GUI thread and handed over as
// values, still enciphered.
static HostOptions programHostOptions()
{
    // The registry is given this function, not its result, so every call reads the settings file
    // again and a host started later gets the options of that moment.
    const QString iniPath = Settings::programIniPath();
    HostOptions options = HostOptions::fromProgramSettings(iniPath);
    StringCipher& cipher = usefulFunctions::instance()->cipher;
    options.relays = RelayRoute(RelayList::read(iniPath, cipher), RelayList::decipherer(cipher));
    return options;
}

// The order of the steps matters: the callbacks of the registry and the scanner are set first,
// setupUi must precede any use of ui, and programOnLocalDrive must be known before the menu is
// made and the buttons are enabled. The main window must already have its session, which is
// dereferenced here.
sdiBooks::sdiBooks(MainWindow* mainWindow)
    : CataloguePage(mainWindow)
    , ui(new Ui_sdiBooks)
    , mainWindow(mainWindow)
    , services(mainWindow->services())
    , session(*mainWindow->session)
    , hostRegistry(new HostRegistry(this))
    , reminderScanner(new ReminderScanner(this))
{
    // The registry asks for properties by name and gets them read through the books path, not from
    // the ownBooks table, which is as old as the last loadBooks.
    hostRegistry->readBook = [this](const QString& name) { return readBookProperties(name); };
    hostRegistry->isLogOn = [this] { return services.settings().log; };
    hostRegistry->hostOptions = programHostOptions;
    connect(hostRegistry, &HostRegistry::HostLoaded, this, &sdiBooks::threadDbLoaded);
    connect(hostRegistry, &HostRegistry::HostStopped, this, &sdiBooks::hostStopped);
    connect(hostRegistry, &HostRegistry::HostChanged, this, &sdiBooks::threadStatusChanged);
    connect(hostRegistry, &HostRegistry::ClientsChanged, this, &sdiBooks::updateClients);
    connect(hostRegistry, &HostRegistry::MonitorLineAdded, this, &sdiBooks::refreshMonitor);
    connect(hostRegistry, &HostRegistry::EventsPublished, this, &sdiBooks::servedEventsPublished);
    // Asked anew for each list of names, so a changed setting counts without any further call.
    // With A checked in the background, B open but unchecked and C neither, the result is A and B.
    reminderScanner->scannedBooks = [this] {
        QStringList names;
        for (auto it = ownBooks.cbegin(); it != ownBooks.cend(); ++it) {
            if (it.value().checkEvents)
                names << it.key();
        }
        // The open book's reminders were read when it opened, whatever its setting, and stay while it is open.
        const QString open = session.currentBook();
        // An open entry that ownBooks does not know is left out, and the second test keeps a book
        // that is both open and checked from being scanned twice.
        if (ownBooks.contains(open) && !names.contains(open))
            names << open;
        return names;
    };
    // There are two sources of reminders. A book no host holds is read from its database; a held
    // one is read from the text its host has published, so the scan does not open the database
    // beside the host. Either way the rows go to take one at a time, and false means that nothing
    // could be read.
    reminderScanner->readBook = [this](const QString& name, bool useAnyOpen, const ReminderScanner::RowSink& take) {
        // A host still loading has published nothing yet, and the book is not read this time.
        if (!hostRegistry->holds(name))
            return readBookEvents(name, useAnyOpen, take);
        QString text;
        if (!hostRegistry->readPublishedEvents(name, &text))
            return false;
        for (const EventRow& row : EventSchedule::rowsOf(text))
            take(row);
        return true;
    };
    // Besides its run in start(), the archive runs whenever the scanner reports a new day.
    connect(reminderScanner, &ReminderScanner::DayBegan, this, &sdiBooks::autoArchive);
    ui->setupUi(this);
    ui->splitter->setStretchFactor(0, booksListStretch);
    ui->splitter->setStretchFactor(1, booksPropertiesStretch);
    // btnExplorerClicked goes through this member, so whatever is assigned to it later decides how
    // a folder is opened.
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    // createContextMenu and enableBookButtons both depend on this value, so it has to be set
    // before they are called.
    programOnLocalDrive = usefulFunctions::isLocalPath(MainWindow::programFolder());
    for (QWidget* button : { static_cast<QWidget*>(ui->btn_Create), static_cast<QWidget*>(ui->btn_Edit),
             static_cast<QWidget*>(ui->btn_Edit2), static_cast<QWidget*>(ui->btn_Import),
             static_cast<QWidget*>(ui->btn_Export), static_cast<QWidget*>(ui->btn_Password) })
        button->setEnabled(programOnLocalDrive);
    ui->btn_Create->setIcon(QIcon(booksAddIcon));
    ui->btn_Import->setIcon(QIcon(booksImportIcon));
    ui->btn_Export->setIcon(QIcon(booksExportIcon));
    ui->btn_Edit->setIcon(QIcon(booksEditIcon));
    ui->btn_Edit2->setIcon(QIcon(booksEditIcon));
    ui->btn_EditConn->setIcon(QIcon(booksEditIcon));
    ui->btn_Optimize->setIcon(QIcon(booksCleanIcon));
    ui->btn_Optimize2->setIcon(QIcon(booksCleanIcon));
    ui->btn_Password->setIcon(QIcon(booksKeyIcon));
    ui->btn_Explorer->setIcon(QIcon(booksBrowserIcon));

    // Runs while the Networking tab is still in place, so that the page can be found and titled,
    // and before the table headers are touched further down.
    retranslate();
    createContextMenu();
    usefulFunctions::instance()->styleLayout(ui->hl_Main);
    showNetworkLines(false);

    // removeTab takes the page out of the tab widget without deleting it. The pointer is kept so
    // that selectedBaseChanged can put the same page back for a network book.
    networkingPage = ui->tabNetworking;
    ui->tabWidget_BookProp->removeTab(ui->tabWidget_BookProp->indexOf(networkingPage));
    ui->tabWidget_BookProp->setCurrentIndex(0);
    ui->tabWidget_Books->setCurrentIndex(0);
    ui->tabWidget_Conn->setCurrentIndex(0);

    // The external file storage is shown, never used: nothing to type and nothing to start.
    ui->lineDiskLogin->setReadOnly(true);
    ui->lineDiskCatalog->setReadOnly(true);
    ui->btn_UploadToCloud->setEnabled(false);
    ui->btn_DownloadFromCloud->setEnabled(false);

    enableBookButtons(false);
    connect(ui->listBooks, &QListWidget::itemSelectionChanged, this, &sdiBooks::selectedBaseChanged);
    connect(ui->listBooks, &QListWidget::itemDoubleClicked, this, &sdiBooks::baseDoubleClicked);
    // The list's signals are blocked inside loadBooks, which calls selectedBaseChanged itself. The
    // empty name selects the first entry, so the panel is filled from the beginning if there is
    // any book.
    loadBooks(QString());
    connect(ui->listBooks, &QWidget::customContextMenuRequested, this, &sdiBooks::dbContextMenu);
    connect(ui->btn_Create, &QAbstractButton::clicked, this, &sdiBooks::btnCreateClicked);
    connect(ui->btn_Edit, &QAbstractButton::clicked, this, &sdiBooks::editBase);
    connect(ui->btn_Edit2, &QAbstractButton::clicked, this, &sdiBooks::editBase);
    connect(ui->btn_EditConn, &QAbstractButton::clicked, this, &sdiBooks::editConnection);
    connect(ui->btn_Optimize, &QAbstractButton::clicked, this, &sdiBooks::optimizeBase);
    connect(ui->btn_Explorer, &QAbstractButton::clicked, this, &sdiBooks::btnExplorerClicked);
    connect(ui->btn_Export, &QAbstractButton::clicked, this, &sdiBooks::exportBookClicked);
    connect(ui->btn_Import, &QAbstractButton::clicked, this, &sdiBooks::importClicked);
    // The Password button is the main window's: it connects the button it gets from passwordButton().

    connect(ui->btn_Start, &QAbstractButton::clicked, this, &sdiBooks::btnStartClicked);
    connect(ui->btn_Stop, &QAbstractButton::clicked, this, &sdiBooks::btnStopClicked);
    ui->tabWidget_Monitor->setCurrentIndex(0);
    // The column is hidden, not removed: refreshMonitor goes on filling it, and the indexes of the
    // columns after it stay as they are.
    ui->tbl_Monitor->setColumnHidden(MonitorInfo, true);
    ui->tbl_Monitor->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The header item exists because retranslate has already set the labels; without them
    // horizontalHeaderItem could return null.
    ui->tbl_Users->horizontalHeaderItem(UsersVersion)->setTextAlignment(Qt::AlignCenter);
    ui->tbl_Log->setColumnHidden(LogAddress, true);
    // The log view and the messages to all users are not part of this program: their controls stand disabled in
    // the form, so that the page looks as its users know it and none of them pretends to work.
    for (QDateEdit* day : { ui->filterDate1, ui->filterDate2 }) {
        if (!usefulFunctions::instance()->dateFormat.isEmpty())
            day->setDisplayFormat(usefulFunctions::instance()->dateFormat);
        // The format and the date come before the width, because the width is measured from the
        // text the edit shows. A text of 70 pixels with an average character of 7 gives 70 + 51 +
        // 14 = 135.
        day->setDate(QDate::currentDate());
        // The theme's drop-down (51 px wide) is not counted in the edit's size hint: room for the date beside it.
        day->setMinimumWidth(day->fontMetrics().horizontalAdvance(day->text()) + booksDateDropDownWidth
            + day->fontMetrics().averageCharWidth() * 2);
    }
}

void sdiBooks::start()
{
    if (hasStarted)
        return;
    // Set before the work begins, so that a further call returns at once, even one that arrives
    // while the archive is running.
    hasStarted = true;
    // The automatic archive of the books runs first; the first scan of the reminders follows.
    autoArchive();
    reloadEvents();
    reminderScanner->start();
    checkNetworkConfiguration();
}

// Deleting ui frees the structure of pointers. The widgets themselves are children of the page, as
// are the registry and the scanner, and Qt deletes them after this body.
sdiBooks::~sdiBooks()
{
    // Hosts outlive the page: they end when they are stopped or when the program does.
    delete ui;
}

// ---- texts, buttons and the property panel ----

void sdiBooks::retranslate()
{
    // One text serves as caption and tooltip, so a button shown as a bare icon still tells what it
    // does.
    struct Named
    {
        QAbstractButton* button;
        QString text;
    };
    for (const Named& named :
        { Named { ui->btn_Create, TextLookup::tr("Create") }, Named { ui->btn_Edit, TextLookup::tr("Edit") },
            Named { ui->btn_Import, TextLookup::tr("Import") }, Named { ui->btn_Export, TextLookup::tr("Export") },
            Named { ui->btn_Optimize, TextLookup::tr("Clean") }, Named { ui->btn_Password, TextLookup::tr("Password") },
            Named { ui->btn_Explorer, TextLookup::tr("Explorer") } }) {
        named.button->setText(named.text);
        named.button->setToolTip(named.text);
    }
    // The second buttons copy the captions of the first ones, so these lines must stay after the
    // loop that translates them.
    ui->btn_Edit2->setText(ui->btn_Edit->text());
    ui->btn_Edit2->setToolTip(ui->btn_Edit->text());
    ui->btn_EditConn->setText(ui->btn_Edit->text());
    ui->btn_EditConn->setToolTip(ui->btn_Edit->text());
    ui->btn_Optimize2->setText(ui->btn_Optimize->text());
    ui->btn_Optimize2->setToolTip(ui->btn_Optimize->text());
    ui->btn_UploadToCloud->setText(TextLookup::tr("to Cloud Disk"));
    ui->btn_DownloadFromCloud->setText(TextLookup::tr("from Cloud Disk"));

    ui->tabWidget_Books->setTabText(0, TextLookup::tr("Book management"));
    ui->tabWidget_Conn->setTabText(0, TextLookup::tr("Connection properties"));
    ui->tabWidget_BookProp->setTabText(
        ui->tabWidget_BookProp->indexOf(ui->tabBasesProp), TextLookup::tr("Book properties"));
    // Tabs are looked up by page because their numbers shift as this one comes and goes. While the
    // page is out, indexOf gives -1 and setTabText does nothing; selectedBaseChanged gives the
    // title itself when it adds the tab.
    ui->tabWidget_BookProp->setTabText(
        ui->tabWidget_BookProp->indexOf(ui->tabNetworking), TextLookup::tr("Networking"));
    ui->tabWidget_Monitor->setTabText(ui->tabWidget_Monitor->indexOf(ui->tabMonitor), TextLookup::tr("Monitor"));
    ui->tabWidget_Monitor->setTabText(ui->tabWidget_Monitor->indexOf(ui->tabUsers), TextLookup::tr("Users"));
    ui->tabWidget_Monitor->setTabText(ui->tabWidget_Monitor->indexOf(ui->tabLog), TextLookup::tr("Log"));
    // The form's first words of the networking lines are Russian; another language has them in its own words.
    ui->lineIdleTime->setText(TextLookup::tr("30 мин."));
    // updateStatusPanel replaces the texts of these three lines with the values of a selected
    // network book.
    ui->lineChangeReact->setText(TextLookup::tr("окно сообщения / автообновление"));
    ui->lineFileStorage->setText(TextLookup::tr("локальное / облачный диск"));
    ui->btn_MessageToAll->setText(TextLookup::tr("Message to all"));
    ui->btn_DisconnectAll->setText(TextLookup::tr("Disconnect all"));
    ui->btn_LogRefresh->setText(TextLookup::tr("Refresh"));
    ui->btn_LogExport->setText(TextLookup::tr("Export"));
    // The labels are given by position, in the order of LogColumn. The monitor and user headers
    // below follow their own enums in the same way.
    ui->tbl_Log->setHorizontalHeaderLabels({ TextLookup::tr("Date"), TextLookup::tr("Time"), TextLookup::tr("Action"),
        TextLookup::tr("Device"), TextLookup::tr("User"), TextLookup::tr("Object"), TextLookup::tr("Record"),
        TextLookup::tr("Document"), TextLookup::tr("Address") });
    ui->btn_Start->setText(TextLookup::tr("Start"));
    ui->btn_Stop->setText(TextLookup::tr("Stop"));
    ui->tbl_Monitor->setHorizontalHeaderLabels(
        { TextLookup::tr("Time"), TextLookup::tr("Info"), TextLookup::tr("Event") });
    ui->tbl_Users->setHorizontalHeaderLabels({ TextLookup::tr("I"), TextLookup::tr("Device"), TextLookup::tr("Name"),
        TextLookup::tr("Address"), TextLookup::tr("Connection time"), TextLookup::tr("Version") });
    ui->tbl_Users->horizontalHeaderItem(UsersInternet)->setToolTip(TextLookup::tr("Internet client"));

    struct Label
    {
        QLabel* label;
        QString text;
    };
    for (const Label& label : { Label { ui->labelOwnName, TextLookup::tr("Name") },
             Label { ui->labelOwnType, TextLookup::tr("Type") }, Label { ui->labelOwnEvents, TextLookup::tr("Events") },
             Label { ui->labelOwnAutoArchive, TextLookup::tr("Autoarchive") },
             Label { ui->labelHost, TextLookup::tr("Host server") },
             Label { ui->labelNetworkAutostart, TextLookup::tr("Connection") },
             Label { ui->labelInactivityTimeout, TextLookup::tr("Inactivity timeout") },
             Label { ui->labelChangeReact, TextLookup::tr("On change") },
             Label { ui->labelFileStorage, TextLookup::tr("File storage") },
             Label { ui->labelLogin, TextLookup::tr("Login") }, Label { ui->labelCatalog, TextLookup::tr("Catalog") },
             Label { ui->label_Sync, TextLookup::tr("Synchronization") },
             Label { ui->labelConnName, TextLookup::tr("Name") }, Label { ui->labelConnLogin, TextLookup::tr("Login") },
             // "Start" alone is the host's button; the log's first day has an entry of its own.
             Label { ui->labelStart, TextLookup::tr("StartW") }, Label { ui->labelFinish, TextLookup::tr("Finish") } })
        label.label->setText(label.text);
    // Stands after the loop that translates the labels, so that anything bind takes from a label
    // is in the current language.
    for (const auto& bound : { qMakePair(ui->labelOwnName, ui->lineName), qMakePair(ui->labelOwnType, ui->lineType),
             qMakePair(ui->labelOwnEvents, ui->lineEvents), qMakePair(ui->labelOwnAutoArchive, ui->lineAutoArchive),
             qMakePair(ui->labelHost, ui->lineHost), qMakePair(ui->labelNetworkAutostart, ui->lineAutostart),
             qMakePair(ui->labelInactivityTimeout, ui->lineIdleTime),
             qMakePair(ui->labelChangeReact, ui->lineChangeReact), qMakePair(ui->labelFileStorage, ui->lineFileStorage),
             qMakePair(ui->labelLogin, ui->lineDiskLogin), qMakePair(ui->labelCatalog, ui->lineDiskCatalog),
             qMakePair(ui->labelConnName, ui->lineRemoteName), qMakePair(ui->labelConnLogin, ui->lineRemoteLogin) })
        AccessibleNames::bind(bound.first, bound.second);
    ui->listBooks->setAccessibleName(TextLookup::tr("Books"));
    ui->tbl_Monitor->setAccessibleName(TextLookup::tr("Monitor"));
    ui->tbl_Users->setAccessibleName(TextLookup::tr("Users"));
    ui->tbl_Log->setAccessibleName(TextLookup::tr("Log"));
}

// With the program on a network drive there is no menu at all. The tests of contextMenu,
// exportAction and deleteAction elsewhere in the page exist for that case, and they must stay as
// long as this early return does.
void sdiBooks::createContextMenu()
{
    if (!programOnLocalDrive)
        return;
    contextMenu = new QMenu(this);
    openAction = contextMenu->addAction(TextLookup::tr("Open"));
    // Marks the entry that does the same as a double click: openBase passes the selected item on
    // to baseDoubleClicked.
    contextMenu->setDefaultAction(openAction);
    editAction = contextMenu->addAction(TextLookup::tr("Edit"));
    exportAction = contextMenu->addAction(TextLookup::tr("Export"));
    deleteAction = contextMenu->addAction(QIcon(booksDeleteIcon), TextLookup::tr("Delete"));
    connect(openAction, &QAction::triggered, this, &sdiBooks::openBase);
    connect(editAction, &QAction::triggered, this, &sdiBooks::editBase);
    connect(deleteAction, &QAction::triggered, this, &sdiBooks::deleteBase);
    connect(exportAction, &QAction::triggered, this, &sdiBooks::exportBookClicked);

    ui->btn_Create->setProperty(booksIconSourceProperty, booksAddIcon);
    ui->btn_Edit->setProperty(booksIconSourceProperty, booksEditIcon);
    ui->btn_EditConn->setProperty(booksIconSourceProperty, booksEditIcon);
    ui->btn_Import->setProperty(booksIconSourceProperty, booksImportIcon);
    ui->btn_Export->setProperty(booksIconSourceProperty, booksExportIcon);
    ui->btn_Optimize->setProperty(booksIconSourceProperty, booksCleanIcon);
    ui->btn_Explorer->setProperty(booksIconSourceProperty, booksBrowserIcon);
}

// Called at the start of loadBooks, and so at each showing of the page: a changed icon size or
// button style takes effect then without a signal of its own.
void sdiBooks::applyIconSizes()
{
    usefulFunctions::scaleButtonIcons(services.settings().toolButtonStyle, services.settings().iconSize,
        { ui->btn_Create, ui->btn_Edit, ui->btn_Edit2, ui->btn_EditConn, ui->btn_Import, ui->btn_Export,
            ui->btn_Optimize, ui->btn_Optimize2, ui->btn_Password, ui->btn_Explorer });
}

// Sets the plain state that follows from having a selection or not. The kind of book and the state
// of its host narrow it afterwards, so this must be called before those steps, or it would switch
// their buttons on again.
void sdiBooks::enableBookButtons(bool on)
{
    for (QWidget* button : { static_cast<QWidget*>(ui->btn_Edit), static_cast<QWidget*>(ui->btn_Edit2),
             static_cast<QWidget*>(ui->btn_Optimize), static_cast<QWidget*>(ui->btn_Password),
             static_cast<QWidget*>(ui->btn_Export), static_cast<QWidget*>(ui->btn_Explorer) })
        button->setEnabled(on);
    // Editing and the password need the program on this computer's own disk.
    if (!programOnLocalDrive) {
        ui->btn_Edit->setEnabled(false);
        ui->btn_Edit2->setEnabled(false);
        ui->btn_Password->setEnabled(false);
    }
    // Stays off whatever the selection is; the constructor gives this button an icon but connects
    // no click.
    ui->btn_Optimize2->setEnabled(false);
}

void sdiBooks::showNetworkLines(bool show)
{
    ui->tabWidget_Monitor->setVisible(show);
    ui->horLine_BeforeHost->setVisible(show);
    ui->labelHost->setVisible(show);
    ui->lineHost->setVisible(show);
}

// Covers the lines of a book. Those of a connection are on another page of the stack, and
// selectedBaseChanged clears them itself.
void sdiBooks::clearPropertyLines()
{
    for (QLineEdit* line :
        { ui->lineName, ui->lineEvents, ui->lineAutoArchive, ui->lineType, ui->lineHost, ui->lineAutostart,
            ui->lineIdleTime, ui->lineChangeReact, ui->lineFileStorage, ui->lineDiskLogin, ui->lineDiskCatalog })
        line->clear();
}

// Reads back what loadBooks stored in the item under Qt::UserRole. Without a selection the result
// is 0.
int sdiBooks::selectedKind() const
{
    const QList<QListWidgetItem*> selected = ui->listBooks->selectedItems();
    return selected.isEmpty() ? 0 : selected.first()->data(Qt::UserRole).toInt();
}

// Brings everything beside the list in line with the selection. It is reached from the list's
// signal and directly from loadBooks. It moves from the general to the particular: the plain
// button state first, then what the kind of entry allows, then the state of the host.
void sdiBooks::selectedBaseChanged()
{
    const QList<QListWidgetItem*> selected = ui->listBooks->selectedItems();
    enableBookButtons(!selected.isEmpty());
    if (selected.isEmpty()) {
        selectedName.clear();
        clearPropertyLines();
        ui->lineRemoteName->clear();
        ui->lineRemoteLogin->clear();
        showNetworkLines(false);
        enableHostButtons();
        refreshMonitor();
        // selectedName has just been cleared, so the empty name passes the comparison in
        // updateClients, and with no host of that name the table is emptied.
        updateClients(selectedName);
        return;
    }
    selectedName = selected.first()->text();
    const int kind = selected.first()->data(Qt::UserRole).toInt();
    const bool isPersonal = kind == int(BookKind::Personal);
    const bool isNetwork = kind == int(BookKind::Network);
    const bool isConnection = kind == int(BookKind::Connection);

    ui->labelOwnEvents->setVisible(isPersonal);
    ui->lineEvents->setVisible(isPersonal);
    ui->btn_Password->setVisible(isPersonal);
    showNetworkLines(isNetwork);
    // An index of -1 means that the tab is out at present. Testing both the kind and the index
    // keeps the page from being added twice when one network book is chosen after another.
    const int networking = ui->tabWidget_BookProp->indexOf(networkingPage);
    if (isNetwork && networking < 0)
        ui->tabWidget_BookProp->addTab(networkingPage, TextLookup::tr("Networking"));
    else if (!isNetwork && networking >= 0)
        ui->tabWidget_BookProp->removeTab(networking);

    // enableBookButtons has switched these on for any selection, so both are decided again here.
    // Export needs a book and a local program drive, cleaning needs just a book. The menu's action
    // below needs no test of the drive, since the menu exists only with a local one.
    ui->btn_Export->setEnabled(!isConnection && programOnLocalDrive);
    ui->btn_Optimize->setEnabled(!isConnection);
    if (exportAction)
        exportAction->setEnabled(!isConnection);
    // A network book is given up by its host's computer, not deleted from the list.
    if (deleteAction)
        deleteAction->setEnabled(!isNetwork);

    if (isConnection) {
        ui->stackedWidget->setCurrentWidget(ui->pageConn);
        // value() gives a default record for a name missing from the table, so the lines then show
        // its default texts and nothing fails. The book branch below relies on the same.
        const bookRemote conn = connections.value(selectedName);
        ui->lineRemoteName->setText(conn.name);
        ui->lineRemoteLogin->setText(conn.login);
        enableHostButtons();
        refreshMonitor();
        updateClients(selectedName);
        return;
    }
    ui->stackedWidget->setCurrentWidget(ui->pageBook);
    const bookOwn book = ownBooks.value(selectedName);
    ui->lineName->setText(book.name);
    ui->lineType->setText(book.type == int(BookKind::Network) ? TextLookup::tr("server") : TextLookup::tr("local"));
    ui->lineAutoArchive->setText(booksArchiveText(book.autoArchive));
    ui->lineEvents->setText(book.checkEvents ? TextLookup::tr("in background") : TextLookup::tr("don't process"));
    // Emptied for each book, since the line is filled again for a network book alone, by
    // updateStatusPanel.
    ui->lineHost->clear();
    ui->lineAutostart->setText(book.autoStart ? TextLookup::tr("at startup") : TextLookup::tr("manually"));
    if (isNetwork)
        updateStatusPanel();
    // setText leaves the cursor at the end, which in a narrow line would show the tail of a long
    // text. Going back to 0 shows its beginning.
    for (QLineEdit* line : { ui->lineName, ui->lineType, ui->lineAutoArchive, ui->lineEvents, ui->lineAutostart })
        line->setCursorPosition(0);
    enableHostButtons();
    refreshMonitor();
    updateClients(selectedName);
    // The Password button comes and goes with the kind of book.
    fitPanes();
}

// Shows what the selected network book is hosted with. The registry's copy wins over the page's
// table: if the host was launched with 30 minutes of inactivity and the table now says 60, the
// line shows 30. It must run after enableBookButtons, because it switches Edit off again for a
// connected host.
void sdiBooks::updateStatusPanel()
{
    // A book never started shows its own properties: those its host would be launched with.
    const QHash<QString, bookOwn>& hostBooks = hostRegistry->hostBooks;
    const bookOwn book
        = hostBooks.contains(selectedName) ? hostBooks.value(selectedName) : ownBooks.value(selectedName);
    // The properties of a connected host cannot change under its clients.
    HostSnapshot state;
    // The status is looked at only after snapshot has succeeded; without a host state holds
    // nothing to go by.
    const bool isConnected = hostRegistry->snapshot(selectedName, &state) && state.status == Enums::TS_Connected;
    ui->btn_Edit->setEnabled(programOnLocalDrive && !isConnected);
    ui->btn_Edit2->setEnabled(programOnLocalDrive && !isConnected);
    ui->lineHost->setText(isConnected ? TextLookup::tr("connected") : TextLookup::tr("disconnected"));
    ui->lineHost->setCursorPosition(0);
    ui->lineIdleTime->setText(QString::number(book.inactivity));
    switch (book.onChange) {
    case 0:
        ui->lineChangeReact->setText(TextLookup::tr("message box"));
        break;
    case 1:
        ui->lineChangeReact->setText(TextLookup::tr("automatic update"));
        break;
    default:
        ui->lineChangeReact->setText(TextLookup::tr("?"));
        break;
    }
    // Numbers other than 2 and 3 read as the local drive, whereas an unknown onChange above is
    // shown as a question mark.
    switch (book.storage) {
    case 2:
        ui->lineFileStorage->setText(TextLookup::tr("Cloud Disk"));
        break;
    case 3:
        ui->lineFileStorage->setText(QStringLiteral("FTP"));
        break;
    default:
        ui->lineFileStorage->setText(TextLookup::tr("local drive"));
        break;
    }
    ui->lineDiskLogin->setText(book.diskLogin);
    ui->lineDiskCatalog->setText(book.diskCatalog);
}

// Passing selectedName keeps the selection across the rebuild. If that book's folder has gone,
// nothing is selected and the panel is cleared; if nothing was selected before, the first entry is
// taken.
void sdiBooks::showEvent(QShowEvent* event)
{
    // Folders may have come or gone while the page was hidden.
    loadBooks(selectedName);
    CataloguePage::showEvent(event);
    fitPanes();
}

void sdiBooks::fitPanes()
{
    // The layouts measure the buttons and the log's dates only once their translated texts and icon sizes are laid
    // out; the splitter would keep a share too narrow for them, so the pane is given their width itself.
    int needed = 0;
    for (QLayout* row : { static_cast<QLayout*>(ui->hl_controlBases_2), static_cast<QLayout*>(ui->hl_controlBases_3),
             static_cast<QLayout*>(ui->hl_controlBases_4), static_cast<QLayout*>(ui->horizontalLayout_2) }) {
        // Measured afresh: the row's cached minimum may predate the texts, icons and the buttons shown.
        row->invalidate();
        needed = qMax(needed, row->minimumSize().width());
    }
    // The widest row decides, not the sum of the rows. Rows of 300, 420, 380 and 350 pixels give
    // 420 + 32 = 452.
    ui->layoutWidget1->setMinimumWidth(needed + booksPaneFrameRoom);
    // Once the layouts have taken the new width in, a window too narrow for the panes grows.
    if (!isWindowFitPending) {
        // The flag joins several requests into one. Showing the page can call fitPanes three
        // times, from selectedBaseChanged, loadBooks and showEvent, yet one timer is started.
        isWindowFitPending = true;
        // With the page as the timer's context, the call is dropped if the page is deleted before
        // it is due.
        QTimer::singleShot(0, this, &sdiBooks::growWindowToFitPanes);
    }
}

void sdiBooks::growWindowToFitPanes()
{
    // Cleared before any of the returns below; otherwise one call that changes nothing would block
    // every later request.
    isWindowFitPending = false;
    // A first start takes half the screen, and Russian buttons are wide. A size asked for earlier may still be
    // on its way through the window system, and the widths read meanwhile are stale.
    QWidget* top = window();
    // How many pixels the splitter lacks: with a minimum of 900 and a present width of 780 it is
    // 120. Zero or less means that the panes fit.
    const int missing = ui->splitter->minimumSizeHint().width() - ui->splitter->width();
    if (missing <= 0 || top->width() < requestedWindowWidth || !isVisible() || top->isMaximized() || top->isFullScreen()
        || !top->screen())
        return;
    const QRect area = top->screen()->availableGeometry();
    const int frameWidth = top->frameGeometry().width() - top->width();
    // The frame is counted apart because resize() sets the width without it. On an area of 1920
    // with a frame of 16, a window of 960 that lacks 120 becomes 1080, while one of 1850 stops at
    // 1904.
    requestedWindowWidth = qMin(top->width() + missing, area.width() - frameWidth);
    if (requestedWindowWidth <= top->width())
        return;
    top->resize(requestedWindowWidth, top->height());
    // A window that grew past the right edge is moved left by the excess. A frame that ends at
    // 2095 on an area ending at 1919 moves by 176. The left edge of the area is the limit, so the
    // beginning of the window stays in view.
    const int overhang = top->frameGeometry().right() - area.right();
    if (overhang > 0)
        top->move(qMax(area.left(), top->x() - overhang), top->y());
}

// Replaces the list and the three tables by what the books folder holds now, so changes made to
// the tables alone are lost. An empty select takes the first entry; a name that is not found
// leaves nothing selected.
void sdiBooks::loadBooks(QString select)
{
    applyIconSizes();
    const BookTables tables = BookTables::read(services.booksPath());
    ownBooks = tables.ownBooks;
    connections = tables.connections;
    autoStartBooks = tables.autoStartBooks;

    QListWidget* list = ui->listBooks;
    // Clearing and filling the list would otherwise announce selections while it is half built,
    // and each would refresh the whole panel. The single call of selectedBaseChanged after the
    // unblocking takes their place.
    QSignalBlocker blocker(list);
    list->clear();
    for (const BookTables::Entry& entry : tables.entries) {
        auto* item = new QListWidgetItem(list);
        item->setText(entry.name);
        // The kind travels with the item; selectedKind, selectedBaseChanged and deleteBase read it
        // from here without going to the tables.
        item->setData(Qt::UserRole, entry.kind);
        item->setIcon(QIcon(entry.kind == int(BookKind::Connection) ? booksConnectionIcon
                : entry.kind == int(BookKind::Network)              ? booksNetIcon
                                                                    : booksBookIcon));
    }
    QListWidgetItem* chosen = nullptr;
    if (list->count() > 0) {
        if (select.isEmpty()) {
            chosen = list->item(0);
        } else {
            // Case counts, so asking for "Home" does not select "home".
            const QList<QListWidgetItem*> found = list->findItems(select, Qt::MatchExactly | Qt::MatchCaseSensitive);
            chosen = found.isEmpty() ? nullptr : found.first();
        }
    }
    if (chosen) {
        list->setCurrentItem(chosen);
        chosen->setSelected(true);
    } else {
        list->setCurrentItem(nullptr);
        list->clearSelection();
    }
    blocker.unblock();
    selectedBaseChanged();
    fitPanes();
}

bookOwn sdiBooks::readBookProperties(QString name) const
{
    return BookProperties::readHostedBook(services.booksPath(), name);
}

// Read from the books path at each call, so a dialog also sees names that came after the last
// loadBooks.
QStringList sdiBooks::existingNames() const
{
    return BookTables::existingNames(services.booksPath());
}

// An unknown name gives a default record and no error. Callers cannot tell from it whether the
// book exists.
bookOwn sdiBooks::bookOwnByName(QString name) const
{
    return ownBooks.value(name);
}

bool sdiBooks::isServerRunning(QString bookName) const
{
    return hostRegistry->isServing(bookName);
}

QAbstractButton* sdiBooks::passwordButton() const
{
    return ui->btn_Password;
}

// A given name selects that entry and shows no hint. Without a name the popup appears, and then
// only over an empty list.
void sdiBooks::showCreateHint(QString name)
{
    if (!name.isEmpty()) {
        const QList<QListWidgetItem*> found = ui->listBooks->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (!found.isEmpty()) {
            ui->listBooks->setCurrentItem(found.first());
            found.first()->setSelected(true);
        }
        return;
    }
    if (ui->listBooks->count() != 0)
        return;
    const QPoint corner = mapToGlobal(ui->btn_Create->geometry().bottomLeft());
    services.showPopup(
        TextLookup::tr("Create new book"), corner.x() + createHintDx, corner.y() + createHintDy, createHintMs, false);
}

// ---- opening, the folder, cleaning and deleting ----

bool sdiBooks::hasBookFolder(const QString& name)
{
    // A missing folder has a side effect: it is reported and the list is read again with its first
    // entry selected, which changes selectedName. Callers that go on using the name therefore copy
    // it before they ask.
    if (services.bookDir(name, false).exists())
        return true;
    services.showMessage(TextLookup::tr("The folder of book %1 is missing.").arg(name), WindowServices::ErrorMessage);
    loadBooks(QString());
    return false;
}

// Covers the book open in this window and those served by this program's hosts. Files held by
// another program are not seen here; they show up as a rename or deletion that fails.
bool sdiBooks::isBookInUse(const QString& name) const
{
    return name == session.currentBook() || isServerRunning(name);
}

// The current book keeps its connection. A caller that needs the files closed must therefore close
// the book first or test isBookInUse as well.
void sdiBooks::releaseBook(const QString& name)
{
    if (name != session.currentBook())
        session.opener.closeConnection(name);
}

void sdiBooks::baseDoubleClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    // Copied because the item must not be relied on afterwards: the calls below reach beyond the
    // page, and a reload of the list deletes its items.
    const QString name = item->text();
    mainWindow->rebuildBookButtons();
    session.openBook(name, -1, false);
}

void sdiBooks::openBase()
{
    const QList<QListWidgetItem*> selected = ui->listBooks->selectedItems();
    if (!selected.isEmpty())
        baseDoubleClicked(selected.first());
}

void sdiBooks::dbContextMenu(QPoint pos)
{
    auto* list = qobject_cast<QListWidget*>(sender());
    // Called directly and not by a signal, the slot has no sender and falls back on the page's own
    // list.
    if (!list)
        list = ui->listBooks;
    if (!contextMenu || !list->itemAt(pos))
        return;
    // The list reports the position in its viewport's coordinates, so it is the viewport that maps
    // it to the screen. A click beside the entries has returned already.
    contextMenu->exec(list->viewport()->mapToGlobal(pos));
}

void sdiBooks::btnExplorerClicked()
{
    if (selectedName.isEmpty() || !hasBookFolder(selectedName))
        return;
    openUrl(QUrl::fromLocalFile(services.bookDir(selectedName, false).absolutePath()));
}

bool sdiBooks::provePassword(const QString& name, QString* password)
{
    // Emptied first, so that a book without a database leaves the caller with an empty password,
    // not an old one.
    password->clear();
    BookOpener& opener = session.opener;
    // A book without its database has no password to ask for; the cleaning reports it.
    if (!QFileInfo(opener.databasePath(name)).isFile())
        return true;
    QSqlDatabase db;
    const bool isProven = opener.openAskingPassword(name, false, &db, password) == BookOpener::OpenResult::Opened;
    // The cleaning works on a connection of its own.
    db = QSqlDatabase();
    // The local handle was emptied just before: Qt warns that a connection is still in use if it
    // is removed while a copy of its QSqlDatabase lives. For the current book this call does
    // nothing and its connection stays.
    releaseBook(name);
    return isProven;
}

void sdiBooks::optimizeBase()
{
    if (selectedName.isEmpty() || ui->stackedWidget->currentWidget() != ui->pageBook)
        return;
    // A copy, because hasBookFolder and the dialogs below let the selection change while the
    // cleaning must stay with the book it was asked for.
    const QString name = selectedName;
    if (!hasBookFolder(name))
        return;
    // Any answer other than Yes means that the hidden records are kept; the cleaning itself goes
    // on.
    const bool removeHidden
        = services.askYesNo(TextLookup::tr("Confirmation"), TextLookup::tr("Delete hidden records?"), true)
        == QMessageBox::Yes;
    releaseBook(name);
    // A protected book is cleaned only by who knows its password.
    QString password;
    if (!provePassword(name, &password))
        return;
    // What the overlay lets the window do meanwhile may delete the page.
    const QPointer<sdiBooks> self(this);
    WindowServices& window = services;
    DBOptimizer optimizer;
    const bool isDone = optimizer.optimize(name, removeHidden, password);
    // Until this test has passed, no member of the page may be touched. The name, the password and
    // the optimizer are locals and remain usable.
    if (!self)
        return;
    if (isDone)
        window.showMessage(TextLookup::tr("Optimization completed."), WindowServices::InformationMessage);
    else
        window.showMessage(TextLookup::tr("Optimization failed.") + QLatin1Char('\n') + optimizer.errorText(),
            WindowServices::ErrorMessage);
}

void sdiBooks::deleteBase()
{
    const QList<QListWidgetItem*> selected = ui->listBooks->selectedItems();
    if (selected.isEmpty())
        return;
    const QString name = selected.first()->text();
    const int kind = selected.first()->data(Qt::UserRole).toInt();
    // The menu entry is disabled for a network book as well; this test holds for any other way
    // into the slot.
    if (kind == int(BookKind::Network))
        return;
    // The question is rich text; the name is shown as it is written.
    const QString text = kind == int(BookKind::Connection) ? TextLookup::tr("Delete connection <b>%1</b>?")
                                                           : TextLookup::tr("Delete book <b>%1</b>?");
    if (services.question(TextLookup::tr("Confirmation"), text.arg(name.toHtmlEscaped()), TextLookup::tr("Delete"),
            TextLookup::tr("Cancel"), true, mainWindow, Qt::RichText)
        != QMessageBox::Yes)
        return;
    // An open book is closed first, since releaseBook leaves the current one alone. If it stays
    // open all the same, isBookInUse stops the deletion below.
    if (name == session.currentBook())
        session.closeBook(name);
    releaseBook(name);
    if (!hasBookFolder(name))
        return;
    const QDir folder = services.bookDir(name, false);
    // The order of the tests matters: a book in use is left untouched, the recycle bin is tried
    // next, and the folder is removed outright only when the bin did not take it.
    const bool isDeleted = !isBookInUse(name)
        && (usefulFunctions::moveFolderToRecycleBin(folder) || usefulFunctions::removeFolder(folder));
    if (!isDeleted) {
        services.showMessage(
            TextLookup::tr(
                "The book is deleted incompletely. Probably some files are open. Close them and retry to delete."),
            WindowServices::WarningMessage);
        return;
    }
    loadBooks(QString());
    // The reminders are held in two places, the scanner's cache and the session's list. Both have
    // to forget the book, or its reminders would live on in one of them.
    dropBookEvents(name);
    session.removeBookEvents(name);
}

// ---- books: creating and editing ----

void sdiBooks::btnCreateClicked()
{
    services.hidePopup();
    auto* choice = new modalNewBookConn(mainWindow);
    // The way to a new book: this choice, then the dialog of createBook, then saveBook.
    connect(choice, &modalNewBookConn::NewBook, this, &sdiBooks::createBook);
    MainWindow::execDialog(choice);
}

void sdiBooks::createBook()
{
    auto* dialog = new modalOwnBook(this, existingNames(), MainWindow::mainIniPath(), false);
    connect(dialog, &modalOwnBook::SaveBook, this, &sdiBooks::saveBook);
    MainWindow::execDialog(dialog);
}

void sdiBooks::createConnection()
{
    // Connections to other computers' books are not created from this program.
}

// Serves both Edit buttons and the menu. A connection has a dialog of its own and is passed on to
// it.
void sdiBooks::editBase()
{
    if (selectedName.isEmpty() || !programOnLocalDrive)
        return;
    if (selectedKind() == int(BookKind::Connection)) {
        editConnection();
        return;
    }
    const QString name = selectedName;
    if (!hasBookFolder(name))
        return;
    auto* dialog = new modalOwnBook(this, existingNames(), MainWindow::mainIniPath(), true);
    bookOwn book = ownBooks.value(name);
    // The dialog edits the selected folder, also when the table does not know it.
    book.name = name;
    dialog->setBook(book);
    connect(dialog, &modalOwnBook::SaveBook, this, &sdiBooks::saveBook);
    MainWindow::execDialog(dialog);
}

// Holds two separate paths. A new book gets its folder, properties, database file and tables in
// that order, and is then listed and opened. An edited book has its properties written into the
// old folder first and the folder renamed afterwards. base is a copy, so its name can be set back
// when the renaming fails.
void sdiBooks::saveBook(bool edit, QString oldName, bookOwn base)
{
    const QString booksPath = services.booksPath();
    if (!edit) {
        // A folder that came meanwhile belongs to another book.
        if (services.bookDir(base.name, false).exists())
            return;
        // The second argument asks for the folder to be created; whether that worked is tested by
        // exists() below.
        QDir folder = services.bookDir(base.name, true);
        // The tables' own failure is told by them with the engine's words.
        bool isTold = false;
        bool isMade = folder.exists() && BookProperties::writeBook(folder.path(), base);
        if (isMade) {
            QFile database(BookFolder::databasePath(folder.path()));
            // Opening for reading and writing creates the file and proves that the folder can be
            // written to. The QFile closes at the end of this block, before the database engine
            // opens the same file.
            isMade = database.open(QIODevice::ReadWrite);
        }
        if (isMade) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), booksNewBookConnection);
                db.setDatabaseName(BookFolder::databasePath(folder.path()));
                isMade = db.open();
                if (isMade) {
                    isMade = bookDb::createTables(db);
                    isTold = !isMade;
                }
            }
            // Every copy of the database handle must be gone by now, which is why db lives in an
            // inner block. The name is then free for the next new book.
            QSqlDatabase::removeDatabase(booksNewBookConnection);
        }
        if (!isMade) {
            // Half a book would be listed and opened as a damaged one: nothing of it stays.
            if (folder.exists())
                folder.removeRecursively();
            if (!isTold)
                services.showMessage(
                    TextLookup::tr("Cannot create book %1.").arg(base.name), WindowServices::ErrorMessage);
            return;
        }
        // loadBooks below reads the tables again from the folder just written, and selects the new
        // book.
        ownBooks.insert(base.name, base);
        loadBooks(base.name);
        mainWindow->rebuildBookButtons();
        session.openBook(base.name, -1, false);
        if (base.checkEvents)
            session.reloadEvents(base.name);
        else
            session.removeBookEvents(base.name);
        return;
    }

    if (oldName.isEmpty() || !hasBookFolder(oldName))
        return;
    const QDir folder = services.bookDir(oldName, false);
    // Written before the renaming, so the new settings are kept even if the folder cannot get its
    // new name.
    BookProperties::writeBook(folder.path(), base);
    ownBooks.remove(oldName);
    // The tables are brought up to date by hand because loadBooks is not called when the renaming
    // fails.
    ownBooks.insert(base.name, base);
    autoStartBooks.remove(oldName);
    // The old entry was removed above, so a book switched to manual start or to local use drops
    // out. The stored value tells whether the book has a key.
    if (base.type == int(BookKind::Network) && base.autoStart)
        autoStartBooks.insert(base.name, !base.key.isEmpty());

    QString name = base.name;
    if (name != oldName) {
        // Renaming the folder under open files would leave their journals behind in a folder of the old name.
        bool isMoved = false;
        if (!isBookInUse(oldName)) {
            releaseBook(oldName);
            // isMoved stays false both for a book in use, where nothing is tried, and for a
            // renaming the system refuses. Both cases end in the same message.
            isMoved = QDir(booksPath).rename(oldName, name);
        }
        if (!isMoved) {
            services.showMessage(TextLookup::tr("Cannot rename book. Files are used by other application."),
                WindowServices::ErrorMessage);
            // The new properties stay with the book under its old name.
            base.name = oldName;
            ownBooks.remove(name);
            ownBooks.insert(oldName, base);
            // Moves the entry back under the old name together with its value. If "Home" cannot
            // become "Family", both tables end up with "Home" again, and name follows for the
            // reminders below.
            if (autoStartBooks.contains(name))
                autoStartBooks.insert(oldName, autoStartBooks.take(name));
            name = oldName;
        } else {
            loadBooks(name);
            // What was found under the old name is the renamed book's now; the next scan finds it again.
            dropBookEvents(oldName);
            session.removeBookEvents(oldName);
        }
    } else {
        loadBooks(name);
    }
    // By now name is the one the folder really bears, after a successful and a failed renaming
    // alike.
    if (base.checkEvents) {
        session.reloadEvents(name);
    } else {
        dropBookEvents(name);
        session.removeBookEvents(name);
    }
}

// ---- connections ----

void sdiBooks::editConnection()
{
    if (selectedName.isEmpty())
        return;
    const QString name = selectedName;
    if (!hasBookFolder(name))
        return;
    auto* dialog = new modalRemoteBook(this, existingNames(), MainWindow::mainIniPath(), true);
    bookRemote conn = connections.value(name);
    // The folder's name counts, also for a connection the table does not know and for which
    // value() gave a default record.
    conn.name = name;
    dialog->setConnection(conn);
    connect(dialog, &modalRemoteBook::SaveBookConn, this, &sdiBooks::saveConnection);
    MainWindow::execDialog(dialog);
}

void sdiBooks::saveConnection(bool edit, QString oldName, bookRemote conn)
{
    // Only existing connections are edited; a connection without a folder has nothing to write into.
    if (!edit || oldName.isEmpty() || !hasBookFolder(oldName))
        return;
    BookProperties::writeConnection(services.bookDir(oldName, false).path(), conn);
    // Changes only after the folder has been renamed, so loadBooks selects an existing entry
    // either way. The other settings were written before and are kept even when the renaming is
    // refused.
    QString name = oldName;
    if (conn.name != oldName) {
        if (isBookInUse(oldName)) {
            services.showMessage(TextLookup::tr("Cannot rename book. Files are used by other application."),
                WindowServices::ErrorMessage);
        } else if (QDir(services.booksPath()).rename(oldName, conn.name)) {
            name = conn.name;
        }
    }
    loadBooks(name);
}

// ---- reminders ----

void sdiBooks::setClock(ReminderScanner::Clock now)
{
    reminderScanner->setClock(std::move(now));
}

QList<eventRecord> sdiBooks::parseEvents(QString bookName, QString text) const
{
    return reminderScanner->parseEvents(bookName, text);
}

bool sdiBooks::readBookEvents(const QString& name, bool useAnyOpen, const ReminderScanner::RowSink& take)
{
    const QString connection = BookConnection::name(name);
    // contains() comes first because asking for an unknown connection makes Qt warn, and the false
    // keeps database() from opening a closed connection as a side effect.
    const bool isOpen = QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen();
    // The open book is read through its own connection, which keeps its password.
    const bool useOpen = isOpen && (useAnyOpen || name == session.currentBook());
    {
        // The inner block ends the life of this handle before closeConnection is called below.
        QSqlDatabase db;
        if (useOpen) {
            db = QSqlDatabase::database(connection, false);
        } else {
            bool ok = false;
            db = session.openBookDatabase(name, &ok, QString(), false, false, false);
            // A protected book that is not open, or a book another program holds: nothing to read now.
            if (!ok)
                return false;
        }
        bookDb::readActiveEvents(db, take);
    }
    // A book opened only for the scan is closed again.
    if (!useOpen)
        session.opener.closeConnection(name);
    return true;
}

void sdiBooks::reloadEvents()
{
    // Hands the session the result of a full scan, whereas reloadBookEvents merges the reminders
    // of a single book.
    session.updateEvents(reminderScanner->scanAll());
}

void sdiBooks::reloadBookEvents(QString name)
{
    QList<eventRecord> due;
    // A book that cannot be read keeps what the last scan found.
    if (reminderScanner->scanBook(name, true, &due))
        session.mergeBookEvents(name, due);
}

// Answers a host's announcement with a scan of that one book. While the host holds the book, the
// scanner's readBook callback takes the text just published and leaves the database alone.
void sdiBooks::servedEventsPublished(const QString& name)
{
    // Only a book whose reminders are kept: one scanned in the background, or read because it is open.
    if (bookOwnByName(name).checkEvents || name == session.currentBook() || reminderScanner->eventCache.contains(name))
        reloadBookEvents(name);
}

void sdiBooks::dropBookEvents(QString name)
{
    reminderScanner->dropBook(name);
}

void sdiBooks::timerCheckEventTimeout()
{
    reminderScanner->checkDue();
}

void sdiBooks::timerMidnightTimeout()
{
    reminderScanner->midnightPassed();
}

// ---- hosting of network books ----

void sdiBooks::runOnHeldBook(QString bookName, const BookOperation& operation, bool changesEvents, int waitMs,
    QObject* context, const HostDone& done)
{
    // Only a loaded host is asked: one still taking the book up may yet fail to and end by itself.
    HostBookTask::start(hostRegistry->host(bookName), operation, changesEvents, waitMs, context,
        [done](const HostBookTask::Result& result) {
            // done is captured by value, since the result may arrive after runOnHeldBook has
            // returned. Each outcome leads to a single call of it, and the number means something
            // with Done alone; the others pass 0.
            switch (result.outcome) {
            case HostBookTask::Outcome::Done:
                done(HostOutcome::Done, result.value);
                return;
            case HostBookTask::Outcome::TimedOut:
                done(HostOutcome::TimedOut, 0);
                return;
            case HostBookTask::Outcome::HostStopped:
                // Leaves the switch for the last call, which reports a stopped host.
                break;
            }
            done(HostOutcome::HostStopped, 0);
        });
}

void sdiBooks::enableHostButtons()
{
    // Covers local books, connections and an empty selection: none of them has a host to start or
    // stop.
    if (selectedKind() != int(BookKind::Network)) {
        ui->btn_Start->setEnabled(false);
        ui->btn_Stop->setEnabled(false);
        return;
    }
    // A host serves its local network whatever its relay state: Stop stays enabled while there is one, and
    // Start (a relaunch once it has loaded) while it has no relay registration.
    HostSnapshot state;
    const bool isServed = hostRegistry->snapshot(selectedName, &state);
    const bool isLoading = hostRegistry->isLoading(selectedName);
    // With no host and none loading, Start is on and Stop is off. While one loads it is the
    // reverse. A host whose status is stopped has both on, one in any other status has Stop alone.
    const bool isStopped = !isServed || state.status == Enums::TS_Stopped;
    ui->btn_Start->setEnabled(isStopped && !isLoading);
    ui->btn_Stop->setEnabled(isServed || isLoading);
}

void sdiBooks::btnStartClicked()
{
    if (selectedName.isEmpty())
        return;
    // Set at once, so that a second click cannot start the book again before the registry answers.
    // Its signals then lead to enableHostButtons, which shows the true state.
    ui->btn_Start->setEnabled(false);
    ui->btn_Stop->setEnabled(true);
    startDatabase(selectedName);
}

void sdiBooks::btnStopClicked()
{
    // Set ahead of the registry's answer as well; hostStopped puts the buttons right once the host
    // has ended.
    ui->btn_Start->setEnabled(true);
    ui->btn_Stop->setEnabled(false);
    stopDatabase(selectedName);
}

void sdiBooks::startDatabase(QString name)
{
    hostRegistry->start(name);
}

void sdiBooks::stopDatabase(QString name)
{
    hostRegistry->stop(name);
}

void sdiBooks::threadDbLoaded(QString name, bool dbLoaded)
{
    // The signals come for whichever host changed. One that is not selected needs no refresh,
    // since selectedBaseChanged asks for its state when it is chosen. The slots below make the
    // same test.
    if (name != selectedName)
        return;
    enableHostButtons();
    if (dbLoaded)
        updateStatusPanel();
}

void sdiBooks::timerStartWorkTimeout()
{
    hostRegistry->startNextWork();
}

void sdiBooks::threadStatusChanged(QString name)
{
    if (name != selectedName)
        return;
    enableHostButtons();
    updateStatusPanel();
    refreshMonitor();
}

void sdiBooks::hostStopped(QString name)
{
    if (name != selectedName)
        return;
    enableHostButtons();
    updateStatusPanel();
    // Once the registry has no snapshot of the host, this empties the table of clients.
    updateClients(name);
}

void sdiBooks::addMonitorRecord(QString dbName, monitorRecord record)
{
    hostRegistry->addMonitorLine(dbName, record);
}

void sdiBooks::refreshMonitor()
{
    QTableWidget* table = ui->tbl_Monitor;
    const QHash<QString, QList<monitorRecord>>& monitorLines = hostRegistry->monitorLines;
    // A book without any lines has no entry at all, and the table is emptied so that the lines of
    // the book selected before do not stay.
    if (!monitorLines.contains(selectedName)) {
        table->clearContents();
        table->setRowCount(0);
        return;
    }
    const QList<monitorRecord>& lines = monitorLines[selectedName];
    table->clearContents();
    ui->widget4height->adjustSize();
    // Taken after adjustSize, so the rows follow the height this widget needs at present.
    table->verticalHeader()->setDefaultSectionSize(ui->widget4height->height());
    // The lists grow without limit and the table is rebuilt whole at each line.
    table->setUpdatesEnabled(false);
    table->setRowCount(lines.size());
    const QString format = usefulFunctions::instance() ? usefulFunctions::instance()->dateTimeFormat : QString();
    for (int i = 0; i < lines.size(); ++i) {
        const monitorRecord& line = lines.at(i);
        // The last line of the list goes to the top. With three lines, index 0 lands in row 2 and
        // index 2 in row 0.
        const int row = lines.size() - 1 - i;
        // The table owns the items it is given; those of the last filling were deleted by
        // clearContents above.
        table->setItem(row, MonitorTime, new QTableWidgetItem(line.time.toString(format)));
        table->setItem(row, MonitorInfo, new QTableWidgetItem(line.info));
        table->setItem(row, MonitorEvent, new QTableWidgetItem(line.event));
    }
    // The last column fills the table, unless that would cut its texts: then the table scrolls instead.
    QHeaderView* header = table->horizontalHeader();
    // Switched off before measuring, because a stretched column would report the width it was
    // given and not the width of its texts.
    header->setStretchLastSection(false);
    table->resizeColumnsToContents();
    int width = 0;
    for (int column = 0; column < table->columnCount(); ++column)
        width += table->isColumnHidden(column) ? 0 : header->sectionSize(column);
    // Columns of 150 and 250 make 400: in a viewport of 600 the last one is stretched, in one of
    // 350 the table scrolls. The hidden column counts as 0.
    header->setStretchLastSection(width < table->viewport()->width());
    table->setUpdatesEnabled(true);
}

void sdiBooks::clientEntered(QString dbName)
{
    updateClients(dbName);
}

void sdiBooks::updateClients(QString dbName)
{
    // Clients of other books are not shown; their table is filled when the book is selected.
    if (dbName != selectedName)
        return;
    QTableWidget* table = ui->tbl_Users;
    // One consistent copy of both tables, taken by the host on its own thread.
    HostSnapshot state;
    if (!hostRegistry->snapshot(dbName, &state)) {
        table->clearContents();
        table->setRowCount(0);
        table->resizeColumnsToContents();
        return;
    }
    ui->widget4height->adjustSize();
    table->verticalHeader()->setDefaultSectionSize(ui->widget4height->height());
    table->clearContents();
    // The rows must exist before setItem is called, as an item for a row outside the table is not
    // placed.
    table->setRowCount(state.lanClients.size() + state.midClients.size());
    const QString format = usefulFunctions::instance() ? usefulFunctions::instance()->dateTimeFormat : QString();
    int row = 0;
    // row is captured by reference and runs on through both loops: two local clients take rows 0
    // and 1, and the first internet client takes row 2.
    const auto addRow = [&](const HostClientInfo& client, bool isInternet) {
        auto* internet = new QTableWidgetItem;
        if (isInternet)
            internet->setIcon(QIcon(booksInternetClientIcon));
        table->setItem(row, UsersInternet, internet);
        const QString picture = DeviceImages::forKind(client.kind);
        auto* device = new QTableWidgetItem(client.host);
        if (!picture.isEmpty())
            device->setIcon(QIcon(picture));
        table->setItem(row, UsersDevice, device);
        table->setItem(row, UsersName, new QTableWidgetItem(HostClientInfo::userText(client.login, client.user)));
        QString address = client.key;
        // The key is shown without these markers: "local:12" reads as "12".
        address.remove(QStringLiteral("127.0.0.1:")).remove(QStringLiteral("local:"));
        table->setItem(row, UsersAddress, new QTableWidgetItem(address));
        table->setItem(row, UsersConnectionTime, new QTableWidgetItem(client.connectTime.toString(format)));
        auto* version = new QTableWidgetItem(client.version);
        version->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, UsersVersion, version);
        ++row;
    };
    for (const HostClientInfo& client : state.lanClients)
        addRow(client, false);
    for (const HostClientInfo& client : state.midClients)
        addRow(client, true);
    table->resizeColumnsToContents();
    // Set last, since resizeColumnsToContents would replace the fixed width of the icon column.
    table->setColumnWidth(UsersInternet, internetColumnWidth);
}

void sdiBooks::checkNetworkConfiguration()
{
    // The check concerns books that are to be served at startup. Without any, a computer with no
    // network gets no message.
    if (autoStartBooks.isEmpty())
        return;
    // Read from the network interfaces: a lookup of the computer's name could hold the window for as long as the
    // name service takes, and on many systems gives only a loopback address.
    const QList<QHostAddress> addresses = localAddresses ? localAddresses() : LocalAddresses::interfaceAddresses(false);
    // The user is told and nothing else happens: the list of books to start stays as it is.
    if (!LocalAddresses::hasReachable(addresses))
        services.showMessage(TextLookup::tr("Cannot retrieve network configuration data.") + QLatin1Char('\n')
                + TextLookup::tr("Probably computer name contains inconsistent symbols."),
            0, this);
}
