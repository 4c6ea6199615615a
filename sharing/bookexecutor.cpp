#include "bookexecutor.h"
#include "bookstore/bookdb.h"
#include "bookstore/enums.h"
#include "bookstore/germ.h"
#include "bookstore/requestpayload.h"
#include "publishedevents.h"
#include "storage/pagecodec.h"
#include <QFile>
#include <QJsonObject>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

BookExecutor::BookExecutor(AnswerReceiver* receiver, PublishedEvents* events)
    : receiver(receiver), events(events), germ(new Germ(this, this))
{ }

BookExecutor::~BookExecutor()
{
    releaseBook();
}

int BookExecutor::holdBook(const QString& bookName, const QString& path, int lockWaitMs, QString* error)
{
    releaseBook();
    connectionName = QUuid::createUuid().toString();
    db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(lockWaitMs));
    if (!db.open())
        return NotOpened;
    QSqlDatabase* database = getDatabase();
    if (!database)
        return isPageEncrypted(path) ? PasswordProtected : HeldByAnother;
    // Held for this host alone, the book is brought up to date here as the program's own opening would: an older
    // book served before any opening must show its tree and publish its reminders.
    QString upgradeError;
    if (!bookDb::upgradeTables(*database, &upgradeError)) {
        releaseBook();
        if (error)
            *error = upgradeError;
        return NotUpgraded;
    }
    germ->setDatabase(bookName, database);
    publishEvents();
    return Held;
}

bool BookExecutor::isPageEncrypted(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(PageCodec::storedFormBytes);
    return PageCodec::storedForm(reinterpret_cast<const unsigned char*>(head.constData()), head.size(), file.size())
        == PageCodec::StoredForm::Encrypted;
}

QSqlDatabase* BookExecutor::getDatabase()
{
    if (db.isOpen() && isLocked)
        return &db;
    if (!db.isValid() || (!db.isOpen() && !db.open()))
        return nullptr;
    {
        // In exclusive locking mode the engine keeps the lock that BEGIN EXCLUSIVE takes after the commit, so
        // no other program or connection reads or writes the book until this connection closes.
        QSqlQuery query(db);
        query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
        isLocked = query.exec(QStringLiteral("BEGIN EXCLUSIVE")) && query.exec(QStringLiteral("COMMIT"));
    }
    return isLocked ? &db : nullptr;
}

void BookExecutor::execute(int code, const QByteArray& content, const QString& clientKey, int clientPN)
{
    if (isStopping.load() || !isLocked)
        return;
    // The executor answers while the request runs.
    isEventChange = mayChangeEvents(code, content);
    germ->execute(Enums::RCode(code), content, clientKey, quint8(clientPN));
    isEventChange = false;
}

void BookExecutor::setBookName(const QString& bookName)
{
    if (isLocked)
        germ->setDatabase(bookName, &db);
}

std::optional<int> BookExecutor::runOnBook(HostBookTask::Job& job)
{
    // A stop gives up what was handed over and has not begun.
    if (isStopping.load() || !isLocked || !job.begin())
        return std::nullopt;
    const int value = job.operation(db);
    if (job.changesEvents)
        publishEvents();
    return value;
}

void BookExecutor::releaseBook()
{
    if (events)
        events->withdraw();
    germ->setDatabase(QString(), nullptr);
    isLocked = false;
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    if (!connectionName.isEmpty())
        QSqlDatabase::removeDatabase(connectionName);
    connectionName.clear();
}

void BookExecutor::publishEvents()
{
    if (events && isLocked)
        events->publish(bookDb::loadEvents(db, false));
}

bool BookExecutor::mayChangeEvents(int code, const QByteArray& content)
{
    switch (code) {
    // Requests that only read, or that write no table but the records', bookmarks', files' or templates'.
    case Enums::RC_GetTree:
    case Enums::RC_HideRecord:
    case Enums::RC_MoveRecord:
    case Enums::RC_Filter:
    case Enums::RC_GetRecord:
    case Enums::RC_GetTags:
    case Enums::RC_Bookmark:
    case Enums::RC_GetFileList:
    case Enums::RC_GetThumbnails:
    case Enums::RC_AddFiles:
    case Enums::RC_GetFile:
    case Enums::RC_UpdateFile:
    case Enums::RC_DeleteFile:
    case Enums::RC_GetTemplates:
    case Enums::RC_AddTemplate:
    case Enums::RC_DeleteTemplate:
        return false;
    case Enums::RC_SaveRecord: {
        // Reading a large book's events again costs far more than a save of its other fields: only a save
        // that carries an event field ("s<sequence>_8") may change them.
        const QJsonObject request = RequestPayload::object(content);
        for (auto it = request.constBegin(); it != request.constEnd(); ++it) {
            const QStringList parts = it.key().mid(1).split(QLatin1Char('_'));
            if (parts.size() == 2 && parts.at(1).toInt() == Enums::FT_Event)
                return true;
        }
        return false;
    }
    default:
        return true;
    }
}

void BookExecutor::takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text)
{
    if (isEventChange)
        publishEvents();
    receiver->takeAnswer(clientKey, clientPN, code, text);
}

void BookExecutor::takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8)
{
    if (isEventChange)
        publishEvents();
    receiver->takeAnswerUtf8(clientKey, clientPN, code, utf8);
}

qint64 BookExecutor::maxAnswerBytes() const
{
    return receiver->maxAnswerBytes();
}

bool BookExecutor::isRemote() const
{
    return receiver->isRemote();
}

bool BookExecutor::isTraceOn() const
{
    return receiver->isTraceOn();
}

void BookExecutor::showError(const QString& text)
{
    receiver->showError(text);
}

QString BookExecutor::attachmentsFolder(const QString& bookName)
{
    return receiver->attachmentsFolder(bookName);
}
