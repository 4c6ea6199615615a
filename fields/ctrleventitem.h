#pragma once
#include "bookstore/eventrecord.h"
#include <QString>
#include <QWidget>

namespace Ui {
class ctrlEventItem;
}

// One due reminder in the events list: its date and time, the book, the comment, and the buttons that
// open the book at the record or switch the event off.
class ctrlEventItem : public QWidget
{
    Q_OBJECT
public:
    ctrlEventItem(QWidget* parent, eventRecord event, int iconWidth, int iconHeight);
    ~ctrlEventItem() override;

    QString bookName;
    int recId;
    int fieldSeq;

signals:
    void Open(QString bookName, int recId);
    void Disable(QString bookName, int recId, int fieldNumber);

public slots:
    void toolOpenClicked();
    void toolDisableClicked();

private:
    Ui::ctrlEventItem* ui;
};
