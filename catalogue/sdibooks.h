#pragma once
#include "bookstore/bookarchive.h"
#include "bookstore/bookproperties.h"
#include "bookstore/eventrecord.h"
#include "bookstore/reminderscanner.h"
#include "sharing/hostregistry.h"
#include "sharing/localaddresses.h"
#include "sharing/monitorrecord.h"
#include "shell/mainwindowparts.h"
#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>

class BookSession;
class MainWindow;
class QAction;
class QListWidgetItem;
class QMenu;
class QUrl;
class Ui_sdiBooks;
class WindowServices;

// The catalogue page: the books and connections of the books folder with their properties. It creates
// personal books, edits, cleans and deletes books and connections, opens them and their folders, and scans
// the books marked for it for due reminders.
class sdiBooks : public CataloguePage
{
    Q_OBJECT
public:
    explicit sdiBooks(MainWindow* mainWindow);
    ~sdiBooks() override;

    QString selectedEntryName() const override { return selectedName; }
    void showCreateHint(QString name) override;
    bool isServerRunning(QString bookName) const override;
    bool isHeldByHost(QString bookName) const override { return hosts()->holds(bookName); }
    void runOnHeldBook(QString bookName, const BookOperation& operation, bool changesEvents, int waitMs,
        QObject* context, const HostDone& done) override;
    QAbstractButton* passwordButton() const override;
    // The automatic archive of every book, the first scan of the reminders with the start of their timers, and
    // the check of the network for the books that start their hosts; once.
    void start() override;
    // Scans every book whose "CheckEvents" is on and hands the result to MainWindow::updateEvents.
    void reloadEvents();
    // Scans one book and hands its reminders to MainWindow::mergeBookEvents.
    void reloadBookEvents(QString name);
    void dropBookEvents(QString name);
    bookOwn bookOwnByName(QString name) const override;

    // Reads the books folder into the tables and the list, then selects the entry of that name (the first
    // entry for an empty name, none for a name no entry has).
    void loadBooks(QString select);
    // The properties a network book's host is launched with.
    bookOwn readBookProperties(QString name) const;
    // The names a new book or connection cannot take.
    QStringList existingNames() const;
    QList<eventRecord> parseEvents(QString bookName, QString text) const;
    void applyIconSizes();
    // The host state and the network properties of the selected network book.
    void updateStatusPanel();

    // The moment the reminder scans and the automatic archive go by; tests set it.
    void setClock(ReminderScanner::Clock now);

    // How the file manager is asked to show a folder; tests set it.
    std::function<bool(const QUrl&)> openUrl;

    // Archives: the import proper of an archive file and the automatic archive of the books whose
    // "AutoArchive" asks for it.
    void importBook(QString archivePath);
    void autoArchive();

    QString selectedName;
    QHash<QString, bookOwn> ownBooks;
    QHash<QString, bookRemote> connections;
    QMap<QString, bool> autoStartBooks;
    // The hosts of the network books and their monitors.
    HostRegistry* hosts() const { return hostRegistry; }
    ReminderScanner* reminders() const override { return reminderScanner; }
    // Where the network check takes this computer's addresses from; tests set it. Empty: its network interfaces.
    LocalAddresses::Provider localAddresses;
    bool programOnLocalDrive = false;
    QMenu* contextMenu = nullptr;
    QAction* openAction = nullptr;
    QAction* editAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* deleteAction = nullptr;

    static constexpr int createHintMs = 10000;
    static constexpr int createHintDx = 10;
    static constexpr int createHintDy = 5;
    // The width of the users table's "I" column, in pixels.
    static constexpr int internetColumnWidth = 23;

    void startDatabase(QString name);
    void stopDatabase(QString name);
    void refreshMonitor();
    void checkNetworkConfiguration();

protected:
    void showEvent(QShowEvent* event) override;

public slots:
    void selectedBaseChanged();
    void baseDoubleClicked(QListWidgetItem* item);
    void btnCreateClicked();
    void createBook();
    void createConnection();
    void dbContextMenu(QPoint pos);
    void editBase();
    void editConnection();
    void optimizeBase();
    void btnExplorerClicked();
    void deleteBase();
    void saveBook(bool edit, QString oldName, bookOwn base);
    void saveConnection(bool edit, QString oldName, bookRemote conn);
    void openBase();
    void timerMidnightTimeout();
    void timerCheckEventTimeout();
    // A host of this process published its book's events anew: the book's reminders follow them.
    void servedEventsPublished(const QString& name);
    void exportBookClicked();
    void exportBook(projectInfo info);
    void importClicked();
    void importBookReally(projectInfo info);
    void importBookCancel();
    void btnStartClicked();
    void btnStopClicked();
    void threadDbLoaded(QString name, bool dbLoaded);
    void threadStatusChanged(QString name);
    void clientEntered(QString dbName);
    void updateClients(QString dbName);
    void addMonitorRecord(QString dbName, monitorRecord record);
    void timerStartWorkTimeout();
    void hostStopped(QString name);

private:
    void retranslate();
    void createContextMenu();
    void enableBookButtons(bool on);
    void showNetworkLines(bool show);
    void clearPropertyLines();
    // Gives the properties pane the width its buttons need.
    void fitPanes();
    // Grows a window too narrow for the panes, as far as the screen allows.
    void growWindowToFitPanes();
    bool isWindowFitPending = false;
    // The window width last asked for; 0 before any.
    int requestedWindowWidth = 0;
    int selectedKind() const;
    // Whether the book's folder is there; says so when it is not.
    bool hasBookFolder(const QString& name);
    // Open in the main window or served by a host of this process: its folder must keep its name.
    bool isBookInUse(const QString& name) const;
    // Closes what this process still holds open of a book that is not the open one.
    void releaseBook(const QString& name);
    // Opens the book silently, else asks for its password until it opens; false when the user gives up or no
    // password can open it (the user is told why). The book is left closed.
    bool provePassword(const QString& name, QString* password);
    // The events from the book's file or its open connection, handed to `take` one by one; false when the book
    // cannot be read now.
    bool readBookEvents(const QString& name, bool useAnyOpen, const ReminderScanner::RowSink& take);

    // How an archive has the book's database copied: by its host while one serves it.
    BookArchive::DatabaseCopier databaseCopier(const QString& name) const;
    void enableHostButtons();

    Ui_sdiBooks* ui;
    MainWindow* mainWindow;
    WindowServices& services;
    BookSession& session;
    HostRegistry* hostRegistry;
    ReminderScanner* reminderScanner;
    QWidget* networkingPage = nullptr;
    bool hasStarted = false;
};
