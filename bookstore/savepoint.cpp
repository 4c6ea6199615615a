/*
 * Opens a named savepoint on construction and ends it through release or rollback, whichever
 * succeeds first. The active flag ties them together: it is set only when SAVEPOINT ran, and once
 * it is cleared further calls and the destructor do nothing. A failed release leaves it set, so
 * the destructor still undoes the work.
 */
#include "savepoint.h"
#include "engineaside.h"
#include "rowreader.h"
#include <QByteArray>
#include <QSqlError>
#include <QSqlQuery>
#include <sqlite3.h>

Savepoint::Savepoint(const QSqlDatabase& database, const QString& name) : database(database)
{
    QString escaped = name;
    // Doubling the quotes keeps the name one identifier: a"b becomes "a""b".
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

bool Savepoint::release(const std::function<void()>& meanwhile)
{
    sqlite3* engine = RowReader::engineOf(database);
    // The plain release also covers the inactive case and returns false for it.
    if (!isActive || !meanwhile || !engine)
        return release();
    const QByteArray statement = (QStringLiteral("RELEASE ") + quotedName).toUtf8();
    const int rc = EngineAside::run(
        [engine, &statement] { return sqlite3_exec(engine, statement.constData(), nullptr, nullptr, nullptr); },
        meanwhile);
    if (rc != SQLITE_OK) {
        errorText = QString::fromUtf8(sqlite3_errmsg(engine));
        return false;
    }
    isActive = false;
    return true;
}

void Savepoint::rollback()
{
    if (!isActive)
        return;
    // Cleared before the statements run, so rollback is tried once even if they fail. Their errors
    // are not stored, which keeps the message of an earlier failed release.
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
