#pragma once
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// The line under a field of the catalogue's dialogs that says why its value is refused, in the interface
// language; hidden while there is nothing to say.
class RefusalLine
{
public:
    // Shows `text` on the line in the refusal colour, or hides the line for an empty text.
    static void show(QLabel* line, const QString& text);
    // The same for a note that refuses nothing, in the label's own colour.
    static void showNote(QLabel* line, const QString& text);
    // Marks the field invalid with the refusal on its line, or clears both for an empty refusal.
    static void mark(QWidget* field, QLabel* line, const QString& refusal);
    // Why a book or connection cannot take the name (the catalogue's one name rule, then the names taken);
    // empty when it can.
    static QString nameRefusal(const QString& name, const QStringList& takenNames, Qt::CaseSensitivity takenCase);

    static constexpr char textColor[] = "#b00000";
    // Grows the widget's window to the height its layout needs at its present width.
    static void fitWindow(QWidget* widget);

private:
    static void showLine(QLabel* line, const QString& text, bool isRefusal);
    static constexpr char themeSheetProperty[] = "refusalLineThemeSheet";
};
