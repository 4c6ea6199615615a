#pragma once
#include "bookstore/bookarchive.h"
#include "bookstore/bookproperties.h"
#include "bookstore/eventrow.h"
#include "sharing/hostoptions.h"
#include "sharing/localaddresses.h"
#include "sharing/monitorrecord.h"
#include "shell/eventrecord.h"
#include "shell/mainwindowparts.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>

class DBManager;
class MainWindow;
class QThread;
class QAction;
class QListWidgetItem;
class QMenu;
class QTimer;
class QUrl;
class Ui_sdiBooks;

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
    bool isHeldByHost(QString bookName) const override { return isServedBook(bookName); }
    void runOnHeldBook(QString bookName, const BookOperation& operation, bool changesEvents, int waitMs,
        QObject* context, const HostDone& done) override;
    QAbstractButton* passwordButton() const override;
    void reloadEvents() override;
    void reloadBookEvents(QString name) override;
    void dropBookEvents(QString name) override;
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

    // The moment the reminder scans and their schedules go by; tests set it.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock now);
    void setEventsInterval(int ms);
    int eventsInterval() const;
    int midnightInterval() const;
    // Milliseconds from that time of day to just after the next midnight.
    static int midnightIntervalAt(QTime time);
    // Milliseconds from that moment to just after the next local midnight, on days of any length.
    static int midnightIntervalFrom(const QDateTime& now);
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
    // The properties each host was last started or relaunched with.
    QHash<QString, bookOwn> hostBooks;
    // The hosts that have loaded their books, by book name; a host that ends by itself leaves a null entry.
    QHash<QString, QPointer<DBManager>> servers;
    // Hosts still loading their books: a second Start of the same book waits for the first load.
    QHash<QString, QPointer<DBManager>> loadingHosts;
    // Books stopped while their hosts were loading: the host is stopped as soon as it has loaded.
    QSet<QString> stopWhenLoaded;
    // Loaded hosts not yet told to work, first in first out; one is told per tick of the timer.
    QStringList startQueue;
    QTimer* startWorkTimer = nullptr;
    int startedWorkCount = 0;
    // Every line of every book's monitor, in arrival order, for the life of the page.
    QHash<QString, QList<monitorRecord>> monitorLines;
    // The options every new host gets; tests shorten its timings. Empty: the program settings.
    std::function<HostOptions()> hostOptions;
    // Where the network check takes this computer's addresses from; tests set it. Empty: its network interfaces.
    LocalAddresses::Provider localAddresses;
    // Every event found by the last scan of each book, due or not, several under one book name.
    EventCollection eventCache;
    bool programOnLocalDrive = false;
    QMenu* contextMenu = nullptr;
    QAction* openAction = nullptr;
    QAction* editAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* deleteAction = nullptr;
    QTimer* midnightTimer = nullptr;
    QTimer* eventsTimer = nullptr;

    static constexpr int createHintMs = 10000;
    static constexpr int createHintDx = 10;
    static constexpr int createHintDy = 5;
    static constexpr int eventsScanMs = 60000;
    // Loaded hosts begin serving this far apart, so that their listeners and relay searches do not start at once.
    static constexpr int startWorkMs = 999;
    // What a host is built with besides its book: any free port, seconds between relay searches.
    static constexpr quint16 hostPort = 0;
    static constexpr quint8 hostSearchInterval = 5;
    // The width of the users table's "I" column, in pixels.
    static constexpr int internetColumnWidth = 23;

    void startDatabase(QString name);
    void stopDatabase(QString name);
    void refreshMonitor();
    void checkNetworkConfiguration();
    // The midnight timer fires this long after midnight, so that the clock reads the new day.
    static constexpr int midnightDelayMs = 1000;
    // A midnight timeout that leaves less than this of the day is early: it waits for the rest.
    static constexpr int midnightEarlyMs = 3600 * 1000;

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
    void exportBookClicked();
    void exportBook(projectInfo info);
    void importClicked();
    void importBookReally(projectInfo info);
    void importBookCancel();
    void btnStartClicked();
    void btnStopClicked();
    void threadDbLoaded(QString name, bool dbLoaded);
    void threadStatusChanged();
    void clientEntered(QString dbName);
    void updateClients(QString dbName);
    void addMonitorRecord(QString dbName, monitorRecord record);
    void timerStartWorkTimeout();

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
    // Reads one book's events into the cache and its due ones into `due`; false when the book cannot be read.
    // `useAnyOpen` reads through an open connection of the book even when it is not the open book's.
    bool scanBook(const QString& name, bool useAnyOpen, QList<eventRecord>* due);
    // A book a host of this process serves or is loading.
    bool isServedBook(const QString& name) const;
    // The events a book's host publishes; false when no loaded host has published them.
    bool readServedEvents(const QString& name, QString* text) const;
    // The events from the book's file or its open connection, handed to `take` one by one; false when the book
    // cannot be read now.
    bool readBookEvents(const QString& name, bool useAnyOpen, const std::function<void(const EventRow&)>& take);

    void createServerThread(DBManager* host, QThread* thread);
    void connectServerSignals(DBManager* host);
    // The loaded host of a book, or null.
    DBManager* serverOf(const QString& name) const;
    // How an archive has the book's database copied: by its host while one serves it.
    BookArchive::DatabaseCopier databaseCopier(const QString& name) const;
    void enableHostButtons();

    Ui_sdiBooks* ui;
    MainWindow* mainWindow;
    QWidget* networkingPage = nullptr;
    Clock clock;
};
