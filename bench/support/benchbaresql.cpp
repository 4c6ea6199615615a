/*
 * Builds the text search as one SQL statement and writes its JSON answer straight into a
 * std::string. textFilter joins the hidden-branch pieces to the query, binds the pattern and hands
 * the statement to foundAnswer, which steps it, escapes the key texts through jsonEscape and
 * finalizes it, so the statement must not be used afterwards.
 */
#include "benchbaresql.h"
#include "benchbook.h"
#include <sqlite3.h>

namespace BenchBareSql {

// UNION rather than UNION ALL drops ids already found, so a hidden record below another hidden one
// is walked once and a loop of parents still ends.
const char hiddenBranches[] = "WITH RECURSIVE hiddenBranch(id) AS (SELECT id FROM tMain WHERE del <> 0 UNION SELECT "
                              "tMain.id FROM tMain JOIN hiddenBranch ON tMain.parId = hiddenBranch.id) ";
const char notInHiddenBranch[] = " AND id NOT IN hiddenBranch";

void jsonEscape(std::string* out, const unsigned char* text, int length)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out->append("\\u00");
            out->push_back(hex[c >> 4]);
            out->push_back(hex[c & 15]);
        } else {
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
            out->push_back(static_cast<char>(c));
        }
    }
}

void appendColumn(std::string* out, sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text)
        out->append(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

std::string foundAnswer(sqlite3_stmt* statement)
{
    std::string data;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The bracket opened by the first row is closed only at the return, so empty data means
        // that no row came.
        data += data.empty() ? "[" : ",";
        data += "{\"id\":";
        appendColumn(&data, statement, 0);
        data += ",\"value\":\"";
        jsonEscape(&data, sqlite3_column_text(statement, 1), sqlite3_column_bytes(statement, 1));
        data += "\"}";
    }
    sqlite3_finalize(statement);
    return data.empty() ? std::string("{\"status\":0,\"type\":10}")
                        : "{\"data\":" + data + "],\"status\":0,\"type\":10}";
}

std::string textFilter(sqlite3* db, const char* upperText, bool withHidden)
{
    const std::string sql = std::string(withHidden ? "" : hiddenBranches)
        + "SELECT id, value FROM tMain WHERE id IN (SELECT id FROM tMain WHERE value LIKE ?1 UNION ALL SELECT recId "
          "FROM tString WHERE value LIKE ?1 UNION ALL SELECT recId FROM tText WHERE value LIKE ?1)"
        + (withHidden ? "" : notInHiddenBranch) + " ORDER BY id";
    sqlite3_stmt* statement = BenchBook::prepare(db, sql.c_str());
    // A % or _ inside the text acts as a LIKE wildcard too.
    const std::string pattern = std::string("%") + upperText + "%";
    // One binding serves all three places that name ?1.
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    return foundAnswer(statement);
}

} // namespace BenchBareSql
