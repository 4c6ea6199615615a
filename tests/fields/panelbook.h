#pragma once
// A book of this process for the panels' tests: a panel's requests go through the real executor, and each
// answer is handed to the receiver registered for its code, as the book form hands answers on.
#include "bookstore/answerreceiver.h"
#include "bookstore/enums.h"
#include "bookstore/germ.h"
#include "tests/support/testbook.h"
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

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
    bool isRemote() const override { return false; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }

    QSqlDatabase db;
    QHash<int, std::function<void(const QString&)>> receivers;
    QList<QPair<int, QByteArray>> requests;
    QList<QPair<int, QString>> answers;

private:
    Germ germ { this };
};
