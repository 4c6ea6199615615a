#include "panelprogress.h"
#include "storage/textlookup.h"
#include "ui_panelprogress.h"
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMovie>
#include <QTimer>

namespace {
constexpr double progressStartOpacity = 0.05;
constexpr double progressFastLimit = 0.6;
constexpr double progressStepWithText = 0.08;
constexpr double progressStepWithoutText = 0.02;
constexpr double progressSlowStep = 0.005;
// The fade reaches full opacity within these steps from its start.
constexpr qint64 progressCatchUpSteps = 200;
// Each change of opacity repaints all the window below the overlay: while work holds the window, the fade is
// taken up only in steps the eye sees.
constexpr double progressVisibleStep = 0.1;
constexpr double progressFullOpacity = 1.0;
const QString progressWhiteBand = QStringLiteral("#ffffff");
const QString progressGreyBand = QStringLiteral("#dcdcdc");
int progressFadeInterval = panelProgress::defaultFadeInterval;
std::function<qint64()> progressFrameClock;

qint64 progressFrameNow()
{
    if (progressFrameClock)
        return progressFrameClock();
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}
} // namespace

void panelProgress::setFadeInterval(int ms)
{
    progressFadeInterval = ms;
}

void panelProgress::setFrameClock(std::function<qint64()> clock)
{
    progressFrameClock = std::move(clock);
}

panelProgress::panelProgress(QWidget* parent) : QWidget(parent), ui(new Ui::panelProgress)
{
    ui->setupUi(this);
    ui->btnCancel->setText(TextLookup::tr(ui->btnCancel->text()));
    movie = new QMovie(QStringLiteral(":img/img/progress.gif"), QByteArray(), this);
    ui->labelGif->setMovie(movie);
    connect(movie, &QMovie::frameChanged, this, [this] { frameShownAt = progressFrameNow(); });
    ui->frameCancel->hide();
    connect(ui->btnCancel, &QAbstractButton::clicked, this, &panelProgress::cancelClicked);
    // A drag that reaches the overlay finds it here; one that began before it came up is let through at start().
    setAcceptDrops(true);
    effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &panelProgress::updateTimeout);
    hide();
}

panelProgress::~panelProgress()
{
    delete ui;
}

void panelProgress::start()
{
    if (active)
        return;
    active = true;
    passRunningDrag();
    show();
    raise();
    movie->start();
    effect->setOpacity(progressStartOpacity);
    sinceFadeStep.start();
    timer->start(progressFadeInterval);
}

void panelProgress::stop()
{
    active = false;
    movie->stop();
    timer->stop();
    hide();
}

void panelProgress::passRunningDrag()
{
    // A drag of this program lives as a child of its source, inside the window, while its loop runs.
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    QDrag* drag = window ? window->findChild<QDrag*>() : nullptr;
    if (!drag || drag == passedDrag) {
        setAttribute(Qt::WA_TransparentForMouseEvents, drag != nullptr);
        return;
    }
    passedDrag = drag;
    // The widget under the pointer that takes the drop is looked for past widgets transparent for the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    connect(drag, &QObject::destroyed, this, &panelProgress::endPassedDrag);
}

void panelProgress::dragEnterEvent(QDragEnterEvent* event)
{
    // The drag moves on to the widget below at its next step; a drag from another program stays refused.
    passRunningDrag();
    event->ignore();
}

void panelProgress::endPassedDrag()
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void panelProgress::leaveUncovered(QWidget* widget)
{
    uncovered = widget;
    // The widget's place in the overlay changes when it or any widget between it and the overlay's parent moves.
    for (QWidget* w = widget; w && w != parentWidget(); w = w->parentWidget())
        w->installEventFilter(this);
    updateMask();
}

bool panelProgress::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        updateMask();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void panelProgress::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    updateMask();
}

void panelProgress::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

// A mask shapes where the overlay is painted and where it takes the mouse: outside it the widgets below get
// the clicks.
void panelProgress::updateMask()
{
    QWidget* parent = parentWidget();
    if (!uncovered || !parent || !uncovered->isVisibleTo(parent)) {
        clearMask();
        return;
    }
    const QRect hole = QRect(uncovered->mapTo(parent, QPoint(0, 0)), uncovered->size()).translated(-pos());
    if (!hole.intersects(rect())) {
        clearMask();
        return;
    }
    setMask(QRegion(rect()).subtracted(QRegion(hole)));
}

void panelProgress::applyLook(bool white, bool look2)
{
    Q_UNUSED(look2)
    const QString band = white ? progressWhiteBand : progressGreyBand;
    const QString frameSheet = QStringLiteral("QFrame {background-color: %1}").arg(band);
    ui->frameButton->setStyleSheet(frameSheet);
    ui->frameProgress->setStyleSheet(frameSheet);
    ui->frameCancel->setStyleSheet(frameSheet);
    if (white) {
        ui->top->setStyleSheet(QStringLiteral(
            "QFrame#top {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(254, "
            "254, 254, 0), stop:0.8 rgba(255, 255, 255, 1), stop:1 rgba(255, 255, 255, 255));}"));
        ui->bottom->setStyleSheet(QStringLiteral(
            "QFrame#bottom {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, "
            "255, 255, 255), stop:0.2 rgba(255, 255, 255, 1), stop:1 rgba(254, 254, 254, 0));}"));
    } else {
        ui->top->setStyleSheet(QStringLiteral(
            "QFrame#top {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(254, "
            "254, 254, %1), stop:0.8 rgba(220, 220, 220, 1), stop:1 rgba(220, 220, 220, 255));}")
                                   .arg(0));
        ui->bottom->setStyleSheet(QStringLiteral(
            "QFrame#bottom {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(220, "
            "220, 220, 255), stop:0.2 rgba(220, 220, 220, 1), stop:1 rgba(254, 254, 254, %1));}")
                                      .arg(0));
    }
}

QString panelProgress::labelText() const
{
    return ui->labelTitle->text();
}

double panelProgress::opacity() const
{
    return effect->opacity();
}

void panelProgress::ShowCancel(bool show)
{
    ui->frameCancel->setVisible(show);
}

void panelProgress::SetLabelText(QString text)
{
    // Book and event names reach this line; it is plain text so that no markup in them is interpreted.
    ui->labelTitle->setText(text);
    hasText = !text.isEmpty();
}

void panelProgress::updateTimeout()
{
    if (!active)
        return;
    stepFade();
    // The work under the overlay keeps the GUI thread busy; let the panel repaint between its steps.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

double panelProgress::fadedOpacity(double current) const
{
    const double step
        = current < progressFastLimit ? (hasText ? progressStepWithText : progressStepWithoutText) : progressSlowStep;
    return current + step;
}

void panelProgress::stepFade()
{
    effect->setOpacity(fadedOpacity(effect->opacity()));
    sinceFadeStep.start();
}

int panelProgress::frameNumber() const
{
    return movie->currentFrameNumber();
}

void panelProgress::catchUpFrame()
{
    if (movie->state() != QMovie::Running || progressFrameNow() - frameShownAt < movie->nextFrameDelay())
        return;
    // The movie's own timer is held back with the others: the frame it would have shown.
    movie->jumpToNextFrame();
}

void panelProgress::catchUpFade()
{
    if (!active || !sinceFadeStep.isValid())
        return;
    catchUpFrame();
    const qint64 steps = qMin<qint64>(sinceFadeStep.elapsed() / qMax(1, progressFadeInterval), progressCatchUpSteps);
    const double current = effect->opacity();
    double target = current;
    for (qint64 i = 0; i < steps; ++i)
        target = fadedOpacity(target);
    target = qMin(target, progressFullOpacity);
    if (target - current < progressVisibleStep && target < progressFullOpacity)
        return;
    effect->setOpacity(target);
    sinceFadeStep.start();
}

void panelProgress::cancelClicked()
{
    emit Cancel();
    ui->frameCancel->hide();
}
