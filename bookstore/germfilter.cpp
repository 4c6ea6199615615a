// Filter, tags and bookmark requests of the executor.
#include "answerreceiver.h"
#include "filterhits.h"
#include "germ.h"
#include "requestpayload.h"
#include "rowreader.h"
#include "unicodecase.h"
#include <QDate>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>
#include <limits>
#include <memory>

using namespace RequestPayload;

namespace {
// More tags than this in one filter is no search a person types; it would only make a huge statement.
constexpr int filterMaxTags = 256;

enum FilterDateType { DateOn = 1, DateSince = 2, DateUntil = 3, DateBetween = 4, DateDayMonth = 5, DateMonth = 6 };
enum FilterTextLogic { TextKeys = 1, TextTextFields = 2, TextKeysAndStrings = 3 };

// One criterion of a filter as a condition on tMain's id, with the values it binds.
struct FilterCondition
{
    QString sql;
    QVariantList values;
};

// The date criterion as read from the request; dates as yyyyMMdd numbers, 0 when they did not parse.
struct FilterDateCriterion
{
    int dateType = 0;
    int from = 0;
    int to = 0;
    int day = 0;
    int month = 0;
};

constexpr int filterYearFactor = 10000;
constexpr int filterMonthFactor = 100;

int filterDateKey(const QDate& date)
{
    return date.isValid() ? date.year() * filterYearFactor + date.month() * filterMonthFactor + date.day() : 0;
}

int filterDigits(const char* text, int count)
{
    int number = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = text[i] - '0';
        if (digit < 0 || digit > 9)
            return -1;
        number = number * 10 + digit;
    }
    return number;
}

// The date of the stored forms "yyyyMMdd HHmm" and "yyyyMMdd" as a yyyyMMdd number, read by hand: the date
// criterion reads every date-time value of the book, and a QDateTime per value would cost more than the scan.
// 0 for a value of neither form (a time alone, an empty value, an impossible date or time).
int filterStoredDateKey(const char* text, int length)
{
    constexpr int dateLength = 8;
    constexpr int dateTimeLength = 13;
    constexpr int hoursPerDay = 24;
    constexpr int minutesPerHour = 60;
    if (!text || (length != dateLength && length != dateTimeLength))
        return 0;
    if (length == dateTimeLength) {
        const int hour = filterDigits(text + 9, 2);
        const int minute = filterDigits(text + 11, 2);
        if (text[dateLength] != ' ' || hour < 0 || hour >= hoursPerDay || minute < 0 || minute >= minutesPerHour)
            return 0;
    }
    const int year = filterDigits(text, 4);
    const int month = filterDigits(text + 4, 2);
    const int day = filterDigits(text + 6, 2);
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day))
        return 0;
    return year * filterYearFactor + month * filterMonthFactor + day;
}

// Whether any stored date can match; a criterion that cannot finds nothing without reading the book.
bool filterCanMatch(const FilterDateCriterion& criterion)
{
    switch (criterion.dateType) {
    case DateOn:
    case DateSince:
    case DateUntil:
        return criterion.from != 0;
    case DateBetween:
        return criterion.from != 0 && criterion.to != 0;
    case DateDayMonth:
        return criterion.day != 0 || criterion.month != 0;
    case DateMonth:
        return criterion.month != 0;
    default:
        return false;
    }
}

bool filterDateMatches(const FilterDateCriterion& criterion, int key)
{
    const int day = key % filterMonthFactor;
    const int month = key / filterMonthFactor % filterMonthFactor;
    switch (criterion.dateType) {
    case DateOn:
        return key == criterion.from;
    case DateSince:
        return key >= criterion.from;
    case DateUntil:
        return key <= criterion.from;
    case DateBetween:
        return key >= criterion.from && key <= criterion.to;
    case DateDayMonth:
        return (criterion.day == 0 || day == criterion.day) && (criterion.month == 0 || month == criterion.month);
    default:
        return month == criterion.month;
    }
}

// Key texts only, text fields only, keys and string fields, or all three: the tables that "logic" names.
bool filterTextCondition(const QJsonValue& value, FilterCondition* out)
{
    const QJsonObject criterion = value.toObject();
    const QJsonValue logicValue = criterion.value(QLatin1String("logic"));
    int logic = 0;
    QString text;
    if (!value.isObject() || !readText(criterion.value(QLatin1String("value")), &text)
        || !(logicValue.isUndefined() || readInt(logicValue, &logic)))
        return false;
    QStringList tables;
    if (logic != TextTextFields)
        tables << QStringLiteral("tMain");
    if (logic != TextKeys && logic != TextTextFields)
        tables << QStringLiteral("tString");
    if (logic != TextKeys && logic != TextKeysAndStrings)
        tables << QStringLiteral("tText");
    // The same per-character upper case as the SQL upper(), so both sides of LIKE agree. like_upper(p, value) is
    // upper(value) LIKE p without an upper-cased copy of every value the scan reads.
    const QString pattern = QLatin1Char('%') + UnicodeCase::upper(text) + QLatin1Char('%');
    QStringList selects;
    for (const QString& table : qAsConst(tables)) {
        selects << QStringLiteral("SELECT ")
                + (table == QLatin1String("tMain") ? QStringLiteral("id") : QStringLiteral("recId"))
                + QStringLiteral(" FROM ") + table + QStringLiteral(" WHERE like_upper(?, value)");
        out->values << QVariant(pattern);
    }
    out->sql = QStringLiteral("id IN (") + selects.join(QStringLiteral(" UNION ALL ")) + QLatin1Char(')');
    return true;
}

// Records with a tags field holding every tag ("logic" true) or any of them, each as a part of a stored tag.
bool filterTagsCondition(const QJsonValue& value, FilterCondition* out)
{
    const QJsonObject criterion = value.toObject();
    const QJsonValue logicValue = criterion.value(QLatin1String("logic"));
    QString text;
    if (!value.isObject() || !readText(criterion.value(QLatin1String("value")), &text)
        || !(logicValue.isBool() || logicValue.isUndefined()))
        return false;
    QStringList tests;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (tag.isEmpty())
            continue;
        tests << QStringLiteral("like_upper(?, value)");
        out->values << QVariant(QLatin1Char('%') + UnicodeCase::upper(tag) + QLatin1Char('%'));
    }
    if (tests.size() > filterMaxTags)
        return false;
    out->sql = tests.isEmpty() ? QStringLiteral("0")
                               : QStringLiteral("id IN (SELECT recId FROM tTags WHERE ")
            + tests.join(logicValue.toBool() ? QStringLiteral(" AND ") : QStringLiteral(" OR ")) + QLatin1Char(')');
    return true;
}

// The date criterion; dates arrive in the user's format, day and month as decimal texts (empty: any).
bool filterReadDateCriterion(const QJsonValue& value, const QString& dateFormat, FilterDateCriterion* out)
{
    const QJsonObject criterion = value.toObject();
    const auto readOptionalInt = [&](const char* key, int* number) {
        const QJsonValue item = criterion.value(QLatin1String(key));
        return item.isUndefined() || (item.isString() && item.toString().isEmpty()) || readInt(item, number);
    };
    const auto readOptionalText = [&](const char* key, QString* text) {
        const QJsonValue item = criterion.value(QLatin1String(key));
        return item.isUndefined() || readText(item, text);
    };
    QString date1;
    QString date2;
    if (!value.isObject() || !readOptionalInt("dateType", &out->dateType) || !readOptionalInt("day", &out->day)
        || !readOptionalInt("month", &out->month) || !readOptionalText("date1", &date1)
        || !readOptionalText("date2", &date2))
        return false;
    out->from = filterDateKey(QDate::fromString(date1, dateFormat));
    out->to = filterDateKey(QDate::fromString(date2, dateFormat));
    return true;
}

// Every date-time value of the book, read from the engine and tested in place; the matching record ids as
// one JSON array text, however many there are.
QString filterDateIds(const QSqlDatabase& database, const FilterDateCriterion& criterion)
{
    QByteArray ids = "[";
    if (filterCanMatch(criterion)) {
        RowReader rows(database, "SELECT recId, value FROM tDateTime");
        int length = 0;
        while (rows.next()) {
            const char* value = rows.text(1, &length);
            const int key = filterStoredDateKey(value, length);
            if (key == 0 || !filterDateMatches(criterion, key))
                continue;
            if (ids.size() > 1)
                ids += ',';
            ids += QByteArray::number(rows.integer(0));
        }
    }
    ids += ']';
    return QString::fromLatin1(ids);
}

// The visible (or all) records that meet every condition, in ascending id order; none when none does. False when
// the statement failed (`error` says why).
bool filterFoundRecords(const QSqlDatabase& database, const QVector<FilterCondition>& conditions, bool showDeleted,
    FilterHits* found, QString* error)
{
    QStringList tests;
    for (const FilterCondition& condition : conditions)
        tests << condition.sql;
    // Without the hidden records, what the tree leaves out: each hidden record with its whole branch, whose other
    // records the tree cannot reach (a hit there would show no record of its own). The walk starts from the hidden
    // records alone, which are few and have an index of their own, so that a book with none costs the search alone;
    // a branch that leads back into itself ends at the records already seen.
    const QLatin1String hiddenBranches(
        "WITH RECURSIVE hiddenBranch(id) AS (SELECT id FROM tMain WHERE del <> 0 UNION SELECT tMain.id FROM tMain "
        "JOIN hiddenBranch ON tMain.parId = hiddenBranch.id) ");
    const QByteArray statement = ((showDeleted ? QString() : QString(hiddenBranches))
        + QStringLiteral("SELECT id, value FROM tMain WHERE ") + tests.join(QStringLiteral(" AND "))
        + (showDeleted ? QString() : QStringLiteral(" AND id NOT IN hiddenBranch")) + QStringLiteral(" ORDER BY id"))
                                     .toUtf8();
    RowReader rows(database, statement.constData());
    int index = 0;
    for (const FilterCondition& condition : conditions) {
        for (const QVariant& value : condition.values)
            rows.bind(++index, value.toString());
    }
    int length = 0;
    while (rows.next()) {
        const qint64 id = rows.integer(0);
        const char* value = rows.text(1, &length);
        // As the answer's text is read: an id beyond an int reads as 0.
        found->append(id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max() ? int(id) : 0,
            value, length);
    }
    *error = rows.errorText();
    return error->isEmpty();
}
} // namespace

void Germ::filter(const QByteArray& data)
{
    const int code = Enums::RC_Filter;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    const QJsonValue showDeletedValue = request.value(QLatin1String("showDeleted"));
    if (!isObject || !(showDeletedValue.isBool() || showDeletedValue.isUndefined())) {
        respondFailure(code, wrongFormatText());
        return;
    }
    // Each present criterion narrows the result: text, tags, date.
    QVector<FilterCondition> conditions;
    const QJsonValue text = request.value(QLatin1String("string"));
    const QJsonValue tags = request.value(QLatin1String("tags"));
    const QJsonValue date = request.value(QLatin1String("date"));
    FilterCondition condition;
    if (!text.isUndefined()) {
        if (!filterTextCondition(text, &condition)) {
            respondFailure(code, wrongFormatText());
            return;
        }
        conditions << condition;
    }
    if (!tags.isUndefined()) {
        condition = FilterCondition();
        if (!filterTagsCondition(tags, &condition)) {
            respondFailure(code, wrongFormatText());
            return;
        }
        conditions << condition;
    }
    if (!date.isUndefined()) {
        FilterDateCriterion criterion;
        if (!filterReadDateCriterion(date, dateFormat, &criterion)) {
            respondFailure(code, wrongFormatText());
            return;
        }
        if (criterion.dateType >= DateOn)
            conditions << FilterCondition { QStringLiteral("id IN (SELECT value FROM json_each(?))"),
                { filterDateIds(*database, criterion) } };
    }
    if (conditions.isEmpty()) {
        respondDone(code);
        return;
    }
    auto found = std::make_shared<FilterHits>();
    QString error;
    if (!filterFoundRecords(*database, conditions, showDeletedValue.toBool(), found.get(), &error)) {
        respondFailure(code, error);
        return;
    }
    // The window of this process shows the hits as they are; the network carries their text.
    if (receiver && receiver->takesRows())
        receiver->takeFilterHits(code, std::move(found));
    else
        respond(code, found->answerText(code));
}

void Germ::getTags(const QByteArray&)
{
    const int code = Enums::RC_GetTags;
    QSqlQuery query = newQuery();
    if (!query.exec(QStringLiteral("SELECT value FROM tTags"))) {
        respondFailure(code, query.lastError().text());
        return;
    }
    QStringList tags;
    QSet<QString> seen;
    while (query.next()) {
        for (const QString& part : query.value(0).toString().split(QLatin1Char(','))) {
            const QString tag = part.trimmed();
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags << tag;
            }
        }
    }
    respondDone(code, QJsonObject { { QStringLiteral("data"), tags.join(QLatin1Char(',')) } });
}

void Germ::toggleBookmark(const QByteArray& data)
{
    const int code = Enums::RC_Bookmark;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int recId = 0;
    const QJsonValue setValue = request.value(QLatin1String("set"));
    if (!isObject || !readInt(request.value(QLatin1String("recId")), &recId) || !setValue.isBool()) {
        respondFailure(code, wrongFormatText());
        return;
    }
    const bool isSet = setValue.toBool();
    QJsonObject answer { { QStringLiteral("recId"), recId }, { QStringLiteral("set"), isSet } };
    // A bookmark of an id that is not a record yet would turn up on the record that gets it next.
    QString recordError;
    if (isSet && !isRecord(recId, &recordError)) {
        respondFailure(code, recordError, answer);
        return;
    }
    QSqlQuery query = newQuery();
    query.prepare(isSet ? QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (?)")
                        : QStringLiteral("DELETE FROM tBookmarks WHERE recId = ?"));
    query.addBindValue(recId);
    respondExec(code, query, answer);
}
