/*
 * Asks where, under what name and with what remarks a book or one branch of it is to be exported,
 * and passes the answers on through the Export signal. The typed path goes through targetPath,
 * which completes it, and then pathRefusal, which judges it. pathChanged runs both at each edit to
 * keep the note under the field current, and exportClicked runs them again before anything is
 * emitted. Both must work on the completed path, or the note would speak of another file than the
 * one exported.
 */
#include "modalexport.h"
#include "refusalline.h"
#include "shell/accessiblenames.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include "ui_modalexport.h"
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

// The parameter bookName hides the member, so the body writes this->bookName wherever it needs the
// cleaned name.
modalExport::modalExport(QString bookName, projectInfo info, MainWindow* mainWindow, QWidget* parent)
    : ExportDialogBase(parent)
    , ui(new Ui_modalExport)
    , services(mainWindow->services())
    , session(*mainWindow->session)
    , bookName(BookArchive::cleanName(bookName))
    , recId(info.recId)
{
    ui->setupUi(this);
    // Closing deletes the dialog, by accept and reject too, so it must be created with new and not
    // used by its maker afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // A branch (a record id) is exported as the branch it is; a whole book has none.
    setWindowTitle(recId == -1 ? TextLookup::tr(windowTitle()) : TextLookup::tr(QStringLiteral("Branch export")));
    for (QLabel* label : { ui->labelPath, ui->labelName, ui->labelRemarks })
        label->setText(TextLookup::tr(label->text()));
    for (QPushButton* button : { ui->ctrl_Ok, ui->ctrl_Cancel })
        button->setText(TextLookup::tr(button->text()));
    AccessibleNames::bind(ui->labelPath, ui->editPath);
    AccessibleNames::bind(ui->labelName, ui->editName);
    AccessibleNames::bind(ui->labelRemarks, ui->plainTextRemarks);
    ui->goto_Tree->setToolTip(TextLookup::tr(QStringLiteral("Choose a file")));
    AccessibleNames::nameByToolTip(ui->goto_Tree);
    const QString refused = QRegularExpression::escape(QLatin1String(refusedNameCharacters));
    // The set is escaped so that a character such as "]" stays a literal inside the brackets. The
    // pattern also matches an empty text, which is why exportClicked checks for a missing name
    // itself.
    ui->editName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^%1]*").arg(refused)), ui->editName));
    ui->goto_Tree->setFixedWidth(ui->editPath->sizeHint().height());
    ui->goto_Tree->setFixedHeight(ui->editPath->sizeHint().height());

    connect(ui->editPath, &QLineEdit::textChanged, this, &modalExport::pathChanged);
    ui->editPath->setText(QDir::toNativeSeparators(
        QDir(services.lastPath()).filePath(this->bookName + QLatin1Char('.') + BookArchive::archiveSuffix)));
    // A long path shows its beginning instead of its end.
    ui->editPath->setCursorPosition(0);
    if (!info.name.isEmpty()) {
        ui->editName->setText(info.name);
        ui->plainTextRemarks->setPlainText(info.comment);
    } else {
        ui->editName->setText(this->bookName);
    }
    ui->editName->setCursorPosition(0);

    connect(ui->goto_Tree, &QAbstractButton::clicked, this, &modalExport::pathClicked);
    connect(ui->ctrl_Ok, &QAbstractButton::clicked, this, &modalExport::exportClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    usefulFunctions::instance()->styleLayout(ui->verticalLayout);
    // The theme's sheet for line edits comes after the mark of a file that is there already.
    pathChanged(ui->editPath->text());
    // A branch archive holds a plain database, whatever protects the book it comes from.
    if (const BookFormPage* form = session.bookForm(); recId != -1 && form && form->passwordProtected) {
        RefusalLine::show(ui->labelBranchNote,
            TextLookup::tr(QStringLiteral("The book has a password, but the branch is exported without it: anyone who "
                                          "has the archive file can read the branch.")));
    }
}

modalExport::~modalExport()
{
    delete ui;
}

// Completes what was typed: "/data/shelf" gets a dot and the archive suffix, while
// "/data/shelf.v2" already has a suffix and stays. An empty text, a path ending in "/" and an
// existing folder also stay as they are, so that pathRefusal can name the real problem.
QString modalExport::targetPath() const
{
    QString path = QDir::fromNativeSeparators(ui->editPath->text().trimmed());
    // A typed file name gets the archive's suffix as a chosen one does, so that the import finds it.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')) && QFileInfo(path).suffix().isEmpty()
        && !QFileInfo(path).isDir())
        path += QLatin1Char('.') + BookArchive::archiveSuffix;
    return path;
}

// Returns the first reason against the path, or an empty string when it will do. A relative path
// is refused before the folder tests, which would otherwise resolve it against the current
// directory. An existing file is no reason here; exportClicked asks about it.
QString modalExport::pathRefusal() const
{
    const QString path = targetPath();
    if (path.isEmpty())
        return TextLookup::tr(QStringLiteral("Choose the archive file."));
    const QFileInfo file(path);
    if (file.isRelative())
        return TextLookup::tr(QStringLiteral("Give the full path of the archive file."));
    if (path.endsWith(QLatin1Char('/')) || file.isDir())
        return TextLookup::tr(QStringLiteral("This is a folder: give the name of the archive file."));
    if (!file.absoluteDir().exists())
        return TextLookup::tr(QStringLiteral("The folder %1 does not exist."))
            .arg(QDir::toNativeSeparators(file.absolutePath()));
    return QString();
}

void modalExport::pathChanged(QString path)
{
    const QString trimmed = path.trimmed();
    // Tests the completed path, so typing "/data/shelf" already reports an existing archive of
    // that name with the suffix added.
    const bool isThere = !trimmed.isEmpty() && QFileInfo(targetPath()).isFile();
    usefulFunctions::instance()->setHighlightStyle(ui->editPath, trimmed.isEmpty() || isThere);
    // An emptied field is highlighted but gets no refusal text until Export is pressed.
    const QString refusal = trimmed.isEmpty() ? QString() : pathRefusal();
    if (!refusal.isEmpty())
        RefusalLine::show(ui->labelPathNote, refusal);
    else if (isThere)
        RefusalLine::showNote(ui->labelPathNote,
            TextLookup::tr(QStringLiteral("The file exists already: Export asks before replacing it.")));
    else
        RefusalLine::showNote(ui->labelPathNote, QString());
}

void modalExport::pathClicked()
{
    QFileDialog dialog(this, TextLookup::tr(QStringLiteral("Choose a file")),
        QDir::fromNativeSeparators(ui->editPath->text()), BookArchive::exportFilter());
    dialog.setObjectName(QStringLiteral("exportFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The replace question is this dialog's own, asked when the export is confirmed.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(BookArchive::archiveSuffix);
    if (MainWindow::execDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first();
    // Remembered as soon as a file is chosen, even if the export is cancelled later.
    services.setLastPath(QFileInfo(file).absolutePath());
    ui->editPath->setText(QDir::toNativeSeparators(file));
    ui->editPath->setCursorPosition(0);
}

void modalExport::exportClicked()
{
    const QString name = ui->editName->text().trimmed();
    const QString refusal = pathRefusal();
    RefusalLine::show(
        ui->labelNameRefusal, name.isEmpty() ? TextLookup::tr(QStringLiteral("Enter a name.")) : QString());
    if (!refusal.isEmpty())
        RefusalLine::show(ui->labelPathNote, refusal);
    // Both problems are shown at once, but the focus goes to the path first when both fields are
    // wrong.
    if (name.isEmpty() || !refusal.isEmpty()) {
        (refusal.isEmpty() ? ui->editName : ui->editPath)->setFocus();
        return;
    }
    const QString path = targetPath();
    // Folders were refused above, so what exists here would be replaced. Any answer but Yes
    // returns to the open dialog with its entries intact.
    if (QFileInfo::exists(path)
        && services.question(TextLookup::tr(QStringLiteral("Confirmation")),
               TextLookup::tr(QStringLiteral("Replace existing file?")), TextLookup::tr(QStringLiteral("Replace")),
               TextLookup::tr(QStringLiteral("Cancel")), true, this)
            != QMessageBox::Yes)
        return;
    projectInfo info;
    info.name = name;
    info.path = path;
    info.version = BookArchive::currentVersion;
    // Each "&" is dropped and its surrounding spaces stay: "Tom & Ann" becomes "Tom  Ann".
    info.comment = ui->plainTextRemarks->toPlainText().trimmed().remove(QLatin1Char('&'));
    info.recId = recId;
    info.prevSeq = -1;
    // Hidden first, since a directly connected slot runs to its end inside the emit. accept comes
    // last because it lets the dialog be deleted.
    hide();
    emit Export(info);
    accept();
}
