#pragma once
// What the window benchmarks do with book files and the trees they show: statements on a book file through the
// book driver, a book's file in a books folder, and the rows of a shown tree.
#include <QModelIndex>
#include <QString>
#include <QStringList>

class QAbstractItemModel;

namespace BenchBookFile {

// Runs the statements in order on the book at `path` on a connection of its own; the first column of what the
// last one gives goes to `column`. False when the book did not open or a statement failed.
bool run(const QString& path, const QStringList& statements, QStringList* column = nullptr);
// The database file of the book `name` of the books folder `books`.
QString path(const QString& books, const QString& name);
// Every row of a shown tree in the order of the model, each as its depth and its text.
void shownRows(const QAbstractItemModel* model, const QModelIndex& parent, int depth, QStringList* rows);

} // namespace BenchBookFile
