#pragma once
#include "hostbooktask.h"
#include "hostoptions.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class AnswerReceiver;
class BookExecutor;
class PublishedEvents;
class QThread;

// A book host's hold of its book: the book store's executor on a thread of its own, which holds the book's
// database locked for the host alone and carries out the requests and jobs handed to it one at a time, and the
// backup name formed when the book loads. It lives on the host's thread.
class HostBookHold : public QObject
{
    Q_OBJECT
public:
    // What the host does for it, on the host's thread but where said otherwise.
    struct Hooks
    {
        // Whether the host is stopping: nothing more is handed to the executor.
        std::function<bool()> isStopped;
        // A confirmed request has ended on the executor; its answer has been handed over before.
        std::function<void(const QString& clientKey, qint64 contentBytes)> requestEnded;
        // On the executor's thread: the end of the job of runOnBook with that number, whether its operation ran
        // and what it gave.
        std::function<void(quint64 number, bool isRun, int value)> taskEnded;
        // A diagnostic line while tracing is on.
        std::function<void(const QString& text)> trace;
    };

    // `booksPath`: the folder of the program's books. `answers` and `events` are not owned and outlive the hold.
    HostBookHold(const HostOptions& options, const QString& booksPath, AnswerReceiver* answers, PublishedEvents* events,
        Hooks hooks, QObject* parent = nullptr);
    ~HostBookHold() override;

    // Whether the book's folder and database file are there and readable.
    bool openBookDatabase(const QString& bookName) const;
    // Starts the executor and has it hold the book; one of BookExecutor::Hold, with the reason in `error` when
    // the book's tables could not be brought up to date.
    int hold(const QString& bookName, QString* error = nullptr);
    // Requests handed over and not yet begun are given up; the one running ends first, then the book goes.
    void release();
    bool isHeld() const { return executor != nullptr; }
    void setBookName(const QString& bookName);
    // The backup's path when the book's automatic archive is on, with its folder made; empty otherwise.
    QString autoBackup(const QString& bookName);

    // Hands a confirmed request to the executor: false when nothing holds the book or the host is stopping.
    bool execute(int code, const QByteArray& content, const QString& clientKey, int clientPN);
    // From any thread while the hold lives: the job runs between two requests, and taskEnded tells how it went.
    void runOnBook(const std::shared_ptr<HostBookTask::Job>& job);

private:
    void startBookTask(const std::shared_ptr<HostBookTask::Job>& job);

    Hooks hooks;
    HostOptions options;
    QString booksPath;
    AnswerReceiver* answers;
    PublishedEvents* events;
    BookExecutor* executor = nullptr;
    QThread* executorThread = nullptr;
};
