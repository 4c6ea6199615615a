#include "velkzip.h"
#include "bookfolder.h"
#include "textlog.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>
#include <QVector>
#include <QtEndian>
#include <atomic>
#include <limits>
#include <zlib.h>

namespace {
// Pieces in which contents go through zlib: large enough that the calls cost nothing, small enough that a
// book of any size needs little memory.
constexpr int velkChunkBytes = 256 * 1024;
constexpr int velkLengthBytes = 4;
constexpr int velkSizeHeaderBytes = 4;
constexpr qint64 velkMaxBlockLength = std::numeric_limits<qint32>::max();
const QLatin1String velkTempPrefix { "~$" };
const QLatin1String velkTempSuffix { "tmp" };
const QLatin1String velkOldDescription { "bookinfo.json" };
const QLatin1String velkOldSuffix { "_old" };

std::atomic<qint64> velkSpareBytes { velkZip::defaultSpareBytes };

QByteArray velkLittleEndian(qint32 value)
{
    QByteArray bytes(velkLengthBytes, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray velkBigEndian(quint32 value)
{
    QByteArray bytes(velkSizeHeaderBytes, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A four-byte length field within the bytes that are left; false when the file ends inside it.
bool velkReadLength(QFile& in, qint32* value)
{
    char bytes[velkLengthBytes];
    if (in.read(bytes, velkLengthBytes) != velkLengthBytes)
        return false;
    *value = qFromLittleEndian<qint32>(bytes);
    return true;
}

// A file written by a book's host or by the database engine: planted from an archive it would change the
// book's kind and key, fake its activity log or be replayed into its database.
bool velkIsReservedName(const QString& name)
{
    return name == BookFolder::settingsFile || name == BookFolder::activityLogFile
        || name == QString(BookFolder::databaseFile) + QStringLiteral("-journal");
}

// One part of a stored path that stays inside the folder it is written to.
bool velkIsSafePart(const QString& part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..")
        && !part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char(':')) && !part.contains(QChar(0))
        && !part.contains(QLatin1Char(velkZip::separator));
}

struct VelkEntry
{
    QStringList parts;
    qint64 blockOffset = 0;
    qint64 blockLength = 0;
    quint32 claimedSize = 0;
};

using VelkError = velkZip::UnpackError;

// Reads every record's place and checks it, writing nothing.
VelkError velkScan(QFile& in, const QString& targetFolder, QVector<VelkEntry>* entries, qint64* claimedTotal)
{
    const qint64 size = in.size();
    if (size < velkZip::magicLength || !in.seek(velkZip::magicLength))
        return VelkError::Damaged;
    qint32 nameLength = 0;
    if (!velkReadLength(in, &nameLength) || nameLength < 0 || nameLength > size - in.pos()
        || !in.seek(in.pos() + nameLength))
        return VelkError::Damaged;

    QSet<QString> filePaths;
    QSet<QString> folderPaths;
    const QDir target(targetFolder);
    while (in.pos() < size) {
        qint32 pathLength = 0;
        if (!velkReadLength(in, &pathLength) || pathLength < 0 || pathLength > size - in.pos())
            return VelkError::Damaged;
        const QByteArray pathBytes = in.read(pathLength);
        if (pathBytes.size() != pathLength)
            return VelkError::Damaged;
        // With the length: Qt's decoding of a byte array stops at a zero byte, which must be seen here.
        const QString path = QString::fromUtf8(pathBytes.constData(), pathBytes.size());
        if (path.toUtf8() != pathBytes)
            return VelkError::UnsafePath;
        VelkEntry entry;
        entry.parts = path.split(QLatin1Char(velkZip::separator));
        for (const QString& part : qAsConst(entry.parts)) {
            if (!velkIsSafePart(part))
                return VelkError::UnsafePath;
            if (velkIsReservedName(part))
                return VelkError::ReservedName;
        }
        qint32 blockLength = 0;
        if (!velkReadLength(in, &blockLength) || blockLength < 0 || blockLength > size - in.pos())
            return VelkError::Damaged;
        entry.blockOffset = in.pos();
        entry.blockLength = blockLength;
        if (blockLength >= velkSizeHeaderBytes) {
            char header[velkSizeHeaderBytes];
            if (in.read(header, velkSizeHeaderBytes) != velkSizeHeaderBytes)
                return VelkError::Damaged;
            entry.claimedSize = qFromBigEndian<quint32>(header);
            if (entry.claimedSize >= velkZip::fileSizeLimit)
                return VelkError::Damaged;
        }
        if (!in.seek(entry.blockOffset + blockLength))
            return VelkError::Damaged;

        // A file and a folder of one name cannot both be written, and what lies in the folder already must
        // be a real folder or file: a link there would take the content elsewhere.
        QString folder;
        for (int i = 0; i + 1 < entry.parts.size(); ++i) {
            folder += (i == 0 ? QString() : QStringLiteral("/")) + entry.parts.at(i);
            if (filePaths.contains(folder))
                return VelkError::UnsafePath;
            if (!folderPaths.contains(folder)) {
                const QFileInfo existing(target.filePath(folder));
                if (existing.isSymLink() || (existing.exists() && !existing.isDir()))
                    return VelkError::UnsafePath;
                folderPaths.insert(folder);
            }
        }
        const QString file = entry.parts.join(QLatin1Char('/'));
        if (folderPaths.contains(file))
            return VelkError::UnsafePath;
        if (!filePaths.contains(file)) {
            const QFileInfo existing(target.filePath(file));
            if (existing.isSymLink() || existing.isDir())
                return VelkError::UnsafePath;
            filePaths.insert(file);
        }
        *claimedTotal += entry.claimedSize;
        entries->append(entry);
    }
    return VelkError::None;
}

enum class VelkInflated { Complete, Damaged, ReadFailed, WriteFailed };

// Inflates one block into `out`, never beyond the size its header claims; a block that is damaged or would
// grow beyond its claim leaves the file empty, as Qt's qUncompress gives nothing for it.
VelkInflated velkInflate(QFile& in, const VelkEntry& entry, QFile& out)
{
    if (entry.blockLength <= velkSizeHeaderBytes)
        return VelkInflated::Damaged;
    if (!in.seek(entry.blockOffset + velkSizeHeaderBytes))
        return VelkInflated::ReadFailed;
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return VelkInflated::Damaged;
    QByteArray input(velkChunkBytes, Qt::Uninitialized);
    QByteArray output(velkChunkBytes, Qt::Uninitialized);
    qint64 left = entry.blockLength - velkSizeHeaderBytes;
    qint64 written = 0;
    VelkInflated result = VelkInflated::Damaged;
    int status = Z_OK;
    while (left > 0 && status != Z_STREAM_END) {
        const qint64 piece = in.read(input.data(), qMin<qint64>(left, velkChunkBytes));
        if (piece <= 0) {
            result = VelkInflated::ReadFailed;
            break;
        }
        left -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(piece);
        bool isBad = false;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                isBad = true;
                break;
            }
            const qint64 produced = output.size() - qint64(stream.avail_out);
            written += produced;
            if (written > qint64(entry.claimedSize)) {
                isBad = true;
                break;
            }
            if (produced > 0 && out.write(output.constData(), produced) != produced) {
                inflateEnd(&stream);
                return VelkInflated::WriteFailed;
            }
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
        if (isBad)
            break;
        if (status == Z_STREAM_END)
            result = VelkInflated::Complete;
    }
    inflateEnd(&stream);
    return result;
}

void velkRemoveMade(const QStringList& files, const QStringList& folders)
{
    for (const QString& file : files)
        QFile::remove(file);
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        QDir().rmdir(*it);
}
} // namespace

velkZip::velkZip(QObject* parent) : QObject(parent)
{
    excludedNames << BookFolder::settingsFile << BookFolder::activityLogFile
                  << QString(BookFolder::databaseFile) + QStringLiteral("-journal")
                  << QString(velkOldDescription) + velkOldSuffix;
}

void velkZip::setSpareBytes(qint64 bytes)
{
    velkSpareBytes = bytes;
}

bool velkZip::pack(QString sourceFolder, QString archivePath, QString name)
{
    sourceFolder = QDir::toNativeSeparators(sourceFolder);
    archivePath = QDir::toNativeSeparators(archivePath);
    const QFileInfo target(archivePath);
    // A read-only archive may be replaced: it is made writable, and the new file takes its place when done.
    if (target.exists()
        && (target.isDir()
            || !QFile::setPermissions(
                archivePath, QFile::permissions(archivePath) | QFileDevice::ReadOwner | QFileDevice::WriteOwner))) {
        writeTextLog(name, QStringLiteral("!oldFile.remove()"));
        return false;
    }

    traceName = name;
    rootPath = sourceFolder;
    fileList.clear();
    collectedBytes = 0;
    archiveFile = target.absoluteFilePath();
    collectFiles(QDir::separator());

    QSaveFile out(archivePath);
    if (!out.open(QIODevice::WriteOnly)) {
        writeTextLog(name, QStringLiteral("!outFile.open(WriteOnly)"));
        return false;
    }
    const QByteArray nameBytes = name.toUtf8();
    out.write(magic, magicLength);
    out.write(velkLittleEndian(qint32(nameBytes.size())));
    out.write(nameBytes);
    qint64 done = 0;
    for (const QString& relative : qAsConst(fileList)) {
        if (!writeRecord(out, relative, &done, collectedBytes)) {
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        writeTextLog(name, QStringLiteral("!outFile.commit()"));
        return false;
    }
    return true;
}

bool velkZip::writeRecord(QSaveFile& out, const QString& relative, qint64* done, qint64 total)
{
    QString stored = relative;
    stored.replace(QDir::separator(), QLatin1Char(separator));
    const QByteArray pathBytes = stored.toUtf8();
    out.write(velkLittleEndian(qint32(pathBytes.size())));
    out.write(pathBytes);

    QFile file(rootPath + QDir::separator() + relative);
    if (!file.open(QIODevice::ReadOnly)) {
        writeTextLog(traceName, QStringLiteral("!file.open"));
        return false;
    }
    // The block's length and the file's size are known at the end: room for them now, filled in then.
    const qint64 lengthAt = out.pos();
    out.write(velkLittleEndian(0));
    out.write(velkBigEndian(0));

    z_stream stream {};
    if (deflateInit(&stream, compressionLevel) != Z_OK) {
        writeTextLog(traceName, QStringLiteral("!deflateInit"));
        return false;
    }
    QByteArray input(velkChunkBytes, Qt::Uninitialized);
    QByteArray output(velkChunkBytes, Qt::Uninitialized);
    qint64 fileBytes = 0;
    qint64 blockBytes = velkSizeHeaderBytes;
    bool isWritten = true;
    for (;;) {
        const qint64 piece = file.read(input.data(), input.size());
        if (piece < 0) {
            isWritten = false;
            break;
        }
        fileBytes += piece;
        // The book may be open and growing while it is packed; a block stays within what a reader can hold.
        if (fileBytes >= fileSizeLimit) {
            isWritten = false;
            break;
        }
        const int flush = piece == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(piece);
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(output.size());
            status = deflate(&stream, flush);
            const qint64 produced = output.size() - qint64(stream.avail_out);
            blockBytes += produced;
            if (status == Z_STREAM_ERROR || (produced > 0 && out.write(output.constData(), produced) != produced))
                isWritten = false;
        } while (isWritten && stream.avail_out == 0);
        if (!isWritten || flush == Z_FINISH)
            break;
        *done += piece;
        if (packProgress)
            packProgress(*done, total);
    }
    deflateEnd(&stream);
    file.close();
    if (!isWritten || blockBytes > velkMaxBlockLength) {
        writeTextLog(traceName, QStringLiteral("!file.read"));
        return false;
    }
    const qint64 endAt = out.pos();
    if (!out.seek(lengthAt) || out.write(velkLittleEndian(qint32(blockBytes))) != velkLengthBytes
        || out.write(velkBigEndian(quint32(fileBytes))) != velkSizeHeaderBytes || !out.seek(endAt)) {
        writeTextLog(traceName, QStringLiteral("!outFile.write"));
        return false;
    }
    return true;
}

void velkZip::collectFiles(QString prefix)
{
    const QDir folder(rootPath + prefix);
    const QString relativeFolder = prefix.mid(1);
    // Links are left alone: one could lead out of the folder, or back into it without end.
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (excludedNames.contains(name) || file.size() == 0 || file.size() >= fileSizeLimit
            || name.startsWith(velkTempPrefix) || file.suffix() == velkTempSuffix
            || file.absoluteFilePath() == archiveFile)
            continue;
        const QString relative = relativeFolder + name;
        if (skipEntry && skipEntry(QDir::fromNativeSeparators(relative), false))
            continue;
        fileList << relative;
        collectedBytes += file.size();
    }
    const QFileInfoList folders
        = folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& sub : folders) {
        const QString name = sub.fileName();
        if (excludedNames.contains(name))
            continue;
        if (skipEntry && skipEntry(QDir::fromNativeSeparators(relativeFolder + name), true))
            continue;
        collectFiles(prefix + name + QDir::separator());
    }
}

bool velkZip::unpack(QString archivePath, QString targetFolder)
{
    UnpackError error = UnpackError::None;
    return unpack(archivePath, targetFolder, &error, Progress());
}

bool velkZip::unpack(
    const QString& archivePath, const QString& targetFolder, UnpackError* error, const Progress& progress)
{
    *error = UnpackError::None;
    QFile in(archivePath);
    if (!QFileInfo(targetFolder).isDir() || !in.open(QIODevice::ReadOnly)) {
        *error = UnpackError::CannotRead;
        return false;
    }
    QVector<VelkEntry> entries;
    qint64 claimedTotal = 0;
    *error = velkScan(in, targetFolder, &entries, &claimedTotal);
    if (*error != UnpackError::None)
        return false;
    const QStorageInfo storage(targetFolder);
    if (storage.isValid() && claimedTotal > storage.bytesAvailable() - velkSpareBytes) {
        *error = UnpackError::NoSpace;
        return false;
    }

    QStringList madeFiles;
    QStringList madeFolders;
    const qint64 total = in.size();
    for (const VelkEntry& entry : qAsConst(entries)) {
        QDir folder(targetFolder);
        bool isPlaced = true;
        for (int i = 0; isPlaced && i + 1 < entry.parts.size(); ++i) {
            const QString part = entry.parts.at(i);
            if (!folder.exists(part)) {
                isPlaced = folder.mkdir(part);
                if (isPlaced)
                    madeFolders << folder.filePath(part);
            }
            isPlaced = isPlaced && folder.cd(part);
        }
        const QString path = folder.filePath(entry.parts.last());
        const bool existed = QFileInfo::exists(path);
        QFile out(path);
        if (!isPlaced || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = UnpackError::WriteFailed;
            velkRemoveMade(madeFiles, madeFolders);
            return false;
        }
        if (!existed)
            madeFiles << path;
        const VelkInflated inflated = velkInflate(in, entry, out);
        if (inflated == VelkInflated::Damaged)
            out.resize(0);
        out.close();
        if (inflated == VelkInflated::ReadFailed || inflated == VelkInflated::WriteFailed
            || out.error() != QFileDevice::NoError) {
            *error = inflated == VelkInflated::ReadFailed ? UnpackError::CannotRead : UnpackError::WriteFailed;
            velkRemoveMade(madeFiles, madeFolders);
            return false;
        }
        if (progress)
            progress(entry.blockOffset + entry.blockLength, total);
    }
    return true;
}
