/*
 * Keeps the rows gotoNext delivers, so that a cursor that only steps forward can be read in both
 * directions. Values lie row after row in one flat vector. initCache must run with the column
 * count before rows are fetched; the fetch methods then move at(), drawing rows through gotoNext
 * when the cache lacks them, and data and isNull read at that position. A forward-only result
 * holds a single row, overwritten as it advances.
 */
#include "sqlcachedresult.h"
#include <QSqlDriver>

namespace {
constexpr int sqlCacheInitialRows = 128;
constexpr int sqlCacheMaxGrowth = 10000;
} // namespace

SqlCachedResult::SqlCachedResult(const QSqlDriver* driver) : QSqlResult(driver) { }

SqlCachedResult::~SqlCachedResult() = default;

void SqlCachedResult::initCache(int count)
{
    // Must come first, as it resets forwardOnly, columnCount and cachedEnd, which are set below.
    clearCache();
    forwardOnly = isForwardOnly();
    columnCount = count;
    if (forwardOnly) {
        values.resize(count);
        // Set at once and left alone, so cacheIndex's bound admits the one row.
        cachedEnd = count;
    } else {
        values.resize(sqlCacheInitialRows * count);
        cachedEnd = 0;
    }
}

void SqlCachedResult::clearCache()
{
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    values.clear();
    spareRow.clear();
    cachedEnd = 0;
    columnCount = 0;
    forwardOnly = false;
    endReached = false;
}

int SqlCachedResult::nextSlot()
{
    if (forwardOnly)
        return 0;
    const int index = cachedEnd;
    // With 3 columns the vector starts at 384 values and the 129th row grows it to 771. The added
    // columnCount makes room even from an empty vector.
    if (index + columnCount > values.size())
        values.resize(qMin(values.size() * 2, values.size() + sqlCacheMaxGrowth) + columnCount);
    cachedEnd += columnCount;
    return index;
}

void SqlCachedResult::dropLastSlot()
{
    if (!forwardOnly)
        cachedEnd -= columnCount;
}

bool SqlCachedResult::isCached(int row) const
{
    return !forwardOnly && columnCount > 0 && row >= 0 && cachedEnd >= (row + 1) * columnCount;
}

bool SqlCachedResult::fetchIntoCache()
{
    if (endReached)
        return false;
    if (forwardOnly) {
        // Read aside and swapped in on success, so running off the end keeps the last row's values
        // for fetchLast.
        spareRow.fill(QVariant(), columnCount);
        if (!gotoNext(spareRow, 0)) {
            endReached = true;
            return false;
        }
        values.swap(spareRow);
    } else if (!gotoNext(values, nextSlot())) {
        dropLastSlot();
        endReached = true;
        return false;
    }
    setAt(at() + 1);
    return true;
}

int SqlCachedResult::cacheIndex(int column) const
{
    if (column < 0 || column >= columnCount || at() < 0)
        return -1;
    // On row 2 of a 3-column scrollable result, column 1 is value 7.
    const int index = forwardOnly ? column : at() * columnCount + column;
    return index < cachedEnd && index < values.size() ? index : -1;
}

QVariant SqlCachedResult::data(int i)
{
    const int index = cacheIndex(i);
    return index < 0 ? QVariant() : values.at(index);
}

bool SqlCachedResult::isNull(int i)
{
    const int index = cacheIndex(i);
    return index < 0 || values.at(index).isNull();
}

bool SqlCachedResult::fetch(int i)
{
    if (!isActive() || i < 0)
        return false;
    if (at() == i)
        return true;
    if (forwardOnly) {
        if (at() > i || at() == QSql::AfterLastRow)
            return false;
        // Rows on the way are stepped over without converting their values.
        while (at() < i - 1) {
            if (!gotoNext(values, -1))
                return false;
            setAt(at() + 1);
        }
        if (!gotoNext(values, 0))
            return false;
        setAt(at() + 1);
        return true;
    }
    if (isCached(i)) {
        setAt(i);
        return true;
    }
    if (columnCount <= 0)
        return false;
    // Continue behind the last cached row, whatever the position was.
    setAt(cachedEnd / columnCount);
    // Fetching row r leaves at() at r + 1: with 3 rows cached, fetch(5) starts at 3, draws three
    // rows to reach 6, then settles on 5.
    while (at() < i + 1) {
        if (!fetchIntoCache()) {
            if (isCached(i))
                break;
            return false;
        }
    }
    setAt(i);
    return true;
}

bool SqlCachedResult::fetchNext()
{
    if (isCached(at() + 1)) {
        setAt(at() + 1);
        return true;
    }
    return fetchIntoCache();
}

bool SqlCachedResult::fetchPrevious()
{
    return fetch(at() - 1);
}

bool SqlCachedResult::fetchFirst()
{
    if (forwardOnly && at() != QSql::BeforeFirstRow)
        return false;
    if (isCached(0)) {
        setAt(0);
        return true;
    }
    return fetchIntoCache();
}

bool SqlCachedResult::fetchLast()
{
    if (endReached) {
        if (forwardOnly || columnCount <= 0)
            return false;
        return fetch(cachedEnd / columnCount - 1);
    }
    // Counts rows separately, as at() may be AfterLastRow once the loop ends; over 3 unread rows
    // it goes from -1 to 2.
    int i = at();
    while (fetchNext())
        ++i;
    if (forwardOnly && at() == QSql::AfterLastRow) {
        // No row at all: there is no last row to stand on.
        if (i < 0)
            return false;
        setAt(i);
        return true;
    }
    return fetch(i);
}

void SqlCachedResult::virtual_hook(int, void*) { }

void SqlCachedResult::setNumericalPrecisionPolicy(QSql::NumericalPrecisionPolicy policy)
{
    QSqlResult::setNumericalPrecisionPolicy(policy);
    // Leaves the result inactive with no columns, so initCache must run again before values can be
    // read.
    clearCache();
}
