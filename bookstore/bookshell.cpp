/*
 * Gives callers a shell at any time: the installed one, or a default whose message and overlay
 * calls do nothing. The pointer is stored with release and loaded with acquire, so a thread that
 * sees a new shell also sees it fully built. An installed shell must stay alive until it is
 * replaced.
 */
#include "bookshell.h"
#include "bookfolder.h"
#include <QAtomicPointer>
#include <QDir>

namespace {
QAtomicPointer<BookShell> bookShellInstalled;
} // namespace

BookShell::~BookShell() = default;

QString BookShell::bookDir(const QString& bookName, bool create) const
{
    // No name is no book: the books folder itself must never be taken for one.
    if (bookName.isEmpty())
        return QString();
    // Goes through the virtual programDir, so a shell that overrides it moves the book folders
    // too.
    const QString path = QDir(programDir()).filePath(BookFolder::booksFolder + QLatin1Char('/') + bookName);
    if (create)
        QDir().mkpath(path);
    return path;
}

void BookShell::showMessage(MessageKind, const QString&, const QString&) { }

void BookShell::showProgress() { }

void BookShell::setProgressText(const QString&) { }

void BookShell::hideProgress() { }

void BookShell::stillWorking() { }

bool BookShell::isLogOn() const
{
    return false;
}

QString BookShell::programDir() const
{
    return BookFolder::programFolder();
}

BookShell* BookShell::instance()
{
    static BookShell fallback;
    BookShell* shell = bookShellInstalled.loadAcquire();
    return shell ? shell : &fallback;
}

void BookShell::install(BookShell* shell)
{
    bookShellInstalled.storeRelease(shell);
}
