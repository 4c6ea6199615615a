/*
 * Makes the benchmark book in two stages: the schema through a Qt connection, then the rows
 * through prepared statements on the bare SQLite handle. generate calls createEmpty first, because
 * openBare opens the file for reading and writing without creating it. All rows go into a single
 * transaction whose commit decides the result. The content hangs on one seeded generator, so the
 * number and order of its draws are part of what makes two books alike.
 */
#include "benchbook.h"
#include "bookstore/bookdb.h"
#include "storage/pagecodec.h"
#include "storage/unicodeextension.h"
#include <QSqlDatabase>
#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace BenchBook {

sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "prepare failed: %s\n  %s\n", sqlite3_errmsg(db), sql);
    return statement;
}

bool createEmpty(const QString& path)
{
    // The inner block ends the life of qdb before removeDatabase, which requires that no handle to
    // the connection is left. The upgrade runs only when the tables were created.
    bool isMade = false;
    {
        QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-create"));
        qdb.setDatabaseName(path);
        isMade = bookDb::createTables(qdb) && bookDb::upgradeTables(qdb);
        qdb.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-create"));
    return isMade;
}

sqlite3* openBare(const QString& path, const char* password, bool withUnicode)
{
    sqlite3* db = nullptr;
    if (PageCodec::openEncryptable(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE) != SQLITE_OK) {
        // SQLite can give a handle even when opening fails, so it is closed here too; closing null
        // does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // The key comes before anything else touches the database, since the pages of an encrypted
    // book cannot be read without it.
    if (password)
        sqlite3_key(db, password, static_cast<int>(qstrlen(password)));
    if (withUnicode)
        unicodeInit(db);
    return db;
}

bool generate(const QString& path)
{
    if (!createEmpty(path))
        return false;
    sqlite3* db = openBare(path);
    if (!db)
        return false;
    // The standard fixes the number sequence of mt19937 but not the results of its distributions,
    // so the values below are taken with a plain remainder, which is the same with every standard
    // library.
    std::mt19937 random(randomSeed);
    // Without an open transaction each insert would be committed on its own, which is far slower
    // for this many rows.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* record = prepare(db,
        "INSERT INTO tMain (id, parId, sequence, createTime, del, value, name, color) "
        "VALUES (?, ?, ?, ?, ?, ?, 'Key', '#336699')");
    sqlite3_stmt* field
        = prepare(db, "INSERT INTO tString (recId, sequence, name, value, color) VALUES (?, 1, 'S', ?, '')");
    sqlite3_stmt* text
        = prepare(db, "INSERT INTO tText (recId, sequence, name, value, color) VALUES (?, 2, 'T', ?, '')");
    sqlite3_stmt* date
        = prepare(db, "INSERT INTO tDateTime (recId, sequence, name, value, color) VALUES (?, 3, 'D', ?, '')");
    sqlite3_stmt* tags
        = prepare(db, "INSERT INTO tTags (recId, sequence, name, value, color) VALUES (?, 4, 'G', ?, '')");
    sqlite3_stmt* event = prepare(db,
        "INSERT INTO tEvent (recId, sequence, name, value, color, eventDate, eventTime) "
        "VALUES (?, 5, 'E', ?, '', ?, '0900')");
    // Indexed by record id, which starts at 1, hence the extra element.
    std::vector<int> childCount(recordCount + 1, 0);
    int topCount = 0;
    char buffer[128];
    // SQLITE_TRANSIENT makes SQLite copy the text at once. The copy is needed because the one
    // buffer is overwritten for the next field before the earlier statements are stepped.
    const auto bindText = [](sqlite3_stmt* statement, int index, const char* value) {
        sqlite3_bind_text(statement, index, value, -1, SQLITE_TRANSIENT);
    };
    for (int id = 1; id <= recordCount; ++id) {
        // A random recursive tree below a thousand top records: depths from 1 to about a dozen.
        const int parent = id <= topLevelCount ? 0 : static_cast<int>(random() % static_cast<unsigned>(id - 1)) + 1;
        // Numbers siblings from 1 in the order of their ids. The parent's id is always lower than
        // the record's own (record 1001 draws from 1 to 1000), so the parent is already inserted
        // and no loop can arise.
        const int sequence = parent == 0 ? ++topCount : ++childCount[parent];
        sqlite3_bind_int(record, 1, id);
        sqlite3_bind_int(record, 2, parent);
        sqlite3_bind_int(record, 3, sequence);
        sqlite3_bind_int64(record, 4, 1700000000000LL + id);
        sqlite3_bind_int(record, 5, id % hiddenEvery == 0 ? 1 : 0);
        std::snprintf(buffer, sizeof buffer, "Record %d", id);
        bindText(record, 6, buffer);
        sqlite3_step(record);
        sqlite3_reset(record);
        // All five field statements take the record id as parameter 1, so one loop can bind it and
        // another can run them.
        sqlite3_stmt* const fields[] = { field, text, date, tags, event };
        for (sqlite3_stmt* statement : fields)
            sqlite3_bind_int(statement, 1, id);
        std::snprintf(buffer, sizeof buffer, "alpha%d", id);
        bindText(field, 2, buffer);
        std::snprintf(
            buffer, sizeof buffer, "Text of record %d, Straße %u", id, static_cast<unsigned>(random() % 1000));
        bindText(text, 2, buffer);
        const int year = 2000 + static_cast<int>(random() % 30);
        const int month = 1 + static_cast<int>(random() % 12);
        // Stopping at 28 keeps the day valid in every month.
        const int day = 1 + static_cast<int>(random() % 28);
        // Every third record has a date without a time. Record 100 has one, with hour 100 % 24 = 4
        // and minute 100 % 60 = 40, written as 0440.
        if (id % 3 == 0)
            std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
        else
            std::snprintf(buffer, sizeof buffer, "%04d%02d%02d %02d%02d", year, month, day, id % 24, id % 60);
        bindText(date, 2, buffer);
        // Record 100 gets "tag0,tag102": the first tag repeats every 50 records, the second every
        // 7.
        std::snprintf(buffer, sizeof buffer, "tag%d,tag%d", id % 50, 100 + id % 7);
        bindText(tags, 2, buffer);
        bindText(event, 2, "Remember");
        // The event falls on the same day as the date field, but is written day first with dots.
        std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", day, month, year);
        bindText(event, 3, buffer);
        for (sqlite3_stmt* statement : fields) {
            sqlite3_step(statement);
            // A reset makes the statement ready to run again but keeps its bindings, so each
            // parameter has to be bound anew for every record.
            sqlite3_reset(statement);
        }
    }
    sqlite3_stmt* mark = prepare(db, "INSERT INTO tBookmarks (recId) VALUES (?)");
    for (int i = 1; i <= bookmarkCount; ++i) {
        // Spreads the bookmarks evenly: 100000 / 100 gives ids 1000, 2000 and so on up to 100000.
        sqlite3_bind_int(mark, 1, i * (recordCount / bookmarkCount));
        sqlite3_step(mark);
        sqlite3_reset(mark);
    }
    // Statements that are still open would make sqlite3_close refuse to close the connection.
    for (sqlite3_stmt* statement : { record, field, text, date, tags, event, mark })
        sqlite3_finalize(statement);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace BenchBook
