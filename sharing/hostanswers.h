#pragma once
#include "bookstore/answerreceiver.h"
#include "hostoptions.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// Where the book store's executor answers a book host's clients: it answers on its own thread, the answer is
// compressed there and handed to the host's thread, which sends it to its client. It lives on the host's thread.
class HostAnswers : public QObject, public AnswerReceiver
{
    Q_OBJECT
public:
    // What the host does for it, on the host's thread.
    struct Hooks
    {
        // Sends a compressed answer to the client of the key; one for a client that has left is dropped.
        std::function<void(const QString& clientKey, quint8 clientPN, int code, const QByteArray& compressed)> deliver;
        // A line of the book's monitor.
        std::function<void(const QString& text)> monitor;
    };

    // `booksPath`: the folder of the program's books, which holds the attached files of each.
    HostAnswers(
        const HostOptions& options, bool isTraceOn, const QString& booksPath, Hooks hooks, QObject* parent = nullptr);

    // On the executor's thread.
    void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) override;
    void takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8) override;
    // What a client of this program reads of a content, within the host's own frame limit.
    qint64 maxAnswerBytes() const override;
    bool isRemote() const override { return true; }
    bool isTraceOn() const override { return traceOn; }
    void showError(const QString& text) override;
    QString attachmentsFolder(const QString& bookName) override;

    // On the host's thread: an answer of the host's own.
    void deliver(const QString& clientKey, quint8 clientPN, int code, const QByteArray& compressed);

private:
    Hooks hooks;
    qint64 maxBytes;
    bool traceOn;
    QString booksPath;
};
