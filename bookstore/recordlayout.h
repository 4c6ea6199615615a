#pragma once
#include <QString>

// What a save names its fields by: their places and types, as the user's pane had them when the record was read.
// Another user's new or deleted field renumbers those places, so a save carries the layout its user saw, and the
// executor refuses it when the record's fields are no longer laid out so. The layout is a digest of the place,
// type and header name of every field of the record text of a record request, read the same way on both sides.
namespace RecordLayout {

// The save request's key of the layout its user saw; a save without it is taken as older clients send it.
inline const QString saveKey = QStringLiteral("layout");
// The refusal's key, true when the record's fields changed since its user read them.
inline const QString changedKey = QStringLiteral("changed");

// The layout of the record text of a record request (rows of fields, whatever their values).
QString of(const QString& recordText);

} // namespace RecordLayout
