#pragma once
#include <QString>
#include <QWidget>

namespace Ui {
class ctrlNumber;
}

// The editor of a number field: the number as typed (digits, points and commas) and a button that starts the
// desktop's calculator.
class ctrlNumber : public QWidget
{
    Q_OBJECT
public:
    ctrlNumber(QWidget* parent, QString value);
    ~ctrlNumber() override;

    // The typed text without the blanks around it.
    QString value() const;
    // The line edit, for marking a value the record editor refuses.
    QWidget* valueBox() const;

    static constexpr int buttonWidth = 51;

public slots:
    void btnCalcClicked();

private:
    Ui::ctrlNumber* ui;
};
