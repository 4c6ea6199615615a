/*
 * Maps the settings file of a book or connection to plain structs and back. Keys and passwords
 * pass through SecretKeeper in both directions, so the structs hold clear text and the file the
 * protected form. The two book readers fill missing values differently, one for the catalogue and
 * one for the host, so a change to one default does not reach the other. Readers and writers do
 * not check names; nameProblem does that separately.
 */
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

// Characters that Windows refuses in a file name, "/" included; books are copied between systems in archives.
const QString propertiesUnsafeCharacters = QStringLiteral("<>:\"/\\|?*");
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
    // Limited before the cast to 16 bits, so -5 gives 1 and 1000 gives 720. A text that is no
    // number reads 0 and so gives 1, while a missing key gives 30.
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
    // Without the key the struct's own default of 60 stays, not the 30 that readBook gives.
    if (ini.contains(PropertyKey::Inactivity)) {
        // Taken as the 16-bit number the member holds, so a negative text wraps to a large one.
        const auto minutes = quint16(ini.value(PropertyKey::Inactivity).toString().toInt());
        // A stored -1 arrives as 65535 and gives 720, where readBook gives 1. Zero is raised to 1.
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

bool BookProperties::writeBook(const QString& folder, const bookOwn& book)
{
    using namespace BookFolder;
    QSettings ini(BookFolder::settingsPath(folder), QSettings::IniFormat);
    ini.setValue(PropertyKey::Type, book.type);
    ini.setValue(PropertyKey::Key, SecretKeeper::protect(book.key));
    ini.setValue(PropertyKey::CheckEvents, book.checkEvents);
    ini.setValue(PropertyKey::AutoStart, book.autoStart);
    ini.setValue(PropertyKey::AutoArchive, book.autoArchive);
    ini.setValue(PropertyKey::OnChange, book.onChange);
    ini.setValue(PropertyKey::Inactivity, int(book.inactivity));
    // Values set above may still be only in memory; sync writes them out, so that status can
    // report a failed write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// "Type" has to be stored as Connection by other means: BookTables::read takes a folder whose file
// lacks it for a personal book and writes that kind into it.
bool BookProperties::writeConnection(const QString& folder, const bookRemote& connection)
{
    using namespace BookFolder;
    QSettings ini(BookFolder::settingsPath(folder), QSettings::IniFormat);
    ini.setValue(PropertyKey::Name, connection.name);
    ini.setValue(PropertyKey::Login, connection.login);
    ini.setValue(PropertyKey::Dw, SecretKeeper::protect(connection.password));
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool BookProperties::isUsableName(const QString& name)
{
    return nameProblem(name) == NameProblem::None;
}

// The first rule broken is the one reported, so ".a:b" gives LeadingDot although the colon is
// refused too. The leading-dot rule also covers "." and "..".
BookProperties::NameProblem BookProperties::nameProblem(const QString& name)
{
    if (name.isEmpty())
        return NameProblem::Empty;
    if (name.startsWith(QLatin1Char('.')))
        return NameProblem::LeadingDot;
    if (BookFolder::isWorkFolder(name))
        return NameProblem::WorkFolder;
    // Counted in bytes, not characters: 128 letters "é" take 256 bytes in UTF-8 and are refused.
    if (name.toUtf8().size() > maximumNameBytes)
        return NameProblem::TooLong;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || propertiesUnsafeCharacters.contains(c))
            return NameProblem::RefusedCharacter;
    }
    return NameProblem::None;
}

QString BookProperties::refusedNameCharacters()
{
    return propertiesUnsafeCharacters;
}
