/*
 * Builds connection names by prefixing: book "Notes" gives "book/Notes" and "book/Notes/_thumbs".
 */
#include "bookconnection.h"

QString BookConnection::name(const QString& bookName)
{
    return QStringLiteral("book/") + bookName;
}

QString BookConnection::thumbsName(const QString& bookName)
{
    return QStringLiteral("book/") + bookName + QStringLiteral("/_thumbs");
}
