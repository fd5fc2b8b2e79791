#include "core/entities.h"

#include <cstdint>

#include "core/text.h"

namespace {

#include "core/entity_table.inc"

// Compares the row's text with the input at the row's length, A-Z folded; the input
// is zero-terminated, so a short input stops the comparison at its terminator.
int compare_folded(const wchar_t* row, const wchar_t* input) {
    for (; *row; ++row, ++input) {
        const wchar_t a = to_lower_ascii(*row);
        const wchar_t b = to_lower_ascii(*input);
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

bool equal_exact(const wchar_t* row, const wchar_t* input) {
    for (; *row; ++row, ++input)
        if (*row != *input) return false;
    return true;
}

// The first n units of row equal the input (which may end sooner at its terminator).
bool equal_exact_n(const wchar_t* row, const wchar_t* input, int n) {
    for (int i = 0; i < n; ++i)
        if (row[i] != input[i]) return false;
    return true;
}

// The named reference that starts at p ('&' then an ASCII letter), or null; *length
// receives the units it takes (a legacy name matched without its ';' is one shorter).
const EntityRow* match_named(const wchar_t* p, int* length) {
    const int letter = to_lower_ascii(p[1]) - 'a';
    const EntityRow* legacy = nullptr;
    int legacy_length = 0;
    // Rows of earlier letters are passed over; the walk ends at the next letter or at
    // the first row that sorts after the input.
    for (int i = kEntityLetterStart[letter]; i < kEntityLetterStart[letter + 1]; ++i) {
        const EntityRow& row = kEntityRows[i];
        const int order = compare_folded(row.text, p);
        if (order == 0 && equal_exact(row.text, p)) {
            *length = row.length;
            return &row;
        }
        // A legacy name written without its ';' is a prefix of the input. Its row sorts
        // before the input, or is the first row after it (no name continues a legacy
        // name with a unit below ';'), so it is met before the walk ends.
        if (row.legacy && row.length - 1 > legacy_length && equal_exact_n(row.text, p, row.length - 1)) {
            legacy = &row;
            legacy_length = row.length - 1;
        }
        if (order > 0) break;
    }
    *length = legacy_length;
    return legacy;
}

// What a number of a numeric reference stands for: zero, surrogates and values beyond
// Unicode give U+FFFD, 128-159 what windows-1252 puts there.
uint32_t referenced_code_point(uint32_t value) {
    static const uint16_t kWindows1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
    return value;
}

// A numeric reference at p ("&#" digits or "&#x" hex digits, then an optional ';'):
// its units (1 or 2) and length, or 0 when no digit follows.
int match_numeric(const wchar_t* p, wchar_t units[2], int* consumed) {
    const bool hex = p[2] == 'x' || p[2] == 'X';
    const wchar_t* digits = p + (hex ? 3 : 2);
    const wchar_t* q = digits;
    uint32_t value = 0;
    for (int d; (d = digit_value(*q, hex)) >= 0; ++q)
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + uint32_t(d);
    if (q == digits) return 0;
    if (*q == ';') ++q;
    *consumed = int(q - p);
    value = referenced_code_point(value);
    if (value <= 0xFFFF) {
        units[0] = wchar_t(value);
        return 1;
    }
    value -= 0x10000;
    units[0] = wchar_t(0xD800 + (value >> 10));
    units[1] = wchar_t(0xDC00 + (value & 0x3FF));
    return 2;
}

}  // namespace

const EntityRow* entity_table(int* count) {
    if (count) *count = kEntityRowCount;
    return kEntityRows;
}

bool decode_entities(const wchar_t* text, wchar_t* out) {
    if (!text || !out) return false;
    const wchar_t* p = text;
    wchar_t* w = out;
    while (*p) {
        if (*p != '&') {
            *w++ = *p++;
            continue;
        }
        if (p[1] == '#') {
            wchar_t units[2];
            int consumed = 0;
            const int n = match_numeric(p, units, &consumed);
            if (n > 0) {
                // The shortest reference that needs two units ("&#65536", "&#x10000")
                // has seven, so writing never overtakes reading when out is the text.
                for (int i = 0; i < n; ++i) *w++ = units[i];
                p += consumed;
                continue;
            }
        } else if (is_letter(p[1])) {
            int length = 0;
            if (const EntityRow* row = match_named(p, &length)) {
                *w++ = row->character;
                p += length;
                continue;
            }
        }
        *w++ = *p++;
    }
    *w = 0;
    return true;
}
