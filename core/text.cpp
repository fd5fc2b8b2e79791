#include "core/text.h"

#include <windows.h>
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

// Upper-case mapping of every UTF-16 unit by the system's rules, built once; the
// case-insensitive searches run in tight loops, so one system call per unit is too slow.
struct UpperTable {
    wchar_t map[65536];
    UpperTable() {
        for (int i = 0; i < 65536; ++i) map[i] = static_cast<wchar_t>(i);
        // Unit 0 stays 0 so that the table never turns a character into a terminator.
        text_to_upper(map + 1, 65535);
        map[0] = 0;
    }
};

}  // namespace

const wchar_t* upper_table() {
    static const UpperTable table;
    return table.map;
}

namespace {

// Upper-case mapping of the 8-bit characters by the ANSI code page's rules. In a
// multi-byte code page a trail byte is not a character of its own, so only A-Z fold there.
struct UpperTableA {
    unsigned char map[256];
    UpperTableA() {
        CPINFO info{};
        bool single_byte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
        for (int i = 0; i < 256; ++i) {
            map[i] = static_cast<unsigned char>(i);
            if (i >= 'a' && i <= 'z') map[i] = static_cast<unsigned char>(i - 32);
        }
        if (single_byte) CharUpperBuffA(reinterpret_cast<char*>(map + 128), 128);
    }
};

const unsigned char* upper_table_a() {
    static const UpperTableA table;
    return table.map;
}

template <class C, class Fold>
const C* find_sub(const C* s, const C* sub, Fold fold) {
    if (!s || !sub) return nullptr;
    if (!*sub) return s;
    for (; *s; ++s) {
        const C* a = s;
        const C* b = sub;
        while (*a && *b && fold(*a) == fold(*b)) {
            ++a;
            ++b;
        }
        if (!*b) return s;
        if (!*a) return nullptr;
    }
    return nullptr;
}

wchar_t same(wchar_t c) { return c; }
char same_a(char c) { return c; }
unsigned char system_upper_a(char c) { return upper_table_a()[static_cast<unsigned char>(c)]; }

// Whether s begins with sub under fold.
template <class Fold>
bool starts_with(const wchar_t* s, const wchar_t* sub, Fold fold) {
    for (; *sub; ++s, ++sub) {
        if (!*s || fold(*s) != fold(*sub)) return false;
    }
    return true;
}

template <class C>
int compare_units(const C* a, const C* b, bool fold, int64_t n) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    for (int64_t i = 0; i < n; ++i) {
        unsigned ca = static_cast<typename std::make_unsigned<C>::type>(a[i]);
        unsigned cb = static_cast<typename std::make_unsigned<C>::type>(b[i]);
        if (fold) {
            if (ca >= 'a' && ca <= 'z') ca -= 32;
            if (cb >= 'a' && cb <= 'z') cb -= 32;
        }
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

constexpr int64_t kWhole = INT64_MAX;

template <class C, class Map>
void map_in_place(C* s, Map map) {
    if (s)
        for (; *s; ++s) *s = map(*s);
}

}  // namespace

int text_length(const wchar_t* s) { return s ? static_cast<int>(wcslen(s)) : 0; }
int text_length_a(const char* s) { return s ? static_cast<int>(strlen(s)) : 0; }
wchar_t* text_end(const wchar_t* s) { return s ? const_cast<wchar_t*>(s) + wcslen(s) : nullptr; }
char* text_end_a(const char* s) { return s ? const_cast<char*>(s) + strlen(s) : nullptr; }

wchar_t* text_find_char(const wchar_t* s, wchar_t c) {
    return s ? const_cast<wchar_t*>(wcschr(s, c)) : nullptr;
}

char* text_find_char_a(const char* s, char c) { return s ? const_cast<char*>(strchr(s, c)) : nullptr; }

wchar_t* text_find_last_char(const wchar_t* s, wchar_t c) {
    return s ? const_cast<wchar_t*>(wcsrchr(s, c)) : nullptr;
}

wchar_t* text_find(const wchar_t* s, const wchar_t* sub) {
    return const_cast<wchar_t*>(find_sub(s, sub, same));
}

char* text_find_a(const char* s, const char* sub) { return const_cast<char*>(find_sub(s, sub, same_a)); }

namespace {

// Skips blocks of eight units that cannot hold the start of a place of sub: every
// unit plain ASCII and none zero, and no unit that folds to sub's first character
// followed by one that folds to its second (a unit above 127 may fold to an ASCII
// one, so a block holding one is looked at unit by unit, and so is the block's last
// unit when it may begin a place, its follower lying in the next block).
class AsciiBlockSkip {
public:
    // Sets the blocks up for sub (at least one unit) folded by map.
    void prepare(const wchar_t* map, const wchar_t* sub) {
        prepared_ = true;
        if (!ascii_forms(map, map[static_cast<unsigned short>(sub[0])], &first_)) return;
        if (!sub[1])
            second_.always = true;   // a one-unit sub: every first-character place is one
        else if (!ascii_forms(map, map[static_cast<unsigned short>(sub[1])], &second_))
            return;
        usable_ = true;
    }
    bool prepared() const { return prepared_; }
    // Whether the aligned block at p (eight units) can be passed over.
    bool skippable(const wchar_t* p) const {
        if (!usable_) return false;
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
        __m128i zero = _mm_setzero_si128();
        __m128i high = _mm_and_si128(v, _mm_set1_epi16(short(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) != 0xFFFF) return false;
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero))) return false;
        int firsts = unit_bits(first_.matches(v));
        if (!firsts) return true;
        int seconds = second_.always ? 0xFF : unit_bits(second_.matches(v));
        return (firsts & ((seconds >> 1) | 0x80)) == 0;
    }

private:
    // The ASCII units (up to three) that fold to one folded character.
    struct Forms {
        __m128i unit[3];
        bool any = false;      // at least one
        bool always = false;   // a one-unit sub: no second character to look for
        __m128i matches(__m128i v) const {
            if (!any) return _mm_setzero_si128();
            return _mm_or_si128(_mm_cmpeq_epi16(v, unit[0]),
                                _mm_or_si128(_mm_cmpeq_epi16(v, unit[1]), _mm_cmpeq_epi16(v, unit[2])));
        }
    };
    // False when more units fold to it than are compared.
    static bool ascii_forms(const wchar_t* map, wchar_t folded, Forms* out) {
        int n = 0;
        wchar_t forms[3] = {0, 0, 0};
        for (int c = 1; c < 128; ++c) {
            if (map[c] != folded) continue;
            if (n == 3) return false;
            forms[n++] = wchar_t(c);
        }
        for (int k = 0; k < 3; ++k) out->unit[k] = _mm_set1_epi16(short(n > 0 ? forms[k < n ? k : 0] : 0));
        out->any = n > 0;
        out->always = false;
        return true;
    }
    // One bit per unit of a 16-bit compare result.
    static int unit_bits(__m128i compared) {
        return _mm_movemask_epi8(_mm_packs_epi16(compared, _mm_setzero_si128()));
    }

    Forms first_;
    Forms second_;
    bool usable_ = false;
    bool prepared_ = false;
};

// Units looked at one by one before a long text is scanned by blocks: names and
// other short texts never pay for setting the blocks up.
constexpr int kUnitsBeforeBlocks = 64;

// How often a folded unit stands in ordinary text, roughly (English letter
// frequencies in tenths of a percent; other units are taken for rare).
int unit_commonness(wchar_t folded) {
    static const unsigned char kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2, 8, 40, 24,
                                               67, 75, 19, 1,  60, 63, 91, 28, 10, 24, 2, 20, 1};
    if (folded >= L'A' && folded <= L'Z') return kLetters[folded - L'A'];
    if (folded >= L'0' && folded <= L'9') return 5;
    return 3;
}

// The place in sub of the pair of units least likely to stand together in a text:
// the scan looks for that pair (a common first pair such as "th" stops the block
// skip in nearly every block). 0 for a one-unit sub.
int rare_pair_offset(const wchar_t* map, const wchar_t* sub) {
    int best = 0;
    int best_weight = -1;
    for (int k = 0; sub[k] && sub[k + 1]; ++k) {
        int weight = unit_commonness(map[static_cast<unsigned short>(sub[k])]) *
                     unit_commonness(map[static_cast<unsigned short>(sub[k + 1])]);
        if (best_weight < 0 || weight < best_weight) {
            best = k;
            best_weight = weight;
        }
    }
    return best;
}

}  // namespace

wchar_t* text_find_nocase(const wchar_t* s, const wchar_t* sub) {
    // Content search runs this over whole documents: the text is scanned for the
    // rarest pair of sub's units (folded), with the table at hand, and each place
    // where it stands is compared whole; in a long text eight units at a time where
    // they are plain ASCII. Places come in text order, so the first found is the
    // first there is.
    if (!s || !sub) return nullptr;
    if (!*sub) return const_cast<wchar_t*>(s);
    const wchar_t* map = upper_table();
    const int anchor = rare_pair_offset(map, sub);
    for (int i = 0; i < anchor; ++i)
        if (!s[i]) return nullptr;
    const wchar_t* pair = sub + anchor;
    const wchar_t first = map[static_cast<unsigned short>(*pair)];
    int one_by_one = kUnitsBeforeBlocks;
    AsciiBlockSkip skip;
    for (const wchar_t* a = s + anchor; *a; ++a) {
        if (one_by_one > 0) {
            --one_by_one;
        } else if ((reinterpret_cast<uintptr_t>(a) & 15) == 0) {
            // An aligned block never reaches past the page that holds its first unit.
            if (!skip.prepared()) skip.prepare(map, pair);
            while (skip.skippable(a)) a += 8;
            // A block that is not passed holds the terminator, a non-ASCII unit or
            // a pair may begin in it: it is looked at unit by unit.
            if (!*a) break;
            one_by_one = 7;
        }
        if (map[static_cast<unsigned short>(*a)] != first) continue;
        const wchar_t* t = a - anchor;
        const wchar_t* b = sub;
        while (*t && *b && map[static_cast<unsigned short>(*t)] == map[static_cast<unsigned short>(*b)]) {
            ++t;
            ++b;
        }
        if (!*b) return const_cast<wchar_t*>(a - anchor);
        // The text ends before this place does: every later one ends later still.
        if (!*t) return nullptr;
    }
    return nullptr;
}

char* text_find_nocase_a(const char* s, const char* sub) {
    return const_cast<char*>(find_sub(s, sub, system_upper_a));
}

wchar_t* text_find_word_end(const wchar_t* s, const wchar_t* sub, wchar_t end) {
    if (!s || !sub) return nullptr;
    int sub_len = text_length(sub);
    for (const wchar_t* hit = text_find_nocase(s, sub); hit; hit = text_find_nocase(hit + 1, sub)) {
        wchar_t after = hit[sub_len];
        if (after == 0 || after == end) return const_cast<wchar_t*>(hit);
    }
    return nullptr;
}

int text_count(const wchar_t* s, const wchar_t* sub, bool match_case) {
    if (!s || !sub || !*sub) return 0;
    int sub_len = text_length(sub);
    int n = 0;
    while (*s) {
        if (match_case ? starts_with(s, sub, same) : starts_with(s, sub, to_upper_ascii)) {
            ++n;
            s += sub_len;
        } else {
            ++s;
        }
    }
    return n;
}

int text_count_char(const wchar_t* s, int count, wchar_t c) {
    if (!s || count < -1) return 0;
    int n = 0;
    if (count == -1) {
        for (; *s; ++s) n += (*s == c);
    } else {
        for (int i = 0; i < count; ++i) n += (s[i] == c);
    }
    return n;
}

int text_replace_char(wchar_t* s, wchar_t from, wchar_t to) {
    if (!s || from == 0) return 0;
    int n = 0;
    for (; *s; ++s) {
        if (*s == from) {
            *s = to;
            ++n;
        }
    }
    return n;
}

int text_compare(const wchar_t* a, const wchar_t* b) { return compare_units(a, b, false, kWhole); }
int text_compare_nocase(const wchar_t* a, const wchar_t* b) {
    // Sorted paths share long runs of identical units (their folders): those are passed
    // without folding, which only the first differing unit needs.
    if (a && b) {
        while (*a == *b) {
            if (!*a) return 0;
            ++a;
            ++b;
        }
    }
    return compare_units(a, b, true, kWhole);
}

int text_compare_case(const wchar_t* a, const wchar_t* b, bool match_case) {
    return compare_units(a, b, !match_case, kWhole);
}

int text_compare_n_nocase(const wchar_t* a, const wchar_t* b, int n) {
    return compare_units(a, b, true, n == -1 ? kWhole : (n < 0 ? 0 : n));
}

int text_compare_n_nocase_a(const char* a, const char* b, int n) {
    return compare_units(a, b, true, n == -1 ? kWhole : (n < 0 ? 0 : n));
}

wchar_t* text_dup(const wchar_t* s) { return s ? text_dup_n(s, -1) : nullptr; }

wchar_t* text_dup_n(const wchar_t* s, int n) {
    if (!s || n < -1) return nullptr;
    size_t len = n == -1 ? wcslen(s) : wcsnlen(s, static_cast<size_t>(n));
    auto* copy = static_cast<wchar_t*>(std::malloc((len + 1) * sizeof(wchar_t)));
    if (!copy) return nullptr;
    std::memcpy(copy, s, len * sizeof(wchar_t));
    copy[len] = 0;
    return copy;
}

char* text_dup_a(const char* s) {
    if (!s) return nullptr;
    size_t len = strlen(s);
    auto* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s, len + 1);
    return copy;
}

bool text_assign_heap(wchar_t** target, const wchar_t* s, int extra) {
    if (!target) return true;
    std::free(*target);
    *target = nullptr;
    if (extra < 0) extra = 0;
    if (!s && extra == 0) return true;
    size_t len = s ? wcslen(s) : 0;
    auto* block = static_cast<wchar_t*>(std::malloc((len + 1 + static_cast<size_t>(extra)) * sizeof(wchar_t)));
    if (!block) return false;
    std::memcpy(block, s ? s : L"", len * sizeof(wchar_t));
    block[len] = 0;
    *target = block;
    return true;
}

wchar_t* text_copy(wchar_t* target, const wchar_t* source) {
    if (!target) return nullptr;
    target[0] = 0;
    if (source && *source) wcscpy(target, source);
    return target;
}

int text_copy_n(wchar_t* target, int capacity, const wchar_t* source, int count) {
    if (!target || capacity <= 0) return 0;
    int n = 0;
    if (source && count >= -1) {
        int limit = capacity - 1;
        if (count >= 0 && count < limit) limit = count;
        while (n < limit && source[n]) {
            target[n] = source[n];
            ++n;
        }
    }
    target[n] = 0;
    return n;
}

void text_to_upper_ascii(wchar_t* s) { map_in_place(s, to_upper_ascii); }
void text_to_upper(wchar_t* s, int count) {
    if (!s || count <= 0 || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, s, count, s, count) == count) return;
    // Should the system refuse, at least the ASCII letters fold: every case-blind
    // compare would otherwise silently turn case-sensitive.
    for (int i = 0; i < count; ++i) s[i] = to_upper_ascii(s[i]);
}
void text_to_lower_ascii(wchar_t* s) { map_in_place(s, to_lower_ascii); }
void text_to_upper_ascii_a(char* s) { map_in_place(s, to_upper_ascii_a); }
void text_to_lower_ascii_a(char* s) { map_in_place(s, to_lower_ascii_a); }

uint64_t text_parse_u64(const wchar_t* s) {
    uint64_t v = 0;
    if (s)
        for (; is_digit(*s); ++s) v = v * 10 + static_cast<unsigned>(*s - L'0');
    return v;
}

int text_whole_prefix(const wchar_t* s, int count, int max) {
    if (!s || count <= 0 || max <= 0) return 0;
    if (count <= max) return count;
    int n = max;
    if (n > 1 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF && s[n] >= 0xDC00 && s[n] <= 0xDFFF) --n;
    return n;
}

int text_same_prefix(const wchar_t* a, const wchar_t* b, int n) {
    if (!a || !b || n <= 0) return 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        uint64_t x, y;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&y, b + k, sizeof y);
        if (x != y) break;
    }
    while (k < n && a[k] == b[k]) ++k;
    return k;
}
