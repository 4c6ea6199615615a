#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// Reading request payloads. Everything that arrives may come from a network client, so each reader
// says whether the value had the expected form instead of quietly giving 0.
namespace RequestPayload {

// Separators of request parts, of answer rows and of the items of a row. Never escaped.
inline const QString partSeparator = QStringLiteral("||;");
inline const QString rowSeparator = QStringLiteral("||:");
inline const QString itemSeparator = QStringLiteral("||,");

// Ids and sequences beyond this are refused, so that the "+ 1, + 2, ..." renumbering cannot overflow.
constexpr qint64 maxOrdinal = 1000000000;

// The request bytes as text, up to the first zero byte.
QString text(const QByteArray& data);

// The top-level object of a JSON payload; `isObject` false (and an empty object) when it is none.
QJsonObject object(const QByteArray& data, bool* isObject = nullptr);

// An integer from a JSON number without fraction or a decimal text, within +/- maxOrdinal.
bool readInt(const QJsonValue& value, int* out);
// The same for a text such as a request part.
bool readInt(const QString& text, int* out);
// A 64-bit integer from a JSON number without fraction or a decimal text.
bool readInt64(const QJsonValue& value, qint64* out);

// A cell of an answer row: integers as decimal digits, NULL as the empty text.
QString cellText(const QVariant& value);

// The compact JSON text of an answer.
QString compactJson(const QJsonObject& answer);

// A JSON value as text for binding: never a null QString, which would be stored as NULL.
QString stringOf(const QJsonValue& value);

// A JSON string; false for any other kind of value.
bool readText(const QJsonValue& value, QString* out);

} // namespace RequestPayload
