// Locale and natural (numbers-aware) ordering of counted texts.
#include <windows.h>

#include <cwchar>

#include "core/text.h"

namespace {

// Ordinal compare of two counted runs (the counts are real unit counts), exact or
// folding A-Z; equal heads are decided by the counts.
int compare_counted(const wchar_t* a, int a_count, const wchar_t* b, int b_count, bool match_case) {
    int n = a_count < b_count ? a_count : b_count;
    for (int i = 0; i < n; ++i) {
        unsigned ca = static_cast<unsigned short>(match_case ? a[i] : to_upper_ascii(a[i]));
        unsigned cb = static_cast<unsigned short>(match_case ? b[i] : to_upper_ascii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a_count == b_count ? 0 : (a_count < b_count ? -1 : 1);
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Units of a counted text up to its terminator (-1: the whole text).
int effective_length(const wchar_t* s, int count) {
    if (count == -1) return static_cast<int>(wcslen(s));
    return static_cast<int>(wcsnlen(s, static_cast<size_t>(count)));
}

int first_digit(const wchar_t* s, int count) {
    for (int i = 0; i < count; ++i)
        if (is_digit(s[i])) return i;
    return -1;
}

}  // namespace

int text_collate(const wchar_t* a, int a_count, const wchar_t* b, int b_count, bool match_case) {
    if (a_count == 0 || a_count < -1) a = nullptr;
    if (b_count == 0 || b_count < -1) b = nullptr;
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    DWORD flags = SORT_STRINGSORT | (match_case ? 0 : NORM_IGNORECASE);
    int r = CompareStringW(LOCALE_USER_DEFAULT, flags, a, a_count, b, b_count);
    if (r != 0) return r - CSTR_EQUAL;
    if (a_count == -1 && b_count == -1) return sign(text_compare_case(a, b, match_case));
    // One side counted, the other whole: the whole one's count is its length.
    if (a_count == -1) a_count = text_length(a);
    if (b_count == -1) b_count = text_length(b);
    return compare_counted(a, a_count, b, b_count, match_case);
}

int natural_compare(const wchar_t* a, int a_count, const wchar_t* b, int b_count, bool match_case) {
    if (a_count < -1) a = nullptr;
    if (b_count < -1) b = nullptr;
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    // A terminator inside a count ends that text: it then has no characters left.
    int an = effective_length(a, a_count);
    int bn = effective_length(b, b_count);
    while (an > 0 && bn > 0) {
        int ad = first_digit(a, an);
        int bd = first_digit(b, bn);
        if (ad < 0 || bd < 0) return text_collate(a, an, b, bn, match_case);
        if ((ad > 0 || bd > 0) && text_collate(a, ad, b, bd, match_case) != 0)
            return text_collate(a, an, b, bn, match_case);
        a += ad;
        an -= ad;
        b += bd;
        bn -= bd;
        uint64_t av = 0;
        uint64_t bv = 0;
        while (an > 0 && is_digit(*a)) {
            av = av * 10 + static_cast<unsigned>(*a++ - L'0');
            --an;
        }
        while (bn > 0 && is_digit(*b)) {
            bv = bv * 10 + static_cast<unsigned>(*b++ - L'0');
            --bn;
        }
        if (av != bv) return av < bv ? -1 : 1;
    }
    return (an > 0 ? 1 : 0) - (bn > 0 ? 1 : 0);
}
