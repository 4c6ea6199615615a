#include "modalremotebook.h"
#include "dialogtitle.h"
#include "sdibooks.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "ui_modalremotebook.h"
#include <QKeySequence>

namespace {
const QLatin1Char remoteLoginSeparator(':');

QString remoteText(const char* source)
{
    return uSingleton<Translator>::instance()->tr(QLatin1String(source));
}
} // namespace

modalRemoteBook::modalRemoteBook(sdiBooks* parent, QStringList existingNames, QString settingsPath, bool edit)
    : sizeSavingDialog(parent), existingNames(existingNames), edit(edit), ui(new Ui_modalRemoteBook)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    restoreSize(settingsPath, false, false);
    setWindowTitle(remoteText("Connection to the network book"));
    ui->tabWidget->setTabText(0, remoteText("GeneralN"));
    ui->labelName->setText(remoteText("Book name"));
    ui->labelLogin->setText(remoteText("Login"));
    ui->labelPass->setText(remoteText("Password"));
    ui->editLogin->setToolTip(remoteText("Used to identify the user in the database manager"));
    ui->ctrl_Save->setText(remoteText("Save"));
    ui->ctrl_Cancel->setText(remoteText("Cancel"));
    ui->editName->setFocus();
    uSingleton<usefulFunctions>::instance()->styleLayout(ui->vl_Main);
    ui->tabWidget->setCurrentIndex(0);
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    DialogTitle::widenToFit(this);
    connect(ui->editName, SIGNAL(textEdited(QString)), this, SLOT(nameTextEdited(QString)));
    connect(ui->editLogin, SIGNAL(textEdited(QString)), this, SLOT(loginTextEdited()));
    connect(ui->editPass, SIGNAL(textEdited(QString)), this, SLOT(loginTextEdited()));
    connect(ui->ctrl_Save, SIGNAL(clicked()), this, SLOT(save()));
    connect(ui->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
}

modalRemoteBook::~modalRemoteBook()
{
    delete ui;
}

void modalRemoteBook::setConnection(bookRemote conn)
{
    ui->editName->setText(conn.name);
    ui->editLogin->setText(conn.login);
    ui->editPass->setText(conn.password);
    existingNames.removeAll(conn.name);
    oldName = conn.name;
}

bool modalRemoteBook::isNameValid(const QString& name) const
{
    return BookProperties::isUsableName(name) && !existingNames.contains(name);
}

bool modalRemoteBook::isLoginValid(const QString& text)
{
    return !text.contains(remoteLoginSeparator);
}

void modalRemoteBook::nameTextEdited(QString name)
{
    uSingleton<usefulFunctions>::instance()->setInvalidStyle(ui->editName, !isNameValid(name));
}

void modalRemoteBook::loginTextEdited()
{
    usefulFunctions* utility = uSingleton<usefulFunctions>::instance();
    utility->setInvalidStyle(ui->editLogin, !isLoginValid(ui->editLogin->text()));
    utility->setInvalidStyle(ui->editPass, !isLoginValid(ui->editPass->text()));
}

void modalRemoteBook::save()
{
    usefulFunctions* utility = uSingleton<usefulFunctions>::instance();
    const QString name = ui->editName->text().trimmed();
    if (!isNameValid(name)) {
        utility->setInvalidStyle(ui->editName, true);
        ui->editName->setFocus();
        return;
    }
    bookRemote conn { name, ui->editLogin->text().trimmed(), ui->editPass->text() };
    for (QLineEdit* field : { ui->editLogin, ui->editPass }) {
        if (!isLoginValid(field->text())) {
            utility->setInvalidStyle(field, true);
            field->setFocus();
            return;
        }
    }
    accept();
    emit SaveBookConn(edit, oldName, conn);
}
