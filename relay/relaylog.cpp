/*
 * Puts the time before each line and sends it to the sink if one is set, else to the open file,
 * else to the standard error stream. The notices of reopen() take the same way, so they land
 * wherever lines go at that moment.
 */
#include "relaylog.h"
#include <QDateTime>
#include <cstdio>

namespace {
const QString logTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
}

RelayLog::RelayLog() = default;

bool RelayLog::openFile(const QString& path)
{
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void RelayLog::reopen(const QString& why)
{
    // The name stays set even after a failed opening, so a later call tries it again.
    const QString path = file.fileName();
    if (path.isEmpty() || sink) {
        write(QStringLiteral("%1: no log file to open again").arg(why));
        return;
    }
    // Written before the close, to be the old file's last line.
    write(QStringLiteral("%1: the log file is closed and opened again").arg(why));
    file.close();
    if (!openFile(path)) {
        write(QStringLiteral("%1: the log file cannot be opened again; logging to the standard error stream").arg(why));
        return;
    }
    write(QStringLiteral("%1: the log file is opened again").arg(why));
}

void RelayLog::write(const QString& text)
{
    const QString line = QDateTime::currentDateTime().toString(logTimeFormat) + QLatin1String("  ") + text;
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (file.isOpen()) {
        file.write(bytes);
        // Flushed line by line, so a crash of the process loses no line already written.
        file.flush();
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
