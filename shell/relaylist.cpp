/*
 * Reads the relay setting into a list of enciphered IPv4 addresses and supplies the function that
 * deciphers an entry.
 */
#include "relaylist.h"
#include "encipheredtexts.h"
#include <QHostAddress>
#include <QSettings>

QStringList RelayList::read(const QString& iniPath, StringCipher& cipher)
{
    const QSettings ini(iniPath, QSettings::IniFormat);
    const QVariant stored = ini.value(QLatin1String(hostsKey));
    // An unquoted list with commas reads as a list, a single address as a text.
    const QStringList texts = stored.type() == QVariant::StringList
        ? stored.toStringList()
        : stored.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList entries;
    for (const QString& text : texts) {
        const QString address = text.trimmed();
        const QHostAddress parsed(address);
        if (parsed.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        entries << cipher.encryptText(parsed.toString());
    }
    if (entries.isEmpty())
        entries << QString::fromLatin1(EncipheredTexts::relayHost);
    return entries;
}

std::function<QString(const QString&)> RelayList::decipherer(const StringCipher& cipher)
{
    // The lambda owns a copy of the cipher, so it may outlive the caller's. Copying the returned
    // function copies that cipher too.
    return [own = cipher](const QString& entry) mutable { return own.decryptText(entry); };
}
