// The folding table of fold_characters.h, as ranges of units that map either to one
// character or, in order, to a run of characters.
#include "extract/textor/fold_characters.h"

#include <cstdint>

namespace {

// Units first..last become `to` when `run` is false, else to, to + 1, ... in order.
struct FoldRange {
    // Lowest unit of the range, inclusive. The table is kept sorted by this field so that
    // fold_character can binary-search it.
    uint16_t first;
    // Highest unit of the range, inclusive. A one-unit range has first equal to last.
    uint16_t last;
    // Replacement for every unit of the range. With run set, it is the replacement for first only,
    // and later units add their offset from first.
    uint16_t to;
    // Selects the offset form: 0x2074 through 0x2079 with to '4' give '4' through '9'.
    bool run;
};

// Sorted by first unit; ranges do not overlap.
constexpr FoldRange kFolds[] = {
    {0x0000, 0x0008, ' ', false},
    {0x000B, 0x000C, ' ', false},
    {0x000E, 0x001F, ' ', false},
    {0x00A1, 0x00A1, '!', false},
    {0x00A6, 0x00A6, '|', false},
    {0x00A7, 0x00A7, ':', false},
    {0x00A9, 0x00A9, 'c', false},
    {0x00AB, 0x00AB, '"', false},
    {0x00AC, 0x00AC, '!', false},
    {0x00AD, 0x00AD, '-', false},
    {0x00AE, 0x00AE, 'r', false},
    {0x00B0, 0x00B0, '\'', false},
    {0x00B2, 0x00B2, '2', false},
    {0x00B3, 0x00B3, '3', false},
    {0x00B5, 0x00B5, 'u', false},
    {0x00B6, 0x00B6, '\n', false},
    {0x00B7, 0x00B7, '-', false},
    {0x00B9, 0x00B9, '1', false},
    {0x00BB, 0x00BB, '"', false},
    {0x00BF, 0x00BF, '?', false},
    {0x2000, 0x200D, ' ', false},
    {0x2010, 0x2015, '-', false},
    {0x2016, 0x2016, '|', false},
    {0x2017, 0x2017, '_', false},
    {0x2018, 0x201B, '\'', false},
    {0x201C, 0x201F, '"', false},
    {0x2020, 0x2023, ':', false},
    {0x2024, 0x2026, '.', false},
    {0x2027, 0x2027, '-', false},
    {0x2028, 0x2029, '\n', false},
    {0x202F, 0x202F, ' ', false},
    {0x2030, 0x2031, '%', false},
    {0x2032, 0x2032, '\'', false},
    {0x2033, 0x2034, '"', false},
    {0x2035, 0x2035, '\'', false},
    {0x2036, 0x2037, '"', false},
    {0x2038, 0x2038, '^', false},
    {0x2039, 0x203A, '\'', false},
    {0x203B, 0x203B, ':', false},
    {0x203C, 0x203D, '!', false},
    {0x203E, 0x2040, '_', false},
    {0x2041, 0x2041, '^', false},
    {0x2042, 0x2042, '*', false},
    {0x2043, 0x2043, '-', false},
    {0x2044, 0x2044, '/', false},
    {0x2045, 0x2045, '[', false},
    {0x2046, 0x2046, ']', false},
    {0x2070, 0x2070, '0', false},
    {0x2074, 0x2079, '4', true},
    {0x207A, 0x207A, '+', false},
    {0x2080, 0x2089, '0', true},
    {0x208A, 0x208A, '+', false},
    {0x208B, 0x208B, '-', false},
    {0x208C, 0x208C, '=', false},
    {0x208D, 0x208E, '(', true},
    {0x2460, 0x2468, '1', true},
    {0x2474, 0x247C, '1', true},
    {0x2488, 0x2490, '1', true},
    {0x249C, 0x24B5, 'a', true},
    {0x24B6, 0x24CF, 'A', true},
    {0x24D0, 0x24E9, 'a', true},
    {0x24EA, 0x24EA, '0', false},
    {0x2500, 0x257F, '|', false},
    {0x2580, 0x259F, '#', false},
    {0x25A0, 0x25FF, '*', false},
    {0x2600, 0x267F, '.', false},
    {0x3000, 0x3000, ' ', false},
    {0x3001, 0x3001, ',', false},
    {0x3002, 0x3002, '.', false},
    {0x3003, 0x3003, '"', false},
    {0x3007, 0x3007, '0', false},
    {0x3008, 0x3008, '<', false},
    {0x3009, 0x3009, '>', false},
    {0x300A, 0x300A, '<', false},
    {0x300B, 0x300B, '>', false},
    {0x3010, 0x3010, '[', false},
    {0x3011, 0x3011, ']', false},
    {0x3014, 0x3014, '(', false},
    {0x3015, 0x3015, ')', false},
    {0x3016, 0x3016, '[', false},
    {0x3017, 0x3017, ']', false},
    {0x3018, 0x3018, '(', false},
    {0x3019, 0x3019, ')', false},
    {0x301A, 0x301A, '[', false},
    {0x301B, 0x301B, ']', false},
    {0x301C, 0x301C, '~', false},
    {0x301D, 0x301F, '"', false},
    {0x3021, 0x3029, '1', true},
    {0x3030, 0x3030, '~', false},
    {0x3220, 0x3228, '1', true},
    {0x3280, 0x3288, '1', true},
    {0xD800, 0xF8FE, ' ', false},
    {0xFE30, 0xFE30, '.', false},
    {0xFE31, 0xFE32, '-', false},
    {0xFE33, 0xFE33, '_', false},
    {0xFE34, 0xFE34, '~', false},
    {0xFE35, 0xFE35, '(', false},
    {0xFE36, 0xFE36, ')', false},
    {0xFE37, 0xFE37, '{', false},
    {0xFE38, 0xFE38, '}', false},
    {0xFE39, 0xFE39, '(', false},
    {0xFE3A, 0xFE3A, ')', false},
    {0xFE3B, 0xFE3B, '[', false},
    {0xFE3C, 0xFE3C, ']', false},
    {0xFE49, 0xFE4A, '_', false},
    {0xFE4B, 0xFE4C, '~', false},
    {0xFE4D, 0xFE4E, '_', false},
    {0xFE4F, 0xFE4F, '~', false},
    {0xFE50, 0xFE51, ',', false},
    {0xFE52, 0xFE52, '.', false},
    {0xFE54, 0xFE54, ';', false},
    {0xFE55, 0xFE55, ':', false},
    {0xFE56, 0xFE56, '?', false},
    {0xFE57, 0xFE57, '!', false},
    {0xFE58, 0xFE58, '-', false},
    {0xFE59, 0xFE59, '(', false},
    {0xFE5A, 0xFE5A, ')', false},
    {0xFE5B, 0xFE5B, '{', false},
    {0xFE5C, 0xFE5C, '}', false},
    {0xFE5D, 0xFE5D, '(', false},
    {0xFE5E, 0xFE5E, ')', false},
    {0xFE5F, 0xFE5F, '#', false},
    {0xFE60, 0xFE60, '&', false},
    {0xFE61, 0xFE61, '*', false},
    {0xFE62, 0xFE62, '+', false},
    {0xFE63, 0xFE63, '-', false},
    {0xFE66, 0xFE66, '=', false},
    {0xFE68, 0xFE68, '\\', false},
    {0xFE69, 0xFE69, '$', false},
    {0xFE6A, 0xFE6A, '%', false},
    {0xFE6B, 0xFE6B, '@', false},
    // Full-width forms: the ASCII character 0xFEE0 (65248) below, except the eight
    // units between the two ranges, which fold to brackets.
    {0xFF01, 0xFF3C, 0xFF01 - 0xFEE0, true},
    {0xFF3D, 0xFF3D, '<', false},
    {0xFF3E, 0xFF3E, '>', false},
    {0xFF3F, 0xFF3F, '<', false},
    {0xFF40, 0xFF40, '>', false},
    {0xFF41, 0xFF41, '[', false},
    {0xFF42, 0xFF42, ']', false},
    {0xFF43, 0xFF43, '[', false},
    {0xFF44, 0xFF44, ']', false},
    {0xFF45, 0xFF5E, 0xFF45 - 0xFEE0, true},
    {0xFF64, 0xFF64, '<', false},
    {0xFF65, 0xFF65, '>', false},
    {0xFFFE, 0xFFFF, ' ', false},
};

// Units below this fold only when they are control characters or in the Latin-1 rows.
constexpr unsigned kFirstHighFold = 0x00A1;

}  // namespace

// Maps one UTF-16 unit through kFolds, and units outside every range come back unchanged.
// Surrogate halves are not decoded as pairs: each one is folded alone, to a space, by the
// 0xD800..0xF8FE range.
wchar_t fold_character(wchar_t c) {
    const unsigned u = static_cast<uint16_t>(c);
    // Units 0x20 through 0xA0 return here without a search. No range of the table lies between the
    // control rows and kFirstHighFold, so none of them could match.
    if (u >= 0x20 && u < kFirstHighFold) return c;  // ASCII: the common case
    // Tab, LF and CR fall in the gaps between the three control ranges, so the search would leave
    // them as well; this line only spares it.
    if (u == '\t' || u == '\n' || u == '\r') return c;
    // Binary search for the last range that starts at or below u.
    int low = 0, high = int(sizeof(kFolds) / sizeof(kFolds[0])) - 1, found = -1;
    // Ends with found as the highest index whose first is at most u, since each match moves low to
    // its right. Example: u = 0x2076 settles on the range 0x2074..0x2079.
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (kFolds[mid].first <= u) {
            found = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // The first range begins at unit 0, so found is set for every u. A unit in a gap, such as
    // 0x00A2 after the one-unit range at 0x00A1, is past that range's last and stays as it is.
    if (found < 0 || u > kFolds[found].last) return c;
    const FoldRange& r = kFolds[found];
    // Worked numbers: 0x2076 gives '4' + 2 = '6'. Full-width 0xFF21 lies in the range whose to is
    // 0x21, giving 0x21 + 0x20 = 'A'. 0x2014 lies in a plain range and gives '-'.
    return r.run ? wchar_t(r.to + (u - r.first)) : wchar_t(r.to);
}

// Each unit keeps its place, so the length never changes. The chunk loop of extract_document calls
// this on each piece just read, where the terminator lands at most on out[capacity - 1].
void fold_characters(wchar_t* text, int count) {
    // A null text or a negative count writes nothing, not even the terminator.
    if (!text || count < 0) return;
    for (int i = 0; i < count; ++i) text[i] = fold_character(text[i]);
    // Written even when count is 0, so the buffer needs count + 1 units. In the chunk loop, the
    // next break or piece is written over it.
    text[count] = 0;
}
