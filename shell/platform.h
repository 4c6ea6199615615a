#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// What the desktop platform offers or lacks, in one place: the local-drive check, the recycle bin, folder
// removal, opening files with other programs. Every function reports through its result and shows nothing.
namespace Platform {

// The drive decision on its own, so it can be tested by table: a volume qualifies when it is a local disk,
// removable medium, tmpfs or overlay; network file systems and optical media do not.
bool isLocalFileSystem(const QByteArray& fileSystemType, const QByteArray& device);
// True when path lies on a mounted volume that qualifies as local (see isLocalFileSystem).
bool isLocalPath(const QString& path);
// The root paths of the mounted volumes that qualify as local, in the system's order.
QStringList localVolumeRoots();

// The trash folder of the current user ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), created with its
// "files" and "info" sub-folders; empty when it cannot be made.
QString userTrashFolder();
// Moves a file or folder to the trash. True only when the item has really left its place into a trash
// folder; an item misplaced by the system's call is moved back and false is returned.
bool moveToTrash(const QString& path);

// Deletes everything inside the folder and then the folder itself; true when the folder is gone at the end.
// Symbolic links are removed as links and never followed, also when path itself is one. Rights are only ever
// added, and only to the folders being emptied (the owner's read, write and enter rights); files keep theirs.
bool removeFolder(const QString& path);

// Whether the display the toolkit is about to connect to can be had. The X11 platform ends the process
// (abort) when its display cannot be opened; asked first, the program can say so and exit in order.
enum class DisplayState {
    // A display answered, or the platform chosen is not the X11 one and decides for itself.
    Available,
    // No display is named at all.
    Missing,
    // A display is named and does not answer, or refuses this user.
    Unreachable
};
DisplayState displayState();

// Opens a file or folder with the program the desktop associates with it. Book content reaches it only
// through ContentOpener, which asks before a program or launcher would be started.
bool openWithDefault(const QString& path);
// Whether opening the file would start a program rather than show a document: an executable file, a desktop
// launcher, or a file whose suffix the desktop or a compatibility layer runs as a program. Folders are not.
bool isProgramFile(const QString& path);
// Opens a file with a program the user chooses. The desktop offers no chooser here, so the associated
// program opens it, as openWithDefault does.
bool openWith(const QString& path);
// Starts the desktop's calculator; false when none is installed.
bool startCalculator();

} // namespace Platform
