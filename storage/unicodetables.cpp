/*
 * Fills, once per process, tables with one entry for each 16-bit unit, so that folding, changing
 * case and stripping accents become plain array reads. Qt's character data supplies the mappings,
 * cut to one Unicode version, and small hand-written lists add what Qt does not give. The
 * constructor's order matters: the case maps and the base-letter map come first, because the ASCII
 * keys are computed from both. After construction nothing is written again, and readers share the
 * one const instance.
 */
#include "unicodetables.h"
#include <QChar>
#include <QString>
#include <algorithm>
#include <iterator>
#include <vector>

namespace {
constexpr int unicodeTablesUnitCount = 0x10000;
constexpr ushort unicodeTablesAsciiEnd = 0x80;
constexpr ushort unicodeTablesHangulFirst = 0xAC00;
constexpr ushort unicodeTablesHangulLast = 0xD7A3;
constexpr QChar::UnicodeVersion unicodeTablesVersion = QChar::Unicode_5_1;

// Unassigned is the lowest value of Qt's enum, so the version comparison alone would let
// unassigned code points through.
bool unicodeTablesIsKnown(uint codePoint)
{
    const QChar::UnicodeVersion version = QChar::unicodeVersion(codePoint);
    return version != QChar::Unicode_Unassigned && version <= unicodeTablesVersion;
}

// Surrogate halves must pass through unchanged so that a pair still spells its character above
// 0xFFFF; 0xFFFE and 0xFFFF are noncharacters.
bool unicodeTablesIsFixed(uint unit)
{
    return QChar::isSurrogate(unit) || unit == 0xFFFE || unit == 0xFFFF;
}

// A case mapping counts only when both ends existed in the tables' version: later releases paired
// letters that were caseless before (Georgian Mtavruli, Cherokee small letters).
ushort unicodeTablesCase(uint unit, uint mapped)
{
    // A target above 0xFFFF does not fit a table entry, so such a unit keeps itself rather than
    // being cut to 16 bits.
    if (unicodeTablesIsFixed(unit) || mapped > 0xFFFF || !unicodeTablesIsKnown(unit) || !unicodeTablesIsKnown(mapped))
        return ushort(unit);
    return ushort(mapped);
}

bool unicodeTablesIsMark(uint unit)
{
    const QChar::Category category = QChar::category(unit);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

constexpr ushort unicodeTablesDottedCapitalI = 0x0130;
// Greek small letters with ypogegrammeni and their capitals with prosgegrammeni.
struct UnicodeTablesRange
{
    ushort first;
    ushort last;
    ushort offset;
};
// The capital is unit + offset: 0x1F80 + 8 gives 0x1F88, and 0x1FB3 + 9 gives 0x1FBC.
const UnicodeTablesRange unicodeTablesGreekIota[] = {
    { 0x1F80, 0x1F87, 8 },
    { 0x1F90, 0x1F97, 8 },
    { 0x1FA0, 0x1FA7, 8 },
    { 0x1FB3, 0x1FB3, 9 },
    { 0x1FC3, 0x1FC3, 9 },
    { 0x1FF3, 0x1FF3, 9 },
};

// Latin letters whose attached sign (stroke, bar, hook, curl) is part of the letter and has no
// decomposition, and the ligatures that read as two letters.
struct UnicodeTablesExtra
{
    ushort unit;
    const char* base;
};
// Looked up after decomposition, so accented forms need no entry: 0x01FC splits into 0x00C6 and an
// acute, and ends as "AE". Bases must be non-empty Latin-1 text; each case of a letter has its own
// entry.
const UnicodeTablesExtra unicodeTablesExtras[] = {
    { 0x00C6, "AE" },
    { 0x00E6, "ae" },
    { 0x0152, "OE" },
    { 0x0153, "oe" },
    { 0x00D8, "O" },
    { 0x00F8, "o" },
    { 0x0110, "D" },
    { 0x0111, "d" },
    { 0x0126, "H" },
    { 0x0127, "h" },
    { 0x0141, "L" },
    { 0x0142, "l" },
    { 0x0166, "T" },
    { 0x0167, "t" },
    { 0x0180, "b" },
    { 0x0181, "B" },
    { 0x0182, "B" },
    { 0x0183, "b" },
    { 0x0187, "C" },
    { 0x0188, "c" },
    { 0x0189, "D" },
    { 0x018A, "D" },
    { 0x018B, "D" },
    { 0x018C, "d" },
    { 0x0191, "F" },
    { 0x0192, "f" },
    { 0x0193, "G" },
    { 0x0197, "I" },
    { 0x0198, "K" },
    { 0x0199, "k" },
    { 0x019A, "l" },
    { 0x019D, "N" },
    { 0x019E, "n" },
    { 0x019F, "O" },
    { 0x01A4, "P" },
    { 0x01A5, "p" },
    { 0x01AB, "t" },
    { 0x01AC, "T" },
    { 0x01AD, "t" },
    { 0x01AE, "T" },
    { 0x01B2, "V" },
    { 0x01B3, "Y" },
    { 0x01B4, "y" },
    { 0x01B5, "Z" },
    { 0x01B6, "z" },
    { 0x01E4, "G" },
    { 0x01E5, "g" },
    { 0x0221, "d" },
    { 0x0224, "Z" },
    { 0x0225, "z" },
    { 0x0234, "l" },
    { 0x0235, "n" },
    { 0x0236, "t" },
    { 0x0237, "j" },
    { 0x023A, "A" },
    { 0x023B, "C" },
    { 0x023C, "c" },
    { 0x023D, "L" },
    { 0x023E, "T" },
    { 0x023F, "s" },
    { 0x0240, "z" },
    { 0x0243, "B" },
    { 0x0244, "U" },
    { 0x0246, "E" },
    { 0x0247, "e" },
    { 0x0248, "J" },
    { 0x0249, "j" },
    { 0x024C, "R" },
    { 0x024D, "r" },
    { 0x024E, "Y" },
    { 0x024F, "y" },
    { 0x0253, "b" },
    { 0x0255, "c" },
    { 0x0256, "d" },
    { 0x0257, "d" },
    { 0x0260, "g" },
    { 0x0266, "h" },
    { 0x0268, "i" },
    { 0x026B, "l" },
    { 0x026C, "l" },
    { 0x026D, "l" },
    { 0x0271, "m" },
    { 0x0272, "n" },
    { 0x0273, "n" },
    { 0x0275, "o" },
    { 0x027C, "r" },
    { 0x027D, "r" },
    { 0x027E, "r" },
    { 0x0282, "s" },
    { 0x0288, "t" },
    { 0x0289, "u" },
    { 0x028B, "v" },
    { 0x0290, "z" },
    { 0x0291, "z" },
    { 0x029D, "j" },
    { 0x1D7D, "p" },
    { 0x2C60, "L" },
    { 0x2C61, "l" },
    { 0x2C62, "L" },
    { 0x2C63, "P" },
    { 0x2C64, "R" },
    { 0x2C65, "a" },
    { 0x2C66, "t" },
    { 0x2C67, "H" },
    { 0x2C68, "h" },
    { 0x2C69, "K" },
    { 0x2C6A, "k" },
    { 0x2C6B, "Z" },
    { 0x2C6C, "z" },
};

// A linear search is enough, since it runs only while the base map is built.
const UnicodeTablesExtra* unicodeTablesFindExtra(ushort unit)
{
    for (const UnicodeTablesExtra& extra : unicodeTablesExtras) {
        if (extra.unit == unit)
            return &extra;
    }
    return nullptr;
}
} // namespace

const UnicodeTables& UnicodeTables::instance()
{
    // Built on the first call; C++ makes other threads wait until that initialization is done.
    static const UnicodeTables tables;
    return tables;
}

// baseStart has one entry more than there are units, so that the length of the last unit can also
// be read as a difference of neighbours. basePool is allocated in buildBaseMap(), once its size is
// known.
UnicodeTables::UnicodeTables()
    : foldMap(new ushort[unicodeTablesUnitCount])
    , lowerMap(new ushort[unicodeTablesUnitCount])
    , upperMap(new ushort[unicodeTablesUnitCount])
    , titleMap(new ushort[unicodeTablesUnitCount])
    , baseFirst(new ushort[unicodeTablesUnitCount])
    , baseStart(new quint32[unicodeTablesUnitCount + 1])
    , basePool(nullptr)
{
    buildCaseMaps();
    buildBaseMap();
    buildAsciiKeys(asciiKeyMap, false);
    buildAsciiKeys(asciiUpperKeyMap, true);
}

UnicodeTables::~UnicodeTables()
{
    delete[] foldMap;
    delete[] lowerMap;
    delete[] upperMap;
    delete[] titleMap;
    delete[] baseFirst;
    delete[] baseStart;
    delete[] basePool;
}

ushort UnicodeTables::map(CaseMap which, ushort unit) const
{
    switch (which) {
    case CaseMap::Fold:
        return foldMap[unit];
    case CaseMap::Lower:
        return lowerMap[unit];
    case CaseMap::Upper:
        return upperMap[unit];
    case CaseMap::Title:
        return titleMap[unit];
    }
    // Reached only by a value outside the enum, which leaves the unit as it is.
    return unit;
}

void UnicodeTables::buildCaseMaps()
{
    // The counter is wider than ushort, which would wrap from 0xFFFF to 0 and never end the loop.
    for (uint unit = 0; unit < unicodeTablesUnitCount; ++unit) {
        foldMap[unit] = unicodeTablesCase(unit, QChar::toCaseFolded(unit));
        lowerMap[unit] = unicodeTablesCase(unit, QChar::toLower(unit));
        upperMap[unit] = unicodeTablesCase(unit, QChar::toUpper(unit));
        titleMap[unit] = unicodeTablesCase(unit, QChar::toTitleCase(unit));
    }
    // Qt answers a single character with itself where a longer special casing exists, hiding the
    // simple mapping that the character data also gives.
    lowerMap[unicodeTablesDottedCapitalI] = 'i';
    // Must follow the loop above, which would otherwise overwrite these entries.
    for (const UnicodeTablesRange& range : unicodeTablesGreekIota) {
        for (ushort unit = range.first; unit <= range.last; ++unit) {
            upperMap[unit] = ushort(unit + range.offset);
            titleMap[unit] = ushort(unit + range.offset);
        }
    }
}

// Inverts the key table for ASCII: 'A' and 'a' both have key 0x61, so first[0x61] is 'A' and
// second[0x61] is 'a'. The value asciiEnd marks a free slot, as no ASCII character equals it.
void UnicodeTables::buildAsciiKeys(AsciiKeys& keys, bool ofUpperCase) const
{
    keys.hasPairs = true;
    std::fill(std::begin(keys.first), std::end(keys.first), uchar(asciiEnd));
    std::fill(std::begin(keys.second), std::end(keys.second), uchar(asciiEnd));
    for (uint unit = 0; unit < asciiEnd; ++unit) {
        const ushort key = comparisonKey(ofUpperCase ? upperMap[unit] : unit);
        keys.key[unit] = key;
        // The range test must come first, since a key of asciiEnd or more would index past the
        // arrays. A third character with the same key also clears hasPairs, and the two already
        // stored stay.
        if (key >= asciiEnd || keys.second[key] != asciiEnd)
            keys.hasPairs = false;
        else if (keys.first[key] == asciiEnd)
            keys.first[key] = uchar(unit);
        else
            keys.second[key] = uchar(unit);
    }
}

// Lays the base sequences end to end in one pool, each unit's starting at baseStart[unit]. 0x00C6
// puts 'A' and 'E' there, so the start of 0x00C7 lies two further on.
void UnicodeTables::buildBaseMap()
{
    std::vector<ushort> pool;
    pool.reserve(unicodeTablesUnitCount + 8192);
    for (uint unit = 0; unit < unicodeTablesUnitCount; ++unit) {
        baseStart[unit] = quint32(pool.size());
        QString sequence;
        // Hangul syllables are left whole: decomposition would split them into jamo, and all
        // syllables with the same leading consonant would then compare equal.
        const bool mayMap = unit >= unicodeTablesAsciiEnd && !unicodeTablesIsFixed(unit)
            && !(unit >= unicodeTablesHangulFirst && unit <= unicodeTablesHangulLast) && unicodeTablesIsKnown(unit);
        if (mayMap) {
            const QString decomposed
                = QString(QChar(ushort(unit))).normalized(QString::NormalizationForm_KD, unicodeTablesVersion);
            for (const QChar c : decomposed) {
                // Dropping the marks is what removes accents: 0x00E9 decomposes into 'e' and
                // 0x0301, and only 'e' stays.
                if (unicodeTablesIsMark(c.unicode()))
                    continue;
                if (const UnicodeTablesExtra* extra = unicodeTablesFindExtra(c.unicode()))
                    sequence += QLatin1String(extra->base);
                else
                    sequence += c;
            }
        }
        // Empty for units that may not map and for those made of marks alone, such as 0x0301. They
        // stand for themselves, so every sequence has at least one unit and at(0) below is valid.
        if (sequence.isEmpty())
            sequence = QChar(ushort(unit));
        for (const QChar c : qAsConst(sequence))
            pool.push_back(c.unicode());
        baseFirst[unit] = sequence.at(0).unicode();
    }
    // The closing entry, which gives unit 0xFFFF its length.
    baseStart[unicodeTablesUnitCount] = quint32(pool.size());
    basePool = new ushort[pool.size()];
    std::copy(pool.begin(), pool.end(), basePool);
}
