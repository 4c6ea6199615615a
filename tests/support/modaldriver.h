#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "shell/mainwindow.h"
#include "tests/support/sanitizerbounds.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

// Drives modal dialogs as a user does, from inside their own exec(): each step waits until the active modal
// widget (or the pop-up menu up, for a step of its type) is one of its type that no step has acted on since it was
// shown, then acts on it once (keys, clicks). Steps run in the order they were given. A dialog that stays up with no
// step for it (one nobody expected, or one a step left open) is rejected after a grace time and reported, so a test
// fails instead of hanging.
class ModalDriver : public QObject
{
public:
    static constexpr int pollMs = 10;
    static constexpr int graceMs = SanitizerBounds::waitMs(3000);
    // How long a step waits while no modal widget is up before every shown dialog is rejected.
    static constexpr int deadlineMs = SanitizerBounds::waitMs(10000);

    ModalDriver();

    // Adds a step for the next modal widget of type T.
    template<typename T> ModalDriver& then(std::function<void(T*)> act)
    {
        steps.append(Step { [](QWidget* widget) { return qobject_cast<T*>(widget) != nullptr; },
            [act](QWidget* widget) { act(qobject_cast<T*>(widget)); } });
        return *this;
    }

    // The next poll is due at once: the first event loop that runs timers runs it, and the polls go on at their
    // pace after it. A test that shows no timer runs before a dialog's exec() makes it due instead of waiting.
    void pollAtOnce() { timer.start(0); }

    // Whether every step found its dialog and no dialog had to be rejected.
    bool isDone() const { return steps.isEmpty() && stuck.isEmpty(); }
    // What went wrong, for the failure message.
    QString report() const;

private:
    struct Step
    {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> act;
    };
    bool eventFilter(QObject* watched, QEvent* event) override;
    void poll();
    bool wasHandled(const QWidget* widget) const;
    void giveUpOnModelessDialogs();

    QList<Step> steps;
    QList<QPointer<QWidget>> handled;
    QTimer timer;
    QPointer<QWidget> waiting;
    QElapsedTimer waitingClock;
    QElapsedTimer sinceLastStep;
    QStringList stuck;
};

// Lets dialogs run their own exec() while it lives; the test's answerer is put back afterwards, also when a
// check of the test fails half way.
class RealDialogs
{
public:
    explicit RealDialogs(MainWindow::DialogAnswerer testAnswerer) : testAnswerer(std::move(testAnswerer))
    {
        MainWindow::setDialogAnswerer({});
    }
    ~RealDialogs() { MainWindow::setDialogAnswerer(testAnswerer); }
    RealDialogs(const RealDialogs&) = delete;
    RealDialogs& operator=(const RealDialogs&) = delete;

private:
    MainWindow::DialogAnswerer testAnswerer;
};
