// Books in the main window: opening from the book buttons in this process (with and without a password),
// routing the open book's requests to the executor or to the client thread, the login answers, the
// auto-close and the reminders, on real book files through the book driver.
#include "bookstore/bookfolder.h"
#include "bookstore/dboptimizer.h"
#include "bookstore/rowreader.h"
#include "bookstore/secretkeeper.h"
#include "sharing/frame/packet32.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "shell/settings.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/dueevent.h"
#include "tests/support/netthreaddouble.h"
#include "tests/support/passworddialogdouble.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <sqlite3.h>

namespace {
// The open book's form as far as the window deals with it: it asks for its tree when told to load and
// keeps every answer it gets.
class windowForm : public BookFormPage
{
public:
    windowForm(QWidget* parent, int isProtected, int recId) : BookFormPage(parent), firstRecord(recId)
    {
        passwordProtected = isProtected;
    }
    void response(int code, QByteArray data) override { answers << qMakePair(code, data); }
    void loadBook() override
    {
        ++loads;
        emit RequestData(Enums::RC_GetTree, QByteArrayLiteral("false"));
    }
    bool gotoRecord(int recId) override
    {
        visited << recId;
        return true;
    }
    void reloadRecord() override { ++reloads; }
    void closeThumbnailDb() override { }
    void applyIconSizes() override { }
    void ask(Enums::RCode code, const QByteArray& data) { emit RequestData(code, data); }

    int firstRecord;
    int loads = 0;
    int reloads = 0;
    QList<int> visited;
    QList<QPair<int, QByteArray>> answers;
};

// A statement of the open book that runs until the busy overlay has been painted inside it (or ten seconds have
// passed, so that a fault fails the test rather than hanging it): the hiding of a record turns through a trigger
// over a view that counts on while the overlay is unpainted. Meanwhile every statement begun on the book's
// connection is counted: one begun while the slow one still runs entered the executor inside it.
class SlowHiding : public QObject
{
public:
    SlowHiding(MainWindow& window) : window(window)
    {
        since.start();
        engine = RowReader::engineOf(window.bookDb());
        QVERIFY(engine);
        QCOMPARE(sqlite3_create_function(
                     engine, "test_released", 0, SQLITE_UTF8, this, &SlowHiding::released, nullptr, nullptr),
            SQLITE_OK);
        QCOMPARE(sqlite3_trace_v2(engine, SQLITE_TRACE_STMT, &SlowHiding::traced, this), SQLITE_OK);
        QSqlQuery query(window.bookDb());
        QVERIFY(query.exec("CREATE TEMP VIEW slowly AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                           "FROM c WHERE test_released() = 0) SELECT count(*) FROM c"));
        QVERIFY(query.exec("CREATE TEMP TRIGGER slow AFTER UPDATE ON tMain BEGIN SELECT * FROM slowly; END"));
        window.progress->installEventFilter(this);
    }
    ~SlowHiding() override
    {
        if (window.progress)
            window.progress->removeEventFilter(this);
        if (engine && RowReader::engineOf(window.bookDb()) == engine) {
            sqlite3_trace_v2(engine, 0, nullptr, nullptr);
            QSqlQuery(window.bookDb()).exec("DROP TRIGGER slow");
        }
    }

    // Called when the overlay is painted inside the request; the statement ends once it returns true.
    std::function<bool()> paintedInside;
    bool isReleased = false;
    bool isRunning = false;
    int enteredInside = 0;
    QString paintedText;

private:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && window.session->isExecuting() && !isReleased
            && (!paintedInside || paintedInside())) {
            paintedText = window.progress->labelText();
            isReleased = true;
        }
        return false;
    }
    static void released(sqlite3_context* context, int, sqlite3_value**)
    {
        auto* self = static_cast<SlowHiding*>(sqlite3_user_data(context));
        const bool isDone = self->isReleased || self->since.elapsed() > 10000;
        self->isRunning = !isDone;
        sqlite3_result_int(context, isDone);
    }
    static int traced(unsigned, void* context, void*, void* text)
    {
        auto* self = static_cast<SlowHiding*>(context);
        // A trigger's statements are traced as comments of the statement that fired them.
        if (self->isRunning && !QByteArray(static_cast<const char*>(text)).startsWith("--"))
            ++self->enteredInside;
        return 0;
    }

    MainWindow& window;
    sqlite3* engine = nullptr;
    QElapsedTimer since;
};

packet32 windowPacket(int code, const QByteArray& content)
{
    packet32 p;
    p.rcode = static_cast<qint8>(code);
    p.content = content;
    return p;
}
} // namespace

class testBookWindow : public QObject, public WindowTestProgram
{
    Q_OBJECT

    // Answers of the password dialog in turn; a null text cancels it.
    QStringList passwords;
    int passwordDialogs = 0;
    QStringList boxes;
    // Answers a message box in place of OK when set.
    std::function<int(QMessageBox*)> onBox;
    QPointer<NetThreadDouble> net;
    int threadsMade = 0;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    void makeBook(const QString& name, const QString& password = QString())
    {
        QDir(books()).mkpath(name);
        {
            QSqlDatabase db
                = TestBook::create(books() + '/' + name + '/' + BookFolder::databaseFile, "maker", password);
            QVERIFY(db.isOpen());
            QVERIFY(TestBook::addRecord(db, 0, 1, "first record") > 0);
            db.close();
        }
        TestBook::drop("maker");
    }
    windowForm* form(MainWindow& window) { return static_cast<windowForm*>(window.bookForm()); }
    void clickBook(MainWindow& window, const QString& name)
    {
        QToolButton* button = WindowUser::bookButton(window, name);
        QVERIFY2(button, "no button for the book");
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // A column read from a book's file through a connection of its own.
    QStringList bookColumn(const QString& name, const QString& statement)
    {
        QStringList values;
        {
            QSqlDatabase db = TestBook::connection(books() + '/' + name + '/' + BookFolder::databaseFile, "reader");
            if (db.open())
                values = TestBook::column(db, statement);
            db.close();
        }
        TestBook::drop("reader");
        return values;
    }
    // The book opened from its button in the shown window, its form's answers so far forgotten.
    void openShown(MainWindow& window, const QString& name)
    {
        window.init(QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        clickBook(window, name);
        QVERIFY(form(window));
        form(window)->answers.clear();
    }

private slots:
    void initTestCase()
    {
        startProgram();
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        MainWindowParts::catalogue = [](MainWindow* window) { return new CataloguePageDouble(window); };
        MainWindowParts::bookForm = [](MainWindow* window, QString, int isProtected, int recId, int) {
            return new windowForm(window, isProtected, recId);
        };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new PasswordDialogDouble(parent, showChangeNote);
        };
        MainWindowParts::netThread = [this](QString, bool, bool) {
            net = new NetThreadDouble;
            ++threadsMade;
            return net.data();
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* password = qobject_cast<PasswordDialogDouble*>(dialog)) {
                ++passwordDialogs;
                if (passwords.isEmpty() || passwords.first().isNull()) {
                    if (!passwords.isEmpty())
                        passwords.removeFirst();
                    return int(QDialog::Rejected);
                }
                password->setTextValue(passwords.takeFirst());
                return int(QDialog::Accepted);
            }
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                boxes << box->text();
                if (onBox)
                    return onBox(box);
            }
            return int(QMessageBox::Ok);
        });
        makeBook("db");
        makeBook("Net");
        QSettings(books() + "/Net/" + BookFolder::settingsFile, QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
        QDir(books()).mkpath("Empty");
        QDir(books()).mkpath("Remote");
        QSettings remote(books() + "/Remote/" + BookFolder::settingsFile, QSettings::IniFormat);
        remote.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        remote.setValue(BookFolder::PropertyKey::Login, "ann");
        remote.setValue(BookFolder::PropertyKey::Dw, SecretKeeper::protect("pw"));
        makeBook("Locked", "right");
    }
    void init()
    {
        passwords.clear();
        passwordDialogs = 0;
        boxes.clear();
        onBox = {};
    }

    void personalBookOpensFromItsButton()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "db");
        QCOMPARE(window.currentBook(), QStringLiteral("db"));
        QVERIFY(form(window));
        QCOMPARE(form(window)->passwordProtected, 0);
        QCOMPARE(passwordDialogs, 0);
        QVERIFY2(QSqlDatabase::contains(BookConnection::name("db")), "the book's own connection name");
        QVERIFY2(!QSqlDatabase::contains("db"), "a book called db leaves the program's names alone");
        // The tree request went to the executor and was answered before loadBook returned.
        QCOMPARE(form(window)->loads, 1);
        QCOMPARE(form(window)->answers.size(), 1);
        QCOMPARE(form(window)->answers.first().first, int(Enums::RC_GetTree));
        QVERIFY(form(window)->answers.first().second.contains("first record"));
        QVERIFY(window.isLocalBook());

        // Asking for the open book again only moves to the record.
        windowForm* first = form(window);
        window.openBook("db", -1);
        window.openBook("db", 17);
        QCOMPARE(form(window), first);
        QCOMPARE(first->visited, QList<int> { 17 });

        window.closeBook("db");
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("db")));
        QVERIFY(window.currentBook().isEmpty());
    }

    void protectedBookAsksUntilRightOrCancelled()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        passwords << "wrong" << QString();
        clickBook(window, "Locked");
        QCOMPARE(passwordDialogs, 2);
        QVERIFY(!window.bookForm());
        QVERIFY(window.currentBook().isEmpty());
        QVERIFY(window.promoPage && window.promoPage->isVisible());
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("Locked")));

        passwords << "wrong"
                  << "right";
        clickBook(window, "Locked");
        QCOMPARE(passwordDialogs, 4);
        QCOMPARE(form(window)->passwordProtected, 1);
        QVERIFY(form(window)->answers.first().second.contains("first record"));

        // Idle: the auto-close takes it, unless a modal dialog is open.
        window.settings.autocloseMinutes = 1;
        window.setAutoclose(true);
        QCOMPARE(window.autocloseTimer()->interval(), 60000);
        {
            QDialog dialog(&window);
            dialog.setModal(true);
            dialog.show();
            window.timerAutocloseTimeout();
            QCOMPARE(window.currentBook(), QStringLiteral("Locked"));
            QVERIFY(window.autocloseTimer()->isActive());
        }
        window.timerAutocloseTimeout();
        QVERIFY(window.currentBook().isEmpty());
        QVERIFY(!window.bookForm());
        QVERIFY(window.closedByAutoclose());
        QCOMPARE(window.session->autoclosedBook(), QStringLiteral("Locked"));
        QVERIFY(!window.autocloseTimer()->isActive());

        // A book without a password opened next is never auto-closed.
        window.setAutoclose(true);
        clickBook(window, "db");
        QVERIFY(!window.autocloseTimer()->isActive());
    }

    void closingTheWindowClosesAProtectedBook()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        passwords << "right";
        clickBook(window, "Locked");
        QCOMPARE(window.currentBook(), QStringLiteral("Locked"));
        window.close();
        QVERIFY(window.currentBook().isEmpty());
        QVERIFY(window.closedByAutoclose());
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("Locked")));

        // A book without a password stays open when the window goes.
        window.show();
        clickBook(window, "db");
        window.close();
        QCOMPARE(window.currentBook(), QStringLiteral("db"));
    }

    void missingDatabaseShowsTheHomePage()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        // A folder without database or settings gets no button; the catalogue or a reminder may still ask.
        window.openBook("Empty", -1);
        QCOMPARE(boxes, QStringList { "The database of book Empty is missing." });
        QVERIFY(!window.bookForm());
        QVERIFY(window.promoPage && window.promoPage->isVisible());
        QVERIFY(!QFile::exists(books() + "/Empty/" + BookFolder::databaseFile));
    }

    void remoteBookTravelsThroughTheClientThread()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "Remote");
        QVERIFY(net);
        QTRY_COMPARE(net->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));
        QVERIFY(window.progress->isActive());
        QCOMPARE(form(window)->loads, 0);

        // The login answer loads the tree through the thread.
        emit net->AddToQueue(windowPacket(Enums::RC_Login, "{}"));
        QCOMPARE(window.currentBook(), QStringLiteral("Remote"));
        QCOMPARE(form(window)->loads, 1);
        QTRY_VERIFY(net->calls.contains("request 4 false"));
        QCOMPARE(QSettings(MainWindow::mainIniPath(), QSettings::IniFormat).value("DB").toString(),
            QStringLiteral("Remote"));
        QVERIFY(!window.isLocalBook());

        // A late answer of another code is dropped while the tree answer is awaited.
        emit net->AddToQueue(windowPacket(Enums::RC_GetRecord, "late"));
        emit net->AddToQueue(windowPacket(Enums::RC_GetTree, "tree"));
        QCOMPARE(form(window)->answers.size(), 1);
        QCOMPARE(form(window)->answers.first().second, QByteArray("tree"));

        // A personal book opened next goes to the executor again.
        clickBook(window, "db");
        QCOMPARE(form(window)->answers.size(), 1);
        QVERIFY(form(window)->answers.first().second.contains("first record"));
        window.closeNetThread(true);
        QVERIFY(!window.session->network.thread());
    }

    QToolButton* bookButton(MainWindow& window, const QString& name)
    {
        for (QToolButton* button : window.findChildren<QToolButton*>()) {
            if (MainWindow::bookButtonName(button) == name)
                return button;
        }
        return nullptr;
    }

    // The host is not found: the box offers Retry and Close, and Escape means Close. Closed, the attempt ends as
    // closing the book does, so the book's button tries again.
    void failedConnectionClosedThenTriedAgainFromItsButton()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        QToolButton* button = bookButton(window, "Remote");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(net->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));
        QCOMPARE(window.btn_Up->title(), QStringLiteral("Remote"));
        const int madeBefore = threadsMade;

        QString pressed;
        onBox = [&](QMessageBox* box) {
            QTest::keyClick(box, Qt::Key_Escape);
            pressed = box->clickedButton() ? box->clickedButton()->text() : QString();
            return box->result();
        };
        emit net->RequestTimeout(QString());
        QTRY_COMPARE(boxes, QStringList { "Cannot connect to book Remote" });
        QCOMPARE(pressed, QStringLiteral("Close"));
        QVERIFY(!window.session->network.thread());
        QVERIFY(!window.progress->isActive());
        QVERIFY(window.currentBook().isEmpty());
        QVERIFY(!button->isChecked());
        QCOMPARE(window.btn_Up->title(), QString());
        QCOMPARE(window.session->router.mode, -1);
        QVERIFY(window.promoPage && window.promoPage->isVisible());
        QCOMPARE(window.QWidget::windowTitle(), MainWindow::windowTitle());

        onBox = {};
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(threadsMade, madeBefore + 1);
        QTRY_COMPARE(net->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));
        QVERIFY(button->isChecked());
        QVERIFY(window.progress->isActive());
        QCOMPARE(window.currentBook(), QStringLiteral("Remote"));
        window.closeNetThread(false);
    }

    // Another program writes in a book without a password: the window says so instead of asking for one.
    void lockedPlainBookSaysItIsInUse()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        makeBook("Busy");
        window.rebuildBookButtons();
        window.session->opener.connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=1;");
        {
            QSqlDatabase other = TestBook::connection(books() + "/Busy/" + BookFolder::databaseFile, "writer");
            QVERIFY(other.open());
            QSqlQuery hold(other);
            QVERIFY(hold.exec("BEGIN IMMEDIATE"));
            clickBook(window, "Busy");
            QVERIFY(hold.exec("ROLLBACK"));
            QCOMPARE(passwordDialogs, 0);
            QCOMPARE(boxes, QStringList { "Database is used by another application." });
            QVERIFY(window.currentBook().isEmpty());
            QVERIFY(!window.bookForm());
            QVERIFY(!bookButton(window, "Busy")->isChecked());
            QVERIFY(window.promoPage && window.promoPage->isVisible());
        }
        TestBook::drop("writer");
        clickBook(window, "Busy");
        QCOMPARE(window.currentBook(), QStringLiteral("Busy"));
        QCOMPARE(passwordDialogs, 0);
        window.closeBook("Busy");
    }

    void refusedLoginEndsTheWait()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "Remote");
        QVERIFY(window.progress->isActive());
        const int madeBefore = threadsMade;
        emit net->AddToQueue(windowPacket(Enums::RC_LoginRefused, QByteArray()));
        QVERIFY(!window.progress->isActive());
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().contains("refused the login"));
        QVERIFY(window.promoPage && window.promoPage->isVisible());
        QVERIFY(!window.session->network.thread());
        // The refused book is not left as the open one: its button asks the host again, on a new thread.
        QVERIFY(window.currentBook().isEmpty());
        clickBook(window, "Remote");
        QCOMPARE(threadsMade, madeBefore + 1);
        QTRY_COMPARE(net->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));
        window.closeNetThread(false);
    }

    // The connection of an open remote book is lost and the user restores it: until the new session's login a
    // request of a dialog still open is kept back and said; the book's button brings the form back, and so does
    // the login answer, which loads the book again.
    void restoredConnectionShowsTheBookAgain()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "Remote");
        emit net->AddToQueue(windowPacket(Enums::RC_Login, "{}"));
        QCOMPARE(form(window)->loads, 1);
        onBox = [](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String("Restore"))
                    button->click();
            }
            return box->result();
        };
        const QPointer<NetThreadDouble> lost = net;
        emit net->RequestTimeout(QString());
        QTRY_VERIFY(!lost);
        QVERIFY(net);
        QCOMPARE(boxes, QStringList { "Connection with the book Remote interrupted." });
        QVERIFY(window.promoPage && window.promoPage->isVisible());
        QVERIFY(form(window)->isHidden());
        QTRY_COMPARE(net->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));

        onBox = {};
        form(window)->ask(Enums::RC_SaveRecord, R"({"recId":"1","s0_1":"kept"})");
        QCOMPARE(boxes.last(), QStringLiteral("The book Remote is not connected: try again once it is shown."));
        QCoreApplication::processEvents();
        QVERIFY(net->sent.isEmpty());

        clickBook(window, "Remote");
        QVERIFY(!form(window)->isHidden());
        QVERIFY(!window.promoPage->isVisible());
        QVERIFY(WindowUser::bookButton(window, "Remote")->isChecked());
        window.showHome();
        emit net->AddToQueue(windowPacket(Enums::RC_Login, "{}"));
        QVERIFY(!form(window)->isHidden());
        QVERIFY(!window.promoPage->isVisible());
        QVERIFY(WindowUser::bookButton(window, "Remote")->isChecked());
        QCOMPARE(form(window)->loads, 2);
        form(window)->ask(Enums::RC_SaveRecord, R"({"recId":"1","s0_1":"kept"})");
        QTRY_COMPARE(net->sent.size(), 2);
        QCOMPARE(net->sent.first().code, int(Enums::RC_GetTree));
        QCOMPARE(net->sent.last().code, int(Enums::RC_SaveRecord));
        window.closeNetThread(false);
    }

    void networkBookServedHereTravelsToo()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        static_cast<CataloguePageDouble*>(window.booksPage)->served << "Net";
        QSettings(books() + "/Net/" + BookFolder::settingsFile, QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::Login, "me");
        clickBook(window, "Net");
        QVERIFY(net);
        QTRY_COMPARE(net->calls.size(), 2);
        window.closeNetThread(false);
        static_cast<CataloguePageDouble*>(window.booksPage)->served.clear();
        clickBook(window, "db");
        QCOMPARE(form(window)->answers.size(), 1);
    }

    // A network book this process serves lies on this computer, but its host holds its file: every request of
    // its form goes through the client thread to that host, and the executor of this window never answers one.
    void servedBookRequestsGoThroughItsHost()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        auto* catalogue = static_cast<CataloguePageDouble*>(window.booksPage);
        catalogue->served << "Net";
        clickBook(window, "Net");
        QVERIFY(net);
        QTRY_COMPARE(net->calls, (QStringList { "setConnectionParams Net", "lookForServer" }));
        QVERIFY(!window.isLocalBook());
        emit net->AddToQueue(windowPacket(Enums::RC_Login, "{}"));
        QCOMPARE(window.currentBook(), QStringLiteral("Net"));
        QCOMPARE(form(window)->loads, 1);
        form(window)->ask(Enums::RC_SaveRecord, R"({"recId":"1","s0_1":"kept"})");
        QTRY_COMPARE(net->sent.size(), 2);
        QCOMPARE(net->sent.at(0).code, int(Enums::RC_GetTree));
        QCOMPARE(net->sent.at(1).code, int(Enums::RC_SaveRecord));
        QVERIFY2(form(window)->answers.isEmpty(), "no request was answered in this process");
        QVERIFY(!window.isLocalBook());
        window.closeNetThread(false);
        catalogue->served.clear();
    }

    void disablingAnEventOfTheOpenBook()
    {
        {
            QSqlDatabase db = TestBook::connection(books() + "/db/" + BookFolder::databaseFile, "eventmaker");
            QVERIFY(db.open());
            TestBook::Event event;
            event.value = "Dentist";
            event.eventDate = "15.12.2026";
            QVERIFY(TestBook::addEvent(db, 1, 2, event));
            db.close();
        }
        TestBook::drop("eventmaker");
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "db");
        auto* catalogue = static_cast<CataloguePageDouble*>(window.booksPage);
        catalogue->rescanned.clear();
        form(window)->currentRecordId = 1;
        window.disableEvent("db", 1, 2);
        QCOMPARE(catalogue->rescanned, QStringList { "db" });
        QCOMPARE(form(window)->reloads, 1);
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT state FROM tEvent WHERE recId = 1 AND sequence = 2"),
            QStringList { "0" });
        QVERIFY2(window.bookDb().isOpen(), "the open book stays open and usable");
    }

    void remindersBadgeTrayAndList()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        QVERIFY(!window.btn_Events->isEnabled());
        QHash<QString, eventRecord> due;
        due.insert("db", dueEvent("db", 1, "Soon", QDateTime::currentDateTime()));
        window.updateEvents(due);
        QVERIFY(window.btn_Events->isEnabled());
        QCOMPARE(window.session->dueEvents.events.size(), 1);
        window.removeBookEvents("db");
        QVERIFY(!window.btn_Events->isEnabled());
    }

    // A request that runs long: the window goes on inside it, the overlay painted and saying what is being done;
    // a request sent meanwhile waits for the running one, and the answers come in the order asked.
    void longRequestLetsTheWindowGoOn()
    {
        makeBook("Slow");
        MainWindow window;
        openShown(window, "Slow");
        windowForm* f = form(window);
        QVERIFY(f);

        SlowHiding hiding(window);
        int turnsInside = 0;
        int answersWhenAsked = -1;
        // Delivered only when the window's loop turns.
        QMetaObject::invokeMethod(
            &window,
            [&] {
                turnsInside += window.session->isExecuting() ? 1 : 0;
                answersWhenAsked = f->answers.size();
                f->ask(Enums::RC_GetRecord, "1");
            },
            Qt::QueuedConnection);
        hiding.paintedInside = [&] { return answersWhenAsked >= 0; };
        f->ask(Enums::RC_HideRecord, "1");

        QVERIFY2(hiding.isReleased, "the overlay was painted while the request ran");
        QCOMPARE(hiding.paintedText, QStringLiteral("Working on the book..."));
        QCOMPARE(turnsInside, 1);
        QCOMPARE(answersWhenAsked, 0);
        QCOMPARE(hiding.enteredInside, 0);
        QList<int> codes;
        for (const auto& answer : qAsConst(f->answers))
            codes << answer.first;
        QCOMPARE(codes, (QList<int> { Enums::RC_HideRecord, Enums::RC_GetRecord }));
        QVERIFY(!window.progress->isActive());
        QVERIFY(!window.session->isExecuting());
        window.closeBook("Slow");
    }

    // Opening a book of this process: the overlay is painted, saying what is being done, before the form is made,
    // and the window's loop turns while the form is made and laid out. What it delivers meanwhile waits for the
    // opening: a request of the book runs after it, in its order, and a close of the book, before the form is made
    // or once it is, ends the opening with nothing asked of the book.
    void openingLetsTheWindowGoOn_data()
    {
        QTest::addColumn<int>("closeAtTurn");
        QTest::newRow("not closed") << 0;
        QTest::newRow("closed before the form is made") << 1;
        QTest::newRow("closed once the form is made") << 2;
    }
    void openingLetsTheWindowGoOn()
    {
        QFETCH(int, closeAtTurn);
        makeBook("Opening");
        MainWindow window;
        window.init(QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The test's form is made at once: no turn is passed over for the pace's sake.
        window.workingEventsPaceMs = 0;
        struct PaintWatch : QObject
        {
            panelProgress* progress = nullptr;
            QString paintedText;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && progress->isActive())
                    paintedText = progress->labelText();
                return false;
            }
        } watch;
        watch.progress = window.progress;
        window.progress->installEventFilter(&watch);
        const auto unwatch = qScopeGuard([&] { window.progress->removeEventFilter(&watch); });

        QString paintedBeforeForm;
        bool isFirstTurn = false;
        bool isFormThereAtFirstTurn = true;
        QString openInside;
        int loadsAtSecondTurn = -1;
        int answersAfterAsking = -1;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                isFirstTurn = true;
                isFormThereAtFirstTurn = window.bookForm() != nullptr;
                if (closeAtTurn == 1)
                    window.closeBook("Opening");
                openInside = window.currentBook();
            },
            Qt::QueuedConnection);
        const MainWindowParts::BookFormFactory factory = MainWindowParts::bookForm;
        const auto restore = qScopeGuard([factory] { MainWindowParts::bookForm = factory; });
        MainWindowParts::bookForm = [&](MainWindow* parent, QString name, int isProtected, int recId, int openEdit) {
            auto* made = static_cast<windowForm*>(factory(parent, name, isProtected, recId, openEdit));
            BookFormPage* page = made;
            paintedBeforeForm = watch.paintedText;
            QMetaObject::invokeMethod(
                &window,
                [&, made] {
                    loadsAtSecondTurn = made->loads;
                    made->ask(Enums::RC_GetRecord, "1");
                    answersAfterAsking = made->answers.size();
                    if (closeAtTurn == 2)
                        window.closeBook("Opening");
                    openInside = window.currentBook();
                },
                Qt::QueuedConnection);
            return page;
        };
        clickBook(window, "Opening");

        QVERIFY2(isFirstTurn, "the window's loop turned before the form was made");
        QVERIFY(!isFormThereAtFirstTurn);
        QCOMPARE(openInside, QStringLiteral("Opening"));
        QVERIFY(!window.progress->isActive());
        if (closeAtTurn == 1) {
            QCOMPARE(watch.paintedText, QStringLiteral("Loading the book's tree..."));
            QVERIFY(!form(window));
            QCOMPARE(window.currentBook(), QString());
            QVERIFY(!window.bookDb().isOpen());
            return;
        }
        QCOMPARE(paintedBeforeForm, QStringLiteral("Loading the book's tree..."));
        windowForm* f = form(window);
        QVERIFY(f);
        QCOMPARE(loadsAtSecondTurn, 0);
        QCOMPARE(answersAfterAsking, 0);
        if (closeAtTurn == 2) {
            QCOMPARE(window.currentBook(), QString());
            QVERIFY(!window.bookDb().isOpen());
            QCOMPARE(f->loads, 0);
            QCOMPARE(f->answers.size(), 0);
            return;
        }
        QCOMPARE(window.currentBook(), QStringLiteral("Opening"));
        QCOMPARE(f->loads, 1);
        QList<int> codes;
        for (const auto& answer : qAsConst(f->answers))
            codes << answer.first;
        QCOMPARE(codes, (QList<int> { Enums::RC_GetRecord, Enums::RC_GetTree }));
        window.closeBook("Opening");
    }

    // Work that goes on outside a request (the building of a big tree from its answer, a clean, an export) lets
    // the window turn too: a request sent from what it delivers waits for that work, then runs by itself.
    void requestWaitsForWorkTheWindowGoesOnIn()
    {
        makeBook("Held");
        MainWindow window;
        openShown(window, "Held");
        windowForm* f = form(window);
        QVERIFY(f);
        bool isDelivered = false;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                isDelivered = true;
                f->ask(Enums::RC_GetRecord, "1");
            },
            Qt::QueuedConnection);
        // The opening turned the loop a moment ago: the pace would pass over this turn.
        window.workingEventsPaceMs = 0;
        window.goOnWorking();
        QVERIFY2(isDelivered, "the window's loop turned");
        QCOMPARE(f->answers.size(), 0);
        QTRY_COMPARE(f->answers.size(), 1);
        QCOMPARE(f->answers.first().first, int(Enums::RC_GetRecord));
        window.closeBook("Held");
    }

    // What the window processes inside a long request may reach its book: another request, a scan of its
    // reminders, and the book's close (as closing the window to the tray closes a protected book). None of them
    // enters the book's connection while the request runs; the request ends its work, the close follows it, and
    // neither its answer nor the request asked meanwhile reaches the form of the closed book. The scan follows.
    void theBookClosedInsideARequestWaitsForIt()
    {
        makeBook("Closing");
        MainWindow window;
        openShown(window, "Closing");
        windowForm* f = form(window);
        QVERIFY(f);
        auto* catalogue = static_cast<CataloguePageDouble*>(window.booksPage);
        catalogue->rescanned.clear();
        bool isAsked = false;
        QString openInside;
        QStringList scannedInside;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                isAsked = true;
                f->ask(Enums::RC_GetRecord, "1");
                window.reloadEvents("Closing");
                window.closeBook("Closing");
                openInside = window.currentBook();
                scannedInside = catalogue->rescanned;
            },
            Qt::QueuedConnection);
        {
            SlowHiding hiding(window);
            hiding.paintedInside = [&] { return isAsked; };
            f->ask(Enums::RC_HideRecord, "1");
            QVERIFY2(hiding.isReleased, "the overlay was painted while the request ran");
            QCOMPARE(hiding.enteredInside, 0);
        }
        QCOMPARE(openInside, QStringLiteral("Closing"));
        QCOMPARE(scannedInside, QStringList());
        QCOMPARE(window.currentBook(), QString());
        QVERIFY(!window.bookDb().isOpen());
        QCOMPARE(f->answers.size(), 0);
        QCOMPARE(catalogue->rescanned, QStringList { "Closing" });
        QVERIFY(!window.progress->isActive());
        QCOMPARE(bookColumn("Closing", "SELECT del FROM tMain WHERE id = 1"), QStringList { "1" });
    }

    // Clean of a book beside the open one: its purge is made slow until the overlay has been painted with its text
    // from inside the purge's statement (its connection is the cleaning's own, so the slow function comes with every
    // new connection).
    void cleanKeepsTheOverlayPainted()
    {
        makeBook("Shown");
        makeBook("Cleaned");
        {
            QSqlDatabase db = TestBook::connection(books() + "/Cleaned/" + BookFolder::databaseFile, "hider");
            QVERIFY(db.open());
            QVERIFY(TestBook::addRecord(db, 0, 2, "hidden", 1) > 0);
            QSqlQuery query(db);
            QVERIFY(query.exec("CREATE VIEW slowly AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                               "FROM c WHERE test_cleaned() = 0) SELECT count(*) FROM c"));
            QVERIFY(query.exec("CREATE TRIGGER slow AFTER DELETE ON tMain BEGIN SELECT * FROM slowly; END"));
            query.finish();
            db.close();
        }
        TestBook::drop("hider");
        // The purge runs aside: its slow function and the window's paints meet across threads.
        static std::atomic<bool> isPainted;
        static std::atomic<bool> isPurging;
        static QElapsedTimer since;
        isPainted = false;
        isPurging = false;
        since.start();
        const auto registerSlow = +[](sqlite3* engine, char**, const sqlite3_api_routines*) {
            return sqlite3_create_function(
                engine, "test_cleaned", 0, SQLITE_UTF8, nullptr,
                [](sqlite3_context* context, int, sqlite3_value**) {
                    const bool isDone = isPainted || since.elapsed() > 10000;
                    isPurging = !isDone;
                    sqlite3_result_int(context, isDone);
                },
                nullptr, nullptr);
        };
        QCOMPARE(sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerSlow)), SQLITE_OK);
        const auto unregister = qScopeGuard(
            [registerSlow] { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(registerSlow)); });

        MainWindow window;
        openShown(window, "Shown");
        struct PaintWatch : QObject
        {
            panelProgress* progress = nullptr;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && isPurging
                    && progress->labelText() == QStringLiteral("Removing hidden records"))
                    isPainted = true;
                return false;
            }
        } watch;
        watch.progress = window.progress;
        window.progress->installEventFilter(&watch);
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        QVERIFY(optimizer.optimize("Cleaned", true));
        window.progress->removeEventFilter(&watch);
        QVERIFY2(isPainted, "the overlay was painted with its text while the purge ran");
        QVERIFY(!window.progress->isActive());
        QCOMPARE(bookColumn("Cleaned", "SELECT value FROM tMain"), QStringList { "first record" });
    }
};

QTEST_MAIN(testBookWindow)
#include "testBookWindow.moc"
