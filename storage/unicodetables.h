#pragma once
#include <QtGlobal>

// Per-code-unit character maps of the Basic Multilingual Plane used by the SQL Unicode functions.
// They hold the mappings of the Unicode version the functions report (5.1), so a book sorts and
// matches the same whatever Qt release the program was built with.
class UnicodeTables
{
public:
    static const UnicodeTables& instance();

    ushort fold(ushort unit) const { return foldMap[unit]; }
    ushort lower(ushort unit) const { return lowerMap[unit]; }
    ushort upper(ushort unit) const { return upperMap[unit]; }
    ushort title(ushort unit) const { return titleMap[unit]; }
    // First unit of the base-letter sequence: the letter without accents, ligatures split.
    ushort base(ushort unit) const { return baseFirst[unit]; }
    // The whole base-letter sequence of one unit; a unit without a mapping gives itself.
    int baseLength(ushort unit) const { return int(baseStart[unit + 1] - baseStart[unit]); }
    const ushort* baseSequence(ushort unit) const { return basePool + baseStart[unit]; }
    // The key by which like and NOCASE compare one character: accents and case do not count.
    ushort comparisonKey(uint codePoint) const { return foldMap[baseFirst[codePoint & 0xFFFF]]; }
    // The comparison keys of the ASCII characters, or of their upper cases: the same keys as above, read without
    // the three tables, and for each key below asciiEnd the ASCII characters that have it (asciiEnd in place of
    // none), so that a search for a key passes the others by.
    static constexpr uint asciiEnd = 0x80;
    struct AsciiKeys
    {
        ushort key[asciiEnd];
        uchar first[asciiEnd];
        uchar second[asciiEnd];
        // Whether every ASCII character has a key below asciiEnd, shared with at most one other.
        bool hasPairs;
    };
    const AsciiKeys& asciiKeys(bool ofUpperCase) const { return ofUpperCase ? asciiUpperKeyMap : asciiKeyMap; }

    // Which single-unit map a function applies; the SQL functions carry it as their user data.
    enum class CaseMap { Fold, Lower, Upper, Title };
    ushort map(CaseMap which, ushort unit) const;

    UnicodeTables(const UnicodeTables&) = delete;
    UnicodeTables& operator=(const UnicodeTables&) = delete;

private:
    UnicodeTables();
    ~UnicodeTables();
    void buildCaseMaps();
    void buildBaseMap();
    void buildAsciiKeys(AsciiKeys& keys, bool ofUpperCase) const;

    ushort* foldMap;
    ushort* lowerMap;
    ushort* upperMap;
    ushort* titleMap;
    ushort* baseFirst;
    quint32* baseStart;
    ushort* basePool;
    AsciiKeys asciiKeyMap;
    AsciiKeys asciiUpperKeyMap;
};
