#include "diskspace.h"
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStorageInfo>

namespace {
QMutex diskSpaceLock;
DiskSpace::Query diskSpaceQuery;
} // namespace

namespace DiskSpace {

qint64 availableBytes(const QString& path)
{
    {
        const QMutexLocker locker(&diskSpaceLock);
        if (diskSpaceQuery)
            return diskSpaceQuery(path);
    }
    // A file or folder that is still to be made lies on the disk of the folder it goes into.
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && !QDir(existing).isRoot())
        existing = QFileInfo(existing).path();
    const QStorageInfo storage(existing);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

void setQuery(Query query)
{
    const QMutexLocker locker(&diskSpaceLock);
    diskSpaceQuery = std::move(query);
}

} // namespace DiskSpace
