#pragma once
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class omField;

// Reading the text of a record's fields as the book store answers a record request: rows of cells, the
// first cell the field type, every other cell a one-character key followed by its value.
namespace RecordText {

// Cell keys of a row.
constexpr char sequenceKey = '0';
constexpr char nameKey = '1';
constexpr char valueKey = '2';
constexpr char colorKey = '3';
// An event's date, or a number field's extra integer.
constexpr char dateOrExtraKey = 'a';
constexpr char timeKey = 'b';
constexpr char stateKey = 'c';
constexpr char repeatKey = 'd';
constexpr char remindInKey = 'e';
constexpr char remindInUnitKey = 'f';
constexpr char actualKey = 'g';
constexpr char actualUnitKey = 'i';

// The sequence of a row that names none.
constexpr int noSequence = -1;

// A decimal number of a cell or a widget name; text that does not parse reads as 0.
int number(const QString& text);

// The field objects of the answer by sequence (the caller owns them). Rows with fewer than three cells,
// rows of a type without a field class (attached files, 7, among them) and unknown keys are skipped; a
// later row replaces an earlier one of the same sequence, unless `samePlace` is given: it then takes the later
// rows with their sequences; numbers that do not parse read as 0.
QMap<int, omField*> parse(const QString& answer, QList<QPair<int, omField*>>* samePlace = nullptr);

} // namespace RecordText
