#pragma once
#include "bookstore/bookarchive.h"
#include <QString>

class DBManager;

// The copy of a served book's database for an archive, taken by its host through the connection that holds
// the book (HostBookTask), between two requests. A host that is stopping or ends meanwhile gives HostStopped,
// never a part of a copy.
class HostBookCopy
{
public:
    // `host` must live when this is called: one the caller stops itself, never one that may end by itself.
    static BookArchive::Result take(DBManager* host, const QString& copyPath);
};
