#pragma once
#include <QString>

// The user-visible texts of opening, closing and sharing books: English source texts looked up in the
// program's language tables when they are shown.
namespace BookText {
QString tr(const QString& source);
}
