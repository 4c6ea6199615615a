#pragma once
#include "bookstore/enums.h"
#include "shell/textfunc.h"
#include <QDialog>
#include <QHash>
#include <QString>

namespace Ui {
class modalFieldProp;
}
class ctrlColor;
class omField;

// The properties of one field: its header name and colour, and for an event field the repeat kind and how
// long before the event the reminder is due and how long after it stays current. Deletes itself when closed.
class modalFieldProp : public QDialog
{
    Q_OBJECT
public:
    // The field is read here only; the dialog keeps no pointer to it.
    modalFieldProp(QWidget* parent, int recId, int seq, omField* field);
    ~modalFieldProp() override;

    void loadValues(omField* field);
    void retranslate();

signals:
    void SaveProp(int recId, Enums::FieldType, int seq, QHash<QString, QString> hashProp);

public slots:
    void saveClicked();

private:
    Ui::modalFieldProp* ui;
    ctrlColor* colorEditor;
    int type;
    int recId;
    int seq;
    // The words of the units, which follow the numbers typed before them.
    TextFunc words;
};
