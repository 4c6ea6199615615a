#pragma once
#include <QString>

class QUrl;
class QWidget;

// Opens what book content names: web and mail addresses, files and folders. A book may come from someone
// else, so a file that would start a program, and an address of a scheme that hands it to some other
// program, is opened only after the user agreed; the question goes through MainWindow::execDialog.
namespace ContentOpener {

enum class Opening {
    Opened,
    // The user did not agree to run the program it is.
    Declined,
    // The desktop found no program to open it with.
    NoProgram
};

// http, https, ftp and mailto go to the desktop at once; a local file goes through openFile; any other
// scheme is asked about first. False when nothing was opened.
bool openUrl(const QUrl& url, QWidget* parent);
// Opens a file or folder with its associated program (Platform::openWithDefault); a program or launcher
// only when the user answers Run.
Opening openFile(const QString& path, QWidget* parent);

} // namespace ContentOpener
