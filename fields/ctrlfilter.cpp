#include "ctrlfilter.h"
#include "bookstore/bookanswer.h"
#include "bookstore/filterhits.h"
#include "filterhitsmodel.h"
#include "filtertagslist.h"
#include "shell/accessiblenames.h"
#include "shell/bookrefusal.h"
#include "shell/formloop.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include "ui_ctrlfilter.h"
#include <QAbstractItemView>
#include <QDate>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QModelIndex>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <utility>

namespace {
// The kinds of the date criterion, as the filter request carries them; 0 is no date criterion.
enum FilterPanelDateType {
    FilterNoDate = 0,
    FilterOnDate = 1,
    FilterSinceDate = 2,
    FilterBeforeDate = 3,
    FilterPeriod = 4,
    FilterDayMonth = 5,
    FilterMonth = 6
};
constexpr int filterDaysInMonth = 31;
constexpr int filterMonthsInYear = 12;
// The widths of the date editors and of the day and month boxes: a sample text plus room for the arrows.
const char filterDateSample[] = "10.09.1970---";
constexpr int filterDateExtra = 51;
const char filterDaySample[] = "33";
constexpr int filterDayExtra = 40;
const char filterMonthPadding[] = "--";
constexpr int filterMonthExtra = 12;
// The criterion texts stay readable however narrow the tab becomes: the splitter keeps the panel this wide.
constexpr int filterTextMinimumChars = 14;
} // namespace

ctrlFilter::ctrlFilter(QWidget* parent, MainWindow* mainWindow)
    : QWidget(parent)
    , ui(new Ui::ctrlFilter)
    , mainWindow(mainWindow)
    , services(mainWindow ? &mainWindow->services(parent) : nullptr)
    , tagsList(nullptr)
    , hitsModel(new FilterHitsModel(this))
{
    ui->setupUi(this);
    ui->tableFilterRes->setModel(hitsModel);
    for (QToolButton* button : { ui->btn_Apply, ui->btn_Clear })
        button->setText(TextLookup::tr(button->text()));
    for (QLabel* label : { ui->labelKey, ui->labelTags, ui->labelDate })
        label->setText(TextLookup::tr(label->text()));
    AccessibleNames::bind(ui->labelKey, ui->boxStringType);
    ui->editString->setAccessibleName(AccessibleNames::ofLabel(ui->labelKey->text()));
    AccessibleNames::bind(ui->labelTags, ui->boxTagsType);
    ui->editTags->setAccessibleName(AccessibleNames::ofLabel(ui->labelTags->text()));
    ui->obj_Tags->setToolTip(TextLookup::tr("Choose tags"));
    AccessibleNames::nameByToolTip(ui->obj_Tags);
    AccessibleNames::bind(ui->labelDate, ui->boxDateType);
    ui->tableFilterRes->setAccessibleName(TextLookup::tr("Found records"));

    ui->editString->installEventFilter(this);
    ui->editTags->installEventFilter(this);
    for (QLineEdit* edit : { ui->editString, ui->editTags })
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * filterTextMinimumChars);

    ui->boxStringType->addItem(TextLookup::tr("Everywhere"), 0);
    ui->boxStringType->addItem(TextLookup::tr("Name3"), 1);
    ui->boxStringType->addItem(TextLookup::tr("Text"), 2);
    ui->boxStringType->addItem(TextLookup::tr("Except text"), 3);
    ui->boxTagsType->addItem(TextLookup::tr("OR"));
    ui->boxTagsType->addItem(TextLookup::tr("AND"));
    ui->boxDateType->addItem(QString());
    ui->boxDateType->addItem(TextLookup::tr("Date"), int(FilterOnDate));
    ui->boxDateType->addItem(TextLookup::tr("Since date"), int(FilterSinceDate));
    ui->boxDateType->addItem(TextLookup::tr("Before date"), int(FilterBeforeDate));
    ui->boxDateType->addItem(TextLookup::tr("Period"), int(FilterPeriod));
    ui->boxDateType->addItem(TextLookup::tr("Day month"), int(FilterDayMonth));
    ui->boxDateType->addItem(TextLookup::tr("Month"), int(FilterMonth));
    ui->boxDateType->view()->setTextElideMode(Qt::ElideNone);
    ui->boxDay->addItem(QString());
    for (int day = 1; day <= filterDaysInMonth; ++day)
        ui->boxDay->addItem(QString::number(day));
    // The months in the interface language: the English names are the word table's keys.
    const QLocale english = QLocale::c();
    ui->boxMonth->addItem(QString());
    for (int month = 1; month <= filterMonthsInYear; ++month) {
        QString name = TextLookup::tr(english.monthName(month, QLocale::LongFormat));
        if (!name.isEmpty())
            name[0] = name.at(0).toUpper();
        ui->boxMonth->addItem(name, month);
    }

    // Dates are shown as the user writes them everywhere else in the program.
    const QString dateFormat = usefulFunctions::instance()->dateFormat;
    for (QDateEdit* edit : { ui->date1, ui->date2 }) {
        if (!dateFormat.isEmpty())
            edit->setDisplayFormat(dateFormat);
        edit->setDate(QDate::currentDate());
        edit->hide();
        edit->installEventFilter(this);
        if (QLineEdit* text = edit->findChild<QLineEdit*>())
            text->installEventFilter(this);
    }
    ui->boxDay->hide();
    ui->boxMonth->hide();
    connect(ui->boxDateType, qOverload<int>(&QComboBox::currentIndexChanged), this, &ctrlFilter::boxDateTypeChanged);

    selectionMuted = false;

    ui->editString->adjustSize();
    ui->tableFilterRes->verticalHeader()->setDefaultSectionSize(ui->editString->height());

    // The book's field types decide these rows.
    showDateRow(false);
    showTagsRow(false);
    adjustSize();

    // Not while its tab is hidden: the focus would go to a text that is not on the screen.
    QTimer::singleShot(focusDelayMs, ui->editString, [edit = ui->editString] {
        if (edit->isVisible())
            edit->setFocus();
    });

    tagsList = new filterTagsList(parent, mainWindow);
    connect(tagsList, &filterTagsList::RequestData, this, &ctrlFilter::RequestData);
    connect(tagsList, &filterTagsList::Select, this, &ctrlFilter::setCheckedTags);
    connect(ui->obj_Tags, &QAbstractButton::clicked, this, &ctrlFilter::openTagsList);
    connect(ui->tableFilterRes->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &ctrlFilter::listResultsSelectionChanged);
    connect(ui->tableFilterRes, &QAbstractItemView::doubleClicked, this, &ctrlFilter::listResultsDoubleClicked);
    connect(ui->btn_Apply, &QAbstractButton::clicked, this, &ctrlFilter::btnApplyClicked);
    connect(ui->btn_Clear, &QAbstractButton::clicked, this, &ctrlFilter::btnClearClicked);
}

ctrlFilter::~ctrlFilter()
{
    delete ui;
}

void ctrlFilter::setFilterTypes(const QStringList& types)
{
    QList<int> numbers;
    for (const QString& type : types) {
        bool isNumber = false;
        const int number = type.toInt(&isNumber);
        if (isNumber)
            numbers << number;
    }
    showDateRow(numbers.contains(Enums::FT_DateTime));
    showTagsRow(numbers.contains(Enums::FT_Tags));
}

void ctrlFilter::addFilterTypes(const QList<int>& types)
{
    if (types.contains(Enums::FT_DateTime))
        showDateRow(true);
    if (types.contains(Enums::FT_Tags))
        showTagsRow(true);
}

bool ctrlFilter::hasRowFor(int type)
{
    return type == Enums::FT_DateTime || type == Enums::FT_Tags;
}

// A row that goes takes its criterion along: Apply must not send what the user can no longer see.
void ctrlFilter::showDateRow(bool isShown)
{
    if (!isShown)
        ui->boxDateType->setCurrentIndex(0);
    ui->labelDate->setVisible(isShown);
    ui->boxDateType->setVisible(isShown);
}

void ctrlFilter::showTagsRow(bool isShown)
{
    if (!isShown)
        ui->editTags->clear();
    for (QWidget* widget : { static_cast<QWidget*>(ui->labelTags), static_cast<QWidget*>(ui->boxTagsType),
             static_cast<QWidget*>(ui->editTags), static_cast<QWidget*>(ui->obj_Tags) })
        widget->setVisible(isShown);
}

void ctrlFilter::setResults(const QString& answer)
{
    setResults(BookAnswer(Enums::RC_Filter, answer));
}

void ctrlFilter::setResults(const BookAnswer& answer)
{
    // A search the book could not run found nothing, which the list must not pass off as its result.
    if (!answer.filterHits() && BookRefusal::isRefusal(answer) && services)
        BookRefusal::tell(*services,
            BookRefusal::text(
                mainWindow->currentBook(), TextLookup::tr(QStringLiteral("The book could not be searched.")), answer),
            this);
    // A selected hit goes away with the old list: the book form hears of it once.
    ui->tableFilterRes->clearSelection();
    // A book of this process hands its hits over as they are; the network's answer is their text.
    FilterHits* const found = answer.filterHits();
    FilterHits hits = found ? std::move(*found) : FilterHits::fromAnswer(answer.object());
    selectionMuted = true;
    hitsModel->setHits(std::move(hits));
    ui->tableFilterRes->clearSelection();
    selectionMuted = false;
}

void ctrlFilter::setTags(const QString& answer)
{
    setTags(BookAnswer(Enums::RC_GetTags, answer));
}

void ctrlFilter::setTags(const BookAnswer& answer)
{
    tagsList->setTags(answer);
}

void ctrlFilter::adjustSizes(int toolButtonStyle, int iconWidth, int iconHeight)
{
    usefulFunctions::scaleButtonIcons(toolButtonStyle, QSize(iconWidth, iconHeight), { ui->btn_Apply, ui->btn_Clear });
    ui->boxDateType->adjustSize();
    const QFontMetrics metrics(ui->boxDay->font());
    const int dateWidth = metrics.horizontalAdvance(QLatin1String(filterDateSample)) + filterDateExtra;
    ui->date1->setFixedWidth(dateWidth);
    ui->date2->setFixedWidth(dateWidth);
    ui->boxDay->setFixedWidth(metrics.horizontalAdvance(QLatin1String(filterDaySample)) + filterDayExtra);
    fitMonths();
}

// Every month whole, in the box and in its list, measured in the font and the style they are drawn with: letters
// differ in width, so the longest name need not be the widest, and the style may draw the list's rows as menu
// entries with room for a check mark, wider than the box's own text.
void ctrlFilter::fitMonths()
{
    QComboBox* box = ui->boxMonth;
    box->ensurePolished();
    const QFontMetrics metrics(box->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = qMax(widest, metrics.horizontalAdvance(box->itemText(i)));
    // The style's own measure of the box for its widest entry.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setFixedWidth(qMax(box->sizeHint().width(),
        widest + metrics.horizontalAdvance(QLatin1String(filterMonthPadding)) + filterMonthExtra));
    box->adjustSize();

    QAbstractItemView* list = box->view();
    list->ensurePolished();
    int listWidth = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (box->count() > box->maxVisibleItems())
        listWidth += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(listWidth);
}

void ctrlFilter::renameRecord(int recId, const QString& keyText)
{
    hitsModel->rename(recId, keyText);
}

int ctrlFilter::selectedRecordId() const
{
    return hitsModel->recordId(ui->tableFilterRes->currentIndex());
}

QStringList ctrlFilter::parseTags(const QString& text)
{
    QString names = text.trimmed();
    const int colon = names.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        names = names.mid(colon + 1);
    QStringList tags = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& tag : tags)
        tag = tag.trimmed();
    return tags;
}

bool ctrlFilter::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == ui->editString || watched == ui->editTags) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnApplyClicked();
            return true;
        }
    }
    for (QDateEdit* edit : { ui->date1, ui->date2 }) {
        if (watched == edit || watched->parent() == edit)
            return dateBoxEvent(edit, watched, event) || QWidget::eventFilter(watched, event);
    }
    return QWidget::eventFilter(watched, event);
}

bool ctrlFilter::dateBoxEvent(QDateEdit* edit, QObject* watched, QEvent* event)
{
    auto* text = qobject_cast<QLineEdit*>(watched);
    // A click leaves only a caret in the date, before digits that its full part does not take: the part clicked
    // is chosen, so that the date can be typed at once. A drag's or a double click's own choice stays.
    if (text && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !text->hasSelectedText()) {
        edit->setSelectedSection(edit->currentSection());
        return false;
    }
    if (watched != edit || event->type() != QEvent::KeyPress)
        return false;
    // A part filled with its last digit passes on to the next part by itself, and a separator typed after it
    // would pass over that one too: "03.11.2025" typed would put 11 into the year. That separator is taken as
    // the one already passed.
    const QString typed = static_cast<QKeyEvent*>(event)->text();
    const bool isDigit = typed.size() == 1 && typed.at(0).isDigit();
    const bool followsDigit = std::exchange(digitTypedInto, isDigit ? edit : nullptr) == edit;
    QLineEdit* line = edit->findChild<QLineEdit*>();
    if (!followsDigit || !line || typed.size() != 1 || typed.at(0).isLetterOrNumber() || !typed.at(0).isPrint())
        return false;
    const int start = line->selectionStart();
    return start > 0 && line->selectedText() == edit->sectionText(edit->currentSection())
        && !line->text().at(start - 1).isLetterOrNumber();
}

void ctrlFilter::boxDateTypeChanged()
{
    const int type = ui->boxDateType->currentData(Qt::UserRole).toInt();
    const bool hasFirstDate = type >= FilterOnDate && type <= FilterPeriod;
    ui->date1->setVisible(hasFirstDate);
    ui->date2->setVisible(type == FilterPeriod);
    ui->boxDay->setVisible(type == FilterDayMonth);
    ui->boxMonth->setVisible(type == FilterDayMonth || type == FilterMonth);
}

void ctrlFilter::setCheckedTags(QStringList list)
{
    ui->editTags->setText(list.join(QLatin1String(", ")));
    ui->editTags->setCursorPosition(0);
}

void ctrlFilter::openTagsList()
{
    // The picker is up from the moment it asks for the tags, before its exec(): the window may leave the book in
    // either wait.
    const FormLoop loop(this);
    tagsList->checkedTags = parseTags(ui->editTags->text());
    tagsList->requestTags();
    if (!loop.isKept())
        return;
    // With a book of this process the answer has filled the picker already; a remote one fills it while the
    // picker waits.
    MainWindow::execDialog(tagsList);
}

void ctrlFilter::btnApplyClicked()
{
    const QString text = ui->editString->text().trimmed();
    const QString tags = ui->editTags->text().trimmed();
    const int dateType = ui->boxDateType->currentData(Qt::UserRole).toInt();
    if (text.isEmpty() && tags.isEmpty() && dateType == FilterNoDate)
        return;

    QJsonObject filter;
    filter.insert(QLatin1String("showDeleted"), services ? services->settings().showHidden : true);
    if (!text.isEmpty()) {
        filter.insert(QLatin1String("string"),
            QJsonObject { { QLatin1String("logic"), ui->boxStringType->currentData(Qt::UserRole).toInt() },
                { QLatin1String("value"), text } });
    }
    if (!tags.isEmpty()) {
        const bool isAll = ui->boxTagsType->currentText() == TextLookup::tr("AND");
        filter.insert(
            QLatin1String("tags"), QJsonObject { { QLatin1String("logic"), isAll }, { QLatin1String("value"), tags } });
    }
    if (dateType != FilterNoDate) {
        const QString dateFormat = usefulFunctions::instance()->dateFormat;
        QJsonObject date { { QLatin1String("dateType"), dateType } };
        const QString month = ui->boxMonth->currentData(Qt::UserRole).isValid()
            ? QString::number(ui->boxMonth->currentData(Qt::UserRole).toInt())
            : QString();
        switch (dateType) {
        case FilterPeriod:
            date.insert(QLatin1String("date2"), ui->date2->date().toString(dateFormat));
            Q_FALLTHROUGH();
        case FilterOnDate:
        case FilterSinceDate:
        case FilterBeforeDate:
            date.insert(QLatin1String("date1"), ui->date1->date().toString(dateFormat));
            break;
        case FilterDayMonth: {
            const QString day = ui->boxDay->currentText();
            // Neither a day nor a month is no criterion: nothing is sent, whatever else is set.
            if (day.isEmpty() && month.isEmpty())
                return;
            date.insert(QLatin1String("day"), day);
            date.insert(QLatin1String("month"), month);
            break;
        }
        case FilterMonth:
            if (month.isEmpty())
                return;
            date.insert(QLatin1String("month"), month);
            break;
        default:
            break;
        }
        filter.insert(QLatin1String("date"), date);
    }
    emit RequestData(Enums::RC_Filter, QJsonDocument(filter).toJson(QJsonDocument::Compact));
}

void ctrlFilter::btnClearClicked()
{
    ui->editString->clear();
    ui->editTags->clear();
    ui->boxDateType->setCurrentIndex(0);
    // The rows go with their selection, which the book form hears of as usual.
    ui->tableFilterRes->clearSelection();
    hitsModel->clear();
}

void ctrlFilter::listResultsSelectionChanged()
{
    if (selectionMuted)
        return;
    const QModelIndexList selected = ui->tableFilterRes->selectionModel()->selectedRows();
    emit SelectedFilterResultChanged(selected.isEmpty() ? -1 : hitsModel->recordId(selected.first()));
}

void ctrlFilter::listResultsDoubleClicked(const QModelIndex& index)
{
    if (index.isValid())
        emit FilterResultDoubleClicked(hitsModel->recordId(index));
}
