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

// The named reference that starts at p ('&' then an ASCII letter), or null.
const EntityRow* match_named(const wchar_t* p) {
    const int letter = to_lower_ascii(p[1]) - 'a';
    // Rows of earlier letters are passed over; the walk ends at the next letter or at
    // the first row that sorts after the input.
    for (int i = kEntityLetterStart[letter]; i < kEntityLetterStart[letter + 1]; ++i) {
        const EntityRow& row = kEntityRows[i];
        const int order = compare_folded(row.text, p);
        if (order > 0) break;
        if (order == 0 && equal_exact(row.text, p)) return &row;
    }
    return nullptr;
}

// A decimal reference at p ("&#" digits ";"): its units (1 or 2) and length, or 0.
int match_decimal(const wchar_t* p, wchar_t units[2], int* consumed) {
    const wchar_t* q = p + 2;
    uint32_t value = 0;
    while (is_digit(*q)) {
        if (value <= 0x10FFFF) value = value * 10 + (*q - '0');
        ++q;
    }
    if (q == p + 2 || *q != ';' || value == 0 || value > 0x10FFFF) return 0;
    *consumed = int(q + 1 - p);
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
            const int n = match_decimal(p, units, &consumed);
            if (n > 0) {
                // The shortest reference that needs two units has nine, so writing
                // never overtakes reading when out is the text itself.
                for (int i = 0; i < n; ++i) *w++ = units[i];
                p += consumed;
                continue;
            }
        } else if (is_letter(p[1])) {
            if (const EntityRow* row = match_named(p)) {
                *w++ = row->character;
                p += row->length;
                continue;
            }
        }
        *w++ = *p++;
    }
    *w = 0;
    return true;
}
