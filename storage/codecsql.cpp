/*
 * Adds the codec's SQL functions and hooks to a connection, and reads statement text and file URIs
 * by hand to recognise two forms of ATTACH. The authorizer denies an ATTACH whose URI has a vfs
 * parameter, while the trace callback records on the owning CodecVfs whether the statement now
 * starting has a KEY clause. Error messages reach a connection by running the raise function, so
 * setError needs a handle prepared by install or refusalHandle.
 */
#include "codecsql.h"

#include "codeccrypto.h"
#include "codecvfs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {
// Raises its argument as the statement's error; also the anchor whose destructor tells that the connection closed.
const char codecSqlRaiseName[] = "pelvanor_codec";
constexpr int codecSqlSaltSize = 16;
constexpr int codecSqlHashSize = codecSqlSaltSize + CodecCrypto::sha256Size;

void codecSqlRaise(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // An SQL NULL gives a null text pointer and so falls back to the fixed message.
    const auto* text = argc > 0 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : nullptr;
    sqlite3_result_error(context, text ? text : "codec error", -1);
}

// sqlite_crypt(password, previous): a 16-byte salt and SHA-256 of salt and password. The salt of a previous
// 48-byte hash is reused, so comparing with the stored hash checks a password.
void codecSqlCrypt(sqlite3_context* context, int, sqlite3_value** argv)
{
    // A NULL or empty password gives a null pointer and is hashed as zero bytes after the salt.
    const void* password = sqlite3_value_blob(argv[0]);
    const int passwordLength = sqlite3_value_bytes(argv[0]);
    unsigned char hash[codecSqlHashSize];
    // Only a blob of exactly the full hash size lends its salt; another type or length gets a
    // fresh random one.
    if (sqlite3_value_type(argv[1]) == SQLITE_BLOB && sqlite3_value_bytes(argv[1]) == codecSqlHashSize)
        std::memcpy(hash, sqlite3_value_blob(argv[1]), codecSqlSaltSize);
    else
        sqlite3_randomness(codecSqlSaltSize, hash);
    CodecCrypto crypto;
    if (!crypto.isValid()) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const CodecCrypto::Sha256 digest
        = crypto.sha256(hash, codecSqlSaltSize, password, password ? static_cast<size_t>(passwordLength) : 0);
    std::memcpy(hash + codecSqlSaltSize, digest.data(), digest.size());
    // The hash lives on the stack, so SQLite has to take its own copy before this returns.
    sqlite3_result_blob(context, hash, codecSqlHashSize, SQLITE_TRANSIENT);
}

// A denial makes the ATTACH fail while it is being prepared, before a file is opened.
int codecSqlAuthorize(void*, int action, const char* first, const char*, const char*, const char*)
{
    if (action == SQLITE_ATTACH && first && CodecSql::namesVfs(first))
        return SQLITE_DENY;
    return SQLITE_OK;
}

// SQLite calls this as a statement begins to run. Each traced statement overwrites the flag, so it
// speaks only of the latest one.
int codecSqlTrace(unsigned type, void* owner, void* statement, void*)
{
    if (type == SQLITE_TRACE_STMT) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        // Every statement passes here: those that start with another word are let go before the full reading.
        const char* start = sql;
        while (start && std::isspace(static_cast<unsigned char>(*start)))
            ++start;
        // A dash or slash may open a comment that stands before ATTACH, so these go to the full
        // reading too.
        const bool mayAttach = start && (*start == 'A' || *start == 'a' || *start == '-' || *start == '/');
        static_cast<CodecVfs*>(owner)->isAttachRefused = mayAttach && CodecSql::isAttachWithKey(start);
    }
    return 0;
}

bool codecSqlIsWordChar(char c)
{
    // Bytes from 0x80 up belong to UTF-8 characters and stay inside a word. The casts matter
    // because isalnum is undefined for negative values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Skips a quoted token (a doubled closing quote stays inside); returns the position after it.
const char* codecSqlSkipQuoted(const char* p, char closing)
{
    // For 'it''s' the doubled quote is stepped over and the last one ends the token. A bracket has
    // no doubled form, and an unclosed token ends at the terminating zero.
    ++p;
    while (*p) {
        if (*p == closing) {
            if (closing != ']' && p[1] == closing) {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return p;
}

std::string codecSqlPercentDecoded(const char* begin, const char* end)
{
    std::string text;
    for (const char* p = begin; p < end; ++p) {
        // An escape needs two hex digits before the end: %76fs becomes vfs, while a lone %7 is
        // kept as written.
        if (*p == '%' && end - p >= 3 && std::isxdigit(static_cast<unsigned char>(p[1]))
            && std::isxdigit(static_cast<unsigned char>(p[2]))) {
            text += static_cast<char>(std::stoi(std::string(p + 1, 2), nullptr, 16));
            p += 2;
        } else {
            text += *p;
        }
    }
    return text;
}
} // namespace

namespace CodecSql {
// Stops at the first step that fails and returns its code. SQLite calls the closed callback with
// the owner when the raise function is destroyed, and also if registering that function fails.
int install(sqlite3* db, void* owner, ClosedCallback closed)
{
    int rc = sqlite3_create_function_v2(
        db, codecSqlRaiseName, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, owner, codecSqlRaise, nullptr, nullptr, closed);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_create_function_v2(
        db, "sqlite_crypt", 2, SQLITE_UTF8, nullptr, codecSqlCrypt, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_set_authorizer(db, codecSqlAuthorize, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_trace_v2(db, SQLITE_TRACE_STMT, codecSqlTrace, owner);
}

// Makes an in-memory connection whose only purpose is to carry the message as its last error. If
// the open fails, the handle is returned as SQLite left it, which may be null.
sqlite3* refusalHandle(const char* message)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return db;
    sqlite3_create_function_v2(
        db, codecSqlRaiseName, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, codecSqlRaise, nullptr, nullptr, nullptr);
    setError(db, message);
    return db;
}

// Running the raise function leaves the message as the connection's last error, and finalizing the
// failed statement keeps it there. Binding the text means it needs no quoting.
void setError(sqlite3* db, const char* message)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pelvanor_codec(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_text(statement, 1, message, -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

// Reads tokens one by one. In ATTACH 'a.db' AS b KEY 'x', AS sets the counter to 0, b raises it to
// 1, and KEY then answers true. In ATTACH 'a.db' AS key, the last word comes at 0 and is taken as
// the schema name.
bool isAttachWithKey(const char* sql)
{
    bool isFirst = true;
    // Stays -1 until AS is met outside parentheses, then counts the tokens after it.
    int tokensAfterAs = -1;
    int depth = 0;
    for (const char* p = sql; *p;) {
        const char c = *p;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++p;
        } else if (c == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (c == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            if (isFirst)
                return false;
            p = codecSqlSkipQuoted(p, c == '[' ? ']' : c);
            if (tokensAfterAs >= 0 && depth == 0)
                ++tokensAfterAs;
        } else if (codecSqlIsWordChar(c)) {
            const char* start = p;
            while (codecSqlIsWordChar(*p))
                ++p;
            const std::string word(start, p);
            if (isFirst) {
                if (sqlite3_stricmp(word.c_str(), "ATTACH") != 0)
                    return false;
                isFirst = false;
            } else if (depth == 0) {
                // The word after AS is the schema name, whatever it is; a KEY after that is the key clause.
                if (tokensAfterAs >= 1 && sqlite3_stricmp(word.c_str(), "KEY") == 0)
                    return true;
                if (tokensAfterAs < 0 && sqlite3_stricmp(word.c_str(), "AS") == 0)
                    tokensAfterAs = 0;
                else if (tokensAfterAs >= 0)
                    ++tokensAfterAs;
            }
        } else {
            if (isFirst)
                return false;
            // Words inside parentheses are passed over, so an AS within a subquery does not start
            // the count.
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == ';' && depth == 0)
                return false;
            ++p;
        }
    }
    return false;
}

// Looks for a parameter named vfs between the question mark and the fragment. For
// file:a.db?mode=ro&%76fs=x the second name decodes to vfs and the answer is true.
bool namesVfs(const char* fileName)
{
    if (sqlite3_strnicmp(fileName, "file:", 5) != 0)
        return false;
    const char* query = std::strchr(fileName, '?');
    if (!query)
        return false;
    const char* end = std::strchr(query, '#');
    if (!end)
        end = query + std::strlen(query);
    for (const char* part = query + 1; part < end;) {
        const char* next = std::find(part, end, '&');
        const char* equals = std::find(part, next, '=');
        if (codecSqlPercentDecoded(part, equals) == "vfs")
            return true;
        part = next < end ? next + 1 : end;
    }
    return false;
}
} // namespace CodecSql
