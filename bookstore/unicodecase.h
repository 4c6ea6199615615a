#pragma once
#include <QString>

// Case mapping of texts by the same per-code-unit tables as the SQL upper() of book connections, so a
// search text and the stored texts it is compared with are upper-cased alike (ß stays ß, as in SQL).
namespace UnicodeCase {
QString upper(const QString& text);
} // namespace UnicodeCase
