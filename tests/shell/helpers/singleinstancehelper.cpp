// Holds the single-instance guard of its working directory. As the first instance it prints "first" and
// waits (for at most the time given as the first argument, in ms) until a later start raises its window,
// then prints "raised" and exits 0. As a later instance it sends its message and exits 0 at once, printing
// "second".
#include "shell/singleapplication.h"
#include <QDir>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
constexpr int helperPollInterval = 50;
constexpr int helperGiveUpExitCode = 3;

class RaiseWatcher : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            std::printf("raised\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    const int lifetime = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    SingleApplication::setPollInterval(helperPollInterval);
    SingleApplication app(argc, argv, SingleApplication::keyForDirectory(QDir::currentPath()));
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("message from other instance"));
        std::printf("second\n");
        std::fflush(stdout);
        return 0;
    }
    QWidget window;
    window.setObjectName(QStringLiteral("MainWindow"));
    RaiseWatcher watcher;
    window.installEventFilter(&watcher);
    std::printf("first\n");
    std::fflush(stdout);
    QTimer::singleShot(lifetime, &app, [] { QCoreApplication::exit(helperGiveUpExitCode); });
    return app.exec();
}
