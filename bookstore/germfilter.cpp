// Filter, tags and bookmark requests of the executor.
#include "germ.h"
#include "requestpayload.h"
#include "rowreader.h"
#include "unicodecase.h"
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace RequestPayload;

namespace {
// More tags than this in one filter is no search a person types; it would only make a huge statement.
constexpr int filterMaxTags = 256;

enum FilterDateType { DateOn = 1, DateSince = 2, DateUntil = 3, DateBetween = 4, DateDayMonth = 5, DateMonth = 6 };
enum FilterTextLogic { TextKeys = 1, TextTextFields = 2, TextKeysAndStrings = 3 };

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

// The stored date-time forms "yyyyMMdd HHmm" and "yyyyMMdd", read by hand: the date criterion parses
// every date-time value of the book, and QDateTime::fromString is far slower for the same answer.
bool filterStoredDate(const char* text, int length, QDate* date)
{
    constexpr int dateLength = 8;
    constexpr int dateTimeLength = 13;
    constexpr int hoursPerDay = 24;
    constexpr int minutesPerHour = 60;
    if (!text || (length != dateLength && length != dateTimeLength))
        return false;
    if (length == dateTimeLength) {
        const int hour = filterDigits(text + 9, 2);
        const int minute = filterDigits(text + 11, 2);
        if (text[dateLength] != ' ' || hour < 0 || hour >= hoursPerDay || minute < 0 || minute >= minutesPerHour)
            return false;
    }
    const int year = filterDigits(text, 4);
    const int month = filterDigits(text + 4, 2);
    const int day = filterDigits(text + 6, 2);
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day))
        return false;
    *date = QDate(year, month, day);
    return true;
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
    QStringList conditions;
    QVariantList values;

    if (request.contains(QLatin1String("string"))) {
        const QJsonObject criterion = request.value(QLatin1String("string")).toObject();
        int logic = 0;
        QString text;
        const QJsonValue logicValue = criterion.value(QLatin1String("logic"));
        if (!request.value(QLatin1String("string")).isObject()
            || !readText(criterion.value(QLatin1String("value")), &text)
            || !(logicValue.isUndefined() || readInt(logicValue, &logic))) {
            respondFailure(code, wrongFormatText());
            return;
        }
        QStringList tables;
        if (logic != TextTextFields)
            tables << QStringLiteral("tMain");
        if (logic != TextKeys && logic != TextTextFields)
            tables << QStringLiteral("tString");
        if (logic != TextKeys && logic != TextKeysAndStrings)
            tables << QStringLiteral("tText");
        // The same per-character upper case as the SQL upper(), so both sides of LIKE agree.
        const QString pattern = QLatin1Char('%') + UnicodeCase::upper(text) + QLatin1Char('%');
        QStringList selects;
        for (const QString& table : qAsConst(tables)) {
            selects << QStringLiteral("SELECT ")
                    + (table == QLatin1String("tMain") ? QStringLiteral("id") : QStringLiteral("recId"))
                    + QStringLiteral(" FROM ") + table + QStringLiteral(" WHERE upper(value) LIKE ?");
            values << QVariant(pattern);
        }
        conditions << QStringLiteral("id IN (") + selects.join(QStringLiteral(" UNION ALL ")) + QLatin1Char(')');
    }

    if (request.contains(QLatin1String("tags"))) {
        const QJsonObject criterion = request.value(QLatin1String("tags")).toObject();
        const QJsonValue logicValue = criterion.value(QLatin1String("logic"));
        QString text;
        if (!request.value(QLatin1String("tags")).isObject()
            || !readText(criterion.value(QLatin1String("value")), &text)
            || !(logicValue.isBool() || logicValue.isUndefined())) {
            respondFailure(code, wrongFormatText());
            return;
        }
        QStringList tests;
        for (const QString& part : text.split(QLatin1Char(','))) {
            const QString tag = part.trimmed();
            if (tag.isEmpty())
                continue;
            tests << QStringLiteral("upper(value) LIKE ?");
            values << QVariant(QLatin1Char('%') + UnicodeCase::upper(tag) + QLatin1Char('%'));
        }
        if (tests.size() > filterMaxTags) {
            respondFailure(code, wrongFormatText());
            return;
        }
        if (tests.isEmpty())
            conditions << QStringLiteral("0");
        else
            conditions << QStringLiteral("id IN (SELECT recId FROM tTags WHERE ")
                    + tests.join(logicValue.toBool() ? QStringLiteral(" AND ") : QStringLiteral(" OR "))
                    + QLatin1Char(')');
    }

    if (request.contains(QLatin1String("date"))) {
        const QJsonObject criterion = request.value(QLatin1String("date")).toObject();
        int dateType = 0;
        int day = 0;
        int month = 0;
        QString date1Text;
        QString date2Text;
        const auto readOptionalInt = [&](const char* key, int* out) {
            const QJsonValue value = criterion.value(QLatin1String(key));
            return value.isUndefined() || (value.isString() && value.toString().isEmpty()) || readInt(value, out);
        };
        const auto readOptionalText = [&](const char* key, QString* out) {
            const QJsonValue value = criterion.value(QLatin1String(key));
            return value.isUndefined() || readText(value, out);
        };
        if (!request.value(QLatin1String("date")).isObject() || !readOptionalInt("dateType", &dateType)
            || !readOptionalInt("day", &day) || !readOptionalInt("month", &month)
            || !readOptionalText("date1", &date1Text) || !readOptionalText("date2", &date2Text)) {
            respondFailure(code, wrongFormatText());
            return;
        }
        if (dateType >= DateOn) {
            const QDate date1 = QDate::fromString(date1Text, dateFormat);
            const QDate date2 = QDate::fromString(date2Text, dateFormat);
            bool canMatch = false;
            switch (dateType) {
            case DateOn:
            case DateSince:
            case DateUntil:
                canMatch = date1.isValid();
                break;
            case DateBetween:
                canMatch = date1.isValid() && date2.isValid();
                break;
            case DateDayMonth:
                canMatch = day != 0 || month != 0;
                break;
            case DateMonth:
                canMatch = month != 0;
                break;
            default:
                break;
            }
            QString ids;
            if (canMatch) {
                // Every date-time value of the book passes here: read from the engine, parsed in place.
                RowReader rows(*database, "SELECT recId, value FROM tDateTime");
                {
                    QDate stored;
                    int length = 0;
                    while (rows.next()) {
                        const char* value = rows.text(1, &length);
                        if (!filterStoredDate(value, length, &stored))
                            continue;
                        bool isMatch = false;
                        switch (dateType) {
                        case DateOn:
                            isMatch = stored == date1;
                            break;
                        case DateSince:
                            isMatch = stored >= date1;
                            break;
                        case DateUntil:
                            isMatch = stored <= date1;
                            break;
                        case DateBetween:
                            isMatch = stored >= date1 && stored <= date2;
                            break;
                        case DateDayMonth:
                            isMatch = (day == 0 || stored.day() == day) && (month == 0 || stored.month() == month);
                            break;
                        default:
                            isMatch = stored.month() == month;
                            break;
                        }
                        if (isMatch) {
                            if (!ids.isEmpty())
                                ids += QLatin1Char(',');
                            ids += QString::number(rows.integer(0));
                        }
                    }
                }
            }
            // The matching ids travel as one bound JSON array, however many there are.
            conditions << QStringLiteral("id IN (SELECT value FROM json_each(?))");
            values << QString(QLatin1Char('[') + ids + QLatin1Char(']'));
        }
    }

    QJsonObject answer { { QStringLiteral("type"), code }, { QStringLiteral("status"), 0 } };
    if (conditions.isEmpty()) {
        respondJson(answer);
        return;
    }
    const bool showDeleted = showDeletedValue.toBool();
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("SELECT id, value FROM tMain WHERE ") + conditions.join(QStringLiteral(" AND "))
        + (showDeleted ? QString() : QStringLiteral(" AND del = 0")) + QStringLiteral(" ORDER BY id"));
    for (const QVariant& value : qAsConst(values))
        query.addBindValue(value);
    if (!query.exec()) {
        respondFailure(code, query.lastError().text());
        return;
    }
    QJsonArray found;
    while (query.next())
        found.append(QJsonObject {
            { QStringLiteral("id"), query.value(0).toInt() }, { QStringLiteral("value"), query.value(1).toString() } });
    if (!found.isEmpty())
        answer.insert(QStringLiteral("data"), found);
    respondJson(answer);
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
    respondJson(QJsonObject { { QStringLiteral("type"), code }, { QStringLiteral("status"), 0 },
        { QStringLiteral("data"), tags.join(QLatin1Char(',')) } });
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
    QSqlQuery query = newQuery();
    query.prepare(isSet ? QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (?)")
                        : QStringLiteral("DELETE FROM tBookmarks WHERE recId = ?"));
    query.addBindValue(recId);
    QJsonObject answer { { QStringLiteral("type"), code }, { QStringLiteral("recId"), recId },
        { QStringLiteral("set"), isSet } };
    if (query.exec()) {
        answer.insert(QStringLiteral("status"), 0);
        respondJson(answer);
    } else {
        respondFailure(code, query.lastError().text(), answer);
    }
}
