#include "ksqliteconnectoptions.h"
#include <QStringList>

namespace {
const QLatin1String connectOptionBusyTimeout("QSQLITE_BUSY_TIMEOUT=");
const QLatin1String connectOptionUpdateKey("QSQLITE_UPDATE_KEY=");
const QLatin1String connectOptionReadOnly("QSQLITE_OPEN_READONLY");
const QLatin1String connectOptionUri("QSQLITE_OPEN_URI");
const QLatin1String connectOptionSharedCache("QSQLITE_ENABLE_SHARED_CACHE");
const QLatin1String connectOptionCreateKey("QSQLITE_CREATE_KEY");
const QLatin1String connectOptionRemoveKey("QSQLITE_REMOVE_KEY");
const QChar connectOptionSeparator(QLatin1Char(';'));
const QChar connectOptionBlank(QLatin1Char(' '));

QString connectOptionWithoutBlanks(QString text)
{
    return text.remove(connectOptionBlank);
}

// Whether `part` (blanks removed) is one of the options, so that a ";" before it ends a new key.
bool connectOptionIsKnown(const QString& part)
{
    return part.startsWith(connectOptionBusyTimeout) || part.startsWith(connectOptionUpdateKey)
        || part == connectOptionReadOnly || part == connectOptionUri || part == connectOptionSharedCache
        || part == connectOptionCreateKey || part == connectOptionRemoveKey;
}

// The new key runs to the end of the text, so a password may hold ";"; only a ";" followed by another
// option ends it early (an update option followed by QSQLITE_REMOVE_KEY, say).
int connectOptionKeyEnd(const QString& text, int keyStart)
{
    for (int separator = text.indexOf(connectOptionSeparator, keyStart); separator >= 0;
         separator = text.indexOf(connectOptionSeparator, separator + 1)) {
        const int next = text.indexOf(connectOptionSeparator, separator + 1);
        const QString following
            = connectOptionWithoutBlanks(text.mid(separator + 1, next < 0 ? -1 : next - separator - 1));
        if (connectOptionIsKnown(following))
            return separator;
    }
    return text.size();
}
} // namespace

KSqliteConnectOptions KSqliteConnectOptions::parse(const QString& text)
{
    KSqliteConnectOptions options;
    // Visit the options one after another; a new key is cut out whole, blanks and ";" included.
    int position = 0;
    while (position <= text.size()) {
        int end = text.indexOf(connectOptionSeparator, position);
        if (end < 0)
            end = text.size();
        const QString part = connectOptionWithoutBlanks(text.mid(position, end - position));
        if (part.startsWith(connectOptionUpdateKey)) {
            // Blanks are not part of the option name, so the first "=" of the part ends it.
            const int keyStart = text.indexOf(QLatin1Char('='), position) + 1;
            end = connectOptionKeyEnd(text, keyStart);
            options.newKey = text.mid(keyStart, end - keyStart);
            options.keyOperation = KeyOperation::Update;
        } else if (part.startsWith(connectOptionBusyTimeout)) {
            bool isNumber = false;
            const int timeout = part.mid(connectOptionBusyTimeout.size()).toInt(&isNumber);
            if (isNumber)
                options.busyTimeout = timeout;
        } else if (part == connectOptionReadOnly) {
            options.isReadOnly = true;
        } else if (part == connectOptionUri) {
            options.isUri = true;
        } else if (part == connectOptionSharedCache) {
            options.hasSharedCache = true;
        } else if (part == connectOptionCreateKey) {
            options.keyOperation = KeyOperation::Create;
        } else if (part == connectOptionRemoveKey) {
            options.keyOperation = KeyOperation::Remove;
        }
        position = end + 1;
    }
    return options;
}
