/*
 * Carries out one request at a time on a book's database and hands the answer to the receiver. The
 * entry point notes who asked, turns away codes it has no operation for, answers at once when no
 * database is open, and otherwise picks the handler by code. The answering methods end in one of
 * two calls to the receiver, which take the asker from the fields set at the start, so an answer
 * belongs to the latest request. Writes that must succeed together run inside a transaction the
 * caller opened, and are answered once, after it is released or at the first failure.
 */
#include "germ.h"
#include "answerreceiver.h"
#include "bookdb.h"
#include "bookformat.h"
#include "bookshell.h"
#include "logger.h"
#include "recordlayout.h"
#include "requestpayload.h"
#include "savepoint.h"
#include "storage/textlookup.h"
#include "workreports.h"
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

using namespace RequestPayload;

namespace {
// The boolean text of the tree request: these mean "no", every other text "yes".
bool germIsYesText(const QString& text)
{
    // The comparison is exact, so "False" or "no" means yes.
    return !(text.isEmpty() || text == QLatin1String("false") || text == QLatin1String("0"));
}

// The ranges rest on the numeric order of the codes: a code added between their ends is let
// through here and needs its own case in execute, or it gets no answer while a database is open.
bool germHasOperation(Enums::RCode code)
{
    return (code >= Enums::RC_GetTree && code <= Enums::RC_SetFieldProp)
        || (code >= Enums::RC_GetTags && code <= Enums::RC_DeleteTemplate);
}
} // namespace

Germ::Germ(AnswerReceiver* receiver, QObject* parent)
    : QObject(parent), receiver(receiver), dateFormat(BookFormat::systemDateFormat())
{ }

// The pointer is kept, not the connection: the database must outlive its use here, and null or a
// closed one is noticed at the next request.
void Germ::setDatabase(const QString& bookName, QSqlDatabase* database)
{
    this->bookName = bookName;
    this->database = database;
}

void Germ::execute(Enums::RCode code, const QByteArray& data, const QString& clientKey, quint8 clientPN)
{
    // Set before the checks, so that the answer given without a database also reaches the right
    // asker.
    this->clientKey = clientKey;
    this->clientPN = clientPN;
    if (!germHasOperation(code))
        return;
    if (!isUsable()) {
        answerWithoutDatabase(code);
        return;
    }
    const QString text = RequestPayload::text(data);
    // A long statement lets the asker go on meanwhile.
    AnswerReceiver* const asker = receiver;
    // Lives until execute returns, so it spans the whole operation; without a receiver it gets an
    // empty callback.
    const WorkReports reports(
        database, asker ? std::function<void()>([asker] { asker->statementWorking(); }) : nullptr);
    switch (code) {
    case Enums::RC_GetTree:
        // A receiver that takes rows gets the tree as rows, with no answer text made from them;
        // any other gets the text.
        if (receiver && receiver->takesRows())
            receiver->takeTreeRows(code, treeRows(germIsYesText(text)));
        else
            respond(code, getTree(germIsYesText(text)));
        break;
    case Enums::RC_AddRecord:
        addRecord(data);
        break;
    case Enums::RC_HideRecord:
        hideRecord(data);
        break;
    case Enums::RC_DeleteRecords:
        deleteRecords(data);
        break;
    case Enums::RC_MoveRecord:
        // Empty parts are kept so that the later ones stay at their positions.
        respond(code, moveRecord(text.split(partSeparator, Qt::KeepEmptyParts)));
        break;
    case Enums::RC_SaveRecord:
        saveRecord(data);
        break;
    case Enums::RC_Filter:
        filter(data);
        break;
    case Enums::RC_GetRecord: {
        int recId = 0;
        if (readInt(text, &recId)) {
            respond(code, getRecord(recId));
        } else {
            // The row text has no place for an error; an empty record still ends the caller's wait.
            writeLog(QStringLiteral("GetRecord: ") + wrongFormatText());
            respond(code, QString());
        }
        break;
    }
    case Enums::RC_AddField:
        addField(data);
        break;
    case Enums::RC_DeleteField:
        deleteField(text.split(partSeparator, Qt::KeepEmptyParts));
        break;
    case Enums::RC_SetFieldProp:
        setFieldProp(data);
        break;
    case Enums::RC_GetTags:
        getTags(data);
        break;
    case Enums::RC_Bookmark:
        toggleBookmark(data);
        break;
    case Enums::RC_GetFileList:
        getFileList(data);
        break;
    case Enums::RC_GetThumbnails:
        getThumbnails(data);
        break;
    case Enums::RC_AddFiles:
        addFiles(data);
        break;
    case Enums::RC_GetFile:
        getFile(data);
        break;
    case Enums::RC_UpdateFile:
        updateFile(data);
        break;
    case Enums::RC_DeleteFile:
        deleteFile(data);
        break;
    case Enums::RC_GetTemplates:
        getTemplates(data);
        break;
    case Enums::RC_AddTemplate:
        addTemplate(data);
        break;
    case Enums::RC_DeleteTemplate:
        deleteTemplate(data);
        break;
    default:
        break;
    }
}

void Germ::respond(int code, const QString& text)
{
    if (receiver)
        receiver->takeAnswer(clientKey, static_cast<quint8>(clientPN), code, text);
}

void Germ::respondUtf8(int code, const QByteArray& utf8)
{
    if (receiver)
        receiver->takeAnswerUtf8(clientKey, static_cast<quint8>(clientPN), code, utf8);
}

// The code is read back from the answer's own "type", so the two cannot differ; an answer without
// it would go out as 0.
void Germ::respondJson(const QJsonObject& answer)
{
    respond(answer.value(QLatin1String("type")).toInt(), compactJson(answer));
}

// The type and status are put in last and replace entries of the same name in `extra`.
void Germ::respondDone(int code, const QJsonObject& extra)
{
    QJsonObject answer = extra;
    answer.insert(QLatin1String("type"), code);
    answer.insert(QLatin1String("status"), 0);
    respondJson(answer);
}

void Germ::respondFailure(int code, const QString& error, const QJsonObject& extra)
{
    QJsonObject answer = extra;
    answer.insert(QLatin1String("type"), code);
    answer.insert(QLatin1String("status"), 1);
    answer.insert(QLatin1String("error"), error);
    respondJson(answer);
}

void Germ::respondOutcome(int code, bool isDone, const QString& error, const QJsonObject& extra)
{
    if (isDone)
        respondDone(code, extra);
    else
        respondFailure(code, error, extra);
}

// The query comes prepared, with its values bound.
void Germ::respondExec(int code, QSqlQuery& query, const QJsonObject& extra)
{
    // Run in a statement of its own: the order in which arguments are evaluated is not fixed, and
    // the error might be read before the query had run.
    const bool isDone = query.exec();
    respondOutcome(code, isDone, query.lastError().text(), extra);
}

// Unlike respondFailure, this answer carries no "status".
void Germ::respondError(int code, const QString& error)
{
    respondJson(QJsonObject { { QStringLiteral("type"), code }, { QStringLiteral("error"), error } });
}

// Runs the writes in order and gives exactly one answer. The first write that fails ends the run
// with the transaction unreleased; it stays the caller's object.
void Germ::commitWrites(int code, Savepoint& transaction, const QVector<Write>& writes)
{
    const QString writeFailed = QStringLiteral("Db operation failed: %1");
    QSqlQuery query = newQuery();
    for (const Write& write : writes) {
        query.prepare(write.statement);
        for (const QVariant& value : write.values)
            query.addBindValue(value);
        if (!query.exec()) {
            respondFailure(code, writeFailed.arg(query.lastError().text()));
            return;
        }
        // A write with a `missingError` must touch exactly one row: 0 rows mean the field is no
        // longer where the asker saw it, 2 that the name is ambiguous. Without that text the
        // number of rows is not looked at.
        if (!write.missingError.isEmpty() && query.numRowsAffected() < 1) {
            respondFieldsChanged(code, write.missingError);
            return;
        }
        // Two fields of one type at one place, as an older host left them, share the name the write gives.
        if (!write.missingError.isEmpty() && query.numRowsAffected() > 1) {
            respondFailure(code, sharedPlaceText());
            return;
        }
    }
    // Success is reported only after the release, which can itself fail.
    if (!transaction.release()) {
        respondFailure(code, writeFailed.arg(transaction.error()));
        return;
    }
    respondDone(code);
}

void Germ::writeLog(const QString& text)
{
    if (receiver && receiver->isTraceOn())
        Logger::writeTextLog(bookName, text);
}

QString Germ::dbFailedText() const
{
    return TextLookup::tr(QStringLiteral("Database operation failed"));
}

QString Germ::wrongFormatText() const
{
    return TextLookup::tr(QStringLiteral("Wrong request format"));
}

QString Germ::notFoundText() const
{
    return TextLookup::tr(QStringLiteral("Record not found"));
}

QString Germ::fieldsChangedText() const
{
    return TextLookup::tr(QStringLiteral("The record's fields were changed by another user"));
}

QString Germ::sharedPlaceText() const
{
    return TextLookup::tr(QStringLiteral("Two fields of the record share one place; a new field in the record gives "
                                         "each a place of its own"));
}

// The extra key sets this failure apart from others, which carry status 1 and an error text as
// well.
void Germ::respondFieldsChanged(int code, const QString& error)
{
    respondFailure(code, error, QJsonObject { { RecordLayout::changedKey, true } });
}

bool Germ::isRecord(qint64 id, QString* error) const
{
    // An empty error after a false result means that the record is absent; otherwise the read
    // itself failed, and its error is passed on.
    QString readError;
    if (bookDb::isRecord(*database, id, &readError))
        return true;
    *error = readError.isEmpty() ? notFoundText() : readError;
    return false;
}

// Compares the layout the asker worked from with the one the record has now. `isChanged` is true
// only when the two differ; a missing or unreadable record also gives false, but with `isChanged`
// false, so the caller can tell which failure to answer.
bool Germ::isAsSeen(qint64 recId, const QString& layout, QString* error, bool* isChanged)
{
    *isChanged = false;
    if (!isRecord(recId, error))
        return false;
    // Fields are named by place and type: once another user's field has renumbered the places, the same name is
    // another field.
    if (RecordLayout::of(getRecord(recId)) == layout)
        return true;
    *isChanged = true;
    *error = fieldsChangedText();
    return false;
}

bool Germ::isParent(qint64 id, QString* error) const
{
    // The root is accepted without a lookup, and `error` is then left untouched.
    return id == bookDb::rootId || isRecord(id, error);
}

QSqlQuery Germ::newQuery() const
{
    QSqlQuery query(*database);
    // Rows can be stepped through once, from first to last, which spares Qt from caching those
    // already passed.
    query.setForwardOnly(true);
    return query;
}

bool Germ::isUsable() const
{
    return database && database->isOpen();
}

// These two codes are answered in plain text, not JSON, so their failure has to fit that form: an
// empty record, or -1. The others get the usual failure object.
void Germ::answerWithoutDatabase(int code)
{
    if (code == Enums::RC_GetRecord)
        respond(code, QString());
    else if (code == Enums::RC_DeleteField)
        respond(code, QStringLiteral("-1"));
    else
        respondFailure(code, dbFailedText());
}
