/*
 * Collects the name, login and password of a connection and hands them on as a bookRemote in
 * SaveBookConn, without storing or trying them. To edit a connection, the caller runs
 * setConnection after the constructor. Typing marks the fields through markName and markLogin;
 * save repeats the checks, the name first and then the login with the password, and puts the focus
 * in the field that stopped it.
 */
#include "modalremotebook.h"
#include "dialogtitle.h"
#include "refusalline.h"
#include "sdibooks.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalremotebook.h"
#include <QKeySequence>

namespace {
const QLatin1Char remoteLoginSeparator(':');
} // namespace

modalRemoteBook::modalRemoteBook(sdiBooks* parent, QStringList existingNames, QString settingsPath, bool edit)
    : sizeSavingDialog(parent), existingNames(existingNames), edit(edit), ui(new Ui_modalRemoteBook)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    restoreSize(settingsPath, false, false);
    setWindowTitle(TextLookup::tr("Connection to the network book"));
    ui->tabWidget->setTabText(0, TextLookup::tr("GeneralN"));
    ui->labelName->setText(TextLookup::tr("Book name"));
    ui->labelLogin->setText(TextLookup::tr("Login"));
    ui->labelPass->setText(TextLookup::tr("Password"));
    ui->editLogin->setToolTip(TextLookup::tr("Used to identify the user in the database manager"));
    ui->ctrl_Save->setText(TextLookup::tr("Save"));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    AccessibleNames::bind(ui->labelName, ui->editName);
    AccessibleNames::bind(ui->labelLogin, ui->editLogin);
    AccessibleNames::bind(ui->labelPass, ui->editPass);
    ui->editName->setFocus();
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    ui->tabWidget->setCurrentIndex(0);
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    DialogTitle::widenToFit(this);
    // textEdited reports typing only, so values filled in by setConnection are not marked. Login
    // and password share one slot because markLogin judges them together.
    connect(ui->editName, &QLineEdit::textEdited, this, &modalRemoteBook::nameTextEdited);
    connect(ui->editLogin, &QLineEdit::textEdited, this, &modalRemoteBook::loginTextEdited);
    connect(ui->editPass, &QLineEdit::textEdited, this, &modalRemoteBook::loginTextEdited);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalRemoteBook::save);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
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
    // The connection's own name is freed, so it can be saved again unchanged; oldName tells the
    // receiver which connection was edited.
    existingNames.removeAll(conn.name);
    oldName = conn.name;
}

bool modalRemoteBook::isNameValid(const QString& name) const
{
    // An exact comparison, as in markName: with "Office" taken, "office" is not counted as taken.
    // Changing one without the other would let the mark and the decision differ.
    return BookProperties::isUsableName(name) && !existingNames.contains(name);
}

bool modalRemoteBook::isLoginValid(const QString& text)
{
    // Looks for the separator anywhere in the text. An empty text passes, so an empty login or
    // password is not refused here.
    return !text.contains(remoteLoginSeparator);
}

void modalRemoteBook::markName(const QString& name)
{
    RefusalLine::mark(
        ui->editName, ui->labelNameRefusal, RefusalLine::nameRefusal(name, existingNames, Qt::CaseSensitive));
}

void modalRemoteBook::nameTextEdited(QString name)
{
    markName(name);
}

bool modalRemoteBook::markLogin()
{
    usefulFunctions* utility = usefulFunctions::instance();
    // Both fields are tested before the results are joined, so that each gets its own mark: with
    // login "ann" and password "a:b" only the password is marked, yet the result is false. The
    // reason line below is shared by the two.
    const bool isLoginUsable = isLoginValid(ui->editLogin->text());
    const bool isPasswordUsable = isLoginValid(ui->editPass->text());
    utility->setInvalidStyle(ui->editLogin, !isLoginUsable);
    utility->setInvalidStyle(ui->editPass, !isPasswordUsable);
    const bool isValid = isLoginUsable && isPasswordUsable;
    RefusalLine::show(ui->labelLoginRefusal,
        isValid ? QString()
                : TextLookup::tr(QStringLiteral("A login or password cannot contain the character %1"))
                      .arg(remoteLoginSeparator));
    return isValid;
}

void modalRemoteBook::loginTextEdited()
{
    markLogin();
}

void modalRemoteBook::save()
{
    const QString name = ui->editName->text().trimmed();
    if (!isNameValid(name)) {
        markName(name);
        ui->editName->setFocus();
        return;
    }
    // The login loses its outer spaces, while the password is kept as typed, since spaces may
    // belong to it. markLogin tests the untrimmed fields, which is enough: trimming cannot add a
    // separator.
    bookRemote conn { name, ui->editLogin->text().trimmed(), ui->editPass->text() };
    // The focus goes to the login if it is at fault, even when both are; otherwise the password is
    // the one refused.
    if (!markLogin()) {
        (isLoginValid(ui->editLogin->text()) ? ui->editPass : ui->editLogin)->setFocus();
        return;
    }
    accept();
    emit SaveBookConn(edit, oldName, conn);
}
