/*
 * Lets the user settle the name under which an unpacked archive becomes a book or a branch. A
 * change of the name field runs nameChanged, which marks the field with the reason refusal gives.
 * confirm asks refusal again and, when it answers with an empty string, closes the dialog and
 * emits the description with the trimmed name. Cancel, Escape and the close button meet in reject,
 * which reports the cancelled import once.
 */
#include "modalimport.h"
#include "bookstore/bookproperties.h"
#include "refusalline.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalimport.h"
#include <QRegularExpression>
#include <QRegularExpressionValidator>

modalImport::modalImport(
    QString defaultName, projectInfo info, QStringList existingNames, bool branchMode, QWidget* parent)
    : ImportDialogBase(parent), ui(new Ui_modalImport), info(info), takenNames(existingNames), isBranchMode(branchMode)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // The title and texts set in the form serve as the lookup keys, so each is read back and
    // replaced by its translation.
    setWindowTitle(TextLookup::tr(windowTitle()));
    for (QLabel* label : { ui->labelName, ui->labelRemarks, ui->labelVelkVersion })
        label->setText(TextLookup::tr(label->text()));
    if (branchMode) {
        ui->editName->setReadOnly(true);
        setWindowTitle(TextLookup::tr(QStringLiteral("Branch import")));
        ui->labelName->setText(TextLookup::tr(QStringLiteral("Branch name")));
    }
    for (QPushButton* button : { ui->ctrl_Ok, ui->ctrl_Cancel })
        button->setText(TextLookup::tr(button->text()));
    AccessibleNames::bind(ui->labelName, ui->editName);
    AccessibleNames::bind(ui->labelRemarks, ui->plainTextRemarks);
    AccessibleNames::bind(ui->labelVelkVersion, ui->editVelkVersion);
    // Escaped because the characters go inside a character class, where a backslash would
    // otherwise act as syntax. The star lets the field be emptied; an empty name is left to
    // refusal.
    const QString refused = QRegularExpression::escape(QLatin1String(refusedNameCharacters));
    ui->editName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^%1]*").arg(refused)), ui->editName));

    connect(ui->editName, &QLineEdit::textChanged, this, &modalImport::nameChanged);
    const QString cleaned = BookArchive::cleanName(info.name);
    ui->editName->setText(cleaned.isEmpty() ? defaultName : cleaned);
    ui->editName->setCursorPosition(0);
    ui->plainTextRemarks->setPlainText(info.comment);
    ui->editVelkVersion->setText(info.version);
    connect(ui->ctrl_Ok, &QAbstractButton::clicked, this, &modalImport::confirm);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &modalImport::cancel);
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    // Marked after the theme's sheets, which would otherwise cover the mark of a taken name.
    nameChanged(ui->editName->text());
}

modalImport::~modalImport()
{
    delete ui;
}

QString modalImport::refusal(const QString& name) const
{
    // A branch keeps the name it was exported under: only a book's name becomes a folder.
    if (isBranchMode) {
        return name.isEmpty() ? TextLookup::tr(QStringLiteral("Enter a name.")) : QString();
    }
    // Compared without regard to case: with "Notes" taken, "notes" is refused too.
    return RefusalLine::nameRefusal(name, takenNames, Qt::CaseInsensitive);
}

void modalImport::nameChanged(QString name)
{
    RefusalLine::mark(ui->editName, ui->labelNameRefusal, refusal(name.trimmed()));
}

void modalImport::confirm()
{
    const QString name = ui->editName->text().trimmed();
    const QString refused = refusal(name);
    if (!refused.isEmpty()) {
        RefusalLine::mark(ui->editName, ui->labelNameRefusal, refused);
        ui->editName->setFocus();
        return;
    }
    info.name = name;
    accept();
    emit ImportConfirm(info);
}

void modalImport::cancel()
{
    // Goes through the overridden reject, so ImportCancel is emitted from one place.
    reject();
}

void modalImport::reject()
{
    // Escape and the window's close button give up the import as Cancel does, so no unpacked archive stays.
    if (!isCancelled) {
        // Set before the signal, so a handler that closes the dialog again cannot cause a second
        // ImportCancel.
        isCancelled = true;
        emit ImportCancel();
    }
    ImportDialogBase::reject();
}
