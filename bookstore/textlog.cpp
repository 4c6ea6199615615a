// The trace log writer of Logger: one line per call, from any thread.
#include "textlog.h"
#include "bookformat.h"
#include "bookshell.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex textLogMutex;
QString textLogFolder;
} // namespace

void Logger::setTraceFolder(const QString& folder)
{
    QMutexLocker lock(&textLogMutex);
    textLogFolder = folder;
}

QString Logger::traceFolder()
{
    QMutexLocker lock(&textLogMutex);
    return textLogFolder.isEmpty() ? BookShell::instance()->programDir() : textLogFolder;
}

void Logger::writeTextLog(const QString& name, const QString& text)
{
    // A name is a book name, never a path: one that would reach outside the trace folder writes nothing.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".."))
        return;
    const QString path = QDir(traceFolder()).filePath(name + QStringLiteral(".log"));
    const QByteArray line = QDateTime::currentDateTime().toString(QLatin1String(BookFormat::traceStampFormat)).toUtf8()
        + QByteArrayLiteral("  ") + text.toUtf8() + QByteArrayLiteral("\r\n");

    // One lock for all threads, so the size check, the emptying and the append of one line are not interleaved.
    QMutexLocker lock(&textLogMutex);
    QFile file(path);
    const QIODevice::OpenMode mode = file.size() > traceSizeLimit ? QIODevice::WriteOnly | QIODevice::Truncate
                                                                  : QIODevice::WriteOnly | QIODevice::Append;
    if (!file.open(mode))
        return;
    file.write(line);
}
