#pragma once
#include <QSqlDatabase>
#include <QString>
#include <functional>

// One all-or-nothing unit of work. A savepoint rather than BEGIN, so that it nests inside a transaction the
// connection's owner may hold and acts as one when there is none. Rolled back unless released.
class Savepoint
{
public:
    Savepoint(const QSqlDatabase& database, const QString& name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    bool isOpen() const { return isActive; }
    QString error() const { return errorText; }
    bool release();
    // The same, the commit (of many pages, when this savepoint is the transaction) run aside while `meanwhile` is
    // called in turns (EngineAside).
    bool release(const std::function<void()>& meanwhile);
    void rollback();

private:
    bool run(const QString& statement);

    QSqlDatabase database;
    QString quotedName;
    QString errorText;
    bool isActive = false;
};
