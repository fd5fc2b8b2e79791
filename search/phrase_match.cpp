/*
 * Phrase matching in two steps: phrase_words turns typed text into words joined by single blanks,
 * and find_phrase, which expects that form, finds the first word ignoring case and then checks
 * each following word, upper-cased, after a gap of separators (or no gap where a character above
 * 255 meets it). begins_with_upper and after_gap serve that check.
 */
#include "search/phrase_match.h"

#include <windows.h>

#include "core/buffers.h"
#include "core/text.h"

int phrase_words(const wchar_t* text, int length, wchar_t* out, int capacity, int* words) {
    *words = 0;
    if (!out || capacity <= 0) return 0;
    int n = 0;
    for (int i = 0; text && i < length;) {
        while (i < length && is_phrase_separator(text[i])) ++i;
        if (i >= length) break;
        // Output is cut at capacity - 1 units, but words keep being counted: capacity 8 and "ab
        // cd ef" give "ab cd e", length 7, three words.
        if (*words > 0 && n + 1 < capacity) out[n++] = L' ';
        while (i < length && !is_phrase_separator(text[i])) {
            if (n + 1 < capacity) out[n++] = text[i];
            ++i;
        }
        ++*words;
    }
    out[n] = 0;
    return n;
}

namespace {

// Whether s begins with the n units of upper, an upper-cased word, ignoring case by
// the same system rules as text_find_nocase (which finds a phrase's first word).
bool begins_with_upper(const wchar_t* s, const wchar_t* upper, int n) {
    wchar_t folded[64];
    for (int done = 0; done < n;) {
        // s is folded in chunks of 64 units, and the test ends false at its terminator; 150 units
        // take chunks of 64, 64 and 22.
        int take = n - done < 64 ? n - done : 64;
        for (int i = 0; i < take; ++i) {
            folded[i] = s[done + i];
            if (!folded[i]) return false;
        }
        text_to_upper(folded, take);
        for (int i = 0; i < take; ++i)
            if (folded[i] != upper[done + i]) return false;
        done += take;
    }
    return true;
}

// The gap between two words: empty only where a wide character meets it.
const wchar_t* after_gap(const wchar_t* at, const wchar_t* next_word) {
    const wchar_t* s = at;
    while (*s && is_phrase_separator(*s)) ++s;
    if (s == at && at[-1] < 256 && next_word[0] < 256) return nullptr;
    return s;
}

}  // namespace

const wchar_t* find_phrase(const wchar_t* text, const wchar_t* phrase, int* length) {
    *length = 0;
    if (!text || !phrase || !*phrase) return nullptr;
    const wchar_t* gap = text_find_char(phrase, L' ');
    int first_length = gap ? int(gap - phrase) : text_length(phrase);
    WideString first(phrase, first_length);
    // The whole phrase is upper-cased once, so a word's offset in phrase is also its offset in
    // upper.
    WideString upper(phrase);
    if (!first.data || !upper.data) return nullptr;
    text_to_upper(upper.data, upper.length);
    // p moves one unit past each hit, so overlapping occurrences of the first word are tried too.
    // The length runs from p to the end of the last word, gaps included: "Test,  failures" matched
    // by "test failures" gives 15.
    for (const wchar_t* p = text; (p = text_find_nocase(p, first.data)) != nullptr; ++p) {
        const wchar_t* at = p + first_length;
        const wchar_t* word = gap;
        while (word) {
            ++word;   // past the blank
            const wchar_t* end = text_find_char(word, L' ');
            int n = end ? int(end - word) : text_length(word);
            const wchar_t* s = after_gap(at, word);
            if (!s || !begins_with_upper(s, upper.data + (word - phrase), n)) break;
            at = s + n;
            word = end;
            if (!end) {
                *length = int(at - p);
                return p;
            }
        }
        if (!gap) {
            *length = first_length;
            return p;
        }
    }
    return nullptr;
}
