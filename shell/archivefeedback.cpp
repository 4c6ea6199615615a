/*
 * Joins the archive code to the window: it lets the user pick an archive, unpacks it under a
 * progress overlay and puts the outcome into words. During an import, BookArchive reports through
 * the function made by overlayProgress, and a result other than Done becomes a message through
 * importMessage. The two texts on the size limit are only built here; showing them is left to the
 * caller.
 */
#include "archivefeedback.h"
#include "filechooser.h"
#include "mainwindow.h"
#include "platform.h"
#include "storage/textlookup.h"
#include "windowservices.h"
#include <QFileDialog>
#include <QFileInfo>
#include <memory>

namespace {
constexpr qint64 feedbackPercent = 100;
} // namespace

namespace ArchiveFeedback {

// The returned function holds a reference to the window, which must outlive it, and a copy of the
// text.
velkZip::Progress overlayProgress(WindowServices& window, const QString& text)
{
    window.setProgressText(text);
    // Kept behind a shared pointer so that copies of the function go on from the same percent. The
    // start at -1 lies outside the range, so the first call draws even 0.
    auto shown = std::make_shared<qint64>(-1);
    return [&window, text, shown](qint64 done, qint64 total) {
        // A total of zero counts as 0 percent, which also avoids the division; 50 of 200 gives 25,
        // and more done than the total stays at 100.
        const qint64 percent = total > 0 ? qBound<qint64>(0, done * feedbackPercent / total, feedbackPercent) : 0;
        if (percent == *shown) {
            // A percent of a big file, or of the database's copy, takes longer than the overlay may stand still.
            window.goOnWorking();
            return;
        }
        *shown = percent;
        window.setProgressText(QStringLiteral("%1 %2%").arg(text, QString::number(percent)));
    };
}

QString importMessage(BookArchive::Result result, const QString& failedEntry)
{
    // Ends in a line break for the reason that follows it, so the default case looks up the bare
    // title instead.
    const QString failed = TextLookup::tr(QStringLiteral("Book import error")) + QLatin1Char('\n');
    switch (result) {
    case BookArchive::Result::WorkFolderError:
        return TextLookup::tr(QStringLiteral("Error of work with import catalog"));
    case BookArchive::Result::LaterVersion:
        return TextLookup::tr(QStringLiteral("Project was created in a later version - import is impossible."));
    case BookArchive::Result::NoSpace:
        return failed
            + TextLookup::tr(QStringLiteral("There is not enough free space on the disk for the archive's files."));
    case BookArchive::Result::DamagedEntry:
        return failed + TextLookup::tr(QStringLiteral("The archive's entry %1 is damaged.")).arg(failedEntry);
    case BookArchive::Result::DuplicateEntry:
        return failed
            + TextLookup::tr(QStringLiteral("The archive holds the entry %1 more than once: it is damaged."))
                  .arg(failedEntry);
    case BookArchive::Result::NotABookDatabase:
        return failed + TextLookup::tr(QStringLiteral("The archive holds no book database."));
    // Done lands here too, so success has to be tested before a message is asked for.
    default:
        return TextLookup::tr(QStringLiteral("Book import error"));
    }
}

QString leftOutMessage(const QString& intro, const QStringList& files)
{
    // The intro needs no closing space: "Left out:" with a.pdf and b.pdf begins "Left out: a.pdf,
    // b.pdf. ".
    return intro + QLatin1Char(' ') + files.join(QStringLiteral(", ")) + QStringLiteral(". ")
        + TextLookup::tr(QStringLiteral("Each is 2 GiB or more, more than an archive can hold."));
}

QString databaseTooLargeMessage()
{
    return TextLookup::tr(QStringLiteral("The database is 2 GiB or more, more than an archive can hold."));
}

QString chooseArchive(WindowServices& window, QWidget* parent)
{
    const QStringList chosen = FileChooser::chooseToOpen(parent, QStringLiteral("importFileDialog"),
        TextLookup::tr(QStringLiteral("Choose a file")), window.lastPath(), BookArchive::importFilter(),
        QFileDialog::ExistingFile);
    // A cancelled dialog leaves the remembered folder as it was.
    if (chosen.isEmpty())
        return {};
    const QFileInfo file(chosen.first());
    window.setLastPath(file.absolutePath());
    // A file with another suffix gives an empty path, as cancelling does, though its folder is
    // remembered by now.
    return file.suffix() == BookArchive::archiveSuffix ? file.absoluteFilePath() : QString();
}

bool unpackForImport(WindowServices& window, const QString& archivePath, projectInfo* described)
{
    window.showProgress(true);
    QString failedEntry;
    const BookArchive::Result result
        = BookArchive::unpackForImport(window.booksPath(), archivePath, &Platform::removeFolder, described,
            overlayProgress(window, TextLookup::tr(QStringLiteral("Book import"))), &failedEntry);
    // Hidden before the result is looked at, so the overlay ends on success and failure alike and
    // is gone when the error message appears.
    window.hideProgress();
    if (result == BookArchive::Result::Done)
        return true;
    window.showMessage(importMessage(result, failedEntry), WindowServices::ErrorMessage);
    return false;
}

} // namespace ArchiveFeedback
