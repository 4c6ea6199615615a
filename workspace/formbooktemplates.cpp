// The book form's record templates: the template toolbox and its context menu, the template requests and
// answers, and the drags that start from the three tool tables.
#include "bookstore/omfield.h"
#include "formbook.h"
#include "recordtemplate.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "smartframe.h"
#include "smarttree.h"
#include "storage/textlookup.h"
#include "ui_formbook.h"
#include <QApplication>
#include <QDrag>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTextDocumentFragment>

namespace {
constexpr int templatesDragIconSide = 40;

// A template's tooltip (lines of escaped text) as one line of plain text.
QString templatesSpokenTooltip(const QString& tooltip)
{
    // The split comes before the conversion, so each line is turned from escaped text to plain
    // text on its own. The lines "Name Text" and "Born Date" are spoken as "Name Text, Born Date".
    QStringList lines = tooltip.split(QStringLiteral("<br/>"));
    for (QString& line : lines)
        line = QTextDocumentFragment::fromHtml(line).toPlainText();
    return lines.join(QStringLiteral(", "));
}

// The book stores a template as the Base64 text of its JSON; a value that is JSON already is taken as it is.
QString templatesTextOf(const QString& value)
{
    // Without the abort option the decoder would skip characters that are not Base64 and still
    // give bytes. With it, a text that is JSON already fails at its opening brace and reaches the
    // last return unchanged.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A text can be valid Base64 by chance, so the decoded bytes count only if they parse as a
    // JSON object.
    if (decoded && QJsonDocument::fromJson(decoded.decoded).isObject())
        return QString::fromUtf8(decoded.decoded);
    return value;
}

// fieldsOf hands over new field objects, so they are deleted here, after the icon has been made
// from them.
QIcon templatesIconOf(const QString& templateText)
{
    const QList<omField*> fields = RecordTemplate::fieldsOf(templateText);
    const QIcon icon(usefulFunctions::templateIcon(fields));
    qDeleteAll(fields);
    return icon;
}
} // namespace

// Builds the table anew from the template lists. Row 0 is the plain record and template i stands
// in row i + 1, so three templates make four rows. Code that goes from a row back to a template
// subtracts 1, and row 0 then gives -1, the index for no template.
void formBook::fillToolbox()
{
    QTableWidget* table = ui->tbl_RecordToolbox;
    // This deletes the table's items, so a pointer to an item taken before a refill must not be
    // used after it.
    table->clear();
    table->setRowCount(1);
    auto* plain = new QTableWidgetItem(mainWindow->templateIcon, QString());
    plain->setToolTip(TextLookup::tr(QStringLiteral("String")));
    plain->setData(Qt::AccessibleTextRole, TextLookup::tr(QStringLiteral("New record")));
    table->setItem(0, 0, plain);
    table->setRowCount(templateJsons.size() + 1);
    for (int i = 0; i < templateJsons.size(); ++i) {
        // The loop is bounded by templateJsons alone; value() gives an empty icon or tooltip,
        // where at() would need the other lists to be as long.
        auto* item = new QTableWidgetItem(templateIcons.value(i), QString());
        item->setToolTip(templateTooltips.value(i));
        // An icon says nothing to a screen reader: the tooltip's lines do.
        item->setData(Qt::AccessibleTextRole, templatesSpokenTooltip(templateTooltips.value(i)));
        item->setData(Qt::UserRole, templateJsons.at(i));
        table->setItem(i + 1, 0, item);
    }
}

// Only sends the request. The lists and the toolbox change when templatesAnswer gets the reply.
void formBook::loadTemplates()
{
    emit RequestData(Enums::RC_GetTemplates, bookName.toUtf8());
}

void formBook::saveAsTemplate()
{
    if (!fieldFrame)
        return;
    // The template is made of the fields the pane shows: while they are still to be read again (a field the user
    // added is on its way), it is made once they are.
    if (isRecordAwaited || fieldChangesAwaited > 0) {
        // Only the wish is noted here; nothing is sent on this path.
        isTemplateSaveAwaited = true;
        return;
    }
    // No row is added yet: templatesAnswer adds it once the book has confirmed the template, so a
    // refusal leaves nothing to take back.
    emit RequestData(Enums::RC_AddTemplate, RecordTemplate::textOf(fieldFrame->fields).toUtf8());
}

void formBook::toolboxContextMenu(QPoint pos)
{
    QTableWidgetItem* current = ui->tbl_RecordToolbox->currentItem();
    // Row 0, the plain record, is no stored template, so it gets no menu; neither does a table
    // without a current row.
    if (!current || current->row() <= 0)
        return;
    MainWindow::execMenu(toolboxMenu, ui->tbl_RecordToolbox->mapToGlobal(pos));
}

void formBook::deleteTemplateClicked()
{
    QTableWidgetItem* current = ui->tbl_RecordToolbox->currentItem();
    const int row = current ? current->row() : -1;
    // The row's template is remembered before asking: an answer while the question is open may refill the
    // toolbox, and then the row would name another template.
    const int index = row - 1;
    // Row 3 gives index 2 and that template's sequence. Row 0, or no current row, gives an index
    // below zero and so -1, which stops the deletion below.
    const int seq = index >= 0 && index < templateSeqs.size() ? templateSeqs.at(index) : -1;
    const int answer = services.question(TextLookup::tr(QStringLiteral("Confirmation")),
        TextLookup::tr(QStringLiteral("Delete record template?")), TextLookup::tr(QStringLiteral("Yes")),
        TextLookup::tr(QStringLiteral("No")), false, this);
    if (answer != QMessageBox::Yes || row <= 0 || seq == -1)
        return;
    // The sequence is looked up again because its place may have changed meanwhile. If it stood at
    // index 2 before the question and a refill moved it to index 1, the request names row 2.
    const int now = templateSeqs.indexOf(seq);
    // The template left the lists while the question was open, so there is nothing to ask for.
    if (now < 0)
        return;
    emit RequestData(Enums::RC_DeleteTemplate,
        QJsonDocument(QJsonObject { { QStringLiteral("row"), now + 1 }, { QStringLiteral("seq"), seq } })
            .toJson(QJsonDocument::Compact));
}

// Brings the template lists in line with an answer of the book and then redraws the toolbox. The
// four lists run in parallel: one index names the same template's text, tooltip, icon and
// sequence, so an entry must be added to or removed from all of them together.
void formBook::templatesAnswer(const BookAnswer& bookAnswer)
{
    const int code = bookAnswer.code();
    const QJsonObject& answer = bookAnswer.object();
    // Only status 0 is success; an answer without a numeric status reads as -1 and is treated as a
    // refusal.
    if (answer.value(QStringLiteral("status")).toInt(-1) != 0) {
        // The toolbox keeps what the book holds: what it showed before, without what was not stored.
        QString notDone = TextLookup::tr(QStringLiteral("The book's record templates could not be read."));
        if (code == Enums::RC_AddTemplate)
            notDone = TextLookup::tr(QStringLiteral("The record template was not saved."));
        else if (code == Enums::RC_DeleteTemplate)
            notDone = TextLookup::tr(QStringLiteral("The record template was not deleted."));
        tellRefusal(refusalText(notDone, bookAnswer));
        return;
    }
    if (code == Enums::RC_GetTemplates) {
        // The reply holds the whole set, so the lists are replaced, not extended. An empty "data"
        // leaves just the plain record's row.
        templateJsons.clear();
        templateTooltips.clear();
        templateIcons.clear();
        templateSeqs.clear();
        for (const QJsonValue& value : answer.value(QStringLiteral("data")).toArray()) {
            const QJsonObject entry = value.toObject();
            // An entry lacking its sequence or value is passed over before anything is appended,
            // which keeps the lists in step.
            if (entry.value(QStringLiteral("sequence")).isUndefined()
                || entry.value(QStringLiteral("value")).isUndefined())
                continue;
            const QString text = templatesTextOf(entry.value(QStringLiteral("value")).toString());
            templateJsons << text;
            templateIcons << templatesIconOf(text);
            templateTooltips << RecordTemplate::shownTooltipOf(text);
            templateSeqs << entry.value(QStringLiteral("sequence")).toInt();
        }
    } else if (code == Enums::RC_AddTemplate) {
        const QJsonArray fields = answer.value(QStringLiteral("data")).toArray();
        // An incomplete answer changes neither the lists nor the table.
        if (fields.isEmpty() || answer.value(QStringLiteral("tooltip")).isUndefined()
            || answer.value(QStringLiteral("seq")).isUndefined())
            return;
        // The answer's fields and tooltip are wrapped in the same two keys that
        // RecordTemplate::textOf writes, so that a template just added reads like one loaded from
        // the book.
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("data"), fields },
                              { QStringLiteral("tooltip"), answer.value(QStringLiteral("tooltip")) } })
                .toJson(QJsonDocument::Compact));
        templateJsons << text;
        templateIcons << templatesIconOf(text);
        templateTooltips << RecordTemplate::shownTooltipOf(text);
        templateSeqs << answer.value(QStringLiteral("seq")).toInt();
    } else if (code == Enums::RC_DeleteTemplate) {
        const int row = answer.value(QStringLiteral("row")).toInt(-1);
        if (row == -1)
            return;
        // The sequence names the template for sure; the row only as the toolbox stood when it was asked.
        const QJsonValue seq = answer.value(QStringLiteral("seq"));
        // With a sequence the place is looked up now, and an unknown one gives -1, which removes
        // nothing. Without one, row 3 means index 2.
        const int index = seq.isUndefined() ? row - 1 : templateSeqs.indexOf(seq.toInt());
        // The index is settled before the first removal, so shortening templateSeqs does not shift
        // what is removed from the other lists. Each list is checked against its own length.
        if (index >= 0 && index < templateSeqs.size())
            templateSeqs.removeAt(index);
        if (index >= 0 && index < templateJsons.size())
            templateJsons.removeAt(index);
        if (index >= 0 && index < templateIcons.size())
            templateIcons.removeAt(index);
        if (index >= 0 && index < templateTooltips.size())
            templateTooltips.removeAt(index);
    } else {
        // An answer to another request leaves the toolbox, and with it the current row, as it was.
        return;
    }
    fillToolbox();
}

// Matches the tables themselves, which get the key events; the mouse events go to their viewports,
// which eventFilter tells apart on its own.
bool formBook::isToolTable(const QObject* object) const
{
    return object == ui->tbl_RecordToolbox || object == ui->tbl_RecordImport || object == ui->tbl_FieldToolbox;
}

bool formBook::isToolKey(const QKeyEvent* key)
{
    // The Enter key of the number pad arrives with the keypad modifier, so that one is masked out.
    // Other modifiers still count: Ctrl+Enter or Shift+Space is not a tool key.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return modifiers == Qt::NoModifier
        && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space);
}

// Does by keyboard what a drag from the table offers. It returns true on every path, so the key is
// consumed even when the table is disabled or empty.
bool formBook::useToolRow(QTableWidget* table)
{
    if (!table->isEnabled() || table->rowCount() == 0)
        return true;
    // A table reached by keyboard may have no current cell yet; its first row is then used.
    if (!table->currentItem())
        table->setCurrentCell(0, 0);
    const QTableWidgetItem* current = table->currentItem();
    if (!current)
        return true;
    if (table == ui->tbl_FieldToolbox) {
        fieldFrame->addFieldAfterLast(current->text());
    } else if (table == ui->tbl_RecordImport) {
        tree->importAtCurrent();
    } else {
        // Row 2 takes template 1. Row 0 gives index -1, which value() answers with an empty text
        // instead of failing as at() would, and the record is added without a template.
        const int index = current->row() - 1;
        tree->addRecordAtCurrent(TextLookup::tr(QStringLiteral("New record")), templateJsons.value(index));
    }
    return true;
}

// Turns mouse moves on the three tool tables into drags and tool keys into useToolRow calls. A
// left press stores its position, and a later move measures its distance from there, so each table
// keeps its own press position.
bool formBook::eventFilter(QObject* watched, QEvent* event)
{
    QTableWidget* table = nullptr;
    QPoint* pressPos = nullptr;
    // Mouse events of an item view are delivered to its viewport, not to the table, so the
    // viewports are compared here.
    if (watched == ui->tbl_RecordToolbox->viewport()) {
        table = ui->tbl_RecordToolbox;
        pressPos = &recordPressPos;
    } else if (watched == ui->tbl_FieldToolbox->viewport()) {
        table = ui->tbl_FieldToolbox;
        pressPos = &fieldPressPos;
    } else if (watched == ui->tbl_RecordImport->viewport()) {
        table = ui->tbl_RecordImport;
        pressPos = &importPressPos;
    }
    if (!table) {
        // No viewport matched, so the watched object may be a table itself. isToolTable is asked
        // before the cast below, which relies on it.
        if (event->type() == QEvent::KeyPress && isToolTable(watched) && isToolKey(static_cast<QKeyEvent*>(event)))
            return useToolRow(static_cast<QTableWidget*>(watched));
        return BookFormPage::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            *pressPos = mouse->pos();
        // The press goes on to the base class instead of being consumed: the drag later takes the
        // table's current item.
        return BookFormPage::eventFilter(watched, event);
    }
    if (event->type() != QEvent::MouseMove)
        return BookFormPage::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    QTableWidgetItem* current = table->currentItem();
    // A move that starts no drag is consumed, so the table does not act on it. With a start
    // distance of 10, a press at (10, 10) and a move to (14, 17) give 4 + 7 = 11, enough for a
    // drag.
    if (!(mouse->buttons() & Qt::LeftButton)
        || (mouse->pos() - *pressPos).manhattanLength() < QApplication::startDragDistance() || !current)
        return true;
    QMimeData* data = nullptr;
    if (table == ui->tbl_FieldToolbox)
        data = RecordTemplate::fieldDragData(current->text());
    else if (table == ui->tbl_RecordImport)
        data = RecordTemplate::importDragData(TextLookup::tr(QStringLiteral("Import")));
    else
        data = RecordTemplate::recordDragData(current->row() - 1, TextLookup::tr(QStringLiteral("New record")));
    auto* drag = new QDrag(this);
    drag->setPixmap(current->icon().pixmap(templatesDragIconSide, templatesDragIconSide));
    // The drag takes ownership of the data, so it is not deleted here.
    drag->setMimeData(data);
    MainWindow::execDrag(drag, Qt::CopyAction, Qt::IgnoreAction);
    if (table == ui->tbl_FieldToolbox)
        return true;
    return BookFormPage::eventFilter(watched, event);
}
