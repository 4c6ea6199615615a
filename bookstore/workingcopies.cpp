#include "workingcopies.h"
#include "attachedfiles.h"
#include "bookfolder.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace {
const QChar copiesSeparator = QLatin1Char('_');
// The longest working copy name: a name of the folder holds at most 255 bytes (NAME_MAX), and a copy is written
// under its own name and ".XXXXXX" before it takes its place.
constexpr int copiesNameBytes = 255 - 7;
// A longer "suffix" is no file type, and a shortened name keeps no part of it.
constexpr int copiesSuffixBytes = 32;
constexpr int copiesDigestChars = 12;
constexpr QDir::Filters copiesEntries = QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// A name too long for the folder, cut to fit: what the name begins with, a digest of the whole name that keeps
// two long names of one beginning apart, and the suffix, by which the file is opened with its program.
QString copiesShortName(const QString& prefix, const QString& fileName, const QString& safeName)
{
    QString suffix = QFileInfo(safeName).suffix();
    if (QFile::encodeName(suffix).size() > copiesSuffixBytes)
        suffix.clear();
    QString base = suffix.isEmpty() ? safeName : safeName.left(safeName.size() - suffix.size() - 1);
    const QString tail = QLatin1Char('~')
        + QString::fromLatin1(
            QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Sha1).toHex().left(copiesDigestChars))
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    const int room = copiesNameBytes - QFile::encodeName(prefix + tail).size();
    while (!base.isEmpty() && QFile::encodeName(base).size() > room)
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    return prefix + base + tail;
}
} // namespace

WorkingCopies::WorkingCopies(const QString& filesFolder, bool findsLeftCopies, QObject* parent)
    : QObject(parent), folder(filesFolder), watcher(new QFileSystemWatcher(this))
{
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &WorkingCopies::Changed);
    if (!findsLeftCopies || folder.isEmpty())
        return;
    for (const QString& name : QDir(folder).entryList(copiesEntries, QDir::Name)) {
        if (name != BookFolder::thumbnailsFile)
            leftCopies << folder + QLatin1Char('/') + name;
    }
}

QString WorkingCopies::pathFor(int recId, const QString& fileName) const
{
    if (folder.isEmpty())
        return QString();
    // The name comes from the book, which may have been made anywhere: nothing in it may name a folder.
    const QString safeName = AttachedFiles::withSafeCharacters(fileName);
    const QString prefix = QString::number(recId) + copiesSeparator;
    QString copyName = prefix + safeName;
    if (QFile::encodeName(copyName).size() > copiesNameBytes)
        copyName = copiesShortName(prefix, fileName, safeName);
    const QString path = folder + QLatin1Char('/') + copyName;
    if (QFileInfo(path).absolutePath() != QDir(folder).absolutePath())
        return QString();
    return path;
}

bool WorkingCopies::parseName(const QString& copyName, int* recId, QString* fileName)
{
    const int separator = copyName.indexOf(copiesSeparator);
    bool isNumber = false;
    const int id = separator > 0 ? copyName.left(separator).toInt(&isNumber) : 0;
    if (!isNumber || id < 1)
        return false;
    *recId = id;
    *fileName = copyName.mid(separator + 1);
    return true;
}

void WorkingCopies::unwatch(const QString& path)
{
    watcher->removePath(path);
}

void WorkingCopies::add(const QString& path, int recId, const QString& fileName)
{
    const QFileInfo written(path);
    copies.insert(path, Copy { recId, fileName, written.lastModified(), written.size() });
    if (!watcher->files().contains(path))
        watcher->addPath(path);
}

bool WorkingCopies::takeChange(const QString& path, Copy* changed)
{
    const QFileInfo copy(path);
    if (!copy.exists() || !copy.fileName().contains(copiesSeparator))
        return false;
    const auto known = copies.find(path);
    if (known == copies.end())
        return false;
    if (!watcher->files().contains(path))
        watcher->addPath(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    known->readTime = copy.lastModified();
    known->readSize = copy.size();
    *changed = *known;
    return true;
}

QStringList WorkingCopies::changedPaths() const
{
    QStringList changed;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        const QFileInfo copy(it.key());
        if (copy.exists() && (copy.lastModified() != it->readTime || copy.size() != it->readSize))
            changed << it.key();
    }
    return changed;
}

void WorkingCopies::remove(const QString& path)
{
    if (!copies.contains(path))
        return;
    watcher->removePath(path);
    copies.remove(path);
    QFile::remove(path);
}

void WorkingCopies::removeAll()
{
    const QStringList watched = watcher->files();
    if (!watched.isEmpty())
        watcher->removePaths(watched);
    copies.clear();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(copiesEntries, QDir::NoSort)) {
        if (entry.fileName() == BookFolder::thumbnailsFile || (entry.isDir() && !entry.isSymLink())
            || leftCopies.contains(entry.absoluteFilePath()) || keptCopies.contains(entry.absoluteFilePath()))
            continue;
        QFile::remove(entry.absoluteFilePath());
    }
}

QStringList WorkingCopies::takeLeftCopies()
{
    QStringList left;
    left.swap(leftCopies);
    return left;
}

void WorkingCopies::keep(const QString& path)
{
    keptCopies << path;
}
