/*
 * Shows one record as a column: a key row on top, then a row for each shown field with a drop
 * indicator below it. A caller hands over the record number and key through setRecord, then the
 * record's fields to loadRecord, which clears the old rows, parses the answer and builds a display
 * widget per field type. Place 0 is the key throughout; the value widgets and header labels are
 * looked up by place, while fieldWidgets and fieldTypes run side by side by index. What clear
 * removes goes through retire, which puts off its deletion as long as a fieldHold is open.
 */
#include "smartframe.h"
#include "bookstore/bookanswer.h"
#include "bookstore/bookformat.h"
#include "bookstore/omfield.h"
#include "bookstore/recordlayout.h"
#include "bookstore/textlog.h"
#include "dragsource.h"
#include "dropindicator.h"
#include "fields/ctrllink.h"
#include "formbook.h"
#include "recordtemplate.h"
#include "recordtext.h"
#include "shell/accessiblenames.h"
#include "shell/contentopener.h"
#include "shell/displaytexts.h"
#include "shell/mainwindow.h"
#include "shell/sealedtextbrowser.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString frameRowStyle = QStringLiteral("QFrame {background-color: %1; }");
// The constructor measures this text to get the fixed width of date and time displays; its outer
// blanks leave some room at both sides.
const QString frameDateTimeSample = QStringLiteral(" 11.11.2011 09:11 ");
const QString frameStoredDateFormat = QLatin1String(BookFormat::storedDateFormat);
const QString frameStoredTimeFormat = QLatin1String(BookFormat::storedTimeFormat);
const QString frameShownTimeFormat = QLatin1String(BookFormat::shownTimeFormat);
const QString frameFilesFolder = QStringLiteral("_files");
const char frameActiveIcon[] = ":/img/img/ok.png";
const char frameOffIcon[] = ":/img/img/cancel.png";
// The state icon of an event is this much narrower than a row.
constexpr int frameStateIconInset = 10;
constexpr int frameEventSpacing = 6;
constexpr int frameStateStretch = 100;
// An event's date is split at its dots, and the number of parts tells how much of a date it holds.
constexpr int frameEventMonthParts = 2;
constexpr int frameEventFullDateParts = 3;
// Two lines of the comment plus the document's margins above, between and below.
constexpr int frameCommentLines = 2;
constexpr int frameCommentMargins = 3;

// Joins class, type and place with the separator, and nameParts takes them apart again. A class
// name must not contain the separator, or the split would no longer give three parts.
QString frameWidgetName(const QString& className, int type, int seq)
{
    return className + QLatin1String(smartFrame::rowNameSeparator) + QString::number(type)
        + QLatin1String(smartFrame::rowNameSeparator) + QString::number(seq);
}

QLineEdit* frameLineEdit(QWidget* parent, const QString& text)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    // With this policy Qt hands the context menu request to the parent, so the row answers it
    // instead of the edit's own menu.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setText(text);
    // Setting the text leaves the cursor at its end, and a text wider than the edit would show its
    // tail instead of its beginning.
    edit->setCursorPosition(0);
    return edit;
}

QLabel* framePlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Header names and dates are book content: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}
} // namespace

// ---- holds ----

smartFrame::fieldHold::fieldHold(smartFrame* frame) : frame(frame)
{
    // Holds may be nested: each one counts up here and down in its destructor. A hold on a null
    // frame does nothing.
    if (frame)
        ++frame->holdDepth;
}

smartFrame::fieldHold::~fieldHold()
{
    if (frame)
        frame->endHold();
}

void smartFrame::endHold()
{
    // Only the end of the outermost hold releases what was retired meanwhile; inner holds just
    // count down.
    if (--holdDepth > 0)
        return;
    holdDepth = 0;
    // The list is moved out before the loop, so that the member is already empty for whatever is
    // retired next. An object that its parent deleted in the meantime has a null pointer here and
    // is passed over. The others go only when control is back in the event loop.
    const QList<QPointer<QObject>> gone = retired;
    retired.clear();
    for (const QPointer<QObject>& object : gone) {
        if (object)
            object->deleteLater();
    }
}

// Takes over an object that is no longer shown. Under a hold it stays valid until the outermost
// hold has ended, so code that is still working with it can finish; without a hold it is gone when
// this returns.
void smartFrame::retire(QObject* object)
{
    if (!object)
        return;
    if (holdDepth > 0) {
        // A waiting widget is still a child widget, so it has to be hidden or it would stay on the
        // screen beside the new rows.
        if (auto* widget = qobject_cast<QWidget*>(object))
            widget->hide();
        retired.append(object);
    } else {
        delete object;
    }
}

// ---- construction ----

smartFrame::smartFrame(formBook* parent, MainWindow* mainWindow, QString bookName)
    : QFrame(nullptr)
    , bookName(bookName)
    , book(parent)
    , mainWindow(mainWindow)
    , services(mainWindow ? &mainWindow->services(parent) : nullptr)
{
    // The frame starts without a Qt parent: the form given as parent is only remembered as the
    // book.
    setAcceptDrops(true);
    setMouseTracking(true);
    // Without a main window there are no services and no settings, so the row height comes from
    // the font instead.
    rowHeight = services ? services->settings().iconSize.height() : fontMetrics().height() + Settings::iconPadding;
    if (services) {
        hosts.map = services->settings().mapHost;
        hosts.messenger = services->settings().messengerHost;
    }

    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    buildKeyRow();
    buildMenu();

    // A real line edit is measured, as its font may differ from the frame's. It is hidden at once
    // and deleted later, so it never takes part in the layout.
    auto* sample = new QLineEdit(this);
    sample->setText(frameDateTimeSample);
    sample->adjustSize();
    dateTimeWidth = sample->fontMetrics().horizontalAdvance(frameDateTimeSample);
    sample->hide();
    sample->deleteLater();
}

smartFrame::~smartFrame()
{
    // The key's field lies in the same map under place 0 and goes with the others. The pointers in
    // samePlaceFields are the ones of placeholderFields, so they must not be deleted a second
    // time.
    qDeleteAll(fields);
    qDeleteAll(placeholderFields);
    // Objects still waiting for the end of a hold: those with a parent are left to that parent,
    // the rest would leak if they were not deleted here.
    for (const QPointer<QObject>& object : qAsConst(retired)) {
        if (object && !object->parent())
            delete object;
    }
}

// The key row is built once and lives as long as the frame. Loading another record only changes
// its texts, colour and visibility.
void smartFrame::buildKeyRow()
{
    keyFrame = new QFrame(this);
    keyFrame->setObjectName(frameWidgetName(QStringLiteral("QFrame"), Enums::FT_String, 0));
    auto* keyLayout = new QHBoxLayout(keyFrame);
    keyLayout->setSpacing(0);
    keyLayout->setContentsMargins(0, 0, 0, 0);

    keyLabel = framePlainLabel(QString(), keyFrame);
    keyLabel->setObjectName(frameWidgetName(QStringLiteral("labelKey"), Enums::FT_String, 0));
    keyLabel->installEventFilter(this);
    keyLabel->setFixedWidth(0);
    keyLayout->addWidget(keyLabel, 0);

    keyEdit = frameLineEdit(keyFrame, QString());
    keyEdit->setObjectName(frameWidgetName(QStringLiteral("editKey"), Enums::FT_String, 0));
    keyLayout->addWidget(keyEdit, 1);

    keyFrame->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(keyFrame, &QWidget::customContextMenuRequested, this, &smartFrame::fieldContextMenu);

    mainLayout->addWidget(keyFrame);
    // The key is registered under place 0 like a field's row. In fieldWidgets it is the edit
    // itself that stands for the key, whereas other fields are entered with their whole row.
    valueWidgets.insert(0, keyEdit);
    headerLabels.insert(0, keyLabel);
    fieldWidgets.append(keyEdit);
    fieldTypes.append(Enums::FT_String);

    // The indicator directly under the key row is permanent too: clear recognises it by this
    // pointer and leaves it in the layout.
    firstIndicator = new dropIndicator();
    mainLayout->addWidget(firstIndicator);
    indicators.append(firstIndicator);
    mainLayout->addStretch(1);
    // Nothing is shown until updateKeyRow finds a record number other than -1.
    keyFrame->hide();
}

void smartFrame::buildMenu()
{
    menu = new QMenu(this);
    QAction* properties = menu->addAction(TextLookup::tr(QStringLiteral("Properties")));
    menu->setDefaultAction(properties);
    connect(properties, &QAction::triggered, this, &smartFrame::openFieldProperties);
    menu->addSeparator();
    QAction* selectAll = menu->addAction(TextLookup::tr(QStringLiteral("Select all")));
    connect(selectAll, &QAction::triggered, this, &smartFrame::fieldSelectAll);
    actCopy = menu->addAction(TextLookup::tr(QStringLiteral("Copy")));
    connect(actCopy, &QAction::triggered, this, &smartFrame::fieldCopyContents);
    menu->addSeparator();
    actDelete = menu->addAction(TextLookup::tr(QStringLiteral("Delete field")));
    connect(actDelete, &QAction::triggered, this, &smartFrame::deleteFieldClicked);
}

// The source is asked while link rows are being built, so it has to be set before loadRecord.
// Without one, links are built with no targets.
void smartFrame::setLinkTargetSource(LinkTargetSource source)
{
    linkTargetSource = std::move(source);
}

// ---- the shown record ----

void smartFrame::setRecord(int recId, QString keyText, QString keyHeader, QString keyColor, bool refresh)
{
    // Only stores the values unless a refresh is asked for. It must come before loadRecord, which
    // makes the key's field from them and uses the record number for the folder of the text's
    // pictures.
    this->recId = recId;
    this->keyText = keyText;
    this->keyHeader = keyHeader;
    this->keyColor = keyColor;
    if (refresh)
        updateKeyRow();
}

void smartFrame::updateKeyRow()
{
    // A record number of -1 stands for no record, and the row is hidden.
    if (recId == -1) {
        keyFrame->hide();
        return;
    }
    keyFrame->show();
    keyLabel->setText(keyHeader);
    AccessibleNames::nameWithParts(
        keyEdit, keyHeader.isEmpty() ? TextLookup::tr(QStringLiteral("Key text")) : keyHeader);
    // The widths are measured from the label's text, so this has to follow setting it.
    updateHeaderWidths();
    keyEdit->setText(keyText);
    keyEdit->setCursorPosition(0);
    const bool coloured = !keyColor.isEmpty();
    keyFrame->setStyleSheet(coloured ? frameRowStyle.arg(keyColor) : QString());
    // The one pixel margin lets the row's colour show as a thin border around the label and the
    // edit; an uncoloured row needs none.
    const int margin = coloured ? 1 : 0;
    keyFrame->layout()->setContentsMargins(margin, margin, margin, margin);
}

void smartFrame::loadRecord(QString answer)
{
    // No stretch is asked for here, because whether one is needed depends on the fields and is
    // decided further down. The key row is refreshed after this call since clear empties and hides
    // it.
    clear(false);
    updateKeyRow();
    auto* key = new omStringField(keyHeader, keyText);
    key->color = keyColor;
    fields.insert(0, key);
    fieldsLayout = RecordLayout::of(answer);
    if (answer.isEmpty()) {
        mainLayout->addStretch(1);
        return;
    }

    // Two fields of one place, as concurrent new fields of an older host left them: both are shown, the second
    // below the first, until the book's next new field in the record gives each its own place.
    QList<QPair<int, omField*>> samePlace;
    // The parser gives one field per place, sorted by place, and puts further fields of a taken
    // place into samePlace. All of them belong to the frame from here on and must end up in a
    // member or be deleted.
    const QMap<int, omField*> parsed = RecordText::parse(answer, &samePlace);
    bool hasText = false;
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it) {
        // An answer may bring its own field for place 0. It replaces the key field made above,
        // which would otherwise be lost without being deleted.
        retire(fields.value(it.key(), nullptr));
        fields.insert(it.key(), it.value());
        hasText = hasText || it.value()->type == Enums::FT_Text;
    }
    // Appends a row and the indicator below it, keeping fieldWidgets and fieldTypes at the same
    // length. createFieldRow also enters the row's value and header under the place, overwriting
    // an earlier entry of that place.
    const auto addRow = [this](omField* field, int seq) {
        QFrame* row = createFieldRow(field, seq);
        fieldWidgets.append(row);
        fieldTypes.append(field->type);
        mainLayout->addWidget(row);
        auto* indicator = new dropIndicator();
        mainLayout->addWidget(indicator);
        indicators.append(indicator);
    };
    // The fields below another of their place, by place, in the answer's order.
    QHash<int, QList<omField*>> belowByPlace;
    for (const QPair<int, omField*>& shared : qAsConst(samePlace))
        belowByPlace[shared.first].append(shared.second);
    // A field of the key's place is never shown.
    qDeleteAll(belowByPlace.take(0));
    QList<QLabel*> samePlaceLabels;
    int rowCount = 0;
    // The fields a row would show but the bound leaves out, and of them those the record editor has.
    int notShown = 0;
    int notShownEdited = 0;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // The key already has its row, so it only passes on its name to the label and does not
        // count towards the bound.
        if (it.key() == 0) {
            keyLabel->setText(it.value()->name);
            continue;
        }
        // Taking the list out leaves in the hash only the places that have no field in the map;
        // these are deleted after the loop.
        const QList<omField*> below = belowByPlace.take(it.key());
        // Past the bound a place still adds to the counts. A place with two fields below its first
        // adds three to notShown but one to notShownEdited, so the closing line then names both
        // numbers.
        if (rowCount == shownFieldRows) {
            ++notShown;
            ++notShownEdited;
            notShown += below.size();
            qDeleteAll(below);
            continue;
        }
        ++rowCount;
        addRow(it.value(), it.key());
        // The rows of further fields at this place overwrite both entries, so the first field's
        // are kept here and put back after the loop. The place therefore leads to its first row.
        QWidget* value = valueWidgets.value(it.key());
        QLabel* header = headerLabels.value(it.key());
        for (omField* shared : below) {
            if (rowCount == shownFieldRows) {
                // The bound can also be reached in the middle of a place: its first field is shown
                // then, and only the further ones are counted and deleted.
                ++notShown;
                delete shared;
                continue;
            }
            ++rowCount;
            // This list owns the field; samePlaceFields only serves fieldAt to find it by place
            // and type.
            placeholderFields.append(shared);
            samePlaceFields.append({ it.key(), shared });
            hasText = hasText || shared->type == Enums::FT_Text;
            addRow(shared, it.key());
            // The header map holds one label per place, so updateHeaderWidths does not reach this
            // one. It is kept aside and gets its width afterwards.
            samePlaceLabels.append(headerLabels.value(it.key()));
        }
        valueWidgets.insert(it.key(), value);
        headerLabels.insert(it.key(), header);
    }
    for (const QList<omField*>& rest : qAsConst(belowByPlace))
        qDeleteAll(rest);
    if (notShown > 0) {
        const QString line = notShown == notShownEdited
            ? TextLookup::tr(QStringLiteral("%1 more fields are not shown here: the record editor shows all of them."))
                  .arg(notShown)
            : TextLookup::tr(QStringLiteral("%1 more fields are not shown here: the record editor shows %2 of them."))
                  .arg(notShown)
                  .arg(notShownEdited);
        QLabel* more = framePlainLabel(line, this);
        more->setObjectName(QStringLiteral("labelMoreFields"));
        more->setWordWrap(true);
        mainLayout->addWidget(more);
    }
    updateHeaderWidths();
    // A fixed width is also the minimum width, so the key label tells the width that
    // updateHeaderWidths has just given to the others.
    for (QLabel* label : qAsConst(samePlaceLabels))
        label->setFixedWidth(keyLabel->minimumWidth());
    // A text field takes up the free height itself; without one the stretch keeps the rows at the
    // top.
    if (!hasText)
        mainLayout->addStretch(1);
    usefulFunctions::instance()->styleLayout(mainLayout);
}

// Brings the frame back to the bare key row and its indicator, with the key row emptied and
// hidden. The old fields and rows are retired, not simply deleted, so a caller with an open hold
// may still use them.
void smartFrame::clear(bool addStretch)
{
    keyEdit->clear();
    keyFrame->hide();
    for (omField* field : qAsConst(fields))
        retire(field);
    fields.clear();
    for (omField* field : qAsConst(placeholderFields))
        retire(field);
    placeholderFields.clear();
    samePlaceFields.clear();
    valueWidgets.clear();
    headerLabels.clear();
    // The key row survives, so its entries have to be restored after the maps were emptied.
    valueWidgets.insert(0, keyEdit);
    headerLabels.insert(0, keyLabel);

    // Goes from the last item to the first, because taking one out moves all later items down by
    // one.
    for (int i = mainLayout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = mainLayout->itemAt(i);
        QWidget* widget = item->widget();
        if (widget == keyFrame || widget == firstIndicator)
            continue;
        // This removes only the layout's item; the widget in it lives on and is retired below. A
        // stretch has no widget and is finished with this.
        delete mainLayout->takeAt(i);
        if (!widget)
            continue;
        if (auto* indicator = qobject_cast<dropIndicator*>(widget)) {
            // An indicator must leave the list and the active pointer before it goes, or both
            // would point to a deleted widget.
            indicators.removeAll(indicator);
            if (activeIndicator == indicator)
                activeIndicator = nullptr;
        } else {
            const int index = fieldWidgets.indexOf(widget);
            // Both lists lose the same index, which keeps each type beside its widget. The line
            // about fields not shown is in neither list and is only retired.
            if (index >= 0) {
                fieldWidgets.removeAt(index);
                fieldTypes.removeAt(index);
            }
        }
        retire(widget);
    }
    if (addStretch)
        mainLayout->addStretch(1);
}

// The type tells fields of one place apart: if place 4 holds a number with a text below it, asking
// for the text passes over the number and finds the text in samePlaceFields. If place and type are
// both equal, the uppermost field is returned; null means there is none.
omField* smartFrame::fieldAt(int seq, int type) const
{
    omField* field = fields.value(seq, nullptr);
    if (field && field->type == type)
        return field;
    for (const QPair<int, omField*>& shared : samePlaceFields) {
        if (shared.first == seq && shared.second->type == type)
            return shared.second;
    }
    return nullptr;
}

bool smartFrame::setKeyText(QString text)
{
    // The key's field exists only after loadRecord, so before that, or after clear, nothing is
    // changed and the result is false.
    omField* key = fields.value(0, nullptr);
    if (!key)
        return false;
    keyText = text;
    key->value = text;
    keyEdit->setText(text);
    keyEdit->setCursorPosition(0);
    return true;
}

bool smartFrame::applyKeyFieldProps(QHash<QString, QString> props)
{
    // Only the properties present in props are changed, so an empty value given on purpose clears
    // a name or colour while a missing one leaves it. This changes the field object alone, not the
    // row on the screen.
    omField* key = fields.value(0, nullptr);
    if (!key)
        return false;
    if (props.contains(QStringLiteral("name")))
        key->name = props.value(QStringLiteral("name"));
    if (props.contains(QStringLiteral("color")))
        key->color = props.value(QStringLiteral("color"));
    return true;
}

void smartFrame::addFieldAnswer(QString answer)
{
    addFieldAnswer(BookAnswer(Enums::RC_AddField, answer));
}

void smartFrame::addFieldAnswer(const BookAnswer& answer)
{
    // Only an answer that has an error entry does anything here: its text goes to the book's log.
    // No row is added.
    const QJsonValue error = answer.object().value(QStringLiteral("error"));
    if (!error.isUndefined())
        writeTextLog(bookName, error.toVariant().toString());
}

// ---- rows ----

QFrame* smartFrame::createFieldRow(omField* f, int seq)
{
    auto* row = new QFrame(this);
    row->setObjectName(frameWidgetName(QStringLiteral("QFrame"), f->type, seq));
    if (!f->color.isEmpty())
        row->setStyleSheet(frameRowStyle.arg(f->color));
    auto* layout = new QHBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);

    QLabel* label = framePlainLabel(f->name, row);
    label->setObjectName(frameWidgetName(QStringLiteral("QLabel"), f->type, seq));
    label->installEventFilter(this);
    layout->addWidget(label, 0);

    // An unknown field type gives no display; the row then consists of its header alone and no
    // value is entered for the place.
    QWidget* display = createFieldWidget(f, seq);
    if (display) {
        valueWidgets.insert(seq, display);
        AccessibleNames::nameWithParts(display, f->name.isEmpty() ? fieldTypeName(f->type) : f->name);
    }
    headerLabels.insert(seq, label);

    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this, &smartFrame::fieldContextMenu);
    if (display)
        layout->addWidget(display, 1);
    usefulFunctions::instance()->styleLayout(layout);
    // These displays are limited in width, so the stretch takes the rest of the row and keeps them
    // next to their header.
    if (f->type == Enums::FT_Number || f->type == Enums::FT_DateTime)
        layout->addStretch(1);
    // Setting the layout makes the row the parent of the display, which was created as a child of
    // the frame. Deleting the row therefore deletes everything in it.
    row->setLayout(layout);
    return row;
}

QWidget* smartFrame::createFieldWidget(omField* f, int seq)
{
    const QString lineName = frameWidgetName(QStringLiteral("QLineEdit"), f->type, seq);
    switch (f->type) {
    case Enums::FT_String: {
        auto* display = new ctrlString(this, f->value, hosts);
        display->setObjectName(lineName);
        display->setContextMenuPolicy(Qt::NoContextMenu);
        return display;
    }
    case Enums::FT_Text:
        return createTextBrowser(f, seq);
    case Enums::FT_Number: {
        QLineEdit* edit = frameLineEdit(this, f->value);
        edit->setObjectName(lineName);
        edit->setAlignment(Qt::AlignRight);
        edit->setMaximumWidth(numberMaximumWidth);
        return edit;
    }
    case Enums::FT_DateTime: {
        QLineEdit* edit = frameLineEdit(this, dateTimeText(f->value));
        edit->setObjectName(lineName);
        // The width was measured once in the constructor, so all dates stand in a column of equal
        // width.
        edit->setFixedWidth(dateTimeWidth);
        return edit;
    }
    case Enums::FT_Link: {
        // The targets are looked up when the row is built; a record added later is not among them
        // until the record is loaded again.
        auto* display = new ctrlLink(this, f->value, linkTargets(f->value));
        connect(display, &ctrlLink::GotoRecord, this, &smartFrame::GotoRecord);
        return display;
    }
    case Enums::FT_Tags: {
        QLineEdit* edit = frameLineEdit(this, f->value);
        edit->setObjectName(lineName);
        return edit;
    }
    case Enums::FT_Event:
        return createEventWidget(f, seq);
    default:
        return nullptr;
    }
}

QTextBrowser* smartFrame::createTextBrowser(omField* f, int seq)
{
    auto* browser = new SealedTextBrowser(this);
    // Mouse events of a text browser arrive at its viewport, so the filter sits there, and the
    // viewport has a name of its own that carries the place.
    browser->viewport()->setObjectName(QLatin1String(viewportPrefix) + QLatin1Char('_') + QString::number(seq));
    browser->viewport()->installEventFilter(this);
    browser->setObjectName(frameWidgetName(QStringLiteral("QTextBrowser"), f->type, seq));
    // The folder is set before the text, so that it is known by the time the text is shown.
    browser->setPictureFolder(recordFilesFolder());
    browser->showHtml(shownText(f->value));
    browser->moveCursor(QTextCursor::Start);
    browser->setReadOnly(true);
    // Links go through the one opener, which asks before a link of the text starts a program.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    connect(browser, &QTextBrowser::anchorClicked, this, &smartFrame::textLinkClicked);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    return browser;
}

void smartFrame::textLinkClicked(const QUrl& url)
{
    ContentOpener::openUrl(url, this);
}

QString smartFrame::recordFilesFolder() const
{
    // Without a main window there are no services to ask for the book's folder. Otherwise record
    // 12 has its files in _files/12 below that folder.
    if (!mainWindow)
        return QString();
    const QDir bookFolder = services->bookDir(bookName, true);
    return bookFolder.filePath(frameFilesFolder + QLatin1Char('/') + QString::number(recId));
}

QFrame* smartFrame::createEventWidget(omField* f, int seq)
{
    // The cast is unchecked: this may only be called for a field of the event type, as
    // createFieldWidget does.
    const auto* event = static_cast<const omEventField*>(f);
    auto* frame = new QFrame(this);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(frameEventSpacing);

    // Three parts are a full date and shown as stored. Two are a day and a month, so 24.12 becomes
    // 24 and the lower-case name of month 12. A single part gets a translated word after it, and
    // with no part the time alone is the text.
    const QStringList parts = event->eventDate.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QString dateText;
    if (parts.size() == frameEventFullDateParts)
        dateText = event->eventDate;
    else if (parts.size() == frameEventMonthParts)
        dateText = parts.at(0) + QLatin1Char(' ')
            + textFunc.monthName(Translator::instance()->currentLanguage, RecordText::number(parts.at(1))).toLower();
    else if (parts.size() == 1)
        dateText = event->eventDate + QLatin1Char(' ') + TextLookup::tr(QStringLiteral("numberG"));
    else if (parts.isEmpty())
        dateText = event->eventTime;
    // With no date parts the time is already the whole text and must not be added twice.
    if (!parts.isEmpty() && parts.size() <= frameEventFullDateParts && !event->eventTime.isEmpty())
        dateText += QLatin1Char(' ') + TextLookup::tr(QStringLiteral("in")) + QLatin1Char(' ') + event->eventTime;

    const int lineHeight = QFontMetrics(keyEdit->font()).height();
    auto* left = new QVBoxLayout();
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    QLabel* date = framePlainLabel(dateText, frame);
    date->setFixedHeight(lineHeight);
    left->addWidget(date);
    auto* stateRow = new QHBoxLayout();
    stateRow->setContentsMargins(0, 0, 0, 0);
    stateRow->setSpacing(frameEventSpacing);
    const bool active = event->state != 0;
    auto* icon = new QLabel(frame);
    const QPixmap picture(QLatin1String(active ? frameActiveIcon : frameOffIcon));
    // A picture that cannot be loaded leaves the label empty. With a row height of 32 the icon is
    // 22 wide; the lower bound of 1 keeps the width positive for very low rows.
    if (!picture.isNull())
        icon->setPixmap(picture.scaledToWidth(qMax(1, rowHeight - frameStateIconInset), Qt::SmoothTransformation));
    stateRow->addWidget(icon);
    stateRow->addWidget(
        framePlainLabel(TextLookup::tr(active ? QStringLiteral("active") : QStringLiteral("off")), frame));
    stateRow->addStretch(frameStateStretch);
    left->addLayout(stateRow, 1);

    auto* comment = new QPlainTextEdit(frame);
    comment->setWordWrapMode(wrapModeFor(f->value));
    comment->setPlainText(f->value);
    comment->setObjectName(frameWidgetName(QStringLiteral("QPlainTextEdit"), f->type, seq));
    comment->setReadOnly(true);
    comment->setContextMenuPolicy(Qt::NoContextMenu);
    // With a line height of 16 and a document margin of 4 this gives 2 * 16 + 3 * 4 = 44 pixels. A
    // longer comment scrolls.
    const int commentHeight
        = int(frameCommentLines * lineHeight + frameCommentMargins * comment->document()->documentMargin());
    comment->setFixedHeight(commentHeight);

    layout->addLayout(left, 0);
    layout->addWidget(comment, 1);
    frame->adjustSize();
    frame->setFixedHeight(commentHeight);
    // The fixed policy stops the layout from stretching the event when there is height to spare.
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return frame;
}

void smartFrame::updateHeaderWidths()
{
    // The widest text rather than one of the longest by count: "Messenger" and "Next call" are equally long,
    // and whichever came first would have cut the other.
    QLabel* longest = nullptr;
    int longestAdvance = 0;
    for (QLabel* label : qAsConst(headerLabels)) {
        // Labels without a text have no say in the width; if no label has one, the width stays 0
        // and the header column vanishes.
        if (!label || label->text().isEmpty())
            continue;
        const int advance = label->fontMetrics().horizontalAdvance(label->text());
        if (!longest || advance > longestAdvance) {
            longest = label;
            longestAdvance = advance;
        }
    }
    int width = 0;
    if (longest && !longest->text().isEmpty()) {
        // A real label with the same style and font is measured, so that padding from the style
        // sheet counts too. The two added dots leave a gap between the widest header and its
        // value. The probe is plain text like the headers, and it is gone at the end of the block.
        QLabel probe(this);
        probe.setStyleSheet(longest->styleSheet());
        probe.setFont(longest->font());
        probe.setTextFormat(Qt::PlainText);
        probe.setText(longest->text() + QStringLiteral(".."));
        probe.adjustSize();
        width = probe.width();
    }
    for (QLabel* label : qAsConst(headerLabels)) {
        if (label)
            label->setFixedWidth(width);
    }
}

QMultiMap<QString, int> smartFrame::linkTargets(const QString& value) const
{
    if (value.isEmpty() || !linkTargetSource)
        return {};
    return linkTargetSource(value);
}

// ---- texts ----

QStringList smartFrame::nameParts(const QString& objectName)
{
    // The reverse of frameWidgetName: class, type and place, all as text. A name with any other
    // number of parts gives an empty list, so callers can tell foreign widgets by that.
    const QStringList parts = objectName.split(QLatin1String(rowNameSeparator), Qt::KeepEmptyParts, Qt::CaseSensitive);
    return parts.size() == 3 ? parts : QStringList();
}

namespace {
// A value that already is HTML with links is shown as it stands.
bool frameIsLinkedHtml(const QString& value)
{
    // Blanks and line ends around the value do not matter for its first and last character.
    const QString trimmed = value.trimmed();
    return value.contains(QLatin1String("<a href")) && trimmed.startsWith(QLatin1Char('<'))
        && trimmed.endsWith(QLatin1Char('>'));
}
} // namespace

QString smartFrame::shownText(const QString& value)
{
    if (value.size() <= textShownChars)
        return linkify(value);
    // Cut at the end of a line where one ends near the limit, and never inside a character.
    int end = value.lastIndexOf(QLatin1Char('\n'), textShownChars - 1);
    // A line end in the first half, or none at all (-1), would cost too much text, so the cut is
    // made at the limit. If the limit were 1000, a line end at 800 would cut there, one at 300
    // would not.
    if (end < textShownChars / 2)
        end = textShownChars;
    else if (value.at(end - 1) == QLatin1Char('\r'))
        --end;
    // A character outside the basic plane takes two units; if the cut falls between them, the
    // first is dropped as well.
    if (value.at(end - 1).isHighSurrogate())
        --end;
    QString part = value.left(end);
    // This is asked of the whole value: the cut part may no longer end with a closing bracket and
    // would be taken for plain text.
    const bool isHtml = frameIsLinkedHtml(value);
    // A tag left open at the cut would take in the line that follows, which then never shows.
    if (isHtml && part.lastIndexOf(QLatin1Char('<')) > part.lastIndexOf(QLatin1Char('>')))
        part.truncate(part.lastIndexOf(QLatin1Char('<')));
    const QString html = isHtml ? part : linkify(part);
    return html
        + QStringLiteral("<br/><i>%1</i>")
              .arg(TextLookup::tr(QStringLiteral("The text goes on: the record editor shows all of it."))
                       .toHtmlEscaped());
}

// Turns each web address of a plain text into an anchor and line ends into breaks. A value that
// already is HTML with links is returned unchanged.
QString smartFrame::linkify(QString value)
{
    if (frameIsLinkedHtml(value))
        return value;

    static const QRegularExpression addressStart(QStringLiteral("http://|www\\.|https://"));
    static const QRegularExpression addressEnd(QStringLiteral("[ ()\\n\\r\\s\\t]+"));
    // The blank gives an address at the very end of the text something to end at.
    QString text = value + QLatin1Char(' ');
    int position = -1;
    bool linked = false;
    while (true) {
        const QRegularExpressionMatch start = addressStart.match(text, position + 1);
        if (!start.hasMatch())
            break;
        const int from = start.capturedStart();
        const QRegularExpressionMatch end = addressEnd.match(text, from + 1);
        const int to = end.hasMatch() ? end.capturedStart() : text.size();
        const QString address = text.mid(from, to - from);
        QString target = address;
        if (!target.startsWith(QLatin1String("http")))
            target.replace(QLatin1String("www."), QLatin1String("http://"));
        // The address already lies inside an anchor of the text.
        if (target.contains(QLatin1String("</a>")))
            break;
        // A quotation mark would end the href attribute early; the shown address keeps it as it
        // is.
        target.replace(QLatin1Char('"'), QLatin1String("&quot;"));
        const QString anchor = QStringLiteral("<a href=\"%1\">%2</a>").arg(target, address);
        text.replace(from, to - from, anchor);
        linked = true;
        // The search goes on behind the new anchor. With an address at 10 and an anchor of 50
        // characters this is 59, and the next search starts at 60. Starting earlier would find the
        // same address inside the anchor again, without end.
        position = from + anchor.size() - 1;
    }
    // The pairs come first; the other way round, each would leave a stray carriage return before
    // its break.
    text.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
    text.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    if (!linked)
        text = QStringLiteral("<span>%1</span>").arg(text);
    return text;
}

// Turns a stored date, time, or date and time with a blank between them into the formats for
// display. What cannot be read is left out, so a wholly unreadable value gives an empty text.
QString smartFrame::dateTimeText(const QString& value)
{
    const QString& dateFormat = usefulFunctions::instance()->dateFormat;
    QString dateText;
    QString timeText;
    const int blank = value.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        // A single part may be either, so it is tried as a date first and as a time only if that
        // fails.
        const QDate date = QDate::fromString(value, frameStoredDateFormat);
        if (date.isValid()) {
            dateText = date.toString(dateFormat);
        } else {
            const QTime time = QTime::fromString(value, frameStoredTimeFormat);
            if (time.isValid())
                timeText = time.toString(frameShownTimeFormat);
        }
    } else {
        // The two halves are read independently: a broken time still leaves the date to be shown,
        // and the other way round.
        const QDate date = QDate::fromString(value.left(blank), frameStoredDateFormat);
        if (date.isValid())
            dateText = date.toString(dateFormat);
        const QTime time = QTime::fromString(value.mid(blank + 1), frameStoredTimeFormat);
        if (time.isValid())
            timeText = time.toString(frameShownTimeFormat);
    }
    if (dateText.isEmpty())
        return timeText;
    return timeText.isEmpty() ? dateText : dateText + QLatin1Char(' ') + timeText;
}
