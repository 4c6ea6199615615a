#pragma once
// Only for tests that run on an X server (their cases registered with pelvanor_xvfb_test): a real window manager
// on the test's display, for what only a managed window does (frames, maximising, a restored maximised window).
#include "tests/support/sanitizerbounds.h"
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <QWidget>

class WindowManager
{
public:
    static constexpr int startMs = SanitizerBounds::waitMs(20000);
    static constexpr int stopMs = SanitizerBounds::waitMs(5000);
    static constexpr int probeRoundMs = SanitizerBounds::waitMs(1000);
    static constexpr QSize probeSize { 200, 100 };

    WindowManager() = default;
    ~WindowManager() { stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts openbox on the display and waits until it manages windows (a window shown gets its frame); why it
    // could not, empty when it runs.
    QString start()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return QStringLiteral("needs an X server (the case runs again under xvfb-run)");
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty())
            return QStringLiteral("openbox is not installed");
        manager.setProgram(program);
        // Its own settings only, none of a desktop session's.
        manager.setArguments({ QStringLiteral("--sm-disable") });
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start();
        if (!manager.waitForStarted(startMs))
            return QStringLiteral("openbox did not start: ") + manager.errorString();
        // A window shown before openbox took the display may pass it by: each round shows the probe anew, until
        // openbox frames it.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < startMs) {
            QWidget probe;
            probe.setWindowTitle(QStringLiteral("window manager probe"));
            probe.resize(probeSize);
            probe.show();
            if (QTest::qWaitFor(
                    [&probe] { return probe.frameGeometry().size() != probe.geometry().size(); }, probeRoundMs))
                return QString();
            if (manager.state() == QProcess::NotRunning)
                return QStringLiteral("openbox ended at its start");
        }
        return QStringLiteral("openbox put no frame around a window");
    }

    void stop()
    {
        if (manager.state() == QProcess::NotRunning)
            return;
        manager.terminate();
        if (!manager.waitForFinished(stopMs)) {
            manager.kill();
            manager.waitForFinished(stopMs);
        }
    }

private:
    QProcess manager;
};
