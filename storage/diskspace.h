#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>

// The free space of the disk a path lies on, as this user may fill it, asked before work that writes much (a
// book's key change and the move of its files). Tests stand in for the disk, so that a disk without room is
// met without filling one.
namespace DiskSpace {

// The bytes free for this user on the disk that holds `path`, or its nearest existing folder up; -1 when the
// system does not say.
qint64 availableBytes(const QString& path);

// Whether the disk that holds `path` has room for `bytes` more; when it plainly has not, false with the reason in
// the user's words (a disk that does not say is given the benefit of the doubt).
bool hasRoomFor(const QString& path, qint64 bytes, QString* reason);

// Test seam: what availableBytes answers from now on; an empty query goes back to the system's figure.
using Query = std::function<qint64(const QString& path)>;
void setQuery(Query query);

} // namespace DiskSpace
