#include "search/true_match.h"

#include <windows.h>

#include "core/text.h"

namespace {

// A character above 127 that has another case form: a name may hold the other form,
// whose grams differ (the index folds A-Z only).
bool has_other_case(wchar_t c) {
    if (c < 128) return false;
    wchar_t upper = wchar_t(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(c)))));
    wchar_t lower = wchar_t(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(uintptr_t(c)))));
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

bool TrueMatchTest::set(const wchar_t* query, bool read_as_path) {
    words.clear();
    path_query = read_as_path;
    for (const wchar_t* p = query ? query : L""; *p;) {
        while (*p && is_true_match_separator(*p)) ++p;
        const wchar_t* start = p;
        while (*p && !is_true_match_separator(*p)) ++p;
        if (p > start && !words.append(start, int(p - start))) return false;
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
    const wchar_t* piece = word;
    for (const wchar_t* p = word;; ++p) {
        if (*p && !has_other_case(*p)) continue;
        if (!piece_grams(piece, int(p - piece), &tokenizer, out)) return false;
        if (!*p) break;
        piece = p + 1;
    }
    return true;
}

bool TrueMatchTest::matches(const wchar_t* name, const wchar_t* path) const {
    if (words.count == 0 || !name) return false;
    if (path_query) {
        if (!path || !text_find_nocase(name, words.at(words.count - 1))) return false;
        for (int w = 0; w + 1 < words.count; ++w)
            if (!text_find_nocase(path, words.at(w))) return false;
        return true;
    }
    for (int w = 0; w < words.count; ++w)
        if (!text_find_nocase(name, words.at(w))) return false;
    return true;
}
