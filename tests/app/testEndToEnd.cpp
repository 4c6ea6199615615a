// A served book between two processes: our relay program on 127.0.0.1, a host started from the catalogue of this
// process as a user starts it (on this computer's network address, or on 127.0.0.1 where it has none), and a
// second instance of the program (its own working directory, program folder and secret folder) that opens its
// connection to the book through its window and changes records. Both roads (the local network and the relay), a
// host restarted and a relay lost while the book is open; afterwards the book is sound and holds every change
// that was answered as done, and nothing that was told failed.
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/sdibooks.h"
#include "sharing/dbmanager.h"
#include "sharing/netthread.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "tests/support/bookfolders.h"
#include "tests/support/hostrig.h"
#include "tests/support/interfaceaddress.h"
#include "tests/support/windowtestprogram.h"
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace Key = BookFolder::PropertyKey;

namespace {
const QString bookName = QStringLiteral("Shared");
constexpr int processStartMs = 10000;
// One step of the conversation; a failed request is told within 2 x the client's receipt time.
constexpr int lineMs = 15000;
constexpr int processEndMs = 10000;
// A host that sends its heartbeat often and looks for its relay again soon after losing it.
constexpr int heartbeatMs = 100;
constexpr int relayLossMs = 300;
constexpr int searchMs = 1500;
constexpr int fastWorkMs = 20;

// A file of the build tree; run by hand, the test finds the tree two folders above itself.
QString builtFile(const QString& relative)
{
    const QString root = qEnvironmentVariable("PELVANOR_TEST_BINARY_DIR",
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../..")));
    return QDir(root).absoluteFilePath(relative);
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The relay program, as its users run it, on a port of 127.0.0.1.
class RelayProcess
{
public:
    RelayProcess(quint16 port, const QString& logPath) : port(port), logPath(logPath) { }
    ~RelayProcess() { stop(); }

    bool start()
    {
        // The relay logs every connection; the log is shown when a case fails.
        process.setStandardErrorFile(logPath, QIODevice::Append);
        process.start(builtFile(QStringLiteral("relay/relay")),
            { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(port) });
        if (!process.waitForStarted(processStartMs))
            return false;
        // Listening once a connection is taken.
        return QTest::qWaitFor(
            [this] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(fastWorkMs * 5);
            },
            processStartMs);
    }
    void kill()
    {
        process.kill();
        process.waitForFinished(processEndMs);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(processEndMs))
            kill();
    }

    const quint16 port;
    const QString logPath;
    QProcess process;
};

// The second program instance, told what to do line by line; what it tells comes back as lines.
class ClientProcess
{
public:
    ClientProcess()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    }
    ~ClientProcess() { stop(); }

    bool start(quint16 relayPort)
    {
        if (!folder.isValid())
            return false;
        QDir(folder.path()).mkpath(QStringLiteral("work"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PELVANOR_PROGRAM_DIR"), folder.path());
        environment.insert(QStringLiteral("PELVANOR_SECRET_DIR"), folder.filePath(QStringLiteral("secrets")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.filePath(QStringLiteral("work")));
        process.setStandardErrorFile(folder.filePath(QStringLiteral("stderr.txt")));
        process.start(builtFile(QStringLiteral("tests/app/helpers/pelvanor-client")),
            { QStringLiteral("--relay-port"), QString::number(relayPort) });
        return process.waitForStarted(processStartMs) && !next(QStringLiteral("ready")).isEmpty();
    }
    void send(const QString& line) { process.write(line.toUtf8() + '\n'); }
    // Waits for the next line that starts with `prefix`, passing the lines before it; the line, or empty.
    QString next(const QString& prefix)
    {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                while (taken < lines.size()) {
                    const QString line = lines.at(taken++);
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return process.state() == QProcess::NotRunning;
            },
            lineMs);
        if (found.isEmpty())
            qWarning("no line \"%s\"; the client said:\n%s", qPrintable(prefix), qPrintable(lines.join('\n')));
        return found;
    }
    // Sends a request line and waits for the answer of `code`: its status (-1 when none came) and record id.
    int ask(const QString& line, int code, int* recId = nullptr, QString* answer = nullptr)
    {
        send(line);
        const QString found = next(QStringLiteral("answer %1 ").arg(code));
        static const QRegularExpression pattern(QStringLiteral("^answer -?\\d+ status (\\d) recId (-?\\d+)"));
        const QRegularExpressionMatch match = pattern.match(found);
        if (!match.hasMatch())
            return -1;
        if (recId)
            *recId = match.captured(2).toInt();
        if (answer)
            *answer = found;
        return match.captured(1).toInt();
    }
    // The rows the book form's tree got, or -1.
    int openBook()
    {
        send(QStringLiteral("open ") + bookName);
        const QString tree = next(QStringLiteral("form-tree "));
        return tree.isEmpty() ? -1 : tree.section(QLatin1Char(' '), 1).toInt();
    }
    bool has(const QString& prefix) const
    {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(prefix); });
    }
    // Quits as a user closes the program; whether it ended by itself in time, and in order.
    bool stop()
    {
        if (process.state() != QProcess::NotRunning) {
            send(QStringLiteral("quit"));
            if (!process.waitForFinished(processEndMs)) {
                qWarning("the client did not end; it said:\n%s", qPrintable(lines.join('\n')));
                process.kill();
                process.waitForFinished(processEndMs);
                return false;
            }
        }
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        QFile errors(folder.filePath(QStringLiteral("stderr.txt")));
        (void)errors.open(QIODevice::ReadOnly);
        qWarning("the client ended %s with code %d; it said:\n%s\nits errors:\n%s",
            process.exitStatus() == QProcess::NormalExit ? "normally" : "by a crash", process.exitCode(),
            qPrintable(lines.join('\n')), errors.readAll().constData());
        return false;
    }

    QTemporaryDir folder;
    QProcess process;
    QStringList lines;

private:
    void readLines()
    {
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
    }
    int taken = 0;
};

} // namespace

class testEndToEnd : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<RelayProcess> relay;
    std::unique_ptr<MainWindow> window;
    // The changes the client was told were done, as the book must hold them in the end: record ids present and
    // absent, and record texts.
    QSet<int> added;
    QSet<int> deleted;
    QSet<QString> texts;
    // What the serving program's own window got from its client thread.
    QList<packet32> windowAnswers;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString bookPath() const { return BookFolder::databasePath(BookFolders::folder(books(), bookName)); }
    sdiBooks* catalogue() const { return static_cast<sdiBooks*>(window->booksPage); }
    DBManager* host() const { return catalogue()->hosts()->servers.value(bookName); }
    QToolButton* button(const char* name) const { return catalogue()->findChild<QToolButton*>(QLatin1String(name)); }

    // What the catalogue shows of the selected book's host and its relay.
    bool showsHost(const QString& text) const
    {
        auto* line = catalogue()->findChild<QLineEdit*>(QStringLiteral("lineHost"));
        return QTest::qWaitFor([&] { return line->text() == text; }, lineMs);
    }

    // The catalogue's Start as a user clicks it; true once the host serves and is registered with the relay.
    bool startHost()
    {
        QTest::mouseClick(button("btn_Start"), Qt::LeftButton);
        return QTest::qWaitFor(
            [this] {
                return host() && host()->snapshot().lanPort != 0 && host()->snapshot().status == Enums::TS_Connected;
            },
            lineMs);
    }
    bool isRegistered()
    {
        return QTest::qWaitFor([this] { return host() && host()->snapshot().status == Enums::TS_Connected; }, lineMs);
    }
    void stopHost()
    {
        if (window && catalogue()->isServerRunning(bookName))
            QTest::mouseClick(button("btn_Stop"), Qt::LeftButton);
    }

    // Opens the book in the client and checks that it came the expected road.
    // A relay client of a relay that was lost stays known to the host until its idle check: no goodbye of it
    // reached the host, which counts it beside the new one.
    void openOn(ClientProcess& client, bool throughRelay)
    {
        const int relayClientsBefore = host()->snapshot().midClients.size();
        QCOMPARE(client.openBook(), int(expectedRecords()));
        QVERIFY2(client.has(QStringLiteral("answer 2 status 0")), "no login answer");
        const auto isOnRoad = [&] {
            const HostSnapshot now = host()->snapshot();
            return throughRelay ? now.midClients.size() == relayClientsBefore + 1 && now.lanClients.isEmpty()
                                : now.lanClients.size() == 1 && now.midClients.isEmpty();
        };
        QVERIFY2(QTest::qWaitFor(isOnRoad, lineMs),
            qPrintable(QStringLiteral("%1: the host has %2 clients on the local network and %3 through the relay")
                           .arg(throughRelay ? "not through the relay" : "not on the local network")
                           .arg(host()->snapshot().lanClients.size())
                           .arg(host()->snapshot().midClients.size())));
    }

    int expectedRecords() const { return 1 + added.size() - deleted.size(); }

    // Reads the tree, adds two records, renames one and deletes the other, and reads the tree back.
    void readAndChange(ClientProcess& client, const QString& text)
    {
        // An opened form asks for its tree, its templates and then its start record, each on the answer of the
        // one before; the window passes only the answer of the latest request, so a request of ours sent before
        // the start record's would lose its answer to the form's next one.
        QVERIFY2(!client.next(QStringLiteral("answer %1 ").arg(int(Enums::RC_GetRecord))).isEmpty(),
            "the opened form's start record never came");
        QCOMPARE(client.ask(QStringLiteral("tree"), Enums::RC_GetTree), 0);
        QCOMPARE(client.next(QStringLiteral("form-tree ")), QStringLiteral("form-tree %1").arg(expectedRecords()));
        int kept = 0;
        int dropped = 0;
        QCOMPARE(client.ask(QStringLiteral("add 0 1"), Enums::RC_AddRecord, &kept), 0);
        QVERIFY(kept > 0);
        added << kept;
        QCOMPARE(client.ask(QStringLiteral("rename %1 %2").arg(kept).arg(text), Enums::RC_SaveRecord), 0);
        texts << text;
        QCOMPARE(client.ask(QStringLiteral("add 0 2"), Enums::RC_AddRecord, &dropped), 0);
        added << dropped;
        QCOMPARE(client.ask(QStringLiteral("delete %1").arg(dropped), Enums::RC_DeleteRecords), 0);
        deleted << dropped;
        QString answer;
        QCOMPARE(client.ask(QStringLiteral("tree"), Enums::RC_GetTree, nullptr, &answer), 0);
        QVERIFY2(answer.contains(text), qPrintable(answer));
        QCOMPARE(client.next(QStringLiteral("form-tree ")), QStringLiteral("form-tree %1").arg(expectedRecords()));
    }

    // A request the client sends to a host it can no longer reach: the failure is told and the book closed.
    void failedChange(ClientProcess& client)
    {
        client.send(QStringLiteral("rename 1 never stored"));
        QVERIFY2(!client.next(QStringLiteral("timeout")).isEmpty(), "the client thread told no failure");
        QCOMPARE(client.next(QStringLiteral("dialog ")),
            QStringLiteral("dialog Connection with the book %1 interrupted.").arg(bookName));
    }

    // With the host stopped: the book is sound and holds what the client was told was done.
    void checkBook()
    {
        stopHost();
        QVERIFY(QTest::qWaitFor([this] { return !catalogue()->isServerRunning(bookName); }, lineMs));
        QCOMPARE(HostBook::read(bookPath(), "PRAGMA integrity_check"), QStringList { "ok" });
        const QStringList ids = HostBook::read(bookPath(), "SELECT id FROM tMain");
        QCOMPARE(ids.size(), expectedRecords());
        for (int id : qAsConst(added))
            QCOMPARE(ids.contains(QString::number(id)), !deleted.contains(id));
        const QStringList values = BookFolders::records(books(), bookName);
        for (const QString& text : qAsConst(texts))
            QVERIFY2(values.contains(text), qPrintable(values.join(" / ")));
        QVERIFY2(!values.contains("never stored"), qPrintable(values.join(" / ")));
    }

    // A request of the serving program's own window, as its book form sends one; the answer's content.
    QJsonObject askInWindow(Enums::RCode code, const QJsonObject& request)
    {
        const int before = windowAnswers.size();
        window->sendRequest(code, QJsonDocument(request).toJson(QJsonDocument::Compact), true);
        QJsonObject answer;
        const bool isAnswered = QTest::qWaitFor(
            [&] {
                for (int i = before; i < windowAnswers.size(); ++i) {
                    const packet32& p = windowAnswers.at(i);
                    if ((p.rcode == Enums::RC_MidToClient ? p.rcode2 : p.rcode) == code) {
                        answer = QJsonDocument::fromJson(p.content).object();
                        return true;
                    }
                }
                return false;
            },
            lineMs);
        if (!isAnswered)
            qWarning("the window got no answer %d", int(code));
        return answer;
    }

    // The client program with its connection to the book, started on the road asked for.
    bool startClient(ClientProcess& client, bool internetOnly, const QString& password = QLatin1String(HostBook::key))
    {
        if (!client.start(relay->port))
            return false;
        client.send(QStringLiteral("entry ann %1 %2").arg(password, bookName));
        client.send(QStringLiteral("internet %1").arg(internetOnly ? 1 : 0));
        if (client.next(QStringLiteral("entry ")) != QLatin1String("entry ok"))
            return false;
        client.send(QStringLiteral("start"));
        return !client.next(QStringLiteral("started")).isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        startProgram();
        TestBook::registerDriver();
        qRegisterMetaType<Enums::ThreadState>("Enums::ThreadState");
        MainWindowParts::catalogue = [](MainWindow* w) { return new sdiBooks(w); };
        MainWindowParts::homePage = [](MainWindow* w) { return new QWidget(w); };
        MainWindow::setDialogAnswerer([](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                qWarning("host window: %s", qPrintable(box->text()));
            return int(QMessageBox::Ok);
        });
        // The serving program's window opens its served book through a client thread of its own.
        MainWindowParts::netThread = [this](QString name, bool log, bool inetOnly) -> ClientThread* {
            NetThreadOptions options;
            options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, nullptr, relay->port);
            options.receiptMs = 1000;
            options.answerPeriodMs = 1500;
            options.pollMs = 50;
            auto* thread = new netThread(name, log, inetOnly, options);
            connect(thread, &netThread::AddToQueue, this, [this](packet32 p) { windowAnswers << p; });
            return thread;
        };
        QVERIFY(QFileInfo(builtFile("relay/relay")).isExecutable());
        QVERIFY(QFileInfo(builtFile("tests/app/helpers/pelvanor-client")).isExecutable());
    }

    void init()
    {
        added.clear();
        deleted.clear();
        texts.clear();
        windowAnswers.clear();
        QDir(BookFolders::folder(books(), bookName)).removeRecursively();
        QVERIFY(BookFolders::makeBook(
            books(), bookName, { { Key::Type, 2 }, { Key::Key, SecretKeeper::protect(HostBook::key) } }));
        relay = std::make_unique<RelayProcess>(freePort(), program.filePath(QStringLiteral("relay.log")));
        QVERIFY(relay->start());
        window = std::make_unique<MainWindow>();
        window->init(QString());
        window->show();
        window->btn_Control->click();
        const quint16 relayPort = relay->port;
        const QHostAddress lanAddress = InterfaceAddress::firstIPv4();
        catalogue()->hosts()->hostOptions = [relayPort, lanAddress] {
            HostOptions options = HostBook::fastOptions();
            options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, nullptr, relayPort);
            options.searchMs = searchMs;
            options.heartbeatMs = heartbeatMs;
            options.relayLossMs = relayLossMs;
            if (!lanAddress.isNull()) {
                // The local network's road as users take it: the host on the address other computers reach this
                // one at, registered from the network interfaces as the host ships.
                options.listenAddress = lanAddress;
            } else {
                // A machine without a network: the host and the client meet on loopback.
                options.localAddresses = [] { return QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) }; };
                options.isLoopbackReported = true;
            }
            return options;
        };
        catalogue()->hosts()->startWorkTimer->setInterval(fastWorkMs);
        auto* list = catalogue()->findChild<QListWidget*>(QStringLiteral("listBooks"));
        list->setCurrentItem(list->findItems(bookName, Qt::MatchExactly).first());
        QVERIFY(startHost());
        QVERIFY(showsHost("connected"));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            QFile log(relay->logPath);
            if (log.open(QIODevice::ReadOnly))
                qWarning("relay log:\n%s", log.readAll().constData());
        }
        QFile::remove(relay->logPath);
        stopHost();
        window.reset();
        relay.reset();
    }

    void readsAndChangesTheBook_data()
    {
        QTest::addColumn<bool>("throughRelay");
        QTest::newRow("local network") << false;
        QTest::newRow("relay") << true;
    }

    void readsAndChangesTheBook()
    {
        QFETCH(bool, throughRelay);
        ClientProcess client;
        QVERIFY(startClient(client, throughRelay));
        openOn(client, throughRelay);
        auto* users = catalogue()->findChild<QTableWidget*>(QStringLiteral("tbl_Users"));
        QVERIFY(QTest::qWaitFor([&] { return users->rowCount() == 1; }, lineMs));
        QCOMPARE(users->item(0, 2)->text(), QStringLiteral("ann"));
        readAndChange(client, QStringLiteral("changed by ann"));
        QVERIFY(client.stop());
        QVERIFY2(
            QTest::qWaitFor(
                [this] { return host()->snapshot().lanClients.isEmpty() && host()->snapshot().midClients.isEmpty(); },
                lineMs),
            "the host kept the client after its goodbye");
        checkBook();
    }

    void aWrongKeyIsRefused_data() { readsAndChangesTheBook_data(); }

    void aWrongKeyIsRefused()
    {
        QFETCH(bool, throughRelay);
        ClientProcess client;
        QVERIFY(startClient(client, throughRelay, QStringLiteral("guessed")));
        client.send(QStringLiteral("open ") + bookName);
        // Our relay hands the login to no host that holds another key: it knows only that no host serves the
        // book under this one now.
        QCOMPARE(client.next(QStringLiteral("dialog ")),
            QStringLiteral("dialog The book %1 is not served under this password now: its host may be off, or the "
                           "password may be wrong.")
                .arg(bookName));
        client.send(QStringLiteral("book"));
        QCOMPARE(client.next(QStringLiteral("book")), QStringLiteral("book"));
        QVERIFY(host()->snapshot().lanClients.isEmpty() && host()->snapshot().midClients.isEmpty());
        QVERIFY(client.stop());
        checkBook();
    }

    // The serving program's own window has the book open beside the client: each sees the other's change.
    void changesTravelBothWays()
    {
        ClientProcess client;
        QVERIFY(startClient(client, false));
        openOn(client, false);
        window->openBook(bookName, -1);
        QVERIFY(QTest::qWaitFor([this] { return host()->snapshot().lanClients.size() == 2; }, lineMs));

        const QJsonObject added = askInWindow(Enums::RC_AddRecord, { { "parentId", 0 }, { "prevSeq", 1 } });
        const int recId = added.value("recId").toInt();
        QVERIFY2(recId > 0, QJsonDocument(added).toJson().constData());
        this->added << recId;
        QCOMPARE(
            askInWindow(Enums::RC_SaveRecord, { { "recId", QString::number(recId) }, { "s0_1", "made at the host" } })
                .value("status")
                .toInt(-1),
            0);
        texts << QStringLiteral("made at the host");
        QString answer;
        QCOMPARE(client.ask(QStringLiteral("tree"), Enums::RC_GetTree, nullptr, &answer), 0);
        QVERIFY2(answer.contains("made at the host"), qPrintable(answer));

        int kept = 0;
        QCOMPARE(client.ask(QStringLiteral("add 0 2"), Enums::RC_AddRecord, &kept), 0);
        this->added << kept;
        QCOMPARE(client.ask(QStringLiteral("rename %1 made by ann").arg(kept), Enums::RC_SaveRecord), 0);
        texts << QStringLiteral("made by ann");
        window->sendRequest(Enums::RC_GetTree, QByteArray(), true);
        QVERIFY(QTest::qWaitFor(
            [this] { return !windowAnswers.isEmpty() && windowAnswers.last().content.contains("made by ann"); },
            lineMs));
        QVERIFY(client.stop());
        window->closeBook(bookName);
        checkBook();
    }

    // Stop and Start in the catalogue while the client has the book open: the client is told at once (a request
    // under way) or at its next request, opens the book again and goes on.
    void hostRestartedWhileTheBookIsOpen_data() { readsAndChangesTheBook_data(); }

    void hostRestartedWhileTheBookIsOpen()
    {
        QFETCH(bool, throughRelay);
        ClientProcess client;
        QVERIFY(startClient(client, throughRelay));
        openOn(client, throughRelay);
        readAndChange(client, QStringLiteral("before the restart"));
        stopHost();
        QVERIFY(startHost());
        failedChange(client);
        openOn(client, throughRelay);
        readAndChange(client, QStringLiteral("after the restart"));

        // Once more, and the user asks the window to restore the connection. A request under way when the host
        // stops is told at once, before the host is back: the restored session then finds no host, and the user
        // tries again until it is back. An idle client is told at its next request.
        client.send(QStringLiteral("choose Restore Retry"));
        // Taken before the host stops: the client answers lines in order.
        client.send(QStringLiteral("book"));
        QCOMPARE(client.next(QStringLiteral("book")), QStringLiteral("book ") + bookName);
        stopHost();
        QVERIFY(startHost());
        client.send(QStringLiteral("tree"));
        QVERIFY2(!client.next(QStringLiteral("timeout")).isEmpty(), "the client thread told no failure");
        QCOMPARE(client.next(QStringLiteral("dialog ")),
            QStringLiteral("dialog Connection with the book %1 interrupted.").arg(bookName));
        QCOMPARE(client.next(QStringLiteral("form-tree ")), QStringLiteral("form-tree %1").arg(expectedRecords()));
        readAndChange(client, QStringLiteral("after restoring"));
        // The program ends in order though its host has gone and no goodbye can reach it; the user who is told
        // gives the book up rather than trying again.
        client.send(QStringLiteral("choose"));
        client.send(QStringLiteral("book"));
        QCOMPARE(client.next(QStringLiteral("book")), QStringLiteral("book ") + bookName);
        stopHost();
        QVERIFY(client.stop());
        checkBook();
    }

    // The relay goes away while the client works through it: the client is told; the relay comes back on its port,
    // the host registers again, and the client opens the book again and goes on.
    void relayLostWhileTheClientWorks()
    {
        ClientProcess client;
        QVERIFY(startClient(client, true));
        openOn(client, true);
        readAndChange(client, QStringLiteral("before the loss"));
        relay->kill();
        QVERIFY(QTest::qWaitFor([this] { return host()->snapshot().status == Enums::TS_AutoConnect; }, lineMs));
        QVERIFY(showsHost("disconnected"));
        failedChange(client);
        QVERIFY(relay->start());
        QVERIFY(isRegistered());
        QVERIFY(showsHost("connected"));
        openOn(client, true);
        readAndChange(client, QStringLiteral("after the loss"));
        QVERIFY(client.stop());
        checkBook();
    }
};

QTEST_MAIN(testEndToEnd)
#include "testEndToEnd.moc"
