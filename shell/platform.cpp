#include "platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

namespace Platform {

namespace {

// File systems whose data lies on another computer.
const QSet<QByteArray>& platformNetworkTypes()
{
    static const QSet<QByteArray> types { "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs",
        "ceph", "fuse.ceph", "glusterfs", "fuse.glusterfs", "lustre", "davfs", "fuse.davfs2", "ncpfs", "coda",
        "fuse.s3fs", "fuse.rclone", "fuse.gvfsd-fuse", "fuse.curlftpfs", "virtiofs" };
    return types;
}

// Optical media: read-only, and slow to the point of hanging the program.
const QSet<QByteArray>& platformOpticalTypes()
{
    static const QSet<QByteArray> types { "iso9660", "udf" };
    return types;
}

const QSet<QByteArray>& platformLocalTypes()
{
    static const QSet<QByteArray> types { "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs", "zfs",
        "bcachefs", "vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "hfs", "hfsplus", "apfs", "tmpfs", "overlay",
        "ramfs" };
    return types;
}

const char platformBlockDevicePrefix[] = "/dev/";
const char platformUserSpacePrefix[] = "fuse.";

} // namespace

bool isLocalFileSystem(const QByteArray& fileSystemType, const QByteArray& device)
{
    const QByteArray type = fileSystemType.toLower();
    if (type.isEmpty() || platformNetworkTypes().contains(type) || platformOpticalTypes().contains(type))
        return false;
    if (platformLocalTypes().contains(type))
        return true;
    // Unknown kinds, user-space ones included, count as local only when they sit on a block device.
    if (type.startsWith(platformUserSpacePrefix) && !device.startsWith(platformBlockDevicePrefix))
        return false;
    return device.startsWith(platformBlockDevicePrefix);
}

bool isLocalPath(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return false;
    return isLocalFileSystem(storage.fileSystemType(), storage.device());
}

QStringList localVolumeRoots()
{
    QStringList roots;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& volume : volumes) {
        if (volume.isValid() && volume.isReady() && isLocalFileSystem(volume.fileSystemType(), volume.device()))
            roots.append(volume.rootPath());
    }
    return roots;
}

QString userTrashFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    const QString trash = QDir::cleanPath(dataHome + QLatin1String("/Trash"));
    QDir dir;
    if (!dir.mkpath(trash + QLatin1String("/files")) || !dir.mkpath(trash + QLatin1String("/info")))
        return QString();
    return trash;
}

bool moveToTrash(const QString& path)
{
    const QFileInfo source(path);
    if (!source.exists() && !source.isSymLink())
        return false;
    // Qt falls back to a "files" folder in the working directory when the user's trash folder does not
    // exist yet, and reports success; the folder is made first so the move goes where it should.
    if (userTrashFolder().isEmpty())
        return false;
    const QString original = source.absoluteFilePath();
    QString placedAt;
    if (!QFile::moveToTrash(original, &placedAt))
        return false;
    const QFileInfo placed(placedAt);
    const QString trashName = placed.absoluteDir().absolutePath().section(QLatin1Char('/'), -2, -2);
    const bool inTrash = placed.isAbsolute() && placed.absoluteDir().dirName() == QLatin1String("files")
        && (trashName == QLatin1String("Trash") || trashName.startsWith(QLatin1String(".Trash")));
    if (!inTrash) {
        QFile::rename(placedAt, original);
        return false;
    }
    return !QFileInfo::exists(original) && (placed.exists() || placed.isSymLink());
}

namespace {

bool platformRemoveEntries(const QString& folder)
{
    QFile::setPermissions(
        folder, QFile::permissions(folder) | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    bool removedAll = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = entry.absoluteFilePath();
        if (entry.isSymLink() || !entry.isDir()) {
            // A link is removed as a link: its target, file or folder, stays untouched.
            if (!QFile::remove(entryPath))
                removedAll = false;
        } else if (!platformRemoveEntries(entryPath) || !QDir().rmdir(entryPath)) {
            removedAll = false;
        }
    }
    return removedAll;
}

} // namespace

bool removeFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(info.absoluteFilePath());
    if (!info.isDir())
        return false;
    const QString folder = info.absoluteFilePath();
    platformRemoveEntries(folder);
    return QDir().rmdir(folder);
}

namespace {
// The three calls of the X protocol library that tell whether a display can be opened, as Qt's own X11
// platform opens it (its authority included). Loaded at run time: that platform needs the library anyway.
using XcbConnect = void* (*)(const char* displayName, int* screen);
using XcbHasError = int (*)(void* connection);
using XcbDisconnect = void (*)(void* connection);
const char platformXcbLibrary[] = "xcb";
constexpr int platformXcbVersion = 1;

bool platformUsesX11()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return platform.startsWith("xcb");
    // Without a choice, Qt takes a Wayland session's own platform and X11 everywhere else.
    return qgetenv("XDG_SESSION_TYPE") != "wayland";
}
} // namespace

DisplayState displayState()
{
    if (!platformUsesX11()) {
        const bool isNamed = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
            || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("DISPLAY");
        return isNamed ? DisplayState::Available : DisplayState::Missing;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return DisplayState::Missing;
    QLibrary xcb(QLatin1String(platformXcbLibrary), platformXcbVersion);
    const auto connect = reinterpret_cast<XcbConnect>(xcb.resolve("xcb_connect"));
    const auto hasError = reinterpret_cast<XcbHasError>(xcb.resolve("xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<XcbDisconnect>(xcb.resolve("xcb_disconnect"));
    // Without the library nothing can be told beforehand; the platform says what it finds.
    if (!connect || !hasError || !disconnect)
        return DisplayState::Available;
    void* connection = connect(display.constData(), nullptr);
    const bool isOpen = connection && hasError(connection) == 0;
    // A failed connection is an object of its own, which must be let go as well.
    if (connection)
        disconnect(connection);
    return isOpen ? DisplayState::Available : DisplayState::Unreachable;
}

bool openWithDefault(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool isProgramFile(const QString& path)
{
    // Suffixes that are run rather than shown: desktop launchers, scripts and installers, and the programs
    // of other systems that a compatibility layer would start.
    static const QSet<QString> runnableSuffixes { QStringLiteral("desktop"), QStringLiteral("sh"),
        QStringLiteral("run"), QStringLiteral("bin"), QStringLiteral("appimage"), QStringLiteral("jar"),
        QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"), QStringLiteral("cmd"),
        QStringLiteral("msi"), QStringLiteral("scr"), QStringLiteral("pif"), QStringLiteral("vbs"),
        QStringLiteral("ps1"), QStringLiteral("lnk"), QStringLiteral("url") };
    const QFileInfo info(path);
    if (info.isDir())
        return false;
    if (runnableSuffixes.contains(info.suffix().toLower()))
        return true;
    return info.exists() && info.isExecutable();
}

bool openWith(const QString& path)
{
    return openWithDefault(path);
}

bool startCalculator()
{
    static const char* const calculators[]
        = { "gnome-calculator", "kcalc", "galculator", "mate-calc", "qalculate-gtk", "xcalc" };
    for (const char* name : calculators) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!program.isEmpty())
            return QProcess::startDetached(program, QStringList());
    }
    return false;
}

} // namespace Platform
