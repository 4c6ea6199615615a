/*
 * Runs SQL on a book file through a short-lived named Qt connection, and flattens a tree model
 * into lines of text that can be compared. The connection is opened, used and removed within one
 * call of run, so calls must not be nested.
 */
#include "benchbookfile.h"
#include "bookstore/bookfolder.h"
#include <QAbstractItemModel>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {
const char benchFileConnection[] = "bench-book-file";
} // namespace

namespace BenchBookFile {

bool run(const QString& path, const QStringList& statements, QStringList* column)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QLatin1String(benchFileConnection));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        // After the first failure ok stays false and the remaining statements are skipped.
        for (const QString& statement : statements)
            ok = ok && query.exec(statement);
        while (ok && column && query.next())
            *column << query.value(0).toString();
        // The query and the database handle must both be gone before the connection is removed,
        // hence the block around them.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(benchFileConnection));
    return ok;
}

QString path(const QString& books, const QString& name)
{
    return BookFolder::databasePath(QDir(books).filePath(name));
}

void shownRows(const QAbstractItemModel* model, const QModelIndex& parent, int depth, QStringList* rows)
{
    const int count = model->rowCount(parent);
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        *rows << QString::number(depth) + QLatin1Char(' ') + index.data().toString();
        // Children follow directly after their parent: A holding B, started at depth 0, gives "0
        // A", "1 B".
        shownRows(model, index, depth + 1, rows);
    }
}

} // namespace BenchBookFile
