#pragma once
#include <QSqlDatabase>
#include <QString>

// One all-or-nothing unit of a request. A savepoint rather than BEGIN, so that it also nests inside a
// transaction the connection's owner may hold. Rolled back unless committed.
class GermTransaction
{
public:
    explicit GermTransaction(const QSqlDatabase& database);
    ~GermTransaction();
    GermTransaction(const GermTransaction&) = delete;
    GermTransaction& operator=(const GermTransaction&) = delete;

    bool begin();
    bool commit();
    void rollback();
    QString errorText() const { return lastErrorText; }

private:
    bool run(const QString& statement);

    QSqlDatabase database;
    bool isActive = false;
    QString lastErrorText;
};
