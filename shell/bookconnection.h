#pragma once
#include <QString>

// Connection names of the books opened in this process. A book's folder name is free text, so the bare
// name could meet one of the program's own connections ("dbExport", "db_opt", an activity log's UUID);
// a "/" never occurs in a folder name, so names with it as a separator cannot collide with anything.
namespace BookConnection {
QString name(const QString& bookName);
// The attachments box's thumbnail database in the book folder's "_files".
QString thumbsName(const QString& bookName);
} // namespace BookConnection
