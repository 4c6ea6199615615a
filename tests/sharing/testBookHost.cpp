#include "bookstore/logger.h"
#include "bookstore/requestpayload.h"
#include "sharing/hostbookcopy.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbookshell.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>

// The life of a book host: its load and exclusive hold of the book, its relay state and its stop.
class testBookHost : public QObject
{
    Q_OBJECT
private:
    TempFolder program;
    QString bookPath(const QString& name) const
    {
        return BookFolder::databasePath(HostBook::folder(program.path(), name));
    }

    // An active event of the book's first record, as its field `sequence`.
    bool addEvent(const QString& name, int sequence, const QString& text)
    {
        bool isAdded = false;
        {
            QSqlDatabase db = TestBook::connection(bookPath(name), "events");
            TestBook::Event event;
            event.value = text;
            event.eventDate = QStringLiteral("10.03.2026");
            isAdded = db.open() && TestBook::addEvent(db, 1, sequence, event);
            db.close();
        }
        TestBook::drop("events");
        return isAdded;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    void holdsTheBookFromLoadToStop()
    {
        QVERIFY(HostBook::make(program.path(), "Held"));
        const QString countRecords = QStringLiteral("SELECT count(*) FROM tMain");
        HostRig rig(HostBook::properties("Held"), HostBook::fastOptions());
        QVERIFY(rig.load());
        QCOMPARE(rig.monitor, QStringList { "Database loaded" });
        QVERIFY(rig.snapshot().dbLoaded);
        QVERIFY2(HostBook::read(bookPath("Held"), countRecords).first().startsWith("<error"),
            "another connection could read the book while the host held it");
        QVERIFY(rig.stop());
        QVERIFY(rig.isFinished);
        QCOMPARE(HostBook::read(bookPath("Held"), countRecords), QStringList { "3" });
        QCOMPARE(rig.monitor.size(), 1);
    }

    void failedLoadReleasesTheBookAndEnds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hasFolder");
        QTest::newRow("no book folder") << "Gone" << false;
        QTest::newRow("no database file") << "Empty" << true;
    }

    void failedLoadReleasesTheBookAndEnds()
    {
        QFETCH(QString, name);
        QFETCH(bool, hasFolder);
        if (hasFolder)
            QVERIFY(QDir().mkpath(HostBook::folder(program.path(), name)));
        HostRig rig(HostBook::properties(name), HostBook::fastOptions());
        QVERIFY(!rig.load());
        QVERIFY2(rig.hasEnded(), "a host whose load failed did not end by itself");
        QCOMPARE(rig.monitor, QStringList { "Load project failed" });
        QCOMPARE(rig.loads, QList<bool> { false });
    }

    void bookHeldByAnotherIsNotServed()
    {
        QVERIFY(HostBook::make(program.path(), "Busy"));
        const QString holder = QStringLiteral("holder");
        {
            QSqlDatabase db = TestBook::connection(bookPath("Busy"), holder);
            QVERIFY(db.open());
            QSqlQuery hold(db);
            QVERIFY(hold.exec("BEGIN EXCLUSIVE"));
            {
                HostRig rig(HostBook::properties("Busy"), HostBook::fastOptions());
                QVERIFY(!rig.load());
                QVERIFY(rig.hasEnded());
                QCOMPARE(rig.monitor,
                    QStringList(
                        { "Database is used by another application. Connection is impossible.", "Project is locked" }));
            }
            QVERIFY2(hold.exec("INSERT INTO tMain (parId, sequence, value) VALUES (0, 9, 'mine')"),
                "the holder lost the book to the failed host");
            QVERIFY(hold.exec("COMMIT"));
        }
        TestBook::drop(holder);
        // Released: a new host takes it.
        HostRig again(HostBook::properties("Busy"), HostBook::fastOptions());
        QVERIFY(again.load());
    }

    // A book whose pages are encrypted under a password, marked as a network book: the host cannot read it and
    // says so, not that another program holds it.
    void bookWithAPasswordIsNotServed()
    {
        if (!TestBook::canEncrypt(program.path()))
            QSKIP(TestBook::notEncryptedMessage);
        QVERIFY(HostBook::make(program.path(), "Protected", 0));
        QVERIFY(QFile::remove(bookPath("Protected")));
        {
            QSqlDatabase db = TestBook::create(bookPath("Protected"), "protected-maker", "pass");
            QVERIFY(db.isOpen());
            QVERIFY(TestBook::addRecord(db, 0, 1, "Secret") > 0);
            db.close();
        }
        TestBook::drop("protected-maker");
        HostRig rig(HostBook::properties("Protected"), HostBook::fastOptions());
        QVERIFY(!rig.load());
        QVERIFY(rig.hasEnded());
        QCOMPARE(rig.monitor, QStringList { "A book with a password cannot be served over the network." });
    }

    // An older book whose tables cannot be brought up to date (a name the upgrade needs is taken by an index):
    // the host tells why on its monitor and shows nothing from its executor's thread, where no widget may be made.
    void bookWhoseUpgradeFailsIsNotServed()
    {
        QVERIFY(HostBook::make(program.path(), "Stale"));
        QVERIFY(TestBook::shadowTable(bookPath("Stale"), "tTemplates"));
        TestBookShell shell;
        HostRig rig(HostBook::properties("Stale"), HostBook::fastOptions());
        QVERIFY(!rig.load());
        QVERIFY(rig.hasEnded());
        QCOMPARE(rig.monitor, QStringList { "The book's tables cannot be brought up to date" });
        QVERIFY2(rig.monitorInfo.first().startsWith("Upgrade table error: ")
                && rig.monitorInfo.first().contains("tTemplates"),
            qPrintable(rig.monitorInfo.first()));
        QVERIFY2(shell.messages.isEmpty(), qPrintable(shell.messages.join('\n')));
        // Let go: another connection reads the book.
        QCOMPARE(HostBook::read(bookPath("Stale"), "SELECT count(*) FROM tMain"), QStringList { "3" });
    }

    void autoBackupFolder_data()
    {
        QTest::addColumn<int>("autoArchive");
        QTest::addColumn<bool>("hasBackupFolder");
        QTest::newRow("off") << 0 << false;
        QTest::newRow("on") << 1 << true;
    }

    void autoBackupFolder()
    {
        QFETCH(int, autoArchive);
        QFETCH(bool, hasBackupFolder);
        const QString backup = QDir(program.path()).filePath(BookFolder::backupFolder);
        QDir(backup).removeRecursively();
        const QString name = QStringLiteral("Archived%1").arg(autoArchive);
        QVERIFY(HostBook::make(program.path(), name, 1, autoArchive));
        HostRig rig(HostBook::properties(name), HostBook::fastOptions());
        QVERIFY(rig.load());
        QCOMPARE(QDir(backup).exists(), hasBackupFolder);
        // The host writes no archive, so its monitor tells of none.
        QCOMPARE(rig.monitor, QStringList { "Database loaded" });
        QVERIFY(QDir(backup).isEmpty());
    }

    // While the host holds the book its active events can be read without the file; a change of them is there
    // before its answer reaches the client.
    void publishesTheEventsOfTheBookItHolds()
    {
        QVERIFY(HostBook::make(program.path(), "Reminding", 1));
        QVERIFY(addEvent("Reminding", 2, "call Ann"));
        HostRig rig(HostBook::properties("Reminding"), HostBook::fastOptions());
        const quint16 port = rig.serve();
        QVERIFY(port != 0);
        QString events;
        QVERIFY(rig.host->bookEvents().read(&events));
        QVERIFY2(events.contains("call Ann"), qPrintable(events));

        packet32 answer;
        FramePeer client;
        QVERIFY(client.logIn(port, FramePeer::loginText(QString::fromLatin1(HostBook::key))));
        // A save of the event's comment, and one of the record's text only.
        const QJsonObject comment { { "date", "01.01.2030" }, { "time", "0900" }, { "state", "1" },
            { "value", "call Bob" } };
        const QJsonObject save { { "recId", "1" },
            { "s2_8", QString::fromUtf8(QJsonDocument(comment).toJson(QJsonDocument::Compact)) } };
        client.request(Enums::RC_SaveRecord, 1, QJsonDocument(save).toJson(QJsonDocument::Compact));
        QVERIFY(client.nextAnswer(Enums::RC_SaveRecord, &answer));
        QVERIFY(rig.host->bookEvents().read(&events));
        QVERIFY2(events.contains("call Bob"), qPrintable(events));
        client.request(Enums::RC_SaveRecord, 1, R"({"recId":"1","s0_1":"renamed"})");
        QVERIFY(client.nextAnswer(Enums::RC_SaveRecord, &answer));
        QVERIFY(rig.host->bookEvents().read(&events));
        QVERIFY2(events.contains("call Bob"), qPrintable(events));
        const QString field
            = QStringList { "1", QString::number(Enums::FT_Event), "2" }.join(RequestPayload::partSeparator);
        client.request(Enums::RC_DeleteField, 1, field.toUtf8());
        QVERIFY(client.nextAnswer(Enums::RC_DeleteField, &answer));
        QVERIFY(rig.host->bookEvents().read(&events));
        QCOMPARE(events, QString());
    }

    void stopBeforeWorkReleasesTheBook()
    {
        QVERIFY(HostBook::make(program.path(), "Idle"));
        HostRig rig(HostBook::properties("Idle"), HostBook::fastOptions());
        QVERIFY(rig.load());
        QCOMPARE(rig.snapshot().lanPort, quint16(0));
        QVERIFY(rig.stop());
        QVERIFY(rig.isFinished);
        QCOMPARE(HostBook::read(bookPath("Idle"), "SELECT count(*) FROM tMain"), QStringList { "3" });
    }

    // The host copies the book it holds for an archive and keeps its hold; a host that is stopping copies nothing
    // and says so, and one that stops while its copy is awaited gives a whole copy or that refusal.
    void copiesItsBookOnlyWhileItServes()
    {
        QVERIFY(HostBook::make(program.path(), "Copied"));
        const QString countRecords = QStringLiteral("SELECT count(*) FROM tMain");
        const QString copy = program.file("copied.kdb");
        const auto isWholeCopy = [&] {
            return HostBook::read(copy, "PRAGMA integrity_check") == QStringList { "ok" }
            && HostBook::read(copy, countRecords) == QStringList { "3" };
        };
        HostRig rig(HostBook::properties("Copied"), HostBook::fastOptions());
        QVERIFY(rig.serve() != 0);
        QCOMPARE(int(HostBookCopy::take(rig.host, copy)), int(BookArchive::Result::Done));
        QVERIFY(isWholeCopy());
        QVERIFY2(HostBook::read(bookPath("Copied"), countRecords).first().startsWith("<error"),
            "the host let its book go for the copy");
        QVERIFY(QFile::remove(copy));

        QVERIFY(rig.call("setStopped", Q_ARG(bool, true)));
        QCOMPARE(int(HostBookCopy::take(rig.host, copy)), int(BookArchive::Result::HostStopped));
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(rig.call("setStopped", Q_ARG(bool, false)));

        QTimer::singleShot(0, &rig.context, [&rig] { rig.stop(); });
        const BookArchive::Result outcome = HostBookCopy::take(rig.host, copy);
        QVERIFY(rig.hasEnded());
        if (outcome == BookArchive::Result::Done) {
            QVERIFY(isWholeCopy());
        } else {
            QCOMPARE(int(outcome), int(BookArchive::Result::HostStopped));
            QVERIFY(!QFileInfo::exists(copy));
        }
    }

    // An operation handed to the host runs on the book it holds, and the events it changed are published before
    // it is answered. One that the host has not taken up within its wait (a long request runs) is given up and
    // never runs; a host that is stopping runs nothing.
    void runsOperationsOnItsBook()
    {
        QVERIFY(HostBook::make(program.path(), "Tasks"));
        QVERIFY(addEvent("Tasks", 1, "call Ann"));
        HostRig rig(HostBook::properties("Tasks"), HostBook::fastOptions());
        QVERIFY(rig.serve() != 0);
        const auto published = [&] {
            QString text;
            return rig.host->bookEvents().read(&text) ? text : QStringLiteral("<none>");
        };
        QVERIFY(published().contains("call Ann"));
        const auto switchOff = [](QSqlDatabase book) {
            QSqlQuery query(book);
            return int(query.exec("UPDATE tEvent SET state = 0") ? query.numRowsAffected() : -1);
        };
        HostBookTask::Result result = HostBookTask::run(rig.host, switchOff, true);
        QCOMPARE(int(result.outcome), int(HostBookTask::Outcome::Done));
        QCOMPARE(result.value, 1);
        QVERIFY2(!published().contains("call Ann"), qPrintable(published()));

        // A long operation holds the executor while the next one waits for it past its wait.
        ExecutorHold hold(rig.host);
        QVERIFY(hold.isHolding());
        std::atomic<bool> hasRun { false };
        const auto mark = [&](QSqlDatabase) {
            hasRun.store(true);
            return 1;
        };
        constexpr int shortWaitMs = 1;
        result = HostBookTask::run(rig.host, mark, false, shortWaitMs);
        QCOMPARE(int(result.outcome), int(HostBookTask::Outcome::TimedOut));
        hold.letGo();
        // What is handed over later runs after the one given up would have.
        result = HostBookTask::run(
            rig.host, [](QSqlDatabase) { return 2; }, false);
        QCOMPARE(int(result.outcome), int(HostBookTask::Outcome::Done));
        QCOMPARE(result.value, 2);
        QVERIFY2(!hasRun.load(), "an operation given up at the end of its wait ran later");

        QVERIFY(rig.call("setStopped", Q_ARG(bool, true)));
        result = HostBookTask::run(rig.host, mark, false);
        QCOMPARE(int(result.outcome), int(HostBookTask::Outcome::HostStopped));
        QVERIFY(!hasRun.load());
        QVERIFY(rig.call("setStopped", Q_ARG(bool, false)));
        QVERIFY(rig.stop());
        QCOMPARE(HostBook::read(bookPath("Tasks"), "SELECT state FROM tEvent"), QStringList { "0" });
    }

    void workListensAndReportsNoRelay()
    {
        QVERIFY(HostBook::make(program.path(), "Listening"));
        HostRig rig(HostBook::properties("Listening"), HostBook::fastOptions());
        QList<int> connecting;
        QObject::connect(rig.host, &DBManager::HostConnecting, &rig.context,
            [&connecting](QString, int state) { connecting << state; });
        QVERIFY(rig.serve() != 0);
        QTRY_COMPARE(connecting, QList<int>({ 1, 0 }));
        QCOMPARE(rig.monitor.last(), QStringLiteral("Connection attempt"));
        QCOMPARE(rig.snapshot().status, Enums::TS_Stopped);
        QCOMPARE(rig.statusChanges, 0);
    }

    // The relay state's monitor lines, from the stopped state through the given states.
    void relayStateLines_data()
    {
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("changes");
        QTest::newRow("same state") << QList<int> { 0 } << QStringList() << 0;
        QTest::newRow("connected, then lost")
            << QList<int> { 1, 2 }
            << QStringList({ "Connected to host server", "Connection with host lost. Start autoconnect" }) << 2;
        QTest::newRow("reconnecting, restored, stopped")
            << QList<int> { 2, 1, 0 } << QStringList({ "Start autoconnect", "Connection with host restored", "Stop" })
            << 3;
        QTest::newRow("reconnecting to stopped writes nothing")
            << QList<int> { 2, 0 } << QStringList { "Start autoconnect" } << 2;
    }

    void relayStateLines()
    {
        QFETCH(QList<int>, states);
        QFETCH(QStringList, lines);
        QFETCH(int, changes);
        QVERIFY(HostBook::make(program.path(), "States"));
        HostRig rig(HostBook::properties("States"), HostBook::fastOptions());
        QVERIFY(rig.load());
        rig.monitor.clear();
        for (int state : states)
            QVERIFY(rig.call("setStatus", Q_ARG(Enums::ThreadState, Enums::ThreadState(state))));
        QTRY_COMPARE(rig.statusChanges, changes);
        QCOMPARE(rig.monitor, lines);
        QCOMPARE(int(rig.snapshot().status), states.last());
    }
};

QTEST_GUILESS_MAIN(testBookHost)
#include "testBookHost.moc"
