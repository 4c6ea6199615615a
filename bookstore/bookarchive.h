#pragma once
#include "latin1text.h"
#include "velkzip.h"
#include <QDate>
#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// The description of a book or branch archive; a plain value, passed by the export and import dialogs'
// signals. recId is -1 for a whole book, the branch root on a branch export and the receiving record on a
// branch import, where prevSeq is the sequence of the sibling after which the branch goes.
struct projectInfo
{
    QString name;
    QString path;
    QString version;
    QString comment;
    int recId = -1;
    int prevSeq = -1;
};
Q_DECLARE_METATYPE(projectInfo)

// Whole books and branches in and out of archives: the description "bookinfo.json" at the top of every
// archive, the work folders "_import" and "_export" of the books folder, the export and import of books,
// their automatic archive into "Backup", and the branch copy with the attached files of its records.
// Nothing here shows anything: results are values, and the callers turn them into their messages.
namespace BookArchive {

inline constexpr QLatin1String descriptionFile = latin1Text("bookinfo.json");
// The name the book's own description has while an export writes the one of the archive.
inline constexpr QLatin1String keptDescriptionFile = latin1Text("bookinfo.json_old");
inline constexpr QLatin1String archiveSuffix = latin1Text("tamvo");
// Every export writes this version; an archive of a later one is refused.
inline constexpr QLatin1String currentVersion = latin1Text("1.0");
inline constexpr char backupDateFormat[] = "yyyy-MM-dd";
// Values of a book's "AutoArchive".
enum Schedule { NoArchive = 0, Daily = 1, Weekly = 2, Monthly = 3 };

enum class Result {
    Done,
    // The work folder cannot be removed, made or renamed.
    WorkFolderError,
    // The description cannot be written.
    DescriptionError,
    PackError,
    // The book's or branch's database is more than an archive can hold (velkZip::fileSizeLimit).
    DatabaseTooLarge,
    // The book's database is being written by another connection (its host's, say) for longer than a copy
    // may wait.
    BookBusy,
    // The connection that held the book (its host's) let it go before it copied the database.
    HostStopped,
    // The archive cannot be read, is damaged or unsafe.
    UnpackError,
    // One entry's content is damaged: its path is reported with the result.
    DamagedEntry,
    // The archive holds one path twice: that path is reported with the result.
    DuplicateEntry,
    NoSpace,
    // No readable description with a name and a version.
    DescriptionMissing,
    LaterVersion,
    // The archive's database is missing or no book database: not a plain one that opens, nor one whose stored
    // bytes the page codec may have written.
    NotABookDatabase,
    // The name cannot name a book: the catalogue would never list it.
    UnusableName,
    // The branch copy gave no records.
    BranchCopyError,
    // The branch could not be inserted into the book, with all its attachments.
    InsertError,
};

// How a work folder is removed (the shell's removeFolder, which never follows links).
using FolderRemover = std::function<bool(const QString& path)>;
using Progress = velkZip::Progress;

void registerTypes();

// Test seam: called at the points where a kill must leave the book whole ("branch-staged" with the count of
// attachments copied into the work folder, "branch-manifest", "branch-committed", "branch-moved" with the
// count of record folders put in place).
using TestHook = void (*)(const char* stage, int count);
void setTestHook(TestHook hook);
// How long the copy of a book's database waits for a connection that is writing it; tests shorten it.
constexpr int defaultBusyWaitMs = 2000;
void setBusyWaitMs(int milliseconds);

// The compact JSON description: "name", "version" and, when withComment, "comment".
QByteArray descriptionText(const projectInfo& info, bool withComment);
bool writeDescription(const QString& folder, const projectInfo& info, bool withComment);
// The description in a folder: name, version and comment, each empty when absent or no text. False when the
// file is missing or no JSON object; `isComplete` tells whether "name" and "version" were texts.
bool readDescription(const QString& folder, projectInfo* info, bool* isComplete);
// Versions compare as numbers; one that is no number reads 0.
bool isLaterVersion(const QString& version);
// A name with the characters removed that no file name may hold (a backslash stays).
QString cleanName(const QString& name);
// The file dialogs' filters of an archive, in the interface language ("Velk book (*.tamvo)").
QString exportFilter();
QString importFilter();
// True for an entry of a book folder that an archive never carries: the working copies of a protected
// book's attachments, which lie decrypted directly in "_files", and the attachments of a branch import on
// their way into place. The path is relative, "/" between parts.
bool isLeftOut(const QString& relativePath, bool isFolder);
// The folder in a book's "_files" where a branch import gathers the attachments before its records are
// committed; they are moved into the records' folders after the commit.
inline constexpr QLatin1String incomingFolder = latin1Text(".incoming");

// A consistent copy of the database file at `databasePath`, written to `copyPath`, taken through the engine
// while other connections may be writing the book: the engine's own copy of a plain book, and of a protected
// one (whose key is not known here) its stored pages under the engine's read lock, so the copy is as
// encrypted as the book and never lies on the disk in clear.
Result copyDatabase(const QString& databasePath, const QString& copyPath);
// The same copy through `book`, an open connection that holds its file for itself alone (a host's), on the
// connection's own thread between two of its transactions, since no other connection can read the file: the
// engine's own copy, under the connection's key for a protected book.
Result copyHeldDatabase(QSqlDatabase book, const QString& copyPath);
// How an archive has a book's database copied: copyDatabase, unless the book's holder takes the copy.
using DatabaseCopier = std::function<Result(const QString& databasePath, const QString& copyPath)>;

// The exact path of a work folder in the books folder; empty when the books folder is not an existing one.
QString workFolderPath(const QString& booksRoot, QLatin1String name);
// Removes what is left of a work folder and makes it anew, empty.
bool renewWorkFolder(const QString& booksRoot, QLatin1String name, const FolderRemover& remove);
// Removes a work folder; true also when there was none.
bool removeWorkFolder(const QString& booksRoot, QLatin1String name, const FolderRemover& remove);

// Packs a book folder into info.path under info.name with a description of the archive's own; the book's
// description is left as it was. The database goes in as a copy (copyDatabase) taken first, in the work
// folder "_export" of the books folder around the book's, by `copier` when one is given. The files an archive
// cannot hold are left out and named in `leftOut` (relative paths, "/" between the parts); a database of
// that size packs nothing. Of a protected book no file of "_files" goes in the clear: those a move into its
// tables left there are left out and named in `clearLeftOut` (they go into the tables at its next opening).
Result exportBook(const QString& bookFolder, const projectInfo& info, const Progress& progress,
    const DatabaseCopier& copier = {}, QStringList* leftOut = nullptr, QStringList* clearLeftOut = nullptr);
// Unpacks an archive into a fresh "_import" and reads its description into `described` (path empty, recId -1);
// then checks the database it brought. A damaged or doubled entry is named in `failedEntry`. "_import" is gone
// again when anything failed.
Result unpackForImport(const QString& booksRoot, const QString& archivePath, const FolderRemover& remove,
    projectInfo* described, const Progress& progress, QString* failedEntry = nullptr);
// Whether the folder holds a database a book can be opened from: a plain one that opens and passes the quick
// check, or one whose stored pages, header and size fit the page codec (its key is asked for when it is opened).
Result checkDatabase(const QString& folder);
// Turns "_import" into the book folder `name`, which must be a free name the catalogue lists.
Result finishImport(const QString& booksRoot, const QString& name);

// While one lives, this process works in the work folder `name` (an import from its unpack to its end, a branch
// export from its start to its end), and removeLeftovers passes that folder by.
class WorkFolderUse
{
public:
    explicit WorkFolderUse(QLatin1String name);
    ~WorkFolderUse();
    WorkFolderUse(const WorkFolderUse&) = delete;
    WorkFolderUse& operator=(const WorkFolderUse&) = delete;

private:
    std::atomic<int>& users;
};
// Removes what imports and exports that were killed, or builds that kept their work, left in the work folders:
// "_import" whole, and of "_export" the copies of databases with the files the engine wrote beside them and the
// work of a branch export (and the folder once nothing else is in it). Neither folder while this process uses it.
void removeLeftovers(const QString& booksRoot, const FolderRemover& remove);

// The automatic archive, in the folder "Backup" beside the books folder.
QString backupFolderPath(const QString& booksRoot);
QString backupFileName(const QString& bookName, const QDate& date);
// The newest date among the book's archives in the folder; 1 January 2000 when there is none.
QDate newestBackupDate(const QString& backupFolder, const QString& bookName);
bool isBackupDue(int schedule, const QDate& newest, const QDate& today);
struct ScheduledBook
{
    QString name;
    int schedule = NoArchive;
    // Empty: copyDatabase.
    DatabaseCopier copier;
};
// Archives every book that is due today; the names of those packed. The files an archive cannot hold, and the
// clear files of a protected book (as exportBook), are left out and named in `leftOut` under the book's name; a
// book whose database is that large is not packed.
QStringList autoArchive(const QString& booksRoot, const QList<ScheduledBook>& books, const QDate& today,
    QHash<QString, QStringList>* leftOut = nullptr);

// Writes the branch of info.recId into the archive info.path: the records through `book`, and the attachments
// of those records only, from the book's "_files" or, for a book that keeps them in its database, in the
// branch's database. "_export" is gone afterwards, whatever the outcome. Attachments an archive cannot hold
// are left out and named in `leftOut`, as exportBook does.
Result exportBranch(QSqlDatabase book, const QString& bookFolder, const QString& booksRoot, const projectInfo& info,
    bool attachmentsInDatabase, const FolderRemover& remove, const Progress& progress, QStringList* leftOut = nullptr);
// Inserts the unpacked branch (the open connection `sourceConnection` on the database in "_import", which is
// closed and removed afterwards) into `target` below info.recId after info.prevSeq, with its attachments, from
// the archive's folders or its database, into the book's "_files" or its database; contents are copied in
// pieces, whatever their sizes. All or nothing, also when the process is killed on the way: the records and
// any attachment rows go in one transaction, attachment files are gathered in the book's incoming folder
// first and put in place after the commit (finishBranchImport completes or removes them after a kill). The
// new branch root in `newRoot`; attachments whose names cannot be stored in `failedFiles`.
Result importBranch(QSqlDatabase target, const QString& sourceConnection, const QString& bookFolder,
    const QString& booksRoot, const projectInfo& info, bool attachmentsInDatabase, int* newRoot,
    QStringList* failedFiles);
// What an interrupted branch import left in the book's incoming folder: put in place when its records were
// committed, removed otherwise. Run when a book is opened and before every branch import; false when files
// could not be moved or removed (they stay for the next time).
bool finishBranchImport(QSqlDatabase book, const QString& bookFolder);

} // namespace BookArchive
