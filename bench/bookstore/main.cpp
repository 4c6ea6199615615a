// Times the request executor against hand-written SQL through the bare SQLite C API on the same book file:
// the tree, one record, a text, a tag and a date-range filter, and adding 1,000 records. Both sides build
// the same answer text. Runs on a plain book and on its encrypted copy and prints the ratios side by side.
//
//   benchBookstore [folder] [--reads-only]   (default: a temporary folder, removed afterwards)
#include "benchbook.h"
#include "bookstore/answerreceiver.h"
#include "bookstore/bookdb.h"
#include "bookstore/germ.h"
#include "storage/ksqlitedriver.h"
#include "storage/pagecodec.h"
#include "storage/unicodeextension.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {
constexpr int addedRecords = 1000;
constexpr int repeats = 5;
const char* const password = "bench-password";
const char* const textSearch = "alpha4242";
const char* const tagSearch = "tag7";
// The dates travel in the user's format; the bench sets its own.
const char* const dateFormat = "dd.MM.yyyy";
const char* const dateFrom = "01.01.2015";
const char* const dateTo = "31.12.2015";
const char* const storedFrom = "20150101";
const char* const storedTo = "20151231";

class BenchReceiver : public AnswerReceiver
{
public:
    void takeAnswer(const QString&, quint8, int, const QString& text) override { last = text; }
    bool isRemote() const override { return false; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }
    QString last;
};

void jsonEscape(std::string* out, const unsigned char* text, int length)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out->append("\\u00");
            out->push_back(hex[c >> 4]);
            out->push_back(hex[c & 15]);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
}

void appendColumn(std::string* out, sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text)
        out->append(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "prepare failed: %s\n  %s\n", sqlite3_errmsg(db), sql);
    return statement;
}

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

std::string rawFound(sqlite3_stmt* statement)
{
    std::string data;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        data += data.empty() ? "[" : ",";
        data += "{\"id\":";
        appendColumn(&data, statement, 0);
        data += ",\"value\":\"";
        jsonEscape(&data, sqlite3_column_text(statement, 1), sqlite3_column_bytes(statement, 1));
        data += "\"}";
    }
    sqlite3_finalize(statement);
    return data.empty() ? std::string("{\"status\":0,\"type\":10}")
                        : "{\"data\":" + data + "],\"status\":0,\"type\":10}";
}

std::string rawTextFilter(sqlite3* db, const char* text)
{
    sqlite3_stmt* statement = prepare(db,
        "SELECT id, value FROM tMain WHERE id IN (SELECT id FROM tMain WHERE upper(value) LIKE ?1 UNION ALL "
        "SELECT recId FROM tString WHERE upper(value) LIKE ?1 UNION ALL SELECT recId FROM tText WHERE "
        "upper(value) LIKE ?1) AND del = 0 ORDER BY id");
    const std::string pattern = std::string("%") + text + "%";
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    return rawFound(statement);
}

std::string rawTagFilter(sqlite3* db, const char* tag)
{
    sqlite3_stmt* statement = prepare(db,
        "SELECT id, value FROM tMain WHERE id IN (SELECT recId FROM tTags WHERE upper(value) LIKE ?) AND del = 0 "
        "ORDER BY id");
    const std::string pattern = std::string("%") + tag + "%";
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    return rawFound(statement);
}

std::string rawDateFilter(sqlite3* db)
{
    sqlite3_stmt* statement = prepare(db,
        "SELECT id, value FROM tMain WHERE id IN (SELECT recId FROM tDateTime WHERE substr(value, 1, 8) BETWEEN ? AND "
        "? "
        "AND length(value) IN (8, 13)) AND del = 0 ORDER BY id");
    sqlite3_bind_text(statement, 1, storedFrom, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, storedTo, -1, SQLITE_STATIC);
    return rawFound(statement);
}

std::string rawAddRecord(sqlite3* db, int parentId, int prevSeq)
{
    int sequence = prevSeq + 1;
    sqlite3_stmt* maximum = prepare(db, "SELECT MAX(sequence) FROM tMain WHERE sequence BETWEEN 0 AND ?");
    sqlite3_bind_int(maximum, 1, prevSeq);
    if (sqlite3_step(maximum) == SQLITE_ROW && sqlite3_column_type(maximum, 0) != SQLITE_NULL)
        sequence = sqlite3_column_int(maximum, 0) + 1;
    sqlite3_finalize(maximum);
    sqlite3_exec(db, "SAVEPOINT raw", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = prepare(db, "INSERT INTO tMain (parId, sequence, createTime, value) VALUES (?, ?, ?, ?)");
    sqlite3_bind_int(insert, 1, parentId);
    sqlite3_bind_int(insert, 2, sequence);
    sqlite3_bind_int64(insert, 3, QDateTime::currentMSecsSinceEpoch());
    sqlite3_bind_text(insert, 4, "New record", -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* siblings
        = prepare(db, "SELECT id FROM tMain WHERE parId = ? AND sequence >= ? AND id <> ? ORDER BY sequence");
    sqlite3_bind_int(siblings, 1, parentId);
    sqlite3_bind_int(siblings, 2, sequence);
    sqlite3_bind_int64(siblings, 3, id);
    std::vector<sqlite3_int64> ids;
    while (sqlite3_step(siblings) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(siblings, 0));
    sqlite3_finalize(siblings);
    sqlite3_stmt* update = prepare(db, "UPDATE tMain SET sequence = ? WHERE id = ?");
    int next = sequence;
    for (const sqlite3_int64 sibling : ids) {
        sqlite3_bind_int(update, 1, ++next);
        sqlite3_bind_int64(update, 2, sibling);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_exec(db, "RELEASE raw", nullptr, nullptr, nullptr);
    char answer[256];
    std::snprintf(answer, sizeof answer,
        "{\"color\":\"\",\"header\":\"\",\"keyText\":\"New record\",\"parId\":%d,\"recId\":%lld,\"seq\":%d,\"type\":5}",
        parentId, static_cast<long long>(id), sequence);
    return answer;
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

double medianMs(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Case
{
    const char* name;
    std::function<QString()> germ;
    std::function<std::string()> raw;
    int rounds;
};

bool readsOnly = false;

void runBook(const QString& path, bool encrypted)
{
    const QString name = encrypted ? QStringLiteral("bench-encrypted") : QStringLiteral("bench-plain");
    QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), name);
    qdb.setDatabaseName(path);
    if (encrypted)
        qdb.setPassword(QString::fromLatin1(password));
    if (!qdb.open()) {
        std::printf("cannot open %s\n", qPrintable(path));
        return;
    }
    sqlite3* raw = nullptr;
    PageCodec::openEncryptable(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE);
    if (encrypted)
        sqlite3_key(raw, password, static_cast<int>(qstrlen(password)));
    unicodeInit(raw);

    BenchReceiver receiver;
    Germ germ(&receiver);
    germ.setDatabase(QStringLiteral("Bench"), &qdb);
    germ.setDateFormat(QString::fromLatin1(dateFormat));
    const auto ask = [&](Enums::RCode code, const QByteArray& payload) {
        germ.execute(code, payload, QString(), 0);
        return receiver.last;
    };
    const int middle = BenchBook::recordCount / 2 + 7;
    // Records are added below two top records of equal size, one for each side.
    int germPrev = 0;
    int rawPrev = 0;
    QSqlQuery count(qdb);
    count.exec(QStringLiteral("SELECT MAX(sequence) FROM tMain WHERE parId = 1"));
    count.next();
    germPrev = count.value(0).toInt();
    count.exec(QStringLiteral("SELECT MAX(sequence) FROM tMain WHERE parId = 2"));
    count.next();
    rawPrev = count.value(0).toInt();
    count.finish();

    const std::vector<Case> cases {
        { "tree", [&] { return ask(Enums::RC_GetTree, "false"); }, [&] { return rawTree(raw); }, repeats },
        { "one record", [&] { return ask(Enums::RC_GetRecord, QByteArray::number(middle)); },
            [&] { return rawRecord(raw, middle); }, repeats },
        { "text filter",
            [&] {
                return ask(Enums::RC_Filter, QByteArray(R"({"string":{"logic":0,"value":")") + textSearch + "\"}}");
            },
            [&] { return rawTextFilter(raw, "ALPHA4242"); }, repeats },
        { "tag filter",
            [&] {
                return ask(Enums::RC_Filter, QByteArray(R"({"tags":{"logic":false,"value":")") + tagSearch + "\"}}");
            },
            [&] { return rawTagFilter(raw, "TAG7"); }, repeats },
        { "date-range filter",
            [&] {
                return ask(Enums::RC_Filter,
                    QByteArray(R"({"date":{"dateType":4,"date1":")") + dateFrom + R"(","date2":")" + dateTo + "\"}}");
            },
            [&] { return rawDateFilter(raw); }, repeats },
        { "add 1,000 records",
            [&] {
                QString last;
                for (int i = 0; i < addedRecords; ++i)
                    last = ask(Enums::RC_AddRecord,
                        QByteArray(R"({"parentId":1,"prevSeq":)") + QByteArray::number(germPrev++) + "}");
                return last;
            },
            [&] {
                std::string last;
                for (int i = 0; i < addedRecords; ++i)
                    last = rawAddRecord(raw, 2, rawPrev++);
                return last;
            },
            1 },
    };

    std::printf("\n%s book, %d records\n", encrypted ? "encrypted" : "plain", BenchBook::recordCount);
    std::printf("  %-20s %12s %12s %8s  %s\n", "request", "executor ms", "bare SQL ms", "ratio", "same answer");
    for (const Case& c : cases) {
        if (readsOnly && c.rounds == 1)
            continue;
        std::vector<double> germTimes;
        std::vector<double> rawTimes;
        QString takeAnswer;
        std::string rawAnswer;
        if (c.rounds > 1) {
            takeAnswer = c.germ(); // warm the page cache of both connections
            rawAnswer = c.raw();
        }
        for (int round = 0; round < c.rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            takeAnswer = c.germ();
            germTimes.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            rawAnswer = c.raw();
            rawTimes.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double germMs = medianMs(germTimes);
        const double rawMs = medianMs(rawTimes);
        // The added records differ by parent and id; every other answer must be the same text.
        const bool same = c.rounds == 1 || takeAnswer.toUtf8() == QByteArray::fromStdString(rawAnswer);
        std::printf("  %-20s %12.2f %12.2f %8.2f  %s\n", c.name, germMs, rawMs, germMs / rawMs, same ? "yes" : "NO");
        if (!same)
            std::printf(
                "    executor: %.200s\n    bare SQL: %.200s\n", takeAnswer.toUtf8().constData(), rawAnswer.c_str());
    }
    sqlite3_close(raw);
    qdb.close();
    qdb = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    QTemporaryDir temporary;
    const QString folder = argc > 1 && argv[1][0] != '-' ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    for (int i = 1; i < argc; ++i)
        readsOnly = readsOnly || qstrcmp(argv[i], "--reads-only") == 0;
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
    runBook(plain, false);
    if (hasEncrypted)
        runBook(encrypted, true);
    else
        std::printf("\nno encrypted copy: the page codec does not encrypt in this build\n");
    return 0;
}
