// The catalogue's archives: export and import of whole books and their automatic archive.
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "modalexport.h"
#include "modalimport.h"
#include "sdibooks.h"
#include "sharing/dbmanager.h"
#include "sharing/hostbookcopy.h"
#include "shell/archivefeedback.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/platform.h"
#include "shell/survives.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace {
using BookFolder::BookKind;

// A book's own folder, never the books folder in its place when the book's is gone.
QString archiveBookFolder(WindowServices& window, const QString& name)
{
    const QDir folder = window.bookDir(name, false);
    return folder.exists() ? folder.absolutePath() : QString();
}

QString archiveExportMessage(BookArchive::Result result)
{
    const QString failed = TextLookup::tr(QStringLiteral("Book export error"));
    switch (result) {
    case BookArchive::Result::BookBusy:
        return failed + QLatin1Char('\n')
            + TextLookup::tr(QStringLiteral("The book is held by its host or written by another program."));
    case BookArchive::Result::HostStopped:
        return failed + QLatin1Char('\n')
            + TextLookup::tr(QStringLiteral("The book's host stopped before it could copy the book."));
    case BookArchive::Result::DatabaseTooLarge:
        return failed + QLatin1Char('\n') + ArchiveFeedback::databaseTooLargeMessage();
    default:
        return failed;
    }
}
} // namespace

void sdiBooks::exportBookClicked()
{
    if (selectedName.isEmpty())
        return;
    const QString name = selectedName;
    const QString folder = archiveBookFolder(services, name);
    if (folder.isEmpty()) {
        services.showMessage(archiveExportMessage(BookArchive::Result::PackError), 0);
        return;
    }
    projectInfo info;
    info.name = name;
    info.version = BookArchive::currentVersion;
    projectInfo described;
    bool isComplete = false;
    if (BookArchive::readDescription(folder, &described, &isComplete)) {
        info.name = described.name.isEmpty() ? name : described.name;
        info.comment = described.comment;
    }
    auto* dialog = new modalExport(name, info, mainWindow, mainWindow);
    connect(dialog, &modalExport::Export, this, &sdiBooks::exportBook);
    MainWindow::execDialog(dialog);
}

void sdiBooks::exportBook(projectInfo info)
{
    const QString folder = archiveBookFolder(services, selectedName);
    BookArchive::Result result = BookArchive::Result::PackError;
    QStringList leftOut;
    QStringList clearLeftOut;
    if (!folder.isEmpty()) {
        // What the overlay lets the window do meanwhile may delete the page.
        const QPointer<sdiBooks> self(this);
        WindowServices& window = services;
        window.showProgress(true);
        if (!self) {
            window.hideProgress();
            return;
        }
        result = BookArchive::exportBook(folder, info,
            ArchiveFeedback::overlayProgress(window, TextLookup::tr(QStringLiteral("Book export"))),
            databaseCopier(selectedName), &leftOut, &clearLeftOut);
        window.hideProgress();
        if (!self)
            return;
    }
    QStringList told;
    if (!leftOut.isEmpty())
        told << ArchiveFeedback::leftOutMessage(
            TextLookup::tr(QStringLiteral("The book was exported without these files:")), leftOut);
    if (!clearLeftOut.isEmpty())
        told << TextLookup::tr(QStringLiteral("The book was exported without these files, which lie unencrypted "
                                              "in its folder until the book is opened again:"))
                + QLatin1Char(' ') + clearLeftOut.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (result != BookArchive::Result::Done)
        services.showMessage(archiveExportMessage(result), 0);
    else if (!told.isEmpty())
        services.showMessage(told.join(QLatin1Char('\n')), 1);
}

BookArchive::DatabaseCopier sdiBooks::databaseCopier(const QString& name) const
{
    // A host holds its book's database for itself alone: only it can copy it. The host is looked up when the
    // copy is due, since an archive before it may have let a stop through. A host still loading is not asked, as
    // it may end by itself: its book's file is copied if it lets it.
    return [this, name](const QString& databasePath, const QString& copyPath) {
        DBManager* host = hostRegistry->host(name);
        return host ? HostBookCopy::take(host, copyPath) : BookArchive::copyDatabase(databasePath, copyPath);
    };
}

void sdiBooks::importClicked()
{
    services.hidePopup();
    const QString archive = ArchiveFeedback::chooseArchive(services, mainWindow);
    if (!archive.isEmpty())
        importBook(archive);
}

void sdiBooks::importBook(QString archivePath)
{
    projectInfo info;
    // The midnight's sweep of left work, which the overlay and the dialog let run, leaves this import alone.
    const BookArchive::WorkFolderUse use(BookFolder::importFolder);
    // What the overlay and the dialog let the window do meanwhile may delete the page; the window's services stay.
    WindowServices& window = services;
    bool isUnpacked = false;
    const bool isPageLeft
        = survives(this, [&] { isUnpacked = ArchiveFeedback::unpackForImport(window, archivePath, &info); });
    if (!isUnpacked)
        return;
    if (!isPageLeft) {
        BookArchive::removeWorkFolder(window.booksPath(), BookFolder::importFolder, &Platform::removeFolder);
        return;
    }
    auto* dialog = new modalImport(archivePath, info, existingNames(), false, mainWindow);
    connect(dialog, &modalImport::ImportConfirm, this, &sdiBooks::importBookReally);
    connect(dialog, &modalImport::ImportCancel, this, &sdiBooks::importBookCancel);
    MainWindow::execDialog(dialog);
    // A confirmed import made the work folder the book's; anything else leaves nothing of the archive behind.
    BookArchive::removeWorkFolder(window.booksPath(), BookFolder::importFolder, &Platform::removeFolder);
}

void sdiBooks::importBookReally(projectInfo info)
{
    const BookArchive::Result result = BookArchive::finishImport(services.booksPath(), info.name);
    if (result == BookArchive::Result::UnusableName) {
        services.showMessage(TextLookup::tr(QStringLiteral("A book cannot be named \"%1\".")).arg(info.name), 0);
        return;
    }
    if (result != BookArchive::Result::Done) {
        services.showMessage(TextLookup::tr(QStringLiteral("Error of work with import catalog")), 0);
        return;
    }
    // An archive carries no settings file: the new book is a personal one.
    const QString settings = BookFolder::settingsPath(QDir(services.booksPath()).filePath(info.name));
    if (!QFileInfo::exists(settings))
        QSettings(settings, QSettings::IniFormat).setValue(BookFolder::PropertyKey::Type, int(BookKind::Personal));
    selectedName = info.name;
    loadBooks(info.name);
    mainWindow->rebuildBookButtons();
    session.openBook(info.name, -1, false);
}

void sdiBooks::importBookCancel()
{
    BookArchive::removeWorkFolder(services.booksPath(), BookFolder::importFolder, &Platform::removeFolder);
}

void sdiBooks::autoArchive()
{
    // What an archive, an export or an import killed before its end left behind goes first, whether or not a book is
    // due today.
    BookArchive::removeLeftovers(services.booksPath(), &Platform::removeFolder);
    QList<BookArchive::ScheduledBook> books;
    QStringList networkBooks;
    const QDir root(services.booksPath());
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        if (!BookProperties::isUsableName(name) || !BookFolder::holdsEntry(root.filePath(name)))
            continue;
        const bookOwn book = BookProperties::readBook(services.booksPath(), name);
        if (book.type != int(BookKind::Personal) && book.type != int(BookKind::Network))
            continue;
        books.append({ name, book.autoArchive, databaseCopier(name) });
        if (book.type == int(BookKind::Network))
            networkBooks << name;
    }
    // A network book's monitor tells of an archive only once one was really written, and of what it left out.
    QHash<QString, QStringList> leftOut;
    const QStringList archived
        = BookArchive::autoArchive(services.booksPath(), books, reminderScanner->now().date(), &leftOut);
    for (const QString& name : archived) {
        if (!networkBooks.contains(name))
            continue;
        const QString event = leftOut.contains(name)
            ? ArchiveFeedback::leftOutMessage(
                TextLookup::tr(QStringLiteral("Auto backup without these files:")), leftOut.value(name))
            : TextLookup::tr(QStringLiteral("Auto backup"));
        addMonitorRecord(name, monitorRecord(event));
    }
}
