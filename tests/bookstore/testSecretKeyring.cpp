// The per-user key of the protected values kept in a real Secret Service: a message bus and a keyring daemon of
// the test's own (nothing of the user's session is touched), started here and stopped at the end. Without
// them on the machine the test skips and says what is missing.
#include "bookstore/keyringentry.h"
#include "bookstore/secretkeeper.h"
#include "tests/support/tempbook.h"
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

namespace {
constexpr int keyringStartMs = 10000;
constexpr int keyringPollMs = 50;
constexpr int keyringStopMs = 5000;
constexpr int keyringCallMs = 5000;
const char keyringBusProgram[] = "dbus-daemon";
const char keyringDaemonProgram[] = "gnome-keyring-daemon";
// A bus of the test's own that starts no services by itself: the keyring daemon below is the only one.
const char keyringBusConfig[] = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "  <listen>unix:dir=%1</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n";
const char keyringEntryName[] = "per-user key";

void keyringStop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(keyringStopMs)) {
        process.kill();
        process.waitForFinished(keyringStopMs);
    }
}
} // namespace

class testSecretKeyring : public QObject
{
    Q_OBJECT
    TempFolder folder;
    QProcess bus;
    QProcess keyring;
    QString service = QStringLiteral("PelvanorTest");

    QByteArray keyInKeyring() const
    {
        QByteArray kept;
        KeyringEntry(service, QLatin1String(keyringEntryName), keyringCallMs).read(&kept);
        return kept;
    }

private slots:
    void initTestCase()
    {
        const QString busProgram = QStandardPaths::findExecutable(QLatin1String(keyringBusProgram));
        const QString daemonProgram = QStandardPaths::findExecutable(QLatin1String(keyringDaemonProgram));
        if (busProgram.isEmpty() || daemonProgram.isEmpty())
            QSKIP("No Secret Service can be started here: dbus-daemon and gnome-keyring-daemon are needed "
                  "(scripts/install-deps.sh installs them).");

        QDir().mkpath(folder.file("bus"));
        QFile config(folder.file("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QString::fromLatin1(keyringBusConfig).arg(folder.file("bus")).toUtf8());
        config.close();
        bus.start(busProgram, { "--config-file=" + folder.file("bus.conf"), "--nofork", "--print-address=1" });
        QVERIFY2(bus.waitForStarted(keyringStartMs), qPrintable(bus.errorString()));
        QVERIFY2(bus.canReadLine() || bus.waitForReadyRead(keyringStartMs), "the message bus gave no address");
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Every later D-Bus connection of this process goes to the test's own bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
        environment.insert("HOME", folder.file("home"));
        environment.insert("XDG_DATA_HOME", folder.file("home/data"));
        environment.insert("XDG_RUNTIME_DIR", folder.file("runtime"));
        QDir().mkpath(folder.file("home/data"));
        QDir().mkpath(folder.file("runtime"));
        QFile::setPermissions(folder.file("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        keyring.setProcessEnvironment(environment);
        // "--unlock" makes the login keyring with the password given on its input, unlocked, so that no
        // prompt is ever needed.
        keyring.start(daemonProgram, { "--foreground", "--components=secrets", "--unlock" });
        QVERIFY2(keyring.waitForStarted(keyringStartMs), qPrintable(keyring.errorString()));
        keyring.write("keyring test password");
        keyring.closeWriteChannel();

        // Ready once it answers "no such entry" rather than "nobody here".
        QElapsedTimer waited;
        waited.start();
        KeyringEntry probe(service, QStringLiteral("probe"), keyringCallMs);
        QByteArray ignored;
        while (probe.read(&ignored) == KeyringEntry::Result::Unavailable) {
            if (waited.elapsed() > keyringStartMs || keyring.state() == QProcess::NotRunning)
                QSKIP(qPrintable(QStringLiteral("The keyring daemon did not answer: ")
                    + QString::fromLocal8Bit(keyring.readAllStandardError())));
            QThread::msleep(keyringPollMs);
        }
        SecretKeeper::setKeyringService(service);
    }

    void cleanupTestCase()
    {
        SecretKeeper::forgetKey();
        keyringStop(keyring);
        keyringStop(bus);
    }

    // A first start with a keyring: the key is made in it, and no key file is left for other programs to read.
    void keyIsKeptInTheKeyring()
    {
        TempFolder keys;
        SecretKeeper::setKeyFolder(keys.path());
        SecretKeeper::forgetKey();
        const QByteArray stored = SecretKeeper::protect(QStringLiteral("pa;ss word"));
        QVERIFY(SecretKeeper::isProtected(stored));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::Keyring);
        QVERIFY2(!QFile::exists(SecretKeeper::keyFilePath()), "the key must not lie in a file as well");
        QCOMPARE(keyInKeyring().size(), 32);

        // The next start reads it from the keyring.
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::reveal(stored), QStringLiteral("pa;ss word"));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::Keyring);
        QVERIFY(KeyringEntry(service, QLatin1String(keyringEntryName)).remove() == KeyringEntry::Result::Done);
    }

    // An earlier start kept the key in a file; with a keyring now, the same key moves into it: every value
    // protected before still reads, and the file is gone.
    void keyFileMovesIntoTheKeyring()
    {
        TempFolder keys;
        SecretKeeper::setKeyFolder(keys.path());
        SecretKeeper::setKeyringService(QString());
        SecretKeeper::forgetKey();
        const QByteArray before = SecretKeeper::protect(QStringLiteral("kept before"));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::File);
        QFile file(SecretKeeper::keyFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray fileKey = file.readAll();
        file.close();

        SecretKeeper::setKeyringService(service);
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::reveal(before), QStringLiteral("kept before"));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::Keyring);
        QVERIFY2(!QFile::exists(SecretKeeper::keyFilePath()), "the moved key file is removed");
        QCOMPARE(keyInKeyring(), fileKey);
        const QByteArray after = SecretKeeper::protect(QStringLiteral("kept after"));
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::reveal(after), QStringLiteral("kept after"));
        QCOMPARE(SecretKeeper::reveal(before), QStringLiteral("kept before"));
    }

    // A key file that differs from the keyring's (made while the keyring was away) stays, and what was
    // protected under it still reads.
    void differingKeyFileIsKeptForItsValues()
    {
        TempFolder keys;
        SecretKeeper::setKeyFolder(keys.path());
        SecretKeeper::setKeyringService(QString());
        SecretKeeper::forgetKey();
        const QByteArray underFile = SecretKeeper::protect(QStringLiteral("file key"));
        QVERIFY(KeyringEntry(service, QLatin1String(keyringEntryName)).write(QByteArray(32, 'k'))
            == KeyringEntry::Result::Done);

        SecretKeeper::setKeyringService(service);
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::reveal(underFile), QStringLiteral("file key"));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::Keyring);
        QVERIFY(QFile::exists(SecretKeeper::keyFilePath()));
        const QByteArray underKeyring = SecretKeeper::protect(QStringLiteral("keyring key"));
        QCOMPARE(SecretKeeper::reveal(underKeyring), QStringLiteral("keyring key"));
    }

    // The keyring goes away after it took the key: nothing is protected under a new key meanwhile.
    void keyringGoneAfterTheMove()
    {
        TempFolder keys;
        SecretKeeper::setKeyFolder(keys.path());
        KeyringEntry(service, QLatin1String(keyringEntryName)).remove();
        SecretKeeper::forgetKey();
        const QByteArray stored = SecretKeeper::protect(QStringLiteral("in the keyring"));
        QCOMPARE(SecretKeeper::keyPlace(), SecretKeeper::KeyPlace::Keyring);

        keyringStop(keyring);
        SecretKeeper::forgetKey();
        QCOMPARE(SecretKeeper::reveal(stored), QString());
        QCOMPARE(SecretKeeper::protect(QStringLiteral("x")), QByteArray());
        QVERIFY2(!QFile::exists(SecretKeeper::keyFilePath()), "no new key file may hide the keyring's key");
    }
};

QTEST_GUILESS_MAIN(testSecretKeyring)
#include "testSecretKeyring.moc"
