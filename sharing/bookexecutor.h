#pragma once
#include "bookstore/answerreceiver.h"
#include "hostbooktask.h"
#include <QByteArray>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <optional>

class Germ;
class PublishedEvents;

// The book database of a host and the book store's executor that works on it, on a thread of the host's own.
// The host keeps reading its sockets and confirming requests while a request runs here; the executor's answers
// go to the host's receiver, which hands them back to the host's thread. Requests run one at a time, in the
// order the host hands them over. While it holds the book it keeps the book's active events published, so that
// they can be read without waiting for the book.
class BookExecutor : public QObject, private AnswerReceiver
{
    Q_OBJECT
public:
    // How the hold of the book went.
    // PasswordProtected: the book's pages are encrypted under a password, which a host does not have.
    // NotUpgraded: an older book whose tables cannot be brought up to date.
    enum Hold { Held, NotOpened, HeldByAnother, PasswordProtected, NotUpgraded };

    // `receiver` and `events` are not owned and outlive the executor; without `events` nothing is published.
    explicit BookExecutor(AnswerReceiver* receiver, PublishedEvents* events = nullptr);
    ~BookExecutor() override;

    // From any thread: the requests still waiting here are given up.
    void stopExecuting() { isStopping.store(true); }

public slots:
    // Opens the book file and takes its exclusive hold; the executor gets the database only once it is held. On
    // NotUpgraded, `error` (when given) says why: this thread shows nothing.
    int holdBook(const QString& bookName, const QString& path, int lockWaitMs, QString* error = nullptr);
    void execute(int code, const QByteArray& content, const QString& clientKey, int clientPN);
    void setBookName(const QString& bookName);
    // The job's operation on the held database, between two requests; nothing when the executor is stopping,
    // holds no book or the job was given up.
    std::optional<int> runOnBook(HostBookTask::Job& job);
    // Closes the database and lets the file go.
    void releaseBook();

private:
    // Whether the stored pages of the book file at `path` are encrypted.
    static bool isPageEncrypted(const QString& path);
    // The database opened and locked for this connection alone, or null.
    QSqlDatabase* getDatabase();
    // Reads the events anew; before the answer of a request that may have changed them leaves, so that a
    // reminder scan the answer leads to finds the change.
    void publishEvents();
    // Whether the request may write the events' table, so that they are read anew after it.
    static bool mayChangeEvents(int code, const QByteArray& content);

    // The executor's answers pass here on their way to the receiver.
    void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) override;
    void takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8) override;
    qint64 maxAnswerBytes() const override;
    bool isRemote() const override;
    bool isTraceOn() const override;
    void showError(const QString& text) override;
    QString attachmentsFolder(const QString& bookName) override;

    AnswerReceiver* receiver;
    PublishedEvents* events;
    Germ* germ;
    QSqlDatabase db;
    QString connectionName;
    bool isLocked = false;
    // The request running may have changed the events.
    bool isEventChange = false;
    std::atomic<bool> isStopping { false };
};
