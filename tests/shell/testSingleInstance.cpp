// Two real processes of one working directory: the guard of the first, the message of a later start, and
// a first instance that crashed without releasing its guard.
#include "bookstore/bookfolder.h"
#include "shell/singleapplication.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int processStartMs = 10000;
constexpr int processLineMs = 10000;
constexpr int helperLifetimeMs = 20000;
constexpr int programReadyMs = 15000;

QString builtFile(const QString& relative)
{
    return QDir(qEnvironmentVariable("PELVANOR_TEST_BINARY_DIR")).filePath(relative);
}

QString helperPath()
{
    return builtFile(QStringLiteral("tests/shell/helpers/singleinstancehelper"));
}

QString programPath()
{
    return builtFile(QStringLiteral("app/pelvanor"));
}

// Removes the guard that a killed process left behind, its segment and the lock of the segment, so no test
// leaves them on the machine.
void dropStaleGuard(const QString& directory)
{
    const QString key = SingleApplication::keyForDirectory(QDir(directory).canonicalPath());
    QSharedMemory guard(key);
    if (guard.attach())
        guard.detach();
    // The lock is removed by the process that made it, when it ends; one made anew here goes with this object.
    QSystemSemaphore lock(key, 1, QSystemSemaphore::Create);
}
} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    void startHelper(QProcess& process, const QString& directory)
    {
        process.setWorkingDirectory(directory);
        process.start(helperPath(), { QString::number(helperLifetimeMs) });
        QVERIFY2(process.waitForStarted(processStartMs), qPrintable(process.errorString()));
    }

    QByteArray readLine(QProcess& process)
    {
        if (!process.canReadLine())
            process.waitForReadyRead(processLineMs);
        return process.readLine().trimmed();
    }

    void startProgram(QProcess& process, const QString& directory, const QString& programFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PELVANOR_PROGRAM_DIR"), programFolder);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(directory);
        process.start(programPath(), {});
        QVERIFY2(process.waitForStarted(processStartMs), qPrintable(process.errorString()));
    }

    // The home page of today in the program's settings, so that a started program asks no web server and
    // writes no settings of its own while the test looks at them.
    static void seedHomePage(const QString& programFolder)
    {
        QSettings ini(QDir(programFolder).filePath(BookFolder::programSettingsFile), QSettings::IniFormat);
        ini.setValue(QStringLiteral("LU"), QDate::currentDate().toJulianDay());
        ini.setValue(QStringLiteral("PC"), qCompress(QByteArrayLiteral("<p>Home</p>")));
    }

private slots:
    void keyIsBase64OfTheWorkingDirectory()
    {
        QCOMPARE(SingleApplication::keyForDirectory(QStringLiteral("/home/ann")), QStringLiteral("L2hvbWUvYW5u"));
        QVERIFY(SingleApplication::keyForDirectory(QStringLiteral("/a"))
            != SingleApplication::keyForDirectory(QStringLiteral("/b")));
    }

    void laterStartRaisesTheFirstAndExitsZero()
    {
        QTemporaryDir directory;
        QProcess first;
        startHelper(first, directory.path());
        QCOMPARE(readLine(first), QByteArray("first"));

        QProcess second;
        startHelper(second, directory.path());
        QVERIFY(second.waitForFinished(processLineMs));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("second"));

        QCOMPARE(readLine(first), QByteArray("raised"));
        QVERIFY(first.waitForFinished(processLineMs));
        QCOMPARE(first.exitCode(), 0);
    }

    void otherWorkingDirectoriesDoNotSeeEachOther()
    {
        QTemporaryDir one;
        QTemporaryDir two;
        QProcess first;
        QProcess other;
        startHelper(first, one.path());
        startHelper(other, two.path());
        QCOMPARE(readLine(first), QByteArray("first"));
        QCOMPARE(readLine(other), QByteArray("first"));
        first.kill();
        other.kill();
        first.waitForFinished(processLineMs);
        other.waitForFinished(processLineMs);
        dropStaleGuard(one.path());
        dropStaleGuard(two.path());
    }

    // The kernel may let go of a killed process's memory a moment after its parent has seen it end (when
    // something else of the kernel still holds the address space, a worker thread of the kernel tears it down
    // later): for that moment the segment still counts the crashed instance as attached. Here the test holds an
    // attachment of its own for that moment.
    void crashedFirstInstanceDoesNotBlockTheNextStart_data()
    {
        QTest::addColumn<bool>("isMemoryHeld");
        QTest::newRow("its memory let go at once") << false;
        QTest::newRow("its memory let go later") << true;
    }
    void crashedFirstInstanceDoesNotBlockTheNextStart()
    {
        QFETCH(bool, isMemoryHeld);
        QTemporaryDir directory;
        QProcess crashed;
        startHelper(crashed, directory.path());
        QCOMPARE(readLine(crashed), QByteArray("first"));
        QSharedMemory heldMemory(SingleApplication::keyForDirectory(QDir(directory.path()).canonicalPath()));
        if (isMemoryHeld)
            QVERIFY2(heldMemory.attach(), qPrintable(heldMemory.errorString()));
        crashed.kill(); // SIGKILL: the guard segment stays behind
        QVERIFY(crashed.waitForFinished(processLineMs));

        QProcess next;
        startHelper(next, directory.path());
        QCOMPARE(readLine(next), QByteArray("first"));

        // The new first instance guards again: one more start is a second instance and raises it.
        QProcess later;
        startHelper(later, directory.path());
        QVERIFY(later.waitForFinished(processLineMs));
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(readLine(next), QByteArray("raised"));
        QVERIFY(next.waitForFinished(processLineMs));
    }

    // The real program: the guard comes before anything else, a later start creates nothing and exits 0,
    // and a killed program does not keep the next one from starting.
    void programStartsOncePerWorkingDirectory()
    {
        QTemporaryDir directory;
        const QString programFolder = QDir(directory.path()).filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(programFolder));
        const QString ini = QDir(programFolder).filePath(BookFolder::programSettingsFile);
        const QString books = QDir(programFolder).filePath(BookFolder::booksFolder);

        QProcess first;
        seedHomePage(programFolder);
        startProgram(first, directory.path(), programFolder);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(books), programReadyMs);
        // The program's own settings are written: its start is over.
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("Lg")), programReadyMs);

        QVERIFY(QFile::remove(ini));
        QVERIFY(QDir(books).removeRecursively());
        QProcess second;
        startProgram(second, directory.path(), programFolder);
        QVERIFY(second.waitForFinished(processLineMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The first program's home page may still store its page of the day; a start past the guard would
        // write its language and make the books folder.
        QVERIFY2(!QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("Lg")) && !QFileInfo::exists(books),
            "a later start went past the guard");
        QCOMPARE(first.state(), QProcess::Running);

        first.kill();
        QVERIFY(first.waitForFinished(processLineMs));
        QProcess restarted;
        seedHomePage(programFolder);
        startProgram(restarted, directory.path(), programFolder);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(books), programReadyMs);
        QCOMPARE(restarted.state(), QProcess::Running);
        restarted.kill();
        restarted.waitForFinished(processLineMs);
        dropStaleGuard(directory.path());
    }

    // No display named, or one named that nobody answers at: the program says so and exits with the same code,
    // instead of the toolkit's abort.
    void programWithoutDisplaySaysWhatToDo_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("none named") << QString() << QByteArray("none was found");
        QTest::newRow("unreachable") << QStringLiteral(":4093")
                                     << QByteArray("\":4093\" (DISPLAY) could not be opened");
    }
    void programWithoutDisplaySaysWhatToDo()
    {
        QFETCH(QString, display);
        QFETCH(QByteArray, said);
        QTemporaryDir programFolder;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        environment.insert(QStringLiteral("PELVANOR_PROGRAM_DIR"), programFolder.path());
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        program.setProcessEnvironment(environment);
        program.start(programPath(), {});
        QVERIFY(program.waitForFinished(processLineMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(errors.contains(said), errors.constData());
        QVERIFY2(errors.contains("xvfb-run"), errors.constData());
        QVERIFY2(!errors.contains("qt.qpa"), "the toolkit's own complaint must not come first");
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "testSingleInstance.moc"
