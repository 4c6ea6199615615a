#include "booksession.h"
#include "bookconnection.h"
#include "bookrefusal.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/filterhits.h"
#include "bookstore/germ.h"
#include "bookstore/treerows.h"
#include "formloop.h"
#include "mainwindow.h"
#include "panelprogress.h"
#include "sharing/frame/packet32.h"
#include "storage/textlookup.h"
#include "survives.h"
#include "ui_mainwindow.h"
#include "usefulfunctions.h"
#include "windowservices.h"
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <iterator>
#include <utility>

namespace {
const char sessionBellIcon[] = ":/field/img/field/field_bell.png";
// A host takes an operation up between two requests of its clients; a longer wait means it is stuck.
constexpr int sessionHostWaitMs = 10000;
// How long a request of the open book runs before the busy overlay says what is being done: a click answered
// at once shows no overlay, a long one shows it well within a fifth of a second.
constexpr qint64 sessionBusyOverlayMs = 100;
// How long a request's statements run before the window goes on inside them.
constexpr qint64 sessionFirstGoOnMs = 50;
// The codes of the book operations, which the open book's form takes.
bool sessionIsBookAnswer(int code)
{
    return (code >= Enums::RC_GetTree && code <= Enums::RC_SetFieldProp)
        || (code >= Enums::RC_GetTags && code <= Enums::RC_DeleteTemplate);
}
} // namespace

BookSession::BookSession(MainWindow* window, WindowServices& windowServices)
    : QObject(window)
    , hostWaitMs(sessionHostWaitMs)
    , firstGoOnMs(sessionFirstGoOnMs)
    , opener(windowServices)
    , changer(opener)
    , network(router, windowServices, this)
    , autoClose(windowServices)
    , dueEvents(windowServices)
    , window(window)
    , services(windowServices)
{
    packet32::registerType();
    router.executeInProcess = [this](Enums::RCode code, const QByteArray& data) {
        waitingRequests.append(WaitingRequest { code, data, bookTurns });
        runWaitingRequests();
    };
    network.createThread = [](const QString& name, bool log, bool inetOnly) -> ClientThread* {
        return MainWindowParts::netThread ? MainWindowParts::netThread(name, log, inetOnly) : nullptr;
    };
    changer.closeBook = [this](const QString& name) { closeBook(name); };
    network.closeBook = [this] {
        if (!openName.isEmpty())
            closeBook(openName);
    };
    network.resumeLost = [this](const QList<LostRequest>& lost) { resumeLostRequests(lost, false); };
    autoClose.minutes = [this] { return services.settings().autocloseMinutes; };
    autoClose.currentBook = [this] { return openName; };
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
    takeWindowSettings();
    executor = new Germ(this, this);
    dueEvents.eventsButton = window->btn_Events;
    dueEvents.trayIcon = window->trayIcon;
}

void BookSession::shutdown()
{
    network.closeNetThread(true);
}

void BookSession::takeWindowSettings()
{
    const QString booksPath = services.booksPath();
    opener.booksPath = booksPath;
    network.booksPath = booksPath;
    network.isLogOn = services.settings().log;
    network.isInetOnly = services.settings().inetOnly;
}

bool BookSession::isServedHere(const QString& name) const
{
    return window->booksPage && window->booksPage->isServerRunning(name);
}

bool BookSession::deferWhileExecuting(std::function<void()> change)
{
    if (!executing && !isMakingForm)
        return false;
    afterRequest.append(std::move(change));
    return true;
}

void BookSession::openBook(const QString& name, int recId, bool openEdit)
{
    if (deferWhileExecuting([this, name, recId, openEdit] { openBook(name, recId, openEdit); }))
        return;
    const int opening = ++openings;
    services.hidePopup();
    autoClose.closedByAutoclose = false;
    if (!name.isEmpty() && name == openName) {
        // A book whose connection is being restored stays open behind the home page: its button shows it.
        showOpenForm();
        if (recId != -1 && form)
            form->gotoRecord(recId);
        return;
    }
    if (!openName.isEmpty()) {
        closeBook(openName);
        // What the book left was waiting for (its login, an answer) will not come.
        services.hideProgress();
    }
    ++bookTurns;
    window->setBooksColumnVisible(true);
    window->checkBookButton(name);
    if (window->btn_Control)
        window->btn_Control->setChecked(false);
    window->hideMainWidgets();

    takeWindowSettings();
    const int kind = opener.bookType(name);
    // The road is decided here, once: the catalogue is not asked again for each request.
    router.road = RequestRouter::roadFor(kind, isServedHere(name));
    const bool isRemoteBook = router.road == RequestRouter::Road::Network;
    int passwordProtected = 0;
    if (isRemoteBook) {
        // A protected book left before cannot be closed by its timer in place of this one.
        autoClose.stop();
        // What the overlay lets the window do meanwhile may delete the window, or open another book, which this
        // opening must then leave as it is.
        if (!survives(this, [this] { services.showProgress(true); }) || opening != openings)
            return;
        services.setProgressText(TextLookup::tr("Connecting to book %1...").arg(name));
        network.connectNetworkBook(name);
    } else {
        if (!opener.checkLocalBookDrive(name)) {
            services.showHome();
            return;
        }
        bool isProtected = false;
        if (opener.openInProcess(name, &database, &isProtected) != BookOpener::OpenResult::Opened) {
            closeBook(name);
            services.showHome();
            return;
        }
        if (!isProtected)
            autoClose.stop();
        if (executor)
            executor->setDatabase(name, &database);
        // A branch import cut short after its commit left the attachments of its records on their way into place.
        BookArchive::finishBranchImport(database, opener.bookFolder(name));
        // The catalogue's scan cannot open a protected book by itself: while it is open its reminders are read
        // here, whatever its setting, and they go with it when it closes.
        isOpenProtected = isProtected;
        if (!isScannedByCatalogue(name) || isProtected)
            reloadEvents(name);
        passwordProtected = isProtected ? 1 : 0;
    }

    dropBookForm();
    openName = name;
    // Making the form and laying it out for the first time take a while whatever the book holds, and its tree
    // follows: the overlay says so from the click on, painted before each of them.
    if (!isRemoteBook && MainWindowParts::bookForm && window->progress) {
        window->showWorking(workText(Enums::RC_GetTree));
        if (!goOnOpening())
            return;
    }
    if (MainWindowParts::bookForm) {
        form = MainWindowParts::bookForm(window, name, passwordProtected, recId, openEdit ? 1 : 0);
        connect(
            form, &BookFormPage::RequestData, window, qOverload<Enums::RCode, QByteArray>(&MainWindow::sendRequest));
        if (!isRemoteBook && !goOnOpening())
            return;
        window->ui->mainLayout->addWidget(form, 1);
        form->show();
    }
    window->btn_Up->setTitle(name);
    if (!isRemoteBook) {
        if (form && !goOnOpening())
            return;
        if (form)
            form->loadBook();
        services.hideProgress();
    }
}

bool BookSession::goOnOpening()
{
    const QPointer<BookSession> self(this);
    const int turn = bookTurns;
    isMakingForm = true;
    window->goOnWorking();
    if (!self)
        return false;
    isMakingForm = false;
    if (!runDeferredChanges())
        return false;
    if (turn == bookTurns)
        return true;
    // Closed meanwhile: the overlay of this opening goes with it, unless another book is being opened in its place
    // (one of this process is open by now, a network book shows its connecting).
    if (openName.isEmpty())
        services.hideProgress();
    return false;
}

bool BookSession::runDeferredChanges()
{
    const QPointer<BookSession> self(this);
    const QList<std::function<void()>> changes = std::exchange(afterRequest, {});
    for (const std::function<void()>& change : changes) {
        change();
        if (!self)
            return false;
    }
    return true;
}

void BookSession::runWaitingRequests()
{
    // A request sent while the window went on during another waits for it: the executor and the book's
    // connection serve one request at a time.
    if (executing || heldRequestDepth > 0)
        return;
    const QPointer<BookSession> self(this);
    while (!waitingRequests.isEmpty()) {
        const WaitingRequest request = waitingRequests.takeFirst();
        if (!executor || request.bookTurn != bookTurns)
            continue;
        executing = true;
        runningCode = request.code;
        sinceRequestStart.start();
        executor->execute(request.code, request.data, QString(), 0);
        if (!self)
            return;
        executing = false;
        QList<BookAnswer> answers;
        answers.swap(heldAnswers);
        for (BookAnswer& answer : answers) {
            if (answer.code() == request.code)
                answer.setAskedData(request.data);
        }
        // The book was closed or left meanwhile: that happens now, and what the request answered goes nowhere.
        if (!afterRequest.isEmpty()) {
            if (isWorkShown) {
                isWorkShown = false;
                services.hideProgress();
            }
            if (!runDeferredChanges())
                return;
            if (request.bookTurn != bookTurns)
                continue;
        }
        // The answers go to the form once the executor is free: what they ask for next runs at once, as it did
        // before, but never inside the running request. The overlay stays while they are taken in: a big tree
        // takes a while to build.
        for (const BookAnswer& answer : qAsConst(answers)) {
            Response(answer);
            if (!self)
                return;
        }
        if (isWorkShown) {
            isWorkShown = false;
            services.hideProgress();
        }
    }
    const QStringList scans = waitingScans;
    waitingScans.clear();
    for (const QString& name : scans) {
        reloadEvents(name);
        if (!self)
            return;
    }
}

QString BookSession::workText(Enums::RCode code)
{
    switch (code) {
    case Enums::RC_GetTree:
        return TextLookup::tr(QStringLiteral("Loading the book's tree..."));
    case Enums::RC_Filter:
        return TextLookup::tr(QStringLiteral("Searching the book..."));
    case Enums::RC_DeleteRecords:
        return TextLookup::tr(QStringLiteral("Deleting records..."));
    case Enums::RC_MoveRecord:
        return TextLookup::tr(QStringLiteral("Moving records..."));
    default:
        return TextLookup::tr(QStringLiteral("Working on the book..."));
    }
}

void BookSession::closeBook(const QString& name)
{
    if (deferWhileExecuting([this, name] { closeBook(name); }))
        return;
    ++bookTurns;
    autoClose.stop();
    // Whatever closes the book, a save another program made in a working copy a moment ago, which the watch has
    // not told yet, goes into the book first.
    if (form && !name.isEmpty() && name == openName)
        form->takeInChangedCopies();
    if (form) {
        form->bookClosed();
        // Whatever the form has up belongs to the book it closes: a dialog saved now would go to no book, or to the
        // next.
        form->isBookClosed = true;
        FormLoop::endAll(form);
    }
    if (database.connectionName() == BookConnection::name(name)) {
        database = QSqlDatabase();
        if (executor)
            executor->setDatabase(QString(), nullptr);
    }
    opener.closeConnection(name);
    if (!openName.isEmpty() && isOpenProtected)
        forgetBookEvents(openName);
    else if (!openName.isEmpty())
        removeBookEvents(openName);
    isOpenProtected = false;
    // A book reached through the client thread takes its session with it, at whatever moment of its open: a
    // login still under way, or answers still awaited, must not reach the next book, nor hold up its login
    // behind them.
    if (router.road == RequestRouter::Road::Network)
        network.closeNetThread(true);
    tellLostRequests(network.takeLostRequests(), false);
    openName.clear();
    if (window->btn_Up)
        window->btn_Up->setTitle(QString());
    router.resetRouting();
    network.isRestoring = false;
}

QString BookSession::closeForCatalogue()
{
    autoClose.closedByAutoclose = false;
    const QString name = openName;
    if (form)
        form->closeThumbnailDb();
    closeBook(openName);
    return name;
}

void BookSession::dropBookForm()
{
    BookFormPage* leaving = form;
    form = nullptr;
    if (!leaving)
        return;
    // Inside the window's going on, or under one of the form's loops (another book opened from a reminder while a
    // record is edited, a question asked or a menu open), the form's own code (the overlay of its request, its tree
    // changing its selection, the button that opened the dialog) may lie below on the stack: deleted now, the form
    // would be pulled from under it. It is cut off from the window, what it has up is ended, and it is deleted from
    // the window's loop once that code has returned (a deferred delete could be taken by the next going on inside
    // it).
    if (window->isGoingOn() || FormLoop::isRunning(leaving)) {
        leaving->isLetGo = true;
        disconnect(leaving, nullptr, window, nullptr);
        leaving->hide();
        FormLoop::endAll(leaving);
        letGoForms.append(leaving);
        QTimer::singleShot(0, this, &BookSession::deleteLetGoForms);
        return;
    }
    delete leaving;
}

void BookSession::deleteLetGoForms()
{
    // The going on that let them go may still be under way here, its timers taken, or an ended loop not yet
    // returned to the form's code.
    const bool isUnderLoop = std::any_of(letGoForms.cbegin(), letGoForms.cend(),
        [](const QPointer<BookFormPage>& leaving) { return leaving && FormLoop::isRunning(leaving); });
    if (window->isGoingOn() || isUnderLoop) {
        QTimer::singleShot(0, this, &BookSession::deleteLetGoForms);
        return;
    }
    const QList<QPointer<BookFormPage>> forms = std::exchange(letGoForms, {});
    for (const QPointer<BookFormPage>& leaving : forms)
        delete leaving.data();
}

void BookSession::adoptForm(const QString& name, BookFormPage* madeForm)
{
    openName = name;
    form = madeForm;
}

bool BookSession::isLocalBook() const
{
    return router.road == RequestRouter::Road::InProcess;
}

void BookSession::setAutoclose(bool on)
{
    autoClose.setAutoclose(on);
}

void BookSession::reopenAutoclosedBook()
{
    if (!autoClose.closedByAutoclose)
        return;
    openName.clear();
    openBook(autoClose.autoclosedBook, -1, false);
}

QSqlDatabase BookSession::openBookDatabase(
    const QString& name, bool* ok, const QString& password, bool showErrors, bool closeAfter, bool acceptOpen)
{
    takeWindowSettings();
    return opener.openBookDatabase(name, ok, password, showErrors, closeAfter, acceptOpen);
}

int BookSession::bookType(const QString& name)
{
    takeWindowSettings();
    return opener.bookType(name);
}

bool BookSession::checkLocalBookDrive(const QString& name)
{
    takeWindowSettings();
    return opener.checkLocalBookDrive(name);
}

bool BookSession::changeBookPassword(const QString& name, const QString& oldPassword, const QString& newPassword,
    QStringList* failed, const AttachedFiles::Progress& progress)
{
    takeWindowSettings();
    return changer.changeBookPassword(name, oldPassword, newPassword, failed, progress);
}

void BookSession::connectNetworkBook(const QString& name)
{
    takeWindowSettings();
    network.connectNetworkBook(name);
}

void BookSession::sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait)
{
    // Between a lost connection and the next login a dialog of the book (the record editor) may still be open:
    // its request would go to no book, or hold up the new login, and its answer never come. It is kept back
    // and the user told, so that the dialog keeps what it holds and is saved again once the book is back.
    if (router.road == RequestRouter::Road::Network && network.isRestoring) {
        services.showMessage(
            TextLookup::tr(QStringLiteral("The book %1 is not connected: try again once it is shown.")).arg(openName),
            WindowServices::WarningMessage, QApplication::activeModalWidget());
        return;
    }
    router.sendRequest(rcode, data, wait);
}

// A change the host may have made is not asked for again, whatever became of it: on a new connection the host
// would make it twice. The book is read again instead, and the user told.
void BookSession::resumeLostRequests(const QList<LostRequest>& lost, bool isReadAgain)
{
    QList<LostRequest> forgotten;
    QList<LostRequest> again;
    for (const LostRequest& request : lost) {
        const bool isUnknown = request.isPerhapsDone && AnswerQueue::changesBook(request.code);
        (isUnknown ? forgotten : again) << request;
        isReadAgain = isReadAgain || isUnknown;
    }
    // What the book read again reads anyway is not asked for twice.
    if (isReadAgain) {
        const auto isRead = [](const LostRequest& request) { return isReadWithTheBook(request.code); };
        std::copy_if(again.cbegin(), again.cend(), std::back_inserter(forgotten), isRead);
        again.erase(std::remove_if(again.begin(), again.end(), isRead), again.end());
    }
    tellLostRequests(forgotten, true);
    for (const LostRequest& request : qAsConst(again))
        router.sendRequest(Enums::RCode(request.code), request.data, true);
    if (form && isReadAgain)
        form->loadBook();
}

bool BookSession::isReadWithTheBook(int code)
{
    switch (code) {
    case Enums::RC_GetTree:
    case Enums::RC_GetTemplates:
    case Enums::RC_GetRecord:
    case Enums::RC_GetFileList:
    case Enums::RC_GetThumbnails:
        return true;
    default:
        return false;
    }
}

void BookSession::tellLostRequests(const QList<LostRequest>& lost, bool isShownAgain)
{
    if (!form || lost.isEmpty())
        return;
    const QString text = form->takeLostRequests(lost, isShownAgain);
    if (!text.isEmpty())
        BookRefusal::tell(services, text, this);
}

void BookSession::showOpenForm()
{
    if (!form || !form->isHidden())
        return;
    window->hideMainWidgets();
    form->show();
    window->checkBookButton(openName);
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
    if (!delivery.isDelivered)
        return;
    BookAnswer delivered(delivery.code, delivery.content);
    if (delivery.isAskKnown)
        delivered.setAskedData(delivery.askedData);
    Response(delivered);
}

void BookSession::requestTimeout(const QString& msg)
{
    network.requestTimeout(msg);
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
        const bool isHeldBook = openName == network.sessionBook;
        openName = network.sessionBook;
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("DB"), openName);
        router.mode = opener.bookType(openName);
        // The book the session logged in to is the open one now: its requests take its road.
        router.road = RequestRouter::roadFor(router.mode, isServedHere(openName));
        network.isRestoring = false;
        // What the lost connection left unanswered belongs to the book held: a book closed meanwhile took it.
        const QList<LostRequest> lost = network.takeLostRequests();
        if (isHeldBook)
            showOpenForm();
        resumeLostRequests(isHeldBook ? lost : QList<LostRequest>(), true);
        return;
    }
    if (sessionIsBookAnswer(code) && form)
        form->response(answer);
}

void BookSession::btnPasswordClicked()
{
    const QString name = window->booksPage ? window->booksPage->selectedEntryName() : QString();
    takeWindowSettings();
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
    closeBook(openName);
    window->checkBookButton(QString());
    dropBookForm();
    services.showHome();
}

bool BookSession::isScannedByCatalogue(const QString& bookName) const
{
    return !bookName.isEmpty() && window->booksPage && window->booksPage->bookOwnByName(bookName).checkEvents;
}

void BookSession::updateEvents(const EventCollection& newEvents)
{
    dueEvents.updateEvents(newEvents, scansMoment());
}

void BookSession::mergeBookEvents(const QString& bookName, const QList<eventRecord>& bookEvents)
{
    dueEvents.mergeBookEvents(bookName, bookEvents, scansMoment());
}

QDateTime BookSession::scansMoment() const
{
    const ReminderScanner* scanner = reminders();
    return scanner ? scanner->now() : QDateTime::currentDateTime();
}

void BookSession::removeBookEvents(const QString& bookName)
{
    const bool isScanned = isScannedByCatalogue(bookName);
    // The minute check would show the reminders of a book that is not scanned again.
    if (ReminderScanner* scanner = reminders(); scanner && !isScanned)
        scanner->dropBook(bookName);
    dueEvents.removeBookEvents(bookName, isScanned);
}

void BookSession::forgetBookEvents(const QString& bookName)
{
    if (ReminderScanner* scanner = reminders())
        scanner->dropBook(bookName);
    dueEvents.removeBookEvents(bookName, false);
}

ReminderScanner* BookSession::reminders() const
{
    return window->booksPage ? window->booksPage->reminders() : nullptr;
}

void BookSession::reloadEvents(const QString& bookName)
{
    // The scan reads the book the running request holds: it follows the request.
    if (executing || heldRequestDepth > 0) {
        if (!waitingScans.contains(bookName))
            waitingScans << bookName;
        return;
    }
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
    if (bookName == openName && form && recId == form->currentRecordId)
        form->reloadRecord();
}

bool BookSession::disableOwnEvent(const QString& bookName, int recId, int fieldSeq)
{
    const QString connection = BookConnection::name(bookName);
    QSqlDatabase db;
    if (QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen()) {
        db = QSqlDatabase::database(connection, false);
    } else {
        bool ok = false;
        takeWindowSettings();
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
            services.showMessage(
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
    takeExecutorAnswer(BookAnswer(code, text));
}

bool BookSession::takesRows() const
{
    return true;
}

void BookSession::takeTreeRows(int code, std::shared_ptr<TreeRows> rows)
{
    takeExecutorAnswer(BookAnswer(code, std::move(rows)));
}

void BookSession::takeFilterHits(int code, std::shared_ptr<FilterHits> hits)
{
    takeExecutorAnswer(BookAnswer(code, std::move(hits)));
}

void BookSession::takeExecutorAnswer(const BookAnswer& answer)
{
    if (executing)
        heldAnswers.append(answer);
    else
        Response(answer);
}

bool BookSession::isRemote() const
{
    return false;
}

bool BookSession::isTraceOn() const
{
    return services.settings().log;
}

void BookSession::showError(const QString& text)
{
    // The form tells the user what was not done, in these words, once the refusal's answer reaches it.
    services.trace(text);
}

QString BookSession::attachmentsFolder(const QString& bookName)
{
    const QDir folder = services.bookDir(bookName, false);
    return folder.exists() ? folder.filePath(BookFolder::filesFolder) : QString();
}

void BookSession::holdRequests()
{
    ++heldRequestDepth;
}

void BookSession::releaseRequests()
{
    if (--heldRequestDepth > 0 || executing || (waitingRequests.isEmpty() && waitingScans.isEmpty()))
        return;
    // Still inside the work that went on: what waited runs once that work has returned.
    QTimer::singleShot(0, this, [this] { runWaitingRequests(); });
}

void BookSession::statementWorking()
{
    // A request that is soon done goes on as before, with nothing of the window's run inside it; under the overlay
    // (an opening's tree) the window is at work already and goes on at its pace from the start.
    if (executing && sinceRequestStart.elapsed() < firstGoOnMs && !(window->progress && window->progress->isActive()))
        return;
    stillWorking();
}

void BookSession::stillWorking()
{
    // The files box shows its own progress while files go in or out, and takes the drops that come meanwhile.
    const bool isFileWork
        = runningCode == Enums::RC_AddFiles || runningCode == Enums::RC_UpdateFile || runningCode == Enums::RC_GetFile;
    if (executing && !isFileWork && !isWorkShown && sinceRequestStart.elapsed() >= sessionBusyOverlayMs
        && window->progress && !window->progress->isActive()) {
        isWorkShown = true;
        window->showWorking(workText(runningCode));
    }
    // The request holds the book: the window repaints and takes drops (which the files box keeps for after it),
    // while the user's presses and keys, timers (the auto-close's among them) and sockets wait for its end.
    window->goOnWorking();
}
