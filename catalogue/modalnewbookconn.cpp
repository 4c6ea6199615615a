/*
 * Offers two large buttons, for a new book and for a network connection, and reports the choice of
 * a book. btnBookClicked closes the dialog as accepted and then emits NewBook, while Cancel
 * rejects it without a signal of this class. The dialog creates nothing itself and passes no data
 * along.
 */
#include "modalnewbookconn.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalnewbookconn.h"
#include <QIcon>

namespace {
const QString newEntryBookIcon = QStringLiteral(":/book/img/book/book.png");
const QString newEntryConnectionIcon = QStringLiteral(":/book/img/book/connect.png");

// Rich text of a header: the translation itself is shown as plain text inside the bold mark.
QString newEntryHeader(const QString& text)
{
    // Only the text is escaped, before the bold marks are joined to it: escaping the whole string
    // would show the marks as letters.
    return QStringLiteral("<b>") + text.toHtmlEscaped() + QStringLiteral("</b>");
}
} // namespace

modalNewBookConn::modalNewBookConn(QWidget* parent) : QDialog(parent), ui(new Ui_modalNewBookConn)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TextLookup::tr("Create"));
    ui->label_Project_Header->setTextFormat(Qt::RichText);
    ui->label_Conn_Header->setTextFormat(Qt::RichText);
    ui->label_Project_Header->setText(newEntryHeader(TextLookup::tr("New book")));
    ui->label_Book_Description->setText(
        TextLookup::tr("Create a new database on this computer. A multi-user access can be opened for network."));
    ui->label_Conn_Header->setText(newEntryHeader(TextLookup::tr("Connection to the network book")));
    ui->label_Conn_Description->setText(TextLookup::tr(
        "Connecting to an existing database, which has multi-user access in local network and over the Internet."));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    // The two big buttons show only an icon; the header beside each says what it makes.
    ui->btnProject->setAccessibleName(TextLookup::tr("New book"));
    // Descriptions are read back from the labels, so these lines must follow the ones that set the
    // label texts; earlier they would pick up the form's own text.
    ui->btnProject->setAccessibleDescription(ui->label_Book_Description->text());
    ui->btnConnection->setAccessibleName(TextLookup::tr("Connection to the network book"));
    ui->btnConnection->setAccessibleDescription(ui->label_Conn_Description->text());
    const QSize iconSize(choiceIconSide, choiceIconSide);
    ui->btnProject->setIcon(QIcon(newEntryBookIcon));
    ui->btnProject->setIconSize(iconSize);
    ui->btnConnection->setIcon(QIcon(newEntryConnectionIcon));
    ui->btnConnection->setIconSize(iconSize);
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    // Sized after the texts, icons and style are in place, since these can change the size the
    // layout asks for.
    adjustSize();
    connect(ui->btnProject, &QAbstractButton::clicked, this, &modalNewBookConn::btnBookClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

modalNewBookConn::~modalNewBookConn()
{
    delete ui;
}

void modalNewBookConn::btnBookClicked()
{
    // Closed first, so that whatever a receiver of NewBook opens does not compete with this
    // dialog. WA_DeleteOnClose defers the deletion, so the object still exists for the emit.
    accept();
    emit NewBook();
}
