#pragma once
#include "bookproperties.h"
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The books and connections of the books folder with their properties, as the catalogue lists them. Each
// folder that holds a settings file or a database is one entry, named after the folder; the work folders are
// never entries. Reading gives a folder that has only a database its settings file as a personal book.
class BookTables
{
public:
    // One entry of the list, in list order.
    struct Entry
    {
        QString name;
        int kind = 0;
    };

    // Reads the whole books folder into new tables: entries in the order of names (NameOrder), hidden folders
    // left out.
    static BookTables read(const QString& booksPath);
    // The folders of the books folder, work folders included, hidden ones not, in the order in which the
    // catalogue and the book buttons show them (NameOrder).
    static QStringList folderNames(const QString& booksPath);
    // The names of every folder of the books folder, work folders included, hidden ones not, in name order:
    // the names a new book or connection cannot take.
    static QStringList existingNames(const QString& booksPath);

    // The personal and network books by folder name.
    QHash<QString, bookOwn> ownBooks;
    QHash<QString, bookRemote> connections;
    // The network books that start automatically, each with whether its key is set.
    QMap<QString, bool> autoStartBooks;
    QList<Entry> entries;
};
