#include "hostoptions.h"
#include <QSettings>

namespace {
const QString hostOptionsMaxFrameKey = QStringLiteral("Host/MaxFrameMiB");
// A QByteArray holds at most 2 GiB; a frame and its buffers must stay well within it.
constexpr quint32 hostOptionsLargestFrameMiB = 1024u;
} // namespace

QDateTime HostOptions::now() const
{
    return clock ? clock() : QDateTime::currentDateTime();
}

QList<QHostAddress> HostOptions::addresses() const
{
    if (localAddresses)
        return localAddresses();
    return LocalAddresses::interfaceAddresses(isLoopbackReported);
}

HostOptions HostOptions::fromProgramSettings(const QString& iniPath)
{
    HostOptions options;
    const QSettings ini(iniPath, QSettings::IniFormat);
    bool isNumber = false;
    const uint mib = ini.value(hostOptionsMaxFrameKey).toUInt(&isNumber);
    if (isNumber && mib > 0 && mib <= hostOptionsLargestFrameMiB) {
        options.maxFrame = mib * bytesPerMiB;
        options.maxContentSize = mib * bytesPerMiB;
    }
    return options;
}
