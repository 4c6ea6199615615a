// What the user does on the record pane: double-clicks, the field context menu, and dropping a field type
// between two rows.
#include "bookstore/bookformat.h"
#include "bookstore/omfield.h"
#include "dragsource.h"
#include "dropindicator.h"
#include "fields/ctrlstring.h"
#include "recordtemplate.h"
#include "recordtext.h"
#include "shell/mainwindow.h"
#include "smartframe.h"
#include "storage/textlookup.h"
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString paneMarkedRowStyle = QStringLiteral("QFrame { border: 1px solid black; }");
const QString paneFormName = QStringLiteral("formBook");
const QString paneStoredDateTimeFormat = QLatin1String(BookFormat::storedDateTimeFormat);
const QString paneNumberStart = QStringLiteral("0");
// A drag counts between these margins, both ends excluded: in a pane 300 wide, x from 11 to 279
// can meet a drop zone.
constexpr int paneDropLeftMargin = 10;
constexpr int paneDropRightMargin = 20;

// Compares the exact class name, unlike qobject_cast, which also accepts subclasses: a QLabel or
// QTextBrowser is a QFrame too, and every widget is a QWidget, so a cast could not tell a row
// frame from what stands in it.
bool paneIsClass(const QObject* object, const char* className)
{
    return object && qstrcmp(object->metaObject()->className(), className) == 0;
}

// The field type of a dropped type name, in the order the names are compared; 0 for none.
int paneDroppedType(const QString& name)
{
    // The names are translated at each comparison and lowercased there, so the caller must pass a
    // lowercased name; one with capitals matches nothing. If two translations were equal, the
    // earlier entry would win.
    static const QList<QPair<const char*, int>> names { { "String", Enums::FT_String }, { "Text", Enums::FT_Text },
        { "Number", Enums::FT_Number }, { "Tags", Enums::FT_Tags }, { "DateTime", Enums::FT_DateTime },
        { "Event", Enums::FT_Event }, { "Link", Enums::FT_Link } };
    for (const auto& entry : names) {
        if (TextLookup::tr(QLatin1String(entry.first)).toLower() == name)
            return entry.second;
    }
    return 0;
}
} // namespace

// ---- double-clicks and the Ctrl key ----

bool smartFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return QFrame::eventFilter(watched, event);
    // A row's header label: its name gives type and sequence, "QLabel__3__2" being type 3 at place
    // 2. They go into actType and actSeq, which the context menu sets as well, and
    // openFieldProperties reads them from there. The event ends here.
    if (paneIsClass(watched, "QLabel")) {
        const QStringList parts = nameParts(watched->objectName());
        if (parts.isEmpty())
            return QFrame::eventFilter(watched, event);
        actType = RecordText::number(parts.at(1));
        actSeq = RecordText::number(parts.at(2));
        openFieldProperties();
        return true;
    }
    const QString name = watched->objectName();
    // Ctrl is read from the double-click itself: a key release seen elsewhere must not leave it on.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool ctrlHeld = mouse->modifiers().testFlag(Qt::ControlModifier);
    // With Ctrl held over a Text browser's viewport, the sequence is what follows the last
    // underscore: "QTextBrowserViewPort_4" gives 4.
    if (paneIsClass(watched, "QWidget") && name.startsWith(QLatin1String(viewportPrefix)) && ctrlHeld) {
        const int underscore = name.lastIndexOf(QLatin1Char('_'));
        if (underscore >= 0) {
            actSeq = RecordText::number(name.mid(underscore + 1));
            // The filter runs before the browser has handled the double-click, and the word under
            // the mouse is selected by that handling. The short delay lets
            // fieldDoubleClickedTimeout read the finished selection.
            QTimer::singleShot(textDoubleClickDelayMs, this, &smartFrame::fieldDoubleClickedTimeout);
        }
    }
    return QFrame::eventFilter(watched, event);
}

void smartFrame::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        ctrlDown = true;
    QFrame::keyPressEvent(event);
}

void smartFrame::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        ctrlDown = false;
    QFrame::keyReleaseEvent(event);
}

void smartFrame::fieldDoubleClickedTimeout()
{
    // The browser is looked up again by actSeq, as the row may have gone during the delay; a
    // missing widget or one of another kind gives null and ends it.
    auto* browser = qobject_cast<QTextBrowser*>(valueWidgets.value(actSeq, nullptr));
    if (!browser)
        return;
    const QTextCursor cursor = browser->textCursor();
    // Slots connected directly run inside the emit, so the hold covers whatever they open. Without
    // a selection, start and end are both the cursor position.
    fieldHold hold(this);
    emit FieldDblClicked(actSeq, cursor.selectionStart(), cursor.selectionEnd());
}

void smartFrame::openFieldProperties()
{
    // Works on the field that a double-click on a header or the context menu last put into actSeq
    // and actType; -1 stands for none.
    if (actSeq == -1)
        return;
    // By type too: another field may share the place.
    omField* field = fieldAt(actSeq, actType);
    if (!field)
        return;
    // The properties dialog opens inside this emit and works on the field object.
    fieldHold hold(this);
    emit OpenFieldProp(recId, actSeq, field);
}

// ---- the context menu ----

void smartFrame::fieldContextMenu(QPoint pos)
{
    if (recId == -1)
        return;
    // The widget that asked is known through sender(), so this must run as a slot of that widget's
    // signal; called directly, it finds no source and shows no menu.
    auto* source = qobject_cast<QWidget*>(sender());
    if (!source)
        return;
    menuSource = source;
    const QStringList parts = nameParts(source->objectName());
    if (parts.isEmpty())
        return;
    actType = RecordText::number(parts.at(1));
    actSeq = RecordText::number(parts.at(2));
    // Cleared before the remaining checks, so that select-all and copy cannot act on the widget of
    // an earlier menu when this one is not shown.
    menuWidget = nullptr;
    if (!paneIsClass(source, "QFrame"))
        return;
    menuWidget = valueWidgets.value(actSeq, nullptr);
    if (!menuWidget)
        return;
    // Copy is offered just when the display has a selection; a display of another kind gets it
    // disabled, whatever the last menu left it at.
    if (auto* edit = qobject_cast<QLineEdit*>(menuWidget.data()))
        actCopy->setEnabled(edit->hasSelectedText());
    else if (auto* display = qobject_cast<ctrlString*>(menuWidget.data()))
        actCopy->setEnabled(display->hasSelectedText());
    else if (auto* browser = qobject_cast<QTextBrowser*>(menuWidget.data()))
        actCopy->setEnabled(browser->textCursor().hasSelection());
    else
        actCopy->setEnabled(false);
    // The key row is part of every record and cannot be deleted as a field.
    actDelete->setEnabled(source != keyFrame);
    const QPoint where = source->mapToGlobal(pos);
    // A new answer while the menu is open must not delete the rows its actions work on.
    fieldHold hold(this);
    MainWindow::execMenu(menu, where);
}

void smartFrame::fieldSelectAll()
{
    // Null when the widget has been deleted since the menu was set up; every cast below then fails
    // and nothing happens. fieldCopyContents relies on the same.
    QWidget* widget = menuWidget.data();
    if (auto* display = qobject_cast<ctrlString*>(widget))
        display->selectAll();
    else if (auto* browser = qobject_cast<QTextBrowser*>(widget))
        browser->selectAll();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->selectAll();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        plain->selectAll();
}

void smartFrame::fieldCopyContents()
{
    QWidget* widget = menuWidget.data();
    if (auto* display = qobject_cast<ctrlString*>(widget))
        display->copy();
    else if (auto* browser = qobject_cast<QTextBrowser*>(widget))
        browser->copy();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->copy();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        plain->copy();
}

void smartFrame::deleteFieldClicked()
{
    if (actSeq == -1 || actType == -1)
        return;
    const omField* field = fieldAt(actSeq, actType);
    if (!field)
        return;
    // Copies, because the question runs an event loop in which another click or answer can change
    // recId, actSeq and actType.
    const int askedRecId = recId;
    const int askedSeq = actSeq;
    const int askedType = actType;
    // What the user saw as he asked: the pane may read the record again while the question is open.
    const QString askedLayout = fieldsLayout;
    const QString askedName = field->name;
    QString text = TextLookup::tr(QStringLiteral("Delete field"));
    // The box shows rich text, so the name is escaped: a field called "a<b" appears as typed
    // instead of starting a tag. A field without a name gives just "Delete field?".
    text
        += field->name.isEmpty() ? QStringLiteral("?") : QStringLiteral(" <b>%1</b>?").arg(field->name.toHtmlEscaped());

    fieldHold hold(this);
    // The row asked about is framed while the question is open. The guarded pointer lets the style
    // be put back afterwards only if the widget still exists.
    const QPointer<QWidget> marked = menuSource;
    const QString savedStyle = marked ? marked->styleSheet() : QString();
    if (marked)
        marked->setStyleSheet(paneMarkedRowStyle);
    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(TextLookup::tr(QStringLiteral("Confirmation")));
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setButtonText(QMessageBox::Yes, TextLookup::tr(QStringLiteral("Yes")));
    box.setButtonText(QMessageBox::No, TextLookup::tr(QStringLiteral("No")));
    box.setDefaultButton(QMessageBox::No);
    const int answer = MainWindow::execDialog(&box);
    if (marked)
        marked->setStyleSheet(savedStyle);
    if (answer != QMessageBox::Yes)
        return;
    // While the question was open the pane may have been given another record or lost the field.
    const omField* asked = fieldAt(askedSeq, askedType);
    if (recId != askedRecId || !asked)
        return;
    // Or read the record again (the user's own new field came in): where it still shows the field at its place
    // under its header, the deletion names what it shows now; else the book refuses it in words.
    const QString layout = asked->name == askedName ? fieldsLayout : askedLayout;
    emit DeleteField(askedRecId, Enums::FieldType(askedType), askedSeq, layout);
}

// ---- dropping a field type ----

bool smartFrame::isOwnToolboxDrag(const QDropEvent* event) const
{
    const QObject* source = DragSource::of(event);
    return source && source->objectName() == paneFormName && event->mimeData()
        && event->mimeData()->hasFormat(RecordTemplate::fieldFormat);
}

// A spacer item has no widget, which tells the closing stretch from a row or an indicator.
bool smartFrame::layoutEndsWithStretch() const
{
    const int count = mainLayout->count();
    return count > 0 && !mainLayout->itemAt(count - 1)->widget();
}

// Zone i lies below row i and matches entry i of indicators. With zoneUnit 24 and a row ending at
// 100, its limits are 109 and 117, and as indicatorAt excludes both, y from 110 to 116 hits it.
// zoneUnit must be set before.
void smartFrame::computeDropZones()
{
    dropZones.clear();
    const bool stretch = layoutEndsWithStretch();
    for (int i = 0; i < fieldWidgets.size(); ++i) {
        const int bottomEdge = fieldWidgets.at(i)->geometry().bottom();
        const int top = bottomEdge + zoneUnit / 3 + 1;
        int bottom = bottomEdge + (2 * zoneUnit) / 3 + 1;
        // The free space below the last row belongs to its zone, down to a quarter unit above the
        // pane's edge, so a drop there appends the field.
        if (stretch && i == fieldWidgets.size() - 1)
            bottom = rect().bottom() - zoneUnit / 4;
        dropZones.append(qMakePair(top, bottom));
    }
}

dropIndicator* smartFrame::indicatorAt(int x, int y) const
{
    if (x <= paneDropLeftMargin || x >= width() - paneDropRightMargin)
        return nullptr;
    for (int i = 0; i < dropZones.size(); ++i) {
        if (dropZones.at(i).first < y && y < dropZones.at(i).second)
            return indicators.value(i, nullptr);
    }
    return nullptr;
}

void smartFrame::switchIndicatorsOff()
{
    for (dropIndicator* indicator : qAsConst(indicators))
        indicator->setActive(false, 0);
}

void smartFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (recId == -1 || !isOwnToolboxDrag(event)) {
        event->ignore();
        return;
    }
    // Must precede computeDropZones, which measures in this unit. The zones are taken once as the
    // drag enters and reused for its moves.
    zoneUnit = keyEdit->height();
    computeDropZones();
    event->acceptProposedAction();
}

void smartFrame::dragMoveEvent(QDragMoveEvent* event)
{
    // All are switched off first, so no more than the one under the mouse is active.
    switchIndicatorsOff();
    activeIndicator = indicatorAt(event->pos().x(), event->pos().y());
    if (activeIndicator)
        activeIndicator->setActive(true, zoneUnit / 2);
    // Accepted between the zones as well, so the drag goes on over the pane; dropEvent turns down
    // a drop that has no target.
    event->acceptProposedAction();
}

void smartFrame::dragLeaveEvent(QDragLeaveEvent* event)
{
    // A drag that leaves without a drop leaves no bar open.
    switchIndicatorsOff();
    activeIndicator = nullptr;
    QFrame::dragLeaveEvent(event);
}

void smartFrame::dropEvent(QDropEvent* event)
{
    // Checked again, since the pane may have lost its record after the drag entered.
    if (recId == -1 || !isOwnToolboxDrag(event)) {
        event->ignore();
        return;
    }
    switchIndicatorsOff();
    // The target is the indicator of the last move, not worked out anew from the drop position,
    // and must be read before activeIndicator is reset.
    dropIndicator* target = activeIndicator;
    activeIndicator = nullptr;
    if (!target) {
        event->ignore();
        return;
    }
    QByteArray payload = event->mimeData()->data(RecordTemplate::fieldFormat);
    // The type name ends at the first zero byte; what follows it would spoil the comparison of
    // names.
    const int zero = payload.indexOf('\0');
    if (zero >= 0)
        payload.truncate(zero);
    // The indicator's position is the index of the row above it. If it is no longer in the list,
    // indexOf gives -1, which placeNewField refuses.
    if (placeNewField(indicators.indexOf(target), QString::fromUtf8(payload).toLower()))
        event->acceptProposedAction();
}

bool smartFrame::addFieldAfterLast(const QString& typeName)
{
    if (recId == -1 || fieldWidgets.isEmpty())
        return false;
    // In a record without fields the last row is the key row, so the new field becomes the first.
    return placeNewField(fieldWidgets.size() - 1, typeName.toLower());
}

int smartFrame::placeInBook(int i) const
{
    // A new field whose answer is still on its way has no place yet: the book gives it the place after the one it
    // was dropped after, and those below it follow one after another, as the fields asked for after it expect.
    int place = 0;
    bool isBelowNew = false;
    // Row 0 is the key row and counts as place 0. For rows key, 1, 2, new, 3 and i = 4 the places
    // run 1, 2, 3, 4: the last row is still named 3, but the new field above it will push it to 4.
    for (int row = 1; row <= i && row < fieldWidgets.size(); ++row) {
        const QStringList parts = nameParts(fieldWidgets.at(row)->objectName());
        const int seq = parts.isEmpty() ? -1 : RecordText::number(parts.at(2));
        isBelowNew = isBelowNew || seq < 0;
        place = isBelowNew ? place + 1 : seq;
    }
    return place;
}

bool smartFrame::placeNewField(int i, const QString& name)
{
    if (i < 0 || i >= fieldWidgets.size())
        return false;
    const QStringList parts = nameParts(fieldWidgets.at(i)->objectName());
    if (parts.isEmpty())
        return false;
    const int prevSeq = placeInBook(i);
    const int type = paneDroppedType(name);
    if (type == 0)
        return false;
    // Number and date-and-time fields start with a value, and the other types start empty. The
    // same value goes to the placeholder row and into NewField.
    QString value;
    if (type == Enums::FT_Number)
        value = paneNumberStart;
    else if (type == Enums::FT_DateTime)
        value = now().toString(paneStoredDateTimeFormat);

    omField* field = omField::create(type);
    if (!field)
        return false;
    field->value = value;
    // The field has no sequence yet, so it cannot be keyed in fields; this list keeps hold of it
    // instead.
    placeholderFields.append(field);
    // The -1 in the row's name marks it as new, which placeInBook looks for when another field is
    // placed before the answer comes.
    QFrame* row = createFieldRow(field, -1);
    // fieldWidgets, fieldTypes and indicators run in parallel, so each gets its entry at i + 1; a
    // missed one would pair later rows with the wrong type or indicator.
    fieldWidgets.insert(i + 1, row);
    fieldTypes.insert(i + 1, type);
    if (type == Enums::FT_Text && layoutEndsWithStretch())
        delete mainLayout->takeAt(mainLayout->count() - 1);
    // Rows and indicators alternate in the layout: row r is item 2r and its indicator 2r + 1.
    // After row 2, the new row goes in at 6 and its indicator at 7.
    mainLayout->insertWidget(2 * (i + 1), row);
    auto* indicator = new dropIndicator();
    indicator->setObjectName(QStringLiteral("drop%1").arg(i + 1));
    mainLayout->insertWidget(2 * (i + 1) + 1, indicator);
    indicators.insert(i + 1, indicator);

    // Each type once, in order of first appearance and with the new field included: types 1, 3, 1,
    // 2 give "1,3,2".
    QStringList types;
    for (int fieldType : qAsConst(fieldTypes)) {
        const QString text = QString::number(fieldType);
        if (!types.contains(text))
            types.append(text);
    }
    // Sent last, when the lists and the layout agree again, because a slot may work on the pane
    // inside the emit; row and field are not used after it.
    emit NewField(recId, Enums::FieldType(type), prevSeq, types.join(QLatin1Char(',')), value);
    return true;
}
