#pragma once
#include <QList>
#include <QSqlDriver>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QVariant>
#include <sqlite3.h>

class SQLiteResult;

// The Qt SQL driver "KSQLITE": SQLite connections whose pages are encrypted under the connection's
// password, with the password created, changed or removed through connect options, and the Unicode
// SQL functions installed on every connection.
class KSqliteDriver : public QSqlDriver
{
    Q_OBJECT
    friend class SQLiteResult;

public:
    explicit KSqliteDriver(QObject* parent = nullptr);
    // Adopts a connection that is already open.
    explicit KSqliteDriver(sqlite3* connection, QObject* parent = nullptr);
    ~KSqliteDriver() override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    QStringList tables(QSql::TableType type) const override;
    QSqlIndex primaryIndex(const QString& table) const override;
    QSqlRecord record(const QString& table) const override;
    QString escapeIdentifier(const QString& identifier, IdentifierType type) const override;
    QVariant handle() const override;
    bool hasFeature(DriverFeature feature) const override;
    void close() override;
    QSqlResult* createResult() const override;
    bool open(const QString& db, const QString& user, const QString& password, const QString& host, int port,
        const QString& connOpts) override;

private:
    bool runTransactionStatement(const char* statementText, const QString& failureText);
    bool failOpen(const QString& driverText, const QString& databaseText);
    bool changeKey(const QByteArray& newKey, bool hasNewKey);
    QSqlIndex describeTable(const QString& table, bool onlyPrimaryKey) const;

    sqlite3* connection = nullptr;
    // Results made on this driver; close finalizes their statements before it closes the connection.
    mutable QList<SQLiteResult*> results;
};

// The column description of `table` (all columns, or those of the primary key only), read with
// PRAGMA table_info through `query`.
QSqlIndex tableInfo(QSqlQuery& query, const QString& table, bool onlyPrimaryKey);

// The value type of a column of that declared type.
QVariant::Type sqliteTypeToVariant(const QString& declaredType);

// Makes "KSQLITE" known to QSqlDatabase in this process; calling it again changes nothing.
void registerKSqliteDriver();

// handle() carries the engine handle under this type name.
Q_DECLARE_OPAQUE_POINTER(sqlite3*)
Q_DECLARE_METATYPE(sqlite3*)
