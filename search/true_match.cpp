#include "search/true_match.h"

#include <windows.h>

#include "core/text.h"
#include "search/phrase_match.h"

namespace {

// A character above 127 that has another case form: a name may hold the other form,
// whose grams differ (the index folds A-Z only).
// Through kernel32's invariant mapping, as the upper-case tables are made: a query
// need not load user32 for it.
bool has_other_case(wchar_t c) {
    if (c < 128) return false;
    wchar_t upper = c, lower = c;
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &c, 1, &upper, 1) != 1) upper = c;
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, &c, 1, &lower, 1) != 1) lower = c;
    return upper != c || lower != c;
}

// A word mark: a three-byte key of 8-bit characters with a blank at its start or end
// (a triple of characters never holds a blank: blanks are dropped before tokenizing).
bool is_word_mark(uint32_t order) {
    Gram g = gram_from_order(order, 1);
    if (g.kind != kKindTriple) return false;
    scramble_gram_key(g.key, 3);
    return g.key[0] == ' ' || g.key[2] == ' ';
}

bool add_unique(GrowArray<uint32_t>* out, uint32_t order) {
    for (int i = 0; i < out->count; ++i)
        if (out->data[i] == order) return true;
    return out->add(order);
}

// The sure grams of one piece of a word (no character with another case form in it).
bool piece_grams(const wchar_t* piece, int length, Tokenizer* tokenizer, GrowArray<uint32_t>* out) {
    if (length <= 0) return true;
    int n = tokenizer->tokenize_unit(piece, length, false);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i)
        if (!is_word_mark(tokenizer->orders[i]) && !add_unique(out, tokenizer->orders[i])) return false;
    return true;
}

}  // namespace

bool is_true_match_separator(wchar_t c) { return is_blank(c) || c == L'*' || c == L'?'; }

bool TrueMatchTest::add(const wchar_t* word, int length, bool phrase) {
    if (!words.append(word, length)) return false;
    if (phrases.add(phrase ? 1 : 0)) return true;
    words.remove(words.count - 1);
    return false;
}

bool TrueMatchTest::set(const wchar_t* query, bool read_as_path) {
    words.clear();
    phrases.count = 0;
    path_query = read_as_path;
    for (const wchar_t* p = query ? query : L""; *p;) {
        while (*p && is_true_match_separator(*p)) ++p;
        if (*p == L'"') {
            const wchar_t* start = ++p;
            while (*p && *p != L'"') ++p;
            int length = int(p - start);
            if (*p) ++p;
            // One word in quotes is that word; none is nothing.
            WideString joined(length + 1);
            int count = 0;
            if (!joined.data) return false;
            int n = phrase_words(start, length, joined.data, length + 1, &count);
            if (count > 0 && !add(joined.data, n, count > 1)) return false;
            continue;
        }
        const wchar_t* start = p;
        while (*p && !is_true_match_separator(*p) && *p != L'"') ++p;
        if (p > start && !add(start, int(p - start), false)) return false;
    }
    return true;
}

bool TrueMatchTest::sure_grams(GrowArray<uint32_t>* out) const {
    int first = path_query && words.count > 0 ? words.count - 1 : 0;
    for (int w = first; w < words.count; ++w)
        if (!word_sure_grams(w, out)) return false;
    return true;
}

bool TrueMatchTest::word_sure_grams(int w, GrowArray<uint32_t>* out) const {
    if (w < 0 || w >= words.count) return true;
    Tokenizer tokenizer;
    const wchar_t* word = words.at(w);
    // The words of a phrase are cut apart too: what stands between them in a text
    // varies, so no gram across the gap is sure.
    bool phrase = phrases[w] != 0;
    const wchar_t* piece = word;
    for (const wchar_t* p = word;; ++p) {
        if (*p && !has_other_case(*p) && !(phrase && *p == L' ')) continue;
        if (!piece_grams(piece, int(p - piece), &tokenizer, out)) return false;
        if (!*p) break;
        piece = p + 1;
    }
    return true;
}

const wchar_t* TrueMatchTest::find(const wchar_t* text, int w, int* length) const {
    *length = 0;
    if (!text || w < 0 || w >= words.count) return nullptr;
    if (phrases[w]) return find_phrase(text, words.at(w), length);
    const wchar_t* at = text_find_nocase(text, words.at(w));
    if (at) *length = text_length(words.at(w));
    return at;
}

bool TrueMatchTest::matches(const wchar_t* name, const wchar_t* path) const {
    if (words.count == 0 || !name) return false;
    int length;
    if (path_query) {
        if (!path || !find(name, words.count - 1, &length)) return false;
        for (int w = 0; w + 1 < words.count; ++w)
            if (!find(path, w, &length)) return false;
        return true;
    }
    for (int w = 0; w < words.count; ++w)
        if (!find(name, w, &length)) return false;
    return true;
}
