#pragma once
// What the benchmarks share around the request executor: a receiver that keeps the last answer's text, or the
// UTF-8 of a network answer that the executor makes as such (an attached file's), without a text copy of it.
#include "bookstore/answerreceiver.h"
#include <QByteArray>
#include <QString>

class BenchReceiver : public AnswerReceiver
{
public:
    explicit BenchReceiver(bool remote = false) : remote(remote) { }
    void takeAnswer(const QString&, quint8, int, const QString& text) override { last = text; }
    void takeAnswerUtf8(const QString&, quint8, int, const QByteArray& utf8) override { lastUtf8 = utf8; }
    bool isRemote() const override { return remote; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }
    QString last;
    QByteArray lastUtf8;
    bool remote;
};
