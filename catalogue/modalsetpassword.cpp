#include "modalsetpassword.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
Translator* setPasswordText()
{
    return uSingleton<Translator>::instance();
}
} // namespace

modalSetPassword::modalSetPassword(MainWindow* mainWindow, QString bookName, QString currentPassword, QWidget* parent)
    : QDialog(parent), mainWindow(mainWindow), bookName(bookName), currentPassword(currentPassword)
{
    setObjectName(QStringLiteral("modalSetPassword"));
    setWindowTitle(setPasswordText()->tr(QStringLiteral("Password")));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    editPassword = new QLineEdit(this);
    editPassword->setObjectName(QStringLiteral("editPassword"));
    editPassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(editPassword);

    checkShow = new QCheckBox(setPasswordText()->tr(QStringLiteral("Show password")), this);
    checkShow->setObjectName(QStringLiteral("checkShow"));
    layout->addWidget(checkShow);
    connect(checkShow, &QCheckBox::toggled, this,
        [this](bool shown) { editPassword->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });

    auto* note = new QLabel(setPasswordText()->tr(QStringLiteral("All attached files will also be encrypted.")), this);
    note->setObjectName(QStringLiteral("labelNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnSet = new QPushButton(setPasswordText()->tr(QStringLiteral("Set")), this);
    btnSet->setObjectName(QStringLiteral("btnSet"));
    btnSet->setDefault(true);
    btnCancel = new QPushButton(setPasswordText()->tr(QStringLiteral("Cancel")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnSet);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnSet, &QPushButton::clicked, this, &modalSetPassword::btnSetClicked);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    uSingleton<usefulFunctions>::instance()->styleLayout(layout);
    editPassword->setFocus();
}

void modalSetPassword::btnSetClicked()
{
    const QString newPassword = editPassword->text();
    QStringList failed;
    const bool ok = mainWindow->changeBookPassword(bookName, currentPassword, newPassword, &failed);
    // The typed password is not kept in the dialog longer than needed.
    editPassword->clear();
    QString text;
    if (!ok)
        text = setPasswordText()->tr(QStringLiteral("Failed to set password"));
    else if (newPassword.isEmpty())
        text = setPasswordText()->tr(QStringLiteral("Password removed"));
    else
        text = setPasswordText()->tr(QStringLiteral("Password successfully set"));
    if (!failed.isEmpty())
        text += QStringLiteral("\n\n") + failed.join(QLatin1Char('\n'));
    if (ok)
        mainWindow->showMessage(text, WindowServices::InformationMessage, this);
    else
        mainWindow->messageBox(
            setPasswordText()->tr(QStringLiteral("Error")), text, WindowServices::ErrorMessage, this);
    accept();
}
