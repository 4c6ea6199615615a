#pragma once
#include <QString>

// The program's look in two themes: index 1 is blue, every other index grey. Each function returns the whole
// style sheet of one widget kind and has no side effect; the utility singleton picks them by class and
// object name.
namespace Theme {
inline constexpr int grey = 0;
inline constexpr int blue = 1;
inline bool isBlue(int theme)
{
    return theme == blue;
}
// Background of an input that holds something invalid, in both themes.
inline constexpr char invalidBackground[] = "#ffaaaa";
// Background of a highlighted line edit.
inline constexpr char highlightBackground[] = "#fff899";
} // namespace Theme

// Placeholders of the application sheet, replaced by Settings::styleSheet.
inline constexpr char styleFontNamePlaceholder[] = "FONT_NAME";
inline constexpr char styleFontSizePlaceholder[] = "FONT_SIZE";
inline constexpr char styleFontSizeLessOnePlaceholder[] = "FONT_P1";

QString styleApplication(int theme);
QString styleHeaderFrame(int theme);
QString styleHeaderLabel(int theme);
QString styleLabel(int theme);
// A line of text on a header bar: the bar's own look shows through it.
QString styleBarText(int theme);
QString styleListWidget(int theme, bool invalid);
QString styleTreeWidget(int theme);
QString styleTableWidget(int theme);
QString styleTextBrowser(int theme);
QString styleTextEdit(int theme, bool invalid);
QString styleLineEdit(int theme, const QString& background);
QString styleSpinBox(int theme, bool invalid);
QString styleComboBox(int theme, bool invalid);
QString styleDateEdit(int theme);
QString styleTimeEdit(int theme);
QString styleTabWidget(int theme);
QString styleSplitter(int theme);
QString styleScrollArea();
QString styleDialogAreas(int theme);
QString styleBackground(int theme);
QString styleTranslucentBackground(int theme);
QString styleHorizontalLine(int theme);
QString stylePushButton(int theme, const QString& objectName);
QString stylePushButtonBlue(const QString& objectName);
QString stylePushButtonGrey(const QString& objectName);
QString styleToolButton(int theme, const QString& objectName);
QString styleToolButtonBlue(const QString& objectName);
QString styleToolButtonGrey(const QString& objectName);
