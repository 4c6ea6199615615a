// Times the request executor against hand-written code on the bare SQLite C API: the tree, one record, a
// text search of few hits and one of many (against the engine's own LIKE), a tag and a date-range filter, and
// adding 1,000 records. Each side works on its own copy of the same
// book through its own connection, does the same work and builds the same answer text. Every case is warmed up,
// then timed in rounds that alternate which side goes first; the medians, their ranges and their ratio are
// printed. Both sides must give the same answer, and after the additions the two books must hold the same rows
// ("results differ", with what differs, and a failed run otherwise). Runs on a plain book and on its encrypted
// copy.
//
//   benchBookstore [folder] [--reads-only] [--only TEXT]   (default folder: a temporary one, removed afterwards)
#include "bench/support/benchanswers.h"
#include "bench/support/benchbaresql.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "bookstore/germ.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {
constexpr int addedRecords = 1000;
constexpr int addRounds = 5;
constexpr int addedWarmUp = 20;
constexpr int repeats = 7;
const char* const password = "bench-password";
const char* const textSearch = "alpha4242";
// A search that finds about a hundredth of the records, in their text fields: the scan matches the whole text of
// every row, and the hits make the answer long.
const char* const manyHitsSearch = "Straße 42";
const char* const manyHitsUpper = "STRAßE 42";
// The aim for the text filters: the executor at most this multiple of the bare engine's time.
constexpr double textFilterAim = 1.3;
const char* const tagSearch = "tag7";
// The dates travel in the user's format; the bench sets its own.
const char* const dateFormat = "dd.MM.yyyy";
const char* const dateFrom = "01.01.2015";
const char* const dateTo = "31.12.2015";

using BenchBareSql::appendColumn;
using BenchBareSql::jsonEscape;
using BenchBook::prepare;

// ---- hand-written side ----

std::string rawTree(sqlite3* db)
{
    std::string tree;
    sqlite3_stmt* rows = prepare(db, "SELECT id, parId, sequence, value, del, name, color FROM tMain WHERE del = 0");
    bool first = true;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        if (!first)
            tree += "||:";
        first = false;
        for (int c = 0; c < 7; ++c) {
            if (c)
                tree += "||,";
            appendColumn(&tree, rows, c);
        }
    }
    sqlite3_finalize(rows);
    std::string types;
    const char* tables[] = { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" };
    const char* numbers[] = { "1", "2", "3", "4", "5", "6", "8" };
    for (int t = 0; t < 7; ++t) {
        const std::string sql = std::string("SELECT EXISTS (SELECT 1 FROM ") + tables[t] + ")";
        sqlite3_stmt* exists = prepare(db, sql.c_str());
        if (sqlite3_step(exists) == SQLITE_ROW && sqlite3_column_int(exists, 0)) {
            if (!types.empty())
                types += ',';
            types += numbers[t];
        }
        sqlite3_finalize(exists);
    }
    std::string marks;
    sqlite3_stmt* bookmarks = prepare(db, "SELECT recId FROM tBookmarks ORDER BY rowid DESC");
    while (sqlite3_step(bookmarks) == SQLITE_ROW) {
        if (!marks.empty())
            marks += ',';
        appendColumn(&marks, bookmarks, 0);
    }
    sqlite3_finalize(bookmarks);
    std::string json = "{\"bookmarks\":\"" + marks
        + "\",\"columns\":\"id,parId,sequence,value,del,name,color\","
          "\"filterTypes\":\""
        + types + "\",\"tree\":\"";
    jsonEscape(&json, reinterpret_cast<const unsigned char*>(tree.data()), static_cast<int>(tree.size()));
    json += "\"}";
    return json;
}

std::string rawRecord(sqlite3* db, int recId)
{
    std::string rows;
    const char* tables[] = { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" };
    const char* numbers[] = { "1", "2", "3", "4", "5", "6", "8" };
    for (int t = 0; t < 7; ++t) {
        const bool isEvent = t == 6;
        const std::string sql = std::string("SELECT sequence, name, value, color")
            + (isEvent ? ", actualUnit, actual, remindInUnit, remindIn, repeat, state, eventTime, eventDate" : "")
            + " FROM " + tables[t] + " WHERE recId = ?";
        const char* prefixes = isEvent ? "0123igfedcba" : "0123";
        sqlite3_stmt* statement = prepare(db, sql.c_str());
        sqlite3_bind_int(statement, 1, recId);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!rows.empty())
                rows += "||:";
            rows += numbers[t];
            for (int c = 0; prefixes[c]; ++c) {
                rows += "||,";
                rows += prefixes[c];
                appendColumn(&rows, statement, c);
            }
        }
        sqlite3_finalize(statement);
    }
    return rows;
}

std::string rawTagFilter(sqlite3* db, const char* tag)
{
    const std::string sql = std::string(BenchBareSql::hiddenBranches)
        + "SELECT id, value FROM tMain WHERE id IN (SELECT recId FROM tTags WHERE value LIKE ?)"
        + BenchBareSql::notInHiddenBranch + " ORDER BY id";
    sqlite3_stmt* statement = prepare(db, sql.c_str());
    const std::string pattern = std::string("%") + tag + "%";
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    return BenchBareSql::foundAnswer(statement);
}

// The stored forms "yyyyMMdd HHmm" and "yyyyMMdd" as a yyyyMMdd number, 0 for anything else (a time alone,
// an impossible date or time): the same test of every value that the executor makes.
int rawDigits(const unsigned char* text, int count)
{
    int number = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

int rawStoredDate(const unsigned char* text, int length)
{
    static const int monthDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (!text || (length != 8 && length != 13))
        return 0;
    if (length == 13) {
        const int hour = rawDigits(text + 9, 2);
        const int minute = rawDigits(text + 11, 2);
        if (text[8] != ' ' || hour < 0 || hour > 23 || minute < 0 || minute > 59)
            return 0;
    }
    const int year = rawDigits(text, 4);
    const int month = rawDigits(text + 4, 2);
    const int day = rawDigits(text + 6, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return 0;
    return year * 10000 + month * 100 + day;
}

// Every date-time value is read and tested here, as the executor does; the matching ids then go to one
// lookup of the key texts.
std::string rawDateFilter(sqlite3* db, int from, int to)
{
    std::string ids = "[";
    sqlite3_stmt* values = prepare(db, "SELECT recId, value FROM tDateTime");
    while (sqlite3_step(values) == SQLITE_ROW) {
        const int date = rawStoredDate(sqlite3_column_text(values, 1), sqlite3_column_bytes(values, 1));
        if (date == 0 || date < from || date > to)
            continue;
        if (ids.size() > 1)
            ids += ',';
        appendColumn(&ids, values, 0);
    }
    sqlite3_finalize(values);
    ids += ']';
    const std::string sql = std::string(BenchBareSql::hiddenBranches)
        + "SELECT id, value FROM tMain WHERE id IN (SELECT value FROM json_each(?))" + BenchBareSql::notInHiddenBranch
        + " ORDER BY id";
    sqlite3_stmt* statement = prepare(db, sql.c_str());
    sqlite3_bind_text(statement, 1, ids.c_str(), static_cast<int>(ids.size()), SQLITE_TRANSIENT);
    return BenchBareSql::foundAnswer(statement);
}

// The same statements as the executor's code 5 without a template, each result checked.
std::string rawAddRecord(sqlite3* db, int parentId, int prevSeq)
{
    const auto failed = [db](const char* what) {
        sqlite3_exec(db, "ROLLBACK TO raw; RELEASE raw", nullptr, nullptr, nullptr);
        return std::string("failed: ") + what + ": " + sqlite3_errmsg(db);
    };
    sqlite3_stmt* parent = prepare(db, "SELECT 1 FROM tMain WHERE id = ?");
    sqlite3_bind_int(parent, 1, parentId);
    const int parentRc = sqlite3_step(parent);
    sqlite3_finalize(parent);
    if (parentRc != SQLITE_ROW)
        return std::string("failed: no parent: ") + sqlite3_errmsg(db);
    int sequence = prevSeq + 1;
    sqlite3_stmt* maximum = prepare(db, "SELECT MAX(sequence) FROM tMain WHERE sequence BETWEEN 0 AND ?");
    sqlite3_bind_int(maximum, 1, prevSeq);
    const int maximumRc = sqlite3_step(maximum);
    if (maximumRc == SQLITE_ROW && sqlite3_column_type(maximum, 0) != SQLITE_NULL)
        sequence = sqlite3_column_int(maximum, 0) + 1;
    sqlite3_finalize(maximum);
    if (maximumRc != SQLITE_ROW)
        return std::string("failed: sequence: ") + sqlite3_errmsg(db);
    if (sqlite3_exec(db, "SAVEPOINT raw", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::string("failed: savepoint: ") + sqlite3_errmsg(db);
    sqlite3_stmt* insert = prepare(db, "INSERT INTO tMain (parId, sequence, createTime, value) VALUES (?, ?, ?, ?)");
    sqlite3_bind_int(insert, 1, parentId);
    sqlite3_bind_int(insert, 2, sequence);
    sqlite3_bind_int64(insert, 3, QDateTime::currentMSecsSinceEpoch());
    sqlite3_bind_text(insert, 4, "New record", -1, SQLITE_STATIC);
    const int insertRc = sqlite3_step(insert);
    sqlite3_finalize(insert);
    if (insertRc != SQLITE_DONE)
        return failed("insert");
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* siblings
        = prepare(db, "SELECT id FROM tMain WHERE parId = ? AND sequence >= ? AND id <> ? ORDER BY sequence");
    sqlite3_bind_int(siblings, 1, parentId);
    sqlite3_bind_int(siblings, 2, sequence);
    sqlite3_bind_int64(siblings, 3, id);
    std::vector<sqlite3_int64> ids;
    int siblingsRc = SQLITE_ROW;
    while ((siblingsRc = sqlite3_step(siblings)) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(siblings, 0));
    sqlite3_finalize(siblings);
    if (siblingsRc != SQLITE_DONE)
        return failed("siblings");
    sqlite3_stmt* update = prepare(db, "UPDATE tMain SET sequence = ? WHERE id = ?");
    int next = sequence;
    for (const sqlite3_int64 sibling : ids) {
        sqlite3_bind_int(update, 1, ++next);
        sqlite3_bind_int64(update, 2, sibling);
        const int updateRc = sqlite3_step(update);
        sqlite3_reset(update);
        if (updateRc != SQLITE_DONE) {
            sqlite3_finalize(update);
            return failed("renumbering");
        }
    }
    sqlite3_finalize(update);
    if (sqlite3_exec(db, "RELEASE raw", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed("commit");
    char answer[256];
    std::snprintf(answer, sizeof answer,
        "{\"color\":\"\",\"header\":\"\",\"keyText\":\"New record\",\"parId\":%d,\"recId\":%lld,\"seq\":%d,\"type\":5}",
        parentId, static_cast<long long>(id), sequence);
    return answer;
}

// Every row of the record table but the creation time, which is the clock's, and the row count of each field
// table: what the additions left behind.
QStringList recordRows(sqlite3* db)
{
    QStringList rows;
    sqlite3_stmt* statement
        = prepare(db, "SELECT id, parId, sequence, del, value, name, color, icon FROM tMain ORDER BY id");
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < 8; ++c) {
            if (c)
                row += '|';
            appendColumn(&row, statement, c);
        }
        rows << QString::fromStdString(row);
    }
    sqlite3_finalize(statement);
    for (const char* table : { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" }) {
        sqlite3_stmt* count = prepare(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str());
        if (sqlite3_step(count) == SQLITE_ROW)
            rows << QStringLiteral("%1 %2").arg(QLatin1String(table)).arg(sqlite3_column_int64(count, 0));
        sqlite3_finalize(count);
    }
    return rows;
}

// ---- the book ----

// Opens the copy at `path` once with the create-key option, which encrypts every page under the password.
bool encryptCopy(const QString& plain, const QString& path)
{
    QFile::remove(path);
    if (!QFile::copy(plain, path))
        return false;
    bool ok = false;
    {
        QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-encrypt"));
        qdb.setDatabaseName(path);
        qdb.setPassword(QString::fromLatin1(password));
        qdb.setConnectOptions(QStringLiteral("QSQLITE_CREATE_KEY"));
        ok = qdb.open();
        qdb.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-encrypt"));
    QFile file(path);
    return ok && file.open(QIODevice::ReadOnly) && !file.read(16).startsWith("SQLite format 3");
}

struct Case
{
    const char* name;
    // What the two sides do, when it needs saying.
    const char* work;
    std::function<QString()> germ;
    std::function<std::string()> raw;
    int rounds;
    bool isWrite;
    // The highest executor / bare SQL ratio the case aims at; 0 for none.
    double aim = 0;
};

bool readsOnly = false;
// Only the cases whose name holds this text (--only TEXT); all when empty.
QByteArray onlyCases;

sqlite3* openRaw(const QString& path, bool encrypted)
{
    return BenchBook::openBare(path, encrypted ? password : nullptr);
}

int maxChildSequence(sqlite3* db, int parentId)
{
    sqlite3_stmt* statement = prepare(db, "SELECT MAX(sequence) FROM tMain WHERE parId = ?");
    sqlite3_bind_int(statement, 1, parentId);
    const int sequence = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    return sequence;
}

int dateNumber(const char* text)
{
    const QDate date = QDate::fromString(QString::fromLatin1(text), QString::fromLatin1(dateFormat));
    return date.year() * 10000 + date.month() * 100 + date.day();
}

// `path` is the book; each side gets a copy of its own, so their page caches and their additions are apart.
// Cases whose ratio missed their aim, over both books.
BenchAims aims;

void runBook(const QString& path, bool encrypted, BenchCheck& check)
{
    const QString germPath = path + QStringLiteral(".executor");
    const QString rawPath = path + QStringLiteral(".bare");
    for (const QString& copy : { germPath, rawPath }) {
        QFile::remove(copy);
        if (!check.expect(
                QFile::copy(path, copy), QStringLiteral("the copies"), QStringLiteral("cannot copy %1").arg(path)))
            return;
    }
    const QString name = encrypted ? QStringLiteral("bench-encrypted") : QStringLiteral("bench-plain");
    QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), name);
    qdb.setDatabaseName(germPath);
    if (encrypted)
        qdb.setPassword(QString::fromLatin1(password));
    sqlite3* raw = openRaw(rawPath, encrypted);
    // The text search by hand on the engine alone: its own LIKE, which folds ASCII letters only; the book's texts
    // differ from the searches in ASCII letters only, so it finds what the executor finds.
    sqlite3* stock = BenchBook::openBare(rawPath, encrypted ? password : nullptr, false);
    // The executor's own connection, read bare once the additions are done.
    sqlite3* germRows = openRaw(germPath, encrypted);
    if (!check.expect(qdb.open() && raw && stock && germRows, QStringLiteral("the copies"),
            QStringLiteral("cannot open the copies of %1").arg(path)))
        return;

    BenchReceiver receiver;
    Germ germ(&receiver);
    germ.setDatabase(QStringLiteral("Bench"), &qdb);
    germ.setDateFormat(QString::fromLatin1(dateFormat));
    const auto ask = [&](Enums::RCode code, const QByteArray& payload) {
        germ.execute(code, payload, QString(), 0);
        return receiver.last;
    };
    const int middle = BenchBook::recordCount / 2 + 7;
    // Both sides add below record 1 of their own copy, so both books must end alike.
    const int addParent = 1;
    int germPrev = maxChildSequence(raw, addParent);
    int rawPrev = germPrev;
    std::string rawFailure;
    const auto addMany = [&](int count) {
        QString last;
        for (int i = 0; i < count; ++i)
            last = ask(Enums::RC_AddRecord,
                QByteArray(R"({"parentId":)") + QByteArray::number(addParent) + R"(,"prevSeq":)"
                    + QByteArray::number(germPrev++) + "}");
        return last;
    };
    const auto rawAddMany = [&](int count) {
        std::string last;
        for (int i = 0; i < count; ++i) {
            last = rawAddRecord(raw, addParent, rawPrev++);
            if (last.rfind("failed", 0) == 0 && rawFailure.empty())
                rawFailure = last;
        }
        return last;
    };

    const std::vector<Case> cases {
        { "tree", nullptr, [&] { return ask(Enums::RC_GetTree, "false"); }, [&] { return rawTree(raw); }, repeats,
            false },
        { "one record", nullptr, [&] { return ask(Enums::RC_GetRecord, QByteArray::number(middle)); },
            [&] { return rawRecord(raw, middle); }, repeats, false },
        { "text filter", nullptr,
            [&] {
                return ask(Enums::RC_Filter, QByteArray(R"({"string":{"logic":0,"value":")") + textSearch + "\"}}");
            },
            [&] { return BenchBareSql::textFilter(stock, "ALPHA4242"); }, repeats, false, textFilterAim },
        { "text filter, many", "about 1,000 hits among the text fields",
            [&] {
                return ask(Enums::RC_Filter, QByteArray(R"({"string":{"logic":0,"value":")") + manyHitsSearch + "\"}}");
            },
            [&] { return BenchBareSql::textFilter(stock, manyHitsUpper); }, repeats, false, textFilterAim },
        { "tag filter", nullptr,
            [&] {
                return ask(Enums::RC_Filter, QByteArray(R"({"tags":{"logic":false,"value":")") + tagSearch + "\"}}");
            },
            [&] { return rawTagFilter(raw, "TAG7"); }, repeats, false },
        { "date-range filter", "both sides parse and test every date-time value, then look the hits up",
            [&] {
                return ask(Enums::RC_Filter,
                    QByteArray(R"({"date":{"dateType":4,"date1":")") + dateFrom + R"(","date2":")" + dateTo + "\"}}");
            },
            [&] { return rawDateFilter(raw, dateNumber(dateFrom), dateNumber(dateTo)); }, repeats, false },
        { "add 1,000 records", "each a transaction of its own; 5 rounds of 200, the median scaled to 1,000",
            [&] { return addMany(addedRecords / addRounds); }, [&] { return rawAddMany(addedRecords / addRounds); },
            addRounds, true },
    };

    const QString bookName = QLatin1String(encrypted ? "encrypted" : "plain");
    std::printf("\n%s book, %d records; medians over the rounds after a warm-up, (range) in ms\n", qPrintable(bookName),
        BenchBook::recordCount);
    std::printf("  %-20s %24s %24s %8s  %s\n", "request", "executor", "bare SQL", "ratio", "result");
    for (const Case& c : cases) {
        if ((readsOnly && c.isWrite) || (!onlyCases.isEmpty() && !QByteArray(c.name).contains(onlyCases)))
            continue;
        QString germAnswer;
        std::string rawAnswer;
        // A few additions warm the statement paths; a read warms the page cache of both connections in a
        // round of its own.
        if (c.isWrite) {
            addMany(addedWarmUp);
            rawAddMany(addedWarmUp);
        }
        // The additions run in rounds of a fifth each: their times are scaled to the whole.
        const double scale = c.isWrite ? double(addRounds) : 1.0;
        BenchRounds pair(c.rounds, c.isWrite ? 0 : 1);
        pair.run([&] { return BenchRounds::timeMs([&] { germAnswer = c.germ(); }) * scale; },
            [&] { return BenchRounds::timeMs([&] { rawAnswer = c.raw(); }) * scale; });
        const BenchSpread germMs = pair.first();
        const BenchSpread rawMs = pair.second();

        const QByteArray germText = germAnswer.toUtf8();
        const QByteArray rawText = QByteArray::fromStdString(rawAnswer);
        const QStringList germBook = c.isWrite ? recordRows(germRows) : QStringList();
        const QStringList rawBook = c.isWrite ? recordRows(raw) : QStringList();
        const bool isSame = germText == rawText && germBook == rawBook && rawFailure.empty();
        const double ratio = rawMs.median > 0 ? germMs.median / rawMs.median : 0.0;
        std::printf("  %-20s %24s %24s %8.2f  %s\n", c.name, qPrintable(germMs.text()), qPrintable(rawMs.text()), ratio,
            !isSame         ? "results differ"
                : c.isWrite ? "same answer, same rows"
                            : "same answer");
        if (c.work)
            std::printf("    (%s)\n", c.work);
        const QString what = bookName + QLatin1Char(' ') + QLatin1String(c.name);
        if (c.aim > 0)
            aims.atMost(what + QStringLiteral(" executor / bare SQL"), ratio, c.aim);
        check.expect(rawFailure.empty(), what, QStringLiteral("bare SQL ") + QString::fromStdString(rawFailure));
        check.sameText(what, QStringLiteral("executor"), germText, QStringLiteral("bare SQL"), rawText);
        check.sameRows(what + QStringLiteral(", the books' rows afterwards"), QStringLiteral("executor"), germBook,
            QStringLiteral("bare SQL"), rawBook);
    }
    sqlite3_close(raw);
    sqlite3_close(stock);
    sqlite3_close(germRows);
    qdb.close();
    qdb = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    QFile::remove(germPath);
    QFile::remove(rawPath);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    QTemporaryDir temporary;
    const QString folder = argc > 1 && argv[1][0] != '-' ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    for (int i = 1; i < argc; ++i) {
        readsOnly = readsOnly || qstrcmp(argv[i], "--reads-only") == 0;
        if (qstrcmp(argv[i], "--only") == 0 && i + 1 < argc)
            onlyCases = argv[++i];
    }
    QDir().mkpath(folder);
    const QString plain = QDir(folder).filePath(QStringLiteral("bench-plain.kdb"));
    const QString encrypted = QDir(folder).filePath(QStringLiteral("bench-encrypted.kdb"));
    QFile::remove(plain);
    QElapsedTimer timer;
    timer.start();
    if (!BenchBook::generate(plain)) {
        std::printf("the book cannot be generated\n");
        return 1;
    }
    std::printf("generated %d records in %.1f s\n", BenchBook::recordCount, timer.elapsed() / 1000.0);
    const bool hasEncrypted = encryptCopy(plain, encrypted);
    BenchCheck check;
    runBook(plain, false, check);
    if (hasEncrypted)
        runBook(encrypted, true, check);
    else
        std::printf("\nno encrypted copy: the page codec does not encrypt in this build\n");
    return BenchAims::exitCode(check, aims);
}
