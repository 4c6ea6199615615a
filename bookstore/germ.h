#pragma once
#include "enums.h"
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>

class AnswerReceiver;
struct TreeRows;
class QSqlQuery;
class Savepoint;

// The request executor: carries out every book operation against one open book database and hands the
// answer to its receiver before execute() returns. One executor serves one thread.
class Germ : public QObject
{
    Q_OBJECT
public:
    // `receiver` is not owned and outlives the executor (it is usually the parent too).
    explicit Germ(AnswerReceiver* receiver, QObject* parent = nullptr);

    // The book the requests work on; `database` is not owned.
    void setDatabase(const QString& bookName, QSqlDatabase* database);
    // The user's date format, in which the filter's dates arrive.
    void setDateFormat(const QString& format) { dateFormat = format; }

    // The only entry point. Codes without an operation are ignored.
    void execute(Enums::RCode code, const QByteArray& data, const QString& clientKey, quint8 clientPN);

private:
    void respond(int code, const QString& text);
    // An answer already in the UTF-8 it leaves in.
    void respondUtf8(int code, const QByteArray& utf8);
    void respondJson(const QJsonObject& answer);
    // A success answer {"type", "status": 0} with any further keys of `extra`.
    void respondDone(int code, const QJsonObject& extra = QJsonObject());
    // A failure answer {"type", "status": 1, "error"} with any further keys of `extra`.
    void respondFailure(int code, const QString& error, const QJsonObject& extra = QJsonObject());
    // The one or the other, as the operation went.
    void respondOutcome(int code, bool isDone, const QString& error, const QJsonObject& extra = QJsonObject());
    // Runs the prepared statement and answers as it went, with any further keys of `extra`.
    void respondExec(int code, QSqlQuery& query, const QJsonObject& extra = QJsonObject());
    // A failure answer {"type", "error"} without a status, as the hide and delete answers have it.
    void respondError(int code, const QString& error);
    // One statement of a request's writes with the values it binds.
    struct Write
    {
        QString statement;
        QVariantList values;
        // When not empty, the statement must change one row: none refuses the whole request with this, more
        // than one with the words of a shared place.
        QString missingError = QString();
    };
    // Runs the writes within `transaction` and answers: done once every one ran and the unit was released,
    // otherwise the failure with the engine's error, the unit being rolled back when the caller lets it go.
    void commitWrites(int code, Savepoint& transaction, const QVector<Write>& writes);
    void writeLog(const QString& text);
    QString dbFailedText() const;
    QString wrongFormatText() const;
    QString notFoundText() const;
    // The refusal of a write whose fields another user changed since its user read the record.
    void respondFieldsChanged(int code, const QString& error);
    QString fieldsChangedText() const;
    // Why a write that names a field by its place and type, which two fields share, is refused.
    QString sharedPlaceText() const;
    // Whether `id` is a record of the book (the root 0 never is); otherwise `error` says why not.
    bool isRecord(qint64 id, QString* error) const;
    // Whether a write of record `recId` by a user whose pane read `layout` may go on: the record is there and its
    // fields are as he saw them. Otherwise `error` says why, and `isChanged` whether another user's change of the
    // fields is the reason.
    bool isAsSeen(qint64 recId, const QString& layout, QString* error, bool* isChanged);
    // Whether `id` may be a parent: the root 0 or a record.
    bool isParent(qint64 id, QString* error) const;
    QSqlQuery newQuery() const;
    bool isUsable() const;
    void answerWithoutDatabase(int code);

    // Tree and record structure.
    // The field types the book holds fields of, as decimal texts joined by ",".
    QString fieldTypesText() const;
    QString getTree(bool includeHidden);
    // The same answer as rows, for a receiver of this process.
    std::shared_ptr<TreeRows> treeRows(bool includeHidden);
    // The records' bookmarks, latest first, as decimal texts joined by ",".
    QString bookmarksText();
    void addRecord(const QByteArray& data);
    void hideRecord(const QByteArray& data);
    void deleteRecords(const QByteArray& data);
    QString moveRecord(const QStringList& parts);
    // Gives the siblings under `parentId` from `fromSequence` on (all but `exceptId`) the sequences
    // fromSequence + 1, + 2, ...; their new sequences by id go into `renumbered` when given.
    bool renumberSiblings(int parentId, int fromSequence, int exceptId, QJsonObject* renumbered, QString* error);
    bool applyTemplate(int recId, const QJsonArray& fields, QString* error);

    // Record field values.
    QString getRecord(int recId);
    void saveRecord(const QByteArray& data);

    // Fields.
    void addField(const QByteArray& data);
    void deleteField(const QStringList& parts);
    void setFieldProp(const QByteArray& data);

    // Filter, tags and bookmarks.
    void filter(const QByteArray& data);
    void getTags(const QByteArray& data);
    void toggleBookmark(const QByteArray& data);

    // Attached files and thumbnails.
    void getFileList(const QByteArray& data);
    void getThumbnails(const QByteArray& data);
    void addFiles(const QByteArray& data);
    // One attached file a request names, and the start of its answer: the record id as the request gave it.
    struct FileRequest
    {
        QJsonObject request;
        int recId = 0;
        QString fileName;
        QJsonObject answer;
    };
    bool readFileRequest(int code, const QByteArray& data, FileRequest* file);
    // The rows of a record's file of that name, the one reads take first; empty when there is none or the read
    // failed (then `error` says why).
    QList<qint64> fileRows(int recId, const QString& fileName, QString* error);
    // The path of an in-process file request ("copyPath"): absent, or a file of this computer, which the answer
    // then names. False, with the answer sent, when the path is malformed or the request comes over the network.
    bool readCopyPath(int code, const QJsonObject& request, QJsonObject* answer, QString* path);
    void getFile(const QByteArray& data);
    void answerFileContent(const QJsonObject& answer, qint64 rowId);
    // The failure of a content read for the network: `answer` with an empty "fileContent64".
    void respondContentFailure(const QString& error, const QJsonObject& answer);
    void updateFile(const QByteArray& data);
    void updateFromCopy(int recId, const QString& fileName, qint64 fileTime, const QString& copyPath,
        const QJsonObject& answer, bool onlyNewer = false);
    void deleteFile(const QByteArray& data);
    bool storeThumbnail(int recId, qint64 fileTime, const QString& fileName, const QByteArray& thumb);

    // Record templates.
    void getTemplates(const QByteArray& data);
    void addTemplate(const QByteArray& data);
    void deleteTemplate(const QByteArray& data);

    QString clientKey;
    int clientPN = 0;
    AnswerReceiver* receiver;
    QSqlDatabase* database = nullptr;
    QString bookName;
    QString dateFormat;
};
