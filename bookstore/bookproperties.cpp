#include "bookproperties.h"
#include "bookfolder.h"
#include "secretkeeper.h"
#include <QDir>
#include <QSettings>
#include <algorithm>

namespace {
QString revealed(const QSettings& ini, QLatin1String key)
{
    return SecretKeeper::reveal(ini.value(key).toByteArray());
}
} // namespace

QString BookProperties::settingsPath(const QString& booksPath, const QString& name)
{
    return BookFolder::settingsPath(QDir(booksPath).filePath(name));
}

bookOwn BookProperties::readBook(const QString& booksPath, const QString& name)
{
    using namespace BookFolder;
    const QSettings ini(settingsPath(booksPath, name), QSettings::IniFormat);
    bookOwn book;
    book.name = name;
    book.type = ini.value(PropertyKey::Type, int(BookKind::Personal)).toInt();
    book.key = revealed(ini, PropertyKey::Key);
    book.checkEvents = ini.value(PropertyKey::CheckEvents, false).toBool();
    book.autoArchive = ini.value(PropertyKey::AutoArchive, 0).toInt();
    book.autoStart = ini.value(PropertyKey::AutoStart, true).toBool();
    book.onChange = ini.value(PropertyKey::OnChange, 0).toInt();
    book.storage = ini.value(PropertyKey::Storage, 1).toInt();
    const int inactivity = ini.contains(PropertyKey::Inactivity) ? ini.value(PropertyKey::Inactivity).toString().toInt()
                                                                 : listedInactivity;
    book.inactivity = quint16(std::clamp(inactivity, minimumInactivity, maximumInactivity));
    return book;
}

bookOwn BookProperties::readHostedBook(const QString& booksPath, const QString& name)
{
    using namespace BookFolder;
    const QSettings ini(settingsPath(booksPath, name), QSettings::IniFormat);
    bookOwn book;
    book.name = name;
    book.type = ini.value(PropertyKey::Type, 0).toInt();
    book.key = revealed(ini, PropertyKey::Key);
    book.onChange = ini.value(PropertyKey::OnChange, 0).toInt();
    if (ini.contains(PropertyKey::Inactivity)) {
        // Taken as the 16-bit number the member holds, so a negative text wraps to a large one.
        const auto minutes = quint16(ini.value(PropertyKey::Inactivity).toString().toInt());
        book.inactivity = minutes == 0 ? quint16(minimumInactivity) : std::min(minutes, quint16(maximumInactivity));
    }
    return book;
}

bookRemote BookProperties::readConnection(const QString& booksPath, const QString& name)
{
    const QSettings ini(settingsPath(booksPath, name), QSettings::IniFormat);
    return bookRemote { name, ini.value(BookFolder::PropertyKey::Login).toString(),
        revealed(ini, BookFolder::PropertyKey::Dw) };
}
