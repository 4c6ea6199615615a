#pragma once
#include <QObject>
#include <QString>

// Cleans a book: deletes its hidden records with their branches, the attached files of records that are gone, and
// compacts the file, under the busy overlay.
class DBOptimizer : public QObject
{
public:
    explicit DBOptimizer(QObject* parent = nullptr);
    ~DBOptimizer() override;

    // True when the book was opened, purged as asked and compacted. `password` opens a protected book.
    bool optimize(const QString& bookName, bool removeHidden, const QString& password = QString());
    // Why the last optimize() failed, as the user is told it; empty after one that succeeded.
    QString errorText() const { return lastError; }

    // Pause before the purge, so the overlay's text is seen; tests set 0.
    int purgePauseMs;

    static const QString connectionName;

private:
    QString lastError;
};
