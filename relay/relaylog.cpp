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
        file.flush();
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
