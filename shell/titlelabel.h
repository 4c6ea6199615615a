#pragma once
#include <QLabel>

// The open book's name in the tool bar. A name of any length (a connection's may take 100 characters) would ask
// the bar for its whole width and push the Tools button out of sight: the label asks for no width of its own,
// takes what the bar leaves, and shows what does not fit elided, with the whole name in its tooltip.
class TitleLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TitleLabel(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return fullTitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showFitting();

    QString fullTitle;
};
