#pragma once
// What the benchmarks share around the request executor: a receiver that keeps the last answer's text.
#include "bookstore/answerreceiver.h"
#include <QString>

class BenchReceiver : public AnswerReceiver
{
public:
    void takeAnswer(const QString&, quint8, int, const QString& text) override { last = text; }
    bool isRemote() const override { return false; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }
    QString last;
};
