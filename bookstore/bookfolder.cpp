#include "bookfolder.h"
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace BookFolder {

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
