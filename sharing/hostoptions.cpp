/*
 * Builds a host's options from the defaults and an INI file, and supplies the time and addresses
 * from an injected function or else from the system. Each setting passes through one range check,
 * and a value that fails it leaves the default in place without an error.
 */
#include "hostoptions.h"
#include <QSettings>
#include <optional>

namespace {
const QString hostOptionsMaxFrameKey = QStringLiteral("Host/MaxFrameMiB");
const QString hostOptionsPendingKey = QStringLiteral("Host/MaxPendingLogins");
const QString hostOptionsPendingPerAddressKey = QStringLiteral("Host/MaxPendingLoginsPerAddress");
const QString hostOptionsFreeFailuresKey = QStringLiteral("Host/FreeLoginFailures");
const QString hostOptionsLoginDelayKey = QStringLiteral("Host/MaxLoginDelaySeconds");
const QString hostOptionsClientContentKey = QStringLiteral("Host/MaxClientContentMiB");
const QString hostOptionsHostContentKey = QStringLiteral("Host/MaxHostContentMiB");
const QString hostOptionsUnsentKey = QStringLiteral("Host/MaxUnsentMiB");
// A QByteArray holds at most 2 GiB; a frame and its buffers must stay well within it.
constexpr quint32 hostOptionsLargestFrameMiB = 1024u;
// Beyond these the values protect nothing any more.
constexpr uint hostOptionsLargestCount = 100000u;
constexpr uint hostOptionsLargestDelaySeconds = 3600u;
// This is 1 TiB, or 2^40 bytes, which is why the budgets are widened to qint64 before they are
// multiplied.
constexpr uint hostOptionsLargestBudgetMiB = 1024u * 1024u;
constexpr int hostOptionsMsPerSecond = 1000;

// The setting as a number from `least` to `most`; absent or anything else: nothing.
std::optional<uint> hostOptionsNumber(const QSettings& ini, const QString& key, uint least, uint most)
{
    bool isNumber = false;
    const uint value = ini.value(key).toUInt(&isNumber);
    // The flag tells an absent setting from a real 0, which matters where `least` is 0. Text such
    // as "-1" or "12.5" does not convert and counts as absent.
    if (!isNumber || value < least || value > most)
        return std::nullopt;
    return value;
}
} // namespace

QDateTime HostOptions::now() const
{
    return clock ? clock() : QDateTime::currentDateTime();
}

QList<QHostAddress> HostOptions::addresses() const
{
    // A provider's list is returned as it is; isLoopbackReported affects the interface addresses
    // only.
    if (localAddresses)
        return localAddresses();
    return LocalAddresses::interfaceAddresses(isLoopbackReported);
}

HostOptions HostOptions::fromProgramSettings(const QString& iniPath)
{
    HostOptions options;
    const QSettings ini(iniPath, QSettings::IniFormat);
    // The largest value, 1024 MiB, gives 1073741824 bytes, which still fits a quint32.
    if (const auto mib = hostOptionsNumber(ini, hostOptionsMaxFrameKey, 1, hostOptionsLargestFrameMiB)) {
        options.maxFrame = *mib * bytesPerMiB;
        options.maxContentSize = *mib * bytesPerMiB;
    }
    // One content of the frame limit must always fit a client's budget unless that is set.
    options.maxClientContent = options.maxContentSize;
    if (const auto count = hostOptionsNumber(ini, hostOptionsPendingKey, 1, hostOptionsLargestCount))
        options.maxPendingLogins = int(*count);
    if (const auto count = hostOptionsNumber(ini, hostOptionsPendingPerAddressKey, 1, hostOptionsLargestCount))
        options.maxPendingLoginsPerAddress = int(*count);
    // Zero is accepted here, unlike for the other settings: no failure is then free.
    if (const auto count = hostOptionsNumber(ini, hostOptionsFreeFailuresKey, 0, hostOptionsLargestCount))
        options.freeLoginFailures = int(*count);
    // The least value, 1 s, gives 1000 ms and so stays above the default first delay of 500 ms.
    if (const auto seconds = hostOptionsNumber(ini, hostOptionsLoginDelayKey, 1, hostOptionsLargestDelaySeconds))
        options.maxLoginDelayMs = int(*seconds) * hostOptionsMsPerSecond;
    // This must follow the assignment from maxContentSize above, or the configured budget would be
    // overwritten.
    if (const auto mib = hostOptionsNumber(ini, hostOptionsClientContentKey, 1, hostOptionsLargestBudgetMiB))
        options.maxClientContent = qint64(*mib) * bytesPerMiB;
    if (const auto mib = hostOptionsNumber(ini, hostOptionsHostContentKey, 1, hostOptionsLargestBudgetMiB))
        options.maxHostContent = qint64(*mib) * bytesPerMiB;
    if (const auto mib = hostOptionsNumber(ini, hostOptionsUnsentKey, 1, hostOptionsLargestBudgetMiB))
        options.maxUnsentBytes = qint64(*mib) * bytesPerMiB;
    return options;
}
