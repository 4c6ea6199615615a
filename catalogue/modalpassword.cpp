/*
 * Asks for a password and keeps the answer in its field for the caller to read through password;
 * whether it opens the book is decided by the caller, who can pass a reason to showRefusal. The
 * class does not set WA_DeleteOnClose itself, because the answer is read from a widget that must
 * still exist then.
 */
#include "modalpassword.h"
#include "refusalline.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalpassword.h"
#include <QPointer>
#include <QTimer>

modalPassword::modalPassword(QWidget* parent, bool showChangeNote)
    : PasswordDialogBase(parent), ui(new Ui_modalPassword)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    setWindowTitle(TextLookup::tr("Password"));
    ui->tabWidget->setTabText(0, TextLookup::tr("Enter book's password"));
    ui->label_Password->setText(TextLookup::tr("Password"));
    ui->labelChangePass->setText(TextLookup::tr(
        "A password has already been set on the book. To change it, you must specify a previously set password."));
    ui->ctrl_Ok->setText(TextLookup::tr("Open"));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    AccessibleNames::bind(ui->label_Password, ui->editPassword);
    ui->labelChangePass->setVisible(showChangeNote);
    adjustSize();
    // The window manager gives the focus to the dialog only once it is shown.
    QPointer<QLineEdit> edit(ui->editPassword);
    // With the dialog as its context the timer is dropped if the dialog goes first; the QPointer
    // covers the field alone.
    QTimer::singleShot(focusDelayMs, this, [edit] {
        if (edit)
            edit->setFocus();
    });
    connect(ui->ctrl_Ok, &QAbstractButton::clicked, this, &modalPassword::btnOkClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &modalPassword::btnCancelClicked);
}

modalPassword::~modalPassword()
{
    delete ui;
}

QString modalPassword::password() const
{
    // Returned as typed: spaces at either end belong to the password.
    return ui->editPassword->text();
}

void modalPassword::showRefusal(const QString& text)
{
    RefusalLine::show(ui->labelRefusal, text);
    // The refusal line changes the height the layout needs.
    adjustSize();
}

void modalPassword::showEvent(QShowEvent* event)
{
    // The resize below only enlarges: at 400 by 120 with a hint of 300 by 150, the dialog becomes
    // 400 by 150.
    PasswordDialogBase::showEvent(event);
    // The wrapped note and the refusal line take their final heights only once the dialog is shown.
    resize(size().expandedTo(sizeHint()));
}

void modalPassword::btnOkClicked()
{
    setResult(QDialog::Accepted);
    accept();
}

void modalPassword::btnCancelClicked()
{
    setResult(QDialog::Rejected);
    reject();
}
