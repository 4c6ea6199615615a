#include "unicodeextension.h"
#include "unicodetables.h"
#include <QtGlobal>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char* const unicodeExtensionVersion = "5.1.0.12";

namespace {
constexpr int unicodeLikeMaxPatternBytes = 50000;
constexpr uint unicodeReplacementChar = 0xFFFD;
constexpr uint unicodeMatchAll = '%';
constexpr uint unicodeMatchOne = '_';
constexpr uint unicodeNoEscape = 0xFFFFFFFF;
// Collation user data: which encoding the keys arrive in.
constexpr quintptr unicodeNocaseUtf8Tag = 1;
constexpr quintptr unicodeNocaseUtf16Tag = 4;
constexpr int unicodeNativeUtf16 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? SQLITE_UTF16LE : SQLITE_UTF16BE;

// Outcome of one match attempt. "NoWildcardMatch" means the text ran out before the pattern did, so
// trying a later start for an enclosing "%" cannot succeed either; stopping there keeps patterns with
// many "%" polynomial, the same pruning the engine's own LIKE uses.
enum class UnicodeMatchResult { Match, NoMatch, NoWildcardMatch };

// One character of UTF-8 text; stray continuation bytes come back as their byte value.
uint utf8Decode(const unsigned char*& position, const unsigned char* end)
{
    uint c = *position++;
    if (c < 0xC0)
        return c;
    if (c < 0xE0)
        c &= 0x1F;
    else if (c < 0xF0)
        c &= 0x0F;
    else if (c < 0xF8)
        c &= 0x07;
    else if (c < 0xFC)
        c &= 0x03;
    else if (c < 0xFE)
        c &= 0x01;
    else
        c = 0;
    while (position < end && (*position & 0xC0) == 0x80)
        c = (c << 6) + (*position++ & 0x3F);
    if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
        c = unicodeReplacementChar;
    return c;
}

struct UnicodeText
{
    const unsigned char* position;
    const unsigned char* end;
    bool atEnd() const { return position >= end; }
    uint next() { return *position < UnicodeTables::asciiEnd ? *position++ : utf8Decode(position, end); }
};

// The wildcards of one LIKE call; an escape character that is itself a wildcard stops being one.
struct UnicodeLikeInfo
{
    uint matchAll = unicodeMatchAll;
    uint matchOne = unicodeMatchOne;
    uint escape = unicodeNoEscape;
};

// Where the next byte of `position` to `end` lies that is `first`, `second` or no ASCII; `end` when none is.
const unsigned char* unicodeFindStop(
    const unsigned char* position, const unsigned char* const end, unsigned char first, unsigned char second)
{
#if defined(__SSE2__)
    constexpr int chunk = int(sizeof(__m128i));
    const __m128i firsts = _mm_set1_epi8(char(first));
    const __m128i seconds = _mm_set1_epi8(char(second));
    while (end - position >= chunk) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(position));
        // The top bit of each byte: set where it equals either, and where it is no ASCII.
        const __m128i stops
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, firsts), _mm_cmpeq_epi8(bytes, seconds)), bytes);
        if (const int mask = _mm_movemask_epi8(stops))
            return position + __builtin_ctz(uint(mask));
        position += chunk;
    }
#endif
    while (position < end && *position != first && *position != second && *position < UnicodeTables::asciiEnd)
        ++position;
    return position;
}

// The keys of a text's characters: like's own, or those of the characters' upper case for like_upper.
struct UnicodeTextKey
{
    const UnicodeTables& tables;
    bool isUpper;
    // Most text is ASCII: its keys come from a table of their own, without decoding; the same keys.
    const UnicodeTables::AsciiKeys& ascii;

    UnicodeTextKey(const UnicodeTables& tables, bool isUpper)
        : tables(tables), isUpper(isUpper), ascii(tables.asciiKeys(isUpper))
    { }

    ushort operator()(uint codePoint) const
    {
        // Upper case maps a unit of UTF-16: a character beyond the BMP is a pair of surrogates, which stay.
        return tables.comparisonKey(isUpper && codePoint < 0x10000 ? tables.upper(ushort(codePoint)) : codePoint);
    }

    // The key of the text's next character, moving past it.
    ushort next(UnicodeText& text) const
    {
        const unsigned char byte = *text.position;
        if (byte < UnicodeTables::asciiEnd) {
            ++text.position;
            return ascii.key[byte];
        }
        return (*this)(text.next());
    }

    // Moves the text past its next character of key `key`; false, at the end, when there is none. The ASCII
    // characters of other keys are passed by without a look at each.
    bool seek(UnicodeText& text, ushort key) const
    {
        const bool hasAsciiKey = key < UnicodeTables::asciiEnd;
        const unsigned char first = hasAsciiKey ? ascii.first[key] : UnicodeTables::asciiEnd;
        const unsigned char second = hasAsciiKey ? ascii.second[key] : UnicodeTables::asciiEnd;
        while (!text.atEnd()) {
            if (ascii.hasPairs)
                text.position = unicodeFindStop(text.position, text.end, first, second);
            if (!text.atEnd() && next(text) == key)
                return true;
        }
        return false;
    }
};

UnicodeMatchResult unicodeMatch(
    UnicodeText pattern, UnicodeText text, const UnicodeLikeInfo& info, const UnicodeTextKey& textKey)
{
    const uint escape = info.escape;
    const UnicodeTables& tables = textKey.tables;
    while (!pattern.atEnd()) {
        uint c = pattern.next();
        if (c == info.matchAll) {
            while (!pattern.atEnd()) {
                const unsigned char* before = pattern.position;
                const uint next = pattern.next();
                if (next == info.matchOne) {
                    if (text.atEnd())
                        return UnicodeMatchResult::NoWildcardMatch;
                    text.next();
                } else if (next != info.matchAll) {
                    pattern.position = before;
                    break;
                }
            }
            if (pattern.atEnd())
                return UnicodeMatchResult::Match;
            c = pattern.next();
            if (c == escape) {
                if (pattern.atEnd())
                    return UnicodeMatchResult::NoMatch;
                c = pattern.next();
            }
            const ushort key = tables.comparisonKey(c);
            while (textKey.seek(text, key)) {
                const UnicodeMatchResult rest = unicodeMatch(pattern, text, info, textKey);
                if (rest != UnicodeMatchResult::NoMatch)
                    return rest;
            }
            return UnicodeMatchResult::NoWildcardMatch;
        }
        if (c == info.matchOne) {
            if (text.atEnd())
                return UnicodeMatchResult::NoMatch;
            text.next();
            continue;
        }
        if (c == escape) {
            if (pattern.atEnd())
                return UnicodeMatchResult::NoMatch;
            c = pattern.next();
        }
        if (text.atEnd())
            return UnicodeMatchResult::NoMatch;
        if (textKey.next(text) != tables.comparisonKey(c))
            return UnicodeMatchResult::NoMatch;
    }
    return text.atEnd() ? UnicodeMatchResult::Match : UnicodeMatchResult::NoMatch;
}

UnicodeText unicodeTextOf(sqlite3_value* value)
{
    const auto* start = sqlite3_value_text(value);
    const int bytes = sqlite3_value_bytes(value);
    return { start, start + bytes };
}

// like(pattern, text [, escape]); like_upper(pattern, text), user data 1, is like(pattern, upper(text)) without
// making the upper-cased text, which costs more than the match on every row a scan reads.
void unicodeLike(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (sqlite3_value_bytes(argv[0]) > unicodeLikeMaxPatternBytes) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    UnicodeLikeInfo info;
    if (argc == 3) {
        if (sqlite3_value_type(argv[2]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        UnicodeText escapeText = unicodeTextOf(argv[2]);
        if (escapeText.atEnd() || (info.escape = escapeText.next(), !escapeText.atEnd())) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        if (info.escape == info.matchAll)
            info.matchAll = unicodeNoEscape;
        if (info.escape == info.matchOne)
            info.matchOne = unicodeNoEscape;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const UnicodeText pattern = unicodeTextOf(argv[0]);
    const UnicodeText text = unicodeTextOf(argv[1]);
    if (!pattern.position || !text.position) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const UnicodeTables& tables = UnicodeTables::instance();
    const UnicodeTextKey textKey(tables, sqlite3_user_data(context) != nullptr);
    sqlite3_result_int(context, unicodeMatch(pattern, text, info, textKey) == UnicodeMatchResult::Match ? 1 : 0);
}

void unicodeCaseMap(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* source = static_cast<const ushort*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    if (!source) {
        sqlite3_result_error_nomem(context);
        return;
    }
    auto* mapped = static_cast<ushort*>(sqlite3_malloc(bytes > 0 ? bytes : 1));
    if (!mapped) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const auto which = UnicodeTables::CaseMap(quintptr(sqlite3_user_data(context)));
    const UnicodeTables& tables = UnicodeTables::instance();
    const int units = bytes / int(sizeof(ushort));
    for (int i = 0; i < units; ++i)
        mapped[i] = tables.map(which, source[i]);
    sqlite3_result_text16(context, mapped, units * int(sizeof(ushort)), sqlite3_free);
}

void unicodeUnaccent(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* source = static_cast<const ushort*>(sqlite3_value_text16(argv[0]));
    const int units = sqlite3_value_bytes16(argv[0]) / int(sizeof(ushort));
    if (!source) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const UnicodeTables& tables = UnicodeTables::instance();
    qint64 outputUnits = 0;
    for (int i = 0; i < units; ++i)
        outputUnits += tables.baseLength(source[i]);
    const qint64 outputBytes = outputUnits * qint64(sizeof(ushort));
    auto* output = static_cast<ushort*>(sqlite3_malloc64(sqlite3_uint64(outputBytes > 0 ? outputBytes : 1)));
    if (!output) {
        sqlite3_result_error_nomem(context);
        return;
    }
    ushort* write = output;
    for (int i = 0; i < units; ++i) {
        const int length = tables.baseLength(source[i]);
        const ushort* sequence = tables.baseSequence(source[i]);
        for (int k = 0; k < length; ++k)
            *write++ = sequence[k];
    }
    sqlite3_result_text64(
        context, reinterpret_cast<const char*>(output), sqlite3_uint64(outputBytes), sqlite3_free, SQLITE_UTF16);
}

void unicodeVersionFunction(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_text(context, unicodeExtensionVersion, -1, SQLITE_STATIC);
}

int unicodeSign(qint64 difference)
{
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Keys are compared character by character; when one is a prefix of the other the shorter sorts first;
// equal key sequences are ordered by byte length (so "e" < "é"). This is a strict weak order, which
// an index needs: a comparison that stops at the shorter key's byte count is not transitive once
// characters of different byte lengths meet.
int unicodeNocaseUtf8(int length1, const unsigned char* key1, int length2, const unsigned char* key2)
{
    const UnicodeTables& tables = UnicodeTables::instance();
    UnicodeText text1 { key1, key1 + length1 };
    UnicodeText text2 { key2, key2 + length2 };
    while (!text1.atEnd() && !text2.atEnd()) {
        const int k1 = tables.comparisonKey(text1.next());
        const int k2 = tables.comparisonKey(text2.next());
        if (k1 != k2)
            return k1 - k2;
    }
    if (!text1.atEnd())
        return 1;
    if (!text2.atEnd())
        return -1;
    return unicodeSign(qint64(length1) - length2);
}

int unicodeNocaseUtf16(int length1, const ushort* key1, int length2, const ushort* key2)
{
    const UnicodeTables& tables = UnicodeTables::instance();
    const int units1 = length1 / int(sizeof(ushort));
    const int units2 = length2 / int(sizeof(ushort));
    const int common = qMin(units1, units2);
    for (int i = 0; i < common; ++i) {
        const int k1 = tables.comparisonKey(key1[i]);
        const int k2 = tables.comparisonKey(key2[i]);
        if (k1 != k2)
            return k1 - k2;
    }
    return unicodeSign(qint64(length1) - length2);
}
} // namespace

int unicodeNocase(void* encodingTag, int length1, const void* key1, int length2, const void* key2)
{
    switch (quintptr(encodingTag)) {
    case unicodeNocaseUtf8Tag:
        return unicodeNocaseUtf8(
            length1, static_cast<const unsigned char*>(key1), length2, static_cast<const unsigned char*>(key2));
    case unicodeNocaseUtf16Tag:
        return unicodeNocaseUtf16(length1, static_cast<const ushort*>(key1), length2, static_cast<const ushort*>(key2));
    default:
        return unicodeSign(qint64(length1) - length2);
    }
}

int unicodeInit(sqlite3* connection)
{
    // Build the tables once, before any statement can need them.
    UnicodeTables::instance();
    using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
    struct FunctionRow
    {
        const char* name;
        int argumentCount;
        quintptr userData;
        Function function;
    };
    const FunctionRow functions[] = {
        { "unicode_version", 0, 0, unicodeVersionFunction },
        { "like", 2, 0, unicodeLike },
        { "like", 3, 0, unicodeLike },
        { "like_upper", 2, 1, unicodeLike },
        { "fold", 1, quintptr(UnicodeTables::CaseMap::Fold), unicodeCaseMap },
        { "lower", 1, quintptr(UnicodeTables::CaseMap::Lower), unicodeCaseMap },
        { "upper", 1, quintptr(UnicodeTables::CaseMap::Upper), unicodeCaseMap },
        { "title", 1, quintptr(UnicodeTables::CaseMap::Title), unicodeCaseMap },
        { "unaccent", 1, 0, unicodeUnaccent },
    };
    for (const FunctionRow& row : functions) {
        const int rc
            = sqlite3_create_function_v2(connection, row.name, row.argumentCount, SQLITE_ANY | SQLITE_DETERMINISTIC,
                reinterpret_cast<void*>(row.userData), row.function, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            break;
    }
    sqlite3_create_collation_v2(
        connection, "NOCASE", SQLITE_UTF8, reinterpret_cast<void*>(unicodeNocaseUtf8Tag), unicodeNocase, nullptr);
    return sqlite3_create_collation_v2(connection, "NOCASE", unicodeNativeUtf16,
        reinterpret_cast<void*>(unicodeNocaseUtf16Tag), unicodeNocase, nullptr);
}
