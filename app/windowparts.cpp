/*
 * Fills the static factory slots of MainWindowParts with lambdas that build the concrete pages,
 * dialogs and client thread. Nothing is built at registration: each lambda captures nothing and
 * makes a new object from its arguments when it is called. The raw pointer goes to the caller, and
 * no reference to it is kept here. Both main functions register before they make their MainWindow.
 */
#include "windowparts.h"
#include "bookstore/bookarchive.h"
#include "catalogue/modalexport.h"
#include "catalogue/modalimport.h"
#include "catalogue/modalpassword.h"
#include "catalogue/modalsetpassword.h"
#include "catalogue/sdibooks.h"
#include "catalogue/sdipromo.h"
#include "fields/modaleventslist.h"
#include "sharing/netthread.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/relaylist.h"
#include "shell/settings.h"
#include "shell/usefulfunctions.h"
#include "workspace/formbook.h"

void WindowParts::registerAll()
{
    MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
    MainWindowParts::homePage = [](MainWindow* window) { return new sdiPromo(window); };
    // The last three arguments are adjacent ints, so a swapped pair would still compile; keep
    // their order the same as in formBook's constructor.
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    MainWindowParts::eventsList = [](MainWindow* window) { return new modalEventsList(window); };
    // The relays are read from the program settings on the GUI thread each time a connection starts and handed
    // to its thread as values, enciphered until the thread uses one.
    MainWindowParts::netThread = [](QString name, bool log, bool inetOnly) -> ClientThread* {
        // The defaults come first because the new route takes over their port: options.relays.port
        // is read before the assignment replaces options.relays.
        NetThreadOptions options = NetThreadOptions::programDefaults();
        // Looked up per call, so the usefulFunctions object must exist when a connection starts,
        // not yet at registration.
        StringCipher& cipher = usefulFunctions::instance()->cipher;
        options.relays = RelayRoute(
            RelayList::read(Settings::programIniPath(), cipher), RelayList::decipherer(cipher), options.relays.port);
        return new netThread(name, log, inetOnly, options);
    };
    MainWindowParts::setPasswordDialog = [](MainWindow* window, QString name, QString currentPassword) -> QDialog* {
        return new modalSetPassword(window, name, currentPassword, nullptr);
    };
    MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
        return new modalPassword(parent, showChangeNote);
    };
    // Unlike the lambdas around it, this call runs at once, during registration.
    BookArchive::registerTypes();
    MainWindowParts::exportDialog
        = [](QString bookName, projectInfo info, MainWindow* window, QWidget* parent) -> ExportDialogBase* {
        return new modalExport(bookName, info, window, parent);
    };
    MainWindowParts::importDialog = [](QString defaultName, projectInfo info, QStringList existing, bool branchMode,
                                        QWidget* parent) -> ImportDialogBase* {
        return new modalImport(defaultName, info, existing, branchMode, parent);
    };
}
