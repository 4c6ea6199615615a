// A network book opened from its button in the main window, with the real book form and client thread, against
// real hosts on 127.0.0.1 found through our relay (or a relay scripted by the test, where a moment of the open is
// to be held): whatever ends a login attempt, the next click on the book's button searches afresh and opens the
// book once its host is there; and a click on another book's button at any moment of an open ends with that book
// shown, never with the first one's answers in it. The buttons are clicked where they stand in the window, so that
// whatever covers them takes the click as it would take the user's.
#include "bookstore/bookfolder.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "sharing/netthread.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/panelprogress.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/framepeer.h"
#include "tests/support/frametamperer.h"
#include "tests/support/hostrig.h"
#include "tests/support/networkbookprogram.h"
#include "tests/support/relayrig.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/windowuser.h"
#include "workspace/formbook.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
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
    // How long the window's client threads search for the book's host.
    int clientSearchMs = searchMs;
    // The client threads the window made, the last one last.
    QList<QPointer<netThread>> threads;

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
            threads << new netThread(name, log, inetOnly, options);
            return threads.last().data();
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (answerMessage(dialog))
                return dialog->result();
            return int(QDialog::Accepted);
        });
    }

    void init()
    {
        messages.clear();
        messageFormats.clear();
        choice.clear();
        threads.clear();
        lanAnswerMs = ClientThreadDriver::fastOptions(0).lanAnswerMs;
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
};

QTEST_MAIN(testNetworkBookOpen)
#include "testNetworkBookOpen.moc"
