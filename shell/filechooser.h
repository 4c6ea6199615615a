#pragma once
#include <QFileDialog>
#include <QString>
#include <QStringList>

class QWidget;

// Qt's own file dialog, which Qt shows where the desktop has no file dialog of its own (no platform theme, or
// one without dialogs), as the interface language and the program's style sheet make it: Qt measures its
// columns for English texts in the dialog's font before the style sheet's font and padding reach it, and leaves
// the look-in and file-type boxes unnamed for a screen reader.
namespace FileChooser {

// Widens each column of the details view to what it shows in this language, locale and font (sizes, types,
// dates, the column's title), the dialog to its columns within the screen, and names the two boxes by their
// labels; in the Russian interface the sizes of files are written in Russian words (Qt's own writes "байты" after
// every count and "KiB"). A dialog the desktop draws is left alone. MainWindow::execDialog calls it for every file
// dialog.
void fit(QFileDialog* dialog);
// An open dialog (one existing file, or several), shown through MainWindow::execDialog: the files chosen, none
// when it is cancelled. objectName names the dialog for tests.
QStringList chooseToOpen(QWidget* parent, const QString& objectName, const QString& caption, const QString& folder,
    const QString& filter, QFileDialog::FileMode mode);

} // namespace FileChooser
