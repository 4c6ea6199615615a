// Tree and record structure requests of the executor: the tree, new, hidden, deleted and moved records.
#include "answerreceiver.h"
#include "attachedfiles.h"
#include "bookdb.h"
#include "bookformat.h"
#include "germ.h"
#include "requestpayload.h"
#include "rowreader.h"
#include "savepoint.h"
#include "storage/textlookup.h"
#include "treerows.h"
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>

using namespace RequestPayload;

namespace {
// An optional integer of the request: absent reads as 0, anything present must be an integer.
bool treeOptionalInt(const QJsonObject& request, const char* key, int* out)
{
    const QJsonValue value = request.value(QLatin1String(key));
    *out = 0;
    return value.isUndefined() || readInt(value, out);
}
} // namespace

QString Germ::fieldTypesText() const
{
    QSqlQuery query = newQuery();
    QStringList types;
    const QMap<int, QString> tables = bookDb::fieldTables();
    for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
        // Only whether a table holds a row matters; EXISTS stops at the first one.
        if (query.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM \"") + it.value() + QStringLiteral("\")"))
            && query.next() && query.value(0).toInt() > 0)
            types << QString::number(it.key());
    }
    return types.join(QLatin1Char(','));
}

QString Germ::getTree(bool includeHidden)
{
    constexpr int columnCount = 7;
    // Built as UTF-8 straight from the engine: this is the largest answer a book gives.
    QByteArray tree;
    RowReader rows(*database,
        includeHidden ? "SELECT id, parId, sequence, value, del, name, color FROM tMain"
                      : "SELECT id, parId, sequence, value, del, name, color FROM tMain WHERE del = 0");
    const QByteArray rowBytes = rowSeparator.toUtf8();
    const QByteArray itemBytes = itemSeparator.toUtf8();
    bool isFirstRow = true;
    while (rows.next()) {
        if (!isFirstRow)
            tree += rowBytes;
        isFirstRow = false;
        for (int column = 0; column < columnCount; ++column) {
            if (column > 0)
                tree += itemBytes;
            rows.appendText(column, &tree);
        }
    }
    // With the byte count: a value may hold a NUL, at which the plain conversion would cut the whole tree.
    return TreeRows::answerText(QString::fromUtf8(tree.constData(), tree.size()), fieldTypesText(), bookmarksText());
}

QString Germ::bookmarksText()
{
    QSqlQuery query = newQuery();
    QStringList bookmarks;
    // A bookmark whose record is gone (an older version's deletion left it behind) names nothing.
    if (query.exec(
            QStringLiteral("SELECT recId FROM tBookmarks WHERE recId IN (SELECT id FROM tMain) ORDER BY rowid DESC"))) {
        while (query.next())
            bookmarks << cellText(query.value(0));
    }
    return bookmarks.join(QLatin1Char(','));
}

std::shared_ptr<TreeRows> Germ::treeRows(bool includeHidden)
{
    auto answer = std::make_shared<TreeRows>();
    // Header names and colours repeat across a book: one shared text each. Neighbouring rows mostly repeat the
    // last one of their column, which is compared before anything is looked up.
    QHash<QByteArray, QString> sharedTexts;
    struct LastText
    {
        QByteArray bytes;
        QString text;
    };
    LastText lastTexts[2];
    const auto shared = [&sharedTexts, &lastTexts](sqlite3_value* cell, int slot) {
        const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(cell));
        const int length = bytes ? sqlite3_value_bytes(cell) : 0;
        LastText& last = lastTexts[slot];
        if (length == last.bytes.size()
            && (length == 0 || std::memcmp(bytes, last.bytes.constData(), size_t(length)) == 0))
            return last.text;
        const QByteArray key = QByteArray::fromRawData(bytes ? bytes : "", length);
        auto found = sharedTexts.constFind(key);
        if (found == sharedTexts.constEnd())
            found = sharedTexts.insert(
                QByteArray(key.constData(), key.size()), QString::fromUtf8(key.constData(), key.size()));
        last.bytes = found.key();
        last.text = found.value();
        return last.text;
    };
    {
        // Sized first: the records are the largest thing the tree keeps, and a vector grown by doubling would
        // hold them twice on its way. All records, hidden ones too: the engine counts them from the smallest of
        // the table's indexes, where counting the shown ones reads the whole table.
        QSqlQuery count = newQuery();
        if (count.exec(QStringLiteral("SELECT count(*) FROM tMain")) && count.next())
            answer->records.reserve(count.value(0).toInt());
    }
    enum TreeCell { TreeId, TreeParId, TreeSequence, TreeValue, TreeDel, TreeName, TreeColor };
    static const QStringList columns = { QStringLiteral("id"), QStringLiteral("parId"), QStringLiteral("sequence"),
        QStringLiteral("value"), QStringLiteral("del"), QStringLiteral("name"), QStringLiteral("color") };
    // The whole table in one step of the engine: a step and a call for each cell cost as much as the read.
    RowReader::eachRow(*database, QStringLiteral("tMain"),
        includeHidden ? QStringLiteral("1") : QStringLiteral("del = 0"), columns, [&](sqlite3_value* const* cells) {
            TreeRecord record;
            record.id = int(sqlite3_value_int64(cells[TreeId]));
            record.parId = int(sqlite3_value_int64(cells[TreeParId]));
            record.sequence = int(sqlite3_value_int64(cells[TreeSequence]));
            const char* value = reinterpret_cast<const char*>(sqlite3_value_text(cells[TreeValue]));
            record.value
                = value ? QString::fromUtf8(value, sqlite3_value_bytes(cells[TreeValue])) : QString(QLatin1String(""));
            record.del = sqlite3_value_int64(cells[TreeDel]) != 0;
            record.name = shared(cells[TreeName], 0);
            record.color = shared(cells[TreeColor], 1);
            answer->records.append(std::move(record));
        });
    answer->filterTypes = fieldTypesText();
    answer->bookmarks = bookmarksText();
    return answer;
}

void Germ::addRecord(const QByteArray& data)
{
    const int code = Enums::RC_AddRecord;
    bool isObject = false;
    const QJsonObject request = object(data, &isObject);
    int parentId = 0;
    int prevSeq = 0;
    QString templateText;
    if (!isObject || !treeOptionalInt(request, "parentId", &parentId) || !treeOptionalInt(request, "prevSeq", &prevSeq)
        || (request.contains(QLatin1String("template"))
            && !readText(request.value(QLatin1String("template")), &templateText))) {
        respondFailure(code, wrongFormatText());
        return;
    }
    // A record under a parent that is not there would vanish from the tree with everything added below it.
    QString parentError;
    if (!isParent(parentId, &parentError)) {
        respondFailure(code, parentError);
        return;
    }
    QJsonArray templateFields;
    if (!templateText.isEmpty()) {
        bool isTemplate = false;
        const QJsonObject recordTemplate = object(templateText.toUtf8(), &isTemplate);
        const QJsonValue fields = recordTemplate.value(QLatin1String("data"));
        if (!isTemplate || !(fields.isArray() || fields.isUndefined())) {
            respondFailure(code, wrongFormatText());
            return;
        }
        templateFields = fields.toArray();
    }
    const QJsonObject keyField = templateFields.isEmpty() ? QJsonObject() : templateFields.at(0).toObject();
    const QString header = stringOf(keyField.value(QLatin1String("header")));
    const QString color = stringOf(keyField.value(QLatin1String("color")));
    const QString keyText = TextLookup::tr(QStringLiteral("New record"));

    const auto fail = [&](const QString& message, const QString& detail) {
        receiver->showError(message);
        respondFailure(code, detail.isEmpty() ? message : message + QStringLiteral(": ") + detail);
    };

    QSqlQuery query = newQuery();
    // The new place follows the highest sequence in use anywhere at or below prevSeq (one statement
    // rather than a count per value, so a huge prevSeq costs no more than a small one).
    int sequence = prevSeq + 1;
    if (prevSeq >= 1) {
        query.prepare(QStringLiteral("SELECT MAX(sequence) FROM tMain WHERE sequence BETWEEN 0 AND ?"));
        query.addBindValue(prevSeq);
        if (!query.exec() || !query.next()) {
            fail(dbFailedText(), query.lastError().text());
            return;
        }
        if (!query.value(0).isNull())
            sequence = query.value(0).toInt() + 1;
    }

    Savepoint transaction(*database, QStringLiteral("germ_request"));
    if (!transaction.isOpen()) {
        fail(dbFailedText(), transaction.error());
        return;
    }
    query.prepare(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, value) VALUES (?, ?, ?, ?)"));
    query.addBindValue(parentId);
    query.addBindValue(sequence);
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    query.addBindValue(keyText);
    if (!query.exec()) {
        writeLog(QStringLiteral("AddRecord %1/%2").arg(query.lastError().text(), database->lastError().text()));
        fail(TextLookup::tr(QStringLiteral("Data write error")), query.lastError().text());
        return;
    }
    if (!query.exec(QStringLiteral("SELECT last_insert_rowid()")) || !query.next()) {
        fail(dbFailedText(), query.lastError().text());
        return;
    }
    const int recId = query.value(0).toInt();
    QString error;
    if (!renumberSiblings(parentId, sequence, recId, nullptr, &error)
        || !applyTemplate(recId, templateFields, &error)) {
        fail(dbFailedText(), error);
        return;
    }
    if (!transaction.release()) {
        fail(dbFailedText(), transaction.error());
        return;
    }
    respondJson(QJsonObject { { QStringLiteral("type"), code }, { QStringLiteral("recId"), recId },
        { QStringLiteral("seq"), sequence }, { QStringLiteral("parId"), parentId },
        { QStringLiteral("keyText"), keyText }, { QStringLiteral("header"), header },
        { QStringLiteral("color"), color } });
}

bool Germ::renumberSiblings(int parentId, int fromSequence, int exceptId, QJsonObject* renumbered, QString* error)
{
    QSqlQuery query = newQuery();
    query.prepare(
        QStringLiteral("SELECT id FROM tMain WHERE parId = ? AND sequence >= ? AND id <> ? ORDER BY sequence"));
    query.addBindValue(parentId);
    query.addBindValue(fromSequence);
    query.addBindValue(exceptId);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    QVector<int> ids;
    while (query.next())
        ids << query.value(0).toInt();
    QSqlQuery update = newQuery();
    update.prepare(QStringLiteral("UPDATE tMain SET sequence = ? WHERE id = ?"));
    int next = fromSequence;
    for (const int id : qAsConst(ids)) {
        ++next;
        update.bindValue(0, next);
        update.bindValue(1, id);
        if (!update.exec()) {
            *error = update.lastError().text();
            return false;
        }
        if (renumbered)
            renumbered->insert(QString::number(id), next);
    }
    return true;
}

bool Germ::applyTemplate(int recId, const QJsonArray& fields, QString* error)
{
    if (fields.isEmpty())
        return true;
    QSqlQuery query = newQuery();
    const QJsonObject keyField = fields.at(0).toObject();
    query.prepare(QStringLiteral("UPDATE tMain SET name = ?, color = ? WHERE id = ?"));
    query.addBindValue(stringOf(keyField.value(QLatin1String("header"))));
    query.addBindValue(stringOf(keyField.value(QLatin1String("color"))));
    query.addBindValue(recId);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    static const QStringList reminderKeys = { QStringLiteral("repeat"), QStringLiteral("remindIn"),
        QStringLiteral("remindInUnit"), QStringLiteral("actual"), QStringLiteral("actualUnit") };
    for (int i = 1; i < fields.size(); ++i) {
        const QJsonObject field = fields.at(i).toObject();
        const int type = field.value(QLatin1String("type")).toInt();
        const QString table = bookDb::fieldTable(type);
        if (table.isEmpty())
            continue; // its sequence stays free
        const bool isEvent = type == Enums::FT_Event;
        query.prepare(QStringLiteral("INSERT INTO \"") + table + QStringLiteral("\" (recId, sequence, name, color")
            + (isEvent ? QStringLiteral(
                   ", repeat, remindIn, remindInUnit, actual, actualUnit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       : QStringLiteral(") VALUES (?, ?, ?, ?)")));
        query.addBindValue(recId);
        query.addBindValue(i + 1);
        query.addBindValue(stringOf(field.value(QLatin1String("header"))));
        query.addBindValue(stringOf(field.value(QLatin1String("color"))));
        if (isEvent) {
            for (const QString& key : reminderKeys)
                query.addBindValue(field.value(key).toInt());
        }
        if (!query.exec()) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

void Germ::hideRecord(const QByteArray& data)
{
    const int code = Enums::RC_HideRecord;
    int recId = 0;
    if (!readInt(RequestPayload::text(data), &recId)) {
        respondError(code, wrongFormatText());
        return;
    }
    if (recId <= bookDb::rootId) {
        respondError(code, notFoundText());
        return;
    }
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("SELECT del FROM tMain WHERE id = ?"));
    query.addBindValue(recId);
    if (!query.exec()) {
        respondError(code, query.lastError().text());
        return;
    }
    if (!query.next()) {
        respondError(code, notFoundText());
        return;
    }
    const int hidden = query.value(0).toInt() == 0 ? 1 : 0;
    query.finish();
    query.prepare(QStringLiteral("UPDATE tMain SET del = ? WHERE id = ?"));
    query.addBindValue(hidden);
    query.addBindValue(recId);
    if (!query.exec()) {
        respondError(code, query.lastError().text());
        return;
    }
    respondJson(QJsonObject {
        { QStringLiteral("type"), code }, { QStringLiteral("recId"), recId }, { QStringLiteral("del"), hidden } });
}

void Germ::deleteRecords(const QByteArray& data)
{
    const int code = Enums::RC_DeleteRecords;
    int recId = 0;
    if (!readInt(RequestPayload::text(data), &recId)) {
        respondError(code, wrongFormatText());
        return;
    }
    QString error;
    // The root's descendants are the whole book, and a missing id must not be reported deleted.
    if (!isRecord(recId, &error)) {
        respondError(code, error);
        return;
    }
    const QStringList deleted = bookDb::deleteRecords(*database, { QString::number(recId) }, &error);
    if (deleted.isEmpty()) {
        respondError(code, error.isEmpty() ? dbFailedText() : error);
        return;
    }
    // Committed: the files of the deleted records that lie outside the book go now.
    AttachedFiles::removeRecordFiles(receiver->attachmentsFolder(bookName), deleted);
    // The book's field types after the deletion: the filter drops the rows of the types the branch took along.
    // Written by hand, keys in the order Qt's writer sorts them: the ids of a large branch are a long answer.
    QString answer = QStringLiteral("{\"filterTypes\":\"") + fieldTypesText() + QStringLiteral("\",\"recIds\":[");
    answer.reserve(answer.size() + deleted.size() * 9 + 16);
    for (int i = 0; i < deleted.size(); ++i) {
        if (i > 0)
            answer += QLatin1Char(',');
        answer += QLatin1Char('"') + deleted.at(i) + QLatin1Char('"');
    }
    answer += QStringLiteral("],\"type\":%1}").arg(code);
    respond(code, answer);
}

QString Germ::moveRecord(const QStringList& parts)
{
    const int code = Enums::RC_MoveRecord;
    const auto failure = [&](const QString& error) {
        writeLog(QStringLiteral("MoveRecord: ") + error);
        return compactJson(QJsonObject {
            { QStringLiteral("type"), code }, { QStringLiteral("status"), 1 }, { QStringLiteral("error"), error } });
    };
    int recId = 0;
    int parentId = 0;
    int prevSeq = 0;
    if (parts.size() < 3 || !readInt(parts.at(0), &recId) || !readInt(parts.at(1), &parentId)
        || !readInt(parts.at(2), &prevSeq))
        return failure(wrongFormatText());
    const QString queryFailed = QStringLiteral("Cannot execute query: %1");
    QString error;
    if (!isRecord(recId, &error) || !isParent(parentId, &error))
        return failure(error);
    // A record placed under itself or its own descendant would cut its branch off the tree.
    if (bookDb::isInBranch(*database, recId, parentId))
        return failure(TextLookup::tr(QStringLiteral("A record cannot be moved into its own branch")));
    QSqlQuery query = newQuery();

    const int sequence = prevSeq + 1;
    Savepoint transaction(*database, QStringLiteral("germ_request"));
    if (!transaction.isOpen())
        return failure(queryFailed.arg(transaction.error()));
    query.prepare(QStringLiteral("UPDATE tMain SET parId = ?, sequence = ? WHERE id = ?"));
    query.addBindValue(parentId);
    query.addBindValue(sequence);
    query.addBindValue(recId);
    if (!query.exec())
        return failure(queryFailed.arg(query.lastError().text()));
    QJsonObject renumbered { { QString::number(recId), sequence } };
    if (!renumberSiblings(parentId, sequence, recId, &renumbered, &error))
        return failure(queryFailed.arg(error));
    if (!transaction.release())
        return failure(queryFailed.arg(transaction.error()));
    const QJsonObject moved { { QStringLiteral("id"), recId }, { QStringLiteral("updateSeq"), sequence },
        { QStringLiteral("parentId"), parentId }, { QStringLiteral("hashIdSeq"), renumbered } };
    return compactJson(QJsonObject {
        { QStringLiteral("type"), code }, { QStringLiteral("status"), 0 }, { QStringLiteral("data"), moved } });
}
