#pragma once
// Plain files for tests: written with their folders, read back whole.
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestFiles {

inline bool write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The content, or "<missing>" when the file cannot be read.
inline QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace TestFiles
