// A network book opened from its button in the main window, with the real book form and client thread, against
// real hosts on 127.0.0.1 found through our relay (or a relay scripted by the test, where a moment of the open is
// to be held): whatever ends a login attempt, the next click on the book's button searches afresh and opens the
// book once its host is there; and a click on another book's button at any moment of an open ends with that book
// shown, never with the first one's answers in it. The buttons are clicked where they stand in the window, so that
// whatever covers them takes the click as it would take the user's.
#include "bookstore/bookfolder.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "fields/ctrlbookmarks.h"
#include "fields/ctrlfilter.h"
#include "sharing/netthread.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/panelprogress.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/framepeer.h"
#include "tests/support/frametamperer.h"
#include "tests/support/hostrig.h"
#include "tests/support/linkproxy.h"
#include "tests/support/networkbookprogram.h"
#include "tests/support/relayrig.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/unansweringport.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/modalfieldprop.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <zlib.h>

namespace {
const QString teamBook = QStringLiteral("Team");
const QString clubBook = QStringLiteral("Club");
const QString diaryBook = QStringLiteral("Diary");
const QStringList teamRecords { "Plans", "People", "Places" };
const QStringList clubRecords { "Games", "Dues" };
const QStringList diaryRecords { "Monday" };
constexpr int waitMs = 15000;
constexpr int heartbeatMs = 100;
constexpr int relayLossMs = 300;
constexpr int searchMs = 1500;
// Long enough that a click lands while the first book's templates and record are still awaited.
constexpr int slowPauseMs = 2000;
// Long enough that a click lands while a silent host is still given its time to answer the login.
constexpr int silentLoginMs = 20000;

// The ways a login attempt ends before the book is open.
enum Ending {
    RelayRefusesTheKey,
    HostRefusesTheKey,
    NoRelayAnswers,
    RelayCutsTheLogin,
    RelayOfAnotherVersion,
    HostAnswersTheLoginWithOneByte
};
// The moments of an open at which another book is chosen.
enum Moment { BeforeTheLookupAnswer, DuringTheLogin, TreeShownRestAwaited, AfterAHugeLookupAnswer };
// A relay's lookup answer that names far more addresses than a host has.
constexpr int hugeAddressCount = 150000;
// Long enough for the client thread to be busy with the huge answer when the user clicks elsewhere.
constexpr int hugeAnswerClickMs = 1000;
// The longest a click on another book may hold the window while the first book's thread is stopped.
constexpr int clickAwayBoundMs = 4000;
// The longest the user's click may hold the window, a loaded machine's slowness allowed for, and the longest the
// other book may then take to be shown.
constexpr int clickHoldBoundMs = SanitizerBounds::waitMs(1000);
constexpr int otherBookBoundMs = SanitizerBounds::waitMs(3000);
// The host's addresses a relay names, none of which answers.
constexpr int unansweringAddressCount = 16;
// Each of them as long as a host is given to answer, and each step of the thread's waits as long: only the click
// itself can end the tries.
constexpr int unansweringTryMs = 60000;
// A link of a few tens of milliseconds each way.
const LinkShape shortLink { 20, 10, 0, 0 };

// What the user does while the answer to the field he added is still on its way.
enum Meanwhile {
    MovesTheRecord,
    AddsARecord,
    AddsAnotherField,
    SetsABookmark,
    HidesTheRecord,
    DeletesTheRecord,
    RenamesAField,
    DeletesAField,
    Searches,
    SavesInTheEditor,
    ChoosesAnotherRecord,
    SavesAsTemplate,
    AddsAField
};
// The records of Team as its file has them: id, parent, hidden, key text, then its string fields in brackets.
const QString storedRecords = QStringLiteral(
    "SELECT m.id || ':' || m.parId || ':' || m.del || ':' || m.value || '[' || COALESCE((SELECT group_concat("
    "s.sequence || s.name || '=' || s.value, ';') FROM (SELECT * FROM tString WHERE recId = m.id ORDER BY sequence) "
    "s), '') || ']' FROM tMain m ORDER BY m.id");
constexpr int plansId = 1;
constexpr int peopleId = 2;
constexpr int placesId = 3;

// The relay's answer to a lookup, as a relay that does not check the key sends it: the host's address on this
// computer, and the relay port of the host when there is one.
QByteArray hostInfo(quint16 lanPort, quint16 midPort = 0)
{
    QJsonObject info { { "V", "1.0" }, { "LP", QString::number(lanPort) }, { "FP", "0" },
        { "L4", QString::fromLatin1(lanPort != 0 ? QByteArray("\x7f\x00\x00\x01", 4).toBase64() : QByteArray()) } };
    if (midPort != 0)
        info.insert("MP", QString::number(midPort));
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// A lookup answer naming 127.0.0.1 and then `count - 1` other addresses of this computer, all distinct.
QByteArray hugeHostInfo(quint16 lanPort, int count)
{
    QByteArray ips("\x7f\x00\x00\x01", 4);
    for (int i = 1; i < count; ++i) {
        const quint32 address = 0x7f010000u + quint32(i);
        for (int shift : { 24, 16, 8, 0 })
            ips.append(char((address >> shift) & 0xFF));
    }
    QJsonObject info { { "V", "1.0" }, { "LP", QString::number(lanPort) }, { "FP", "0" },
        { "L4", QString::fromLatin1(ips.toBase64()) } };
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// Contents as a frame carries them (the declared size in front of the zlib stream) that the client cannot read.
enum Unreadable { SizeHeaderOf4GiB, InflationBomb };
constexpr int bombMebibytes = 300;

QByteArray unreadableContent(int kind)
{
    QByteArray declared(4, '\0');
    qToBigEndian(
        kind == SizeHeaderOf4GiB ? quint32(0xFFFFFFFFu) : quint32(1024), reinterpret_cast<uchar*>(declared.data()));
    if (kind == SizeHeaderOf4GiB)
        return declared + qCompress(QByteArray("{\"columns\":\"\",\"tree\":\"\",\"filterTypes\":\"\"}")).mid(4);
    // One compressed mebibyte of zeros, repeated: each copy ends in a full flush, so that it refers to nothing
    // before it, and the stream has no end that an inflater would reach before its bound.
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const auto piece = [&] {
        QByteArray out(1 << 16, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        out.truncate(out.size() - int(stream.avail_out));
        return out;
    };
    QByteArray content = declared + piece();
    const QByteArray copy = piece();
    deflateEnd(&stream);
    for (int i = 1; i < bombMebibytes; ++i)
        content += copy;
    return content;
}
} // namespace

class testNetworkBookOpen : public QObject, public NetworkBookProgram
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

    std::unique_ptr<RelayRig> relay;
    std::unique_ptr<MainWindow> window;
    // The relay the window's client threads look books up at, and how long they give a host to answer the login.
    quint16 relayPort = 0;
    int lanAnswerMs = ClientThreadDriver::fastOptions(0).lanAnswerMs;
    // How long they give each address of a host to take the connection, and the longest step of their waits.
    int lanConnectMs = ClientThreadDriver::fastOptions(0).lanConnectMs;
    int pollMs = ClientThreadDriver::fastOptions(0).pollMs;
    // How long the window's client threads search for the book's host.
    int clientSearchMs = searchMs;
    // The client threads the window made, the last one last.
    QList<QPointer<netThread>> threads;
    // What the user does in a dialog the window runs, other than a message box; its result.
    std::function<int(QDialog*)> dialogStep;
    // What the book form's drops come from.
    QObject* dragSource = nullptr;

    static formBook* form(MainWindow& w) { return qobject_cast<formBook*>(w.bookForm()); }

    // A book made afresh with these top-level records: a network book this process serves, or a personal one.
    bool makeBook(const QString& name, const QStringList& records, bool isNetwork)
    {
        const QString folder = HostBook::folder(program.path(), name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString connection = QStringLiteral("network-open-maker");
        bool isMade = false;
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(folder), connection);
            isMade = db.isValid();
            for (int i = 0; isMade && i < records.size(); ++i)
                isMade = TestBook::addRecord(db, 0, i + 1, records.at(i)) > 0;
            // Team's first record has a field of its own.
            if (isMade && name == teamBook)
                isMade = TestBook::addField(
                    db, QStringLiteral("tString"), plansId, 1, QStringLiteral("Owner"), QStringLiteral("Ann"));
            db.close();
        }
        TestBook::drop(connection);
        if (isNetwork)
            setWindowKey(name, QString::fromLatin1(HostBook::key));
        return isMade;
    }
    // The key the window logs in to the book with, as the book's settings hold it.
    void setWindowKey(const QString& name, const QString& key)
    {
        QSettings ini(BookFolder::settingsPath(HostBook::folder(program.path(), name)), QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
        ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(key));
    }

    // A host of the book, registered with our relay when there is one (else on the local network only).
    std::unique_ptr<HostRig> serve(const QString& name, int pauseMs = HostBook::fastOptions().pauseMs)
    {
        HostOptions options
            = relay ? relayedHostOptions(relay->port(), searchMs, heartbeatMs, relayLossMs) : HostBook::fastOptions();
        options.pauseMs = pauseMs;
        auto host = std::make_unique<HostRig>(HostBook::properties(name), options);
        if (host->serve() == 0)
            return nullptr;
        if (relay && !QTest::qWaitFor([&] { return host->snapshot().status == Enums::TS_Connected; }, waitMs))
            return nullptr;
        return host;
    }

    // A click where the button stands in the window, as the user's pointer makes it.
    void clickBook(const QString& name)
    {
        QToolButton* button = WindowUser::bookButton(*window, name);
        QVERIFY2(button, qPrintable(QStringLiteral("no button for %1").arg(name)));
        QTest::mouseClick(
            window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window.get(), button->rect().center()));
    }

    // Whether the window shows the book: its button alone checked, its tree with these records, the first of
    // them in the pane, and nothing covering the window.
    bool isShown(const QString& name, const QStringList& records)
    {
        formBook* f = form(*window);
        if (window->currentBook() != name || !f || f->bookName != name || f->isHidden()
            || f->tree->recordModel()->recordCount() != records.size() || window->progress->isActive())
            return false;
        const omField* key = f->fieldFrame->fields.value(0);
        if (!key || key->value != records.first() || f->cover->isVisible())
            return false;
        for (const QString& other : { teamBook, clubBook, diaryBook }) {
            if (WindowUser::bookButton(*window, other)->isChecked() != (other == name))
                return false;
        }
        return true;
    }
    bool waitUntilShown(const QString& name, const QStringList& records)
    {
        return QTest::qWaitFor([&] { return isShown(name, records); }, waitMs);
    }
    QString shownText()
    {
        formBook* f = form(*window);
        const omField* key = f ? f->fieldFrame->fields.value(0) : nullptr;
        return QStringLiteral("book \"%1\", form of \"%2\", %3 record(s), pane \"%4\", overlay %5")
            .arg(window->currentBook(), f ? f->bookName : QStringLiteral("none"))
            .arg(f ? f->tree->recordModel()->recordCount() : 0)
            .arg(key ? key->value : QStringLiteral("none"))
            .arg(window->progress->isActive() ? QStringLiteral("up") : QStringLiteral("down"));
    }

    // The user's window shows Team, its record Plans in the pane, through a link of the test's own to the host; the
    // lookup of the book names the link's port.
    struct SlowLinkBook
    {
        std::unique_ptr<HostRig> host;
        std::unique_ptr<LinkProxy> link;
        std::unique_ptr<ScriptedPeer> lookups;
    };
    bool openThroughLink(SlowLinkBook* book, const LinkShape& shape)
    {
        book->host = serve(teamBook);
        if (!book->host)
            return false;
        book->link = std::make_unique<LinkProxy>(book->host->snapshot().lanPort, shape, shape);
        book->lookups = std::make_unique<ScriptedPeer>([port = book->link->port()](QTcpSocket* s, const packet32& p) {
            if (p.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(port));
        });
        relayPort = book->lookups->port();
        clickBook(teamBook);
        return waitUntilShown(teamBook, teamRecords) && paneFields() == QStringList { "1:1:Owner=Ann" };
    }
    // The book's records as its file holds them, its host stopped first.
    QStringList stored(SlowLinkBook* book, const QString& statement)
    {
        book->host.reset();
        return HostBook::read(BookFolder::databasePath(HostBook::folder(program.path(), teamBook)), statement);
    }
    // Team's records as its file holds them, then the rows of `statement` (none when it is empty).
    QStringList storedState(SlowLinkBook* book, const QString& statement)
    {
        const QStringList extra = statement.isEmpty() ? QStringList() : stored(book, statement);
        return stored(book, storedRecords) + extra;
    }
    // The fields the pane shows but the key, as "type:place:header=value".
    QStringList paneFields()
    {
        QStringList shown;
        const smartFrame* frame = form(*window)->fieldFrame;
        for (auto it = frame->fields.cbegin(); it != frame->fields.cend(); ++it) {
            if (it.key() != 0)
                shown << QStringLiteral("%1:%2:%3=%4")
                             .arg(it.value()->type)
                             .arg(it.key())
                             .arg(it.value()->name, it.value()->value);
        }
        return shown;
    }
    // Whether the pane shows the record selected in the tree, read from the book once every answer is in: no cover
    // and no overlay.
    bool isPaneSettled()
    {
        formBook* f = form(*window);
        const QModelIndexList selected = f->tree->selectedRows();
        return !selected.isEmpty() && f->fieldFrame->recId == f->tree->idOf(selected.first())
            && f->fieldFrame->fields.contains(0) && !f->cover->isVisible() && !window->progress->isActive();
    }
    QPoint centreOf(int recId)
    {
        smartTree* tree = form(*window)->tree;
        return tree->visualRect(tree->indexOf(recId)).center();
    }
    // The menu of the record in the tree, as the right button opens it, with its entry `entry` chosen.
    void chooseInRecordMenu(int recId, const QString& entry)
    {
        smartTree* tree = form(*window)->tree;
        WindowUser::chooseInNextMenu(entry);
        emit tree->customContextMenuRequested(centreOf(recId));
    }
    // The user does `action` (a Meanwhile) with the book, on its record Plans (the one shown) where it names a record,
    // as his hands would; whether he could.
    bool act(int action)
    {
        formBook* f = form(*window);
        switch (action) {
        case MovesTheRecord:
            dragSource = f->tree;
            return WindowUser::drop(f->tree->viewport(), f->tree->model()->mimeData({ f->tree->indexOf(plansId) }),
                centreOf(placesId), Qt::MoveAction);
        case AddsARecord:
            return WindowUser::useToolRow(f, QStringLiteral("tbl_RecordToolbox"), 0);
        case AddsAField:
            return WindowUser::useToolRow(f, QStringLiteral("tbl_FieldToolbox"), 0);
        case AddsAnotherField:
            return WindowUser::useToolRow(f, QStringLiteral("tbl_FieldToolbox"), 2);
        case SetsABookmark:
            QTest::mouseClick(f->findChild<QToolButton*>(QStringLiteral("btn_Bookmark")), Qt::LeftButton);
            break;
        case HidesTheRecord:
            chooseInRecordMenu(plansId, QStringLiteral("Hide"));
            break;
        case DeletesTheRecord:
            choice = QStringLiteral("Delete");
            chooseInRecordMenu(plansId, QStringLiteral("Delete ?"));
            break;
        case RenamesAField:
            dialogStep = [](QDialog* dialog) {
                return WindowUser::typeAndSave(dialog, "editHeader", QStringLiteral("Holder"));
            };
            QTest::mouseDClick(f->fieldFrame->findChild<QLabel*>(QStringLiteral("QLabel__1__1")), Qt::LeftButton);
            break;
        case DeletesAField:
            choice = QStringLiteral("Yes");
            return WindowUser::chooseInRowMenu(f->fieldFrame, "QFrame__1__1", QStringLiteral("Delete field"));
        case Searches:
            WindowUser::searchFor(f, QStringLiteral("Plans"));
            break;
        case SavesInTheEditor:
            dialogStep = [](QDialog* dialog) {
                return WindowUser::typeAndSave(dialog, "QLineEdit__1__1", QStringLiteral("Bob"));
            };
            QTest::mouseClick(f->findChild<QToolButton*>(QStringLiteral("btn_Edit")), Qt::LeftButton);
            break;
        case ChoosesAnotherRecord:
            QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, {}, centreOf(peopleId));
            break;
        case SavesAsTemplate:
            chooseInRecordMenu(plansId, QStringLiteral("Save as template"));
            break;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        startNetworkBookProgram({ teamBook, clubBook });
        MainWindowParts::netThread = [this](QString name, bool log, bool inetOnly) -> ClientThread* {
            NetThreadOptions options = ClientThreadDriver::fastOptions(relayPort);
            options.searchMs = clientSearchMs;
            options.receiptMs = 1000;
            options.answerPeriodMs = 2 * slowPauseMs;
            options.lanAnswerMs = lanAnswerMs;
            options.lanConnectMs = lanConnectMs;
            options.pollMs = pollMs;
            threads << new netThread(name, log, inetOnly, options);
            return threads.last().data();
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (answerMessage(dialog))
                return dialog->result();
            if (dialogStep && !qobject_cast<QMessageBox*>(dialog))
                return dialogStep(dialog);
            return int(QDialog::Accepted);
        });
        DragSource::setLookup([this](const QDropEvent*) { return dragSource; });
    }

    void cleanupTestCase() { DragSource::setLookup({}); }

    void init()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")
            && QByteArray(QTest::currentTestFunction()).startsWith("aRealDrag"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        dialogStep = nullptr;
        dragSource = nullptr;
        beforeChoice = nullptr;
        messages.clear();
        messageFormats.clear();
        choice.clear();
        threads.clear();
        lanAnswerMs = ClientThreadDriver::fastOptions(0).lanAnswerMs;
        lanConnectMs = ClientThreadDriver::fastOptions(0).lanConnectMs;
        pollMs = ClientThreadDriver::fastOptions(0).pollMs;
        clientSearchMs = searchMs;
        QVERIFY(makeBook(teamBook, teamRecords, true));
        QVERIFY(makeBook(clubBook, clubRecords, true));
        QVERIFY(makeBook(diaryBook, diaryRecords, false));
        window = std::make_unique<MainWindow>();
        window->init(QString());
        window->resize(900, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        window.reset();
        relay.reset();
    }

    // The first attempt to open the book ends without a login; the user is told why and the home page is shown.
    // Once the book's host is there, a click on its button opens it.
    void everyEndingOfALoginLetsTheBookOpenNext_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("choice");
        QTest::newRow("the relay serves the name under another key only")
            << int(RelayRefusesTheKey)
            << "The book Team is not served under this password now: its host may be off, or the password may be "
               "wrong."
            << "";
        QTest::newRow("the host refuses the key")
            << int(HostRefusesTheKey) << "The book Team refused the login. Check the user name and the password."
            << "";
        QTest::newRow("no relay answers") << int(NoRelayAnswers) << "Cannot connect to book Team"
                                          << "Close";
        QTest::newRow("the relay cuts the login") << int(RelayCutsTheLogin) << "Cannot connect to book Team"
                                                  << "Close";
        // The relay's words are shown as they stand: a picture named in them is no path to read.
        QTest::newRow("the relay speaks another version in markup")
            << int(RelayOfAnotherVersion)
            << "Base \"Team\" works under the control of Velk v2.0<img src=\"/dev/zero\"><b>!</b>."
            << "";
        QTest::newRow("the host answers the login with one byte")
            << int(HostAnswersTheLoginWithOneByte) << "Cannot connect to book Team"
            << "Close";
    }
    void everyEndingOfALoginLetsTheBookOpenNext()
    {
        QFETCH(int, ending);
        QFETCH(QString, told);
        QFETCH(QString, choice);
        this->choice = choice;
        std::unique_ptr<HostRig> host;
        std::unique_ptr<ScriptedPeer> scripted;
        std::unique_ptr<ScriptedPeer> middle;
        FramePeer squatter;
        switch (ending) {
        case RelayRefusesTheKey: {
            // Someone registered the name under a key of his own while the book's host is off.
            relay = std::make_unique<RelayRig>();
            QVERIFY(relay->start());
            QVERIFY(
                squatter.socket.bind(QHostAddress(QStringLiteral("127.0.0.2"))) && squatter.connectTo(relay->port()));
            squatter.send(packet32(Enums::RC_MidProbe, 0, 0, QString(),
                QJsonDocument(QJsonObject { { "N", teamBook }, { "K", "the squatter's key" } }).toJson()));
            packet32 answer;
            QVERIFY(squatter.nextAnswer(Enums::RC_MidProbe, &answer) && answer.content == "1");
            squatter.send(packet32(Enums::RC_MidRegister, 0, 0, QString(),
                QJsonDocument(QJsonObject { { "N", teamBook }, { "LP", "4100" }, { "FP", "0" }, { "L4", "wKgBBQ==" },
                                  { "L6", "" } })
                    .toJson()));
            QVERIFY(squatter.nextAnswer(Enums::RC_MidRegister, &answer));
            relayPort = relay->port();
            break;
        }
        case HostRefusesTheKey:
            // A relay that hands out the host without looking at the key, and a key the host does not hold.
            host = serve(teamBook);
            QVERIFY(host);
            scripted
                = std::make_unique<ScriptedPeer>([port = host->snapshot().lanPort](QTcpSocket* s, const packet32& p) {
                      if (p.rcode == Enums::RC_MidFindBook)
                          ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(port));
                  });
            relayPort = scripted->port();
            setWindowKey(teamBook, QStringLiteral("not the key"));
            break;
        case NoRelayAnswers:
            scripted = std::make_unique<ScriptedPeer>();
            relayPort = scripted->port();
            break;
        case RelayOfAnotherVersion:
            scripted = std::make_unique<ScriptedPeer>([](QTcpSocket* s, const packet32& p) {
                if (p.rcode == Enums::RC_MidFindBook)
                    ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0,
                        QJsonDocument(QJsonObject { { "V", "2.0<img src=\"/dev/zero\"><b>!</b>" } }).toJson());
            });
            relayPort = scripted->port();
            break;
        case HostAnswersTheLoginWithOneByte:
            middle = std::make_unique<ScriptedPeer>([](QTcpSocket* s, const packet32& p) {
                if (p.rcode == Enums::RC_Login)
                    s->write("x", 1);
            });
            scripted = std::make_unique<ScriptedPeer>([port = middle->port()](QTcpSocket* s, const packet32& p) {
                if (p.rcode == Enums::RC_MidFindBook)
                    ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(port));
            });
            relayPort = scripted->port();
            break;
        case RelayCutsTheLogin:
            middle = std::make_unique<ScriptedPeer>([](QTcpSocket* s, const packet32&) { s->abort(); });
            scripted = std::make_unique<ScriptedPeer>([port = middle->port()](QTcpSocket* s, const packet32& p) {
                if (p.rcode == Enums::RC_MidFindBook)
                    ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(0, port));
            });
            relayPort = scripted->port();
            break;
        }

        clickBook(teamBook);
        QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList { told }, waitMs);
        QCOMPARE(messageFormats, QList<Qt::TextFormat> { Qt::PlainText });
        QTRY_VERIFY_WITH_TIMEOUT(window->promoPage && window->promoPage->isVisible(), waitMs);
        QVERIFY(!window->progress->isActive());
        QVERIFY(!WindowUser::bookButton(*window, teamBook)->isChecked());
        QVERIFY(window->currentBook().isEmpty());

        // The book's own host is there now, registered with our relay under the book's key.
        host.reset();
        if (!relay) {
            relay = std::make_unique<RelayRig>();
            QVERIFY(relay->start());
        }
        relayPort = relay->port();
        setWindowKey(teamBook, QString::fromLatin1(HostBook::key));
        host = serve(teamBook);
        QVERIFY(host);
        clickBook(teamBook);
        QVERIFY2(waitUntilShown(teamBook, teamRecords), qPrintable(shownText()));
        QCOMPARE(messages, QStringList { told });
        window.reset();
    }

    // The book is open; its host's next tree answer cannot be read (a size header of 4 GiB, an inflation bomb held
    // by the client's bound): the user is told, and the tree shown before stays, with the record in the pane.
    void anUnreadableTreeAnswerIsToldAndTheTreeKept_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("a size header of 4 GiB") << int(SizeHeaderOf4GiB);
        QTest::newRow("an inflation bomb") << int(InflationBomb);
    }
    void anUnreadableTreeAnswerIsToldAndTheTreeKept()
    {
        QFETCH(int, kind);
        const std::unique_ptr<HostRig> host = serve(teamBook);
        QVERIFY(host);
        FrameTamperer tamperer(host->snapshot().lanPort);
        ScriptedPeer lookups([port = tamperer.port()](QTcpSocket* s, const packet32& p) {
            if (p.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(port));
        });
        relayPort = lookups.port();
        clickBook(teamBook);
        QVERIFY2(waitUntilShown(teamBook, teamRecords), qPrintable(shownText()));
        formBook* f = form(*window);
        const QString before = WindowUser::treeShape(f->tree->model());
        // A tree answer the form reads is followed by its request for the templates.
        const int templates = tamperer.codes.count(Enums::RC_GetTemplates);

        tamperer.arm(Enums::RC_GetTree, unreadableContent(kind));
        f->loadBook();
        QTRY_COMPARE_WITH_TIMEOUT(messages,
            QStringList { "The answer of the book Team could not be read: the records shown are those shown before." },
            waitMs);
        QCOMPARE(tamperer.replaced, 1);
        QCOMPARE(messageFormats, QList<Qt::TextFormat> { Qt::PlainText });
        QCOMPARE(WindowUser::treeShape(f->tree->model()), before);
        QVERIFY2(isShown(teamBook, teamRecords), qPrintable(shownText()));
        // The session goes on: the next answer is read.
        f->loadBook();
        QCOMPARE(tamperer.codes.count(Enums::RC_GetTemplates), templates);
        QTRY_COMPARE_WITH_TIMEOUT(tamperer.codes.count(Enums::RC_GetTemplates), templates + 1, waitMs);
        QVERIFY2(waitUntilShown(teamBook, teamRecords), qPrintable(shownText()));
        QCOMPARE(messages.size(), 1);
        window.reset();
    }

    // The user clicks a network book, then, before it is shown, another book: that book is shown, the first one's
    // host lets its client go, and nothing of the first book reaches the window afterwards.
    void aClickOnAnotherBookDuringAnOpenShowsThatBook_data()
    {
        QTest::addColumn<int>("moment");
        QTest::addColumn<QString>("other");
        for (const QString& other : { diaryBook, clubBook }) {
            const QByteArray kind = other == diaryBook ? "a personal book" : "another network book";
            QTest::newRow(QByteArray("before the relay's answer, then " + kind).constData())
                << int(BeforeTheLookupAnswer) << other;
            QTest::newRow(QByteArray("during the login, then " + kind).constData()) << int(DuringTheLogin) << other;
            QTest::newRow(QByteArray("once the tree is shown, then " + kind).constData())
                << int(TreeShownRestAwaited) << other;
            QTest::newRow(QByteArray("after a lookup answer of 150,000 addresses, then " + kind).constData())
                << int(AfterAHugeLookupAnswer) << other;
        }
    }
    void aClickOnAnotherBookDuringAnOpenShowsThatBook()
    {
        QFETCH(int, moment);
        QFETCH(QString, other);
        lanAnswerMs = silentLoginMs;
        const std::unique_ptr<HostRig> team = serve(teamBook, slowPauseMs);
        const std::unique_ptr<HostRig> club = serve(clubBook);
        QVERIFY(team && club);
        ScriptedPeer silentHost;
        // Holds each moment as long as the test needs it: the lookup of the first book is never answered, or
        // answered with a host that never answers its login, or with its real host, which pauses long.
        const quint16 teamPort = moment == BeforeTheLookupAnswer           ? 0
            : moment == DuringTheLogin || moment == AfterAHugeLookupAnswer ? silentHost.port()
                                                                           : team->snapshot().lanPort;
        const quint16 clubPort = club->snapshot().lanPort;
        // Made before the search starts, and the search given the time a loaded machine takes to send and read it:
        // a thread whose search ended before the answer came is no thread busy with it when the user clicks.
        QByteArray hugeAnswer;
        if (moment == AfterAHugeLookupAnswer) {
            hugeAnswer = packet32::frame(
                packet32(Enums::RC_MidServerInfo, 0, 0, QString(), hugeHostInfo(teamPort, hugeAddressCount)));
            clientSearchMs = waitMs;
        }
        bool isHugeAnswerSent = false;
        ScriptedPeer lookups([&](QTcpSocket* s, const packet32& p) {
            if (p.rcode != Enums::RC_MidFindBook)
                return;
            const bool isClub = p.content == clubBook.toUtf8();
            const quint16 port = isClub ? clubPort : teamPort;
            if (port == 0)
                return;
            if (!isClub && !hugeAnswer.isEmpty()) {
                s->write(hugeAnswer);
                s->flush();
                isHugeAnswerSent = true;
                return;
            }
            ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(port));
        });
        relayPort = lookups.port();

        clickBook(teamBook);
        QVERIFY(window->progress->isActive());
        switch (moment) {
        case BeforeTheLookupAnswer:
            QTRY_VERIFY_WITH_TIMEOUT(lookups.codes().contains("104"), waitMs);
            break;
        case DuringTheLogin:
            QTRY_VERIFY_WITH_TIMEOUT(silentHost.codes().contains("2"), waitMs);
            break;
        case TreeShownRestAwaited:
            QTRY_COMPARE_WITH_TIMEOUT(form(*window)->tree->recordModel()->recordCount(), teamRecords.size(), waitMs);
            break;
        case AfterAHugeLookupAnswer:
            QTRY_VERIFY_WITH_TIMEOUT(isHugeAnswerSent, waitMs);
            // The user looks at the overlay a moment; the thread meanwhile reads the answer.
            QTest::qWait(hugeAnswerClickMs);
            break;
        }
        const QPointer<netThread> first = threads.value(0);
        QVERIFY(first);
        QElapsedTimer clickTime;
        clickTime.start();
        clickBook(other);
        QVERIFY2(clickTime.elapsed() < clickAwayBoundMs,
            qPrintable(QStringLiteral("the click held the window %1 ms").arg(clickTime.elapsed())));
        const QStringList& records = other == diaryBook ? diaryRecords : clubRecords;
        QVERIFY2(waitUntilShown(other, records), qPrintable(shownText()));
        // The first book's attempt is over: its thread is gone, and its host has no client left.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(team->snapshot().lanClients.isEmpty(), waitMs);
        QVERIFY2(isShown(other, records), qPrintable(shownText()));
        QVERIFY(messages.isEmpty());
        window.reset();
    }

    // The user clicks a network book, then, during its login, a personal book whose database is gone: he is told
    // why, the home page is shown, and nothing is left covering the window.
    void aBookThatCannotOpenChosenDuringAnOpenIsSaid()
    {
        lanAnswerMs = silentLoginMs;
        ScriptedPeer silentHost;
        ScriptedPeer lookups([&](QTcpSocket* s, const packet32& p) {
            if (p.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0, hostInfo(silentHost.port()));
        });
        relayPort = lookups.port();
        QVERIFY(QFile::remove(BookFolder::databasePath(HostBook::folder(program.path(), diaryBook))));
        clickBook(teamBook);
        QTRY_VERIFY_WITH_TIMEOUT(silentHost.codes().contains("2"), waitMs);
        clickBook(diaryBook);
        QCOMPARE(messages, QStringList { "The database of book Diary is missing." });
        QTRY_VERIFY_WITH_TIMEOUT(window->promoPage && window->promoPage->isVisible(), waitMs);
        QVERIFY(!window->progress->isActive());
        QVERIFY(window->currentBook().isEmpty());
        window.reset();
    }

    // The user adds a field to the record shown, with the field toolbox's keys; while its answer is held back on the
    // link, he does something else with the book. Once the link lets the answer go, both are done, each once, and
    // the window shows the book as its file has it: nothing he was shown as done is lost, and anything the book
    // refuses is said.
    void aRequestWhileAFieldIsOnItsWayIsCarriedOut_data()
    {
        QTest::addColumn<int>("meanwhile");
        // The tree's shape, the fields of the record then shown, what the user was told (questions included).
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("pane");
        QTest::addColumn<QStringList>("told");
        // Team's records as stored, and what else the case stores.
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("rows");
        const QStringList both { "1:1:Owner=Ann", "1:2:=" };
        const QStringList records { "1:0:0:Plans[1Owner=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" };
        QTest::newRow("he drops the record onto another")
            << int(MovesTheRecord) << "People,Places(Plans)" << both << QStringList()
            << QStringList { "1:3:0:Plans[1Owner=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" } << QString()
            << QStringList();
        QTest::newRow("he adds a record to it from the toolbox")
            << int(AddsARecord) << "Plans(New record),People,Places" << QStringList() << QStringList()
            << (QStringList(records) << "4:1:0:New record[]") << QString() << QStringList();
        QTest::newRow("he adds another field")
            << int(AddsAnotherField) << "Plans,People,Places" << (QStringList(both) << "3:3:=0") << QStringList()
            << records << "SELECT recId || ':' || sequence || '=' || value FROM tNumber" << QStringList { "1:3=0" };
        QTest::newRow("he bookmarks it") << int(SetsABookmark) << "Plans,People,Places" << both << QStringList()
                                         << records << "SELECT recId FROM tBookmarks" << QStringList { "1" };
        QTest::newRow("he hides it") << int(HidesTheRecord) << "~Plans,People,Places" << both << QStringList()
                                     << QStringList { "1:0:1:Plans[1Owner=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" }
                                     << QString() << QStringList();
        QTest::newRow("he deletes it") << int(DeletesTheRecord) << "People,Places" << QStringList()
                                       << QStringList { "Delete record?" }
                                       << QStringList { "2:0:0:People[]", "3:0:0:Places[]" }
                                       << "SELECT count(*) FROM tString" << QStringList { "0" };
        QTest::newRow("he renames the field he had")
            << int(RenamesAField) << "Plans,People,Places" << QStringList { "1:1:Holder=Ann", "1:2:=" } << QStringList()
            << QStringList { "1:0:0:Plans[1Holder=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" } << QString()
            << QStringList();
        QTest::newRow("he deletes the field he had")
            << int(DeletesAField) << "Plans,People,Places" << QStringList { "1:2:=" }
            << QStringList { "Delete field <b>Owner</b>?" }
            << QStringList { "1:0:0:Plans[2=]", "2:0:0:People[]", "3:0:0:Places[]" } << QString() << QStringList();
        QTest::newRow("he searches the book")
            << int(Searches) << "Plans,People,Places" << both << QStringList() << records << QString() << QStringList();
        QTest::newRow("he changes the record in the editor")
            << int(SavesInTheEditor) << "Plans,People,Places" << QStringList { "1:1:Owner=Bob", "1:2:=" }
            << QStringList() << QStringList { "1:0:0:Plans[1Owner=Bob;2=]", "2:0:0:People[]", "3:0:0:Places[]" }
            << QString() << QStringList();
        QTest::newRow("he chooses another record")
            << int(ChoosesAnotherRecord) << "Plans,People,Places" << QStringList() << QStringList() << records
            << QString() << QStringList();
        QTest::newRow("he saves it as a template")
            << int(SavesAsTemplate) << "Plans,People,Places" << both << QStringList() << records
            << "SELECT count(*) FROM tTemplates" << QStringList { "1" };
    }
    void aRequestWhileAFieldIsOnItsWayIsCarriedOut()
    {
        QFETCH(int, meanwhile);
        QFETCH(QString, tree);
        QFETCH(QStringList, pane);
        QFETCH(QStringList, told);
        QFETCH(QStringList, records);
        QFETCH(QString, statement);
        QFETCH(QStringList, rows);
        SlowLinkBook book;
        QVERIFY2(openThroughLink(&book, shortLink), qPrintable(shownText()));
        formBook* f = form(*window);
        book.link->holdFrom(Enums::RC_AddField);
        QVERIFY(WindowUser::useToolRow(f, QStringLiteral("tbl_FieldToolbox"), 0));
        QTRY_COMPARE_WITH_TIMEOUT(book.link->heldFrames(LinkProxy::ToClient), 1, waitMs);

        QVERIFY(act(meanwhile));
        book.link->release();

        QTRY_COMPARE_WITH_TIMEOUT(
            WindowUser::treeShape(f->tree->model(), [](const QModelIndex& i) { return WindowUser::markedText(i); }),
            tree, waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(isPaneSettled(), qPrintable(shownText()), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(paneFields(), pane, waitMs);
        if (meanwhile == Searches)
            QTRY_COMPARE_WITH_TIMEOUT(
                f->filter->findChild<QTableView*>(QStringLiteral("tableFilterRes"))->model()->rowCount(), 1, waitMs);
        if (meanwhile == SetsABookmark)
            QCOMPARE(f->bookmarks->bookmarkIds, QList<int> { plansId });
        // The template is made of the fields the pane shows once it has read the new one.
        if (meanwhile == SavesAsTemplate) {
            QTRY_COMPARE_WITH_TIMEOUT(f->templateJsons.size(), 1, waitMs);
            QCOMPARE(
                QJsonDocument::fromJson(f->templateJsons.first().toUtf8()).object().value("data").toArray().size(), 3);
        }
        QCOMPARE(messages, told);
        QCOMPARE(storedState(&book, statement), records + rows);
        window.reset();
    }

    // The user does one thing with the book and, while its request is held on the link, another. The first request
    // fails on the way, and the window asks what to do with the interrupted connection; the link lets the held frames
    // go meanwhile (the host carries the request out if it had not), or breaks off the connection with them. Whatever
    // he chooses, nothing he was shown as done is lost without a word: the second change, which was never sent, is
    // sent (he goes on once the link is back, or restores the connection) or told as not stored (he quits the book);
    // the first, sent and never answered, is not sent twice but told as perhaps not stored, and the window shows the
    // book as its file has it.
    void aRequestLostWithTheConnectionIsSentOrTold_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("then");
        // The direction the link holds while the first request is on its way, and whether it then lets its frames go
        // or breaks off.
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("isLetGo");
        QTest::addColumn<QString>("choice");
        // The tree's shape and the pane's fields once the book is shown again (none for a book quit), what the user
        // was told (questions included), Team's records as stored, and what else the case stores.
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("pane");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("rows");
        const QString interrupted = QStringLiteral("Connection with the book Team interrupted.");
        const QString notStored
            = QStringLiteral("These changes were not stored in the book Team, as its connection ended before they were "
                             "sent:\n- %1");
        const QString unknown = QStringLiteral("The connection with the book Team ended before it answered these "
                                               "changes, so it is not known whether they were stored:\n- %1");
        const QString shownAgain = QStringLiteral("\n\nThe book is shown again as it stands now.");
        const QString deleteOwner = QStringLiteral("Delete field <b>Owner</b>?");
        const QStringList asMade { "1:0:0:Plans[1Owner=Ann]", "2:0:0:People[]", "3:0:0:Places[]" };
        const QString plansMoved = QStringLiteral("1:3:0:Plans[1Owner=Ann]");
        QTest::newRow("a move, then a new record; he goes on once the link lets the move go")
            << int(MovesTheRecord) << int(AddsARecord) << int(LinkProxy::ToServer) << true << "Cancel"
            << "People,Places(Plans(New record))" << QStringList()
            << QStringList { interrupted, unknown.arg("the move of the record \"Plans\"") + shownAgain }
            << QStringList { plansMoved, "2:0:0:People[]", "3:0:0:Places[]", "4:1:0:New record[]" } << QString()
            << QStringList();
        QTest::newRow("a new field, then its neighbour deleted; he goes on once the link lets the field go")
            << int(AddsAField) << int(DeletesAField) << int(LinkProxy::ToServer) << true << "Cancel"
            << "Plans,People,Places" << QStringList { "1:2:=" }
            << QStringList { deleteOwner, interrupted, unknown.arg("a new field in the record \"Plans\"") + shownAgain }
            << QStringList { "1:0:0:Plans[2=]", "2:0:0:People[]", "3:0:0:Places[]" } << QString() << QStringList();
        QTest::newRow("a new field, then a bookmark; he restores the connection its answer was lost with")
            << int(AddsAField) << int(SetsABookmark) << int(LinkProxy::ToClient) << false << "Restore"
            << "Plans,People,Places" << QStringList { "1:1:Owner=Ann", "1:2:=" }
            << QStringList { interrupted, unknown.arg("a new field in the record \"Plans\"") + shownAgain }
            << QStringList { "1:0:0:Plans[1Owner=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" }
            << "SELECT recId FROM tBookmarks" << QStringList { "1" };
        QTest::newRow("a hide, then a field renamed; he restores the connection the hide was lost with")
            << int(HidesTheRecord) << int(RenamesAField) << int(LinkProxy::ToServer) << false << "Restore"
            << "Plans,People,Places" << QStringList { "1:1:Holder=Ann" }
            << QStringList { interrupted, unknown.arg("the hiding of the record \"Plans\"") + shownAgain }
            << QStringList { "1:0:0:Plans[1Holder=Ann]", "2:0:0:People[]", "3:0:0:Places[]" } << QString()
            << QStringList();
        QTest::newRow("a new record, then a search; he restores the connection its answer was lost with")
            << int(AddsARecord) << int(Searches) << int(LinkProxy::ToClient) << false << "Restore"
            << "Plans(New record),People,Places" << QStringList { "1:1:Owner=Ann" }
            << QStringList { interrupted, unknown.arg("a new record in \"Plans\"") + shownAgain }
            << (QStringList(asMade) << "4:1:0:New record[]") << QString() << QStringList();
        QTest::newRow("a move, then a new field; he quits the book its answer was lost with")
            << int(MovesTheRecord) << int(AddsAField) << int(LinkProxy::ToClient) << false << "Quit" << QString()
            << QStringList()
            << QStringList { interrupted,
                   notStored.arg("a new field in the record \"Plans\"") + "\n\n"
                       + unknown.arg("the move of the record \"Plans\"") }
            << QStringList { plansMoved, "2:0:0:People[]", "3:0:0:Places[]" } << QString() << QStringList();
        QTest::newRow("a new field, then its neighbour deleted; he quits once the link lets the field go")
            << int(AddsAField) << int(DeletesAField) << int(LinkProxy::ToServer) << true << "Quit" << QString()
            << QStringList()
            << QStringList { deleteOwner, interrupted,
                   notStored.arg("the deletion of a field of the record \"Plans\"") + "\n\n"
                       + unknown.arg("a new field in the record \"Plans\"") }
            << QStringList { "1:0:0:Plans[1Owner=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" } << QString()
            << QStringList();
        QTest::newRow("a bookmark, then a template; he quits the book the bookmark was lost with")
            << int(SetsABookmark) << int(SavesAsTemplate) << int(LinkProxy::ToServer) << false << "Quit" << QString()
            << QStringList()
            << QStringList { interrupted,
                   notStored.arg("a new record template") + "\n\n"
                       + unknown.arg("the bookmark of the record \"Plans\"") }
            << asMade << "SELECT (SELECT count(*) FROM tBookmarks) || ':' || (SELECT count(*) FROM tTemplates)"
            << QStringList { "0:0" };
    }
    void aRequestLostWithTheConnectionIsSentOrTold()
    {
        QFETCH(int, first);
        QFETCH(int, then);
        QFETCH(int, held);
        QFETCH(bool, isLetGo);
        QFETCH(QString, choice);
        QFETCH(QString, tree);
        QFETCH(QStringList, pane);
        QFETCH(QStringList, told);
        QFETCH(QStringList, records);
        QFETCH(QString, statement);
        QFETCH(QStringList, rows);
        const QHash<int, int> codes { { MovesTheRecord, Enums::RC_MoveRecord }, { AddsARecord, Enums::RC_AddRecord },
            { AddsAField, Enums::RC_AddField }, { SetsABookmark, Enums::RC_Bookmark },
            { HidesTheRecord, Enums::RC_HideRecord }, { Searches, Enums::RC_Filter } };
        const int firstCode = codes.value(first);
        const int thenCode = codes.value(then, Enums::RC_None);
        SlowLinkBook book;
        QVERIFY2(openThroughLink(&book, shortLink), qPrintable(shownText()));
        const auto direction = LinkProxy::Direction(held);
        book.link->hold(direction);
        QVERIFY(act(first));
        QTRY_VERIFY_WITH_TIMEOUT(book.link->codes(LinkProxy::ToServer).contains(firstCode), waitMs);
        QVERIFY(act(then));
        const int connections = book.link->connections();
        beforeChoice = [&](QMessageBox* box) {
            if (box->text() != QStringLiteral("Connection with the book Team interrupted."))
                return;
            if (isLetGo) {
                // The host has the first request, and answers it on the connection the window no longer reads.
                book.link->release(direction);
                QVERIFY(
                    QTest::qWaitFor([&] { return book.link->codes(LinkProxy::ToClient).contains(firstCode); }, waitMs));
            } else {
                book.link->breakConnections();
                book.link->release(direction);
            }
            this->choice = choice;
        };
        formBook* f = form(*window);
        if (choice == QStringLiteral("Quit")) {
            QTRY_VERIFY_WITH_TIMEOUT(window->currentBook().isEmpty() && f->isHidden(), waitMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(
                WindowUser::treeShape(f->tree->model(), [](const QModelIndex& i) { return WindowUser::markedText(i); }),
                tree, waitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(
                isPaneSettled() && window->currentBook() == teamBook, qPrintable(shownText()), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(paneFields(), pane, waitMs);
            if (then == Searches)
                QTRY_COMPARE_WITH_TIMEOUT(
                    f->filter->findChild<QTableView*>(QStringLiteral("tableFilterRes"))->model()->rowCount(), 1,
                    waitMs);
            QCOMPARE(book.link->connections(), choice == QStringLiteral("Restore") ? connections + 1 : connections);
        }
        QTRY_COMPARE_WITH_TIMEOUT(messages, told, waitMs);
        // The second change went out once, after the first had failed, or never.
        if (thenCode != Enums::RC_None)
            QCOMPARE(book.link->codes(LinkProxy::ToServer).count(thenCode), choice == QStringLiteral("Quit") ? 0 : 1);
        QCOMPARE(storedState(&book, statement), records + rows);
        window.reset();
    }

    // The same with a record dragged through the platform's drag loop: the user adds a field to the record shown and
    // at once drags a record onto another. The field's answer, held on the link, is let go while the pointer is on
    // its way; the pane asks for its record again under the busy overlay, and the pointer moves on over it before
    // the button comes up. Or the answer is let go only after the drop, the overlay up all the drag long. The record
    // is moved, each change is stored once, and the window shows the book as its file has it.
    void aRealDragWhileAnAnswerIsOnItsWayIsCarriedOut_data()
    {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<bool>("isHeldPastTheDrop");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("records");
        const QStringList peopleMoved { "1:0:0:Plans[1Owner=Ann;2=]", "2:3:0:People[]", "3:0:0:Places[]" };
        QTest::newRow("the record just given a field")
            << plansId << false << "People,Places(Plans)"
            << QStringList { "1:3:0:Plans[1Owner=Ann;2=]", "2:0:0:People[]", "3:0:0:Places[]" };
        // Its press chose it: the overlay is up for its fields before the drag begins.
        QTest::newRow("another record, its fields asked for as the drag begins")
            << peopleId << false << "Plans,Places(People)" << peopleMoved;
        QTest::newRow("another record, every answer held past the drop")
            << peopleId << true << "Plans,Places(People)" << peopleMoved;
    }
    void aRealDragWhileAnAnswerIsOnItsWayIsCarriedOut()
    {
        QFETCH(int, dragged);
        QFETCH(bool, isHeldPastTheDrop);
        QFETCH(QString, tree);
        QFETCH(QStringList, records);
        // The platform's drag loop names the drag's source itself.
        DragSource::setLookup({});
        const auto restoreLookup
            = qScopeGuard([this] { DragSource::setLookup([this](const QDropEvent*) { return dragSource; }); });
        SlowLinkBook book;
        QVERIFY2(openThroughLink(&book, shortLink), qPrintable(shownText()));
        formBook* f = form(*window);
        book.link->holdFrom(Enums::RC_AddField);
        QVERIFY(WindowUser::useToolRow(f, QStringLiteral("tbl_FieldToolbox"), 0));
        QTRY_COMPARE_WITH_TIMEOUT(book.link->heldFrames(LinkProxy::ToClient), 1, waitMs);
        QWidget* viewport = f->tree->viewport();
        const QPoint to = centreOf(placesId);
        bool isReleased = false;
        const bool isDragged = WindowUser::realDrag(viewport, centreOf(dragged), viewport, to, [&] {
            if (!isReleased && !isHeldPastTheDrop) {
                book.link->release();
                isReleased = true;
            }
            // The record is asked for again once the field's answer is in, and the overlay is up.
            const QList<int> sent = book.link->codes(LinkProxy::ToServer);
            const bool isAskedAgain = sent.lastIndexOf(Enums::RC_GetRecord) > sent.indexOf(Enums::RC_AddField);
            if (!window->progress->isActive() || (!isAskedAgain && !isHeldPastTheDrop))
                return false;
            // The hand goes on moving.
            QTest::mouseMove(window->windowHandle(), viewport->mapTo(window.get(), to + QPoint(0, 1)));
            return true;
        });
        QVERIFY(isDragged);
        if (isHeldPastTheDrop) {
            QCOMPARE(book.link->heldFrames(LinkProxy::ToClient), 1);
            book.link->release();
        }
        QTRY_COMPARE_WITH_TIMEOUT(WindowUser::treeShape(f->tree->model()), tree, waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(isPaneSettled(), qPrintable(shownText()), waitMs);
        QCOMPARE(messages, QStringList());
        // The move is asked for once the record's answer is in; the book has made it once its own answer is back.
        QTRY_COMPARE_WITH_TIMEOUT(book.link->codes(LinkProxy::ToClient).count(Enums::RC_MoveRecord), 1, waitMs);
        QCOMPARE(book.link->codes(LinkProxy::ToServer).count(Enums::RC_MoveRecord), 1);
        QCOMPARE(stored(&book, storedRecords), records);
        window.reset();
    }

    // A relay names sixteen addresses of the book's host, none of which answers; each is given a minute, and each
    // step of the client thread's waits is as long. The user, seeing "Connecting to book Team...", clicks another
    // book: the click ends the tries at once, holds the window no longer than a moment, and the other book is shown
    // as soon as it would be from anywhere else.
    void aClickOnAnotherBookEndsTheTriesAtOnce_data()
    {
        QTest::addColumn<QString>("other");
        QTest::newRow("a personal book") << diaryBook;
        QTest::newRow("another network book") << clubBook;
    }
    void aClickOnAnotherBookEndsTheTriesAtOnce()
    {
        QFETCH(QString, other);
        lanConnectMs = unansweringTryMs;
        pollMs = unansweringTryMs;
        const std::unique_ptr<HostRig> club = serve(clubBook);
        QVERIFY(club);
        QList<quint32> addresses;
        QByteArray ips;
        for (int i = 0; i < unansweringAddressCount; ++i) {
            addresses << (quint32(127) << 24) + quint32(2 + i);
            ips += QByteArray::fromHex("7f0000") + char(2 + i);
        }
        const UnansweringPort silent(addresses);
        QVERIFY(silent.port != 0);
        const QByteArray teamInfo = QJsonDocument(QJsonObject { { "V", "1.0" }, { "LP", QString::number(silent.port) },
                                                      { "FP", "0" }, { "L4", QString::fromLatin1(ips.toBase64()) } })
                                        .toJson(QJsonDocument::Compact);
        ScriptedPeer lookups([&](QTcpSocket* s, const packet32& p) {
            if (p.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(s, Enums::RC_MidServerInfo, 0, 0,
                    p.content == clubBook.toUtf8() ? hostInfo(club->snapshot().lanPort) : teamInfo);
        });
        relayPort = lookups.port();
        clickBook(teamBook);
        QTRY_VERIFY_WITH_TIMEOUT(silent.attemptsUnderway() > 0, waitMs);
        QCOMPARE(window->progress->labelText(), QStringLiteral("Connecting to book Team..."));
        const QPointer<netThread> first = threads.value(0);

        QElapsedTimer clock;
        clock.start();
        clickBook(other);
        const qint64 held = clock.elapsed();
        QVERIFY2(held < clickHoldBoundMs, qPrintable(QStringLiteral("the click held the window %1 ms").arg(held)));
        QCOMPARE(silent.attemptsUnderway(), 0);
        const QStringList& records = other == diaryBook ? diaryRecords : clubRecords;
        QVERIFY2(QTest::qWaitFor([&] { return isShown(other, records); }, otherBookBoundMs),
            qPrintable(QStringLiteral("after %1 ms: %2").arg(clock.elapsed()).arg(shownText())));
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), waitMs);
        QCOMPARE(silent.attemptsUnderway(), 0);
        QVERIFY(messages.isEmpty());
        window.reset();
    }
};

QTEST_MAIN(testNetworkBookOpen)
#include "testNetworkBookOpen.moc"
