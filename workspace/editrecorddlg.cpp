#include "editrecorddlg.h"
#include "bookstore/bookanswer.h"
#include "bookstore/omfield.h"
#include "bookstore/recordlayout.h"
#include "bookstore/requestpayload.h"
#include "bookstore/textlog.h"
#include "fields/ctrldatetime.h"
#include "fields/ctrlevent.h"
#include "fields/ctrlnumber.h"
#include "shell/accessiblenames.h"
#include "shell/displaytexts.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/nameorder.h"
#include "storage/textlookup.h"
#include "ui_editrecorddlg.h"
#include "workspace/formbook.h"

#include <QCompleter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QStringListModel>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <limits>

namespace {
const QString recordEditorKeyPattern = QStringLiteral("s%1_%2");
const QString recordEditorNamePattern = QStringLiteral("%1__%2__%3");
const QString recordEditorRecId = QStringLiteral("recId");
constexpr int recordEditorKeySeq = 0;
constexpr int recordEditorSpacerWidth = 20;

QString recordEditorClass(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

// An event's value is an object text whose keys come in no fixed order: its fields are compared.
bool recordEditorSameValue(int type, const QString& value, const QString& original)
{
    if (type != Enums::FT_Event || value == original)
        return value == original;
    const QJsonDocument shown = QJsonDocument::fromJson(value.toUtf8());
    const QJsonDocument held = QJsonDocument::fromJson(original.toUtf8());
    return shown.isObject() && held.isObject() && shown.object() == held.object();
}
} // namespace

editRecordDlg::editRecordDlg(formBook* parent, QString iniPath, QString bookName)
    : sizeSavingDialog(parent), bookName(bookName), ui(new Ui::editRecordDlg), form(parent)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // The form's 400 x 300 stays when no size is stored.
    restoreSize(iniPath, false, false);
    setWindowTitle(TextLookup::tr("Editing record"));
    ui->tabWidget->setTabText(0, TextLookup::tr("Detail"));
    ui->ctrl_Save->setText(TextLookup::tr("Save"));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &editRecordDlg::saveClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

editRecordDlg::~editRecordDlg()
{
    delete ui;
}

void editRecordDlg::clearEditors()
{
    // From the end: a layout that gives up its first item moves every other one.
    for (int i = ui->gridLayout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = ui->gridLayout->takeAt(i);
        delete item->widget();
        delete item;
    }
    if (linkTextModel)
        linkTextModel->deleteLater();
    linkTextModel = nullptr;
    keyEditor = nullptr;
    rows.clear();
    refusedBoxes.clear();
}

void editRecordDlg::openRecord(int recId, QMap<int, omField*> fields, int fieldSeq, int selStart, int selEnd,
    const QList<QPair<int, omField*>>& samePlace)
{
    rows.clear();
    isRefused = false;
    this->recId = recId;
    // The fields in the order the pane shows them: each further field of a place below the first.
    QHash<int, QList<omField*>> belowByPlace;
    for (const QPair<int, omField*>& shared : samePlace)
        belowByPlace[shared.first].append(shared.second);
    QList<QPair<int, omField*>> shown;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        shown.append({ it.key(), it.value() });
        for (omField* below : belowByPlace.value(it.key()))
            shown.append({ it.key(), below });
    }
    int row = 0;
    bool hasTextField = false;
    for (const QPair<int, omField*>& entry : qAsConst(shown)) {
        const int seq = entry.first;
        omField* field = entry.second;
        QWidget* editor = buildEditors(field, seq, fieldSeq, selStart, selEnd);
        if (seq == recordEditorKeySeq) {
            keyEditor = editor;
            if (fieldSeq == -1) {
                QTimer::singleShot(focusDelayMs, editor, [editor]() {
                    editor->setFocus();
                    if (auto* line = qobject_cast<QLineEdit*>(editor))
                        line->selectAll();
                });
            }
        }
        auto* label = new QLabel(this);
        // A header is the book's text: markup in it is shown as it stands.
        label->setTextFormat(Qt::PlainText);
        label->setText(field->name);
        // A field without a header shows only its editor.
        if (field->name.isEmpty())
            label->setMaximumWidth(0);
        ui->gridLayout->addWidget(label, row, 0);
        ui->gridLayout->addWidget(editor, row, 1);
        ++row;
        AccessibleNames::nameWithParts(editor,
            field->name.isEmpty()
                ? (seq == recordEditorKeySeq ? TextLookup::tr("Key text") : fieldTypeName(field->type))
                : field->name);
        rows.append({ seq, field->type, editor, storedValue(field) });
        hasTextField = hasTextField || field->type == Enums::FT_Text;
    }
    // Without a text field to take the spare height, the rows stay at the top.
    if (!hasTextField) {
        ui->gridLayout->addItem(
            new QSpacerItem(recordEditorSpacerWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0, 1, 2);
    }
    if (usefulFunctions* utility = usefulFunctions::instance())
        utility->styleLayout(ui->vl_Main);
}

QWidget* editRecordDlg::buildEditors(omField* field, int seq, int fieldSeq, int selStart, int selEnd)
{
    const QString type = QString::number(field->type);
    const QString sequence = QString::number(seq);
    switch (field->type) {
    case Enums::FT_Text: {
        auto* edit = new QPlainTextEdit(this);
        edit->setObjectName(recordEditorNamePattern.arg(QStringLiteral("QPlainTextEdit"), type, sequence));
        edit->setWordWrapMode(wrapModeFor(field->value));
        edit->setPlainText(field->value);
        if (selStart != -1 && selEnd != -1 && seq == fieldSeq) {
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(selStart);
            cursor.setPosition(selEnd, QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
            QTimer::singleShot(focusDelayMs, edit, [edit]() { edit->setFocus(); });
        }
        connect(edit, &QPlainTextEdit::textChanged, this, &editRecordDlg::refusedTextEdited);
        return edit;
    }
    case Enums::FT_Number:
        return new ctrlNumber(this, field->value);
    case Enums::FT_DateTime:
        return new ctrlDateTime(this, field->value);
    case Enums::FT_Event:
        if (auto* event = dynamic_cast<omEventField*>(field)) {
            auto* editor = new ctrlEvent(this, event);
            connect(static_cast<QPlainTextEdit*>(editor->commentBox()), &QPlainTextEdit::textChanged, this,
                &editRecordDlg::refusedTextEdited);
            return editor;
        }
        break;
    default:
        break;
    }
    // Strings, links, tags and any type without an editor of its own are edited as one line.
    auto* edit = new QLineEdit(this);
    edit->setObjectName(recordEditorNamePattern.arg(QStringLiteral("QLineEdit"), type, sequence));
    // A line edit keeps 32,767 characters unless told otherwise: a longer value would be cut, and saved so.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setText(field->value);
    if (field->type == Enums::FT_Link) {
        // One list of the book's key texts serves every link field of the record.
        if (!linkTextModel)
            linkTextModel = new QStringListModel(linkTexts(), this);
        auto* completer = new QCompleter(linkTextModel, this);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        edit->setCompleter(completer);
        connect(edit, &QObject::destroyed, completer, &QObject::deleteLater);
    } else if (field->type == Enums::FT_Tags) {
        if (field->value.isEmpty()) {
            const QString tag = TextLookup::tr("tag");
            edit->setPlaceholderText(tag + QStringLiteral("1, ") + tag + QStringLiteral("2"));
        }
    } else {
        // A long value shows its beginning.
        edit->setCursorPosition(0);
        if (seq == recordEditorKeySeq)
            connect(edit, &QLineEdit::textEdited, this, &editRecordDlg::keyTextEdited);
    }
    connect(edit, &QLineEdit::textEdited, this, &editRecordDlg::refusedTextEdited);
    return edit;
}

QStringList editRecordDlg::linkTexts() const
{
    // Offered in the order of names, as a link's list in the record pane offers them; the tree keeps its own.
    QStringList texts = form ? form->recordKeyTexts() : QStringList();
    NameOrder::sort(texts);
    return texts;
}

QString editRecordDlg::storedValue(const omField* field)
{
    if (const auto* event = dynamic_cast<const omEventField*>(field))
        return ctrlEvent::storedValues(*event);
    return field->type == Enums::FT_Link ? field->value.trimmed() : field->value;
}

QString editRecordDlg::sentValue(int type, QWidget* editor)
{
    const QString value = fieldValue(editor);
    return type == Enums::FT_Link ? value.trimmed() : value;
}

QString editRecordDlg::fieldValue(QWidget* editor)
{
    const QString cls = recordEditorClass(editor);
    if (cls == QLatin1String("QLineEdit"))
        return static_cast<QLineEdit*>(editor)->text();
    if (cls == QLatin1String("QPlainTextEdit"))
        return static_cast<QPlainTextEdit*>(editor)->toPlainText();
    if (cls == QLatin1String("ctrlDateTime"))
        return static_cast<ctrlDateTime*>(editor)->value();
    if (cls == QLatin1String("ctrlEvent"))
        return static_cast<ctrlEvent*>(editor)->values();
    if (cls == QLatin1String("ctrlNumber"))
        return static_cast<ctrlNumber*>(editor)->value();
    return QString();
}

QWidget* editRecordDlg::valueBox(QWidget* editor)
{
    if (auto* number = qobject_cast<ctrlNumber*>(editor))
        return number->valueBox();
    if (auto* event = qobject_cast<ctrlEvent*>(editor))
        return event->commentBox();
    return editor;
}

bool editRecordDlg::holdsRecordSeparators(const QString& value)
{
    return value.contains(RequestPayload::rowSeparator) || value.contains(RequestPayload::itemSeparator);
}

void editRecordDlg::updateMark(QWidget* box, const QString& text)
{
    const bool refused = holdsRecordSeparators(text);
    if (!refused && refusedBoxes.remove(box))
        box->setToolTip(QString());
    const bool blankKey = box == keyEditor && text.trimmed().isEmpty();
    if (usefulFunctions* utility = usefulFunctions::instance())
        utility->setInvalidStyle(box, blankKey || (refused && refusedBoxes.contains(box)));
}

void editRecordDlg::keyTextEdited(QString text)
{
    if (keyEditor)
        updateMark(keyEditor, text);
}

void editRecordDlg::refusedTextEdited()
{
    auto* box = qobject_cast<QWidget*>(sender());
    if (!box || box == keyEditor || !refusedBoxes.contains(box))
        return;
    if (auto* line = qobject_cast<QLineEdit*>(box))
        updateMark(box, line->text());
    else if (auto* text = qobject_cast<QPlainTextEdit*>(box))
        updateMark(box, text->toPlainText());
}

void editRecordDlg::saveClicked()
{
    eventsChanged = false;
    QHash<QString, QString> payload;
    QString key;
    QWidget* firstRefused = nullptr;
    int firstRefusedSeq = 0;
    // A save names a field by its place and type, which two fields of an older host's book may share.
    QHash<QString, int> namesakes;
    for (const Row& row : qAsConst(rows))
        ++namesakes[recordEditorKeyPattern.arg(row.seq).arg(row.type)];
    bool isShared = false;
    for (const Row& row : qAsConst(rows)) {
        const int seq = row.seq;
        const int type = row.type;
        if (type == Enums::FT_Event)
            eventsChanged = true;
        // A typed time that cannot be read would leave the event without its reminder: the user is told.
        if (auto* event = qobject_cast<ctrlEvent*>(row.editor); event && event->unreadableTime()) {
            QWidget* box = event->unreadableTime();
            box->setToolTip(TextLookup::tr("Type the time as hours and minutes, such as 9:30"));
            if (!firstRefused || seq < firstRefusedSeq) {
                firstRefused = box;
                firstRefusedSeq = seq;
            }
            continue;
        }
        const QString value = sentValue(type, row.editor);
        if (seq == recordEditorKeySeq) {
            if (value.trimmed().isEmpty()) {
                if (usefulFunctions* utility = usefulFunctions::instance())
                    utility->setInvalidStyle(keyEditor, true);
                return;
            }
            key = value;
        }
        // The record text is read back by cutting at its separators: such a value would lose its rest at the
        // next save, here and at every peer, so it is refused rather than stored.
        if (holdsRecordSeparators(value)) {
            QWidget* box = valueBox(row.editor);
            refusedBoxes.insert(box);
            box->setToolTip(TextLookup::tr("A value may not contain the separators %1 or %2")
                                .arg(RequestPayload::rowSeparator, RequestPayload::itemSeparator));
            if (usefulFunctions* utility = usefulFunctions::instance())
                utility->setInvalidStyle(box, true);
            if (!firstRefused || seq < firstRefusedSeq) {
                firstRefused = box;
                firstRefusedSeq = seq;
            }
            continue;
        }
        // Only what differs from the book's value, which an editor gives back unchanged while the user leaves it
        // alone: the other fields may have been changed meanwhile by another user of the book, whose values a save
        // of the editor's old ones would undo.
        if (recordEditorSameValue(type, value, row.original))
            continue;
        const QString name = recordEditorKeyPattern.arg(seq).arg(type);
        isShared = isShared || namesakes.value(name) > 1;
        payload.insert(name, value);
    }
    if (firstRefused) {
        firstRefused->setFocus();
        QToolTip::showText(
            firstRefused->mapToGlobal(QPoint(0, firstRefused->height())), firstRefused->toolTip(), firstRefused);
        return;
    }
    // Such a save would land in both fields, or in one the user did not change: nothing is sent, the editor stays.
    if (isShared) {
        tell(TextLookup::tr("The record was not saved.") + QLatin1Char('\n')
            + TextLookup::tr("Two fields of the record share one place; a new field in the record gives each a place "
                             "of its own"));
        return;
    }
    keyValue = key;
    payload.insert(recordEditorRecId, QString::number(recId));
    if (!fieldsLayout.isEmpty())
        payload.insert(RecordLayout::saveKey, fieldsLayout);
    emit RequestData(Enums::RC_SaveRecord, usefulFunctions::hashToJson(payload).toUtf8());
}

void editRecordDlg::tell(const QString& text)
{
    if (form && form->mainWindow)
        form->services.showMessage(text, WindowServices::WarningMessage, this);
}

void editRecordDlg::onSaveResult(QString answer)
{
    onSaveResult(BookAnswer(Enums::RC_SaveRecord, answer));
}

void editRecordDlg::onSaveResult(const BookAnswer& answer)
{
    if (!answer.isObject())
        return;
    const QJsonObject& object = answer.object();
    const QJsonValue status = object.value(QLatin1String("status"));
    if (status.isDouble() && status.toDouble() == 0) {
        isRefused = false;
        emit SaveSuccess(recId, keyValue, eventsChanged);
        accept();
        return;
    }
    // The editor stays open with the user's values; the user is told why they were not stored.
    isRefused = true;
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isUndefined())
        writeTextLog(bookName, error.toString());
    QString text = TextLookup::tr("The record was not saved.");
    if (object.value(RecordLayout::changedKey).toBool())
        text = TextLookup::tr("The record was changed by another user. Your changes were not saved; the record is "
                              "shown again when you close the editor.");
    else if (!error.toString().isEmpty())
        text += QLatin1Char('\n') + error.toString();
    tell(text);
}
