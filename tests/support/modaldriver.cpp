#include "modaldriver.h"
#include <QDialog>
#include <QEvent>

ModalDriver::ModalDriver()
{
    timer.setInterval(pollMs);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
    timer.start();
    sinceLastStep.start();
}

QString ModalDriver::report() const
{
    QStringList problems;
    if (!steps.isEmpty())
        problems << QStringLiteral("%1 step(s) never found their dialog").arg(steps.size());
    if (!stuck.isEmpty())
        problems << QStringLiteral("rejected, with no step for them: ") + stuck.join(QStringLiteral(", "));
    return problems.join(QStringLiteral("; "));
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    // A dialog that was closed may be shown again (one object serving every opening): that is a new opening.
    if (event->type() == QEvent::Hide) {
        watched->removeEventFilter(this);
        handled.removeAll(QPointer<QWidget>(qobject_cast<QWidget*>(watched)));
    }
    return false;
}

bool ModalDriver::wasHandled(const QWidget* widget) const
{
    for (const QPointer<QWidget>& seen : handled) {
        if (seen == widget)
            return true;
    }
    return false;
}

void ModalDriver::poll()
{
    if (timer.interval() != pollMs)
        timer.start(pollMs);
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && !modal->isVisible())
        modal = nullptr;
    // A pop-up (a menu) is on top of the modal widget it came from; it is acted on only when a step is for it, and
    // never rejected for want of one.
    QWidget* onTop = QApplication::activePopupWidget();
    if (onTop && onTop->isVisible() && !steps.isEmpty() && steps.first().matches(onTop))
        modal = onTop;
    if (modal && !steps.isEmpty() && steps.first().matches(modal) && !wasHandled(modal)) {
        handled.append(modal);
        modal->installEventFilter(this);
        waiting = nullptr;
        sinceLastStep.start();
        const Step step = steps.takeFirst();
        const QPointer<QWidget> target(modal);
        // The step may open a nested dialog, which needs polling while the step runs; a timer fires again only
        // once its own call has returned, so the step runs from a timer of its own.
        QTimer::singleShot(0, this, [step, target] {
            if (target)
                step.act(target);
        });
        return;
    }
    if (!modal && !steps.isEmpty() && sinceLastStep.elapsed() > deadlineMs) {
        giveUpOnModelessDialogs();
        return;
    }
    if (modal != waiting) {
        waiting = modal;
        waitingClock.start();
        return;
    }
    if (!modal || waitingClock.elapsed() < graceMs)
        return;
    stuck << QString::fromLatin1(modal->metaObject()->className());
    waiting = nullptr;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

void ModalDriver::giveUpOnModelessDialogs()
{
    // A dialog run by exec() while it is not modal is no active modal widget; its exec() would never return.
    sinceLastStep.start();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible()) {
            stuck << QString::fromLatin1(dialog->metaObject()->className()) + QStringLiteral(" (not modal)");
            dialog->reject();
        }
    }
}
