#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The book archive ("*.tamvo"): a folder tree in one file. The format is exchanged between computers and
// must stay as it is: the 11 magic bytes, the name (a 4-byte little-endian length and UTF-8 bytes), then up
// to the end of the file one record per file: its path relative to the folder (length and UTF-8, parts
// joined by "\" at every depth) and its content as one qCompress block (a 4-byte big-endian uncompressed
// size and a zlib stream made at level 9), again behind a 4-byte little-endian length.
//
// Packing streams every file through zlib in pieces that the machine's cores compress side by side; each
// file stays one zlib stream, and the archive is the same byte for byte whatever the number of cores. A large
// piece that does not compress (a picture, a film, a packed file) is stored in the stream as it is.
// Unpacking reads the whole archive's structure first and writes nothing unless every entry is sound: no
// path part that could leave the target folder or that the system could not create, no path twice, no length beyond the
// bytes that follow, no file that would plant a book's settings, journal or activity log, and room on the
// disk for every claimed size. A block that turns out damaged while it is inflated ends the unpack, and
// what was written is removed again.
class velkZip : public QObject
{
    Q_OBJECT
public:
    explicit velkZip(QObject* parent = nullptr);

    // Writes the archive of sourceFolder to archivePath under `name`, which also names the trace log of
    // the failure lines. An existing file there is replaced only when the new archive is complete: a
    // failure leaves whatever was there before and no partial archive.
    bool pack(QString sourceFolder, QString archivePath, QString name);
    // Writes every file of the archive below targetFolder, which must exist. False, with the folder as it
    // was, for an archive that cannot be read or fails the checks above; false also when a block is damaged
    // or a file cannot be written, and then the files and folders this unpack made are removed again.
    static bool unpack(QString archivePath, QString targetFolder);

    enum class UnpackError {
        None,
        CannotRead,
        Damaged,
        UnsafePath,
        PathTooLong,
        ReservedName,
        // Two entries of one path: the archive is damaged or made to mislead.
        DuplicateEntry,
        NoSpace,
        WriteFailed
    };
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // unpack with the reason of a failure, the entry it concerns ("/" between the parts; empty when the
    // failure is not one entry's) and the progress in bytes of the archive.
    static bool unpack(const QString& archivePath, const QString& targetFolder, UnpackError* error,
        const Progress& progress, QString* failedEntry = nullptr);

    // The recursive step of pack that fills fileList.
    void collectFiles(QString prefix);

    // Told the bytes of content read so far and in all while pack runs.
    void setProgress(Progress progress) { packProgress = std::move(progress); }
    // Entries (paths relative to the packed folder, "/" between the parts) that this answers true for are
    // not packed; for a folder, nothing in it is.
    using Skip = std::function<bool(const QString& relativePath, bool isFolder)>;
    void setSkip(Skip skip) { skipEntry = std::move(skip); }
    // The entry at relativePath ("/" between the parts), when the folder holds it, is packed with the
    // content of `file` in its place: a copy taken while the original may be written.
    void setSubstitute(const QString& relativePath, const QString& file);
    // The free space unpack leaves on the disk, beyond the claimed sizes; tests lower it.
    static void setSpareBytes(qint64 bytes);
    // How many threads compress; 0, the default, is one per core of the machine.
    static void setThreadCount(int count);

    QString rootPath;
    QStringList fileList;
    QStringList excludedNames;
    // The files the last pack left out because an archive cannot hold them (fileSizeLimit or more), as paths
    // relative to the packed folder, "/" between the parts.
    QStringList oversizedFiles;

    static constexpr char magic[] = "Pelvanor010";
    static constexpr int magicLength = 11;
    static constexpr int compressionLevel = 9;
    // Files of this size or more are not packed (the lengths are signed 32-bit): they are named in
    // oversizedFiles. No block may claim as much.
    static constexpr qint64 fileSizeLimit = 0x7FFFFFFF;
    static constexpr char separator = '\\';
    static constexpr qint64 defaultSpareBytes = 16LL * 1024 * 1024;
    // A file is compressed in pieces of this size, each primed with the end of the one before so that the
    // stream loses nothing at the seams. The size shapes the bytes written, so it is part of the writer.
    static constexpr int pieceBytes = 1024 * 1024;

private:
    Progress packProgress;
    Skip skipEntry;
    // Native relative paths to the files packed in their place.
    QHash<QString, QString> substitutes;
    qint64 collectedBytes = 0;
    // The archive being written, when it lies in the folder being packed.
    QString archiveFile;
    // The name given to pack, which names the trace log.
    QString traceName;
};
