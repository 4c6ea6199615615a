#include <QApplication>
#include <QLabel>
#include <cstdio>

// Qt aborts without a word when no display can be reached; say what to do instead.
static bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int main(int argc, char* argv[])
{
    if (!hasDisplay()) {
        std::fprintf(stderr,
            "Pelvanor needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are empty).\n"
            "Start it from a desktop session, or under a virtual display: xvfb-run ./build/shell/pelvanor\n");
        return 2;
    }
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Pelvanor"));
    label.show();
    return app.exec();
}
