/*
 * Lists the books folder and sorts each entry into own books or connections by its stored kind.
 * The tables are a snapshot, and later changes on disk need a new read. Reading can also write,
 * because a missing kind is stored before it is used.
 */
#include "booktables.h"
#include "bookfolder.h"
#include "storage/nameorder.h"
#include <QDir>
#include <QFileInfo>
#include <QSettings>

QStringList BookTables::folderNames(const QString& booksPath)
{
    QStringList names = QDir(booksPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    NameOrder::sort(names);
    return names;
}

BookTables BookTables::read(const QString& booksPath)
{
    using namespace BookFolder;
    BookTables tables;
    const QDir books(booksPath);
    for (const QString& name : folderNames(booksPath)) {
        if (isWorkFolder(name))
            continue;
        const QString folder = books.filePath(name);
        const QString ini = BookFolder::settingsPath(folder);
        if (!QFileInfo::exists(ini)) {
            if (!QFileInfo::exists(BookFolder::databasePath(folder)))
                continue;
        }
        {
            // A book without its kind is personal, and is written so; a folder with only a database as well.
            QSettings settings(ini, QSettings::IniFormat);
            // The settings object lives only in this block: its destructor writes the new kind to
            // disk before the calls below open the file by themselves.
            if (!settings.contains(PropertyKey::Type))
                settings.setValue(PropertyKey::Type, int(BookKind::Personal));
        }
        const int kind = BookFolder::kind(folder);
        if (kind == int(BookKind::Connection)) {
            tables.connections.insert(name, BookProperties::readConnection(booksPath, name));
        } else {
            const bookOwn book = BookProperties::readBook(booksPath, name);
            tables.ownBooks.insert(name, book);
            // readBook takes a missing "AutoStart" as true, so a network book without that key is
            // listed here. One without a key of its own is listed too, with false.
            if (kind == int(BookKind::Network) && book.autoStart)
                tables.autoStartBooks.insert(name, !book.key.isEmpty());
        }
        tables.entries.append({ name, kind });
    }
    return tables;
}

QStringList BookTables::existingNames(const QString& booksPath)
{
    return QDir(booksPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}
