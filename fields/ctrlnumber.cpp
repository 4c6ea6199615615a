#include "ctrlnumber.h"
#include "shell/platform.h"
#include "storage/textlookup.h"
#include "ui_ctrlnumber.h"

#include <QRegExpValidator>

namespace {
// No sign, blank or exponent: the book sums and compares these texts as typed.
const QString numberAllowedText = QStringLiteral("[\\d.,]*");
} // namespace

ctrlNumber::ctrlNumber(QWidget* parent, QString value) : QWidget(parent), ui(new Ui::ctrlNumber)
{
    ui->setupUi(this);
    // An icon alone says nothing to a screen reader.
    ui->btn_Calc->setAccessibleName(TextLookup::tr("Calculator"));
    // Set before the validator, so that a stored text it would refuse is still shown as it is.
    ui->editNumber->setText(value);
    ui->editNumber->setValidator(new QRegExpValidator(QRegExp(numberAllowedText), ui->editNumber));
    ui->editNumber->resize(ui->editNumber->sizeHint());
    ui->btn_Calc->setFixedHeight(ui->editNumber->height());
    ui->btn_Calc->setFixedWidth(buttonWidth);
    connect(ui->btn_Calc, &QAbstractButton::clicked, this, &ctrlNumber::btnCalcClicked);
}

ctrlNumber::~ctrlNumber()
{
    delete ui;
}

QString ctrlNumber::value() const
{
    return ui->editNumber->text().trimmed();
}

QWidget* ctrlNumber::valueBox() const
{
    return ui->editNumber;
}

void ctrlNumber::btnCalcClicked()
{
    // Without a calculator the button simply does nothing.
    Platform::startCalculator();
}
