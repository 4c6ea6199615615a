#pragma once
#include "shell/textfunc.h"
#include <QString>
#include <QWidget>

namespace Ui {
class ctrlEvent;
}
class omEventField;

// The editor of an event field: the date in the form its repeat kind needs (a date, a day of the month, a day
// and month, or none for a daily event), an optional time, the state and the comment.
class ctrlEvent : public QWidget
{
    Q_OBJECT
public:
    // The field is read here only; the editor keeps no pointer to it.
    ctrlEvent(QWidget* parent, omEventField* field);
    ~ctrlEvent() override;

    // The compact JSON object text {"date", "time", "state", "value"} of the save request. A date or time part
    // that the user left alone goes back exactly as stored, also one the widgets could not show; an empty date
    // (of any kind but daily) goes as shown.
    QString values() const;
    // The same text of an event as the book stores it: what values() gives for it while nothing is changed.
    static QString storedValues(const omEventField& field);
    // The comment box, which takes a refusal mark of the record editor.
    QWidget* commentBox() const;
    // Whether the stored date could not be shown (it is then marked and, left alone, kept as stored).
    bool isStoredDateUnreadable() const { return storedDateUnreadable; }
    // The time box when the user typed a time into it that cannot be read (it is marked): the record editor
    // refuses to save it. Null otherwise, also for a stored time left alone.
    QWidget* unreadableTime() const;

    enum Repeat { Once = 0, Daily = 1, Monthly = 2, Yearly = 3 };

public slots:
    void clearTimeClicked();
    void timeEditTextChanged(QString text);

protected:
    // The dialog styles its widgets after building them, which drops the date marks; they come back here.
    void showEvent(QShowEvent* event) override;

private:
    void updateLayout();
    void loadDate(const QString& eventDate);
    void markDate(bool unreadable);
    bool isTypedTimeUnreadable() const;
    void markTime();
    QString dateText() const;
    QString timeText() const;
    // The time the field object carries ("HH:mm") in its stored form; a text that is no time as it came.
    static QString storedTimeText(const QString& shownTime);
    static QString valuesText(const QString& date, const QString& time, bool isActive, const QString& comment);

    Ui::ctrlEvent* ui;
    int repeat = Once;
    TextFunc textFunc;
    QString storedDate;
    QString storedTime;
    bool storedDateUnreadable = false;
    bool dateTouched = false;
    bool timeTouched = false;
};
