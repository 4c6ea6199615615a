#pragma once
#include <QSqlResult>
#include <QVariant>
#include <QVector>

// The row cache under a statement result: a forward-only query keeps only the current row, a scrollable
// one keeps every row fetched so far so it can move back without asking the engine again.
class SqlCachedResult : public QSqlResult
{
public:
    ~SqlCachedResult() override;

protected:
    explicit SqlCachedResult(const QSqlDriver* driver);

    // Fetches the next row of the statement into `values` from `index` on; a negative index only
    // advances past the row. False at the end of the rows or on an error.
    virtual bool gotoNext(QVector<QVariant>& values, int index) = 0;

    QVariant data(int i) override;
    bool isNull(int i) override;
    bool fetch(int i) override;
    bool fetchNext() override;
    bool fetchPrevious() override;
    bool fetchFirst() override;
    bool fetchLast() override;
    void virtual_hook(int id, void* data) override;
    void setNumericalPrecisionPolicy(QSql::NumericalPrecisionPolicy policy) override;

    void initCache(int count);
    void clearCache();

private:
    int nextSlot();
    void dropLastSlot();
    bool isCached(int row) const;
    bool fetchIntoCache();
    int cacheIndex(int column) const;

    QVector<QVariant> values;
    // Receives a forward-only row, so the current row survives a fetch that finds no further row.
    QVector<QVariant> spareRow;
    int cachedEnd = 0;
    int columnCount = 0;
    bool forwardOnly = false;
    bool endReached = false;
};
