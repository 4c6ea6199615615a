/*
 * Checks the Platform functions that judge and remove files: whether a file system is local,
 * whether a file counts as a program, and what deleting a folder or moving something to the trash
 * really does. The decision on file systems is a pure function of type and device, fed from a
 * table. The other tests mostly build real files in a QTemporaryDir, call the function and look at
 * what is left on disk. The trash test also changes the process's environment and current folder,
 * and has to do so before its first call.
 */
#include "bookstore/bookfolder.h"
#include "shell/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatform : public QObject
{
    Q_OBJECT

private:
    static bool writeFile(const QString& path, const QByteArray& content = "x")
    {
        QFile file(path);
        // False if the file cannot be opened or fewer bytes than asked were written; a write error
        // gives -1, which matches no size.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private slots:
    // The rows fix an order of rules. A known type decides by itself, whatever the device; an
    // unknown one counts as local just when its device lies under /dev/.
    void localFileSystemDecision_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<bool>("local");
        QTest::newRow("ext4 disk") << QByteArray("ext4") << QByteArray("/dev/sda1") << true;
        QTest::newRow("btrfs") << QByteArray("btrfs") << QByteArray("/dev/nvme0n1p2") << true;
        QTest::newRow("usb stick vfat") << QByteArray("vfat") << QByteArray("/dev/sdb1") << true;
        QTest::newRow("exfat card") << QByteArray("exfat") << QByteArray("/dev/mmcblk0p1") << true;
        // FUSE by itself says nothing: fuseblk works on a block device and is local, while
        // fuse.sshfs below reaches another machine.
        QTest::newRow("ntfs through fuseblk") << QByteArray("fuseblk") << QByteArray("/dev/sdc1") << true;
        // No /dev/ device here, so the type alone has to make it local.
        QTest::newRow("tmpfs") << QByteArray("tmpfs") << QByteArray("tmpfs") << true;
        QTest::newRow("overlay") << QByteArray("overlay") << QByteArray("overlay") << true;
        QTest::newRow("upper case type") << QByteArray("EXT4") << QByteArray("/dev/sda1") << true;
        QTest::newRow("nfs") << QByteArray("nfs") << QByteArray("server:/export") << false;
        QTest::newRow("nfs4") << QByteArray("nfs4") << QByteArray("server:/export") << false;
        QTest::newRow("cifs") << QByteArray("cifs") << QByteArray("//server/share") << false;
        QTest::newRow("smb3") << QByteArray("smb3") << QByteArray("//server/share") << false;
        QTest::newRow("sshfs") << QByteArray("fuse.sshfs") << QByteArray("user@host:") << false;
        QTest::newRow("9p") << QByteArray("9p") << QByteArray("hostshare") << false;
        // Optical discs sit on a block device and are still refused, so their types must be tested
        // before the device is.
        QTest::newRow("dvd iso9660") << QByteArray("iso9660") << QByteArray("/dev/sr0") << false;
        QTest::newRow("blu-ray udf") << QByteArray("udf") << QByteArray("/dev/sr0") << false;
        QTest::newRow("unknown on a block device") << QByteArray("newfs") << QByteArray("/dev/sdd1") << true;
        QTest::newRow("unknown without a device") << QByteArray("newfs") << QByteArray("remote:/x") << false;
        QTest::newRow("unknown fuse") << QByteArray("fuse.something") << QByteArray("something") << false;
        // An empty type gives false even with a block device; it is not treated as an unknown
        // type.
        QTest::newRow("no type") << QByteArray() << QByteArray("/dev/sda1") << false;
    }
    void localFileSystemDecision()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, device);
        QFETCH(bool, local);
        QCOMPARE(Platform::isLocalFileSystem(type, device), local);
    }

    void workingFolderIsLocal()
    {
        QTemporaryDir dir;
        // Holds where the system's temporary folder is itself on a local disk, which the test
        // takes for granted.
        QVERIFY(Platform::isLocalPath(dir.path()));
        QVERIFY(!Platform::localVolumeRoots().isEmpty());
        // A path that does not exist must not pass for a local one.
        QVERIFY(!Platform::isLocalPath(QStringLiteral("/no/such/place/at/all")));
    }

    void removeFolderRemovesHiddenAndReadOnlyContent()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("book"));
        // QDir leaves dot entries out of a listing unless asked for them; missing one would keep
        // its parent from being removed.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.hidden/deeper")));
        QVERIFY(writeFile(root + QStringLiteral("/.hidden/deeper/.secret")));
        QVERIFY(writeFile(root + QStringLiteral("/readonly.txt")));
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/readonly.txt"), QFileDevice::ReadOwner));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/locked")));
        QVERIFY(writeFile(root + QStringLiteral("/locked/inner")));
        // On Unix, deleting an entry needs the write right on its folder, not on the entry. Here
        // the folder can be listed and entered, but inner cannot go until the folder's rights are
        // changed.
        QVERIFY(
            QFile::setPermissions(root + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(Platform::removeFolder(root));
        QVERIFY(!QFileInfo::exists(root));
    }

    void removeFolderNeverFollowsSymbolicLinks()
    {
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt")));
        // Read-only, so that a removal that first makes things writable and does so through a link
        // would show in the rights compared below.
        QVERIFY(QFile::setPermissions(outside + QStringLiteral("/keep.txt"), QFileDevice::ReadOwner));
        const QString root = dir.filePath(QStringLiteral("book"));
        QVERIFY(QDir().mkpath(root));
        // Walking into this link as if it were a folder would delete keep.txt outside the tree.
        QVERIFY(QFile::link(outside, root + QStringLiteral("/link-to-folder")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), root + QStringLiteral("/link-to-file")));
        // A link to nothing: QFileInfo::exists() follows links and denies it, yet the entry is
        // there and would keep the folder from being empty.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), root + QStringLiteral("/broken-link")));

        QVERIFY(Platform::removeFolder(root));
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY2(QFileInfo::exists(outside + QStringLiteral("/keep.txt")), "the link's target was deleted");
        // The target's rights are not touched either.
        QCOMPARE(QFile::permissions(outside + QStringLiteral("/keep.txt")) & QFileDevice::WriteOwner,
            QFileDevice::Permissions());

        // A folder given as a link: only the link goes.
        const QString linkedRoot = dir.filePath(QStringLiteral("linked-book"));
        QVERIFY(QFile::link(outside, linkedRoot));
        QVERIFY(Platform::removeFolder(linkedRoot));
        // Asks for the link itself; exists() would answer for the target, which must still be
        // there.
        QVERIFY(!QFileInfo(linkedRoot).isSymLink());
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    }

    void programFilesAreToldFromDocuments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("program");
        QTest::newRow("text") << "notes.txt" << false << false;
        QTest::newRow("picture") << "photo.JPG" << false << false;
        QTest::newRow("launcher") << "editor.desktop" << false << true;
        QTest::newRow("script") << "install.sh" << false << true;
        QTest::newRow("windows program") << "Setup.EXE" << false << true;
        QTest::newRow("shortcut") << "Start.lnk" << false << true;
        QTest::newRow("executable bit") << "tool" << true << true;
        // The executable bit outweighs a document's ending, just as a launcher's or script's
        // ending counts without the bit.
        QTest::newRow("executable document") << "report.pdf" << true << true;
    }
    void programFilesAreToldFromDocuments()
    {
        QFETCH(QString, name);
        QFETCH(bool, executable);
        QFETCH(bool, program);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path));
        // Adds the bit to the rights the file has. The content is a single letter in every row, so
        // the answer rests on name and rights.
        if (executable)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
        QCOMPARE(Platform::isProgramFile(path), program);
    }

    void foldersAreNoPrograms()
    {
        QTemporaryDir dir;
        QVERIFY(!Platform::isProgramFile(dir.path()));
        // A folder with a launcher's ending: being a folder must win over the name.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("app.desktop"))));
        QVERIFY(!Platform::isProgramFile(dir.filePath(QStringLiteral("app.desktop"))));
        // A launcher that is not there yet is still refused without asking.
        QVERIFY(Platform::isProgramFile(dir.filePath(QStringLiteral("missing.desktop"))));
        QVERIFY(!Platform::isProgramFile(dir.filePath(QStringLiteral("missing.txt"))));
    }

    // Nothing to remove is reported as failure, not as work already done.
    void removeFolderOfNothing() { QVERIFY(!Platform::removeFolder(QStringLiteral("/no/such/folder/here"))); }

    void moveToTrashReportsTheRealResult()
    {
        QTemporaryDir dataHome;
        // This folder does not exist yet, so the move has to create the whole path to the trash
        // itself.
        const QString dataHomePath = dataHome.filePath(QStringLiteral("not-yet-made"));
        // Set before the first move, so the test fills a trash of its own instead of the user's.
        qputenv("XDG_DATA_HOME", dataHomePath.toUtf8());
        QTemporaryDir work;
        const QString previousCurrent = QDir::currentPath();
        // Makes the temporary folder the current one, so a move to a relative "files" would land
        // where the check below can find it.
        QDir::setCurrent(work.path());

        const QString file = work.filePath(QStringLiteral("attachment.txt"));
        QVERIFY(writeFile(file));
        QVERIFY(Platform::moveToTrash(file));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY2(!QFileInfo::exists(work.filePath(QStringLiteral("files"))), "moved into ./files");
        // Trashed items lie in Trash/files below the data folder, as the freedesktop.org trash
        // specification has it.
        const QStringList trashed = QDir(dataHomePath + QStringLiteral("/Trash/files")).entryList(QDir::Files);
        QVERIFY2(trashed.contains(QStringLiteral("attachment.txt")), qPrintable(trashed.join(QLatin1Char(','))));

        const QString folder = work.filePath(QStringLiteral("old-book"));
        // A folder inside makes sure that one with content is moved too, not just an empty one.
        QVERIFY(QDir().mkpath(folder + '/' + BookFolder::filesFolder));
        QVERIFY(Platform::moveToTrash(folder));
        QVERIFY(!QFileInfo::exists(folder));

        QVERIFY(!Platform::moveToTrash(work.filePath(QStringLiteral("never-existed.txt"))));
        // Back to the old folder before work is destroyed and deletes the folder the process would
        // be standing in.
        QDir::setCurrent(previousCurrent);
    }
};

// These tests use no widgets, so a main without a GUI is enough and they run without a display.
QTEST_GUILESS_MAIN(TestPlatform)
#include "testPlatform.moc"
