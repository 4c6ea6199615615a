#pragma once
// Book and connection folders of a books folder for the catalogue's tests. Header only; a test that includes it
// links the book store and storage itself.
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "tests/support/testbook.h"
#include <QDir>
#include <QSettings>
#include <QVariantMap>

namespace BookFolders {

// A book folder a test makes for itself, gone with the test, also when it fails.
struct TempFolder
{
    explicit TempFolder(const QString& path) : path(path) { QDir(path).removeRecursively(); }
    ~TempFolder() { QDir(path).removeRecursively(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    QString path;
};

inline QString folder(const QString& books, const QString& name)
{
    return QDir(books).filePath(name);
}

// A book with its settings `values` and a database of one record (and `hidden` hidden ones, each with a
// child); a password makes it a protected book.
inline bool makeBook(const QString& books, const QString& name, const QVariantMap& values, int hidden = 0,
    const QString& password = QString())
{
    QDir(books).mkpath(name);
    bool isMade = false;
    {
        QSqlDatabase db = TestBook::create(BookFolder::databasePath(folder(books, name)), "folder-maker", password);
        isMade = db.isOpen() && TestBook::addRecord(db, 0, 1, "first record") > 0;
        for (int i = 0; i < hidden && isMade; ++i) {
            const qint64 id = TestBook::addRecord(db, 0, i + 2, "hidden record", 1);
            isMade = id > 0 && TestBook::addRecord(db, id, 1, "child of hidden") > 0;
        }
        db.close();
    }
    TestBook::drop("folder-maker");
    QSettings ini(BookFolder::settingsPath(folder(books, name)), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), it.value());
    return isMade;
}

inline void makeConnection(const QString& books, const QString& name, const QString& login, const QString& password)
{
    QDir(books).mkpath(name);
    QSettings ini(BookFolder::settingsPath(folder(books, name)), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
    ini.setValue(BookFolder::PropertyKey::Login, login);
    ini.setValue(BookFolder::PropertyKey::Dw, SecretKeeper::protect(password));
}

inline QVariant stored(const QString& books, const QString& name, QLatin1String key)
{
    return QSettings(BookFolder::settingsPath(folder(books, name)), QSettings::IniFormat).value(key);
}

// The values of the records of a book, in id order.
inline QStringList records(const QString& books, const QString& name, const QString& password = QString())
{
    QStringList values;
    {
        QSqlDatabase db
            = TestBook::connection(BookFolder::databasePath(folder(books, name)), "folder-reader", password);
        if (db.open())
            values = TestBook::column(db, "SELECT value FROM tMain ORDER BY id");
        db.close();
    }
    TestBook::drop("folder-reader");
    return values;
}

} // namespace BookFolders
