/*
 * Lets the user choose a program for a file and starts it with that file. The constructor finds
 * the programs for the file's type and fillList shows them, followed by the others when the check
 * box is on. A row's number is also its index in `listed`, which openClicked relies on. A program
 * from the list and one picked on disk both end in start(), and only a successful start closes the
 * dialog as accepted; after a failure the user can choose again.
 */
#include "modalopenwith.h"
#include "mainwindow.h"
#include "storage/textlookup.h"
#include "translator.h"
#include "ui_modalopenwith.h"
#include "usefulfunctions.h"
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QStyle>

namespace {
QString openWithLanguage()
{
    // Without a translator the language is empty.
    Translator* text = Translator::instance();
    return text ? text->currentLanguage : QString();
}

// A theme icon by name, an icon file by path, or the style's generic picture of a program.
QIcon openWithIcon(const QString& iconName, const QStyle* style)
{
    QIcon icon;
    if (QDir::isAbsolutePath(iconName))
        icon = QIcon(iconName);
    else if (!iconName.isEmpty())
        icon = QIcon::fromTheme(iconName);
    // The icon is still null when the name is empty or the theme lacks it; the style's picture
    // then stands in.
    return icon.isNull() ? style->standardIcon(QStyle::SP_DesktopIcon) : icon;
}

void openWithError(QWidget* parent, const QString& text)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(MainWindow::windowTitle());
    // Names of files and programs: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    MainWindow::execDialog(&box);
}
} // namespace

modalOpenWith::ProgramStarter modalOpenWith::startProgram
    = [](const QString& program, const QStringList& arguments, const QString& folder) {
          // Detached, the program runs on after this one ends. An empty folder gives it this
          // process's working folder.
          return QProcess::startDetached(program, arguments, folder);
      };

modalOpenWith::ProgramChooser modalOpenWith::chooseProgram = [](QWidget* parent, const QString& startFolder) {
    QFileDialog dialog(parent, TextLookup::tr(QStringLiteral("Choose a program")), startFolder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Cancelling gives an empty path, which otherProgramClicked takes as no choice.
    if (MainWindow::execDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
};

modalOpenWith::modalOpenWith(QWidget* parent, QString filePath)
    : sizeSavingDialog(parent)
    , ui(new Ui_modalOpenWith)
    , filePath(filePath)
    , applications(DesktopApplications::foldersFromEnvironment(openWithLanguage()))
{
    ui->setupUi(this);
    setWindowTitle(TextLookup::tr(QStringLiteral("Open with")));
    ui->labelFile->setText(
        TextLookup::tr(QStringLiteral("Choose the program to open %1")).arg(QFileInfo(filePath).fileName()));
    ui->check_AllPrograms->setText(TextLookup::tr(QStringLiteral("Show all programs")));
    ui->btn_OtherProgram->setText(TextLookup::tr(QStringLiteral("Other program...")));
    ui->ctrl_Save->setText(TextLookup::tr(QStringLiteral("Open")));
    ui->ctrl_Cancel->setText(TextLookup::tr(QStringLiteral("Cancel")));
    ui->list_Programs->setAccessibleName(ui->labelFile->text());

    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalOpenWith::openClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(ui->btn_OtherProgram, &QAbstractButton::clicked, this, &modalOpenWith::otherProgramClicked);
    // Connected before the list is first filled: when no program is known for the type, ticking
    // the box below fills the list through this signal.
    connect(ui->check_AllPrograms, &QAbstractButton::toggled, this, &modalOpenWith::allProgramsToggled);
    connect(ui->list_Programs, &QListWidget::itemDoubleClicked, this, &modalOpenWith::programDoubleClicked);

    forType = applications.forFile(filePath);
    // With nothing known for the type, the whole list is the only help there is.
    if (forType.isEmpty())
        ui->check_AllPrograms->setChecked(true);
    else
        fillList();
    if (usefulFunctions* utility = usefulFunctions::instance())
        utility->styleLayout(ui->vl_Main);
    restoreSize(MainWindow::mainIniPath(), false, false);
}

modalOpenWith::~modalOpenWith()
{
    delete ui;
}

bool modalOpenWith::openWith(const QString& filePath, QWidget* parent)
{
    modalOpenWith dialog(parent, filePath);
    MainWindow::execDialog(&dialog);
    // The answer comes from the dialog's record of the start, not from the result of execDialog.
    return dialog.isStarted();
}

QStringList modalOpenWith::listedIds() const
{
    QStringList ids;
    // The row that says no program is known carries no id and comes out as an empty string.
    for (int row = 0; row < ui->list_Programs->count(); ++row)
        ids << ui->list_Programs->item(row)->data(Qt::UserRole).toString();
    return ids;
}

void modalOpenWith::fillList()
{
    // The programs for the type stay in front, and the others follow without repeats. With A and B
    // for the type and A, C, B, D in all, the list becomes A, B, C, D.
    listed = forType;
    if (ui->check_AllPrograms->isChecked()) {
        QStringList known;
        for (const DesktopApplication& application : qAsConst(forType))
            known << application.id;
        for (const DesktopApplication& application : applications.all()) {
            if (!known.contains(application.id))
                listed << application;
        }
    }
    ui->list_Programs->clear();
    for (const DesktopApplication& application : qAsConst(listed)) {
        auto* item = new QListWidgetItem(openWithIcon(application.iconName, style()), application.name);
        item->setData(Qt::UserRole, application.id);
        ui->list_Programs->addItem(item);
    }
    if (listed.isEmpty()) {
        auto* none = new QListWidgetItem(TextLookup::tr(QStringLiteral("No program is known for this file")));
        // Without flags the row can be neither selected nor opened by a double click.
        none->setFlags(Qt::NoItemFlags);
        ui->list_Programs->addItem(none);
    } else {
        // The first row is preselected, so Open works at once, with a program for the file's type
        // if there is one.
        ui->list_Programs->setCurrentRow(0);
    }
    ui->ctrl_Save->setEnabled(!listed.isEmpty());
}

void modalOpenWith::allProgramsToggled(bool checked)
{
    // fillList reads the check box itself.
    Q_UNUSED(checked)
    fillList();
}

void modalOpenWith::programDoubleClicked(QListWidgetItem* item)
{
    if (item && (item->flags() & Qt::ItemIsEnabled)) {
        // openClicked works on the current row, so the clicked item is made current first.
        ui->list_Programs->setCurrentItem(item);
        openClicked();
    }
}

void modalOpenWith::openClicked()
{
    const int row = ui->list_Programs->currentRow();
    // The row is -1 when nothing is current. The row that only carries the notice is turned away
    // too: `listed` is then empty, and even row 0 is not below its size of 0.
    if (row < 0 || row >= listed.size())
        return;
    const DesktopApplication& application = listed.at(row);
    QString program;
    QStringList arguments;
    // The command is built from the program's entry and the file; when that fails, nothing is
    // started and the dialog stays open.
    if (!DesktopApplications::commandFor(application, filePath, &program, &arguments)) {
        openWithError(
            this, TextLookup::tr(QStringLiteral("The program %1 could not be started")).arg(application.name));
        return;
    }
    if (start(program, arguments, application.workingFolder, application.name))
        accept();
}

void modalOpenWith::otherProgramClicked()
{
    const QString chosen = chooseProgram(this, QFileInfo(filePath).absolutePath());
    if (chosen.isEmpty())
        return;
    const QFileInfo program(chosen);
    // Both checks are needed: a folder can count as executable on Unix, and a plain document is a
    // file.
    if (!program.isFile() || !program.isExecutable()) {
        openWithError(
            this, TextLookup::tr(QStringLiteral("%1 is not a program")).arg(QDir::toNativeSeparators(chosen)));
        return;
    }
    // The path is one list element, so spaces in it do not split it into several arguments.
    if (start(program.absoluteFilePath(), { filePath }, QString(), program.fileName()))
        accept();
}

bool modalOpenWith::start(
    const QString& program, const QStringList& arguments, const QString& folder, const QString& name)
{
    // Each attempt overwrites the result of the one before, so a failure followed by a success
    // counts as started.
    hasStarted = startProgram(program, arguments, folder);
    if (!hasStarted)
        openWithError(this, TextLookup::tr(QStringLiteral("The program %1 could not be started")).arg(name));
    return hasStarted;
}
