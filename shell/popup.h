#pragma once
#include <QGridLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QWidget>

class QTimer;

// A short notice that floats above the other windows: it fades in at a screen position, stays for a while
// and fades out; a left click dismisses it. Its text is rich text (translations carry line breaks), so
// callers escape outside values (book names, event texts) with QString::toHtmlEscaped.
class PopUp : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(float popupOpacity READ getPopupOpacity WRITE setPopupOpacity)

public:
    // The fade durations; tests shorten them so that no test waits real time.
    struct Timing
    {
        int fadeIn = 150;
        int fadeOut = 1000;
        int quickFadeOut = 200;
    };
    static void setTiming(const Timing& timing);
    static Timing timing();

    explicit PopUp(QWidget* parent);
    ~PopUp() override;

    void showPopup(QString text, int x, int y, int ms, bool alignRight);
    void fadeOut();

    float getPopupOpacity() const { return popupOpacity; }
    void setPopupOpacity(float opacity);
    QString text() const { return label.text(); }
    bool isDisplayTimerActive() const;

public slots:
    void setPopupText(QString text);
    void hideAnimation(int duration);
    void hideAnimation();
    void hide();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel label;
    QGridLayout layout;
    QPropertyAnimation animation;
    float popupOpacity = 0;
    QTimer* timer;
};
