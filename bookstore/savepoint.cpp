#include "savepoint.h"
#include <QSqlError>
#include <QSqlQuery>

Savepoint::Savepoint(const QSqlDatabase& database, const QString& name) : database(database)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    quotedName = QLatin1Char('"') + escaped + QLatin1Char('"');
    // A closed connection holds no transaction to mark; nothing is run on it.
    isActive = this->database.isOpen() && run(QStringLiteral("SAVEPOINT ") + quotedName);
}

Savepoint::~Savepoint()
{
    rollback();
}

bool Savepoint::release()
{
    if (!isActive)
        return false;
    if (!run(QStringLiteral("RELEASE ") + quotedName))
        return false;
    isActive = false;
    return true;
}

void Savepoint::rollback()
{
    if (!isActive)
        return;
    isActive = false;
    // ROLLBACK TO keeps the savepoint open; the RELEASE after it ends it without writing anything.
    QSqlQuery query(database);
    query.exec(QStringLiteral("ROLLBACK TO ") + quotedName);
    query.exec(QStringLiteral("RELEASE ") + quotedName);
}

bool Savepoint::run(const QString& statement)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    errorText = query.lastError().text();
    return false;
}
