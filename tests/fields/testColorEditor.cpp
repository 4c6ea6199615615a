/*
 * Sends key presses and mouse clicks to the colour editor and its popup table, then checks that
 * the line's text, the editor's colorName and the line's style sheet agree. Typing goes straight
 * to the line, presetting goes through SetColorOrClear, and picking goes through openPicker, after
 * which the table reports by its SetColor signal. Each test builds its own editor or table, so no
 * colour passes from one test to the next; the program, made before the first test, is the one
 * shared object.
 */
#include "fields/ctrlcolor.h"
#include "fields/ctrlcolorpicker.h"
#include "tests/support/editorprogram.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

// The colour editor and the colour table: colour texts to colours and back, typing, presetting and picking.
class TestColorEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditorProgram> program;

    // Widgets are found by object name; if the editor names its line otherwise, this returns null
    // and the tests that dereference it crash.
    static QLineEdit* line(ctrlColor& editor) { return editor.findChild<QLineEdit*>(QStringLiteral("lineColor")); }
    static QString background(const QString& colour) { return styleLineEdit(Theme::blue, colour); }
    static ctrlColorPicker* openPicker(ctrlColor& editor)
    {
        QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("obj_Color")), Qt::LeftButton);
        return editor.findChild<ctrlColorPicker*>();
    }

private slots:
    void initTestCase() { program = std::make_unique<EditorProgram>(); }

    void typedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("colour");
        QTest::newRow("six digits") << "#12abEF"
                                    << "#12abEF"
                                    << "#12abef";
        QTest::newRow("three digits") << "#abc"
                                      << "#abc"
                                      << "#aabbcc";
        // Keys arrive one by one: at "#abc" the colour becomes #aabbcc, then "d" makes a text that
        // names no colour, and the one read before stays.
        QTest::newRow("four digits keep the last colour") << "#abcd"
                                                          << "#abcd"
                                                          << "#aabbcc";
        QTest::newRow("five digits keep the last colour") << "#abcde"
                                                          << "#abcde"
                                                          << "#aabbcc";
        QTest::newRow("no hash is no colour") << "abc"
                                              << "abc"
                                              << "";
        // The colour changes twice on the way, to #112233 at three digits and to #123456 at six;
        // the 7 does not enter the line.
        QTest::newRow("a seventh digit is refused") << "#1234567"
                                                    << "#123456"
                                                    << "#123456";
        QTest::newRow("a second hash is refused") << "##12"
                                                  << "#12"
                                                  << "";
        QTest::newRow("other letters are refused") << "#ggg"
                                                   << "#"
                                                   << "";
    }
    void typedText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, colour);
        ctrlColor editor(nullptr);
        QTest::keyClicks(line(editor), typed);
        QFETCH(QString, shown);
        QCOMPARE(line(editor)->text(), shown);
        QCOMPARE(editor.colorName, colour);
        // The line has no sheet of its own until a colour is read or the text emptied.
        QCOMPARE(line(editor)->styleSheet(), colour.isEmpty() ? QString() : background(colour));
    }

    void deletingTheTextClearsTheColour()
    {
        ctrlColor editor(nullptr);
        QTest::keyClicks(line(editor), QStringLiteral("#abc"));
        line(editor)->selectAll();
        QTest::keyClick(line(editor), Qt::Key_Backspace);
        QCOMPARE(editor.colorName, QString());
        QCOMPARE(line(editor)->styleSheet(), background(QString()));
    }

    void preset_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("upper case") << QColor(QStringLiteral("#FF0000")) << "#ff0000";
        QTest::newRow("stored header colour") << QColor(QStringLiteral("#c0ffee")) << "#c0ffee";
        QTest::newRow("no colour") << QColor() << "";
        // A QColor made from "#12" is invalid, just as QColor() is, so this row and the one before
        // it both ask for clearing.
        QTest::newRow("text that names none") << QColor(QStringLiteral("#12")) << "";
    }
    void preset()
    {
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        ctrlColor editor(nullptr);
        // A typed colour, #112233, comes first, so the rows without a colour prove that the old
        // text, name and sheet are removed, not that they were empty from the start.
        QTest::keyClicks(line(editor), QStringLiteral("#123"));
        editor.SetColorOrClear(colour);
        QCOMPARE(line(editor)->text(), text);
        QCOMPARE(editor.colorName, text);
        QCOMPARE(line(editor)->styleSheet(), background(text));
    }

    void theStylingOfADialogLeavesTheColour()
    {
        QWidget dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* editor = new ctrlColor(&dialog);
        layout->addWidget(editor);
        editor->SetColorOrClear(QColor(Qt::red));
        // Styling has to run after the colour is set: only then does the check show that the
        // line's own sheet survives a pass over the dialog's layout.
        program->utility->styleLayout(layout);
        QCOMPARE(line(*editor)->styleSheet(), background(QStringLiteral("#ff0000")));
    }

    void table()
    {
        ctrlColorPicker picker(nullptr);
        auto* cells = picker.findChild<QTableWidget*>(QStringLiteral("tableColor"));
        QCOMPARE(cells->rowCount(), 6);
        QCOMPARE(cells->columnCount(), 12);
        QCOMPARE(picker.size(), QSize(290, 146));
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 12; ++column) {
                const QColor colour = cells->item(row, column)->background().color();
                QCOMPARE(colour.hslHue(), column == 0 ? 0 : 28 * column);
                QCOMPARE(colour.hslSaturation(), 255);
                // Lightness climbs by 11 a row, from 175 in row 0 to 230 in row 5, while the hue
                // climbs by 28 a column up to 308.
                QCOMPARE(colour.lightness(), 175 + 11 * row);
                QVERIFY(cells->item(row, column)->text().isEmpty());
            }
        }
        // HSL lightness is the mean of the largest and the smallest channel: (255 + 95) / 2 = 175
        // for this corner and (255 + 205) / 2 = 230 for the one in the last row.
        QCOMPARE(cells->item(0, 0)->background().color().name(), QStringLiteral("#ff5f5f"));
        QCOMPARE(cells->item(5, 0)->background().color().name(), QStringLiteral("#ffcdcd"));
    }

    void pickingACellSetsItsColourAndClosesTheTable()
    {
        QWidget window;
        auto* editor = new ctrlColor(&window);
        window.show();
        // QPointer turns null when the picker is destroyed, which lets the last check see that
        // closing also deletes it.
        QPointer<ctrlColorPicker> picker = openPicker(*editor);
        QVERIFY(picker && picker->isVisible());
        QVERIFY(picker->windowFlags() & Qt::Popup);
        auto* cells = picker->findChild<QTableWidget*>(QStringLiteral("tableColor"));
        QSignalSpy chosen(picker.data(), &ctrlColorPicker::SetColor);
        const QRect cell = cells->visualItemRect(cells->item(0, 0));
        // visualItemRect() answers in viewport coordinates, so the click has to go to the viewport
        // and not to the table itself.
        QTest::mouseClick(cells->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(line(*editor)->text(), QStringLiteral("#ff5f5f"));
        QCOMPARE(editor->colorName, QStringLiteral("#ff5f5f"));
        QTRY_VERIFY(picker.isNull());
    }

    void closingTheTableChoosesNothing()
    {
        QWidget window;
        auto* editor = new ctrlColor(&window);
        window.show();
        editor->SetColorOrClear(QColor(QStringLiteral("#123456")));
        QPointer<ctrlColorPicker> picker = openPicker(*editor);
        QSignalSpy chosen(picker.data(), &ctrlColorPicker::SetColor);
        picker->close();
        QTRY_VERIFY(picker.isNull());
        QCOMPARE(chosen.count(), 0);
        QCOMPARE(editor->colorName, QStringLiteral("#123456"));
    }

    void tablePlacement()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* editor = new ctrlColor(&window);
        layout->addWidget(editor);
        window.resize(300, editor->sizeHint().height());
        auto* button = editor->findChild<QPushButton*>(QStringLiteral("obj_Color"));

        window.move(area.left() + 100, area.top() + 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ctrlColorPicker* below = openPicker(*editor);
        const QPoint buttonCorner = button->mapToGlobal(QPoint(button->width(), button->height()));
        // QRect::right() is left + width - 1, so a picker 290 wide at x 100 reports 389; adding 1
        // gives the edge 390, which can be compared with the button's, give or take a pixel.
        QVERIFY2(qAbs(below->geometry().right() + 1 - buttonCorner.x()) <= 1, "right edges line up");
        QVERIFY(below->y() >= editor->mapToGlobal(QPoint(0, 0)).y());
        below->close();

        // About ten pixels are left below the editor, far less than the table's height of 146, so
        // it has to open upwards.
        window.move(area.left() + 100, area.bottom() - editor->height() - 10);
        // The window system may carry out a move later, so the new position is awaited before the
        // picker is opened against it.
        QTRY_VERIFY(window.y() > area.bottom() - 200);
        ctrlColorPicker* above = openPicker(*editor);
        QVERIFY2(above->geometry().bottom() <= editor->mapToGlobal(QPoint(0, 0)).y(), "opens above the editor");
        above->close();
    }
};

// The moc output is included below because the Q_OBJECT class is declared in a source file and not
// in a header.
QTEST_MAIN(TestColorEditor)
#include "testColorEditor.moc"
