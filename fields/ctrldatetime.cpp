/*
 * Edits a date and a time as two independent parts, each of them a free-text line that gives way
 * to a box once its text can be read. The constructor splits the stored text into the parts and
 * records what they show; value() compares against that record and builds a new text only after a
 * difference. Typed text is normalised by usefulFunctions, first to colour the line while typing,
 * then when the focus leaves it, and again in value(). The flags dateShown and timeShown decide
 * which widget of a part counts.
 */
#include "ctrldatetime.h"
#include "bookstore/bookformat.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_ctrldatetime.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QRegExpValidator>

namespace {
const QString dateTimeStoredDate = QLatin1String(BookFormat::storedDateFormat);
const QString dateTimeStoredTime = QLatin1String(BookFormat::storedTimeFormat);
const QString dateTimeTypedTime = QLatin1String(BookFormat::shownTimeFormat);
const QString dateTimeUnreadable = QStringLiteral("?");
const QChar dateTimeBlank = QLatin1Char(' ');
// The widest texts each box has to show, with room for the frame.
const QString dateTimeDateSample = QStringLiteral("09.09.2009---");
const QString dateTimeTimeSample = QStringLiteral("00:00--");
// Limits the shape only: one to four digits, a separator, one to three letters or digits, a
// separator, one to four digits. Both 5/3/2009 and 5-Mar-09 pass; whether the text is a date is
// left to normalizeDateText.
const QString dateTimeDateTyping = QStringLiteral("\\d{1,4}[ /.,-]{1}([\\da-zA-Z]{1,3})[ /.,-]{1}\\d{1,4}$");
// Takes a colon or a blank between hours and minutes and lets either be a single digit, so 7:5 and
// 07 30 both pass.
const QString dateTimeTimeTyping = QStringLiteral("[0-2]{0,1}[0-9]{1}[: ]{1}[0-5]{0,1}[0-9]{1}");

// The date and time parts of what the editor shows, as the getter would write them.
struct DateTimeParts
{
    QDate date;
    QTime time;
};

// Splits at the first blank: in "20090305 0730" it is at 8, so the date is the first eight
// characters and the time starts at 9. If either half cannot be read, both parts come back
// invalid, and the constructor then shows the whole text rather than half of it.
DateTimeParts dateTimeRead(const QString& value)
{
    DateTimeParts parts;
    const int blank = value.indexOf(dateTimeBlank);
    if (blank >= 0) {
        // Read apart rather than as one local date-time, which a clock change of the local zone can void.
        const QDate date = QDate::fromString(value.left(blank), dateTimeStoredDate);
        const QTime time = QTime::fromString(value.mid(blank + 1), dateTimeStoredTime);
        if (date.isValid() && time.isValid())
            parts = { date, time };
        return parts;
    }
    parts.date = QDate::fromString(value, dateTimeStoredDate);
    // Without a blank the text is tried as a date first, and as a time only when that fails.
    if (!parts.date.isValid())
        parts.time = QTime::fromString(value, dateTimeStoredTime);
    return parts;
}
} // namespace

ctrlDateTime::ctrlDateTime(QWidget* parent, QString value)
    : QWidget(parent), ui(new Ui::ctrlDateTime), storedValue(value)
{
    ui->setupUi(this);
    // Icons alone say nothing to a screen reader.
    ui->btn_ClearDate->setAccessibleName(TextLookup::tr("Clear date"));
    ui->btn_ClearTime->setAccessibleName(TextLookup::tr("Clear time"));
    ui->btn_SetCurrent->setAccessibleName(TextLookup::tr("Current date and time"));
    usefulFunctions* utility = usefulFunctions::instance();
    QFont font = this->font();
    if (utility && !utility->fontFamily.isEmpty())
        font.setFamily(utility->fontFamily);
    if (utility && utility->fontSize > 0)
        font.setPointSize(utility->fontSize);
    // This font serves only to measure the sample texts; it is not set on the widget.
    const QFontMetrics metrics(font);
    dateWidth = metrics.horizontalAdvance(dateTimeDateSample);
    const int timeWidth = metrics.horizontalAdvance(dateTimeTimeSample);

    // The boxes show what the free text is turned into: the user's date format, hours and minutes.
    if (utility && !utility->dateFormat.isEmpty())
        ui->dateEdit->setDisplayFormat(utility->dateFormat);
    ui->timeEdit->setDisplayFormat(dateTimeTypedTime);
    ui->editDate->setFixedWidth(dateWidth);
    // At this width the date box is little more than its drop-down button beside the free-text
    // line. showDate() widens it by dateWidth when the box takes over.
    ui->dateEdit->setFixedWidth(boxButtonWidth);
    ui->dateEdit->setDate(today());
    ui->editTime->setFixedWidth(timeWidth);
    ui->timeEdit->setFixedWidth(timeWidth);
    ui->timeEdit->hide();

    ui->editDate->setValidator(new QRegExpValidator(QRegExp(dateTimeDateTyping), ui->editDate));
    ui->editTime->setValidator(new QRegExpValidator(QRegExp(dateTimeTimeTyping), ui->editTime));

    const DateTimeParts parts = dateTimeRead(value);
    if (parts.date.isValid())
        showDate(parts.date);
    if (parts.time.isValid())
        showTime(parts.time);
    // A stored value that no format reads stays in view, marked, instead of vanishing from an empty editor.
    if (!parts.date.isValid() && !parts.time.isValid() && !value.trimmed().isEmpty())
        ui->editDate->setText(value);
    // The textChanged connections are made further down, so the texts set above have to be marked
    // by hand.
    markFreeText();

    ui->editTime->resize(ui->editTime->sizeHint());
    for (QWidget* button : { ui->btn_ClearDate, ui->btn_ClearTime, ui->btn_SetCurrent }) {
        button->setFixedHeight(ui->editTime->height());
        button->setFixedWidth(boxButtonWidth);
    }

    ui->editDate->installEventFilter(this);
    ui->editTime->installEventFilter(this);
    connect(ui->editDate, &QLineEdit::textChanged, this, &ctrlDateTime::dateTextChanged);
    // The calendar's click is used rather than a change of the box's date: the box already holds
    // today, so picking today would change nothing and go unnoticed.
    connect(ui->dateEdit->calendarWidget(), &QCalendarWidget::clicked, this, &ctrlDateTime::dateChanged);
    connect(ui->btn_ClearDate, &QAbstractButton::clicked, this, &ctrlDateTime::clearDateClicked);
    connect(ui->editTime, &QLineEdit::textChanged, this, &ctrlDateTime::timeTextChanged);
    connect(ui->btn_ClearTime, &QAbstractButton::clicked, this, &ctrlDateTime::clearTimeClicked);
    connect(ui->btn_SetCurrent, &QAbstractButton::clicked, this, &ctrlDateTime::setCurrentClicked);
    // Must come after the parts are filled, because value() returns the stored text for as long as
    // shownParts() still equals this.
    openedParts = shownParts();
}

ctrlDateTime::~ctrlDateTime()
{
    delete ui;
}

// The two flags lead, so a typed text differs from a box holding the same date. The null character
// keeps the parts apart: without it, a date text "1" with time "23" would equal "12" with "3".
QString ctrlDateTime::shownParts() const
{
    const QString date = dateShown ? ui->dateEdit->date().toString(dateTimeStoredDate) : ui->editDate->text();
    const QString time = timeShown ? ui->timeEdit->time().toString(dateTimeStoredTime) : ui->editTime->text();
    return QString::number(int(dateShown)) + QString::number(int(timeShown)) + date + QChar(0) + time;
}

QString ctrlDateTime::value() const
{
    // What the editor shows is what it was opened with: the stored text goes back as it came.
    if (shownParts() == openedParts)
        return storedValue;
    usefulFunctions* utility = usefulFunctions::instance();
    QString date;
    // The text may still be in the line if the focus never left it, so it is converted here just
    // as eventFilter() does. An empty or unreadable text leaves the part empty.
    if (!dateShown) {
        const QString typed = utility->normalizeDateText(ui->editDate->text());
        if (!typed.isEmpty() && typed != dateTimeUnreadable)
            date = QDate::fromString(typed, utility->dateFormat).toString(dateTimeStoredDate);
    } else {
        date = ui->dateEdit->date().toString(dateTimeStoredDate);
    }
    QString time;
    if (!timeShown) {
        const QString typed = utility->normalizeTimeText(ui->editTime->text(), false);
        if (!typed.isEmpty() && typed != dateTimeUnreadable)
            time = QTime::fromString(typed, dateTimeTypedTime).toString(dateTimeStoredTime);
    } else {
        time = ui->timeEdit->time().toString(dateTimeStoredTime);
    }
    // The blank is written only between two parts; a single part stands alone, which is how
    // dateTimeRead() tells the cases apart.
    if (!date.isEmpty() && !time.isEmpty())
        return date + dateTimeBlank + time;
    return date.isEmpty() ? time : date;
}

void ctrlDateTime::showDate(const QDate& date)
{
    // Hiding a line that has the focus can raise FocusOut and bring eventFilter() back into this
    // method with the typed text. The date is set after the hide, so the one passed in wins.
    ui->editDate->hide();
    ui->dateEdit->setFixedWidth(dateWidth + boxButtonWidth);
    ui->dateEdit->setDate(date);
    dateShown = true;
}

void ctrlDateTime::showTime(const QTime& time)
{
    ui->editTime->hide();
    ui->timeEdit->show();
    ui->timeEdit->setTime(time);
    timeShown = true;
}

void ctrlDateTime::markFreeText()
{
    dateTextChanged(ui->editDate->text());
    timeTextChanged(ui->editTime->text());
}

QDate ctrlDateTime::today() const
{
    usefulFunctions* utility = usefulFunctions::instance();
    return utility ? utility->today() : QDate::currentDate();
}

// Turns a typed part into its box when the focus leaves the line. Empty or unreadable text stays
// in the line, where it can be corrected. The event is passed on in either case, since the line
// edit needs it for its own focus handling.
bool ctrlDateTime::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        usefulFunctions* utility = usefulFunctions::instance();
        if (watched == ui->editDate && !dateShown) {
            const QString typed = utility->normalizeDateText(ui->editDate->text());
            if (!typed.isEmpty() && typed != dateTimeUnreadable)
                showDate(QDate::fromString(typed, utility->dateFormat));
        } else if (watched == ui->editTime && !timeShown) {
            const QString typed = utility->normalizeTimeText(ui->editTime->text(), false);
            if (!typed.isEmpty() && typed != dateTimeUnreadable)
                showTime(QTime::fromString(typed, dateTimeTypedTime));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ctrlDateTime::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    markFreeText();
}

void ctrlDateTime::dateTextChanged(QString dateStr)
{
    usefulFunctions::instance()->setInvalidStyle(
        ui->editDate, usefulFunctions::instance()->normalizeDateText(dateStr) == dateTimeUnreadable);
}

void ctrlDateTime::dateChanged(QDate)
{
    // The pop-up has already put the picked date into the box.
    if (!dateShown) {
        ui->editDate->hide();
        ui->dateEdit->setFixedWidth(dateWidth + boxButtonWidth);
        dateShown = true;
    }
}

void ctrlDateTime::timeTextChanged(QString timeStr)
{
    const bool unreadable
        = !timeStr.isEmpty() && usefulFunctions::instance()->normalizeTimeText(timeStr, false) == dateTimeUnreadable;
    usefulFunctions::instance()->setInvalidStyle(ui->editTime, unreadable);
}

// Returns the date to free text. The box goes back to today, so the calendar opens there next
// time, and emptying the line also runs dateTextChanged() if it still held text.
void ctrlDateTime::clearDateClicked()
{
    ui->dateEdit->setFixedWidth(boxButtonWidth);
    ui->dateEdit->setDate(today());
    ui->editDate->clear();
    ui->editDate->show();
    dateShown = false;
}

void ctrlDateTime::clearTimeClicked()
{
    ui->editTime->clear();
    ui->editTime->show();
    ui->timeEdit->hide();
    timeShown = false;
}

void ctrlDateTime::setCurrentClicked()
{
    // Replaces both parts, whatever they held. Seconds in the current time are dropped when
    // value() writes it in the stored format.
    showDate(today());
    showTime(currentTime());
}
