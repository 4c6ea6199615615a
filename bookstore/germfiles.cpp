// Attached file and thumbnail requests of the executor, for books that keep their files in the database.
#include "answerreceiver.h"
#include "bookdb.h"
#include "bookformat.h"
#include "filecontent.h"
#include "germ.h"
#include "requestpayload.h"
#include "savepoint.h"
#include "storage/textlookup.h"
#include "thumbnailmaker.h"
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

using namespace RequestPayload;

namespace {
// Far more names than any record's attachments box lists; a longer list is refused unread.
constexpr int filesMaxPerRequest = 10000;
constexpr qint64 filesMsecsPerSecond = 1000;

// The names of a JSON array of texts; false when it is not one or is too long.
bool filesTextArray(const QJsonValue& value, QStringList* out)
{
    if (!value.isArray() || value.toArray().size() > filesMaxPerRequest)
        return false;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return false;
        *out << item.toString();
    }
    return true;
}
} // namespace

void Germ::getFileList(const QByteArray& data)
{
    const int code = Enums::RC_GetFileList;
    int recId = 0;
    if (!readInt(RequestPayload::text(data), &recId)) {
        respondFailure(code, wrongFormatText(), QJsonObject { { QStringLiteral("data"), QJsonArray() } });
        return;
    }
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("SELECT fileName, fileExt, fileTime FROM files WHERE recId = ?"));
    query.addBindValue(recId);
    const bool isRead = query.exec();
    QJsonArray files;
    while (isRead && query.next())
        files.append(QJsonObject { { QStringLiteral("fileName"), query.value(0).toString() },
            { QStringLiteral("fileExt"), query.value(1).toString() },
            { QStringLiteral("fileTime"), cellText(query.value(2)) } });
    respondOutcome(code, isRead, query.lastError().text(),
        QJsonObject { { QStringLiteral("recId"), recId }, { QStringLiteral("data"), files } });
}

void Germ::getThumbnails(const QByteArray& data)
{
    const int code = Enums::RC_GetThumbnails;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int recId = 0;
    const QJsonValue filesValue = request.value(QLatin1String("files"));
    if (!isObject || !readInt(request.value(QLatin1String("recId")), &recId) || !filesValue.isArray()
        || filesValue.toArray().size() > filesMaxPerRequest) {
        respondFailure(code, wrongFormatText());
        return;
    }
    QSet<QString> nameSet;
    for (const QJsonValue& entry : filesValue.toArray()) {
        QString name;
        if (!entry.isObject() || !readText(entry.toObject().value(QLatin1String("fileName")), &name)) {
            respondFailure(code, wrongFormatText());
            return;
        }
        nameSet.insert(name);
    }
    QStringList names = nameSet.values();
    std::sort(names.begin(), names.end());

    QJsonArray entries;
    QSet<QString> stored;
    QSqlQuery query = newQuery();
    // A stored thumbnail larger than any this program makes is a crafted one: it is answered empty.
    query.prepare(
        QStringLiteral("SELECT fileName, fileTime, CASE WHEN length(thumb) <= ? THEN thumb END FROM thumbnails "
                       "WHERE recId = ? AND fileName IN (SELECT value FROM json_each(?))"));
    query.addBindValue(BookFormat::maxStoredThumbnailBytes);
    query.addBindValue(recId);
    query.addBindValue(
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact)));
    const bool isRead = query.exec();
    const QString readError = query.lastError().text();
    while (isRead && query.next()) {
        const QString name = query.value(0).toString();
        stored.insert(name);
        entries.append(QJsonObject { { QStringLiteral("fileName"), name },
            { QStringLiteral("fileTime"), cellText(query.value(1)) },
            { QStringLiteral("thumb64"), QString::fromLatin1(query.value(2).toByteArray().toBase64()) } });
    }
    // One helper decodes all the record's new pictures.
    ThumbnailMaker maker;
    for (const QString& name : qAsConst(names)) {
        if (stored.contains(name))
            continue;
        // A file too large to make a thumbnail of is not even read.
        query.prepare(QStringLiteral("SELECT CASE WHEN length(content) <= ? THEN content END, length(content), "
                                     "fileExt, fileTime FROM files WHERE recId = ? AND fileName = ? LIMIT 1"));
        query.addBindValue(BookFormat::maxThumbnailContentBytes);
        query.addBindValue(recId);
        query.addBindValue(name);
        if (!query.exec() || !query.next())
            continue;
        const QByteArray content = query.value(0).toByteArray();
        const qint64 length = query.value(1).toLongLong();
        const QString suffix = query.value(2).toString();
        const qint64 fileTime = query.value(3).toLongLong();
        query.finish();
        if (length <= 0)
            continue;
        // A picture that cannot be read within the budget (one too large to be read gets no content here)
        // keeps the empty thumbnail, so that no later listing decodes it again; one whose decoder could not be
        // run is tried again at the next request.
        const Thumbnail thumb = maker.make(content, suffix);
        if (!thumb.isLasting() || !storeThumbnail(recId, fileTime, name, thumb.bytes))
            continue;
        entries.append(QJsonObject { { QStringLiteral("fileName"), name },
            { QStringLiteral("fileTime"), QString::number(fileTime) },
            { QStringLiteral("thumb64"), QString::fromLatin1(thumb.bytes.toBase64()) } });
    }
    respondOutcome(code, isRead, readError,
        QJsonObject { { QStringLiteral("recId"), recId }, { QStringLiteral("data"), entries } });
}

bool Germ::storeThumbnail(int recId, qint64 fileTime, const QString& fileName, const QByteArray& thumb)
{
    return bookDb::storeThumbnail(*database, recId, fileTime, fileName, thumb);
}

void Germ::addFiles(const QByteArray& data)
{
    const int code = Enums::RC_AddFiles;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int recId = 0;
    QStringList paths;
    // Without "array" there is nothing to add.
    const QJsonValue pathsValue = request.value(QLatin1String("array"));
    if (!isObject || !readInt(request.value(QLatin1String("recId")), &recId)
        || !(pathsValue.isUndefined() || filesTextArray(pathsValue, &paths))) {
        // The attachments box reads "failedFiles" from every answer of this code.
        respondFailure(code, wrongFormatText(), QJsonObject { { QStringLiteral("failedFiles"), QJsonArray() } });
        return;
    }
    QJsonObject answer { { QStringLiteral("recId"), request.value(QLatin1String("recId")) } };
    QStringList failed;
    const auto refuseAll = [&](const QString& error) {
        for (const QString& path : qAsConst(paths))
            failed << QFileInfo(path).fileName();
        answer.insert(QStringLiteral("failedFiles"), QJsonArray::fromStringList(failed));
        respondFailure(code, error, answer);
    };
    // The paths name files of the computer that carries the request out; a network client must not be
    // able to pull the host's files into the book and read them back.
    if (receiver->isRemote()) {
        refuseAll(TextLookup::tr(QStringLiteral("Files cannot be attached by path over the network")));
        return;
    }
    // Files stored for an id that is not a record yet would turn up in the record that gets it next.
    QString recordError;
    if (!isRecord(recId, &recordError)) {
        refuseAll(recordError);
        return;
    }
    QStringList reasons;
    QSqlQuery query = newQuery();
    ThumbnailMaker maker;
    for (const QString& path : qAsConst(paths)) {
        const QFileInfo info(path);
        const QString suffix = info.suffix();
        const bool isPicture = BookFormat::isThumbnailSuffix(suffix);
        // A file of a name the record already has replaces it: the old rows and their thumbnail go in the
        // same step, so the record never shows the old content under the name, nor two files of one name.
        Savepoint savepoint(*database, QStringLiteral("germAddFile"));
        qint64 rowId = -1;
        QString error = savepoint.error();
        QByteArray picture;
        // The file is measured before it is read: what the book cannot hold is refused unread, and what it
        // can is read in pieces, never whole; between them the asker's window may go on.
        FileContent::InsertOptions options;
        options.kept = isPicture ? &picture : nullptr;
        options.keptBytes = BookFormat::maxThumbnailContentBytes;
        options.betweenPieces = [this] { receiver->stillWorking(); };
        const FileContent::Outcome outcome = savepoint.isOpen()
            ? FileContent::insertFile(*database, recId, path, &rowId, &error, options)
            : FileContent::Outcome::Failed;
        if (outcome == FileContent::Outcome::NotOpened)
            continue;
        bool isStored = outcome == FileContent::Outcome::Stored;
        if (isStored) {
            query.prepare(QStringLiteral("DELETE FROM files WHERE recId = ? AND fileName = ? AND rowid <> ?"));
            query.addBindValue(recId);
            query.addBindValue(info.fileName());
            query.addBindValue(rowId);
            isStored = query.exec();
        }
        if (isStored) {
            query.prepare(QStringLiteral("DELETE FROM thumbnails WHERE recId = ? AND fileName = ?"));
            query.addBindValue(recId);
            query.addBindValue(info.fileName());
            isStored = query.exec();
        }
        if (isStored && !savepoint.release()) {
            isStored = false;
            error = savepoint.error();
        } else if (!isStored && error.isEmpty()) {
            error = query.lastError().databaseText();
        }
        if (!isStored) {
            savepoint.rollback();
            failed << info.fileName();
            reasons << error;
            continue;
        }
        if (isPicture) {
            // A picture too large to read for its thumbnail is kept with the empty one, as one no reader takes.
            const Thumbnail thumb = maker.make(picture, suffix);
            if (thumb.isLasting())
                storeThumbnail(
                    recId, info.lastModified().toMSecsSinceEpoch() / filesMsecsPerSecond, info.fileName(), thumb.bytes);
        }
    }
    answer.insert(QStringLiteral("failedFiles"), QJsonArray::fromStringList(failed));
    // Why each failed, in the same order, for the user; present only when something failed.
    if (!reasons.isEmpty())
        answer.insert(QStringLiteral("failedReasons"), QJsonArray::fromStringList(reasons));
    respondDone(code, answer);
}

// The record and file name that name one attached file; a payload without them is answered as malformed.
bool Germ::readFileRequest(int code, const QByteArray& data, FileRequest* file)
{
    bool isObject = false;
    file->request = object(data, &isObject);
    if (isObject && readInt(file->request.value(QLatin1String("recId")), &file->recId)
        && readText(file->request.value(QLatin1String("fileName")), &file->fileName)) {
        file->answer = QJsonObject { { QStringLiteral("recId"), file->request.value(QLatin1String("recId")) } };
        return true;
    }
    respondFailure(code, wrongFormatText());
    return false;
}

QList<qint64> Germ::fileRows(int recId, const QString& fileName, QString* error)
{
    QList<qint64> rows;
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("SELECT rowid FROM files WHERE recId = ? AND fileName = ?"));
    query.addBindValue(recId);
    query.addBindValue(fileName);
    if (!query.exec()) {
        *error = query.lastError().text();
        return rows;
    }
    while (query.next())
        rows << query.value(0).toLongLong();
    if (query.lastError().isValid())
        *error = query.lastError().text();
    return rows;
}

bool Germ::readCopyPath(int code, const QJsonObject& request, QJsonObject* answer, QString* path)
{
    const QJsonValue value = request.value(QLatin1String("copyPath"));
    if (value.isUndefined())
        return true;
    if (!readText(value, path) || path->isEmpty()) {
        respondFailure(code, wrongFormatText(), *answer);
        return false;
    }
    answer->insert(QStringLiteral("copyPath"), *path);
    // The path names a file of the computer that carries the request out, which a network client must
    // neither write nor have read into the book.
    if (receiver->isRemote()) {
        respondFailure(
            code, TextLookup::tr(QStringLiteral("Files cannot be reached by path over the network")), *answer);
        return false;
    }
    return true;
}

void Germ::getFile(const QByteArray& data)
{
    const int code = Enums::RC_GetFile;
    FileRequest file;
    if (!readFileRequest(code, data, &file))
        return;
    QString copyPath;
    if (!readCopyPath(code, file.request, &file.answer, &copyPath))
        return;
    QString error;
    const QList<qint64> rows = fileRows(file.recId, file.fileName, &error);
    const qint64 rowId = rows.isEmpty() ? -1 : rows.first();
    if (!error.isEmpty()) {
        if (copyPath.isEmpty())
            respondContentFailure(error, file.answer);
        else
            respondFailure(code, error, file.answer);
        return;
    }
    if (copyPath.isEmpty()) {
        answerFileContent(file.answer, rowId);
        return;
    }
    // In this process the content goes straight into the file the asker opens, piece by piece; the file of
    // a name the book does not have is empty.
    const bool isWritten = FileContent::writeToFile(*database, rowId, copyPath, &error);
    respondOutcome(code, isWritten, error, file.answer);
}

void Germ::respondContentFailure(const QString& error, const QJsonObject& answer)
{
    QJsonObject failed = answer;
    failed.insert(QStringLiteral("fileContent64"), QString());
    respondFailure(Enums::RC_GetFile, error, failed);
}

// The content in Base64 inside the JSON text, as network clients read it, made piece by piece straight into the
// UTF-8 the answer leaves in: no copy of the whole content is held beside it.
void Germ::answerFileContent(const QJsonObject& answer, qint64 rowId)
{
    const int code = Enums::RC_GetFile;
    QString error;
    const qint64 size = rowId < 0 ? 0 : FileContent::sizeOf(*database, rowId, &error);
    if (size < 0) {
        respondContentFailure(error, answer);
        return;
    }
    QJsonObject head = answer;
    head.insert(QLatin1String("type"), code);
    head.insert(QLatin1String("status"), 0);
    QByteArray utf8 = QJsonDocument(head).toJson(QJsonDocument::Compact);
    utf8.chop(1);
    utf8 += R"(,"fileContent64":")";
    constexpr qint64 base64Group = 3;
    constexpr qint64 base64GroupText = 4;
    const qint64 total = utf8.size() + (size + base64Group - 1) / base64Group * base64GroupText + 2;
    if (total > receiver->maxAnswerBytes()) {
        respondContentFailure(
            TextLookup::tr(QStringLiteral("The file is too large to be sent over the network")), answer);
        return;
    }
    utf8.reserve(int(total));
    const FileContent::Sink encode = [&utf8](const char* data, int size) {
        utf8 += QByteArray::fromRawData(data, size).toBase64();
        return true;
    };
    if (rowId >= 0 && !FileContent::read(*database, rowId, encode, &error)) {
        utf8.clear();
        respondContentFailure(error, answer);
        return;
    }
    utf8 += "\"}";
    respondUtf8(code, utf8);
}

void Germ::updateFile(const QByteArray& data)
{
    const int code = Enums::RC_UpdateFile;
    FileRequest file;
    if (!readFileRequest(code, data, &file))
        return;
    qint64 fileTime = 0;
    QString copyPath;
    QString content64;
    if (!readInt64(file.request.value(QLatin1String("fileTime")), &fileTime)) {
        respondFailure(code, wrongFormatText());
        return;
    }
    if (!readCopyPath(code, file.request, &file.answer, &copyPath))
        return;
    // "onlyNewer": a working copy found beside the book when it opens; taken in only when it is newer than the
    // book's file and holds other bytes.
    const QJsonValue onlyNewer = file.request.value(QLatin1String("onlyNewer"));
    if (!copyPath.isEmpty()) {
        updateFromCopy(file.recId, file.fileName, fileTime, copyPath, file.answer, onlyNewer.toBool());
        return;
    }
    if (!readText(file.request.value(QLatin1String("fileContent64")), &content64)) {
        respondFailure(code, wrongFormatText());
        return;
    }
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(content64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        respondFailure(code, wrongFormatText());
        return;
    }
    content64.clear();
    QString error;
    if (!FileContent::isStorable(*database, decoded.decoded.size(), &error)) {
        respondFailure(code, error, file.answer);
        return;
    }
    // The size is kept with the content it describes; an empty content is an empty file, not a missing one.
    QSqlQuery query = newQuery();
    query.prepare(
        QStringLiteral("UPDATE files SET fileTime = ?, fileSize = ?, content = ? WHERE recId = ? AND fileName = ?"));
    query.addBindValue(fileTime);
    query.addBindValue(static_cast<qint64>(decoded.decoded.size()));
    query.addBindValue(decoded.decoded.isNull() ? QByteArray("") : decoded.decoded);
    query.addBindValue(file.recId);
    query.addBindValue(file.fileName);
    respondExec(code, query, file.answer);
}

// The working copy of this process replaces the content of every row of the name, read in pieces, all or none.
void Germ::updateFromCopy(int recId, const QString& fileName, qint64 fileTime, const QString& copyPath,
    const QJsonObject& answer, bool onlyNewer)
{
    const int code = Enums::RC_UpdateFile;
    QString error;
    const QList<qint64> rows = fileRows(recId, fileName, &error);
    if (onlyNewer && error.isEmpty()) {
        QJsonObject taken = answer;
        if (rows.isEmpty()) {
            respondFailure(code, TextLookup::tr(QStringLiteral("The record has no file of this name")), answer);
            return;
        }
        QSqlQuery query = newQuery();
        query.prepare(QStringLiteral("SELECT max(fileTime) FROM files WHERE recId = ? AND fileName = ?"));
        query.addBindValue(recId);
        query.addBindValue(fileName);
        // Times are whole seconds: a copy saved within the second the book stored its file is not older, and is
        // taken in when its bytes differ.
        const bool isOlder = query.exec() && query.next() && query.value(0).toLongLong() > fileTime;
        const bool isSame = std::all_of(
            rows.cbegin(), rows.cend(), [&](qint64 row) { return FileContent::isContentOf(*database, row, copyPath); });
        if (isOlder || isSame) {
            taken.insert(QStringLiteral("isTaken"), false);
            respondDone(code, taken);
            return;
        }
    }
    Savepoint savepoint(*database, QStringLiteral("germUpdateFile"));
    bool isDone = error.isEmpty() && savepoint.isOpen();
    if (error.isEmpty())
        error = savepoint.error();
    // Read in pieces as an addition is, the asker's window going on between them.
    const std::function<void()> betweenPieces = [this] { receiver->stillWorking(); };
    for (int i = 0; isDone && i < rows.size(); ++i)
        isDone = FileContent::replaceFromFile(*database, rows.at(i), copyPath, fileTime, &error, betweenPieces)
            == FileContent::Outcome::Stored;
    if (isDone && !savepoint.release()) {
        isDone = false;
        error = savepoint.error();
    }
    if (!isDone)
        savepoint.rollback();
    respondOutcome(code, isDone, error, answer);
}

void Germ::deleteFile(const QByteArray& data)
{
    const int code = Enums::RC_DeleteFile;
    FileRequest file;
    if (!readFileRequest(code, data, &file))
        return;
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("DELETE FROM files WHERE recId = ? AND fileName = ?"));
    query.addBindValue(file.recId);
    query.addBindValue(file.fileName);
    respondExec(code, query, file.answer);
}
