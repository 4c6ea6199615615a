#include "attachedfiles.h"
#include "bookdb.h"
#include "bookfolder.h"
#include "bookformat.h"
#include "filecontent.h"
#include "rowreader.h"
#include "savepoint.h"
#include "storage/textlookup.h"
#include "thumbnailmaker.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace {

const QLatin1String attachedNameSeparator(", ");
// The book's setting that keeps which files too large for it were told ("<record id>/<name>/<size>").
const QLatin1String attachedToldTooLargeKey("Files/ToldTooLarge");
const QLatin1String attachedThumbnailOptions("QSQLITE_BUSY_TIMEOUT=2000;");
constexpr ushort attachedFirstPrintable = 0x20;
constexpr ushort attachedDelete = 0x7f;
const QChar attachedSafeCharacter = QLatin1Char('_');
// The first number a second file of one name gets: "a (2).txt".
constexpr int attachedFirstNumber = 2;

std::atomic<AttachedFiles::TestHook> attachedTestHook { nullptr };

void attachedHook(const char* stage, int count)
{
    if (AttachedFiles::TestHook hook = attachedTestHook.load())
        hook(stage, count);
}

struct AttachedRecordFolder
{
    qint64 id;
    QString name;
};

// The record folders of the files folder, by ascending id; only names a record id is written as count ("12", not
// "012" or "+12"), so that no two folders stand for one record.
QList<AttachedRecordFolder> attachedRecordFolders(const QString& filesFolder)
{
    QList<AttachedRecordFolder> folders;
    if (filesFolder.isEmpty())
        return folders;
    for (const QString& name : QDir(filesFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        bool isNumber = false;
        const qint64 id = name.toLongLong(&isNumber);
        if (isNumber && id > bookDb::rootId && QString::number(id) == name)
            folders.append({ id, name });
    }
    std::sort(folders.begin(), folders.end(),
        [](const AttachedRecordFolder& a, const AttachedRecordFolder& b) { return a.id < b.id; });
    return folders;
}

// Where the number of a second file of a name goes: "a (2).txt", "a (3).txt", ...; a name without a suffix, or one
// that is a suffix alone (".profile"), takes the number at its end. The part before the number and the part after.
QPair<QString, QString> attachedNumberPlace(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty() || suffix.size() + 1 >= name.size())
        return { name, QString() };
    return { name.left(name.size() - suffix.size() - 1), name.right(suffix.size() + 1) };
}

QString attachedNumberedName(const QString& name, int number)
{
    const QPair<QString, QString> place = attachedNumberPlace(name);
    return place.first + QStringLiteral(" (%1)").arg(number) + place.second;
}

// A name and its numbered names, to be told among many: the pattern is made once.
class AttachedNameOf
{
public:
    explicit AttachedNameOf(const QString& name)
        : name(name)
        , place(attachedNumberPlace(name))
        , numbered(QRegularExpression::anchoredPattern(QRegularExpression::escape(place.first)
              + QStringLiteral(" \\((\\d+)\\)") + QRegularExpression::escape(place.second)))
    { }
    // Whether `candidate` is the name or one of its numbered names.
    bool isNameOf(const QString& candidate) const
    {
        if (candidate == name)
            return true;
        if (!candidate.startsWith(place.first) || !candidate.endsWith(place.second))
            return false;
        const QRegularExpressionMatch match = numbered.match(candidate);
        return match.hasMatch() && match.captured(1).toInt() >= attachedFirstNumber;
    }

private:
    QString name;
    QPair<QString, QString> place;
    QRegularExpression numbered;
};

// `name`, or its first numbered name that `taken` does not hold.
QString attachedFreeName(const QString& name, const QSet<QString>& taken)
{
    if (!taken.contains(name))
        return name;
    int number = attachedFirstNumber;
    while (taken.contains(attachedNumberedName(name, number)))
        ++number;
    return attachedNumberedName(name, number);
}

// A stored name as the name of a file in its record folder: the book may come from anyone, and nothing in a
// name may lead out of the folder.
QString attachedSafeName(const QString& stored)
{
    QString name = AttachedFiles::withSafeCharacters(stored);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.replace(QLatin1Char('.'), attachedSafeCharacter).prepend(attachedSafeCharacter);
    return name;
}

// A rename into the folder stands once the folder is on the disk too.
void attachedSyncFolder(const QString& folder)
{
    const int handle = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    fsync(handle);
    close(handle);
}

bool attachedRemoveFile(const QString& path)
{
    QFile file(path);
    if (!file.remove()) {
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
        return file.remove();
    }
    return true;
}

// A record folder, or the link standing in for one: never what a link points at.
void attachedRemoveFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

QString attachedIdsJson(const QList<qint64>& ids)
{
    QJsonArray array;
    for (qint64 id : ids)
        array.append(double(id));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Runs `work` on the folder's thumbnail database, on a connection of its own (the files box of this process may
// hold another), when the file is there.
void attachedOnThumbnails(const QString& filesFolder, const std::function<void(QSqlDatabase db)>& work)
{
    const QString path = QDir(filesFolder).filePath(BookFolder::thumbnailsFile);
    if (filesFolder.isEmpty() || !QFileInfo(path).isFile())
        return;
    const QString connection = QStringLiteral("attached-thumbnails-") + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(attachedThumbnailOptions);
        if (db.open())
            work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

// A row of the tables as a move into them finds it.
struct AttachedStoredRow
{
    qint64 rowId;
    QString name;
    qint64 size;
};

// The rows the tables hold before a move into them, by record: read once, since the table has no index by record.
QHash<qint64, QList<AttachedStoredRow>> attachedStoredRows(QSqlDatabase db)
{
    QHash<qint64, QList<AttachedStoredRow>> rows;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // An empty content is stored empty, or as NULL by older versions.
    if (query.exec(QStringLiteral("SELECT recId, rowid, fileName, ifnull(length(content), 0) FROM files"))) {
        while (query.next())
            rows[query.value(0).toLongLong()].append(
                { query.value(1).toLongLong(), query.value(2).toString(), query.value(3).toLongLong() });
    }
    return rows;
}

// Whether one of a record's rows holds the content of `file` already, under its name or a numbered one: a move cut
// short between storing the file and taking it from the folder left it so.
bool attachedIsStored(QSqlDatabase db, const QList<AttachedStoredRow>& rows, const QFileInfo& file)
{
    const AttachedNameOf names(file.fileName());
    return std::any_of(rows.cbegin(), rows.cend(), [&](const AttachedStoredRow& row) {
        return row.size == file.size() && names.isNameOf(row.name)
            && FileContent::isContentOf(db, row.rowId, file.absoluteFilePath());
    });
}

void attachedAddReason(AttachedFiles::MoveReport* report, const QString& reason)
{
    if (!reason.isEmpty() && !report->reasons.contains(reason))
        report->reasons << reason;
}

// For as long as it lives, the engine's cache of the connection's pages holds `kibibytes`: the row of a file that
// fits in it is made (empty) and filled in the cache, and its pages are written once, at the commit, rather than
// written empty, read back and written again.
class AttachedCacheSize
{
public:
    AttachedCacheSize(QSqlDatabase db, qint64 kibibytes) : db(db)
    {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("PRAGMA cache_size")) && query.next()) {
            kept = query.value(0).toLongLong();
            isKept = query.exec(QStringLiteral("PRAGMA cache_size = %1").arg(-kibibytes));
        }
    }
    ~AttachedCacheSize()
    {
        if (isKept)
            QSqlQuery(db).exec(QStringLiteral("PRAGMA cache_size = %1").arg(kept));
    }
    AttachedCacheSize(const AttachedCacheSize&) = delete;
    AttachedCacheSize& operator=(const AttachedCacheSize&) = delete;

private:
    QSqlDatabase db;
    qint64 kept = 0;
    bool isKept = false;
};

// Files whose rows were written since the last commit, with the record folders they empty: they leave the folder
// only once their rows are committed, so that a move cut short (or a transaction the engine gave up) leaves each
// where it was. Many small files share one commit, which syncs the disk, rather than one each.
class AttachedMoveBatch
{
public:
    // A batch is committed once it holds this much (a larger file goes alone). It is larger than the cache of the
    // move: the engine then stores the pages of the batch's earlier files, which are whole, while later ones are
    // read in, so that the disk writes them meanwhile and the commit waits only for the last. A file that fits the
    // cache is written once either way.
    static constexpr qint64 mostBytes = AttachedFiles::moveBatchBytes;
    static constexpr qint64 cacheKiB = 64LL * 1024;
    static constexpr int mostFiles = 1000;

    AttachedMoveBatch(
        QSqlDatabase db, int* moved, AttachedFiles::MoveReport* report, const std::function<void()>& working)
        : db(db), moved(moved), report(report), working(working)
    { }

    // Before a file's row is written: a batch is under way.
    void open()
    {
        if (savepoint && !isUnderWay())
            drop();
        if (!savepoint)
            savepoint.reset(new Savepoint(db, QStringLiteral("attachedMoveIn")));
    }
    void add(const QFileInfo& info)
    {
        files << info;
        bytes += info.size();
        // A full disk or a failing one can make the engine give up the whole transaction: the rows of the batch are
        // gone, and its files stay where they are.
        if (!isUnderWay())
            drop();
        else if (bytes >= mostBytes || files.size() >= mostFiles)
            commit();
    }
    // Once its files are committed, the record folder goes when it is empty.
    void leaveFolder(const QString& path, const QString& name) { folders.append({ path, name }); }
    void commit()
    {
        if (savepoint && isUnderWay() && savepoint->release(working)) {
            for (const QFileInfo& info : qAsConst(files)) {
                attachedHook("file-in", ++*moved);
                if (!attachedRemoveFile(info.absoluteFilePath()))
                    report->notDeleted << info.fileName();
            }
            files.clear();
        }
        drop();
        for (const auto& folder : qAsConst(folders)) {
            if (!QDir(folder.first).rmdir(folder.first))
                report->foldersLeft << folder.second;
        }
        folders.clear();
    }

private:
    bool isUnderWay() const
    {
        sqlite3* engine = RowReader::engineOf(db);
        return savepoint && savepoint->isOpen() && engine && !sqlite3_get_autocommit(engine);
    }
    void drop()
    {
        for (const QFileInfo& info : qAsConst(files)) {
            report->notMoved << info.fileName();
            attachedAddReason(report, savepoint ? savepoint->error() : QString());
        }
        files.clear();
        bytes = 0;
        savepoint.reset();
    }

    QSqlDatabase db;
    int* moved;
    AttachedFiles::MoveReport* report;
    std::function<void()> working;
    std::unique_ptr<Savepoint> savepoint;
    QFileInfoList files;
    qint64 bytes = 0;
    QList<QPair<QString, QString>> folders;
};

// One file of a record folder into the tables; it leaves the folder with its batch.
void attachedMoveFileIn(QSqlDatabase db, qint64 recId, const QFileInfo& info, const QList<AttachedStoredRow>& rows,
    QSet<QString>* names, ThumbnailMaker* thumbnails, AttachedMoveBatch* batch, AttachedFiles::MoveReport* report,
    const std::function<void()>& working)
{
    if (attachedIsStored(db, rows, info)) {
        if (!attachedRemoveFile(info.absoluteFilePath()))
            report->notDeleted << info.fileName();
        return;
    }
    // Read in pieces, and only what the book can hold: the file leaves the folder only once all of it is in.
    const QString storedName = attachedFreeName(info.fileName(), *names);
    const bool isPicture = BookFormat::isThumbnailSuffix(info.suffix());
    QByteArray content;
    FileContent::InsertOptions options;
    options.kept = isPicture ? &content : nullptr;
    options.keptBytes = BookFormat::maxThumbnailContentBytes;
    options.storedName = storedName;
    options.betweenPieces = working;
    qint64 rowId = -1;
    QString error;
    batch->open();
    const FileContent::Outcome outcome
        = FileContent::insertFile(db, recId, info.absoluteFilePath(), &rowId, &error, options);
    if (outcome == FileContent::Outcome::TooLarge) {
        report->tooLarge << QString::number(recId) + QLatin1Char('/') + info.fileName();
        report->tooLargeReason = error;
        return;
    }
    if (outcome != FileContent::Outcome::Stored) {
        report->notMoved << info.fileName();
        attachedAddReason(report, error);
        return;
    }
    names->insert(storedName);
    // A file that is no picture has an empty thumbnail; it is stored empty, not NULL, so that its row exists like
    // that of any other attached file. A picture whose decoder could not be run gets no row: the book makes its
    // thumbnail when the record is listed.
    const Thumbnail picture = thumbnails->make(content, info.suffix());
    if (picture.isLasting())
        bookDb::storeThumbnail(db, recId, info.lastModified().toSecsSinceEpoch(), storedName, picture.bytes);
    batch->add(info);
}

// The files of a record folder that a move into the book takes. A link in place of a file is not the book's: its
// archive leaves it out, and the move would store what it leads to.
QFileInfoList attachedFilesToMoveIn(const QDir& recordDir)
{
    return recordDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

// A link in place of a record folder leads to files of somewhere else, which a move would take away.
bool attachedIsLinkedFolder(const QDir& recordDir)
{
    return QFileInfo(recordDir.path()).isSymLink();
}

QString attachedNames(const QStringList& names)
{
    return names.join(attachedNameSeparator);
}

// The files too large for a protected book that were not told before, from the book's settings file beside its
// files folder, which then keeps those of this move: one taken away and brought back is told again.
QStringList attachedUntoldTooLarge(const QString& filesFolder, const QStringList& tooLarge)
{
    QStringList keys;
    for (const QString& entry : tooLarge)
        keys << entry + QLatin1Char('/') + QString::number(QFileInfo(QDir(filesFolder).filePath(entry)).size());
    QSettings settings(BookFolder::settingsPath(QFileInfo(filesFolder).path()), QSettings::IniFormat);
    const QStringList told = settings.value(attachedToldTooLargeKey).toStringList();
    QStringList untold;
    for (int i = 0; i < keys.size(); ++i) {
        if (!told.contains(keys.at(i)))
            untold << tooLarge.at(i);
    }
    if (keys.isEmpty())
        settings.remove(attachedToldTooLargeKey);
    else if (keys != told)
        settings.setValue(attachedToldTooLargeKey, keys);
    return untold;
}

} // namespace

namespace AttachedFiles {

QString withSafeCharacters(const QString& stored)
{
    QString name = stored;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < attachedFirstPrintable
            || c.unicode() == attachedDelete)
            c = attachedSafeCharacter;
    }
    return name;
}

QStringList moveInLines(const MoveReport& report)
{
    QStringList lines;
    if (!report.notMoved.isEmpty())
        lines << TextLookup::tr("Failed to move files to database: %1").arg(attachedNames(report.notMoved));
    if (!report.notDeleted.isEmpty())
        lines << TextLookup::tr("Failed to delete files: %1").arg(attachedNames(report.notDeleted));
    if (!report.foldersLeft.isEmpty() && !lines.isEmpty())
        lines << TextLookup::tr("Failed to delete folders: %1").arg(attachedNames(report.foldersLeft));
    lines << report.reasons;
    if (!report.tooLarge.isEmpty()) {
        QStringList names;
        for (const QString& entry : report.tooLarge)
            names << entry.section(QLatin1Char('/'), 1);
        lines << TextLookup::tr("These files stay in the book's folder without encryption, each %1: %2")
                     .arg(report.tooLargeReason, attachedNames(names));
    }
    return lines;
}

QStringList moveOutLines(const MoveReport& report)
{
    QStringList lines;
    if (!report.notMoved.isEmpty())
        lines << TextLookup::tr("Failed to move files out of the database: %1").arg(attachedNames(report.notMoved));
    lines << report.reasons;
    return lines;
}

MoveSize sizeToMoveIn(const QString& filesFolder)
{
    MoveSize size;
    if (filesFolder.isEmpty() || !QFileInfo(filesFolder).isDir())
        return size;
    for (const AttachedRecordFolder& record : attachedRecordFolders(filesFolder)) {
        const QDir recordDir(QDir(filesFolder).filePath(record.name));
        if (attachedIsLinkedFolder(recordDir))
            continue;
        for (const QFileInfo& info : attachedFilesToMoveIn(recordDir)) {
            ++size.files;
            size.bytes += info.size();
            size.largest = qMax(size.largest, info.size());
        }
    }
    return size;
}

bool moveIntoBook(QSqlDatabase db, const QString& filesFolder, const QString& thumbsConnection, MoveReport* report,
    const Progress& progress)
{
    if (!bookDb::createFileTables(db))
        return false;
    if (filesFolder.isEmpty() || !QFileInfo(filesFolder).isDir())
        return true;
    // The stored rows are read once a file is to move: the folder of every protected book that was open holds its
    // working copies, one may keep what cannot move (a folder or a link in a record folder), and the rows of a
    // large book are many pages.
    QHash<qint64, QList<AttachedStoredRow>> stored;
    bool isStoredRead = false;
    ThumbnailMaker thumbnails;
    int moved = 0;
    const AttachedCacheSize cache(db, AttachedMoveBatch::cacheKiB);
    AttachedMoveBatch batch(db, &moved, report, progress.working);
    // Listed first, so that the one who waits learns how many files there are.
    QList<QPair<AttachedRecordFolder, QFileInfoList>> records;
    int total = 0;
    for (const AttachedRecordFolder& record : attachedRecordFolders(filesFolder)) {
        const QDir recordDir(QDir(filesFolder).filePath(record.name));
        if (attachedIsLinkedFolder(recordDir)) {
            report->foldersLeft << record.name;
            continue;
        }
        records.append({ record, attachedFilesToMoveIn(recordDir) });
        total += records.last().second.size();
    }
    int done = 0;
    if (progress.filesMoved && total > 0)
        progress.filesMoved(done, total);
    for (const auto& entry : qAsConst(records)) {
        const AttachedRecordFolder& record = entry.first;
        const QFileInfoList& files = entry.second;
        const QDir recordDir(QDir(filesFolder).filePath(record.name));
        if (!files.isEmpty() && !isStoredRead) {
            stored = attachedStoredRows(db);
            isStoredRead = true;
        }
        const QList<AttachedStoredRow> rows = stored.value(record.id);
        QSet<QString> names;
        for (const AttachedStoredRow& row : rows)
            names.insert(row.name);
        for (const QFileInfo& info : files) {
            attachedMoveFileIn(db, record.id, info, rows, &names, &thumbnails, &batch, report, progress.working);
            if (progress.filesMoved)
                progress.filesMoved(++done, total);
        }
        batch.leaveFolder(recordDir.absolutePath(), record.name);
    }
    batch.commit();
    // Once every file lives in the encrypted tables, the folder's thumbnail database would only keep pictures of
    // them in the clear.
    if (report->isComplete()) {
        if (!thumbsConnection.isEmpty() && QSqlDatabase::contains(thumbsConnection)) {
            QSqlDatabase::database(thumbsConnection, false).close();
            QSqlDatabase::removeDatabase(thumbsConnection);
        }
        const QString thumbsPath = QDir(filesFolder).filePath(BookFolder::thumbnailsFile);
        if (QFileInfo::exists(thumbsPath) && !attachedRemoveFile(thumbsPath))
            report->notDeleted << BookFolder::thumbnailsFile;
    }
    return true;
}

void moveOutOfBook(QSqlDatabase db, const QString& filesFolder, MoveReport* report, const Progress& progress)
{
    if (filesFolder.isEmpty() || !bookDb::hasTable(db, QStringLiteral("files")))
        return;
    struct Row
    {
        qint64 rowId;
        qint64 recId;
        QString name;
        qint64 fileTime;
    };
    QList<Row> rows;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT rowid, recId, fileName, fileTime FROM files ORDER BY recId, rowid"))) {
            report->notMoved << query.lastError().databaseText();
            return;
        }
        while (query.next())
            rows.append({ query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                query.value(3).toLongLong() });
    }
    int moved = 0;
    // The rows come by record: each record folder is made and listed once, and every file written to it is added.
    qint64 recordOfFolder = bookDb::rootId;
    bool isFolderMade = false;
    QSet<QString> present;
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM files WHERE rowid = ?"));
    const int total = rows.size();
    int done = 0;
    if (progress.filesMoved && total > 0)
        progress.filesMoved(done, total);
    for (const Row& row : qAsConst(rows)) {
        if (done > 0 && progress.filesMoved)
            progress.filesMoved(done, total);
        ++done;
        // A row of no record would be shown in no folder either; the cleaning takes it away.
        if (row.recId <= bookDb::rootId)
            continue;
        const QString recordPath = QDir(filesFolder).filePath(QString::number(row.recId));
        const QDir recordDir(recordPath);
        if (row.recId != recordOfFolder) {
            recordOfFolder = row.recId;
            // A link in place of a record folder leads somewhere else, where no file of the book is written.
            isFolderMade = !QFileInfo(recordPath).isSymLink() && QDir().mkpath(recordPath);
            const QStringList entries = isFolderMade
                ? recordDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                : QStringList();
            present = QSet<QString>(entries.cbegin(), entries.cend());
        }
        if (!isFolderMade) {
            report->notMoved << row.name;
            const QString shown = QDir::toNativeSeparators(recordPath);
            attachedAddReason(report,
                QFileInfo(recordPath).isSymLink()
                    ? TextLookup::tr("%1 is a link: no file of the book is written through it.").arg(shown)
                    : TextLookup::tr("The folder %1 cannot be made.").arg(shown));
            continue;
        }
        const QString name = attachedSafeName(row.name);
        const AttachedNameOf names(name);
        // A move cut short between writing the file and taking its row left it in the folder already.
        const bool isOut = std::any_of(present.cbegin(), present.cend(), [&](const QString& entry) {
            return names.isNameOf(entry) && FileContent::isContentOf(db, row.rowId, recordDir.filePath(entry));
        });
        if (!isOut) {
            const QString free = attachedFreeName(name, present);
            QString error;
            if (!FileContent::writeToFile(
                    db, row.rowId, recordDir.filePath(free), &error, row.fileTime, progress.working)) {
                report->notMoved << row.name;
                attachedAddReason(report, error);
                continue;
            }
            present.insert(free);
            attachedSyncFolder(recordPath);
            attachedHook("file-out", ++moved);
        }
        // A row that cannot go now goes at the next opening, which finds its file in the folder.
        remove.addBindValue(row.rowId);
        if (!remove.exec()) {
            report->notMoved << row.name;
            attachedAddReason(report, remove.lastError().databaseText());
        }
    }
    remove.finish();
    if (progress.filesMoved && total > 0)
        progress.filesMoved(total, total);
    if (!rows.isEmpty() && bookDb::hasTable(db, QStringLiteral("thumbnails")))
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM thumbnails WHERE NOT EXISTS (SELECT 1 FROM files WHERE "
                                          "files.recId = thumbnails.recId AND files.fileName = thumbnails.fileName)"));
}

QStringList settle(QSqlDatabase db, const QString& filesFolder, const QString& thumbsConnection, bool isProtected,
    const Progress& progress)
{
    MoveReport report;
    if (!isProtected) {
        moveOutOfBook(db, filesFolder, &report, progress);
        return moveOutLines(report);
    }
    if (!moveIntoBook(db, filesFolder, thumbsConnection, &report, progress))
        return { TextLookup::tr("Failed to move files to database: %1").arg(QDir::toNativeSeparators(filesFolder)) };
    report.tooLarge = attachedUntoldTooLarge(filesFolder, report.tooLarge);
    return moveInLines(report);
}

void removeRecordFiles(const QString& filesFolder, const QStringList& ids)
{
    if (filesFolder.isEmpty() || ids.isEmpty())
        return;
    // The folder is listed once: a branch may hold a million records and only a few attachments.
    const QStringList attached
        = QDir(filesFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QSet<QString> folders(attached.cbegin(), attached.cend());
    QList<qint64> numbers;
    numbers.reserve(ids.size());
    for (const QString& id : ids) {
        numbers << id.toLongLong();
        if (folders.contains(id))
            attachedRemoveFolder(QDir(filesFolder).filePath(id));
    }
    attachedOnThumbnails(filesFolder, [&numbers](QSqlDatabase thumbs) {
        QSqlQuery query(thumbs);
        query.prepare(QStringLiteral("DELETE FROM thumbnails WHERE recId IN (SELECT value FROM json_each(?))"));
        query.addBindValue(attachedIdsJson(numbers));
        query.exec();
    });
}

bool removeOrphans(QSqlDatabase db, const QString& filesFolder, QString* error)
{
    // Only the few records that have a folder or a thumbnail are looked up: a big book's ids are not all read.
    QSqlQuery exists(db);
    exists.setForwardOnly(true);
    exists.prepare(QStringLiteral("SELECT 1 FROM tMain WHERE id = ?"));
    const auto isRecord = [&exists](qint64 id) {
        exists.addBindValue(id);
        // A failed lookup keeps what it asked about.
        const bool found = !exists.exec() || exists.next();
        exists.finish();
        return found;
    };
    {
        Savepoint savepoint(db, QStringLiteral("attachedOrphans"));
        if (!savepoint.isOpen()) {
            *error = savepoint.error();
            return false;
        }
        QSqlQuery query(db);
        for (const QString& table : { QStringLiteral("files"), QStringLiteral("thumbnails") }) {
            if (bookDb::hasTable(db, table)
                && !query.exec(QStringLiteral("DELETE FROM %1 WHERE recId NOT IN (SELECT id FROM tMain)").arg(table))) {
                *error = query.lastError().text();
                return false;
            }
        }
        query.finish();
        if (!savepoint.release()) {
            *error = savepoint.error();
            return false;
        }
    }
    for (const AttachedRecordFolder& folder : attachedRecordFolders(filesFolder)) {
        if (!isRecord(folder.id))
            attachedRemoveFolder(QDir(filesFolder).filePath(folder.name));
    }
    attachedOnThumbnails(filesFolder, [&isRecord](QSqlDatabase thumbs) {
        QSqlQuery query(thumbs);
        if (!query.exec(QStringLiteral("SELECT DISTINCT recId FROM thumbnails")))
            return;
        QList<qint64> orphans;
        while (query.next()) {
            const qint64 id = query.value(0).toLongLong();
            if (!isRecord(id))
                orphans << id;
        }
        query.finish();
        if (orphans.isEmpty())
            return;
        query.prepare(QStringLiteral("DELETE FROM thumbnails WHERE recId IN (SELECT value FROM json_each(?))"));
        query.addBindValue(attachedIdsJson(orphans));
        query.exec();
    });
    return true;
}

void setTestHook(TestHook hook)
{
    attachedTestHook = hook;
}

} // namespace AttachedFiles
