/*
 * Lets the user edit one field's header and colour, and an event field's repeat kind, reminder and
 * end, and reports the result as a signal. The constructor sets the texts, copies the field's
 * values into the controls through loadValues and measures the unit boxes last, once the style is
 * applied. Each choice in a box carries its code as item data, and that code is what saveClicked
 * reads back. The field itself is not changed: the new values leave as texts in a hash, along with
 * the record id, type and sequence the dialog was opened with.
 */
#include "modalfieldprop.h"
#include "bookstore/omfield.h"
#include "fields/ctrlcolor.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalfieldprop.h"

#include <QColor>
#include <QComboBox>
#include <QKeySequence>
#include <QSpinBox>

namespace {
// The number field's result kind has no codes yet: the hidden box always stands at its first entry.
const QString fieldPropNoResult = QStringLiteral("0");

// The units of the reminder's and the end's boxes, in the order of their codes.
const TextFunc::Unit fieldPropUnits[] = { TextFunc::Minutes, TextFunc::Hours, TextFunc::Days };

// Each text's position in the list becomes its code, so the order of the texts must follow the
// codes.
void fieldPropFill(QComboBox* box, const QStringList& texts, int selected)
{
    box->clear();
    for (int code = 0; code < texts.size(); ++code)
        box->addItem(texts.at(code), code);
    // A code outside the list is not found and falls back to the first entry: 7 among four texts
    // selects row 0.
    const int row = box->findData(selected);
    box->setCurrentIndex(row >= 0 ? row : 0);
}

// Renames the entries in place, so the selection and the codes stay. The box may hold no more
// entries than fieldPropUnits, which is indexed by the same number.
void fieldPropNameUnits(QComboBox* box, const TextFunc& words, int count)
{
    for (int code = 0; code < box->count(); ++code)
        box->setItemText(code, words.unitWord(QString(), fieldPropUnits[code], count));
}

// The unit words agree with the number before them, and change with it.
void fieldPropFollowCount(QComboBox* box, QSpinBox* spin, const TextFunc& words, int selected)
{
    QStringList units;
    // The first words are formed from the number now in the spin box, so its value is best set
    // before this call, as loadValues does.
    for (const TextFunc::Unit unit : fieldPropUnits)
        units << words.unitWord(QString(), unit, spin->value());
    fieldPropFill(box, units, selected);
    // The lambda keeps a reference to words, so the object passed in must outlive the use of the
    // spin box; loadValues passes the dialog's own member. With the box as context, the connection
    // ends when the box is destroyed.
    QObject::connect(spin, qOverload<int>(&QSpinBox::valueChanged), box,
        [box, &words](int count) { fieldPropNameUnits(box, words, count); });
}

// The box takes the width of its widest forms as its style draws them, so that it neither cuts a longer form nor
// jumps as the number is typed.
void fieldPropKeepWidth(QComboBox* box, const QSpinBox* spin, const TextFunc& words)
{
    // Under this policy the size hint follows the current texts; the measuring below depends on
    // that.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    int widest = 0;
    // A count of each form the languages' words take.
    for (const int count : { 0, 1, 2, 5 }) {
        fieldPropNameUnits(box, words, count);
        widest = qMax(widest, box->sizeHint().width());
    }
    box->setMinimumWidth(widest);
    // The loop leaves the words for a count of 5 in the box, so those for the real number are put
    // back.
    fieldPropNameUnits(box, words, spin->value());
}
} // namespace

modalFieldProp::modalFieldProp(QWidget* parent, int recId, int seq, omField* field)
    : QDialog(parent), ui(new Ui::modalFieldProp), type(field->type), recId(recId), seq(seq)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // Closing the dialog deletes it, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // Must come before the colour editor is named, as that name is taken from the label's
    // translated text.
    retranslate();

    colorEditor = new ctrlColor(this);
    ui->gridProp->addWidget(colorEditor, 1, 1);
    AccessibleNames::nameWithParts(colorEditor, AccessibleNames::ofLabel(ui->labelColor->text()));
    ui->editHeader->setText(field->name);
    ui->editHeader->setFocus();
    // An empty text, and one that names no colour, preset no colour.
    colorEditor->SetColorOrClear(field->color.isEmpty() ? QColor() : QColor(field->color));
    loadValues(field);

    // Setting a button's text replaces its shortcut, so the shortcut is given after retranslate
    // has set the text.
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalFieldProp::saveClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    adjustSize();
    if (usefulFunctions* utility = usefulFunctions::instance())
        utility->styleLayout(ui->vl_Main);
    // Measured in the styles just given.
    if (type == Enums::FT_Event) {
        fieldPropKeepWidth(ui->boxRemindUnit, ui->spinRemind, words);
        fieldPropKeepWidth(ui->boxActualUnit, ui->spinActual, words);
    }
}

modalFieldProp::~modalFieldProp()
{
    delete ui;
}

// Covers the fixed texts only; the repeat kinds and the unit words are put in by loadValues.
void modalFieldProp::retranslate()
{
    setWindowTitle(TextLookup::tr("Field properties"));
    ui->tabWidget->setTabText(0, TextLookup::tr("Properties"));
    ui->labelHeader->setText(TextLookup::tr("Header"));
    ui->labelColor->setText(TextLookup::tr("Color"));
    ui->labelRepeat->setText(TextLookup::tr("Repeat"));
    ui->labelRemind->setText(TextLookup::tr("Remind in"));
    ui->labelActual->setText(TextLookup::tr("Actual"));
    ui->labelNumberResult->setText(TextLookup::tr("Result"));
    ui->ctrl_Save->setText(TextLookup::tr("Save"));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    AccessibleNames::bind(ui->labelHeader, ui->editHeader);
    AccessibleNames::bind(ui->labelRepeat, ui->boxRepeat);
    AccessibleNames::bind(ui->labelRemind, ui->spinRemind);
    // One label serves two controls: the spin box is bound to it, and the unit box takes its
    // accessible name from the label's text.
    AccessibleNames::nameWithParts(ui->boxRemindUnit, AccessibleNames::ofLabel(ui->labelRemind->text()));
    AccessibleNames::bind(ui->labelActual, ui->spinActual);
    AccessibleNames::nameWithParts(ui->boxActualUnit, AccessibleNames::ofLabel(ui->labelActual->text()));
    AccessibleNames::bind(ui->labelNumberResult, ui->boxNumberResult);
}

void modalFieldProp::loadValues(omField* field)
{
    // Both the type and the actual class must say event. Otherwise the event controls are hidden
    // and none of them is filled.
    auto* event = field->type == Enums::FT_Event ? dynamic_cast<omEventField*>(field) : nullptr;
    if (event) {
        // The codes follow this order: 0 is no repeat, 1 daily, 2 monthly and 3 yearly.
        fieldPropFill(ui->boxRepeat,
            { TextLookup::tr("no"), TextLookup::tr("daily"), TextLookup::tr("monthly"), TextLookup::tr("yearly") },
            event->repeat);
        ui->spinActual->setValue(event->actual);
        fieldPropFollowCount(ui->boxActualUnit, ui->spinActual, words, event->actualUnit);
        ui->spinRemind->setValue(event->remindIn);
        fieldPropFollowCount(ui->boxRemindUnit, ui->spinRemind, words, event->remindInUnit);
    } else {
        for (QWidget* widget : { static_cast<QWidget*>(ui->labelRepeat), static_cast<QWidget*>(ui->boxRepeat),
                 static_cast<QWidget*>(ui->labelRemind), static_cast<QWidget*>(ui->spinRemind),
                 static_cast<QWidget*>(ui->boxRemindUnit), static_cast<QWidget*>(ui->labelActual),
                 static_cast<QWidget*>(ui->spinActual), static_cast<QWidget*>(ui->boxActualUnit) })
            widget->hide();
    }
    // Hidden for number fields too; saveClicked sends a fixed result for those and does not read
    // this box.
    ui->labelNumberResult->hide();
    ui->boxNumberResult->hide();
    // The spare frame holds nothing for any type; shown it would read as a missing part.
    ui->frame->hide();
}

void modalFieldProp::saveClicked()
{
    QHash<QString, QString> hash;
    // Spaces around the header are dropped, so a header of spaces alone is sent as an empty one.
    hash.insert(QStringLiteral("name"), ui->editHeader->text().trimmed());
    hash.insert(QStringLiteral("color"), colorEditor->colorName);
    if (type == Enums::FT_Event) {
        // Numbers travel as decimal texts because the hash holds only strings: the choice
        // "monthly" is sent as "2".
        hash.insert(QStringLiteral("repeat"), QString::number(ui->boxRepeat->currentData().toInt()));
        hash.insert(QStringLiteral("remindIn"), QString::number(ui->spinRemind->value()));
        hash.insert(QStringLiteral("remindInUnit"), QString::number(ui->boxRemindUnit->currentData().toInt()));
        hash.insert(QStringLiteral("actual"), QString::number(ui->spinActual->value()));
        hash.insert(QStringLiteral("actualUnit"), QString::number(ui->boxActualUnit->currentData().toInt()));
    } else if (type == Enums::FT_Number) {
        hash.insert(QStringLiteral("result"), fieldPropNoResult);
    }
    // The signal goes out before accept, which closes the dialog and thereby marks it for
    // deletion.
    emit SaveProp(recId, Enums::FieldType(type), seq, hash);
    accept();
}
