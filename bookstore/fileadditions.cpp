#include "fileadditions.h"
#include "storage/diskspace.h"
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <memory>

namespace {
// Files are copied in pieces of this size, so that a large one is never held in memory whole.
constexpr qint64 additionsCopyChunk = 1 << 20;

// Copies a file into the record folder; a replacement is written beside the old file and then takes its place, so
// a failed copy leaves the attachment as it was. Why a copy failed goes to `reason` (the system's words; none for
// a name the record has already).
bool additionsCopyIntoRecord(const QString& source, const QString& destination, bool replace, QString* reason)
{
    const QFileInfo target(destination);
    if (!replace && (target.exists() || target.isSymLink()))
        return false;
    if (target.isDir() && !target.isSymLink())
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = in.errorString();
        return false;
    }
    // A disk filled in the middle of a copy says no more than that, and only once the copy got there.
    if (!DiskSpace::hasRoomFor(target.absolutePath(), in.size(), reason))
        return false;
    if (target.isSymLink() && !QFile::remove(destination))
        return false;
    QSaveFile out(destination);
    // Each piece written at once: a disk that refuses it says why on that write.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(additionsCopyChunk);
        if (chunk.isEmpty()) {
            *reason = in.errorString();
            out.cancelWriting();
            return false;
        }
        // A disk that takes part of a piece says why only at the write of the rest.
        for (qint64 at = 0; at < chunk.size();) {
            const qint64 written = out.write(chunk.constData() + at, chunk.size() - at);
            if (written <= 0) {
                *reason = out.errorString();
                out.cancelWriting();
                return false;
            }
            at += written;
        }
    }
    if (in.error() != QFileDevice::NoError || !out.commit()) {
        *reason = in.error() != QFileDevice::NoError ? in.errorString() : out.errorString();
        return false;
    }
    QFile::setPermissions(
        destination, QFile::permissions(destination) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
} // namespace

FileAdditions::FileAdditions(QObject* parent) : QObject(parent) { }

FileAdditions::~FileAdditions()
{
    if (!copyThread)
        return;
    copyThread->wait();
    delete copyThread;
}

int FileAdditions::waitingCount() const
{
    int count = 0;
    for (const Waiting& addition : waiting)
        count += addition.paths.size();
    return count;
}

void FileAdditions::give(int recId, const QStringList& paths)
{
    if (isUnderWay || holdDepth > 0) {
        waiting.append(Waiting { recId, paths });
        emit StateChanged();
        return;
    }
    begin(recId, paths);
}

void FileAdditions::begin(int recId, const QStringList& paths)
{
    failedNames.clear();
    failureReasons.clear();
    additionRecId = recId;
    emit Begin(recId, paths);
}

void FileAdditions::markUnderWay()
{
    isUnderWay = true;
    emit StateChanged();
}

void FileAdditions::hold()
{
    ++holdDepth;
}

void FileAdditions::release()
{
    if (holdDepth == 0 || --holdDepth > 0)
        return;
    beginWaiting();
    emit StateChanged();
}

void FileAdditions::beginWaiting()
{
    while (!isUnderWay && holdDepth == 0 && !waiting.isEmpty()) {
        const Waiting next = waiting.takeFirst();
        begin(next.recId, next.paths);
    }
}

void FileAdditions::copy(const QString& folder, const QStringList& paths, const QStringList& replaced)
{
    markUnderWay();
    auto failed = std::make_shared<QStringList>();
    auto reasons = std::make_shared<QHash<QString, QString>>();
    copyThread = QThread::create(
        [folder, paths, replaced, failed, reasons] { *failed = copyFiles(folder, paths, replaced, reasons.get()); });
    connect(copyThread, &QThread::finished, copyThread, &QObject::deleteLater);
    connect(copyThread, &QThread::finished, this, [this, failed, reasons] {
        copyThread = nullptr;
        for (const QString& name : qAsConst(*failed))
            fail(name, reasons->value(name));
        end();
    });
    copyThread->start();
}

void FileAdditions::fail(const QString& name, const QString& reason)
{
    failedNames << name;
    if (!reason.isEmpty())
        failureReasons.insert(name, reason);
}

void FileAdditions::end()
{
    isUnderWay = false;
    emit StateChanged();
    emit Ended(additionRecId);
    beginWaiting();
    emit StateChanged();
}

void FileAdditions::closeBook(const QString& reason)
{
    // What the catalogue does next with the closed book (a password set, an archive, a rename) takes its folder
    // as it lies, with no copy going on in it nor one to come.
    for (const Waiting& addition : qAsConst(waiting)) {
        for (const QString& path : addition.paths)
            fail(QFileInfo(path).fileName(), reason);
    }
    waiting.clear();
    additionRecId = -1;
    if (!copyThread)
        return;
    copyThread->wait();
    // Its end, queued to this object, is taken now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QStringList FileAdditions::failureLines() const
{
    QStringList lines;
    for (const QString& name : failedNames) {
        const QString reason = failureReasons.value(name);
        lines << (reason.isEmpty() ? name : name + QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
    return lines;
}

QStringList FileAdditions::copyFiles(
    const QString& folder, const QStringList& paths, const QStringList& replaced, QHash<QString, QString>* reasons)
{
    QStringList failed;
    for (const QString& path : paths) {
        const QFileInfo source(path);
        if (!source.isFile()) {
            failed << source.fileName();
            continue;
        }
        const QString destination = folder + QLatin1Char('/') + source.fileName();
        const QFileInfo target(destination);
        // A file of the record's own folder is already where it would go.
        if (destination == path || (target.exists() && target.canonicalFilePath() == source.canonicalFilePath()))
            continue;
        QString reason;
        if (!additionsCopyIntoRecord(path, destination, replaced.contains(source.fileName()), &reason)) {
            failed << source.fileName();
            if (!reason.isEmpty())
                reasons->insert(source.fileName(), reason);
        }
    }
    return failed;
}
