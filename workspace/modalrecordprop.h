#pragma once
#include <QDialog>
#include <QHash>
#include <QString>

class Ui_modalRecordProp;

// The properties of a record. It offers a sort selector that has no kinds yet, so saving changes nothing
// in the book.
class modalRecordProp : public QDialog
{
    Q_OBJECT
public:
    explicit modalRecordProp(QWidget* parent);
    ~modalRecordProp() override;

signals:
    void SaveProp(QHash<QString, QString> hashProp);

public slots:
    void saveClicked();

private:
    Ui_modalRecordProp* ui;
};
