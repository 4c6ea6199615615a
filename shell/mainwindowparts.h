#pragma once
#include "answerqueue.h"
#include "bookstore/bookanswer.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookproperties.h"
#include "bookstore/enums.h"
#include "bookstore/eventrecord.h"
#include "bookstore/reminderscanner.h"
#include <QByteArray>
#include <QDialog>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class ClientThread;
class MainWindow;
class QAbstractButton;
class WindowServices;

// The main window lives in the shell, but its pages come from the libraries above it (the catalogue, the
// book workspace, the field panels), which link the shell and not the other way round. The window knows
// them through these small bases; the program's entry registers the real classes in MainWindowParts.

// The catalogue page (the real one derives from this).
class CataloguePage : public QWidget
{
    Q_OBJECT
public:
    explicit CataloguePage(QWidget* parent) : QWidget(parent) { }
    // The page's work at the program's start that reads every book (archives, reminders) or the network: the
    // window runs it once it is shown, so that it comes up first.
    virtual void start() { }
    // The name of the entry selected in the catalogue list, empty when none.
    virtual QString selectedEntryName() const = 0;
    // Selects the entry of that name; with an empty name and an empty list, hints at the Create button.
    virtual void showCreateHint(QString name) = 0;
    // Whether a host of this process serves the network book of that name.
    virtual bool isServerRunning(QString bookName) const = 0;
    // Whether a host of this process serves the book or is taking it up: its file is then held for the host alone.
    virtual bool isHeldByHost(QString bookName) const { return isServerRunning(bookName); }
    // How an operation handed to the host of a book went: it ran; no host serves the book (one may still be
    // taking it up), or the host was stopping or ended first; it did not take the operation up within the wait,
    // which gave it up.
    enum class HostOutcome { Done, HostStopped, TimedOut };
    using BookOperation = std::function<int(QSqlDatabase book)>;
    // How it went, and the operation's value once it ran.
    using HostDone = std::function<void(HostOutcome outcome, int value)>;
    // Hands `operation` on the database of the book that a host of this process serves to that host, which
    // runs it on its thread between two requests of its clients, and returns. With `changesEvents` the host
    // publishes the book's events anew before it answers, so that a scan after it finds the change. It waits
    // at most `waitMs` for the host to take it up. `done` is called once on the window's thread, unless
    // `context` goes first.
    virtual void runOnHeldBook(QString bookName, const BookOperation& operation, bool changesEvents, int waitMs,
        QObject* context, const HostDone& done)
    {
        Q_UNUSED(bookName)
        Q_UNUSED(operation)
        Q_UNUSED(changesEvents)
        Q_UNUSED(waitMs)
        Q_UNUSED(context)
        done(HostOutcome::HostStopped, 0);
    }
    // The button that asks for changing the selected book's password; none while the page has none.
    virtual QAbstractButton* passwordButton() const { return nullptr; }
    // The reminders of the books whose "CheckEvents" is on, which the window asks and hears from itself; none
    // while the page has none.
    virtual ReminderScanner* reminders() const { return nullptr; }
    // The properties of a personal or network book as the catalogue knows them; a default-constructed one (no
    // kind, reminders not scanned) for a name it does not know.
    virtual bookOwn bookOwnByName(QString name) const
    {
        Q_UNUSED(name)
        return bookOwn();
    }
};

// The question for a book's password (the real one is the catalogue's). The window and the book form create
// one for each question, run it through MainWindow::execDialog and read the password only when it returned 1.
class PasswordDialogBase : public QDialog
{
    Q_OBJECT
public:
    explicit PasswordDialogBase(QWidget* parent) : QDialog(parent) { }
    // The text as typed, not trimmed.
    virtual QString password() const = 0;
    // A line in the dialog that says why the password typed before was refused.
    virtual void showRefusal(const QString& text) { Q_UNUSED(text) }
};

// The form of the open book.
class BookFormPage : public QWidget
{
    Q_OBJECT
public:
    explicit BookFormPage(QWidget* parent) : QWidget(parent) { }
    int passwordProtected = 0;
    int currentRecordId = -1;
    // The window let go of the form for another book while the form's own code was below the window's going on or
    // one of the form's loops: the form is deleted once that code has returned, and asks for nothing meanwhile.
    bool isLetGo = false;
    // The window closed the form's book (another book opened, its connection ended, the auto-close): the form only
    // waits to be deleted.
    bool isBookClosed = false;
    // The loops the form's code waits in (its dialogs, menus and questions, FormLoop): a form the window leaves
    // meanwhile is let go with them ended, and deleted once they have returned.
    int runningLoops = 0;
    // The window's services as the form and its parts ask them, their boxes and questions the form's own dialogs;
    // made by the window (MainWindow::services), deleted with the form's last widget.
    WindowServices* formServices = nullptr;

    // Whether the window still holds the form's book.
    bool isBookHeld() const { return !isLetGo && !isBookClosed; }

    // Every book answer; the window's session hands it on as one answer, read once for all its readers.
    virtual void response(const BookAnswer& answer) { response(answer.code(), answer.utf8()); }
    // The same as its UTF-8 text.
    virtual void response(int code, QByteArray data) = 0;
    virtual void loadBook() = 0;
    virtual bool gotoRecord(int recId) = 0;
    virtual void reloadRecord() = 0;
    virtual void closeThumbnailDb() = 0;
    virtual void applyIconSizes() = 0;
    // The window has closed the book: the form ends what it does in the book's folder (a copy of attached files
    // into it) and lets go of what it keeps on disk for it (the working copies of a protected book's attached
    // files), even while the form itself stays until the next book.
    virtual void bookClosed() { }
    // The book is about to close: what another program saved into a working copy goes into it first.
    virtual void takeInChangedCopies() { }
    // The title of the Files tab follows the number of attached files shown.
    virtual void updateFilesTabTitle() { }
    // The connection with the book was lost before these requests were answered: the form awaits their answers no
    // more. What the user is to be told of the changes among them that were not stored, or may not have been (and
    // of those the form still held back, when the book is not shown again); empty for nothing.
    virtual QString takeLostRequests(const QList<LostRequest>& lost, bool isShownAgain)
    {
        Q_UNUSED(lost)
        Q_UNUSED(isShownAgain)
        return QString();
    }

signals:
    void RequestData(Enums::RCode code, QByteArray data);
};

// The window of due reminders.
class EventsListBase : public QDialog
{
    Q_OBJECT
public:
    explicit EventsListBase(QWidget* parent) : QDialog(parent) { }
    virtual void placeOnScreen() = 0;
    // The whole collection of due reminders, rebuilt into the list.
    virtual void setEvents(const QHash<QString, eventRecord>& events) { Q_UNUSED(events) }
};

// The export dialog of books and branches (the real one is the catalogue's): the user confirms the name, the
// remarks and the archive file, and Export hands them on, the dialog already hidden.
class ExportDialogBase : public QDialog
{
    Q_OBJECT
public:
    explicit ExportDialogBase(QWidget* parent) : QDialog(parent) { }

signals:
    void Export(projectInfo info);
};

// The import dialog of books and branches: ImportConfirm with the confirmed name, ImportCancel when the user
// gave up through its Cancel button.
class ImportDialogBase : public QDialog
{
    Q_OBJECT
public:
    explicit ImportDialogBase(QWidget* parent) : QDialog(parent) { }

signals:
    void ImportConfirm(projectInfo info);
    void ImportCancel();
};

// Registered once by the program's entry before the main window is built; a part left empty is simply not
// shown (the shell's own tests build the window without any).
struct MainWindowParts
{
    using CatalogueFactory = std::function<CataloguePage*(MainWindow*)>;
    using HomePageFactory = std::function<QWidget*(MainWindow*)>;
    using BookFormFactory
        = std::function<BookFormPage*(MainWindow*, QString bookName, int passwordProtected, int recId, int openEdit)>;
    using EventsListFactory = std::function<EventsListBase*(MainWindow*)>;
    // The client network thread of a book, started and running its own loop.
    using NetThreadFactory = std::function<ClientThread*(QString bookName, bool log, bool inetOnly)>;
    // The dialog that sets, changes or removes a book's password, given the proven present password.
    using SetPasswordDialogFactory = std::function<QDialog*(MainWindow*, QString bookName, QString currentPassword)>;
    // The question for a book's password; `showChangeNote` adds the note that the present one is needed first.
    using PasswordDialogFactory = std::function<PasswordDialogBase*(QWidget* parent, bool showChangeNote)>;

    using ExportDialogFactory
        = std::function<ExportDialogBase*(QString bookName, projectInfo info, MainWindow*, QWidget* parent)>;
    using ImportDialogFactory = std::function<ImportDialogBase*(
        QString defaultName, projectInfo info, QStringList existingNames, bool branchMode, QWidget* parent)>;

    static inline CatalogueFactory catalogue;
    static inline HomePageFactory homePage;
    static inline BookFormFactory bookForm;
    static inline EventsListFactory eventsList;
    static inline NetThreadFactory netThread;
    static inline SetPasswordDialogFactory setPasswordDialog;
    static inline PasswordDialogFactory passwordDialog;
    static inline ExportDialogFactory exportDialog;
    static inline ImportDialogFactory importDialog;
};
