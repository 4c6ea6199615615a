#pragma once
#include "sqlcachedresult.h"
#include <QPointer>
#include <QSqlRecord>
#include <sqlite3.h>

class KSqliteDriver;

// One statement of a KSQLITE connection: prepares it, binds the query's values, steps it and hands the
// rows to the row cache. The first row is fetched ahead by exec, so errors that only the first step
// reports (constraints among them) make exec fail.
class SQLiteResult : public SqlCachedResult
{
public:
    explicit SQLiteResult(const KSqliteDriver* driver);
    ~SQLiteResult() override;

    QVariant handle() const override;

    // The driver closes its connection: the statement goes, the rows already cached stay readable.
    void releaseStatement();

protected:
    bool exec() override;
    bool prepare(const QString& query) override;
    bool reset(const QString& query) override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    void virtual_hook(int id, void* data) override;
    void detachFromResultSet() override;
    bool gotoNext(QVector<QVariant>& values, int index) override;

private:
    bool fetchRow(QVector<QVariant>& values, int index, bool initial);
    void readColumns(bool emptyResult);
    void storeRow(QVector<QVariant>& values, int index);
    void clearStatement();
    void finalizeStatement();
    bool bindValues(const QVector<QVariant>& values);
    bool hasOnlyCommentsAfter(const void* tail);
    void setStatementError(const QString& text, int code, const QString& databaseText);

    QPointer<KSqliteDriver> owner;
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    bool prefetchedStatus = false;
    bool prefetchPending = false;
    QSqlRecord columns;
    QVector<QVariant> firstRow;
    // The engine reads bound texts and blobs in place until the statement is rebound or finalized;
    // these keep them alive that long.
    QVector<QVariant> keptValues;
    QVector<QString> keptTexts;
};

// handle() carries the engine handle under this type name.
Q_DECLARE_OPAQUE_POINTER(sqlite3_stmt*)
Q_DECLARE_METATYPE(sqlite3_stmt*)
