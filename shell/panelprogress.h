#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>

class QDrag;
class QDragEnterEvent;
class QGraphicsOpacityEffect;
class QMovie;
class QTimer;
namespace Ui {
class panelProgress;
}

// The busy overlay: laid over its parent while long work runs on the GUI thread, it shows a text line and
// a moving bar on a band that fades in.
class panelProgress : public QWidget
{
    Q_OBJECT
public:
    explicit panelProgress(QWidget* parent);
    ~panelProgress() override;

    void start();
    void stop();
    void applyLook(bool white, bool look2);

    bool isActive() const { return active; }
    // The overlay leaves `widget`, a widget inside its parent, uncovered: the user can go on using it while the
    // overlay is up, wherever it moves.
    void leaveUncovered(QWidget* widget);
    QString labelText() const;
    double opacity() const;

    // The pause between two fade steps; tests stretch it and step the fade themselves.
    static constexpr int defaultFadeInterval = 7;
    static void setFadeInterval(int ms);
    // The fade steps its timer would have taken since the last one, and the next frame of the moving bar once
    // its time has come, for work that holds the timers back while it lets the overlay repaint: however long the
    // work, the bar goes on moving.
    void catchUpFade();
    // Test seam: the clock of the bar's frames, in milliseconds; an empty one goes back to the real clock.
    static void setFrameClock(std::function<qint64()> clock);
    int frameNumber() const;

signals:
    void Cancel();

public slots:
    void ShowCancel(bool show);
    void SetLabelText(QString text);
    void updateTimeout();
    void cancelClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;

private:
    void updateMask();
    // A drag of this program that runs while the overlay is up (a record dragged while an answer is on its way)
    // still ends where the user drops it: the overlay lets it through to the widgets below until it ends.
    void passRunningDrag();
    void endPassedDrag();
    // One step of the fade, without processing events.
    void stepFade();
    void catchUpFrame();
    double fadedOpacity(double current) const;

    bool active = false;
    QPointer<QWidget> uncovered;
    QPointer<QDrag> passedDrag;
    Ui::panelProgress* ui;
    QMovie* movie;
    QGraphicsOpacityEffect* effect;
    QTimer* timer;
    bool hasText = false;
    QElapsedTimer sinceFadeStep;
    // When the bar's frame shown now came up, on the frame clock.
    qint64 frameShownAt = 0;
};
