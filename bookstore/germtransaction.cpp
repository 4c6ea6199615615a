/*
 * Runs a request's statements inside one savepoint: begin opens it, commit releases it, and
 * rollback, which the destructor calls too, undoes it if it is still open.
 */
#include "germtransaction.h"
#include <QSqlError>
#include <QSqlQuery>

GermTransaction::GermTransaction(const QSqlDatabase& database) : database(database) { }

GermTransaction::~GermTransaction()
{
    rollback();
}

bool GermTransaction::begin()
{
    isActive = run(QStringLiteral("SAVEPOINT germ_request"));
    return isActive;
}

bool GermTransaction::commit()
{
    if (!isActive)
        return false;
    // A failed RELEASE leaves the savepoint open, so it is undone while isActive is still true.
    if (!run(QStringLiteral("RELEASE SAVEPOINT germ_request"))) {
        rollback();
        return false;
    }
    isActive = false;
    return true;
}

void GermTransaction::rollback()
{
    if (!isActive)
        return;
    isActive = false;
    // ROLLBACK TO keeps the savepoint open; the RELEASE after it ends it without writing anything.
    QSqlQuery query(database);
    // Not sent through run, so lastErrorText keeps the error that led here.
    query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT germ_request"));
    query.exec(QStringLiteral("RELEASE SAVEPOINT germ_request"));
}

bool GermTransaction::run(const QString& statement)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    lastErrorText = query.lastError().text();
    return false;
}
