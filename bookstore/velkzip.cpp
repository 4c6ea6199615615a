#include "velkzip.h"
#include "bookfolder.h"
#include "textlog.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QSaveFile>
#include <QStorageInfo>
#include <QThread>
#include <QThreadPool>
#include <QVector>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <zlib.h>

namespace {
// Pieces in which blocks are inflated: large enough that the calls cost nothing, small enough that a book of
// any size needs little memory.
constexpr int velkChunkBytes = 256 * 1024;
constexpr int velkLengthBytes = 4;
constexpr int velkSizeHeaderBytes = 4;
constexpr qint64 velkMaxBlockLength = std::numeric_limits<qint32>::max();
// The two bytes that open a zlib stream made with a 32 KiB window at level 9, as zlib itself writes them.
constexpr unsigned char velkStreamHeader[] = { 0x78, 0xDA };
constexpr int velkChecksumBytes = 4;
// zlib's own default, which qCompress uses too: the single piece of a small file gives qCompress's bytes.
constexpr int velkMemLevel = 8;
// What a flush adds to a piece beyond deflateBound.
constexpr int velkFlushMargin = 64;
// The part of a piece that primes the next one: all a match of the stream can reach back.
constexpr int velkDictionaryBytes = 32 * 1024;
// Pieces in flight per compressing thread: one being compressed, one read and waiting.
constexpr int velkPiecesPerThread = 2;
// A piece at least this large is first tried on a few samples at the fastest level; when none of them shrinks by
// more than a sixty-fourth, the piece is stored as it is (pictures, films, packed files). Level 9 writes such data
// as stored blocks as well, only after searching all of it for matches, which costs it a third more than level 1.
// Smaller pieces (every file below the size) are compressed without a trial, as qCompress compresses them.
constexpr int velkTrialPieceBytes = 256 * 1024;
constexpr int velkTrialSamples = 3;
constexpr int velkTrialSampleBytes = 32 * 1024;
constexpr int velkTrialLevel = 1;
constexpr int velkTrialGainDivisor = 64;
// How long the wait for a piece being compressed goes before the caller hears the work goes on (its window
// repaints from there).
constexpr std::chrono::milliseconds velkWaitReportEvery { 20 };
// The system's limits on a path and on one part of it, in bytes; the terminating zero counts in PATH_MAX.
#ifdef PATH_MAX
constexpr qint64 velkPathMax = PATH_MAX;
#else
constexpr qint64 velkPathMax = 4096;
#endif
#ifdef NAME_MAX
constexpr int velkNameMax = NAME_MAX;
#else
constexpr int velkNameMax = 255;
#endif
const QLatin1String velkTempPrefix { "~$" };
const QLatin1String velkTempSuffix { "tmp" };
const QLatin1String velkOldDescription { "bookinfo.json" };
const QLatin1String velkOldSuffix { "_old" };

std::atomic<qint64> velkSpareBytes { velkZip::defaultSpareBytes };
std::atomic<int> velkThreads { 0 };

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

// --- Packing -------------------------------------------------------------------------------------------------

// One piece of a file, compressed on its own thread into raw deflate data that continues the pieces before it.
struct VelkPiece
{
    QByteArray storedPath;
    QByteArray input;
    QByteArray dictionary;
    QByteArray output;
    bool isFirst = false;
    bool isLast = false;
    bool isCompressed = false;
    uLong checksum = 0;
    // Kept by the piece alone: the thread that compresses it holds the piece only until it is done, so the piece
    // goes as soon as it is written.
    std::promise<void> compressed;
    std::future<void> ready;
};

// Whether no sample of the piece (its start, middle and end) gets smaller by more than the trial's gain.
bool velkIsIncompressible(const QByteArray& input)
{
    if (input.size() < velkTrialPieceBytes)
        return false;
    z_stream stream {};
    if (deflateInit2(&stream, velkTrialLevel, Z_DEFLATED, -MAX_WBITS, velkMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    QByteArray output(int(deflateBound(&stream, uLong(velkTrialSampleBytes))) + velkFlushMargin, Qt::Uninitialized);
    bool isIncompressible = true;
    const int stride = (input.size() - velkTrialSampleBytes) / (velkTrialSamples - 1);
    for (int i = 0; isIncompressible && i < velkTrialSamples; ++i) {
        deflateReset(&stream);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData())) + i * stride;
        stream.avail_in = uInt(velkTrialSampleBytes);
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        isIncompressible = deflate(&stream, Z_FINISH) == Z_STREAM_END
            && qint64(stream.total_out) > velkTrialSampleBytes - velkTrialSampleBytes / velkTrialGainDivisor;
    }
    deflateEnd(&stream);
    return isIncompressible;
}

// Every piece but the last ends on a byte boundary (a sync flush), so the pieces join into one stream; the
// last one ends it. The result depends on the piece alone, never on the thread or the timing.
void velkCompress(VelkPiece& piece)
{
    piece.checksum = adler32(
        adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(piece.input.constData()), uInt(piece.input.size()));
    const int level = velkIsIncompressible(piece.input) ? Z_NO_COMPRESSION : velkZip::compressionLevel;
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, velkMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    // A stored piece refers to nothing before it: the pieces after it are primed with its end all the same.
    bool isDone = piece.dictionary.isEmpty() || level == Z_NO_COMPRESSION
        || deflateSetDictionary(
               &stream, reinterpret_cast<const Bytef*>(piece.dictionary.constData()), uInt(piece.dictionary.size()))
            == Z_OK;
    piece.output.resize(int(deflateBound(&stream, uLong(piece.input.size()))) + velkFlushMargin);
    stream.next_in = reinterpret_cast<Bytef*>(piece.input.data());
    stream.avail_in = uInt(piece.input.size());
    const int flush = piece.isLast ? Z_FINISH : Z_SYNC_FLUSH;
    while (isDone) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.output.data()) + stream.total_out;
        stream.avail_out = uInt(piece.output.size() - int(stream.total_out));
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR) {
            isDone = false;
        } else if (stream.avail_out == 0) {
            piece.output.resize(piece.output.size() + velkFlushMargin);
        } else {
            isDone = piece.isLast ? status == Z_STREAM_END : stream.avail_in == 0;
            break;
        }
    }
    piece.output.resize(int(stream.total_out));
    deflateEnd(&stream);
    piece.isCompressed = isDone;
}

// Reads the files in order and hands their pieces to the threads; writes the finished pieces in the same order,
// each file's record around them. At most a few pieces per thread are in memory at once.
class VelkPackWriter
{
public:
    VelkPackWriter(QSaveFile& out, const QString& traceName, const velkZip::Progress& progress, qint64 total)
        : out(out), traceName(traceName), progress(progress), total(total)
    {
        const int wanted = velkThreads.load();
        threads = wanted > 0 ? wanted : qMax(1, QThread::idealThreadCount());
        pool.setMaxThreadCount(threads);
    }
    ~VelkPackWriter() { pool.waitForDone(); }

    bool addFile(const QByteArray& storedPath, const QString& sourcePath)
    {
        QFile file(sourcePath);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("!file.open"));
        qint64 fileBytes = 0;
        QByteArray current = file.read(velkZip::pieceBytes);
        bool isFirst = true;
        for (;;) {
            if (file.error() != QFileDevice::NoError)
                return fail(QStringLiteral("!file.read"));
            fileBytes += current.size();
            // The book may be open and growing while it is packed; a block stays within what a reader can hold.
            if (fileBytes >= velkZip::fileSizeLimit)
                return fail(QStringLiteral("!file.read"));
            QByteArray next = current.isEmpty() ? QByteArray() : file.read(velkZip::pieceBytes);
            auto piece = std::make_shared<VelkPiece>();
            piece->isFirst = isFirst;
            piece->isLast = next.isEmpty() && file.error() == QFileDevice::NoError;
            if (isFirst)
                piece->storedPath = storedPath;
            else
                piece->dictionary = dictionary;
            dictionary = current.right(velkDictionaryBytes);
            piece->input = std::move(current);
            if (!submit(piece))
                return false;
            if (piece->isLast)
                return true;
            isFirst = false;
            current = std::move(next);
        }
    }

    bool finish()
    {
        while (!pending.empty()) {
            if (!writeFirst())
                return false;
        }
        return true;
    }

private:
    bool fail(const QString& trace)
    {
        writeTextLog(traceName, trace);
        return false;
    }

    bool submit(const std::shared_ptr<VelkPiece>& piece)
    {
        if (threads == 1) {
            velkCompress(*piece);
        } else {
            piece->ready = piece->compressed.get_future();
            pool.start(QRunnable::create([piece] {
                velkCompress(*piece);
                piece->compressed.set_value();
            }));
        }
        pending.push_back(piece);
        while (int(pending.size()) >= threads * velkPiecesPerThread || (threads == 1 && !pending.empty())) {
            if (!writeFirst())
                return false;
        }
        return true;
    }

    bool write(const char* data, qint64 size) { return out.write(data, size) == size; }
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }

    bool writeFirst()
    {
        const std::shared_ptr<VelkPiece> piece = pending.front();
        pending.pop_front();
        if (piece->ready.valid()) {
            while (piece->ready.wait_for(velkWaitReportEvery) != std::future_status::ready) {
                if (progress)
                    progress(done, total);
            }
        }
        if (!piece->isCompressed)
            return fail(QStringLiteral("!deflate"));
        if (piece->isFirst) {
            // The block's length and the file's size are known at the end: room for them now, filled in then.
            if (!write(velkLittleEndian(qint32(piece->storedPath.size()))) || !write(piece->storedPath))
                return fail(QStringLiteral("!outFile.write"));
            lengthAt = out.pos();
            if (!write(velkLittleEndian(0)) || !write(velkBigEndian(0))
                || !write(reinterpret_cast<const char*>(velkStreamHeader), sizeof velkStreamHeader))
                return fail(QStringLiteral("!outFile.write"));
            blockBytes = velkSizeHeaderBytes + qint64(sizeof velkStreamHeader);
            fileBytes = 0;
            checksum = adler32(0L, Z_NULL, 0);
        }
        if (!write(piece->output))
            return fail(QStringLiteral("!outFile.write"));
        blockBytes += piece->output.size();
        fileBytes += piece->input.size();
        checksum = adler32_combine(checksum, piece->checksum, z_off_t(piece->input.size()));
        done += piece->input.size();
        if (piece->isLast) {
            QByteArray trailer(velkChecksumBytes, Qt::Uninitialized);
            qToBigEndian(quint32(checksum), trailer.data());
            blockBytes += velkChecksumBytes;
            if (blockBytes > velkMaxBlockLength)
                return fail(QStringLiteral("!file.read"));
            const qint64 endAt = out.pos();
            if (!write(trailer) || !out.seek(lengthAt) || !write(velkLittleEndian(qint32(blockBytes)))
                || !write(velkBigEndian(quint32(fileBytes))) || !out.seek(endAt + velkChecksumBytes))
                return fail(QStringLiteral("!outFile.write"));
        }
        if (progress)
            progress(done, total);
        return true;
    }

    QSaveFile& out;
    const QString traceName;
    const velkZip::Progress& progress;
    const qint64 total;
    qint64 done = 0;
    int threads = 1;
    QByteArray dictionary;
    // The file whose record is being written.
    qint64 lengthAt = 0;
    qint64 blockBytes = 0;
    qint64 fileBytes = 0;
    uLong checksum = 0;
    std::deque<std::shared_ptr<VelkPiece>> pending;
    // Last, so that it is gone first: its destruction waits for every piece still being compressed.
    QThreadPool pool;
};

// --- Unpacking -----------------------------------------------------------------------------------------------

struct VelkEntry
{
    // "/" between the parts.
    QString path;
    qint64 blockOffset = 0;
    qint64 blockLength = 0;
    quint32 claimedSize = 0;
};

using VelkError = velkZip::UnpackError;

// The folders and files the archive's entries make, one node per part, so that what the scan keeps grows with
// the archive and not with the square of a path's depth. A node also knows whether its path already exists in
// the target: only below an existing folder can anything else exist.
class VelkTree
{
public:
    explicit VelkTree(const QString& targetFolder) : target(targetFolder) { }

    VelkError add(const QStringList& parts)
    {
        int parent = rootNode;
        bool isParentOnDisk = true;
        QString path;
        for (int i = 0; i < parts.size(); ++i) {
            const bool isFolder = i + 1 < parts.size();
            path += (i == 0 ? QString() : QStringLiteral("/")) + parts.at(i);
            const auto key = qMakePair(parent, parts.at(i));
            auto found = nodes.constFind(key);
            if (found == nodes.constEnd()) {
                // What lies in the target already must be a real folder or file: a link there would take the
                // content elsewhere.
                bool isOnDisk = false;
                if (isParentOnDisk) {
                    const QFileInfo existing(target.filePath(path));
                    if (existing.isSymLink() || (existing.exists() && existing.isDir() != isFolder))
                        return VelkError::UnsafePath;
                    isOnDisk = existing.exists();
                }
                found = nodes.insert(key, kinds.size());
                kinds.append(Node { isFolder, isOnDisk });
            } else if (kinds.at(found.value()).isFolder != isFolder) {
                // A file and a folder of one name cannot both be written.
                return VelkError::UnsafePath;
            } else if (!isFolder) {
                // The packer writes every file once: of two contents under one name, neither can be trusted.
                return VelkError::DuplicateEntry;
            }
            parent = found.value();
            isParentOnDisk = kinds.at(parent).isOnDisk;
        }
        return VelkError::None;
    }

private:
    static constexpr int rootNode = -1;
    struct Node
    {
        bool isFolder = false;
        bool isOnDisk = false;
    };
    const QDir target;
    QHash<QPair<int, QString>, int> nodes;
    QVector<Node> kinds;
};

// Reads every record's place and checks it, writing nothing.
VelkError velkScan(
    QFile& in, const QString& targetFolder, QVector<VelkEntry>* entries, qint64* claimedTotal, QString* failedEntry)
{
    const qint64 size = in.size();
    if (size < velkZip::magicLength || !in.seek(velkZip::magicLength))
        return VelkError::Damaged;
    qint32 nameLength = 0;
    if (!velkReadLength(in, &nameLength) || nameLength < 0 || nameLength > size - in.pos()
        || !in.seek(in.pos() + nameLength))
        return VelkError::Damaged;

    // Room left for a stored path below the target folder, its separator and the terminating zero.
    const qint64 pathRoom = velkPathMax - QFile::encodeName(QFileInfo(targetFolder).absoluteFilePath()).size() - 2;
    VelkTree tree(targetFolder);
    while (in.pos() < size) {
        qint32 pathLength = 0;
        if (!velkReadLength(in, &pathLength) || pathLength < 0 || pathLength > size - in.pos())
            return VelkError::Damaged;
        // Refused before its bytes are even read: no path the system could create is as long.
        if (pathLength > pathRoom)
            return VelkError::PathTooLong;
        const QByteArray pathBytes = in.read(pathLength);
        if (pathBytes.size() != pathLength)
            return VelkError::Damaged;
        // With the length: Qt's decoding of a byte array stops at a zero byte, which must be seen here.
        const QString path = QString::fromUtf8(pathBytes.constData(), pathBytes.size());
        if (path.toUtf8() != pathBytes)
            return VelkError::UnsafePath;
        const QStringList parts = path.split(QLatin1Char(velkZip::separator));
        VelkEntry entry;
        entry.path = parts.join(QLatin1Char('/'));
        for (const QString& part : parts) {
            if (!velkIsSafePart(part))
                return VelkError::UnsafePath;
            if (velkIsReservedName(part))
                return VelkError::ReservedName;
            if (QFile::encodeName(part).size() > velkNameMax) {
                *failedEntry = entry.path;
                return VelkError::PathTooLong;
            }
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
        const VelkError placed = tree.add(parts);
        if (placed == VelkError::DuplicateEntry)
            *failedEntry = entry.path;
        if (placed != VelkError::None)
            return placed;
        *claimedTotal += entry.claimedSize;
        entries->append(entry);
    }
    return VelkError::None;
}

enum class VelkInflated { Complete, Damaged, ReadFailed, WriteFailed };

// Inflates one block into `out`: complete only when the stream ends exactly at the size its header claims,
// as the writer made it. A block of the size header alone, claiming nothing, is an empty file.
VelkInflated velkInflate(QFile& in, const VelkEntry& entry, QFile& out)
{
    if (entry.blockLength == velkSizeHeaderBytes && entry.claimedSize == 0)
        return VelkInflated::Complete;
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
        if (status == Z_STREAM_END && written == qint64(entry.claimedSize))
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

void velkZip::setThreadCount(int count)
{
    velkThreads = qMax(0, count);
}

void velkZip::setSubstitute(const QString& relativePath, const QString& file)
{
    substitutes.insert(QDir::toNativeSeparators(relativePath), file);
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
    oversizedFiles.clear();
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
    bool isWritten = true;
    {
        VelkPackWriter writer(out, traceName, packProgress, collectedBytes);
        for (const QString& relative : qAsConst(fileList)) {
            QString stored = relative;
            stored.replace(QDir::separator(), QLatin1Char(separator));
            const QString source = substitutes.value(relative, rootPath + QDir::separator() + relative);
            isWritten = writer.addFile(stored.toUtf8(), source);
            if (!isWritten)
                break;
        }
        isWritten = isWritten && writer.finish();
    }
    if (!isWritten) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        writeTextLog(name, QStringLiteral("!outFile.commit()"));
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
    for (const QFileInfo& found : files) {
        const QString name = found.fileName();
        const QString relative = relativeFolder + name;
        const auto substitute = substitutes.constFind(relative);
        const QFileInfo file = substitute == substitutes.constEnd() ? found : QFileInfo(substitute.value());
        // An empty file is left out as junk, but for an attached file: the record would lose it.
        const bool isAttachment = relativeFolder.startsWith(BookFolder::filesFolder + QDir::separator());
        if (excludedNames.contains(name) || (file.size() == 0 && !isAttachment) || name.startsWith(velkTempPrefix)
            || found.suffix() == velkTempSuffix || found.absoluteFilePath() == archiveFile)
            continue;
        if (skipEntry && skipEntry(QDir::fromNativeSeparators(relative), false))
            continue;
        if (file.size() >= fileSizeLimit) {
            oversizedFiles << QDir::fromNativeSeparators(relative);
            continue;
        }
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

bool velkZip::unpack(const QString& archivePath, const QString& targetFolder, UnpackError* error,
    const Progress& progress, QString* failedEntry)
{
    *error = UnpackError::None;
    QString entryName;
    QString* failed = failedEntry ? failedEntry : &entryName;
    failed->clear();
    QFile in(archivePath);
    if (!QFileInfo(targetFolder).isDir() || !in.open(QIODevice::ReadOnly)) {
        *error = UnpackError::CannotRead;
        return false;
    }
    QVector<VelkEntry> entries;
    qint64 claimedTotal = 0;
    *error = velkScan(in, targetFolder, &entries, &claimedTotal, failed);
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
        const QStringList parts = entry.path.split(QLatin1Char('/'));
        QDir folder(targetFolder);
        bool isPlaced = true;
        for (int i = 0; isPlaced && i + 1 < parts.size(); ++i) {
            const QString& part = parts.at(i);
            if (!folder.exists(part)) {
                isPlaced = folder.mkdir(part);
                if (isPlaced)
                    madeFolders << folder.filePath(part);
            }
            isPlaced = isPlaced && folder.cd(part);
        }
        const QString path = folder.filePath(parts.last());
        const bool existed = QFileInfo::exists(path);
        QFile out(path);
        if (!isPlaced || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = UnpackError::WriteFailed;
            *failed = entry.path;
            velkRemoveMade(madeFiles, madeFolders);
            return false;
        }
        if (!existed)
            madeFiles << path;
        const VelkInflated inflated = velkInflate(in, entry, out);
        out.close();
        if (inflated != VelkInflated::Complete || out.error() != QFileDevice::NoError) {
            *error = inflated == VelkInflated::Damaged ? UnpackError::Damaged
                : inflated == VelkInflated::ReadFailed ? UnpackError::CannotRead
                                                       : UnpackError::WriteFailed;
            *failed = entry.path;
            velkRemoveMade(madeFiles, madeFolders);
            return false;
        }
        if (progress)
            progress(entry.blockOffset + entry.blockLength, total);
    }
    return true;
}
