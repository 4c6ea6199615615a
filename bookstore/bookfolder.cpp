/*
 * Finds the program folder and derives from a book's folder the paths of its settings file and
 * database, by which a book is recognised and its kind read. Nothing is cached, so each call looks
 * at the environment or the disk again. Only programFolder creates folders: the override or the
 * data folder it is about to return.
 */
#include "bookfolder.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const char bookFolderDataFolderName[] = "Pelvanor";
}

namespace BookFolder {

QString programFolder()
{
    const QString overridden = qEnvironmentVariable(programFolderVariable);
    if (!overridden.isEmpty()) {
        QDir().mkpath(overridden);
        // A relative override is resolved against the current directory at the time of the call,
        // so callers get an absolute path.
        return QDir::cleanPath(QFileInfo(overridden).absoluteFilePath());
    }
    const QString executableFolder = QCoreApplication::applicationDirPath();
    if (!executableFolder.isEmpty() && QFileInfo(executableFolder).isWritable())
        return executableFolder;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
        + QLatin1String(bookFolderDataFolderName);
    QDir().mkpath(dataFolder);
    return dataFolder;
}

QString settingsPath(const QString& folder)
{
    return QDir(folder).filePath(settingsFile);
}

QString databasePath(const QString& folder)
{
    return QDir(folder).filePath(databaseFile);
}

bool holdsEntry(const QString& folder)
{
    return QFileInfo::exists(settingsPath(folder)) || QFileInfo::exists(databasePath(folder));
}

bool isWorkFolder(const QString& name)
{
    return name == importFolder || name == exportFolder;
}

int kind(const QString& folder)
{
    const QString path = settingsPath(folder);
    if (!QFileInfo::exists(path))
        return int(BookKind::Personal);
    return QSettings(path, QSettings::IniFormat).value(PropertyKey::Type, int(BookKind::Personal)).toInt();
}

} // namespace BookFolder
