#pragma once
#include <QDate>
#include <QString>
#include <QTime>
#include <QWidget>
#include <functional>

namespace Ui {
class ctrlDateTime;
}

// The editor of a date-and-time field. Each part, date and time, is either typed as free text or shown in a
// date (time) box; both are optional. The value is "yyyyMMdd HHmm", "yyyyMMdd", "HHmm" or empty.
class ctrlDateTime : public QWidget
{
    Q_OBJECT
public:
    ctrlDateTime(QWidget* parent, QString value);
    ~ctrlDateTime() override;

    // The edited value; the stored value unchanged while nothing was edited, so that opening and saving a
    // record never rewrites a value that no format reads.
    QString value() const;
    // Whether each part shows its box (true) or its free-text line (false).
    bool isDateShown() const { return dateShown; }
    bool isTimeShown() const { return timeShown; }

    static constexpr int boxButtonWidth = 51;
    // The time that "set current" takes; tests set it.
    std::function<QTime()> currentTime = &QTime::currentTime;

public slots:
    void dateTextChanged(QString dateStr);
    void dateChanged(QDate);
    void timeTextChanged(QString timeStr);
    void clearDateClicked();
    void clearTimeClicked();
    void setCurrentClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The dialog styles its widgets after building them, which drops the invalid marks; they come back here.
    void showEvent(QShowEvent* event) override;

private:
    void showDate(const QDate& date);
    void showTime(const QTime& time);
    void markFreeText();
    QDate today() const;
    // What the two parts show, in one comparable text.
    QString shownParts() const;

    Ui::ctrlDateTime* ui;
    int dateWidth = 0;
    // The part states are kept here rather than read from the widgets' visibility, which is false for every
    // widget while the editor is not on screen.
    bool dateShown = false;
    bool timeShown = false;
    // While the parts show what they were opened with, value() gives back the stored text.
    QString storedValue;
    QString openedParts;
};
