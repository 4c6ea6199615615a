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
#include "shell/platform.h"
#include "shell/relaylist.h"
#include "shell/settings.h"
#include "shell/singleapplication.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/velkstyle.h"
#include "storage/ksqlitedriver.h"
#include "workspace/formbook.h"
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QSqlDatabase>
#include <cstdio>

namespace {
constexpr int noDisplayExitCode = 2;

// Qt aborts when no display can be had; say what to do instead, and exit in order.
bool hasDisplay()
{
    switch (Platform::displayState()) {
    case Platform::DisplayState::Available:
        return true;
    case Platform::DisplayState::Missing:
        std::fprintf(stderr,
            "Pelvanor needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are empty).\n");
        break;
    case Platform::DisplayState::Unreachable:
        std::fprintf(stderr,
            "Pelvanor needs a graphical display, and the display \"%s\" (DISPLAY) could not be opened: no display "
            "server answers there, or it refuses this user.\n",
            qgetenv("DISPLAY").constData());
        break;
    }
    std::fprintf(
        stderr, "Start it from a desktop session, or under a virtual display: xvfb-run ./build/app/pelvanor\n");
    return false;
}

// The pages of the main window come from the libraries above the shell.
void registerWindowParts()
{
    MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
    MainWindowParts::homePage = [](MainWindow* window) { return new sdiPromo(window); };
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    MainWindowParts::eventsList = [](MainWindow* window) { return new modalEventsList(window); };
    // The relays are read from the program settings on the GUI thread each time a connection starts and handed
    // to its thread as values, enciphered until the thread uses one.
    MainWindowParts::netThread = [](QString name, bool log, bool inetOnly) -> QObject* {
        NetThreadOptions options = NetThreadOptions::programDefaults();
        StringCipher& cipher = usefulFunctions::instance()->cipher;
        options.relays = RelayRoute(RelayList::read(Settings::programIniPath(), cipher), RelayList::decipherer(cipher));
        return new netThread(name, log, inetOnly, options);
    };
    MainWindowParts::setPasswordDialog = [](MainWindow* window, QString name, QString currentPassword) -> QDialog* {
        return new modalSetPassword(window, name, currentPassword, nullptr);
    };
    MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
        return new modalPassword(parent, showChangeNote);
    };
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
} // namespace

int main(int argc, char* argv[])
{
    if (!hasDisplay())
        return noDisplayExitCode;

    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString key = SingleApplication::keyForDirectory(QDir::currentPath());
    SingleApplication app(argc, argv, key);
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("message from other instance"));
        return 0;
    }

    Translator translator(Settings::languageCodeFor(QLocale().language()), nullptr);
    translator.load();
    // What is shown before the window applies the settings (the drive check below) follows the chosen
    // interface language too, not the system's.
    const QString storedLanguage = Settings::storedLanguage(Settings::programIniPath());
    if (!storedLanguage.isEmpty())
        translator.currentLanguage = storedLanguage;
    usefulFunctions utility(nullptr);

    if (!Platform::isLocalPath(QDir::currentPath())) {
        QMessageBox box(QMessageBox::Critical, translator.tr(QStringLiteral("Error")),
            translator.tr(QStringLiteral(
                "Program is designed to run on the current computer. For remote work, use the network mode.")),
            QMessageBox::Ok);
        box.exec();
        return 0;
    }

    QApplication::setStyle(new VelkStyle());
    registerKSqliteDriver();
    registerWindowParts();

    int result;
    {
        MainWindow window(nullptr);
        window.show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        window.init(arg);
        result = app.exec();
    }
    return result;
}
