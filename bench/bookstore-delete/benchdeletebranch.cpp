// Times the executor deleting a whole branch (code 7) against hand-written code on the bare SQLite C API doing the
// same: the branch collected inside one savepoint, its rows deleted from the record table, the seven field tables
// and the bookmarks, the attachment folders of its records removed, and the same answer text (the deleted ids,
// the branch root first, and the field types left). Each book holds the branch below one root and the records
// kept below another, each in a random tree, with fields, bookmarks and a few attachment folders on both sides. Every
// round deletes from fresh copies of the book, one per side; the rounds alternate which side goes first, and the
// medians, their ranges and their ratio are printed. Both sides must give the same answer and leave the same rows and
// folders ("results differ" and a failed run otherwise).
//
//   benchDeleteBranch [--cases BRANCH:KEPT,...] [--rounds N] [folder]
//   (default cases 10000:10000,100000:100000,10000:990000: branches of 10,000 and 100,000 records in books of
//   twice their size, and a branch of 10,000 in a book of 1,000,000; 1000000:1000000 deletes a million records.
//   Default folder: a temporary one, removed afterwards)
#include "bench/support/benchanswers.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "bookstore/germ.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <cstdio>
#include <dirent.h>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace {
// generate() hands out ids from 1 and makes the first record of each side a root, so the branch to
// delete always hangs below record 1.
constexpr int doomedRoot = 1;
constexpr int bookmarkEvery = 1000;
// Also the divisor that spaces the attachment folders evenly over a side's ids.
constexpr int attachedPerSide = 20;
// Fixed, so every run builds the same trees and figures from different runs can be compared.
constexpr unsigned randomSeed = 20240601;
// The executor's delete at most this multiple of the bare SQL's, at every size.
constexpr double deleteAim = 1.5;
// generate() writes this folder beside the book and runCase() copies from the same place, so both
// must use this one name.
const char* const filesFolderName = "_files";

using BenchBook::prepare;

// Tells only success or failure; the reason stays on the connection for sqlite3_errmsg, where
// rawDelete() picks it up.
bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* openRaw(const QString& path)
{
    return BenchBook::openBare(path);
}

// Records 1 to `doomed` are the branch to delete, the `kept` after them the branch kept, each as a book grows:
// every record below a random earlier record of its own branch, so both are trees some dozen levels deep. Fields
// of five types, a bookmark now and then, and attachment folders of a few records of each branch.
bool generate(const QString& path, int doomed, int kept)
{
    if (!BenchBook::createEmpty(path))
        return false;
    sqlite3* db = openRaw(path);
    if (!db)
        return false;
    // One transaction around all the inserts; otherwise SQLite would commit each row on its own,
    // which is far too slow for a million records.
    exec(db, "BEGIN");
    sqlite3_stmt* record
        = prepare(db, "INSERT INTO tMain (id, parId, sequence, createTime, value) VALUES (?, ?, ?, 0, ?)");
    // The order here must match everyNth below: statement f runs for the ids that everyNth[f]
    // divides.
    sqlite3_stmt* fields[] = {
        prepare(db, "INSERT INTO tString (recId, sequence, name, value) VALUES (?, 1, 'S', ?)"),
        prepare(db, "INSERT INTO tText (recId, sequence, name, value) VALUES (?, 2, 'T', ?)"),
        prepare(db, "INSERT INTO tTags (recId, sequence, name, value) VALUES (?, 3, 'G', ?)"),
        prepare(db, "INSERT INTO tDateTime (recId, sequence, name, value) VALUES (?, 4, 'D', ?)"),
        prepare(db, "INSERT INTO tEvent (recId, sequence, name, value, eventDate) VALUES (?, 5, 'E', ?, '1.1')"),
    };
    // Record 15, for example, gets the string, text, tags and date fields (15 is divisible by 1,
    // 1, 3 and 5) but no event, as 7 does not divide it.
    const int everyNth[] = { 1, 1, 3, 5, 7 };
    sqlite3_stmt* mark = prepare(db, "INSERT INTO tBookmarks (recId) VALUES (?)");
    std::mt19937 random(randomSeed);
    // The ids made so far on each side, from which parents are drawn: 0 is the doomed side, 1 the
    // kept one.
    std::vector<int> sides[2];
    const int total = doomed + kept;
    // Indexed by record id, and ids start at 1, hence the extra element.
    std::vector<int> childCount(total + 1, 0);
    char text[64];
    for (int id = 1; id <= total; ++id) {
        const int side = id > doomed ? 1 : 0;
        std::vector<int>& mine = sides[side];
        // The first record of a side finds its list empty and becomes a root with parent 0.
        // Drawing only from the same side keeps the two trees apart, so deleting one can't reach
        // into the other.
        const int parent = mine.empty() ? 0 : mine.at(random() % mine.size());
        mine.push_back(id);
        sqlite3_bind_int(record, 1, id);
        sqlite3_bind_int(record, 2, parent);
        // A child takes the next number among its siblings. The two roots take their own ids, 1
        // and doomed + 1, so they differ as well.
        sqlite3_bind_int(record, 3, parent == 0 ? id : ++childCount[parent]);
        std::snprintf(text, sizeof text, "Record %d", id);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the buffer is
        // overwritten for the next record.
        sqlite3_bind_text(record, 4, text, -1, SQLITE_TRANSIENT);
        sqlite3_step(record);
        // A statement must be reset before new values can be bound to it for the next record.
        sqlite3_reset(record);
        for (int f = 0; f < 5; ++f) {
            if (id % everyNth[f] != 0)
                continue;
            sqlite3_bind_int(fields[f], 1, id);
            sqlite3_bind_text(fields[f], 2, text, -1, SQLITE_TRANSIENT);
            sqlite3_step(fields[f]);
            sqlite3_reset(fields[f]);
        }
        if (id % bookmarkEvery == 0) {
            sqlite3_bind_int(mark, 1, id);
            sqlite3_step(mark);
            sqlite3_reset(mark);
        }
    }
    // All statements are finalized before the close, as sqlite3_close refuses to close a
    // connection that still has some.
    sqlite3_finalize(record);
    sqlite3_finalize(mark);
    for (sqlite3_stmt* statement : fields)
        sqlite3_finalize(statement);
    const bool ok = exec(db, "COMMIT");
    sqlite3_close(db);
    if (!ok)
        return false;
    // A few records of each side have files attached.
    const QDir files(QFileInfo(path).dir().filePath(QLatin1String(filesFolderName)));
    for (int i = 0; i < 2 * attachedPerSide; ++i) {
        // With 10000:10000 the step is 500: folders 1, 501, ... 9501 on the doomed side and 10001,
        // 10501, ... 19501 on the kept side. A side of fewer than 20 records has step 0 and gets a
        // single folder, at its root.
        const int id = i < attachedPerSide ? 1 + i * (doomed / attachedPerSide)
                                           : doomed + 1 + (i - attachedPerSide) * (kept / attachedPerSide);
        if (!files.mkpath(QString::number(id)))
            return false;
        QFile file(files.filePath(QStringLiteral("%1/note.txt").arg(id)));
        if (!file.open(QIODevice::WriteOnly) || file.write("attached") != 8)
            return false;
    }
    return true;
}

// Copies exactly the layout generate() makes, files one folder deep; files directly in `from` and
// deeper folders are not taken.
bool copyFolder(const QString& from, const QString& to)
{
    // What an earlier round left must go first: QFile::copy refuses to overwrite, and leftover
    // folders would show up in the comparison.
    QDir(to).removeRecursively();
    const QDir source(from);
    for (const QString& name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!QDir(to).mkpath(name))
            return false;
        for (const QString& file : QDir(source.filePath(name)).entryList(QDir::Files)) {
            if (!QFile::copy(source.filePath(name + QLatin1Char('/') + file), to + '/' + name + '/' + file))
                return false;
        }
    }
    return true;
}

// ---- hand-written side ----

// The same work as the executor's code 7, each statement checked; the answer text, or "failed: ...".
std::string rawDelete(sqlite3* db, int root, const std::string& filesFolder)
{
    // For use only while the savepoint is open. The message is read before the rollback, which
    // would replace it. ROLLBACK TO undoes the work but leaves the savepoint standing, so RELEASE
    // has to follow.
    const auto failed = [db](const char* what) {
        const std::string text = std::string("failed: ") + what + ": " + sqlite3_errmsg(db);
        exec(db, "ROLLBACK TO raw; RELEASE raw");
        return text;
    };
    // The recursive query below starts from the given id whether or not it exists, so without this
    // check a missing root would be answered as deleted.
    sqlite3_stmt* exists = prepare(db, "SELECT 1 FROM tMain WHERE id = ?");
    sqlite3_bind_int(exists, 1, root);
    const int existsRc = sqlite3_step(exists);
    sqlite3_finalize(exists);
    if (existsRc != SQLITE_ROW)
        return std::string("failed: no record: ") + sqlite3_errmsg(db);
    // Outside a transaction a savepoint opens one, so everything up to the RELEASE becomes a
    // single commit.
    if (!exec(db, "SAVEPOINT raw"))
        return std::string("failed: savepoint: ") + sqlite3_errmsg(db);
    // The temporary table lives as long as the connection, so it is emptied in case an earlier
    // call on the same connection left it there. The integer primary key makes the IN lookups of
    // the deletes quick.
    if (!exec(db, "CREATE TEMP TABLE IF NOT EXISTS rawDoomed (id INTEGER PRIMARY KEY)")
        || !exec(db, "DELETE FROM temp.rawDoomed"))
        return failed("temporary table");
    // Walks down from the root by parId. UNION ALL does not drop repeats, so the test against ?1
    // is what ends the walk if the root itself hangs below one of its descendants: with 5 below 1
    // and 1 below 5 it would otherwise go 1, 5, 1, 5 without end.
    sqlite3_stmt* collect = prepare(db,
        "WITH RECURSIVE branch(id) AS (SELECT ?1 UNION ALL SELECT tMain.id FROM tMain JOIN branch ON tMain.parId = "
        "branch.id WHERE tMain.id <> ?1) INSERT INTO temp.rawDoomed (id) SELECT id FROM branch");
    sqlite3_bind_int(collect, 1, root);
    const int collectRc = sqlite3_step(collect);
    sqlite3_finalize(collect);
    if (collectRc != SQLITE_DONE)
        return failed("branch");
    // The ids were collected beforehand because the walk needs the parId values that the first
    // statement removes. generate() puts nothing into tNumber and tLink, but they are part of the
    // work being compared.
    for (const char* statement : { "DELETE FROM tMain WHERE id IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tString WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tText WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tNumber WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tDateTime WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tLink WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tTags WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tEvent WHERE recId IN (SELECT id FROM temp.rawDoomed)",
             "DELETE FROM tBookmarks WHERE recId IN (SELECT id FROM temp.rawDoomed)" }) {
        if (!exec(db, statement))
            return failed(statement);
    }
    // The root goes in first and is skipped in the loop, so it leads the answer whatever its id.
    std::vector<std::string> ids { std::to_string(root) };
    sqlite3_stmt* read = prepare(db, "SELECT id FROM temp.rawDoomed");
    int readRc = SQLITE_ROW;
    while ((readRc = sqlite3_step(read)) == SQLITE_ROW) {
        // The text pointer is valid only until the next step, so the id is copied into the vector
        // at once.
        if (sqlite3_column_int(read, 0) != root)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
    }
    sqlite3_finalize(read);
    // The loop also ends on an error; only SQLITE_DONE means that every id was read.
    if (readRc != SQLITE_DONE)
        return failed("read");
    if (!exec(db, "DELETE FROM temp.rawDoomed"))
        return failed("clear");
    // The folders are removed only after this, since deleted files can't be brought back by a
    // rollback.
    if (!exec(db, "RELEASE raw"))
        return failed("release");

    // The folder is listed once and the ids are looked up in the set. With some 40 folders and
    // 10,000 or more ids this saves a file system call for nearly every id.
    std::unordered_set<std::string> folders;
    if (DIR* dir = opendir(filesFolder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                folders.insert(entry->d_name);
        }
        closedir(dir);
    }
    // A missing or empty folder leaves the set empty, and the walk over the ids is skipped.
    if (!folders.empty()) {
        for (const std::string& id : ids) {
            if (folders.count(id))
                QDir(QString::fromStdString(filesFolder + '/' + id)).removeRecursively();
        }
    }

    std::string types;
    // Paired by position with the numbers below, which go from 6 to 8. With the generated fields
    // of the kept side still there the result is "1,2,4,6,8".
    const char* tables[] = { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" };
    const char* numbers[] = { "1", "2", "3", "4", "5", "6", "8" };
    for (int t = 0; t < 7; ++t) {
        // EXISTS stops at the first row found, so a large table costs no full count. It returns a
        // row in either case, hence the test of the column's value.
        sqlite3_stmt* any = prepare(db, (std::string("SELECT EXISTS (SELECT 1 FROM ") + tables[t] + ")").c_str());
        if (sqlite3_step(any) == SQLITE_ROW && sqlite3_column_int(any, 0)) {
            if (!types.empty())
                types += ',';
            types += numbers[t];
        }
        sqlite3_finalize(any);
    }
    // Compared with the executor's answer byte for byte, so the order of the keys and the lack of
    // spaces matter.
    std::string answer = "{\"filterTypes\":\"" + types + "\",\"recIds\":[";
    // Ten bytes an id: two quotes, a comma and up to seven digits, enough for ids up to 9,999,999.
    answer.reserve(answer.size() + ids.size() * 10 + 16);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            answer += ',';
        answer += '"';
        answer += ids[i];
        answer += '"';
    }
    answer += "],\"type\":7}";
    return answer;
}

// What a deletion left behind: every table's row count and id sum, and the attachment folders.
QStringList leftBehind(const QString& book, const QString& filesFolder)
{
    QStringList rows;
    sqlite3* db = openRaw(book);
    // tMain has to stay first, as runCase() reads the kept count from the first entry. total()
    // gives 0 for an empty table where sum() would give NULL. Records 10001 to 20000 give "10000
    // rows, ids 150005000".
    for (const char* sql : { "SELECT count(*), total(id) FROM tMain", "SELECT count(*), total(recId) FROM tString",
             "SELECT count(*), total(recId) FROM tText", "SELECT count(*), total(recId) FROM tTags",
             "SELECT count(*), total(recId) FROM tDateTime", "SELECT count(*), total(recId) FROM tEvent",
             "SELECT count(*), total(recId) FROM tBookmarks" }) {
        sqlite3_stmt* statement = prepare(db, sql);
        if (sqlite3_step(statement) == SQLITE_ROW)
            rows << QStringLiteral("%1: %2 rows, ids %3")
                        .arg(QLatin1String(sql))
                        .arg(sqlite3_column_int64(statement, 0))
                        .arg(sqlite3_column_double(statement, 1), 0, 'f', 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    // Sorted by name, so that equal sets of folders give equal lists.
    rows << QDir(filesFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return rows;
}

// Names the copied attachment folder for the executor whatever it is asked about, and keeps the
// answer in the inherited `last`. The folder must be set before execute() runs.
class FolderReceiver : public BenchReceiver
{
public:
    QString attachmentsFolder(const QString&) override { return folder; }
    QString folder;
};

// Makes one book, lets both sides delete from copies of it, then compares the answers and books of
// the last round and removes everything. The original book is only ever copied, so each round
// starts from the same state.
void runCase(const QString& folder, int doomed, int kept, int rounds, BenchCheck& check, BenchAims& aims)
{
    const QString book = QDir(folder).filePath(QStringLiteral("delete.kdb"));
    const QString files = QDir(folder).filePath(QLatin1String(filesFolderName));
    // All cases use the same names in one folder, so remains of an earlier case or an interrupted
    // run are cleared first.
    QFile::remove(book);
    QDir(files).removeRecursively();
    QElapsedTimer made;
    made.start();
    const QString what = QStringLiteral("%1 of %2 records").arg(doomed).arg(doomed + kept);
    if (!check.expect(generate(book, doomed, kept), what, QStringLiteral("the book is not generated")))
        return;
    const double madeSeconds = made.elapsed() / 1000.0;

    const QString germBook = book + QStringLiteral(".executor");
    const QString rawBook = book + QStringLiteral(".bare");
    const QString germFiles = files + QStringLiteral(".executor");
    const QString rawFiles = files + QStringLiteral(".bare");
    QString germAnswer;
    std::string rawAnswer;
    // Once false it stays false, and the remaining copies are skipped; the case is then reported
    // as failed at the end.
    bool isCopied = true;
    const auto freshCopy = [&](const QString& toBook, const QString& toFiles) {
        QFile::remove(toBook);
        isCopied = isCopied && QFile::copy(book, toBook) && copyFolder(files, toFiles);
    };

    BenchRounds pair(rounds, 1);
    // The first function is the executor's side and the second the bare SQL's, matching first()
    // and second() below. Each returns only the time of the deletion; copying, opening and closing
    // stay outside the clock.
    pair.run(
        [&] {
            freshCopy(germBook, germFiles);
            const QString name = QStringLiteral("bench-delete");
            double ms = 0;
            {
                // The connection object and everything using it live in this inner block, because
                // Qt wants them gone before removeDatabase() is called for the name.
                QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), name);
                qdb.setDatabaseName(germBook);
                isCopied = isCopied && qdb.open();
                FolderReceiver receiver;
                receiver.folder = germFiles;
                Germ germ(&receiver);
                germ.setDatabase(QStringLiteral("Bench"), &qdb);
                ms = BenchRounds::timeMs(
                    [&] { germ.execute(Enums::RC_DeleteRecords, QByteArray::number(doomedRoot), QString(), 0); });
                germAnswer = receiver.last;
                qdb.close();
            }
            QSqlDatabase::removeDatabase(name);
            return ms;
        },
        [&] {
            freshCopy(rawBook, rawFiles);
            sqlite3* raw = openRaw(rawBook);
            isCopied = isCopied && raw;
            const std::string filesPath = rawFiles.toStdString();
            const double ms = BenchRounds::timeMs([&] { rawAnswer = rawDelete(raw, doomedRoot, filesPath); });
            sqlite3_close(raw);
            return ms;
        });
    const BenchSpread germMs = pair.first();
    const BenchSpread rawMs = pair.second();
    const QByteArray germText = germAnswer.toUtf8();
    const QByteArray rawText = QByteArray::fromStdString(rawAnswer);
    // The copies of the last round are still on disk, and both connections to them are closed by
    // now.
    const QStringList germLeft = leftBehind(germBook, germFiles);
    const QStringList rawLeft = leftBehind(rawBook, rawFiles);
    const bool isSame = isCopied && germText == rawText && germLeft == rawLeft && !rawText.startsWith("failed");
    // A median of 0 would divide by zero, so the ratio is then given as 0.
    const double ratio = rawMs.median > 0 ? germMs.median / rawMs.median : 0.0;
    std::printf("  %-28s %24s %24s %8.2f  %s\n", qPrintable(what), qPrintable(germMs.text()), qPrintable(rawMs.text()),
        ratio, isSame ? "same answer, same rows" : "results differ");
    std::printf("    (the book made in %.1f s; %d rounds)\n", madeSeconds, rounds);
    aims.atMost(what + QStringLiteral(": executor / bare SQL"), ratio, deleteAim);
    check.expect(isCopied, what, QStringLiteral("the copies could not be made or opened"));
    check.sameText(what, QStringLiteral("executor"), germText, QStringLiteral("bare SQL"), rawText);
    check.sameRows(what + QStringLiteral(", the books afterwards"), QStringLiteral("executor"), germLeft,
        QStringLiteral("bare SQL"), rawLeft);
    // Comparing the sides can't show a mistake both make alike, such as deleting too much; this
    // holds the tMain count against the number of records known to be kept.
    check.expect(germLeft.first().contains(QStringLiteral(": %1 rows").arg(kept)), what,
        QStringLiteral("the kept side is not whole: ") + germLeft.first());
    for (const QString& path : { book, germBook, rawBook })
        QFile::remove(path);
    for (const QString& path : { files, germFiles, rawFiles })
        QDir(path).removeRecursively();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must come before runCase() asks Qt for a "KSQLITE" connection.
    registerKSqliteDriver();
    QTemporaryDir temporary;
    QString folder = temporary.path();
    QByteArray cases = "10000:10000,100000:100000,10000:990000";
    // 0 lets each case choose its own number of rounds; a --rounds value that is not a number also
    // reads as 0.
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--cases") == 0 && i + 1 < argc) {
            cases = argv[++i];
        } else if (qstrcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = QByteArray(argv[++i]).toInt();
        } else {
            folder = QString::fromLocal8Bit(argv[i]);
        }
    }
    QDir().mkpath(folder);
    BenchCheck check;
    BenchAims aims;
    std::printf("deleting a branch, plain books; medians over the rounds after a warm-up, (range) in ms\n");
    std::printf("  %-28s %24s %24s %8s  %s\n", "branch of book", "executor", "bare SQL", "ratio", "result");
    for (const QByteArray& one : cases.split(',')) {
        const QList<QByteArray> parts = one.split(':');
        // value() gives an empty text for a missing part, which reads as 0, so an entry like
        // "10000" is skipped below.
        const int doomed = parts.value(0).toInt();
        const int kept = parts.value(1).toInt();
        if (doomed <= 0 || kept <= 0)
            continue;
        // Fewer rounds where a round costs seconds.
        const int total = doomed + kept;
        // By default 10000:10000 runs 9 rounds, 100000:100000 and 10000:990000 run 5, and
        // 1000000:1000000 runs 3.
        const int caseRounds = rounds > 0 ? rounds : doomed >= 1000000 ? 3 : total >= 200000 ? 5 : 9;
        runCase(folder, doomed, kept, caseRounds, check, aims);
    }
    return BenchAims::exitCode(check, aims);
}
