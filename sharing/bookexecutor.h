#pragma once
#include <QByteArray>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <atomic>

class AnswerReceiver;
class Germ;

// The book database of a host and the book store's executor that works on it, on a thread of the host's own.
// The host keeps reading its sockets and confirming requests while a request runs here; the executor's answers
// go to the host's receiver, which hands them back to the host's thread. Requests run one at a time, in the
// order the host hands them over.
class BookExecutor : public QObject
{
    Q_OBJECT
public:
    // How the hold of the book went.
    enum Hold { Held, NotOpened, HeldByAnother };

    // `receiver` is not owned and outlives the executor.
    explicit BookExecutor(AnswerReceiver* receiver);
    ~BookExecutor() override;

    // From any thread: the requests still waiting here are given up.
    void stopExecuting() { isStopping.store(true); }

public slots:
    // Opens the book file and takes its exclusive hold; the executor gets the database only once it is held.
    int holdBook(const QString& bookName, const QString& path, int lockWaitMs);
    void execute(int code, const QByteArray& content, const QString& clientKey, int clientPN);
    void setBookName(const QString& bookName);
    // Closes the database and lets the file go.
    void releaseBook();

private:
    // The database opened and locked for this connection alone, or null.
    QSqlDatabase* getDatabase();

    AnswerReceiver* receiver;
    Germ* germ;
    QSqlDatabase db;
    QString connectionName;
    bool isLocked = false;
    std::atomic<bool> isStopping { false };
};
