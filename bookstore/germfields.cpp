// Field requests of the executor: adding a field at a place, deleting one, setting its properties.
#include "bookdb.h"
#include "germ.h"
#include "recordlayout.h"
#include "requestpayload.h"
#include "savepoint.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>
#include <algorithm>

using namespace RequestPayload;

namespace {
struct FieldsRowAddress
{
    QString table;
    qint64 rowid;
    int sequence;
};
} // namespace

void Germ::addField(const QByteArray& data)
{
    const int code = Enums::RC_AddField;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int recId = 0;
    int type = 0;
    int prevSeq = 0;
    QString typesText;
    QString value = QLatin1String("");
    QString eventDate;
    const bool hasEventDate = request.contains(QLatin1String("eventDate"));
    if (!isObject || !readInt(request.value(QLatin1String("recId")), &recId)
        || !readInt(request.value(QLatin1String("type")), &type)
        || !readInt(request.value(QLatin1String("prevSeq")), &prevSeq)
        || !readText(request.value(QLatin1String("fieldTypesStr")), &typesText)
        || (request.contains(QLatin1String("value")) && !readText(request.value(QLatin1String("value")), &value))
        || (hasEventDate && !readText(request.value(QLatin1String("eventDate")), &eventDate))) {
        respondFailure(code, wrongFormatText());
        return;
    }
    const QString table = bookDb::fieldTable(type);
    if (table.isEmpty()) {
        respondFailure(code, QStringLiteral("Table name is empty"));
        return;
    }
    // Rows written for an id that is not a record yet would turn up in the record that gets it next.
    QString recordError;
    if (!isRecord(recId, &recordError)) {
        respondFailure(code, recordError);
        return;
    }
    // The types the client's pane showed: read for their form only, since a pane loaded before another user's
    // new field does not list its type, and every field of the record moves down alike.
    for (const QString& part : typesText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int listedType = 0;
        if (!readInt(part, &listedType)) {
            respondFailure(code, wrongFormatText());
            return;
        }
    }
    const int askedSequence = prevSeq + 1;

    Savepoint transaction(*database, QStringLiteral("germ_request"));
    const QString writeFailed = QStringLiteral("Db operation failed: %1");
    if (!transaction.isOpen()) {
        respondFailure(code, writeFailed.arg(transaction.error()));
        return;
    }
    QVector<FieldsRowAddress> rows;
    QSqlQuery query = newQuery();
    const QMap<int, QString> tables = bookDb::fieldTables();
    for (const QString& fieldTable : tables) {
        query.prepare(QStringLiteral("SELECT rowid, sequence FROM \"") + fieldTable
            + QStringLiteral("\" WHERE recId = ? ORDER BY rowid"));
        query.addBindValue(recId);
        if (!query.exec()) {
            respondFailure(code, writeFailed.arg(query.lastError().text()));
            return;
        }
        while (query.next())
            rows << FieldsRowAddress { fieldTable, query.value(0).toLongLong(), query.value(1).toInt() };
    }
    // Rows of one place in the order of the tables, then of their rows.
    std::stable_sort(rows.begin(), rows.end(),
        [](const FieldsRowAddress& a, const FieldsRowAddress& b) { return a.sequence < b.sequence; });

    // The fields above the new one keep their places, but for two that share one, as concurrent new fields of an
    // older host left them: each gets a place of its own. The fields below follow the new one, one after another.
    QVector<Write> renumbering;
    const auto place = [&](const FieldsRowAddress& row, int target) {
        if (target != row.sequence)
            renumbering << Write { QStringLiteral("UPDATE \"") + row.table
                    + QStringLiteral("\" SET sequence = ? WHERE recId = ? AND rowid = ?"),
                { target, recId, row.rowid } };
    };
    int last = 0;
    int firstBelow = 0;
    for (; firstBelow < rows.size() && rows.at(firstBelow).sequence < askedSequence; ++firstBelow) {
        last = rows.at(firstBelow).sequence > last ? rows.at(firstBelow).sequence : last + 1;
        place(rows.at(firstBelow), last);
    }
    const int sequence = qMax(askedSequence, last + 1);
    int next = sequence;
    for (int i = firstBelow; i < rows.size(); ++i)
        place(rows.at(i), ++next);

    const bool withDate = type == Enums::FT_Event && hasEventDate;
    query.prepare(QStringLiteral("INSERT INTO \"") + table + QStringLiteral("\" (recId, sequence, value")
        + (withDate ? QStringLiteral(", eventDate) VALUES (?, ?, ?, ?)") : QStringLiteral(") VALUES (?, ?, ?)")));
    query.addBindValue(recId);
    query.addBindValue(sequence);
    query.addBindValue(value);
    if (withDate)
        query.addBindValue(eventDate);
    if (!query.exec()) {
        respondFailure(code, QStringLiteral("Write data error: %1").arg(query.lastError().text()));
        return;
    }
    commitWrites(code, transaction, renumbering);
}

void Germ::deleteField(const QStringList& parts)
{
    const int code = Enums::RC_DeleteField;
    const QString failed = QStringLiteral("-1");
    int recId = 0;
    int type = 0;
    int sequence = 0;
    if (parts.size() < 3 || !readInt(parts.at(0), &recId) || !readInt(parts.at(1), &type)
        || !readInt(parts.at(2), &sequence)) {
        writeLog(QStringLiteral("DeleteField: ") + wrongFormatText());
        respond(code, failed);
        return;
    }
    const QString table = bookDb::fieldTable(type);
    if (table.isEmpty()) {
        respond(code, failed);
        return;
    }
    // A client that sends the layout its user saw is told why in words; an older one reads "-1" as a failure.
    const bool hasLayout = parts.size() > 3;
    const auto refuse = [&](const QString& error, bool isChanged = false) {
        if (!hasLayout)
            respond(code, failed);
        else if (isChanged)
            respondFieldsChanged(code, error);
        else
            respondFailure(code, error);
    };
    Savepoint transaction(*database, QStringLiteral("germ_request"));
    if (!transaction.isOpen()) {
        refuse(QStringLiteral("Cannot start transaction %1").arg(transaction.error()));
        return;
    }
    QString refusal;
    bool isChanged = false;
    if (hasLayout && !isAsSeen(recId, parts.at(3), &refusal, &isChanged)) {
        refuse(refusal, isChanged);
        return;
    }
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("DELETE FROM \"") + table + QStringLiteral("\" WHERE recId = ? AND sequence = ?"));
    query.addBindValue(recId);
    query.addBindValue(sequence);
    if (!query.exec()) {
        refuse(QStringLiteral("Db operation failed: %1").arg(query.lastError().text()));
        return;
    }
    if (query.numRowsAffected() > 1) {
        refuse(sharedPlaceText());
        return;
    }
    if (!transaction.release()) {
        refuse(QStringLiteral("Db operation failed: %1").arg(transaction.error()));
        return;
    }
    respond(code, QString::number(sequence));
}

void Germ::setFieldProp(const QByteArray& data)
{
    const int code = Enums::RC_SetFieldProp;
    const auto answer = [&](const QJsonObject& object) {
        respond(code, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
    };
    const auto answerFailure = [&](const QString& error, bool isChanged = false) {
        QJsonObject failure { { QStringLiteral("type"), code }, { QStringLiteral("status"), 1 },
            { QStringLiteral("error"), error } };
        if (isChanged)
            failure.insert(RecordLayout::changedKey, true);
        answer(failure);
    };
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int recId = 0;
    int type = 0;
    int sequence = 0;
    if (!isObject || !readInt(request.value(QLatin1String("recId")), &recId)
        || !readInt(request.value(QLatin1String("type")), &type)
        || !readInt(request.value(QLatin1String("seq")), &sequence)) {
        answerFailure(wrongFormatText());
        return;
    }
    // The layout of the record's fields its user saw; older clients send none.
    const QJsonValue layoutValue = request.value(RecordLayout::saveKey);
    QString layout;
    if (!layoutValue.isUndefined() && !readText(layoutValue, &layout)) {
        answerFailure(wrongFormatText());
        return;
    }
    const QString table = sequence == 0 ? QStringLiteral("tMain") : bookDb::fieldTable(type);
    if (table.isEmpty()) {
        answerFailure(QStringLiteral("Table name is empty"));
        return;
    }
    const QString writeFailed = QStringLiteral("Db operation failed: %1");
    Savepoint transaction(*database, QStringLiteral("germ_request"));
    if (!transaction.isOpen()) {
        answerFailure(writeFailed.arg(transaction.error()));
        return;
    }
    // The key has a place of its own; a field's place and type may have gone to another field.
    const bool isField = sequence != 0;
    QString refusal;
    bool isChanged = false;
    if (isField && !layoutValue.isUndefined() && !isAsSeen(recId, layout, &refusal, &isChanged)) {
        answerFailure(refusal, isChanged);
        return;
    }
    const QStringList columns = bookDb::propertyColumns(type);
    QStringList assignments;
    for (const QString& column : columns)
        assignments << QLatin1Char('"') + column + QStringLiteral("\" = ?");
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("UPDATE \"") + table + QStringLiteral("\" SET ")
        + assignments.join(QStringLiteral(", "))
        + (sequence == 0 ? QStringLiteral(" WHERE id = ?") : QStringLiteral(" WHERE recId = ? AND sequence = ?")));
    // Every property column is written; one the request leaves out becomes empty.
    for (const QString& column : columns) {
        const QJsonValue value = request.value(column);
        query.addBindValue(value.isString() ? stringOf(value) : QString(QLatin1String("")));
    }
    query.addBindValue(recId);
    if (sequence != 0)
        query.addBindValue(sequence);
    if (!query.exec()) {
        answerFailure(writeFailed.arg(query.lastError().text()));
        return;
    }
    if (isField && query.numRowsAffected() > 1) {
        answerFailure(sharedPlaceText());
        return;
    }
    if (!transaction.release()) {
        answerFailure(writeFailed.arg(transaction.error()));
        return;
    }
    answer(QJsonObject { { QStringLiteral("type"), code }, { QStringLiteral("status"), 0 } });
}
