#include "booksession.h"
#include "bookconnection.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "mainwindow.h"
#include "sharing/frame/packet32.h"
#include "storage/textlookup.h"
#include "ui_mainwindow.h"
#include "usefulfunctions.h"
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace {
const char sessionBellIcon[] = ":/field/img/field/field_bell.png";
// A host takes an operation up between two requests of its clients; a longer wait means it is stuck.
constexpr int sessionHostWaitMs = 10000;
// The codes of the book operations, which the open book's form takes.
bool sessionIsBookAnswer(int code)
{
    return (code >= Enums::RC_GetTree && code <= Enums::RC_SetFieldProp)
        || (code >= Enums::RC_GetTags && code <= Enums::RC_DeleteTemplate);
}
} // namespace

BookSession::BookSession(MainWindow* window)
    : QObject(window)
    , window(window)
    , hostWaitMs(sessionHostWaitMs)
    , services(window)
    , opener(services)
    , changer(opener)
    , network(router, services, window)
    , autoClose(services)
    , dueEvents(services)
{
    packet32::registerType();
    router.executeInProcess = [this](Enums::RCode code, const QByteArray& data) {
        if (this->window->germ)
            this->window->germ->execute(code, data, QString(), 0);
    };
    network.createThread = [](const QString& name, bool log, bool inetOnly) -> ClientThread* {
        return MainWindowParts::netThread ? MainWindowParts::netThread(name, log, inetOnly) : nullptr;
    };
    changer.closeBook = [this](const QString& name) { closeBook(name); };
    network.closeBook = [this] {
        if (!this->window->currentBook.isEmpty())
            closeBook(this->window->currentBook);
    };
    autoClose.minutes = [this] { return this->window->settings.autocloseMinutes; };
    autoClose.currentBook = [this] { return this->window->currentBook; };
    autoClose.closeBook = [this] { closeIdleBook(); };
    dueEvents.paintBadge
        = [](int count) { return usefulFunctions::numberBadgePixmap(QLatin1String(sessionBellIcon), count, true); };
    dueEvents.showInList = [this](const EventCollection& all) {
        if (this->window->eventsDialog)
            this->window->eventsDialog->setEvents(all);
    };
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &BookSession::shutdown);
}

BookSession::~BookSession()
{
    shutdown();
}

void BookSession::init()
{
    opener.booksPath = window->booksPath;
    network.booksPath = window->booksPath;
    window->germ = new Germ(this, window);
    window->autocloseTimer = autoClose.autocloseTimer;
    dueEvents.eventsButton = window->btn_Events;
    dueEvents.trayIcon = window->trayIcon;
}

void BookSession::shutdown()
{
    network.closeNetThread(true);
}

void BookSession::openBook(const QString& name, int recId, bool openEdit)
{
    window->closedByAutoclose = false;
    if (!name.isEmpty() && name == window->currentBook) {
        // A book whose connection is being restored stays open behind the home page: its button shows it.
        showOpenForm();
        if (recId != -1 && window->bookForm)
            window->bookForm->gotoRecord(recId);
        return;
    }
    if (!window->currentBook.isEmpty())
        closeBook(window->currentBook);
    window->setBooksColumnVisible(true);
    window->checkBookButton(name);
    if (window->btn_Control)
        window->btn_Control->setChecked(false);
    window->hideMainWidgets();

    const int kind = opener.bookType(name);
    isConnection = kind == int(BookFolder::BookKind::Connection);
    const bool isRemoteBook = isConnection
        || (kind == int(BookFolder::BookKind::Network) && window->booksPage
            && window->booksPage->isServerRunning(name));
    int passwordProtected = 0;
    if (isRemoteBook) {
        // A protected book left before cannot be closed by its timer in place of this one.
        autoClose.stop();
        window->showProgress(true, false, false);
        window->setProgressText(TextLookup::tr("Connecting to book %1...").arg(name));
        network.booksPath = window->booksPath;
        network.isLogOn = window->settings.log;
        network.isInetOnly = window->settings.inetOnly;
        network.connectNetworkBook(name);
    } else {
        if (!opener.checkLocalBookDrive(name)) {
            window->showHome();
            return;
        }
        bool isProtected = false;
        opener.booksPath = window->booksPath;
        if (opener.openInProcess(name, &window->bookDb, &isProtected) != BookOpener::OpenResult::Opened) {
            closeBook(name);
            window->showHome();
            return;
        }
        if (!isProtected)
            autoClose.stop();
        if (window->germ)
            window->germ->setDatabase(name, &window->bookDb);
        // A branch import cut short after its commit left the attachments of its records on their way into place.
        BookArchive::finishBranchImport(window->bookDb, opener.bookFolder(name));
        if (!isScannedByCatalogue(name))
            reloadEvents(name);
        passwordProtected = isProtected ? 1 : 0;
    }

    delete window->bookForm;
    window->bookForm = nullptr;
    window->currentBook = name;
    if (MainWindowParts::bookForm) {
        window->bookForm = MainWindowParts::bookForm(window, name, passwordProtected, recId, openEdit ? 1 : 0);
        connect(window->bookForm, &BookFormPage::RequestData, window,
            qOverload<Enums::RCode, QByteArray>(&MainWindow::sendRequest));
        window->ui->mainLayout->addWidget(window->bookForm, 1);
        window->bookForm->show();
    }
    window->btn_Up->setText(name);
    if (!isRemoteBook) {
        if (window->bookForm)
            window->bookForm->loadBook();
        window->hideProgress();
    }
}

void BookSession::closeBook(const QString& name)
{
    autoClose.stop();
    if (window->bookForm)
        window->bookForm->bookClosed();
    if (window->bookDb.connectionName() == BookConnection::name(name)) {
        window->bookDb = QSqlDatabase();
        if (window->germ)
            window->germ->setDatabase(QString(), nullptr);
    }
    opener.closeConnection(name);
    if (!window->currentBook.isEmpty())
        removeBookEvents(window->currentBook);
    window->currentBook.clear();
    if (window->btn_Up)
        window->btn_Up->clear();
    router.resetRouting();
    network.isRestoring = false;
    isConnection = false;
}

bool BookSession::isLocalBook() const
{
    if (router.mode == RequestRouter::PersonalMode)
        return true;
    if (router.mode == RequestRouter::ConnectionMode || isConnection)
        return false;
    return !(window->booksPage && window->booksPage->isServerRunning(window->currentBook));
}

void BookSession::sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait)
{
    const bool hostRunning = window->booksPage && window->booksPage->isServerRunning(window->currentBook);
    // Between a lost connection and the next login a dialog of the book (the record editor) may still be open:
    // its request would go to no book, or hold up the new login, and its answer never come. It is kept back
    // and the user told, so that the dialog keeps what it holds and is saved again once the book is back.
    if ((isConnection || hostRunning) && network.isRestoring) {
        window->showMessage(TextLookup::tr(QStringLiteral("The book %1 is not connected: try again once it is shown."))
                                .arg(window->currentBook),
            WindowServices::WarningMessage, QApplication::activeModalWidget());
        return;
    }
    router.sendRequest(rcode, data, wait, hostRunning);
}

void BookSession::showOpenForm()
{
    if (!window->bookForm || !window->bookForm->isHidden())
        return;
    window->hideMainWidgets();
    window->bookForm->show();
    window->checkBookButton(window->currentBook);
}

void BookSession::addToQueue(const packet32& p)
{
    if (!router.netSession)
        return;
    QueuedAnswer answer;
    answer.rcode = p.rcode;
    answer.rcode2 = p.rcode2;
    answer.content = p.content;
    const AnswerDelivery delivery = router.answers.enqueue(answer);
    for (const QString& line : delivery.traceLines)
        services.trace(line);
    if (delivery.isDelivered)
        window->Response(delivery.code, delivery.content);
}

void BookSession::Response(const BookAnswer& answer)
{
    const int code = answer.code();
    if (network.endLoginOnFailure(code))
        return;
    if (code == Enums::RC_Login) {
        if (!router.netSession)
            return;
        // The session restored after a lost connection logs in to the book the window still holds, whose form
        // the loss put behind the home page.
        const bool isHeldBook = window->currentBook == network.sessionBook;
        window->currentBook = network.sessionBook;
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("DB"), window->currentBook);
        router.mode = opener.bookType(window->currentBook);
        network.isRestoring = false;
        if (isHeldBook)
            showOpenForm();
        if (window->bookForm)
            window->bookForm->loadBook();
        return;
    }
    if (sessionIsBookAnswer(code) && window->bookForm)
        window->bookForm->response(answer);
}

void BookSession::btnPasswordClicked()
{
    const QString name = window->booksPage ? window->booksPage->selectedEntryName() : QString();
    opener.booksPath = window->booksPath;
    QString current;
    if (!changer.proveCurrentPassword(name, &current))
        return;
    if (!MainWindowParts::setPasswordDialog)
        return;
    const QPointer<QDialog> dialog = MainWindowParts::setPasswordDialog(window, name, current);
    MainWindow::execDialog(dialog);
    // The dialog deletes itself once it closes (exec() has done so already); one that does not is let go here.
    if (dialog && !dialog->testAttribute(Qt::WA_DeleteOnClose))
        delete dialog.data();
}

void BookSession::closeIdleBook()
{
    window->closedByAutoclose = true;
    window->autoclosedBook = autoClose.autoclosedBook;
    closeBook(window->currentBook);
    window->checkBookButton(QString());
    delete window->bookForm;
    window->bookForm = nullptr;
    window->showHome();
}

bool BookSession::isScannedByCatalogue(const QString& bookName) const
{
    return !bookName.isEmpty() && window->booksPage && window->booksPage->bookOwnByName(bookName).checkEvents;
}

void BookSession::updateEvents(const EventCollection& newEvents)
{
    dueEvents.updateEvents(newEvents);
}

void BookSession::mergeBookEvents(const QString& bookName, const QList<eventRecord>& bookEvents)
{
    dueEvents.mergeBookEvents(bookName, bookEvents);
}

void BookSession::removeBookEvents(const QString& bookName)
{
    const bool isScanned = isScannedByCatalogue(bookName);
    // The minute check would show the reminders of a book that is not scanned again.
    if (ReminderScanner* scanner = reminders(); scanner && !isScanned)
        scanner->dropBook(bookName);
    dueEvents.removeBookEvents(bookName, isScanned);
}

ReminderScanner* BookSession::reminders() const
{
    return window->booksPage ? window->booksPage->reminders() : nullptr;
}

void BookSession::reloadEvents(const QString& bookName)
{
    ReminderScanner* scanner = reminders();
    if (!scanner)
        return;
    if (bookName.isEmpty()) {
        updateEvents(scanner->scanAll());
        return;
    }
    QList<eventRecord> due;
    // A book that cannot be read keeps what the last scan found.
    if (scanner->scanBook(bookName, true, &due))
        mergeBookEvents(bookName, due);
}

void BookSession::disableEvent(const QString& bookName, int recId, int fieldSeq)
{
    if (window->booksPage && window->booksPage->isHeldByHost(bookName))
        disableServedEvent(bookName, recId, fieldSeq);
    else if (disableOwnEvent(bookName, recId, fieldSeq))
        showDisabledEvent(bookName, recId);
}

void BookSession::showDisabledEvent(const QString& bookName, int recId)
{
    reloadEvents(bookName);
    if (bookName == window->currentBook && window->bookForm && recId == window->bookForm->currentRecordId)
        window->bookForm->reloadRecord();
}

bool BookSession::disableOwnEvent(const QString& bookName, int recId, int fieldSeq)
{
    const QString connection = BookConnection::name(bookName);
    QSqlDatabase db;
    if (QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen()) {
        db = QSqlDatabase::database(connection, false);
    } else {
        bool ok = false;
        opener.booksPath = window->booksPath;
        db = opener.openBookDatabase(bookName, &ok, QString(), false, false, true);
        if (!ok)
            return false;
    }
    return bookDb::setEventState(db, recId, fieldSeq);
}

void BookSession::disableServedEvent(const QString& bookName, int recId, int fieldSeq)
{
    // The host holds the file for itself: opening it here would wait for its lock and fail. The window goes on
    // while the host takes the change up behind the requests of its clients.
    const auto done = [this, bookName, recId](CataloguePage::HostOutcome outcome, int isChanged) {
        QString refusal;
        switch (outcome) {
        case CataloguePage::HostOutcome::Done:
            if (!isChanged)
                refusal = TextLookup::tr(QStringLiteral("The book did not take the change."));
            break;
        case CataloguePage::HostOutcome::TimedOut:
            refusal = TextLookup::tr(QStringLiteral("The book's host did not answer in time."));
            break;
        case CataloguePage::HostOutcome::HostStopped:
            refusal = TextLookup::tr(QStringLiteral("The book's host is starting or stopping."));
            break;
        }
        if (refusal.isEmpty())
            showDisabledEvent(bookName, recId);
        else
            window->showMessage(
                TextLookup::tr(QStringLiteral("The reminder was not switched off.")) + QLatin1Char('\n') + refusal,
                WindowServices::ErrorMessage);
    };
    window->booksPage->runOnHeldBook(
        bookName, [recId, fieldSeq](QSqlDatabase book) { return int(bookDb::setEventState(book, recId, fieldSeq)); },
        true, hostWaitMs, this, done);
}

void BookSession::takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text)
{
    Q_UNUSED(clientKey)
    Q_UNUSED(clientPN)
    window->Response(code, text);
}

bool BookSession::isRemote() const
{
    return false;
}

bool BookSession::isTraceOn() const
{
    return window->settings.log;
}

void BookSession::showError(const QString& text)
{
    window->showMessage(text, WindowServices::ErrorMessage);
}

QString BookSession::attachmentsFolder(const QString& bookName)
{
    const QDir folder = window->bookDir(bookName, false);
    return folder.exists() ? folder.filePath(BookFolder::filesFolder) : QString();
}
