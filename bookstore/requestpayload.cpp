/*
 * Turns request bytes and JSON values into checked text and integers, and answers back into text.
 * The readers that return bool write their output only on success, so a caller's default survives
 * a refusal. Both readInt forms go through a 64-bit number first, the JSON one by way of
 * readInt64, so the range is tested before the value is narrowed.
 */
#include "requestpayload.h"
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace {
// Doubles hold integers exactly up to 2^53; a JSON number beyond that is not an exact id or time.
constexpr double payloadExactIntegerLimit = 9007199254740992.0;
} // namespace

QString RequestPayload::text(const QByteArray& data)
{
    const int end = data.indexOf('\0');
    return QString::fromUtf8(end < 0 ? data : data.left(end));
}

QJsonObject RequestPayload::object(const QByteArray& data, bool* isObject)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    const bool ok = error.error == QJsonParseError::NoError && document.isObject();
    if (isObject)
        *isObject = ok;
    // A valid empty object and a refused payload both come back empty; only the flag tells them
    // apart.
    return ok ? document.object() : QJsonObject();
}

bool RequestPayload::readInt64(const QJsonValue& value, qint64* out)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 12.0 is taken as 12, while 12.5 is refused because its floor is 12.
        if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > payloadExactIntegerLimit)
            return false;
        *out = static_cast<qint64>(number);
        return true;
    }
    if (value.isString()) {
        bool ok = false;
        // Decimal text skips the double, so ids beyond 2^53 stay exact; "12a" and an empty text
        // fail.
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok)
            *out = number;
        return ok;
    }
    return false;
}

bool RequestPayload::readInt(const QJsonValue& value, int* out)
{
    qint64 number = 0;
    if (!readInt64(value, &number) || number > maxOrdinal || number < -maxOrdinal)
        return false;
    *out = static_cast<int>(number);
    return true;
}

bool RequestPayload::readInt(const QString& text, int* out)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number > maxOrdinal || number < -maxOrdinal)
        return false;
    *out = static_cast<int>(number);
    return true;
}

bool RequestPayload::readText(const QJsonValue& value, QString* out)
{
    if (!value.isString())
        return false;
    *out = stringOf(value);
    return true;
}

QString RequestPayload::compactJson(const QJsonObject& answer)
{
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

QString RequestPayload::cellText(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

QString RequestPayload::stringOf(const QJsonValue& value)
{
    // toString does not convert: a JSON number 5 gives a null QString, which becomes empty text
    // here, not "5".
    const QString text = value.toString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}
