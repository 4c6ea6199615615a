/*
 * Answers how much room a path's disk has, from the replaceable query when one is set and
 * otherwise from the system, and words a shortage for the user.
 */
#include "diskspace.h"
#include "textlookup.h"
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStorageInfo>

namespace {
constexpr qint64 diskSpaceBytesPerMB = 1000 * 1000;
QMutex diskSpaceLock;
DiskSpace::Query diskSpaceQuery;
} // namespace

namespace DiskSpace {

qint64 availableBytes(const QString& path)
{
    {
        // The lock stays held while the query runs, so a query must not call setQuery.
        const QMutexLocker locker(&diskSpaceLock);
        if (diskSpaceQuery)
            return diskSpaceQuery(path);
    }
    // A file or folder that is still to be made lies on the disk of the folder it goes into.
    QString existing = QFileInfo(path).absoluteFilePath();
    // The root test ends the climb, since the root is its own parent.
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && !QDir(existing).isRoot())
        existing = QFileInfo(existing).path();
    const QStorageInfo storage(existing);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

// Free megabytes round down and needed ones up: 1,500,000 bytes free against 1,600,000 needed
// reads 1 MB and 2 MB, not 1 and 1.
bool hasRoomFor(const QString& path, qint64 bytes, QString* reason)
{
    const qint64 available = availableBytes(path);
    if (available < 0 || available >= bytes)
        return true;
    *reason = TextLookup::tr(QStringLiteral("not enough room on the disk: %1 MB free, %2 MB needed"))
                  .arg(available / diskSpaceBytesPerMB)
                  .arg((bytes + diskSpaceBytesPerMB - 1) / diskSpaceBytesPerMB);
    return false;
}

void setQuery(Query query)
{
    const QMutexLocker locker(&diskSpaceLock);
    diskSpaceQuery = std::move(query);
}

} // namespace DiskSpace
