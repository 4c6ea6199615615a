#include "shell/mainwindow.h"
#include "shell/platform.h"
#include "shell/qttranslation.h"
#include "shell/settings.h"
#include "shell/singleapplication.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/velkstyle.h"
#include "storage/ksqlitedriver.h"
#include "windowparts.h"
#include <QDir>
#include <QMessageBox>
#include <QSqlDatabase>
#include <cstdio>

namespace {
constexpr int noDisplayExitCode = 2;
// Qt's X11 platform loads an OpenGL integration, and with it the GL driver, for the first window: a large part
// of the start of a program that draws nothing with OpenGL. A user's own setting of it stands.
constexpr char glIntegrationVariable[] = "QT_XCB_GL_INTEGRATION";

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
} // namespace

int main(int argc, char* argv[])
{
    if (!hasDisplay())
        return noDisplayExitCode;

    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool isGlIntegrationChosen = qEnvironmentVariableIsSet(glIntegrationVariable);
    if (!isGlIntegrationChosen)
        qputenv(glIntegrationVariable, "none");
    const QString key = SingleApplication::keyForDirectory(QDir::currentPath());
    SingleApplication app(argc, argv, key);
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("message from other instance"));
        return 0;
    }

    // What is shown before the window applies the settings (the drive check below) follows the chosen
    // interface language too, not the system's.
    Translator translator(Settings::startLanguage(Settings::programIniPath()), nullptr);
    translator.load();
    QtTranslation::apply(translator.currentLanguage);
    usefulFunctions utility(nullptr);

    if (!Platform::isLocalPath(QDir::currentPath())) {
        QMessageBox box(QMessageBox::Critical, translator.tr(QStringLiteral("Error")),
            translator.tr(QStringLiteral(
                "Program is designed to run on the current computer. For remote work, use the network mode.")),
            QMessageBox::Ok);
        box.setButtonText(QMessageBox::Ok, translator.tr(QStringLiteral("OK")));
        box.exec();
        return 0;
    }

    QApplication::setStyle(new VelkStyle());
    registerKSqliteDriver();
    WindowParts::registerAll();

    int result;
    {
        MainWindow window(nullptr);
        window.show();
        // Qt read the variable for the first window and keeps its choice; the programs started from here (a
        // file's "Open with", the desktop's browser) get their own default again.
        if (!isGlIntegrationChosen)
            qunsetenv(glIntegrationVariable);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        window.init(arg);
        result = app.exec();
    }
    return result;
}
