#pragma once
#include "autoclose.h"
#include "bookopener.h"
#include "bookstore/answerreceiver.h"
#include "bookstore/bookanswer.h"
#include "bookstore/reminderscanner.h"
#include "dueevents.h"
#include "mainwindowservices.h"
#include "networksession.h"
#include "passwordchanger.h"
#include "requestrouter.h"
#include <QObject>

class MainWindow;
class packet32;

// Everything the main window does with books: opening and closing them, routing their requests and
// answers, the network session, password changes, the reminders of all books and the auto-close. The
// window's own operations of these names hand over to it.
class BookSession : public QObject, public AnswerReceiver
{
    Q_OBJECT
public:
    explicit BookSession(MainWindow* window);
    ~BookSession() override;

    // After the window's init made the overlay, the tray and the catalogue page.
    void init();
    // Stops the client thread before the program's singletons go (quitting, or the window's end).
    void shutdown();

    void openBook(const QString& name, int recId, bool openEdit);
    void closeBook(const QString& name);
    bool isLocalBook() const;

    void sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait);
    void addToQueue(const packet32& p);
    void Response(const BookAnswer& answer);

    void btnPasswordClicked();

    void updateEvents(const EventCollection& newEvents);
    void mergeBookEvents(const QString& bookName, const QList<eventRecord>& bookEvents);
    void removeBookEvents(const QString& bookName);
    void reloadEvents(const QString& bookName);
    void disableEvent(const QString& bookName, int recId, int fieldSeq);
    // The catalogue's reminders, when it has a page that holds them.
    ReminderScanner* reminders() const;
    // The catalogue keeps this book's reminders current with its own scan ("CheckEvents").
    bool isScannedByCatalogue(const QString& bookName) const;

    // AnswerReceiver: the in-process executor answers the window.
    void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) override;
    bool isRemote() const override;
    bool isTraceOn() const override;
    void showError(const QString& text) override;
    QString attachmentsFolder(const QString& bookName) override;

    MainWindow* window;
    // How long switching off a reminder of a served book waits for its host to take it up, behind the requests
    // of the host's clients.
    int hostWaitMs;
    MainWindowServices services;
    RequestRouter router;
    BookOpener opener;
    PasswordChanger changer;
    NetworkSession network;
    AutoClose autoClose;
    DueEvents dueEvents;

private:
    void closeIdleBook();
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

    // The open book is another computer's: known from its folder at once, while the router learns it only
    // from the login answer, after the book form has been made.
    bool isConnection = false;
};
