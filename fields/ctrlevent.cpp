/*
 * Edits one event by copying its fields into widgets and giving them back as a JSON text. The
 * repeat kind chooses which date widgets are shown, how loadDate() reads the stored date and how
 * dateText() writes it. The flags dateTouched and timeTouched decide whether a part is written
 * from the widgets or from the stored copy, so the constructor connects the signals that set them
 * only after loading. Unreadable stored parts are marked, and marked again when the editor is
 * shown.
 */
#include "ctrlevent.h"
#include "bookstore/bookformat.h"
#include "bookstore/omfield.h"
#include "shell/accessiblenames.h"
#include "shell/displaytexts.h"
#include "shell/stylesheets.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_ctrlevent.h"

#include <QCalendarWidget>
#include <QDate>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHash>
#include <QTime>
#include <QTimeEdit>

namespace {
const QString eventOnceDate = QLatin1String(BookFormat::eventDateFormat);
const QString eventShownTime = QLatin1String(BookFormat::shownTimeFormat);
// Times come in from the field in the shown format and leave in this one, so "07:30" is saved as
// "0730".
const QString eventStoredTime = QLatin1String(BookFormat::storedTimeFormat);
const QChar eventDatePartSeparator = QLatin1Char('.');
const QString eventDateSample = QStringLiteral(" 11.11.2011 ");
const QString eventTimeSample = QStringLiteral(" 12:30 ");
const QString eventMonthPadding = QStringLiteral("  ");
constexpr int eventButtonWidthExtra = 51;
constexpr int eventDaysInMonth = 31;
constexpr int eventMonths = 12;
constexpr int eventMonthlyParts = 1;
constexpr int eventYearlyParts = 2;

// Borrows the box to measure with its font, and leaves the sample text in it and the box resized
// to its size hint. Callers have to clear the box afterwards.
int eventTextWidth(QLineEdit* box, const QString& sample)
{
    box->setText(sample);
    box->resize(box->sizeHint());
    return QFontMetrics(box->font()).horizontalAdvance(sample);
}

// A typed time as the date-time field reads it; invalid when it cannot be read or there is no utility.
QTime eventTypedTime(const QString& typed)
{
    usefulFunctions* utility = usefulFunctions::instance();
    return utility ? utility->readTime(typed.trimmed()) : QTime();
}

// A day or month number as the book stores it, leading zeros allowed; 0 when the text is no number.
int eventDatePart(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : 0;
}
} // namespace

// The order matters: the repeat kind is needed by updateLayout() and loadDate(), and the day and
// month lists must be filled before loadDate() searches them.
ctrlEvent::ctrlEvent(QWidget* parent, omEventField* field) : QWidget(parent), ui(new Ui::ctrlEvent)
{
    ui->setupUi(this);
    ui->labelState->setText(TextLookup::tr("State"));
    ui->labelDayComment->setText(TextLookup::tr("numberG"));
    ui->labelIn->setText(TextLookup::tr("in"));
    ui->radio_ActualNo->setText(TextLookup::tr("off"));
    ui->radio_ActualYes->setText(TextLookup::tr("active"));
    ui->btn_ClearTime->setAccessibleName(TextLookup::tr("Clear time"));
    AccessibleNames::nameAnswers(ui->labelState->text(), { ui->radio_ActualYes, ui->radio_ActualNo });

    repeat = field->repeat;
    storedDate = field->eventDate;
    storedTime = field->eventTime;
    updateLayout();

    usefulFunctions* utility = usefulFunctions::instance();
    // Dates in the user's format, times in hours and minutes, as everywhere else they are typed and shown.
    if (utility && !utility->dateFormat.isEmpty())
        ui->dateEdit->setDisplayFormat(utility->dateFormat);
    ui->timeEdit->setDisplayFormat(eventShownTime);
    ui->dateEdit->setFixedWidth(eventTextWidth(ui->editTime, eventDateSample) + eventButtonWidthExtra);
    // Today stands in the box until loadDate() finds a date to show, and remains there when the
    // stored date is empty or unreadable.
    ui->dateEdit->setDate(utility ? utility->today() : QDate::currentDate());
    const int timeWidth = eventTextWidth(ui->editTime, eventTimeSample);
    ui->editTime->setFixedWidth(timeWidth);
    ui->boxDay->setFixedWidth(timeWidth);
    ui->editTime->clear();

    ui->boxDay->clear();
    for (int day = 1; day <= eventDaysInMonth; ++day)
        ui->boxDay->addItem(QString::number(day));
    ui->boxMonth->clear();
    const QString language = Translator::instance() ? Translator::instance()->currentLanguage : QString();
    QString longest;
    for (int month = 1; month <= eventMonths; ++month) {
        const QString name = textFunc.monthName(language, month);
        // The month number goes along as item data, so that reading and writing a yearly date does
        // not depend on the language of the names.
        ui->boxMonth->addItem(name, month);
        if (name.size() > longest.size())
            longest = name;
    }
    ui->boxMonth->setFixedWidth(eventTextWidth(ui->editTime, longest + eventMonthPadding));
    ui->editTime->clear();

    // The height comes from the resize inside eventTextWidth(); the button is made square to match
    // the line.
    ui->btn_ClearTime->setFixedHeight(ui->editTime->height());
    ui->btn_ClearTime->setFixedWidth(ui->btn_ClearTime->height());

    ui->editComment->setWordWrapMode(wrapModeFor(field->value));
    ui->editComment->setPlainText(field->value);
    // Any state other than zero counts as active, as in storedValues().
    if (field->state != 0)
        ui->radio_ActualYes->setChecked(true);
    else
        ui->radio_ActualNo->setChecked(true);

    // Reverses what updateLayout() did to the time widgets: the part starts as an empty free-text
    // line, and the box replaces it only if the stored time can be read.
    ui->timeEdit->hide();
    ui->labelIn->hide();
    ui->editTime->clear();
    ui->editTime->show();

    loadDate(field->eventDate);
    const QTime time = QTime::fromString(field->eventTime, eventShownTime);
    if (time.isValid()) {
        ui->timeEdit->show();
        ui->timeEdit->setTime(time);
        ui->editTime->clear();
        ui->editTime->hide();
        ui->labelIn->show();
    } else if (!field->eventTime.isEmpty()) {
        // A time no format reads stays in view, marked, instead of vanishing.
        ui->editTime->setText(field->eventTime);
    }
    // The textChanged connection does not exist yet, so a stored text put into the line has to be
    // marked here.
    markTime();

    connect(ui->editTime, &QLineEdit::textChanged, this, &ctrlEvent::timeEditTextChanged);
    connect(ui->btn_ClearTime, &QAbstractButton::clicked, this, &ctrlEvent::clearTimeClicked);

    // Any change the user makes to a part means that part is written as shown from then on; picking the
    // date already shown counts too.
    auto touchDate = [this]() {
        dateTouched = true;
        markDate(false);
    };
    // From here on a change counts as the user's. Connected before loadDate(), these signals would
    // set dateTouched while the widgets are being filled, and an unreadable stored date would be
    // overwritten on saving.
    connect(ui->boxDay, QOverload<int>::of(&QComboBox::currentIndexChanged), this, touchDate);
    connect(ui->boxMonth, QOverload<int>::of(&QComboBox::currentIndexChanged), this, touchDate);
    connect(ui->boxDay, QOverload<int>::of(&QComboBox::activated), this, touchDate);
    connect(ui->boxMonth, QOverload<int>::of(&QComboBox::activated), this, touchDate);
    connect(ui->dateEdit, &QDateEdit::dateChanged, this, touchDate);
    connect(ui->dateEdit->calendarWidget(), &QCalendarWidget::clicked, this, touchDate);
    auto touchTime = [this]() { timeTouched = true; };
    // textEdited is raised by typing but not by setText() or clear(), which is why the clear
    // button needs its own connection below.
    connect(ui->editTime, &QLineEdit::textEdited, this, touchTime);
    connect(ui->timeEdit, &QTimeEdit::timeChanged, this, touchTime);
    connect(ui->btn_ClearTime, &QPushButton::clicked, this, touchTime);
}

ctrlEvent::~ctrlEvent()
{
    delete ui;
}

// Monthly shows the day list, yearly the day and month lists, daily no date or clear button. Every
// other value of repeat is treated as a single date, here and in the switches below.
void ctrlEvent::updateLayout()
{
    const bool monthly = repeat == Monthly;
    const bool yearly = repeat == Yearly;
    const bool once = !monthly && !yearly && repeat != Daily;
    ui->boxDay->setVisible(monthly || yearly);
    ui->labelDayComment->setVisible(monthly);
    ui->boxMonth->setVisible(yearly);
    ui->dateEdit->setVisible(once);
    ui->btn_ClearTime->setVisible(repeat != Daily);
    ui->timeEdit->show();
    ui->editTime->hide();
}

// Shows the stored date in the widgets of its repeat kind and notes whether that worked. If it did
// not, the widgets fall back to a default, while storedDate keeps the text for an untouched save.
void ctrlEvent::loadDate(const QString& eventDate)
{
    // An event without a date (one switched from daily to another kind) has none to keep: the date shown, today
    // or the first day, is its date, and an untouched Save writes it, so that its reminder comes.
    if (eventDate.isEmpty() && repeat != Daily) {
        dateTouched = true;
        ui->boxDay->setCurrentIndex(0);
        ui->boxMonth->setCurrentIndex(0);
        return;
    }
    const QStringList parts = eventDate.split(eventDatePartSeparator, Qt::SkipEmptyParts);
    bool readable = true;
    switch (repeat) {
    case Daily:
        break;
    case Monthly: {
        // Matched by number, as the reminder scan reads it: a stored 05 is the fifth.
        const int day = parts.size() == eventMonthlyParts ? eventDatePart(parts.at(0)) : 0;
        const int row = ui->boxDay->findText(QString::number(day));
        readable = row >= 0;
        ui->boxDay->setCurrentIndex(readable ? row : 0);
        break;
    }
    case Yearly: {
        const int day = parts.size() == eventYearlyParts ? eventDatePart(parts.at(0)) : 0;
        const int month = parts.size() == eventYearlyParts ? eventDatePart(parts.at(1)) : 0;
        const int dayRow = ui->boxDay->findText(QString::number(day));
        const int monthRow = ui->boxMonth->findData(month);
        // Both halves must be found, but each is shown on its own: "45.03" gives the first day
        // with the third month, marked as unreadable.
        readable = dayRow >= 0 && monthRow >= 0;
        ui->boxDay->setCurrentIndex(dayRow >= 0 ? dayRow : 0);
        ui->boxMonth->setCurrentIndex(monthRow >= 0 ? monthRow : 0);
        break;
    }
    default: {
        const QDate date = QDate::fromString(eventDate, eventOnceDate);
        // A valid date outside the box's limits cannot be shown as it is stored, so it is treated
        // like an unreadable one and kept.
        readable = date.isValid() && date >= ui->dateEdit->minimumDate() && date <= ui->dateEdit->maximumDate();
        if (readable)
            ui->dateEdit->setDate(date);
        break;
    }
    }
    storedDateUnreadable = !readable;
    markDate(storedDateUnreadable);
}

void ctrlEvent::markDate(bool unreadable)
{
    usefulFunctions* utility = usefulFunctions::instance();
    if (!utility)
        return;
    // Once the user has changed the date, the widgets hold a deliberate choice, and the mark no
    // longer applies even if the stored text was unreadable.
    const bool shown = unreadable && !dateTouched;
    if (repeat == Monthly || repeat == Yearly) {
        utility->setInvalidStyle(ui->boxDay, shown);
        utility->setInvalidStyle(ui->boxMonth, shown);
    } else if (repeat != Daily) {
        // The date box shows today in place of a stored date it cannot show.
        QString sheet = styleDateEdit(utility->theme);
        if (shown)
            sheet += QStringLiteral("QDateEdit {background: %1;}").arg(QLatin1String(Theme::invalidBackground));
        // The sheet is rebuilt from the theme on each call, so a call without the mark also
        // removes an earlier one.
        ui->dateEdit->setStyleSheet(sheet);
    }
}

void ctrlEvent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (storedDateUnreadable && !dateTouched)
        markDate(true);
    markTime();
}

bool ctrlEvent::isTypedTimeUnreadable() const
{
    const QString typed = ui->editTime->text().trimmed();
    // isHidden() tells whether the box itself was hidden. isVisible() would also be false for a
    // shown box while the editor is not yet on screen.
    return ui->timeEdit->isHidden() && !typed.isEmpty() && !eventTypedTime(typed).isValid();
}

QWidget* ctrlEvent::unreadableTime() const
{
    return timeTouched && isTypedTimeUnreadable() ? ui->editTime : nullptr;
}

void ctrlEvent::markTime()
{
    const bool unreadable = isTypedTimeUnreadable();
    // A tooltip on the line goes as soon as its text is empty or can be read; while the text is
    // unreadable it stays.
    if (!unreadable)
        ui->editTime->setToolTip(QString());
    if (usefulFunctions* utility = usefulFunctions::instance())
        utility->setInvalidStyle(ui->editTime, unreadable);
}

// An untouched date is returned character for character. A touched one is written from the widgets
// without leading zeros in the monthly and yearly kinds: a stored "05.03" stays so when left
// alone, but picking the same day again gives "5.3".
QString ctrlEvent::dateText() const
{
    if (!dateTouched)
        return storedDate;
    switch (repeat) {
    case Daily:
        return QString();
    case Monthly:
        return ui->boxDay->currentText();
    case Yearly:
        return ui->boxDay->currentText() + eventDatePartSeparator
            + QString::number(ui->boxMonth->currentData().toInt());
    default:
        return ui->dateEdit->date().toString(eventOnceDate);
    }
}

// The sources are tried in order: the stored time if untouched, then the box if it is showing,
// then the typed line. An emptied line gives an empty time, which is how clearing removes a stored
// one.
QString ctrlEvent::timeText() const
{
    if (!timeTouched)
        return storedTimeText(storedTime);
    if (!ui->timeEdit->isHidden())
        return ui->timeEdit->time().toString(eventStoredTime);
    const QString typed = ui->editTime->text().trimmed();
    if (typed.isEmpty())
        return QString();
    const QTime time = eventTypedTime(typed);
    // A time that cannot be read is refused by the record editor; it never empties the stored one.
    return time.isValid() ? time.toString(eventStoredTime) : storedTimeText(storedTime);
}

// An empty text is no valid time either and so comes back empty.
QString ctrlEvent::storedTimeText(const QString& shownTime)
{
    const QTime stored = QTime::fromString(shownTime, eventShownTime);
    return stored.isValid() ? stored.toString(eventStoredTime) : shownTime;
}

// Both values() and storedValues() build their text here, so the two can be compared to see
// whether an event was changed. The state goes in as the string "1" or "0".
QString ctrlEvent::valuesText(const QString& date, const QString& time, bool isActive, const QString& comment)
{
    QHash<QString, QString> hash;
    hash.insert(QStringLiteral("date"), date);
    hash.insert(QStringLiteral("time"), time);
    hash.insert(QStringLiteral("state"), isActive ? QStringLiteral("1") : QStringLiteral("0"));
    hash.insert(QStringLiteral("value"), comment);
    return usefulFunctions::hashToJson(hash);
}

QString ctrlEvent::values() const
{
    return valuesText(dateText(), timeText(), ui->radio_ActualYes->isChecked(), ui->editComment->toPlainText());
}

// For a monthly event without a date this gives an empty date, whereas values() gives "1", the
// first day shown. Such an event therefore differs from its stored form before anything is edited.
QString ctrlEvent::storedValues(const omEventField& field)
{
    return valuesText(field.eventDate, storedTimeText(field.eventTime), field.state != 0, field.value);
}

QWidget* ctrlEvent::commentBox() const
{
    return ui->editComment;
}

void ctrlEvent::clearTimeClicked()
{
    ui->timeEdit->hide();
    ui->labelIn->hide();
    ui->editTime->clear();
    ui->editTime->show();
    // If the box was showing, the line was already empty and clear() raises no textChanged, so the
    // mark is refreshed directly.
    markTime();
}

// A readable time stays in the line instead of moving to the box; only the label appears beside
// it, and timeText() converts the text when the values are read.
void ctrlEvent::timeEditTextChanged(QString text)
{
    ui->labelIn->setVisible(eventTypedTime(text).isValid());
    markTime();
}
