#pragma once
#include <QString>

class QTableWidget;

// The one-column record tables of the panels: each row's text is a record's key text, its user-role data the
// record id. One record may stand in several rows.
namespace RecordRows {

// Gives every row of the record the new key text (as a row shows it, shownKeyText); the number of rows renamed.
int rename(QTableWidget* table, int recId, const QString& keyText);

} // namespace RecordRows
