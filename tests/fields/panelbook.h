#pragma once
// A book of this process for the panels' tests: a panel's requests go through the real executor, and each
// answer is handed to the receiver registered for its code, as the book form hands answers on.
#include "bookstore/answerreceiver.h"
#include "bookstore/bookanswer.h"
#include "bookstore/enums.h"
#include "bookstore/germ.h"
#include "tests/support/testbook.h"
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

class PanelBook : public AnswerReceiver
{
public:
    PanelBook(const QString& path, const QString& dateFormat)
    {
        db = TestBook::create(path, connectionName());
        germ.setDatabase(QStringLiteral("Panels"), &db);
        germ.setDateFormat(dateFormat);
    }
    ~PanelBook() override
    {
        db.close();
        db = QSqlDatabase();
        TestBook::drop(connectionName());
    }
    static QString connectionName() { return QStringLiteral("panel-book"); }

    void ask(Enums::RCode code, const QByteArray& data)
    {
        requests << qMakePair(int(code), data);
        germ.execute(code, data, QString(), 0);
    }
    void takeAnswer(const QString&, quint8, int code, const QString& text) override
    {
        answers << qMakePair(code, text);
        if (receivers.contains(code))
            receivers.value(code)(text);
    }
    // The filter's hits as rows, as the window of this process takes them, when isTakingRows is set.
    bool takesRows() const override { return isTakingRows; }
    void takeFilterHits(int code, std::shared_ptr<FilterHits> hits) override
    {
        const BookAnswer answer(code, std::move(hits));
        answers << qMakePair(code, answer.text());
        if (rowReceivers.contains(code))
            rowReceivers.value(code)(answer);
    }
    bool isRemote() const override { return false; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }

    QSqlDatabase db;
    QHash<int, std::function<void(const QString&)>> receivers;
    bool isTakingRows = false;
    QHash<int, std::function<void(const BookAnswer&)>> rowReceivers;
    QList<QPair<int, QByteArray>> requests;
    QList<QPair<int, QString>> answers;

private:
    Germ germ { this };
};
