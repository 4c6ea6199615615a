#pragma once
#include "bookstore/enums.h"
#include "bookstore/eventrecord.h"
#include "mainwindowparts.h"
#include "settings.h"
#include "sharing/frame/packet32.h"
#include "titlelabel.h"
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QSqlDatabase>
#include <QSystemTrayIcon>
#include <functional>

class QAction;
class QDrag;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class PopUp;
class panelProgress;
class Germ;
class BookSession;
class MainWindowServices;
class WindowServices;
namespace Ui {
class MainWindow;
}

// Where the open book keeps its attached files; the program only uses the local drive.
struct storageInfo
{
    int kind = 1;
    QString path;
    QString login;
    QString password;
};

// The program's only top-level window: toolbar, book-button column, working area (catalogue, home page or
// the open book), tray icon, busy overlay and pop-up notice, and the services every other part calls.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void init(QString arg);
    void buildToolBar();
    void applyIconSizes();
    void createTray();
    void saveWindowState();
    void showHome();
    void hideMainWidgets();

    // Book buttons and the catalogue switch.
    void rebuildBookButtons();
    void checkBookButton(QString name);
    void setBooksColumnVisible(bool visible);

    // Opening and closing books, the routing of their requests, the network session, the reminders and the
    // auto-close belong to the book session; these hand over to it.
    void openBook(QString name, int recId, bool openEdit = false);
    void closeBook(QString name);
    bool isLocalBook();
    void setAutoclose(bool on);
    void reloadEvents(QString bookName);
    QSqlDatabase openBookDatabase(QString name, bool* ok, QString password, bool showErrors = false,
        bool closeAfter = false, bool acceptOpen = false);
    int bookType(QString name);
    bool checkLocalBookDrive(QString name);
    bool changeBookPassword(QString name, QString oldPassword, QString newPassword, QStringList* failed);
    void connectNetworkBook(QString name);
    void closeNetThread(bool goodbye);

    // Due reminders of all books.
    void updateEvents(QHash<QString, eventRecord> newEvents);
    void mergeBookEvents(QString bookName, QList<eventRecord> bookEvents);
    void removeBookEvents(QString bookName);
    void disableEvent(QString bookName, int recId, int fieldSeq);

    // Messages and questions. Every box goes through execDialog, so a test can answer it.
    void showMessage(QString text, int kind, QWidget* parent = nullptr);
    void messageBox(QString title, QString text, int kind, QWidget* parent = nullptr);
    int question(QString title, QString text, QString yesText, QString noText, bool defaultYes,
        QWidget* parent = nullptr, Qt::TextFormat textFormat = Qt::PlainText);
    int askYesNo(QString title, QString text, bool defaultYes, QWidget* parent = nullptr);

    // Runs a modal dialog, or hands it to the installed answerer (tests), and returns its result. A dialog of a
    // book form runs as one of the form's loops (FormLoop): when the window leaves the book meanwhile it is
    // rejected, and it counts as rejected; one of a form whose book was left is not shown at all.
    static int execDialog(QDialog* dialog);
    // A menu at `at` in the same way; the action chosen, none when the window left the menu's book meanwhile.
    static QAction* execMenu(QMenu* menu, const QPoint& at);
    // A drag out of a form's widget in the same way: cancelled when the window leaves its book meanwhile, and
    // then nothing dropped.
    static Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction);
    using DialogAnswerer = std::function<int(QDialog*)>;
    static void setDialogAnswerer(DialogAnswerer answerer);

    // Whether closing hides the window to the tray; without a tray it is minimised instead. Tests replace it.
    using TrayCheck = std::function<bool()>;
    static void setTrayCheck(TrayCheck check);
    static bool hasSystemTray();
    // Whether the desktop is ending the session (a logout), during which closing ends the program. Tests replace it.
    using SessionEndCheck = std::function<bool()>;
    static void setSessionEndCheck(SessionEndCheck check);
    static bool isSessionEnding();
    // How long the hint to create a first book stays; tests that follow it longer set more.
    static constexpr int firstHintDefaultMs = 10000;
    static void setFirstHintTime(int ms);

    // Busy overlay.
    void showProgress(bool white, bool look2, bool showCancel);
    void hideProgress();
    void setProgressText(QString text);
    // The overlay with `text` over a long request of the open book, shown from within it: nothing is processed
    // here, the request's own reports let the window go on.
    void showWorking(const QString& text);
    // Inside long work on this thread, called as often as it likes: at most every few hundredths of a second the
    // overlay's fade goes on and the window repaints, while input, timers and sockets wait for the work's end.
    void goOnWorking();
    // How long goOnWorking lets pass between two goes of the window; tests shorten it.
    qint64 workingEventsPaceMs;
    // Whether the window goes on inside other work (the overlay's processing, long work's goes).
    bool isGoingOn() const { return goingOnDepth > 0; }

    // Pop-up notice (rich text: escape outside values with QString::toHtmlEscaped).
    void showPopup(QString text, int x, int y, int ms, bool alignRight);
    void hidePopup();
    // The tray balloon; its text is shown as plain text.
    void showTrayMessage(QString text, int ms);
    // The balloon's text for a plain text: shown as it stands, whatever markup it looks like.
    static QString trayBalloonText(QString text);

    static QString mainIniPath();
    static QString programFolder();
    // The folder of a book; created first when `create` is true. A missing folder is returned missing
    // (check exists()), never replaced by the books folder.
    QDir bookDir(QString name, bool create);
    int booksColumnWidth();

    static QString windowTitle();
    static constexpr const char* versionText = "1.0.4";

    // The name a book button stands for (its text doubles "&" so that no mnemonic eats it, and is cut short for a
    // long name).
    static QString bookButtonName(const QWidget* button);

    // Messages, the overlay, the pop-up notice, the settings and the folders, as the other parts ask for them.
    WindowServices& services() const;
    // The same for `asker`: when a book form holds it (the form itself or one of its widgets), the form's own, whose
    // boxes and questions are dialogs of the form, which close with it when the window leaves its book.
    WindowServices& services(const QObject* asker);

    // The open book as the session holds it: its name (empty when none), its form, the connection of a book
    // opened in this process, the in-process executor and the auto-close.
    const QString& currentBook() const;
    BookFormPage* bookForm() const;
    QSqlDatabase bookDb() const;
    Germ* germ() const;
    QTimer* autocloseTimer() const;
    bool closedByAutoclose() const;

    QIcon templateIcon;
    QString booksPath;
    QString lastPath;
    Settings settings;
    storageInfo storage;
    int bookCount = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    // The window's own entry for an answer, kept for a caller outside the session; the session's answers go to
    // BookSession::Response without it.
    void Response(int code, QString text);
    void Response(int code, QByteArray data);
    void addToQueue(packet32 p);
    void requestTimeout(QString msg);
    void btnControlClicked(bool checked);
    void btnPasswordClicked();
    void openSettings();
    void openOnlineHelp();
    void openAbout();
    void btnEventsClicked(bool checked);
    void dlgEventsFinished(int result);
    void btnExitClicked();
    void toolBookClicked(bool checked);
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void trayShowHide();
    void showApplication();
    void appQuit();
    void sendRequest(Enums::RCode rcode, QByteArray data, bool wait);
    void sendRequest(Enums::RCode rcode, QByteArray data);
    void setNetStatus(int st, bool msgbox);
    void timerAutocloseTimeout();

public:
    Ui::MainWindow* ui;
    CataloguePage* booksPage = nullptr;
    QWidget* promoPage = nullptr;
    PopUp* popup = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    Qt::WindowStates savedWindowState;
    panelProgress* progress = nullptr;
    EventsListBase* eventsDialog = nullptr;
    QToolBar* toolBar = nullptr;
    QToolButton* btn_Control = nullptr;
    QToolButton* btn_Events = nullptr;
    QToolButton* btn_Settings = nullptr;
    TitleLabel* btn_Up = nullptr;
    // The open book: opening, closing and routing of books, the network session, reminders and auto-close.
    BookSession* session = nullptr;
    quint16 savedColumnWidth = 0;

private:
    // A button of the toolbar in the window's button style and icon size, filling the toolbar's height.
    QToolButton* makeToolButton(
        const QString& name, const QString& text, const QString& icon, const QString& iconSource);
    QMenu* makeToolsMenu();
    // A book button's text: its book's name, elided in the middle when long, the whole name then its tooltip and
    // its name to a screen reader.
    static void showBookName(QToolButton* button);
    // The hint to create a first book stands below the Control button: shown with the window, and following the
    // button while the window manager places, maximises or resizes it.
    void placeFirstHint();
    QPoint firstHintPlace() const;
    bool isFirstHintDue = false;
    bool isFirstHintShown = false;

    QMenu* toolsMenu = nullptr;
    class MainWindowBookShell* bookStoreShell = nullptr;
    MainWindowServices* windowServices = nullptr;
    void processPendingEvents();
    // The overlay laid over the whole window and started, the window frozen at its size.
    void raiseProgress(bool white, bool look2, bool showCancel);
    // Since the window last went on inside long work.
    QElapsedTimer sinceWorkingEvents;
    int goingOnDepth = 0;
    class GoingOn;
};
