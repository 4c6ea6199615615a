// Record template requests of the executor. A template is kept as the Base64 text of the JSON it arrived as.
#include "germ.h"
#include "requestpayload.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace RequestPayload;

// Lists, adds and deletes rows of tTemplates, each request answering under its own code. Adding
// and deleting check the JSON first and answer a wrong format before they touch the table. The
// list sends each value as the stored Base64, so whoever reads it has to decode it. The row number
// goes out as "sequence" in the list but as "seq" when adding and deleting.
void Germ::getTemplates(const QByteArray&)
{
    const int code = Enums::RC_GetTemplates;
    QSqlQuery query = newQuery();
    const bool isRead = query.exec(QStringLiteral("SELECT sequence, value FROM tTemplates"));
    QJsonArray templates;
    while (isRead && query.next())
        templates.append(QJsonObject { { QStringLiteral("sequence"), query.value(0).toInt() },
            { QStringLiteral("value"), query.value(1).toString() } });
    respondOutcome(code, isRead, query.lastError().text(), QJsonObject { { QStringLiteral("data"), templates } });
}

void Germ::addTemplate(const QByteArray& data)
{
    const int code = Enums::RC_AddTemplate;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    const QJsonValue fields = request.value(QLatin1String("data"));
    const QJsonValue tooltip = request.value(QLatin1String("tooltip"));
    // "tooltip" has to be present, though a JSON null passes; "data" needs at least one element.
    if (!isObject || !fields.isArray() || fields.toArray().isEmpty() || tooltip.isUndefined()) {
        respondFailure(code, wrongFormatText());
        return;
    }
    // Goes back with a failed insert too, so the sender still has its fields.
    const QJsonObject echoed { { QStringLiteral("data"), fields }, { QStringLiteral("tooltip"), tooltip } };
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("INSERT INTO tTemplates (value) VALUES (?)"));
    // Exactly the bytes that arrived, so the template lists back as it was sent.
    query.addBindValue(QString::fromLatin1(data.toBase64()));
    if (!query.exec()) {
        respondFailure(code, query.lastError().text(), echoed);
        return;
    }
    // The connection keeps this id until its next insert, so it is read before anything else is
    // written.
    if (!query.exec(QStringLiteral("SELECT last_insert_rowid()")) || !query.next()) {
        respondFailure(code, query.lastError().text());
        return;
    }
    QJsonObject answer = echoed;
    answer.insert(QStringLiteral("seq"), query.value(0).toInt());
    respondDone(code, answer);
}

void Germ::deleteTemplate(const QByteArray& data)
{
    const int code = Enums::RC_DeleteTemplate;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int sequence = 0;
    if (!isObject || !readInt(request.value(QLatin1String("seq")), &sequence)) {
        respondFailure(code, wrongFormatText());
        return;
    }
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("DELETE FROM tTemplates WHERE sequence = ?"));
    query.addBindValue(sequence);
    // "seq" goes back as it arrived, not as the parsed number. A sequence that matches no row is
    // no SQL error: the DELETE just removes nothing.
    QJsonObject answer { { QStringLiteral("seq"), request.value(QLatin1String("seq")) } };
    if (request.contains(QLatin1String("row")))
        answer.insert(QStringLiteral("row"), request.value(QLatin1String("row")));
    respondExec(code, query, answer);
}
