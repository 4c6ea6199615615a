/*
 * Builds the Qt style-sheet text for the program's widgets in a blue and a grey theme. Small
 * helpers turn colours into gradients, these into border and background declarations, and those
 * into rules, which the public functions join into one string per kind of control. Nothing is kept
 * between calls and no widget is touched: the caller gets a string to apply. The order of the
 * rules counts, since of two equally specific rules the later one wins. Push and tool buttons are
 * styled by the prefix of their object name, so renaming a button can change its look.
 */
#include "stylesheets.h"

#include <QStringList>
#include <initializer_list>
#include <utility>

namespace {

using Stops = std::initializer_list<std::pair<const char*, const char*>>;

// A top-to-bottom gradient (or left-to-right with horizontal) written with its stops, position first.
QString sheetGradient(Stops stops, bool horizontal = false)
{
    QStringList parts;
    // Stops { "0", "#418dec" }, { "1", "#2b70c4" } become "stop: 0 #418dec, stop: 1 #2b70c4", and
    // with x2 at 0 and y2 at 1 the gradient runs downwards. Positions are text and go in
    // unchecked, so they must be written in rising order between 0 and 1.
    for (const auto& stop : stops)
        parts.append(QStringLiteral("stop: %1 %2").arg(QLatin1String(stop.first), QLatin1String(stop.second)));
    return QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: %1, y2: %2, %3)")
        .arg(horizontal ? QLatin1String("1") : QLatin1String("0"), horizontal ? QLatin1String("0") : QLatin1String("1"),
            parts.join(QLatin1String(", ")));
}

// The body is put between the braces as it is. Bodies are made by joining declarations, so each
// piece has to end with its own semicolon, or it runs into the next one and the rule cannot be
// parsed.
QString sheetRule(const QString& selector, const QString& body)
{
    return selector + QLatin1String(" {") + body + QLatin1String("}\n");
}

// Colours of one theme by role.
struct SheetColours
{
    const char* field;
    // Also the normal background of text browsers, not only that of disabled or read-only fields.
    const char* fieldDisabled;
    // In both themes the top and left are darker than the right and bottom, which makes a field
    // look sunk into the window.
    const char* frameTopLeft;
    const char* frameRightBottom;
    const char* selectedText;
    const char* label;
    const char* labelDisabled;
    const char* window;
    // In the blue theme darker than the window, so the parts of a dialog stand out; in the grey
    // theme the same colour as the window.
    const char* dialogArea;
    // Eight digits put the alpha first: 0x66 is 102 of 255, so 40 percent of the window colour
    // covers what lies below.
    const char* translucent;
    // Serves as the background of every other tree row and also as the line at the right edge of
    // each tree item.
    const char* treeAlternate;
};

// The strings fill the fields by position alone, and all are of one type, so the compiler does not
// notice a swap. A field added to or moved within SheetColours needs the same change in both
// tables.
constexpr SheetColours sheetBlueColours { "#f6ffff", "#e8f2fc", "#c5cdd6", "#ffffff", "#f6ffff", "#667f95", "#93b0ca",
    "#e2ecf7", "#c7d8ed", "#66e2ecf7", "#f0f8f8" };
constexpr SheetColours sheetGreyColours { "#f6f6f6", "#f0f0f0", "#c0c0c0", "#fff", "#f6f6f6", "#555", "#aaa", "#d6d6d6",
    "#d6d6d6", "#66d6d6d6", "#efefef" };

// Two themes are known: whatever number Theme::isBlue refuses gets the grey colours. The tables
// are constants that live as long as the program, so the returned reference and the pointers in it
// stay valid.
const SheetColours& sheetColours(int theme)
{
    return Theme::isBlue(theme) ? sheetBlueColours : sheetGreyColours;
}

// The same in both themes for scroll areas and checked "radio_ccc" buttons; drop-down lists use it
// in the grey theme only.
constexpr char sheetPaper[] = "#f4f0df";
constexpr char sheetPaperBorder[] = "#858379";
constexpr char sheetTopCorners[] = "border-top-left-radius: 1px; border-top-right-radius: 1px; ";

// Takes no theme: selected rows have the same blue gradient in the grey theme too, where
// selectedText is likewise light enough to read on it.
QString sheetSelection()
{
    return sheetGradient({ { "0", "#418dec" }, { "1", "#2b70c4" } });
}

// The blue "panel" and the grey "bar panel" play the same part in the raised bar.
QString sheetBarPanel(int theme)
{
    if (Theme::isBlue(theme))
        return sheetGradient({ { "0", "#eaf5ff" }, { "0.3", "#e2ecf7" }, { "1", "#d4dee7" } });
    return sheetGradient({ { "0", "#f0f0f0" }, { "0.3", "#e6e6e6" }, { "1", "#c9c9c9" } });
}

// In the blue theme buttons share the gradient of the raised bar; in the grey theme they have a
// lighter one of their own, so that they stand out from it.
QString sheetButtonPanel(int theme)
{
    if (Theme::isBlue(theme))
        return sheetBarPanel(theme);
    return sheetGradient({ { "0", "#f9f9f9" }, { "0.4", "#eeeeee" }, { "1", "#d9d9d9" } });
}

// A dark edge at the top that quickly turns lighter reads as a shadow falling into the control.
// This is what makes it look pushed in, since the normal panels start with their lightest colour
// at the top.
QString sheetPanelPressed(int theme)
{
    if (Theme::isBlue(theme))
        return sheetGradient({ { "0", "#b8c0c7" }, { "0.15", "#dce5ed" }, { "0.4", "#d4dde5" }, { "1", "#b8c0c7" } });
    return sheetGradient(
        { { "0", "#888888" }, { "0.1", "#cccccc" }, { "0.2", "#dddddd" }, { "0.5", "#cccccc" }, { "1", "#bbbbbb" } });
}

QString sheetMainButtonGradient(int theme)
{
    if (Theme::isBlue(theme))
        return sheetGradient({ { "0", "#d6e9ff" }, { "0.4", "#c7d8ed" }, { "1", "#b6c6d9" } });
    return sheetGradient({ { "0", "#f3f3f3" }, { "0.5", "#c9c9c9" }, { "1", "#b9b9b9" } });
}

QString sheetMainButtonPressedGradient(int theme)
{
    if (Theme::isBlue(theme))
        return sheetGradient({ { "0", "#a2b1c1" }, { "0.1", "#c2d4e7" }, { "0.5", "#b3c2d5" }, { "1", "#a2b1c1" } });
    return sheetGradient(
        { { "0", "#666666" }, { "0.1", "#aaaaaa" }, { "0.2", "#bbbbbb" }, { "0.5", "#aaaaaa" }, { "1", "#999999" } });
}

// Sets width, style and colour of one side. The brush may be a plain colour or a whole gradient,
// as a Qt border takes either.
QString sheetSide(const char* side, const QString& brush)
{
    return QStringLiteral("border-%1: 1px solid %2; ").arg(QLatin1String(side), brush);
}

// Changes the colour only and relies on a rule for the control's normal state having given the
// side its width and style. Used for pressed and checked states, where a changed width would move
// the contents.
QString sheetSideColour(const char* side, const QString& brush)
{
    return QStringLiteral("border-%1-color: %2; ").arg(QLatin1String(side), brush);
}

QString sheetBackground(const QString& brush)
{
    return QStringLiteral("background: %1; ").arg(brush);
}

QString sheetFieldFrame(int theme)
{
    const SheetColours& c = sheetColours(theme);
    // The shorthand for all four sides has to come first: the right and bottom sides then replace
    // their part of it. Put last, it would paint them in the top-left colour again. The second
    // colour fills both places marked %2.
    return QStringLiteral("border-radius: 1px; border: 1px solid %1; border-right: 1px solid %2; "
                          "border-bottom: 1px solid %2; ")
        .arg(QLatin1String(c.frameTopLeft), QLatin1String(c.frameRightBottom));
}

// The keyboard's place: the borders of a focused control in one strong colour, over whatever its state draws
// (each rule follows the others of its control, so it wins over their borders too); their widths stay, so that
// nothing moves.
QString sheetFocus(int theme, const QString& selectors)
{
    return sheetRule(selectors,
        QStringLiteral("border-color: %1; ")
            .arg(Theme::isBlue(theme) ? QLatin1String("#1f5fa8") : QLatin1String("#3c3c3c")));
}

QString sheetRaisedBarBorders(int theme)
{
    if (Theme::isBlue(theme))
        return sheetSide("top", QStringLiteral("#f6ffff")) + sheetSide("right", QStringLiteral("#d4dee7"))
            + sheetSide("bottom", QStringLiteral("#c9d3db"))
            + sheetSide("left", sheetGradient({ { "0", "#f6ffff" }, { "0.5", "#eaf5ff" }, { "1", "#d4dee7" } }));
    return sheetSide("top", QStringLiteral("#f6f6f6"))
        + sheetSide("right", sheetGradient({ { "0", "#e6e6e6" }, { "0.5", "#c6c6c6" }, { "1", "#c3c3c3" } }))
        + sheetSide("bottom", QStringLiteral("#c6c6c6"))
        + sheetSide("left", sheetGradient({ { "0", "#f9f9f9" }, { "1", "#d6d6d6" } }));
}

QString sheetRaisedBar(int theme)
{
    return sheetRaisedBarBorders(theme) + sheetBackground(sheetBarPanel(theme));
}

// Kept apart from the background because the combo box combines these borders with a background of
// its own when its value is invalid.
QString sheetButtonBorders(int theme)
{
    if (Theme::isBlue(theme))
        return sheetSide("top", QStringLiteral("#e9f3fd"))
            + sheetSide("right", sheetGradient({ { "0", "#f6ffff" }, { "0.5", "#ccc" }, { "1", "#ddd" } }))
            + sheetSide("bottom", QStringLiteral("#d8e1eb"))
            + sheetSide("left", sheetGradient({ { "0", "#e9f1f1" }, { "0.5", "#e9f1f1" }, { "1", "#ddd" } }));
    return sheetSide("top", QStringLiteral("#ffffff"))
        + sheetSide("right", sheetGradient({ { "0", "#f6f6f6" }, { "0.5", "#ccc" }, { "1", "#ddd" } }))
        + sheetSide("bottom", QStringLiteral("#ccc"))
        + sheetSide("left", sheetGradient({ { "0", "#f9f9f9" }, { "0.5", "#f9f9f9" }, { "1", "#ddd" } }));
}

QString sheetButton(int theme)
{
    return sheetButtonBorders(theme) + sheetBackground(sheetButtonPanel(theme));
}

// The left and right sides turn transparent rather than disappear, so their pixel of width stays
// and the text does not shift sideways.
QString sheetButtonPressedBorders(int theme, const char* bottom = nullptr)
{
    const bool blue = Theme::isBlue(theme);
    const QString top = blue ? QStringLiteral("#b8c0c7") : QStringLiteral("#888888");
    // A given bottom colour wins in both themes. Without one, blue repeats its top colour,
    // #b8c0c7, and grey takes the lighter #bbbbbb.
    const QString bottomColour = bottom ? QString::fromLatin1(bottom) : blue ? top : QStringLiteral("#bbbbbb");
    return sheetSideColour("top", top) + sheetSideColour("bottom", bottomColour)
        + sheetSideColour("left", QStringLiteral("transparent"))
        + sheetSideColour("right", QStringLiteral("transparent"));
}

QString sheetButtonPressed(int theme, const char* bottom = nullptr)
{
    return sheetButtonPressedBorders(theme, bottom) + sheetBackground(sheetPanelPressed(theme));
}

// Gives the main buttons their borders and background together. leftMiddle replaces the middle
// stop of the left border and counts in the blue theme only; the grey theme ignores it. Null means
// the usual #d1e3f9.
QString sheetMainButtonBevel(int theme, const char* leftMiddle = nullptr)
{
    if (Theme::isBlue(theme))
        return sheetSide("top", QStringLiteral("#e7efef")) + sheetSide("right", QStringLiteral("#b6c6d9"))
            + sheetSide("bottom", QStringLiteral("#acbccd"))
            + sheetSide("left",
                sheetGradient(
                    { { "0", "#e9f1f1" }, { "0.5", leftMiddle ? leftMiddle : "#d1e3f9" }, { "1", "#b6c6d9" } }))
            + sheetBackground(sheetMainButtonGradient(theme));
    return sheetSide("top", QStringLiteral("#f3f3f3"))
        + sheetSide("right", sheetGradient({ { "0", "#d3d3d3" }, { "0.6", "#a9a9a9" }, { "1", "#bbbbbb" } }))
        + sheetSide("bottom", QStringLiteral("#b9b9b9"))
        + sheetSide("left", sheetGradient({ { "0", "#f3f3f3" }, { "1", "#d0d0d0" } }))
        + sheetBackground(sheetMainButtonGradient(theme));
}

QString sheetMainButtonPressedBorders(int theme)
{
    if (Theme::isBlue(theme))
        return sheetSideColour("top", QStringLiteral("#8e9ca9")) + sheetSideColour("bottom", QStringLiteral("#a2b1c1"))
            + sheetSideColour("left", QStringLiteral("transparent"))
            + sheetSideColour("right", QStringLiteral("transparent"));
    // The left and right sides are written in full here, with width and style. The result matches
    // colouring alone, as the grey bevel already has solid sides one pixel wide.
    return sheetSideColour("top", QStringLiteral("#666666")) + sheetSideColour("bottom", QStringLiteral("#999999"))
        + sheetSide("left", QStringLiteral("transparent")) + sheetSide("right", QStringLiteral("transparent"));
}

QString sheetMainButtonPressed(int theme)
{
    return QStringLiteral("color: #000000; ") + sheetMainButtonPressedBorders(theme)
        + sheetBackground(sheetMainButtonPressedGradient(theme));
}

// The "ctrl_" push-button rules, for the given selector (the button itself, or named dialog buttons).
QString sheetCtrlButton(int theme, const QStringList& selectors)
{
    const bool blue = Theme::isBlue(theme);
    // A state belongs to a single selector, not to the whole comma list, so it is added to each
    // one before joining: two selectors A and B with ":pressed" give "A:pressed, B:pressed". Added
    // after joining, it would leave A without a state, and A would look pressed at all times.
    auto with = [&selectors](const char* state) {
        QStringList list;
        for (const QString& selector : selectors)
            list.append(selector + QLatin1String(state));
        return list.join(QLatin1String(", "));
    };
    QString sheet;
    sheet += sheetRule(with(""),
        sheetMainButtonBevel(theme)
            + (blue ? QStringLiteral("padding: 2px 12px 5px 12px; ") : QStringLiteral("padding: 3px 12px 4px 12px; "))
            + QStringLiteral("min-height: 19px; color: #444444; ")
            + (blue ? QString::fromLatin1(sheetTopCorners) : QStringLiteral("border-radius: 1px; ")));
    // The text sinks by one pixel while the button keeps its height: in blue the top and bottom
    // padding go from 2 + 5 to 3 + 4, in grey from 3 + 4 to 4 + 3. A change to one of these
    // paddings needs the matching change in the normal rule above.
    sheet += sheetRule(with(":pressed"),
        sheetMainButtonPressed(theme)
            + (blue ? QStringLiteral("padding: 3px 12px 4px 12px; ") : QStringLiteral("padding: 4px 12px 3px 12px; ")));
    sheet
        += sheetRule(with(":disabled"), blue ? QStringLiteral("color: #93b0ca; ") : QStringLiteral("color: #aaaaaa; "));
    // Has to stay last: the focus rule is as specific as the pressed rule, and only its place lets
    // its border colour show on a button that is both.
    return sheet + sheetFocus(theme, with(":focus"));
}

// Two backgrounds, normal and disabled or read-only, of the argument sheets.
struct SheetFieldBackgrounds
{
    QString normal;
    QString disabled;
};

SheetFieldBackgrounds sheetFieldBackgrounds(int theme, bool invalid)
{
    // The invalid colour fills both places, so a field that is disabled or read-only still shows
    // that its value is wrong.
    if (invalid)
        return { QString::fromLatin1(Theme::invalidBackground), QString::fromLatin1(Theme::invalidBackground) };
    const SheetColours& c = sheetColours(theme);
    return { QString::fromLatin1(c.field), QString::fromLatin1(c.fieldDisabled) };
}

} // namespace

// Makes the sheet for the application as a whole: the font, scroll bars, the dialog buttons known
// by name, the selected item of drop-downs and, in the blue theme, menus. The rules name widget
// types, so they reach widgets that have no sheet of their own; a widget's own sheet takes
// precedence over this one where both set the same property.
QString styleApplication(int theme)
{
    const bool blue = Theme::isBlue(theme);
    QString sheet;
    // FONT_SIZE, FONT_NAME and, in the next rule, FONT_P1 are placeholders that go out in the
    // returned text. They must be replaced with real values before Qt parses the sheet, because
    // "FONT_SIZEpt" is no valid size.
    sheet += sheetRule(QStringLiteral("QWidget"), QStringLiteral("font: FONT_SIZEpt \"FONT_NAME\"; "));
    sheet += sheetRule(QStringLiteral("QLabel#ll_"), QStringLiteral("font-size: FONT_P1pt; "));
    sheet += sheetRule(QStringLiteral("QScrollBar"),
        QStringLiteral("border-radius: 2px; margin: 0px; background: %1; ")
            .arg(QLatin1String(sheetColours(theme).field)));
    sheet += sheetRule(
        QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), QStringLiteral("background: transparent; "));
    // Without height the arrow buttons at the ends of a vertical bar vanish, leaving the handle
    // and the track.
    sheet += sheetRule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"), QStringLiteral("height: 0px; "));
    const char* radius = blue ? "2px" : "1px";
    const auto handle = [blue](bool horizontal) {
        return blue ? sheetGradient({ { "0", "#eaf5ff" }, { "0.4", "#dae5ed" }, { "1", "#c4cdd3" } }, horizontal)
                    : sheetGradient({ { "0", "#e9e9e9" }, { "0.4", "#dddddd" }, { "1", "#b9b9b9" } }, horizontal);
    };
    // The gradient runs across the bar, not along it: a vertical handle is shaded from left to
    // right and a horizontal one from top to bottom. So the two calls pass the opposite of what
    // the selector's name suggests. The minimum length of 40 pixels keeps the handle easy to grab
    // in a very long document.
    sheet += sheetRule(QStringLiteral("QScrollBar::handle:vertical"),
        QStringLiteral("border-radius: %1; min-height: 40px; background: %2; ")
            .arg(QLatin1String(radius), handle(true)));
    sheet += sheetRule(QStringLiteral("QScrollBar::handle:horizontal"),
        QStringLiteral("border-radius: %1; min-width: 40px; background: %2; ")
            .arg(QLatin1String(radius), handle(false)));
    // These names are styled from here, so a dialog button with one of them needs no sheet of its
    // own. Other names beginning with "ctrl_" get the same look through the push-button functions.
    sheet += sheetCtrlButton(theme,
        { QStringLiteral("QPushButton#ctrl_Ok"), QStringLiteral("QPushButton#ctrl_Save"),
            QStringLiteral("QPushButton#ctrl_Cancel"), QStringLiteral("QPushButton#ctrl_Close") });
    sheet += sheetRule(
        QStringLiteral("QToolButton::selected:item, QPushButton::selected:item"), QStringLiteral("outline: none; "));
    // Where the platform draws a drop-down's items as menu items, it takes one plain colour from the selection
    // brush, and a gradient has none (it comes out black): this rule has the sheet draw the selected item.
    sheet += sheetRule(QStringLiteral("QComboBox::item:selected"),
        QStringLiteral("background: %1; color: %2; ")
            .arg(sheetSelection(), QLatin1String(sheetColours(theme).selectedText)));
    // Menus are styled in the blue theme only; in the grey theme the sheet has no menu rules.
    if (blue) {
        // A template for a line that fades out at both ends. Its %1 is filled first, once per
        // colour, and the finished gradients then go into the separator's rule.
        const QString fade
            = QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 transparent, stop: 0.5 %1, "
                             "stop: 1 transparent)");
        sheet += sheetRule(QStringLiteral("QMenu"),
            QStringLiteral("padding: 1px; border-radius: 1px; border: 1px solid #ffffff; border-right-color: #636c76; "
                           "border-bottom-color: #636c76; "));
        sheet += sheetRule(QStringLiteral("QMenu::separator"),
            // A height, not a min- and max-height: with those the menu gives the separator its borders' two
            // pixels only, and the margins inside them leave nothing to draw.
            QStringLiteral("margin: 5px 0px 4px 0px; height: 0px; border-top: 1px solid %1; "
                           "border-bottom: 1px solid %2; ")
                .arg(fade.arg(QLatin1String("#c5cdd6")), fade.arg(QLatin1String("#ffffff"))));
        sheet += sheetRule(QStringLiteral("QMenu::item"),
            QStringLiteral("background: transparent; padding: 2px 2px 2px 24px; margin: 1px 16px 1px 2px; "));
        // The selected item has a border of one pixel and the plain one has none, so its left
        // padding is one less: 1 + 23 = 24. The text therefore stays in its column as the
        // selection moves over the items.
        sheet += sheetRule(QStringLiteral("QMenu::item:selected"),
            QStringLiteral("background: #d3e2f4; padding: 2px 2px 2px 23px; margin: 1px 16px 1px 2px; color: black; "
                           "border-radius: 2px; border: 1px solid #a4c9f6; "));
        sheet += sheetRule(QStringLiteral("QMenu::item:default"), QStringLiteral("font-weight: bold; "));
    }
    return sheet;
}

QString styleHeaderFrame(int theme)
{
    return sheetRule(QStringLiteral("QFrame"), QLatin1String(sheetTopCorners) + sheetRaisedBar(theme));
}

QString styleHeaderLabel(int theme)
{
    return sheetRule(QStringLiteral("QLabel"),
        QStringLiteral("font-weight: bold; ") + QLatin1String(sheetTopCorners) + sheetRaisedBar(theme));
}

QString styleLabel(int theme)
{
    const SheetColours& c = sheetColours(theme);
    return sheetRule(QStringLiteral("QLabel"),
               QStringLiteral("padding: 0px 1px 0px 1px; color: %1; ").arg(QLatin1String(c.label)))
        + sheetRule(
            QStringLiteral("QLabel:disabled"), QStringLiteral("color: %1; ").arg(QLatin1String(c.labelDisabled)));
}

// For text lying on a raised bar: without background and border of its own the label lets the
// bar's gradient show through. It needs both stated, because a sheet set on the bar may itself
// name QLabel.
QString styleBarText(int theme)
{
    return sheetRule(QStringLiteral("QLabel"),
        QStringLiteral("background: transparent; border: none; color: %1; ")
            .arg(QLatin1String(sheetColours(theme).label)));
}

QString styleListWidget(int theme, bool invalid)
{
    const SheetFieldBackgrounds bg = sheetFieldBackgrounds(theme, invalid);
    // The selected item is named both for the active and the inactive window, with the same
    // colours, so the selection does not turn pale when another window comes to the front. The
    // outline rules remove the dotted frame around the current item.
    return sheetRule(QStringLiteral("QListWidget"), sheetFieldFrame(theme) + sheetBackground(bg.normal))
        + sheetRule(
            QStringLiteral("QListWidget:disabled"), QStringLiteral("color: black; ") + sheetBackground(bg.disabled))
        + sheetRule(
            QStringLiteral("QListWidget::selected:item, QListView::selected:item"), QStringLiteral("outline: none; "))
        + sheetRule(QStringLiteral("QListView::item"), QStringLiteral("border-radius: 1px; padding: 2px 0px 2px 0px; "))
        + sheetRule(QStringLiteral("QListView::item:selected:active, QListView::item:selected:!active"),
            QStringLiteral("color: %1; ").arg(QLatin1String(sheetColours(theme).selectedText))
                + sheetBackground(sheetSelection()))
        + sheetFocus(theme, QStringLiteral("QListWidget:focus"));
}

QString styleTreeWidget(int theme)
{
    // "smartTree" is matched by the class name Qt's meta-object reports, so renaming that class
    // without changing the selectors here would take away its frame, disabled colours and focus
    // border without any error.
    const SheetColours& c = sheetColours(theme);
    // The book's record tree is a view of its own model, not a QTreeWidget, and shares the frame.
    return sheetRule(QStringLiteral("QTreeWidget, smartTree"),
               sheetFieldFrame(theme) + sheetBackground(QLatin1String(c.field)))
        + sheetRule(QStringLiteral("QTreeWidget:disabled, smartTree:disabled"),
            QStringLiteral("color: black; ") + sheetBackground(QLatin1String(c.fieldDisabled)))
        + sheetRule(QStringLiteral("QTreeView"),
            QStringLiteral("border-radius: 1px; alternate-background-color: %1; ").arg(QLatin1String(c.treeAlternate)))
        + sheetRule(QStringLiteral("QTreeView::item"),
            QStringLiteral("padding: 2px; border: none; border-right: 1px solid %1; ")
                .arg(QLatin1String(c.treeAlternate)))
        + sheetRule(QStringLiteral("QTreeView::item:selected"),
            QStringLiteral("color: %1; ").arg(QLatin1String(c.selectedText)) + sheetBackground(sheetSelection()))
        + sheetRule(QStringLiteral("QTreeView::selected:item"), QStringLiteral("outline: none; "))
        + sheetFocus(theme, QStringLiteral("QTreeWidget:focus, smartTree:focus"));
}

QString styleTableWidget(int theme)
{
    // The plain QTableView rule further down sets the background a second time, yet a disabled
    // table keeps its disabled colour: a selector with a state is more specific than one without,
    // and that counts before order. The focus rule carries a state as well and so wins over the
    // frame.
    const bool blue = Theme::isBlue(theme);
    const SheetColours& c = sheetColours(theme);
    // A table of a model of its own (the filter's hits) is framed as the item tables are.
    return sheetRule(QStringLiteral("QTableWidget, QTableView"),
               sheetFieldFrame(theme) + sheetBackground(QLatin1String(c.field)))
        + sheetRule(QStringLiteral("QTableWidget:disabled, QTableView:disabled"),
            QStringLiteral("color: black; ") + sheetBackground(QLatin1String(c.fieldDisabled)))
        + sheetRule(QStringLiteral("QHeaderView"), sheetBackground(QLatin1String(c.field)))
        + sheetRule(QStringLiteral("QHeaderView::section"),
            QStringLiteral("color: %1; padding: 1 4 1 4px; border: none; background: %2; ")
                .arg(QLatin1String(blue ? "#667f95" : "#666666"), QLatin1String(blue ? "#e2ecf7" : "#e3e3e3")))
        + sheetRule(QStringLiteral("QTableView"),
            sheetBackground(QLatin1String(c.field))
                + QStringLiteral("border-radius: 1px; alternate-background-color: %1; gridline-color: %2; ")
                      .arg(QLatin1String(blue ? "#f0f8f8" : "#eee"), QLatin1String(blue ? "#e5ecec" : "#e3e3e3")))
        + sheetRule(QStringLiteral("QTableView::item:selected"),
            QStringLiteral("border-radius: 1px; color: %1; ").arg(QLatin1String(c.selectedText))
                + sheetBackground(sheetSelection()))
        + sheetFocus(theme, QStringLiteral("QTableWidget:focus, QTableView:focus"));
}

QString styleTextBrowser(int theme)
{
    // The browser named "htmlDetail" loses frame and background, so it blends into whatever holds
    // it. Its rule wins because a selector with an object name is more specific than the bare
    // type.
    return sheetRule(QStringLiteral("QTextBrowser"),
               sheetFieldFrame(theme) + sheetBackground(QLatin1String(sheetColours(theme).fieldDisabled)))
        + sheetRule(
            QStringLiteral("QTextBrowser#htmlDetail"), QStringLiteral("border: none; background: transparent; "));
}

QString styleTextEdit(int theme, bool invalid)
{
    // The read-only look hangs on the property's value, which Qt looks at when it works out the
    // widget's style. After a later setReadOnly() the sheet may have to be applied again before
    // the new background shows.
    const SheetFieldBackgrounds bg = sheetFieldBackgrounds(theme, invalid);
    return sheetRule(QStringLiteral("QPlainTextEdit, QTextEdit"), sheetFieldFrame(theme) + sheetBackground(bg.normal))
        + sheetRule(QStringLiteral("QPlainTextEdit[readOnly=\"true\"], QTextEdit[readOnly=\"true\"]"),
            QStringLiteral("color: black; ") + sheetBackground(bg.disabled))
        + sheetFocus(theme, QStringLiteral("QPlainTextEdit:focus, QTextEdit:focus"));
}

QString styleLineEdit(int theme, const QString& background)
{
    SheetFieldBackgrounds bg = sheetFieldBackgrounds(theme, false);
    // A background given by the caller replaces both colours, so the line edit looks the same
    // whether it is editable, read-only or disabled. An empty string keeps the theme's pair. The
    // text goes into the sheet unchanged and must be a brush the style sheet understands, such as
    // "#ffffff" or a gradient.
    if (!background.isEmpty())
        bg = { background, background };
    return sheetRule(QStringLiteral("QLineEdit"),
               QStringLiteral("padding: 0px 1px 0px 2px; ") + sheetFieldFrame(theme) + sheetBackground(bg.normal))
        + sheetRule(QStringLiteral("QLineEdit:read-only, QLineEdit:disabled"),
            QStringLiteral("color: black; ") + sheetBackground(bg.disabled))
        + sheetFocus(theme, QStringLiteral("QLineEdit:focus"));
}

QString styleSpinBox(int theme, bool invalid)
{
    const SheetFieldBackgrounds bg = sheetFieldBackgrounds(theme, invalid);
    // Taking the width from the up and down buttons leaves a plain number field; the value can
    // still be changed with the keyboard and the mouse wheel. QDoubleSpinBox is listed each time
    // because it does not derive from QSpinBox.
    return sheetRule(QStringLiteral("QSpinBox, QDoubleSpinBox"),
               sheetFieldFrame(theme) + QStringLiteral("padding: 0px; ") + sheetBackground(bg.normal))
        + sheetRule(QStringLiteral("QSpinBox:disabled, QSpinBox:read-only, QDoubleSpinBox:disabled, "
                                   "QDoubleSpinBox:read-only"),
            QStringLiteral("color: #666; ") + sheetBackground(bg.disabled))
        + sheetRule(QStringLiteral("QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, "
                                   "QDoubleSpinBox::down-button"),
            QStringLiteral("width: 0px; border: none; "));
}

QString styleComboBox(int theme, bool invalid)
{
    const bool blue = Theme::isBlue(theme);
    // The box is drawn as a button, with a gradient that changes when its list opens. An invalid
    // value replaces both gradients with the one plain colour, so the warning stays visible while
    // the user picks another entry.
    const QString normal = invalid ? QString::fromLatin1(Theme::invalidBackground) : sheetButtonPanel(theme);
    const QString open = invalid ? QString::fromLatin1(Theme::invalidBackground) : sheetPanelPressed(theme);
    const QString disabledText = invalid ? QString::fromLatin1(Theme::invalidBackground) : QStringLiteral("#bbbbbb");
    // In the blue theme the padding goes from 0 + 2 to 1 + 1 when the list opens, so the text
    // sinks by one pixel and the box keeps its height. The open state recolours the borders only,
    // which works because the first rule has given all four sides their width.
    return sheetRule(QStringLiteral("QComboBox"),
               QStringLiteral("border-radius: 1px; ")
                   + (blue ? QStringLiteral("padding: 0px 0px 2px 4px; ")
                           // No negative top padding: the drop-down takes its height from the box's contents
                           // and would hide its last row behind a scroller.
                           : QStringLiteral("padding: 0px 0px 0px 4px; "))
                   + sheetButtonBorders(theme) + sheetBackground(normal))
        + sheetRule(QStringLiteral("QComboBox:on"),
            (blue ? QStringLiteral("padding: 1px 0px 1px 4px; ") : QStringLiteral("padding: 0px 0px 0px 4px; "))
                + sheetButtonPressedBorders(theme) + sheetBackground(open))
        + sheetRule(QStringLiteral("QComboBox:disabled"), QStringLiteral("color: %1; ").arg(disabledText))
        + sheetRule(QStringLiteral("QComboBox::drop-down"), QStringLiteral("width: 0px; border: none; "))
        + sheetRule(QStringLiteral("QComboBox QAbstractItemView"),
            QStringLiteral("border-radius: 1px; border: 1px solid %1; background: %2; selection-background-color: %3; ")
                .arg(QLatin1String(sheetPaperBorder), QLatin1String(blue ? "#ffffff" : sheetPaper), sheetSelection()))
        + sheetRule(QStringLiteral("QComboBox::selected:item"), QStringLiteral("outline: none; "))
        + sheetFocus(theme, QStringLiteral("QComboBox:focus"));
}

QString styleDateEdit(int theme)
{
    const bool blue = Theme::isBlue(theme);
    const SheetColours& c = sheetColours(theme);
    const QString dropBorder = blue ? QStringLiteral("#d4dee7")
                                    : sheetGradient({ { "0", "#f6f6f6" }, { "0.5", "#cccccc" }, { "1", "#dddddd" } });
    // In the drop-down's rule "border: none" has to stand before the right side: it clears all
    // four sides, and the one line between the button and the date is then drawn anew. The
    // calendar that pops up takes only its selection colour from here.
    return sheetRule(QStringLiteral("QDateEdit"), sheetFieldFrame(theme) + sheetBackground(QLatin1String(c.field)))
        + sheetRule(QStringLiteral("QDateEdit:disabled"),
            QStringLiteral("color: black; ") + sheetBackground(QLatin1String(c.fieldDisabled)))
        + sheetRule(QStringLiteral("QDateEdit::drop-down"),
            QStringLiteral("min-width: 51px; border: none; ") + sheetSide("right", dropBorder)
                + sheetBackground(sheetButtonPanel(theme)))
        + sheetRule(QStringLiteral("QDateEdit::drop-down:pressed"),
            sheetBackground(blue ? sheetPanelPressed(theme) : sheetMainButtonPressedGradient(theme)))
        + sheetRule(
            QStringLiteral("QDateEdit::down-arrow"), QStringLiteral("image: url(:/ctrl/img/ctrl/btn_down.png); "))
        + sheetRule(QStringLiteral("QDateEdit::down-arrow:disabled"),
            QStringLiteral("image: url(:/ctrl/img/ctrl/btn_down_dis.png); "))
        + sheetRule(QStringLiteral("QDateEdit QAbstractItemView"),
            QStringLiteral("selection-background-color: %1; ").arg(sheetSelection()))
        + sheetRule(QStringLiteral("QDateEdit::selected:item"), QStringLiteral("outline: none; "));
}

QString styleTimeEdit(int theme)
{
    // As with the spin boxes, the up and down buttons are given no width, which leaves a plain
    // time field inside the usual frame.
    return sheetRule(QStringLiteral("QTimeEdit"),
               sheetFieldFrame(theme) + QStringLiteral("padding: 0px; ")
                   + sheetBackground(QLatin1String(sheetColours(theme).field)))
        + sheetRule(QStringLiteral("QTimeEdit::up-button, QTimeEdit::down-button"),
            QStringLiteral("width: 0px; border: none; "));
}

QString styleTabWidget(int theme)
{
    const bool blue = Theme::isBlue(theme);
    const QString light = blue ? QStringLiteral("#ffffff") : QStringLiteral("#f6f6f6");
    const QString dark = blue ? QStringLiteral("#c5cdd6") : QStringLiteral("#c0c0c0");
    const QString window = QLatin1String(sheetColours(theme).window);
    // "qt_tabwidget_stackedwidget" is the name Qt itself gives the stack of pages inside a tab
    // widget, so it must be spelled exactly so. The grey theme also paints a page whose object
    // name is "tab".
    const QString pages = blue ? QStringLiteral("QWidget#qt_tabwidget_stackedwidget")
                               : QStringLiteral("QWidget#qt_tabwidget_stackedwidget, QWidget#tab");
    // The selected tab is made to look like one piece with its page: it takes the window colour,
    // has no bottom border, and the pane is moved up by one pixel to meet it. The other tabs start
    // one pixel lower in blue and two in grey, so the selected one stands taller. In grey it also
    // reaches one pixel over its neighbours; the rules for the first, last and only tab set that
    // back to zero at the ends of the bar, where there is no neighbour.
    return sheetRule(
               QStringLiteral("QTabWidget::selected:item, QTabBar::selected:item"), QStringLiteral("outline: none; "))
        + sheetRule(QStringLiteral("QTabWidget::pane"),
            QStringLiteral("border-radius: 1px; border-top: 1px solid %1; top: -1px; ").arg(light))
        + sheetRule(QStringLiteral("QTabBar::tab"),
            QLatin1String(sheetTopCorners)
                + (blue ? QStringLiteral("padding: 2px 6px 4px 6px; ") : QStringLiteral("padding: 1px 6px 1px 6px; "))
                + QStringLiteral("color: #000; min-width: 32px; margin-left: 0px; border-top: 1px solid %1; "
                                 "border-bottom: 1px solid %1; border-left: 1px solid %1; border-right: 1px solid %2; ")
                      .arg(light, dark))
        + sheetRule(QStringLiteral("QTabBar::tab:selected, QTabBar::tab:hover"), sheetBackground(window))
        + sheetRule(QStringLiteral("QTabBar::tab:selected"),
            QStringLiteral("border-bottom: 0px; margin-left: %1; margin-right: %1; ")
                .arg(blue ? QLatin1String("0px") : QLatin1String("-1px")))
        + sheetRule(QStringLiteral("QTabBar::tab:!selected"),
            QStringLiteral("color: %1; margin-top: %2; ")
                .arg(QLatin1String(blue ? "#667f95" : "#666666"), QLatin1String(blue ? "1px" : "2px")))
        + sheetRule(QStringLiteral("QTabBar::tab:first:selected"), QStringLiteral("margin-left: 0px; "))
        + sheetRule(QStringLiteral("QTabBar::tab:last:selected"), QStringLiteral("margin-right: 0px; "))
        + sheetRule(QStringLiteral("QTabBar::tab:only-one"),
            QStringLiteral("margin-top: 0px; margin-left: 0px; margin-right: 0px; "))
        + sheetRule(pages,
            QStringLiteral("border-radius: 1px; border-left: 1px solid %1; border-right: 1px solid %2; "
                           "border-bottom: 1px solid %2; ")
                    .arg(light, dark)
                + sheetBackground(window))
        + sheetFocus(theme, QStringLiteral("QTabBar::tab:focus"));
}

QString styleSplitter(int theme)
{
    // A handle is "vertical" when the splitter stacks its widgets one above the other, so its
    // height is the gap to grab: six pixels in blue, four in grey. The handle is transparent and
    // takes the look of what is behind it.
    return sheetRule(QStringLiteral("QSplitter::handle:vertical"),
               QStringLiteral("height: %1; ").arg(Theme::isBlue(theme) ? QLatin1String("6px") : QLatin1String("4px")))
        + sheetRule(QStringLiteral("QSplitter::handle"), QStringLiteral("background: transparent; "));
}

QString styleScrollArea()
{
    // The first rule reaches only the area with this exact object name. The second one works
    // through a property: a widget gets it by setProperty("transparent", true), best done before
    // the sheet is applied, since a later change is not picked up by itself.
    return sheetRule(QStringLiteral("QScrollArea#scroll_Area"),
               QStringLiteral("border-radius: 1px; border: 1px solid %1; background: %2; ")
                   .arg(QLatin1String(sheetPaperBorder), QLatin1String(sheetPaper)))
        + sheetRule(QStringLiteral("QScrollArea[transparent=\"true\"]"), QStringLiteral("background: transparent; "));
}

// The three names mark the top, middle and bottom part of a dialog, which share one background.
// The property rule lets a widget inside them show that background instead of its own.
QString styleDialogAreas(int theme)
{
    return sheetRule(QStringLiteral("QWidget#modalTop, QWidget#modalCenter, QWidget#modalBottom"),
               sheetBackground(QLatin1String(sheetColours(theme).dialogArea)))
        + sheetRule(QStringLiteral("QWidget[transparent=\"true\"]"), QStringLiteral("background: transparent; "));
}

QString styleBackground(int theme)
{
    // The selector is the bare type, so when set on a container the colour also reaches the
    // widgets inside it, unless a more specific rule or a sheet of their own says otherwise.
    return QStringLiteral("QWidget {background-color: %1;}").arg(QLatin1String(sheetColours(theme).window));
}

QString styleTranslucentBackground(int theme)
{
    return QStringLiteral("QWidget {background-color: %1;}").arg(QLatin1String(sheetColours(theme).translucent));
}

// Draws a groove, not a filled line: the contents have no height, and what can be seen are two
// borders of one pixel, the darker above the white, both fading out towards the ends. With its
// margins the widget takes 5 + 1 + 1 + 4 = 11 pixels of height.
QString styleHorizontalLine(int theme)
{
    const QString fade = QStringLiteral(
        "qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 transparent, stop: 0.5 %1, stop: 1 transparent)");
    return sheetRule(QStringLiteral("QWidget"),
        QStringLiteral("margin: 5px 0px 4px 0px; min-height: 0px; max-height: 0px; border-top: 1px solid %1; "
                       "border-bottom: 1px solid %2; ")
            .arg(fade.arg(QLatin1String(Theme::isBlue(theme) ? "#c5cdd6" : "#c0c0c0")),
                fade.arg(QLatin1String("#ffffff"))));
}

namespace {

QString sheetObjectButton(int theme, bool textLeft)
{
    // Pressing moves the padding from 1 + 1 to 2 + 0, so the label drops by one pixel and the
    // button's height stays the same. The disabled rule changes the text colour only; borders and
    // background remain those of the normal button.
    return sheetRule(QStringLiteral("QPushButton"),
               (textLeft ? QStringLiteral("text-align: left; ") : QString())
                   + QStringLiteral("padding: 1px 4px 1px 4px; color: #000; border-radius: 1px; ") + sheetButton(theme))
        + sheetRule(QStringLiteral("QPushButton:pressed"),
            sheetButtonPressed(theme) + QStringLiteral("padding: 2px 4px 0px 4px; "))
        + sheetRule(QStringLiteral("QPushButton:disabled"), QStringLiteral("color: #bbbbbb; "));
}

// Declared ahead because sheetPushButton, which wraps it, comes first.
QString sheetPushButtonOfKind(int theme, const QString& name);

// Adds the focus border to what the name's prefix gives. Two cases are left alone: "ctrl_" sheets
// already end with their own focus rule, and an empty sheet has to stay empty, so that a button
// with an unknown name is left wholly to the platform instead of getting a lone border colour.
QString sheetPushButton(int theme, const QString& name)
{
    const QString sheet = sheetPushButtonOfKind(theme, name);
    return sheet.isEmpty() || name.startsWith(QLatin1String("ctrl_"))
        ? sheet
        : sheet + sheetFocus(theme, QStringLiteral("QPushButton:focus"));
}

// Chooses the look by the start of the object name, and returns an empty string for a name with
// none of these prefixes. The order of the tests does not matter: "objtext_1" does not begin with
// "obj_", as its fourth character is a "t". A new prefix that begins with an existing one would
// have to be tested before it.
QString sheetPushButtonOfKind(int theme, const QString& name)
{
    const QString button = QStringLiteral("QPushButton");
    if (name.startsWith(QLatin1String("ctrl_")))
        return sheetCtrlButton(theme, { button });
    if (name.startsWith(QLatin1String("objtext_")))
        return sheetObjectButton(theme, true);
    if (name.startsWith(QLatin1String("obj_")))
        return sheetObjectButton(theme, false);
    // The pressed bottom border comes out as #bbbbbb in both themes: blue passes it, and grey
    // passes null and gets the same colour as its default.
    if (name.startsWith(QLatin1String("btn_")))
        return sheetRule(button, QStringLiteral("padding: 0px 6px 1px 6px; border-radius: 1px; ") + sheetButton(theme))
            + sheetRule(QStringLiteral("QPushButton:pressed"),
                sheetButtonPressed(theme, Theme::isBlue(theme) ? "#bbbbbb" : nullptr)
                    + QStringLiteral("padding: 1px 6px 0px 6px; "));
    // These buttons are drawn in grey whatever the theme. Only the focus border, added by
    // sheetPushButton, follows it, so in the blue theme a focused one is a grey button with a
    // #1f5fa8 frame.
    if (name.startsWith(QLatin1String("goto_")))
        return sheetRule(
                   button, sheetButton(Theme::grey) + QStringLiteral("padding: 1px 4px 1px 4px; border-radius: 1px; "))
            + sheetRule(QStringLiteral("QPushButton:pressed"),
                sheetButtonPressed(Theme::grey) + QStringLiteral("padding: 2px 4px 0px 4px; "));
    return QString();
}

// A button held down looks like one that is switched on, so a checkable button does not change its
// look again when the mouse is released.
const char sheetToolChecked[] = "QToolButton:checked, QToolButton:pressed";

// An addition to the "radio_" look for names beginning with "radio_ccc", and empty for others. It
// removes the side borders, so neighbours join into one strip, and gives the checked button the
// paper colour. Its selectors are as specific as those of the rules it changes, so it must be
// appended after them.
QString sheetRadioCcc(const QString& name)
{
    if (!name.startsWith(QLatin1String("radio_ccc")))
        return QString();
    return sheetRule(QStringLiteral("QToolButton"), QStringLiteral("border-right: none; border-left: none; "))
        + sheetRule(QLatin1String(sheetToolChecked), sheetBackground(QLatin1String(sheetPaper)));
}

QString sheetToolFocus(int theme)
{
    return sheetFocus(theme, QStringLiteral("QToolButton:focus"));
}

} // namespace

QString stylePushButton(int theme, const QString& objectName)
{
    return Theme::isBlue(theme) ? stylePushButtonBlue(objectName) : stylePushButtonGrey(objectName);
}

QString stylePushButtonBlue(const QString& objectName)
{
    return sheetPushButton(Theme::blue, objectName);
}

QString stylePushButtonGrey(const QString& objectName)
{
    return sheetPushButton(Theme::grey, objectName);
}

// The two themes have a function each because they know different prefixes: "toolMenu_" has a look
// of its own in blue only, and "toolmain_" in grey only.
QString styleToolButton(int theme, const QString& objectName)
{
    return Theme::isBlue(theme) ? styleToolButtonBlue(objectName) : styleToolButtonGrey(objectName);
}

QString styleToolButtonBlue(const QString& name)
{
    const int theme = Theme::blue;
    const QString button = QStringLiteral("QToolButton");
    const QString checked = QLatin1String(sheetToolChecked);
    // "toolMenu_" and "toolmain_" names do not match here, since the underscore has to follow
    // "tool" directly. Checked, the padding goes from 1 + 3 to 2 + 2, which lowers the contents by
    // one pixel at the same height; the "btn_" buttons below do the same.
    if (name.startsWith(QLatin1String("tool_")))
        return sheetRule(button,
                   QLatin1String(sheetTopCorners) + QStringLiteral("color: #444444; padding: 1px 0px 3px 0px; ")
                       + sheetMainButtonBevel(theme, "#d6e9ff"))
            + sheetRule(checked, sheetMainButtonPressed(theme) + QStringLiteral("padding: 2px 0px 2px 0px; "))
            + sheetToolFocus(theme);
    if (name.startsWith(QLatin1String("btn_")))
        return sheetRule(button,
                   QStringLiteral("padding: 1px 6px 3px 6px; color: #444444; ") + QLatin1String(sheetTopCorners)
                       + sheetRaisedBar(theme))
            + sheetRule(checked,
                QStringLiteral("padding: 2px 6px 2px 6px; color: #000000; ")
                    + sheetSideColour("top", QStringLiteral("#afbbbb"))
                    + sheetSideColour(
                        "right", sheetGradient({ { "0", "#e1eaf0" }, { "0.2", "#c9dada" }, { "1", "#afbbbb" } }))
                    + sheetSideColour("bottom", QStringLiteral("#afbbbb"))
                    + sheetSideColour("left", QStringLiteral("transparent"))
                    + sheetBackground(sheetGradient(
                        { { "0", "#afbbbb" }, { "0.1", "#e1eaf0" }, { "0.5", "#c9dada" }, { "1", "#afbbbb" } })))
            + sheetRule(QStringLiteral("QToolButton:disabled"), QStringLiteral("color: #abb9b9; "))
            + sheetToolFocus(theme);
    // Flat text until the mouse is over it; only the hover rule gives the button borders. The
    // pressed rule sets colours alone and builds on that, as a button pressed with the mouse is
    // hovered too. The negative bottom padding evens out the extra pixel at the top, 1 - 1 = 0, so
    // the height stays as it was.
    if (name.startsWith(QLatin1String("toolMenu_")))
        return sheetRule(button, QStringLiteral("color: #667f95; background: transparent; padding: 0px 6px 0px 6px; "))
            + sheetRule(QStringLiteral("QToolButton:hover"),
                QStringLiteral("color: #444444; ") + QLatin1String(sheetTopCorners) + sheetMainButtonBevel(theme))
            + sheetRule(QStringLiteral("QToolButton:pressed"),
                QStringLiteral("padding: 1px 6px -1px 6px; ") + sheetMainButtonPressedBorders(theme)
                    + sheetBackground(sheetMainButtonPressedGradient(theme)))
            + sheetToolFocus(theme);
    // The right border has no width, so in a row of these buttons each is divided from the next by
    // that one's left border and the lines are not doubled. Checked, the darker colour moves to
    // the top and left and white to the bottom, which turns the raised button into a sunken one.
    if (name.startsWith(QLatin1String("radio_")))
        return sheetRule(button,
                   QStringLiteral("padding: 0px -2px 2px -2px; color: #666; ") + QLatin1String(sheetTopCorners)
                       + sheetSide("top", QStringLiteral("#e9f3fd"))
                       + QStringLiteral("border-right: 0px solid #d4dee7; ")
                       + sheetSide("bottom", QStringLiteral("#d8e1eb"))
                       + sheetSide(
                           "left", sheetGradient({ { "0", "#e9f3fd" }, { "0.5", "#eaf5ff" }, { "1", "#d4dee7" } }))
                       + sheetBackground(sheetBarPanel(theme)))
            + sheetRule(checked,
                QStringLiteral("padding: 1px -2px 1px -2px; color: #000; ")
                    + sheetSideColour("top", QStringLiteral("#c5cdd6"))
                    + sheetSideColour("left", QStringLiteral("#c5cdd6"))
                    + sheetSideColour("right", QStringLiteral("#ffffff"))
                    + sheetSideColour("bottom", QStringLiteral("#ffffff")) + sheetBackground(QStringLiteral("#f6ffff")))
            + sheetRule(QStringLiteral("QToolButton:disabled"), QStringLiteral("color: #bbbbbb; "))
            + sheetToolFocus(theme) + sheetRadioCcc(name);
    // Other names, "toolmain_" among them, get no rules in this theme and are drawn by the
    // platform.
    return QString();
}

QString styleToolButtonGrey(const QString& name)
{
    const int theme = Theme::grey;
    const QString button = QStringLiteral("QToolButton");
    const QString checked = QLatin1String(sheetToolChecked);
    // This rule heads the sheet for every name, known or not, so the returned string is never
    // empty, unlike in the blue theme. The wider right padding goes to buttons with that popup
    // mode only.
    QString sheet = sheetRule(QStringLiteral("QToolButton[popupMode=\"2\"]"), QStringLiteral("padding-right: 6px; "));
    // The length so far, compared at the end: if the sheet has not grown past it, no prefix
    // matched and no focus rule is added.
    const int unstyled = sheet.size();
    if (name.startsWith(QLatin1String("tool_"))) {
        // The transparent bottom side still takes up its pixel. The checked rule below can
        // therefore colour it without moving anything, and its padding of 3 + 1 against 2 + 2
        // lowers the contents by one pixel.
        sheet += sheetRule(button,
            QStringLiteral("border-radius: 1px; color: #444444; padding: 2px 0px 2px 0px; ")
                + sheetSide("top", QStringLiteral("#f6f6f6"))
                + sheetSide("right", sheetGradient({ { "0", "#eeeeee" }, { "0.5", "#d6d6d6" }, { "1", "#e0e0e0" } }))
                + sheetSide("bottom", QStringLiteral("transparent"))
                + sheetSide("left", sheetGradient({ { "0", "#f9f9f9" }, { "0.5", "#fefefe" }, { "1", "#e3e3e3" } }))
                + sheetBackground(sheetGradient({ { "0", "#f6f6f6" }, { "0.4", "#eeeeee" }, { "1", "#dddddd" } })));
        sheet += sheetRule(checked,
            QStringLiteral("color: #000000; padding: 3px 0px 1px 0px; ")
                + sheetSideColour("top", QStringLiteral("#777777"))
                + sheetSideColour("left", QStringLiteral("transparent"))
                + sheetSideColour("right", QStringLiteral("transparent"))
                + sheetSideColour("bottom", QStringLiteral("#bbbbbb")) + sheetBackground(sheetPanelPressed(theme)));
    } else if (name.startsWith(QLatin1String("btn_"))) {
        sheet += sheetRule(button,
            QStringLiteral("padding: 2px 6px 2px 6px; color: #444444; ") + QLatin1String(sheetTopCorners)
                + sheetRaisedBar(theme));
        sheet += sheetRule(checked,
            QStringLiteral("padding: 3px 6px 1px 6px; color: #000000; ")
                + sheetSideColour("top", QStringLiteral("#888888"))
                + sheetSideColour(
                    "right", sheetGradient({ { "0", "#999999" }, { "0.2", "#cccccc" }, { "1", "#bbbbbb" } }))
                + sheetSideColour("bottom", QStringLiteral("#bbbbbb"))
                + sheetSideColour("left", QStringLiteral("transparent")) + sheetBackground(sheetPanelPressed(theme)));
        sheet += sheetRule(QStringLiteral("QToolButton:disabled"), QStringLiteral("color: #bbbbbb; "));
    } else if (name.startsWith(QLatin1String("toolmain_"))) {
        // Only the pressed state and the menu part at the right are styled for these; the button's
        // normal look is not set here. The focus rule still follows, since the sheet has grown.
        sheet += sheetRule(QStringLiteral("QToolButton:pressed"),
            QStringLiteral("background-color: %1; ").arg(sheetGradient({ { "0", "#dadbde" }, { "1", "#f6f7fa" } })));
        sheet += sheetRule(QStringLiteral("QToolButton::menu-button"),
            QStringLiteral("border: 2px solid gray; border-top-right-radius: 6px; border-bottom-right-radius: 6px; "
                           "width: 16px; "));
    } else if (name.startsWith(QLatin1String("radio_"))) {
        sheet += sheetRule(button,
            QStringLiteral("padding: -1px -2px 0px -2px; color: #666; ") + QLatin1String(sheetTopCorners)
                + sheetButton(theme));
        // Same shift as in the other branches, with negative values: -1 + 0 becomes 0 - 1, so the
        // sum and with it the height stay equal. Dark top and left sides against white right and
        // bottom ones make the button look sunken.
        sheet += sheetRule(checked,
            QStringLiteral("padding: 0px -2px -1px -2px; color: #000; ")
                + sheetSideColour("top", QStringLiteral("#c0c0c0")) + sheetSideColour("left", QStringLiteral("#c0c0c0"))
                + sheetSideColour("right", QStringLiteral("#ffffff"))
                + sheetSideColour("bottom", QStringLiteral("#ffffff")) + sheetBackground(QStringLiteral("#f6f6f6")));
        sheet += sheetRule(QStringLiteral("QToolButton:disabled"), QStringLiteral("color: #bbbbbb; "));
        // The focus rule is added here and not at the end because the "radio_ccc" rules have to
        // come after it. The branch then returns at once, or the common ending would add the focus
        // rule a second time, behind them.
        sheet += sheetToolFocus(theme) + sheetRadioCcc(name);
        return sheet;
    }
    // A button the theme leaves to the platform gets the platform's focus frame.
    return sheet.size() > unstyled ? sheet + sheetToolFocus(theme) : sheet;
}
