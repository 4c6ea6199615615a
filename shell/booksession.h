#pragma once
#include "autoclose.h"
#include "bookopener.h"
#include "bookstore/answerreceiver.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookanswer.h"
#include "bookstore/reminderscanner.h"
#include "dueevents.h"
#include "networksession.h"
#include "passwordchanger.h"
#include "requestrouter.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <functional>

class BookFormPage;
class Germ;
class MainWindow;
class QTimer;
class WindowServices;
class packet32;

// The open book and everything the program does with books: opening and closing them, the road their
// requests take and their answers, the network session, password changes, the reminders of all books and the
// auto-close. It owns the open book's state (its name, its connection, the in-process executor, its form);
// the window shows the form in its working area, and its own operations of these names hand over to it.
class BookSession : public QObject, public AnswerReceiver
{
    Q_OBJECT
public:
    BookSession(MainWindow* window, WindowServices& services);
    ~BookSession() override;

    // After the window's init made the overlay, the tray and the catalogue page.
    void init();
    // Stops the client thread before the program's singletons go (quitting, or the window's end).
    void shutdown();

    // The open book: its name (empty when none), its form (null when none; the last one stays hidden after a
    // close until the next book opens), the connection of a book opened in this process and the executor
    // that works on it.
    const QString& currentBook() const { return openName; }
    BookFormPage* bookForm() const { return form; }
    QSqlDatabase bookDb() const { return database; }
    Germ* germ() const { return executor; }

    void openBook(const QString& name, int recId, bool openEdit);
    void closeBook(const QString& name);
    // Leaving the open book for the catalogue page: it is closed; its name, for the catalogue to select.
    QString closeForCatalogue();
    // Deletes the open book's form, which a closed book leaves behind.
    void dropBookForm();
    // A form made by hand, not by opening its book, stands for the open book `name` (tools and tests that
    // drive one widget of a form).
    void adoptForm(const QString& name, BookFormPage* madeForm);
    // The open book's requests are carried out in this process.
    bool isLocalBook() const;

    // The auto-close of a book opened with its password, which its form restarts on activity.
    void setAutoclose(bool on);
    QTimer* autocloseTimer() const { return autoClose.autocloseTimer; }
    bool closedByAutoclose() const { return autoClose.closedByAutoclose; }
    const QString& autoclosedBook() const { return autoClose.autoclosedBook; }
    // The book the auto-close took is opened again, when it took one since the last opening; its password
    // is asked again.
    void reopenAutoclosedBook();

    // Books of this computer in this process.
    QSqlDatabase openBookDatabase(const QString& name, bool* ok, const QString& password, bool showErrors = false,
        bool closeAfter = false, bool acceptOpen = false);
    int bookType(const QString& name);
    bool checkLocalBookDrive(const QString& name);
    bool changeBookPassword(const QString& name, const QString& oldPassword, const QString& newPassword,
        QStringList* failed, const AttachedFiles::Progress& progress = AttachedFiles::Progress());
    void connectNetworkBook(const QString& name);

    void sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait);
    // The client thread's packets and failures.
    void addToQueue(const packet32& p);
    void requestTimeout(const QString& msg);
    void Response(const BookAnswer& answer);

    void btnPasswordClicked();

    void updateEvents(const EventCollection& newEvents);
    void mergeBookEvents(const QString& bookName, const QList<eventRecord>& bookEvents);
    void removeBookEvents(const QString& bookName);
    void reloadEvents(const QString& bookName);
    void disableEvent(const QString& bookName, int recId, int fieldSeq);
    // The catalogue's reminders, when it has a page that holds them.
    ReminderScanner* reminders() const;
    // The moment the reminder scans go by.
    QDateTime scansMoment() const;
    // The catalogue keeps this book's reminders current with its own scan ("CheckEvents").
    bool isScannedByCatalogue(const QString& bookName) const;

    // AnswerReceiver: the in-process executor answers the open book.
    void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) override;
    bool isRemote() const override;
    bool isTraceOn() const override;
    void showError(const QString& text) override;
    QString attachmentsFolder(const QString& bookName) override;
    void stillWorking() override;
    void statementWorking() override;
    bool takesRows() const override;
    void takeTreeRows(int code, std::shared_ptr<TreeRows> rows) override;
    void takeFilterHits(int code, std::shared_ptr<FilterHits> hits) override;
    // Whether a request of the open book runs in this process now (the window going on inside it).
    bool isExecuting() const { return executing; }
    // While the window goes on inside long work (a request, the handling of its answer, a clean or an export),
    // requests and scans of the book wait for that work instead of running inside it.
    void holdRequests();
    void releaseRequests();
    // What the window processes while a request holds the book: neither the user's input nor timers nor
    // sockets, which could reach the book, close it or start another job.
    static constexpr QEventLoop::ProcessEventsFlags workingEventsOnly { QEventLoop::ExcludeUserInputEvents
        | QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers };

    // How long switching off a reminder of a served book waits for its host to take it up, behind the requests
    // of the host's clients.
    int hostWaitMs;
    // How long a request's statements run before the window goes on inside them; tests shorten it.
    qint64 firstGoOnMs;
    RequestRouter router;
    BookOpener opener;
    PasswordChanger changer;
    NetworkSession network;
    AutoClose autoClose;
    DueEvents dueEvents;

private:
    // An answer of the in-process executor: held until the running request is done, else shown at once.
    void takeExecutorAnswer(const BookAnswer& answer);
    // The window's books folder and settings, which the session's parts read on their own.
    void takeWindowSettings();
    // Whether a host of this process serves the network book of that name.
    bool isServedHere(const QString& name) const;
    void closeIdleBook();
    // The requests a lost connection left unanswered, once the session goes on (on the same connection, or on a
    // restored one, `isReadAgain`): those that never reached the host and those that only read the book are sent
    // again; the changes the host may have made are told, and the book read again, which reads the rest.
    void resumeLostRequests(const QList<LostRequest>& lost, bool isReadAgain);
    // Whether the form's reading of the book (its tree, its templates, the record shown and its files) asks for
    // what the request asks for.
    static bool isReadWithTheBook(int code);
    // The form forgets these requests it will have no answer to, and the user is told which changes were not
    // stored, or may not have been; the book is shown again afterwards, or was closed.
    void tellLostRequests(const QList<LostRequest>& lost, bool isShownAgain);
    // The open book's form back in the working area, when something else was shown in its place.
    void showOpenForm();
    // Through the open connection of the book, or one opened for it without a password; false when neither
    // opens or the change fails.
    bool disableOwnEvent(const QString& bookName, int recId, int fieldSeq);
    // Through the host that holds the book, which publishes the book's events anew before it answers; the
    // rescan follows the answer, and a refusal is told.
    void disableServedEvent(const QString& bookName, int recId, int fieldSeq);
    // The book's reminders are scanned again, and the record the form shows reloaded when it is that one.
    void showDisabledEvent(const QString& bookName, int recId);
    // Drops the book's reminders from the list and from what the scans found, whatever its setting.
    void forgetBookEvents(const QString& bookName);
    // The window goes on while a book of this process is being opened, what opens or closes a book meanwhile
    // waiting for it; whether the opening goes on (the session still there, and the book neither closed nor
    // left for another meanwhile).
    bool goOnOpening();
    // Opens or closes the books asked for while the window went on; whether the session is still there.
    bool runDeferredChanges();
    // Runs the requests waiting for the executor, one at a time in the order they were sent.
    void runWaitingRequests();
    // The busy overlay's text for a request that runs long.
    static QString workText(Enums::RCode code);

    MainWindow* window;
    WindowServices& services;
    QString openName;
    QSqlDatabase database;
    Germ* executor = nullptr;
    // The window's processing inside a request may delete the form.
    QPointer<BookFormPage> form;
    // The open book could only be opened with its password.
    bool isOpenProtected = false;
    struct WaitingRequest
    {
        Enums::RCode code;
        QByteArray data;
        // The book as it was when the request was sent: one that was closed or left since is not asked.
        int bookTurn;
    };
    QList<WaitingRequest> waitingRequests;
    // The running request's answers, handed to the form once the executor has returned.
    QList<BookAnswer> heldAnswers;
    // Books whose reminders are to be scanned once the running request is done.
    QStringList waitingScans;
    bool executing = false;
    // The form of a book of this process is being made, the window going on between its steps.
    bool isMakingForm = false;
    int heldRequestDepth = 0;
    // Forms let go inside the window's going on, deleted from its loop.
    QList<QPointer<BookFormPage>> letGoForms;
    void deleteLetGoForms();
    // Counts the openings begun, so that one that let the window go on can tell that another began meanwhile.
    int openings = 0;
    // Counts the openings and closings: what was asked of one book never reaches the next, nor its form.
    int bookTurns = 0;
    // A book opened or closed from what the window processed inside a request: the request still works on the
    // book's connection below on the stack, so the change waits for its end.
    QList<std::function<void()>> afterRequest;
    bool deferWhileExecuting(std::function<void()> change);
    Enums::RCode runningCode = Enums::RC_GetTree;
    QElapsedTimer sinceRequestStart;
    // The overlay was shown for the running request and goes with its end.
    bool isWorkShown = false;
};
