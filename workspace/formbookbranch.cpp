// Branches of the open book in and out of archives.
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "formbook.h"
#include "shell/archivefeedback.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/platform.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSqlDatabase>

QString formBook::bookFolderPath() const
{
    const QString folder = QDir(services.booksPath()).filePath(bookName);
    return QFileInfo(folder).isDir() && !bookName.isEmpty() ? folder : QString();
}

bool formBook::isBranchArchiveAllowed()
{
    // A connection's book, or one a host of this process holds, is not in reach of this form's database.
    if (mainWindow->isLocalBook() && !bookFolderPath().isEmpty())
        return true;
    services.showMessage(
        TextLookup::tr(QStringLiteral("Branches are exported and imported only in a book opened on this computer.")),
        0);
    return false;
}

void formBook::exportBranchClicked(int recId, QString name)
{
    if (!MainWindowParts::exportDialog || !isBranchArchiveAllowed())
        return;
    projectInfo info;
    info.name = name;
    info.version = BookArchive::currentVersion;
    info.recId = recId;
    ExportDialogBase* dialog = MainWindowParts::exportDialog(name, info, mainWindow, this);
    connect(dialog, &ExportDialogBase::Export, this, &formBook::exportBranch);
    MainWindow::execDialog(dialog);
}

void formBook::exportBranch(projectInfo info)
{
    bool ok = false;
    // The open book's own connection, as it is: a protected book needs no password again.
    QSqlDatabase db = mainWindow->openBookDatabase(bookName, &ok, QString(), false, false, true);
    BookArchive::Result result = BookArchive::Result::BranchCopyError;
    QStringList leftOut;
    if (ok) {
        // What the overlay lets the window do meanwhile may close the book and delete this form.
        const QPointer<formBook> self(this);
        WindowServices& window = services;
        window.showProgress(true);
        if (!self) {
            window.hideProgress();
            return;
        }
        result = BookArchive::exportBranch(db, bookFolderPath(), window.booksPath(), info, passwordProtected != 0,
            &Platform::removeFolder,
            ArchiveFeedback::overlayProgress(window, TextLookup::tr(QStringLiteral("Branch export"))), &leftOut);
        window.hideProgress();
        if (!self)
            return;
    }
    const QString failed = TextLookup::tr(QStringLiteral("Branch export error"));
    if (result == BookArchive::Result::DatabaseTooLarge)
        services.showMessage(failed + QLatin1Char('\n') + ArchiveFeedback::databaseTooLargeMessage(), 0);
    else if (result != BookArchive::Result::Done)
        services.showMessage(failed, 0);
    else if (!leftOut.isEmpty())
        services.showMessage(
            ArchiveFeedback::leftOutMessage(
                TextLookup::tr(QStringLiteral("The branch was exported without these files:")), leftOut),
            1);
}

void formBook::importIntoTree(int parentId, int prevSeq)
{
    const QString archive = ArchiveFeedback::chooseArchive(services, this);
    if (!archive.isEmpty())
        importBranch(archive, parentId, prevSeq);
}

void formBook::importBranch(QString archivePath, int parentId, int prevSeq)
{
    services.setLastPath(QFileInfo(archivePath).absolutePath());
    // The sweep of left work, which the overlay and the dialog may let run, leaves this import alone.
    const BookArchive::WorkFolderUse use(BookFolder::importFolder);
    projectInfo info;
    const QPointer<formBook> self(this);
    if (!MainWindowParts::importDialog || !isBranchArchiveAllowed()
        || !ArchiveFeedback::unpackForImport(services, archivePath, &info) || !self)
        return;
    info.path.clear();
    info.recId = parentId;
    info.prevSeq = prevSeq;
    ImportDialogBase* dialog = MainWindowParts::importDialog(archivePath, info, QStringList(), true, this);
    connect(dialog, &ImportDialogBase::ImportConfirm, this, &formBook::importBranchReally);
    connect(dialog, &ImportDialogBase::ImportCancel, this, &formBook::importBranchCancel);
    MainWindow::execDialog(dialog);
    // Imported, refused, given up or closed: the unpacked branch has served its purpose.
    BookArchive::removeWorkFolder(services.booksPath(), BookFolder::importFolder, &Platform::removeFolder);
}

void formBook::importBranchReally(projectInfo info)
{
    const QString work = BookArchive::workFolderPath(services.booksPath(), BookFolder::importFolder);
    if (work.isEmpty() || !QFileInfo(BookFolder::databasePath(work)).isFile())
        return;
    bool ok = false;
    QSqlDatabase target = mainWindow->openBookDatabase(bookName, &ok, QString(), false, false, true);
    if (!ok || bookFolderPath().isEmpty()) {
        services.showMessage(TextLookup::tr(QStringLiteral("Book import error")), 0);
        return;
    }
    // A branch's database is written without a password, but an archive may come from anywhere: that of a
    // whole protected book holds the book's database under the book's password. The user knows the archive
    // by the name its dialog showed, not by the work folder it was unpacked into.
    const QString source = QString(BookFolder::importFolder);
    {
        QSqlDatabase sourceDb;
        QString password;
        // Its password question is this form's: when the window leaves the book meanwhile, it closes with the form,
        // and the branch is not imported.
        BookOpener opener = mainWindow->session->opener.askingThrough(services);
        if (opener.openAskingPassword(source, false, &sourceDb, &password, info.name) != BookOpener::OpenResult::Opened)
            return;
    }
    int newRoot = -1;
    QStringList failed;
    const QPointer<formBook> self(this);
    WindowServices& window = services;
    window.showProgress(true);
    window.setProgressText(TextLookup::tr(QStringLiteral("Book import")));
    if (!self) {
        window.hideProgress();
        return;
    }
    const BookArchive::Result result = BookArchive::importBranch(target, BookConnection::name(source), bookFolderPath(),
        window.booksPath(), info, passwordProtected != 0, &newRoot, &failed);
    window.hideProgress();
    if (!self)
        return;
    if (result != BookArchive::Result::Done) {
        services.showMessage(TextLookup::tr(QStringLiteral("Book import error")), 0);
        return;
    }
    if (!failed.isEmpty()) {
        services.showMessage(TextLookup::tr(QStringLiteral("These attached files could not be imported: %1"))
                                 .arg(failed.join(QStringLiteral(", "))),
            1);
    }
    currentRecordId = newRoot;
    loadBook();
}

void formBook::importBranchCancel()
{
    BookArchive::removeWorkFolder(services.booksPath(), BookFolder::importFolder, &Platform::removeFolder);
}
