#include "bookarchive.h"
#include "bookdb.h"
#include "bookfolder.h"
#include "savepoint.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <memory>

namespace {
const QString archiveNameKey = QStringLiteral("name");
const QString archiveCommentKey = QStringLiteral("comment");
const QString archiveVersionKey = QStringLiteral("version");
// A description is a few short texts; anything longer is no description of ours and is not read.
constexpr qint64 archiveDescriptionLimit = 1024 * 1024;
constexpr qint64 archiveMsecsPerSecond = 1000;
// recId, fileTime, fileSize, fileName, fileExt, content.
constexpr int archiveFileColumns = 6;
const QDate archiveNoBackupDate(2000, 1, 1);
constexpr int archiveWeekDays = 6;
constexpr int archiveMonthDays = 29;
const QString archiveRowsConnection = QStringLiteral("bookArchiveRows");
const QString archiveImportConnection = QStringLiteral("bookArchiveImportRows");

// One file or folder name that stays where it is put, on this system and on the one the archive goes to.
bool archiveIsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A real folder, not a link to one elsewhere.
bool archiveIsFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

QFileInfoList archiveFilesIn(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

QString archiveIdArray(const QStringList& ids)
{
    QJsonArray array;
    for (const QString& id : ids)
        array.append(id.toLongLong());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool archiveHasFileTable(QSqlDatabase db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'files'"))
        && query.next();
}

void archiveDrop(const QString& connection)
{
    if (!QSqlDatabase::contains(connection))
        return;
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
}

// An interrupted export leaves the book's own description under its kept name: it is put back first.
void archiveRecoverDescription(const QDir& folder)
{
    const QString kept = folder.filePath(BookArchive::keptDescriptionFile);
    if (!QFileInfo::exists(kept))
        return;
    const QString description = folder.filePath(BookArchive::descriptionFile);
    if (QFileInfo::exists(description)) {
        QFile::setPermissions(description, QFile::permissions(description) | QFileDevice::WriteOwner);
        QFile::remove(description);
    }
    QFile::rename(kept, description);
}

// The attachment folders of the exported records, with the files directly in them.
bool archiveCopyRecordFolders(const QString& from, const QString& to, const QStringList& ids)
{
    for (const QString& id : ids) {
        const QString source = QDir(from).filePath(id);
        if (!archiveIsFolder(source))
            continue;
        const QString target = QDir(to).filePath(id);
        if (!QDir().mkpath(target))
            return false;
        for (const QFileInfo& file : archiveFilesIn(source)) {
            if (!QFile::copy(file.absoluteFilePath(), QDir(target).filePath(file.fileName())))
                return false;
        }
    }
    return true;
}

// The attachment rows of the exported records, from a book that keeps them in its database.
bool archiveCopyFileRows(QSqlDatabase book, const QString& databasePath, const QStringList& ids)
{
    if (!archiveHasFileTable(book))
        return true;
    archiveDrop(archiveRowsConnection);
    bool isCopied = false;
    {
        QSqlDatabase out = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), archiveRowsConnection);
        out.setDatabaseName(databasePath);
        if (out.open() && bookDb::createFileTables(out)) {
            Savepoint savepoint(out, QStringLiteral("bookArchiveRows"));
            QSqlQuery read(book);
            read.setForwardOnly(true);
            read.prepare(QStringLiteral("SELECT recId, fileTime, fileSize, fileName, fileExt, content FROM files "
                                        "WHERE recId IN (SELECT value FROM json_each(?))"));
            read.addBindValue(archiveIdArray(ids));
            isCopied = savepoint.isOpen() && read.exec();
            QSqlQuery insert(out);
            insert.prepare(QStringLiteral("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                                          "VALUES (?, ?, ?, ?, ?, ?)"));
            while (isCopied && read.next()) {
                for (int column = 0; column < archiveFileColumns; ++column)
                    insert.addBindValue(read.value(column));
                isCopied = insert.exec();
            }
            read.finish();
            insert.finish();
            isCopied = isCopied && savepoint.release();
        }
        out.close();
    }
    QSqlDatabase::removeDatabase(archiveRowsConnection);
    return isCopied;
}

struct ArchiveAttachment
{
    qint64 fileTime = 0;
    QString fileName;
    QString fileExt;
    QByteArray content;
};

bool archiveStoreRow(QSqlDatabase target, int recId, const ArchiveAttachment& file)
{
    QSqlQuery insert(target);
    insert.prepare(QStringLiteral(
        "INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES (?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(recId);
    insert.addBindValue(file.fileTime);
    insert.addBindValue(qint64(file.content.size()));
    insert.addBindValue(file.fileName);
    insert.addBindValue(file.fileExt.isNull() ? QString(QLatin1String("")) : file.fileExt);
    insert.addBindValue(file.content);
    return insert.exec();
}

bool archiveStoreFile(const QString& folder, const ArchiveAttachment& file)
{
    if (!archiveIsPlainName(file.fileName) || !QDir().mkpath(folder))
        return false;
    QSaveFile out(QDir(folder).filePath(file.fileName));
    return out.open(QIODevice::WriteOnly) && out.write(file.content) == file.content.size() && out.commit();
}
} // namespace

namespace BookArchive {

void registerTypes()
{
    qRegisterMetaType<projectInfo>("projectInfo");
}

QByteArray descriptionText(const projectInfo& info, bool withComment)
{
    QJsonObject object { { archiveNameKey, info.name }, { archiveVersionKey, info.version } };
    if (withComment)
        object.insert(archiveCommentKey, info.comment);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool writeDescription(const QString& folder, const projectInfo& info, bool withComment)
{
    QSaveFile file(QDir(folder).filePath(descriptionFile));
    const QByteArray text = descriptionText(info, withComment);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

bool readDescription(const QString& folder, projectInfo* info, bool* isComplete)
{
    *isComplete = false;
    QFile file(QDir(folder).filePath(descriptionFile));
    if (!file.open(QIODevice::ReadOnly) || file.size() > archiveDescriptionLimit)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(archiveNameKey);
    const QJsonValue version = object.value(archiveVersionKey);
    info->name = name.toString();
    info->version = version.toString();
    info->comment = object.value(archiveCommentKey).toString();
    *isComplete = name.isString() && version.isString();
    return true;
}

bool isLaterVersion(const QString& version)
{
    // toDouble gives 0 for a text that is no number.
    return version.toDouble() > QString(currentVersion).toDouble();
}

QString cleanName(const QString& name)
{
    static const QString removed = QStringLiteral("\"/:*?<>|");
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (!removed.contains(c))
            clean += c;
    }
    return clean;
}

bool isWorkingCopy(const QString& relativePath, bool isFolder)
{
    const QString prefix = QString(BookFolder::filesFolder) + QLatin1Char('/');
    if (isFolder || !relativePath.startsWith(prefix))
        return false;
    const QString name = relativePath.mid(prefix.size());
    return !name.contains(QLatin1Char('/')) && name != BookFolder::thumbnailsFile;
}

QString workFolderPath(const QString& booksRoot, QLatin1String name)
{
    if (booksRoot.isEmpty() || !BookFolder::isWorkFolder(name) || !archiveIsFolder(booksRoot))
        return {};
    return QDir(QFileInfo(booksRoot).absoluteFilePath()).filePath(name);
}

bool removeWorkFolder(const QString& booksRoot, QLatin1String name, const FolderRemover& remove)
{
    const QString path = workFolderPath(booksRoot, name);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    remove(path);
    const QFileInfo after(path);
    return !after.exists() && !after.isSymLink();
}

bool renewWorkFolder(const QString& booksRoot, QLatin1String name, const FolderRemover& remove)
{
    return removeWorkFolder(booksRoot, name, remove) && QDir().mkdir(workFolderPath(booksRoot, name));
}

Result exportBook(const QString& bookFolder, const projectInfo& info, const Progress& progress)
{
    if (!archiveIsFolder(bookFolder))
        return Result::PackError;
    const QDir folder(QFileInfo(bookFolder).absoluteFilePath());
    archiveRecoverDescription(folder);
    const QString description = folder.filePath(descriptionFile);
    const QString kept = folder.filePath(keptDescriptionFile);
    const bool hadDescription = QFileInfo::exists(description);
    if (hadDescription && !QFile::rename(description, kept))
        return Result::DescriptionError;
    const auto restore = [&] {
        if (!hadDescription)
            return;
        QFile::setPermissions(description, QFile::permissions(description) | QFileDevice::WriteOwner);
        QFile::remove(description);
        QFile::rename(kept, description);
    };
    if (!writeDescription(folder.path(), info, true)) {
        restore();
        return Result::DescriptionError;
    }
    velkZip zip;
    zip.setSkip(&isWorkingCopy);
    zip.setProgress(progress);
    const bool isPacked = zip.pack(folder.path(), info.path, info.name);
    restore();
    return isPacked ? Result::Done : Result::PackError;
}

Result unpackForImport(const QString& booksRoot, const QString& archivePath, const FolderRemover& remove,
    projectInfo* described, const Progress& progress)
{
    if (!renewWorkFolder(booksRoot, BookFolder::importFolder, remove))
        return Result::WorkFolderError;
    const QString work = workFolderPath(booksRoot, BookFolder::importFolder);
    velkZip::UnpackError error = velkZip::UnpackError::None;
    if (!velkZip::unpack(archivePath, work, &error, progress))
        return error == velkZip::UnpackError::NoSpace ? Result::NoSpace : Result::UnpackError;
    projectInfo read;
    bool isComplete = false;
    if (!readDescription(work, &read, &isComplete) || !isComplete)
        return Result::DescriptionMissing;
    if (isLaterVersion(read.version))
        return Result::LaterVersion;
    *described = read;
    return Result::Done;
}

Result finishImport(const QString& booksRoot, const QString& name)
{
    const QString work = workFolderPath(booksRoot, BookFolder::importFolder);
    if (work.isEmpty() || !archiveIsFolder(work) || !archiveIsPlainName(name) || BookFolder::isWorkFolder(name))
        return Result::WorkFolderError;
    const QDir root(QFileInfo(booksRoot).absoluteFilePath());
    const QStringList taken = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : taken) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return Result::WorkFolderError;
    }
    return QDir().rename(work, root.filePath(name)) ? Result::Done : Result::WorkFolderError;
}

QString backupFolderPath(const QString& booksRoot)
{
    return QFileInfo(QFileInfo(booksRoot).absoluteFilePath()).dir().filePath(BookFolder::backupFolder);
}

QString backupFileName(const QString& bookName, const QDate& date)
{
    return bookName + QLatin1Char('_') + date.toString(QLatin1String(backupDateFormat)) + QLatin1Char('.')
        + archiveSuffix;
}

QDate newestBackupDate(const QString& backupFolder, const QString& bookName)
{
    QDate newest = archiveNoBackupDate;
    const QString prefix = bookName + QLatin1Char('_');
    const QString suffix = QLatin1Char('.') + QString(archiveSuffix);
    // Compared as texts, not as a name filter: a book's name may hold the filter's own wildcards.
    const QStringList files = QDir(backupFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& file : files) {
        if (file.size() <= prefix.size() + suffix.size() || !file.startsWith(prefix, Qt::CaseInsensitive)
            || !file.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const QDate date = QDate::fromString(
            file.mid(prefix.size(), file.size() - prefix.size() - suffix.size()), QLatin1String(backupDateFormat));
        if (date.isValid() && date > newest)
            newest = date;
    }
    return newest;
}

bool isBackupDue(int schedule, const QDate& newest, const QDate& today)
{
    const qint64 days = newest.daysTo(today);
    switch (schedule) {
    case Daily:
        return days > 0;
    case Weekly:
        return days > archiveWeekDays;
    case Monthly:
        return days > archiveMonthDays;
    default:
        return false;
    }
}

QStringList autoArchive(const QString& booksRoot, const QList<ScheduledBook>& books, const QDate& today)
{
    QStringList archived;
    const QString backup = backupFolderPath(booksRoot);
    if (!archiveIsFolder(booksRoot))
        return archived;
    const QDir root(QFileInfo(booksRoot).absoluteFilePath());
    for (const ScheduledBook& book : books) {
        if (book.schedule == NoArchive || !archiveIsPlainName(book.name) || BookFolder::isWorkFolder(book.name))
            continue;
        const QString folder = root.filePath(book.name);
        if (!archiveIsFolder(folder) || !isBackupDue(book.schedule, newestBackupDate(backup, book.name), today))
            continue;
        // The folder is made for the first archive due, not by every start of the program.
        if (!QDir().mkpath(backup))
            return archived;
        if (!QFileInfo::exists(QDir(folder).filePath(descriptionFile))) {
            projectInfo info;
            info.name = book.name;
            info.version = currentVersion;
            if (!writeDescription(folder, info, false))
                continue;
        }
        velkZip zip;
        zip.setSkip(&isWorkingCopy);
        if (zip.pack(folder, QDir(backup).filePath(backupFileName(book.name, today)), book.name))
            archived << book.name;
    }
    return archived;
}

Result exportBranch(QSqlDatabase book, const QString& bookFolder, const QString& booksRoot, const projectInfo& info,
    bool attachmentsInDatabase, const FolderRemover& remove, const Progress& progress)
{
    // A fresh folder: nothing of an earlier export, another branch's attachments least of all, may travel.
    if (!renewWorkFolder(booksRoot, BookFolder::exportFolder, remove))
        return Result::WorkFolderError;
    const QString work = workFolderPath(booksRoot, BookFolder::exportFolder);
    const auto finish = [&](Result result) {
        removeWorkFolder(booksRoot, BookFolder::exportFolder, remove);
        return result;
    };
    if (!writeDescription(work, info, true))
        return finish(Result::DescriptionError);
    const QString database = BookFolder::databasePath(work);
    const QStringList ids = bookDb::exportBranch(book, database, info.recId);
    if (ids.isEmpty())
        return finish(Result::BranchCopyError);
    const bool isAttached = attachmentsInDatabase
        ? archiveCopyFileRows(book, database, ids)
        : archiveCopyRecordFolders(
            QDir(bookFolder).filePath(BookFolder::filesFolder), QDir(work).filePath(BookFolder::filesFolder), ids);
    if (!isAttached)
        return finish(Result::BranchCopyError);
    velkZip zip;
    zip.setProgress(progress);
    if (!zip.pack(work, info.path, info.name))
        return finish(Result::PackError);
    return finish(Result::Done);
}

Result importBranch(QSqlDatabase target, const QString& sourceConnection, const QString& bookFolder,
    const QString& booksRoot, const projectInfo& info, bool attachmentsInDatabase, int* newRoot,
    QStringList* failedFiles)
{
    *newRoot = -1;
    const QString work = workFolderPath(booksRoot, BookFolder::importFolder);
    // The import consumes the source connection; the attachment rows are read afterwards through a second
    // connection of the same file and password.
    archiveDrop(archiveImportConnection);
    QSqlDatabase::cloneDatabase(sourceConnection, archiveImportConnection);
    bool hasRows = false;
    {
        QSqlDatabase rows = QSqlDatabase::database(archiveImportConnection);
        hasRows = rows.isOpen() && archiveHasFileTable(rows);
    }
    QHash<QString, QString> idMap;
    *newRoot = bookDb::importSubtree(
        target, QSqlDatabase::database(sourceConnection, false), info.recId, info.prevSeq, &idMap);
    if (*newRoot < 0) {
        archiveDrop(archiveImportConnection);
        return Result::InsertError;
    }

    QStringList oldIds = idMap.keys();
    std::sort(oldIds.begin(), oldIds.end(),
        [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
    const QString archivedFiles = QDir(work).filePath(BookFolder::filesFolder);
    const QString bookFiles = QDir(bookFolder).filePath(BookFolder::filesFolder);
    if (attachmentsInDatabase)
        bookDb::createFileTables(target);
    {
        QSqlDatabase rows = QSqlDatabase::database(archiveImportConnection, false);
        // Rows go into the book in one unit, so that many small attachments cost one write of the disk.
        std::unique_ptr<Savepoint> savepoint;
        if (attachmentsInDatabase)
            savepoint = std::make_unique<Savepoint>(target, QStringLiteral("bookArchiveFiles"));
        QStringList storedRows;
        for (const QString& oldId : qAsConst(oldIds)) {
            const int newId = idMap.value(oldId).toInt();
            QList<ArchiveAttachment> attachments;
            const QString folder = QDir(archivedFiles).filePath(oldId);
            if (archiveIsFolder(folder)) {
                for (const QFileInfo& file : archiveFilesIn(folder)) {
                    ArchiveAttachment attachment;
                    attachment.fileName = file.fileName();
                    attachment.fileExt = file.suffix();
                    attachment.fileTime = file.lastModified().toMSecsSinceEpoch() / archiveMsecsPerSecond;
                    QFile content(file.absoluteFilePath());
                    if (!content.open(QIODevice::ReadOnly)) {
                        *failedFiles << attachment.fileName;
                        continue;
                    }
                    attachment.content = content.readAll();
                    attachments << attachment;
                }
            }
            if (hasRows) {
                QSqlQuery read(rows);
                read.setForwardOnly(true);
                read.prepare(QStringLiteral("SELECT fileTime, fileName, fileExt, content FROM files WHERE recId = ?"));
                read.addBindValue(oldId.toLongLong());
                if (read.exec()) {
                    while (read.next()) {
                        ArchiveAttachment attachment;
                        attachment.fileTime = read.value(0).toLongLong();
                        attachment.fileName = read.value(1).toString();
                        attachment.fileExt = read.value(2).toString();
                        attachment.content = read.value(3).toByteArray();
                        attachments << attachment;
                    }
                }
            }
            const QString recordFiles = QDir(bookFiles).filePath(QString::number(newId));
            for (const ArchiveAttachment& attachment : qAsConst(attachments)) {
                const bool isStored = attachmentsInDatabase ? archiveStoreRow(target, newId, attachment)
                                                            : archiveStoreFile(recordFiles, attachment);
                if (!isStored)
                    *failedFiles << attachment.fileName;
                else if (attachmentsInDatabase)
                    storedRows << attachment.fileName;
            }
        }
        if (savepoint && !savepoint->release())
            *failedFiles << storedRows;
    }
    archiveDrop(archiveImportConnection);
    return Result::Done;
}

} // namespace BookArchive
