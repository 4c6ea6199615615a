#pragma once
// A stand-in for the executor's answer receiver: the main window (local) or the host of a network book
// (remote). Header only, like testbook.h: a test that includes it links the book store itself.
#include "bookstore/answerreceiver.h"
#include "bookstore/filterhits.h"
#include "bookstore/treerows.h"
#include <QList>
#include <QString>
#include <memory>

class AnswerReceiverDouble : public AnswerReceiver
{
public:
    struct Answer
    {
        QString clientKey;
        quint8 clientPN = 0;
        int code = 0;
        QString text;
    };

    explicit AnswerReceiverDouble(bool remote, const QString& folder = QString()) : remote(remote), folder(folder) { }

    void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) override
    {
        answers.append(Answer { clientKey, clientPN, code, text });
    }
    // The tree's records and the filter's hits as rows, as the window of this process takes them, when
    // isTakingRows is set.
    bool takesRows() const override { return isTakingRows; }
    void takeTreeRows(int code, std::shared_ptr<TreeRows> rows) override
    {
        treeCodes << code;
        treeAnswers << std::move(rows);
    }
    void takeFilterHits(int code, std::shared_ptr<FilterHits> hits) override
    {
        hitCodes << code;
        hitAnswers << std::move(hits);
    }
    bool isRemote() const override { return remote; }
    bool isTraceOn() const override { return traceOn; }
    void showError(const QString& text) override { errors << text; }
    QString attachmentsFolder(const QString&) override { return folder; }
    qint64 maxAnswerBytes() const override { return maxBytes < 0 ? AnswerReceiver::maxAnswerBytes() : maxBytes; }

    // The only answer since the last take; an empty one (code 0) when there was none or more than one.
    Answer takeOnly()
    {
        const Answer only = answers.size() == 1 ? answers.first() : Answer();
        answers.clear();
        return only;
    }

    QList<Answer> answers;
    bool isTakingRows = false;
    QList<int> hitCodes;
    QList<std::shared_ptr<FilterHits>> hitAnswers;
    QList<int> treeCodes;
    QList<std::shared_ptr<TreeRows>> treeAnswers;
    QStringList errors;
    bool remote;
    bool traceOn = false;
    QString folder;
    // The longest answer the asker takes; -1 for the receivers' default.
    qint64 maxBytes = -1;
};
