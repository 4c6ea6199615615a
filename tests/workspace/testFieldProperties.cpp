/*
 * Drives the real properties dialog with fields built in memory, with no book behind it. Each test
 * goes through run(), which shows the dialog, lets the test inspect or edit it, presses Save if it
 * is still open, and returns the values of the SaveProp signal together with whether the dialog
 * deleted itself. Most checks then compare that result with the values the field held. The
 * interface language is shared by the tests through the program object, so a test that changes it
 * sets it back to English.
 */
#include "bookstore/omfield.h"
#include "fields/ctrlcolor.h"
#include "tests/support/editorprogram.h"
#include "workspace/modalfieldprop.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>
#include <memory>

using PropertyHash = QHash<QString, QString>;
// The alias is needed because the comma in QHash<QString, QString> would split the macro's
// argument in two.
Q_DECLARE_METATYPE(PropertyHash)

// The field properties dialog: the rows it shows per field type, what it sends on Save, and that what it
// sends reads back into the same dialog.
class TestFieldProperties : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditorProgram> program;

    // The outcome of one dialog. The numbers start at -1 so that a dialog that sent nothing
    // differs from one that sent 0, which is a valid seq.
    struct Sent
    {
        int recId = -1;
        int type = -1;
        int seq = -1;
        PropertyHash hash;
        // Counts the SaveProp signals: 1 after a save, 0 after a cancel, and more than 1 if a save
        // were sent twice.
        int count = 0;
        // True once the dialog object no longer exists, not merely when it is hidden.
        bool gone = false;
    };

    // Opens the dialog on a field, lets the test act on it, and returns what Save or Cancel sent.
    template<typename Act> static Sent run(omField* field, int recId, int seq, Act act)
    {
        // Lives on this stack frame and is filled by the connected lambda through a reference. The
        // connection has the dialog as its sender, so it ends when the dialog is deleted.
        Sent sent;
        // The QPointer turns null when the dialog is deleted, which is how the code below can tell
        // an open dialog from one that has gone.
        QPointer<modalFieldProp> dialog = new modalFieldProp(nullptr, recId, seq, field);
        QObject::connect(
            dialog.data(), &modalFieldProp::SaveProp, [&sent](int r, Enums::FieldType t, int s, PropertyHash h) {
                // Replaces the whole struct. The right side is built first, so count + 1 still
                // uses the previous count.
                sent = { r, int(t), s, h, sent.count + 1, false };
            });
        dialog->show();
        // A failed check inside act returns from that lambda only. The dialog is still saved and
        // waited for, so a failure leaves no window open for the next test.
        act(dialog.data());
        // A dialog the test has closed is deleted later, not at once.
        if (dialog && dialog->isVisible())
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ctrl_Save")), Qt::LeftButton);
        // The dialog deletes itself once closed.
        sent.gone = QTest::qWaitFor([&dialog]() { return dialog.isNull(); });
        return sent;
    }

    template<typename T> static T* part(QWidget* dialog, const char* name)
    {
        return EditorProgram::part<T>(dialog, name);
    }

    // Repeat and units are codes: repeat 2 is monthly and 3 yearly, unit 1 is hours and 2 days.
    // They are stored unchecked, so tests can pass codes the dialog has no entry for. The dialog
    // gets only a raw pointer, so the caller keeps the field alive until run() returns.
    static std::unique_ptr<omEventField> event(int repeat, int remindIn, int remindUnit, int actual, int actualUnit)
    {
        auto field = std::make_unique<omEventField>(QStringLiteral("Due"), QString());
        field->repeat = repeat;
        field->remindIn = remindIn;
        field->remindInUnit = remindUnit;
        field->actual = actual;
        field->actualUnit = actualUnit;
        return field;
    }

private slots:
    // Kept for the whole run, since it also owns the translator through which tests change the
    // language.
    void initTestCase() { program = std::make_unique<EditorProgram>(); }

    void onlyHeaderAndColourForFieldsOtherThanEvents_data()
    {
        QTest::addColumn<int>("type");
        // The type code serves as the row's name, so a failure tells which kind of field it
        // concerns.
        for (int type : { 1, 2, 3, 4, 5, 6 })
            QTest::newRow(qPrintable(QString::number(type))) << type;
    }
    void onlyHeaderAndColourForFieldsOtherThanEvents()
    {
        QFETCH(int, type);
        std::unique_ptr<omField> field(omField::create(type));
        field->name = QStringLiteral("Price");
        field->color = QStringLiteral("#aabbcc");
        const Sent sent = run(field.get(), 7, 2, [](modalFieldProp* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Field properties"));
            QVERIFY(part<QLabel>(dialog, "labelHeader")->isVisible());
            QVERIFY(part<QLabel>(dialog, "labelColor")->isVisible());
            QVERIFY(dialog->findChild<ctrlColor*>()->isVisible());
            // The rows for other field types exist in the dialog but are hidden, so they can be
            // found by name and must report that they are not visible.
            for (const char* name : { "labelRepeat", "boxRepeat", "labelRemind", "spinRemind", "boxRemindUnit",
                     "labelActual", "spinActual", "boxActualUnit", "labelNumberResult", "boxNumberResult" })
                QVERIFY2(!part<QWidget>(dialog, name)->isVisible(), name);
            QCOMPARE(part<QLineEdit>(dialog, "editHeader")->text(), QStringLiteral("Price"));
        });
        QCOMPARE(sent.count, 1);
        QVERIFY(sent.gone);
        // The record id and seq given to the dialog come back unchanged, so the receiver knows
        // which field to update.
        QCOMPARE(sent.recId, 7);
        QCOMPARE(sent.type, type);
        QCOMPARE(sent.seq, 2);
        // The whole hash is compared, not single keys, so a hidden row that still sent its value,
        // such as "repeat", would fail the test.
        PropertyHash expected { { QStringLiteral("name"), QStringLiteral("Price") },
            { QStringLiteral("color"), QStringLiteral("#aabbcc") } };
        // The number field's result kind is sent as its only code.
        if (type == Enums::FT_Number)
            expected.insert(QStringLiteral("result"), QStringLiteral("0"));
        QCOMPARE(sent.hash, expected);
    }

    void eventPropertiesShownAndSent()
    {
        // Reads as monthly, remind 15 hours before, actual for 3 days. All five numbers differ
        // from the defaults of a fresh row or from each other enough to show a mixed-up widget.
        const auto field = event(2, 15, 1, 3, 2);
        const Sent sent = run(field.get(), 9, 4, [](modalFieldProp* dialog) {
            QCOMPARE(part<QComboBox>(dialog, "boxRepeat")->currentText(), QStringLiteral("monthly"));
            QCOMPARE(part<QSpinBox>(dialog, "spinRemind")->value(), 15);
            QCOMPARE(part<QComboBox>(dialog, "boxRemindUnit")->currentText(), QStringLiteral("hours"));
            QCOMPARE(part<QSpinBox>(dialog, "spinActual")->value(), 3);
            QCOMPARE(part<QComboBox>(dialog, "boxActualUnit")->currentText(), QStringLiteral("days"));
            QVERIFY(!part<QWidget>(dialog, "boxNumberResult")->isVisible());
        });
        // A field without a colour still sends the key with an empty value, because two hashes are
        // equal only if they have the same keys.
        const PropertyHash expected { { QStringLiteral("name"), QStringLiteral("Due") },
            { QStringLiteral("color"), QString() }, { QStringLiteral("repeat"), QStringLiteral("2") },
            { QStringLiteral("remindIn"), QStringLiteral("15") },
            { QStringLiteral("remindInUnit"), QStringLiteral("1") }, { QStringLiteral("actual"), QStringLiteral("3") },
            { QStringLiteral("actualUnit"), QStringLiteral("2") } };
        QCOMPARE(sent.hash, expected);
    }

    void storedValuesOutsideTheWidgets()
    {
        // A code without entry shows the first entry and a number outside the range its nearest bound.
        const auto field = event(9, 150, 5, 0, -1);
        // Saves without touching anything, so what comes back is what the widgets made of the
        // stored values: repeat 9 and unit 5 become 0, 150 becomes 99, actual 0 becomes 1 and its
        // unit -1 becomes 0.
        const Sent sent = run(field.get(), 9, 4, [](modalFieldProp*) {});
        QCOMPARE(sent.hash.value(QStringLiteral("repeat")), QStringLiteral("0"));
        QCOMPARE(sent.hash.value(QStringLiteral("remindIn")), QStringLiteral("99"));
        QCOMPARE(sent.hash.value(QStringLiteral("remindInUnit")), QStringLiteral("0"));
        QCOMPARE(sent.hash.value(QStringLiteral("actual")), QStringLiteral("1"));
        QCOMPARE(sent.hash.value(QStringLiteral("actualUnit")), QStringLiteral("0"));
    }

    void editedProperties()
    {
        omStringField field(QStringLiteral("Old"));
        const Sent sent = run(&field, 1, 0, [](modalFieldProp* dialog) {
            QLineEdit* header = part<QLineEdit>(dialog, "editHeader");
            // With the old text selected the typed text replaces it instead of being added to
            // "Old".
            header->selectAll();
            // The spaces at both ends are typed on purpose: the name sent is "New header",
            // trimmed.
            QTest::keyClicks(header, QStringLiteral("  New header  "));
            auto* colour = dialog->findChild<QLineEdit*>(QStringLiteral("lineColor"));
            // The short form is typed to see it widened: each digit is doubled, so "#0f0" is sent
            // as "#00ff00".
            QTest::keyClicks(colour, QStringLiteral("#0f0"));
            // No more than 64 characters can be typed.
            QLineEdit* scratch = part<QLineEdit>(dialog, "editHeader");
            QCOMPARE(scratch->maxLength(), 64);
        });
        QCOMPARE(sent.seq, 0);
        QCOMPARE(sent.hash.value(QStringLiteral("name")), QStringLiteral("New header"));
        QCOMPARE(sent.hash.value(QStringLiteral("color")), QStringLiteral("#00ff00"));
    }

    // The two ranges start differently: a reminder may be 0, while the actual period is at least
    // 1.
    void spinBoxBounds()
    {
        const auto field = event(0, 5, 0, 5, 0);
        run(field.get(), 1, 1, [](modalFieldProp* dialog) {
            QSpinBox* remind = part<QSpinBox>(dialog, "spinRemind");
            QSpinBox* actual = part<QSpinBox>(dialog, "spinActual");
            // QSpinBox brings a value outside its range to the nearest bound, so -4 becomes 0
            // here, and 0 becomes 1 in the other box.
            remind->setValue(-4);
            actual->setValue(0);
            QCOMPARE(remind->value(), 0);
            QCOMPARE(actual->value(), 1);
        });
    }

    void cancelSendsNothingAndTheDialogGoes()
    {
        omStringField field(QStringLiteral("Name"));
        // The click closes the dialog, so run() finds it no longer visible and does not press
        // Save.
        const Sent sent = run(&field, 1, 1, [](modalFieldProp* dialog) {
            QTest::mouseClick(part<QPushButton>(dialog, "ctrl_Cancel"), Qt::LeftButton);
        });
        QCOMPARE(sent.count, 0);
        QVERIFY(sent.gone);
        // Closing the window itself must act like Cancel: nothing sent, and the dialog deleted.
        const Sent closed = run(&field, 1, 1, [](modalFieldProp* dialog) { dialog->close(); });
        QCOMPARE(closed.count, 0);
        QVERIFY(closed.gone);
    }

    void propertiesReadBackUnchanged_data()
    {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("remindIn");
        QTest::addColumn<int>("remindUnit");
        QTest::addColumn<int>("actual");
        QTest::addColumn<int>("actualUnit");
        QTest::addColumn<QString>("colour");
        // This row holds the lowest values and the monthly row the highest numbers, 99, so both
        // ends of the ranges survive the round trip unclamped.
        QTest::newRow("once, minutes") << 0 << 0 << 0 << 1 << 0 << "";
        QTest::newRow("daily, hours") << 1 << 30 << 1 << 12 << 1 << "#ff5f5f";
        QTest::newRow("monthly, days") << 2 << 99 << 2 << 99 << 2 << "#123456";
        QTest::newRow("yearly, mixed") << 3 << 7 << 2 << 2 << 0 << "#ffcdcd";
    }
    void propertiesReadBackUnchanged()
    {
        QFETCH(int, repeat);
        QFETCH(int, remindIn);
        QFETCH(int, remindUnit);
        QFETCH(int, actual);
        QFETCH(int, actualUnit);
        QFETCH(QString, colour);
        auto field = event(repeat, remindIn, remindUnit, actual, actualUnit);
        field->color = colour;
        // Nothing is edited, so any difference from the row's values comes from the dialog's own
        // reading and sending.
        const Sent first = run(field.get(), 5, 3, [](modalFieldProp*) {});
        // Store what was sent the way the book keeps it, and open the dialog again on it.
        auto stored = std::make_unique<omEventField>(first.hash.value(QStringLiteral("name")));
        stored->color = first.hash.value(QStringLiteral("color"));
        stored->repeat = first.hash.value(QStringLiteral("repeat")).toInt();
        stored->remindIn = first.hash.value(QStringLiteral("remindIn")).toInt();
        stored->remindInUnit = first.hash.value(QStringLiteral("remindInUnit")).toInt();
        stored->actual = first.hash.value(QStringLiteral("actual")).toInt();
        stored->actualUnit = first.hash.value(QStringLiteral("actualUnit")).toInt();
        // Compares the rebuilt field with the row itself. Comparing only the two hashes would miss
        // a value the dialog changes the same way each time.
        QCOMPARE(stored->repeat, repeat);
        QCOMPARE(stored->remindIn, remindIn);
        QCOMPARE(stored->remindInUnit, remindUnit);
        QCOMPARE(stored->actual, actual);
        QCOMPARE(stored->actualUnit, actualUnit);
        QCOMPARE(stored->color, colour);
        // Saving the rebuilt field again must send the same hash, so repeated saves do not make a
        // field drift.
        const Sent second = run(stored.get(), 5, 3, [](modalFieldProp*) {});
        QCOMPARE(second.hash, first.hash);
    }

    void russianTexts()
    {
        // Set before the dialog is created, so its texts are Russian from the start.
        program->translator.currentLanguage = QStringLiteral("ru");
        const auto field = event(3, 1, 2, 1, 1);
        run(field.get(), 1, 1, [](modalFieldProp* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Свойства поля"));
            QCOMPARE(part<QComboBox>(dialog, "boxRepeat")->currentText(), QStringLiteral("ежегодно"));
            // "Напомнить за 1 день".
            QCOMPARE(part<QComboBox>(dialog, "boxRemindUnit")->currentText(), QStringLiteral("день"));
        });
        // Reached even when a check in the lambda fails, since that leaves only the lambda, so the
        // following tests see English again.
        program->translator.currentLanguage = QStringLiteral("en");
    }

    // The unit words agree with the number before them, as the dialog opens and as the user types another number.
    void unitWordsAgreeWithTheNumber_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("units");
        const auto row = [](const char* language, int count, QStringList units) {
            QTest::addRow("%s %d", language, count) << QString::fromLatin1(language) << count << units;
        };
        const QStringList one { "minute", "hour", "day" };
        const QStringList many { "minutes", "hours", "days" };
        // English has two forms, and 11 and 21 take the plural like 2, unlike the Russian rows for
        // the same numbers.
        for (int count : { 2, 5, 11, 21, 22 })
            row("en", count, many);
        row("en", 1, one);
        // Russian has three forms, chosen by the last digits: 1 and 21 share the first, 2 and 22
        // the second, and 5, 11 and 0 the third. The 11 and 21 rows catch a rule that looks only
        // at the last digit or only at the number 1.
        row("ru", 1, { "минуту", "час", "день" });
        row("ru", 2, { "минуты", "часа", "дня" });
        row("ru", 5, { "минут", "часов", "дней" });
        row("ru", 11, { "минут", "часов", "дней" });
        row("ru", 21, { "минуту", "час", "день" });
        row("ru", 22, { "минуты", "часа", "дня" });
        row("ru", 0, { "минут", "часов", "дней" });
    }
    void unitWordsAgreeWithTheNumber()
    {
        QFETCH(QString, language);
        QFETCH(int, count);
        QFETCH(QStringList, units);
        program->translator.currentLanguage = language;
        // Reads all entries of the box, not just the chosen one, because the words not selected
        // must change with the number too.
        const auto unitsOf = [](QComboBox* box) {
            QStringList texts;
            for (int i = 0; i < box->count(); ++i)
                texts << box->itemText(i);
            return texts;
        };
        // Opened on a field that holds the number; only the reminder may be 0.
        const auto shown = event(0, count, 1, qMax(count, 1), 2);
        run(shown.get(), 1, 1, [&](modalFieldProp* dialog) {
            QCOMPARE(unitsOf(part<QComboBox>(dialog, "boxRemindUnit")), units);
            // The field was opened with unit code 1, so the second word must be selected.
            // Rewording the entries may not move the selection.
            QCOMPARE(part<QComboBox>(dialog, "boxRemindUnit")->currentText(), units.at(1));
            // For 0 the actual period was raised to 1, so its words follow another number than the
            // one in the row.
            if (count > 0)
                QCOMPARE(unitsOf(part<QComboBox>(dialog, "boxActualUnit")), units);
        });
        // The number typed over another one.
        const auto typed = event(0, 7, 0, 7, 0);
        // Starts from 7, which no row uses, so typing the row's number is a real change in each
        // case.
        const Sent sent = run(typed.get(), 1, 1, [&](modalFieldProp* dialog) {
            for (const char* name : { "spinRemind", "spinActual" }) {
                QSpinBox* spin = part<QSpinBox>(dialog, name);
                spin->setFocus();
                // Typed digits replace the 7. Without the selection, typing 2 would add a digit to
                // it instead.
                spin->selectAll();
                QTest::keyClicks(spin, QString::number(count));
            }
            QCOMPARE(unitsOf(part<QComboBox>(dialog, "boxRemindUnit")), units);
            // The actual box does not go below 1, so a typed 0 is not its value and the words are
            // not compared.
            if (count > 0)
                QCOMPARE(unitsOf(part<QComboBox>(dialog, "boxActualUnit")), units);
            // The box keeps a width that shows each of its words whole.
            for (const char* name : { "boxRemindUnit", "boxActualUnit" }) {
                QComboBox* box = part<QComboBox>(dialog, name);
                QStyleOptionComboBox option;
                option.initFrom(box);
                // Asks the style for the part of the box left for text, without frame and arrow,
                // and measures each word against it. Words may grow with the number, for example
                // from "hour" to "hours".
                const QRect text
                    = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
                for (const QString& unit : unitsOf(box))
                    QVERIFY2(box->fontMetrics().horizontalAdvance(unit) <= text.width(), qPrintable(unit));
            }
        });
        program->translator.currentLanguage = QStringLiteral("en");
        // The typed number is sent although Enter was never pressed, so Save takes what stands in
        // the box.
        QCOMPARE(sent.hash.value(QStringLiteral("remindIn")), QString::number(count));
    }
};

QTEST_MAIN(TestFieldProperties)
#include "testFieldProperties.moc"
