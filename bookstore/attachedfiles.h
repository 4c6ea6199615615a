#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>

// Where a book's attached files lie, and their moves between the two places. A book without a password keeps
// them as plain files, one folder "_files/<record id>" per record, with their thumbnails in
// "_files/thumbnails.db"; a book with a password in its tables `files` and `thumbnails`, encrypted with it. A move
// goes file by file, each in pieces, and a file leaves one place only once it stands whole in the other: a kill
// at any point leaves it in one place, or for a moment in both, never in neither, and the next move (the next
// opening of the book) finishes what was left. A file found in both places is taken once.
namespace AttachedFiles {

// A file name stored in a book with every character that could lead out of a folder, or is no printable one, made
// "_": the book may come from anyone.
QString withSafeCharacters(const QString& stored);

// What a move could not do, by file name (record folders by id).
struct MoveReport
{
    QStringList notMoved;
    QStringList notDeleted;
    QStringList foldersLeft;
    // Files a protected book cannot store (each larger than the most a row holds), which stay in their record
    // folder, and why; as "<record id>/<name>", sizes aside.
    QStringList tooLarge;
    QString tooLargeReason;
    // Why files did not move, each reason once.
    QStringList reasons;
    bool isComplete() const { return notMoved.isEmpty() && notDeleted.isEmpty() && tooLarge.isEmpty(); }
};

// What a long move tells the one who waits for it: `filesMoved` after each file (how many of how many are done),
// `working` between the pieces of a large one. Neither may use the book's connection.
struct Progress
{
    std::function<void(int done, int total)> filesMoved;
    std::function<void()> working;
};

// A move into the book commits its files once they hold this much, and only then takes them from the folder: the
// most that stands in both places at once is this and the file that ends the batch.
constexpr qint64 moveBatchBytes = 256LL * 1024 * 1024;

// The files a move into the book would take from the record folders of `filesFolder`: how many, their bytes and
// the largest of them.
struct MoveSize
{
    int files = 0;
    qint64 bytes = 0;
    qint64 largest = 0;
};
MoveSize sizeToMoveIn(const QString& filesFolder);

// The lines that tell the user what a move into the book, or out of it, could not do; none when all went.
QStringList moveInLines(const MoveReport& report);
QStringList moveOutLines(const MoveReport& report);

// Makes the tables when missing, then takes every file of the record folders of `filesFolder` into them. Once
// all are in, the folder's thumbnail database goes too (first the connection `thumbsConnection` of this thread
// on it, when there is one): nothing of the files stays in the clear. False when the tables cannot be made.
bool moveIntoBook(QSqlDatabase db, const QString& filesFolder, const QString& thumbsConnection, MoveReport* report,
    const Progress& progress = Progress());
// Writes every row of the tables to its record folder of `filesFolder`, with its time, and takes it from the
// tables; a book without the tables has nothing to move. A link in place of a record folder keeps its rows in the
// tables: the book may come from anyone, and the link may lead anywhere.
void moveOutOfBook(
    QSqlDatabase db, const QString& filesFolder, MoveReport* report, const Progress& progress = Progress());

// What an opened book needs so that its files lie where its kind keeps them: a protected book gets its tables
// and the files a cut-short move left in the folder, a plain one the files left in its tables. The lines for the
// user; none when nothing failed. Files too large for a protected book are told once: the book's settings file
// keeps which were told, and they are told again only when they change.
QStringList settle(QSqlDatabase db, const QString& filesFolder, const QString& thumbsConnection, bool isProtected,
    const Progress& progress = Progress());

// Once a deletion of records has been committed: their record folders and their rows of the folder's thumbnail
// database (their rows of the book's tables went with the records).
void removeRecordFiles(const QString& filesFolder, const QStringList& ids);
// What belongs to no record of the book: rows of its tables, record folders and rows of the folder's thumbnail
// database. False, with nothing removed, when the book's records cannot be read.
bool removeOrphans(QSqlDatabase db, const QString& filesFolder, QString* error);

// Test seam: called where a kill must leave every file in one place ("file-in" with the count of files stored
// in the tables, "file-out" with the count written to their folders, each before the file leaves where it was).
using TestHook = void (*)(const char* stage, int count);
void setTestHook(TestHook hook);

} // namespace AttachedFiles
