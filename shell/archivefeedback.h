#pragma once
#include "bookstore/bookarchive.h"
#include <QString>
#include <QStringList>

class QWidget;
class WindowServices;

// What the user sees of a book or branch archive being written or read: the busy overlay's text with the
// share done, and the message of an import that went wrong.
namespace ArchiveFeedback {

// Shows `text` on the window's busy overlay, followed by the share done whenever it has grown by a whole
// percent; a repaint per percent at most, however many pieces the work reports.
velkZip::Progress overlayProgress(WindowServices& window, const QString& text);
// The translated message of a failed import (unpacking, reading its description, its version, its database),
// naming the entry that was damaged.
QString importMessage(BookArchive::Result result, const QString& failedEntry = QString());
// What an archive left out because it cannot hold them: `intro`, the files and the reason, on one line.
QString leftOutMessage(const QString& intro, const QStringList& files);
// Why no archive was made of a database of 2 GiB or more.
QString databaseTooLargeMessage();
// The archive the user picks to import (the window's last folder becomes its folder); empty when none is
// picked or its suffix is not exactly the archives' own.
QString chooseArchive(WindowServices& window, QWidget* parent);
// Unpacks the archive into the books folder's "_import" behind the busy overlay and reads its description;
// a failure is shown to the user and gives false.
bool unpackForImport(WindowServices& window, const QString& archivePath, projectInfo* described);

} // namespace ArchiveFeedback
