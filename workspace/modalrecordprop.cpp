/*
 * Shows the record properties dialog, whose Save button emits SaveProp and then closes it, while
 * Cancel closes it without a signal.
 */
#include "modalrecordprop.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalrecordprop.h"
#include <QKeySequence>

modalRecordProp::modalRecordProp(QWidget* parent) : QDialog(parent), ui(new Ui_modalRecordProp)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);

    setWindowTitle(TextLookup::tr(QStringLiteral("Record properties")));
    ui->tabWidget->setTabText(0, TextLookup::tr(QStringLiteral("Properties")));
    ui->labelSort->setText(TextLookup::tr(QStringLiteral("Sort")));
    ui->ctrl_Save->setText(TextLookup::tr(QStringLiteral("Save")));
    ui->ctrl_Cancel->setText(TextLookup::tr(QStringLiteral("Cancel")));
    AccessibleNames::bind(ui->labelSort, ui->boxSortType);

    // Given after the button's text, since setText replaces a shortcut set earlier.
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalRecordProp::saveClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);

    adjustSize();
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
}

modalRecordProp::~modalRecordProp()
{
    delete ui;
}

void modalRecordProp::saveClicked()
{
    // The sort box is not read, so receivers get an empty hash. The signal precedes accept,
    // because closing deletes the dialog.
    emit SaveProp(QHash<QString, QString>());
    accept();
}
