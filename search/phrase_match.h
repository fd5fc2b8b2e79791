// Phrases: words typed in double quotes ("test failures") must stand in the text next
// to each other, in that order. Case is ignored as for single words; between two
// words any run of blanks and ASCII punctuation may stand ("test-failures",
// "Test,\r\n  failures"), but at least one character: "testfailures" is one word.
// Where a wide character (CJK) meets the gap, the gap may be empty, since such text
// has no blanks between its words. As with single words, the phrase's first and last
// word may be parts of longer words of the text.
//
// Letters and digits are word characters, and so is every character above 127 but
// the no-break and ideographic spaces: the index drops the accented Latin letters
// (128 to 255) from its grams, but a phrase that holds them means them.
#pragma once

#include "core/text.h"   // is_phrase_separator: a character that separates the words of a phrase

// The words of a phrase joined by single blanks, as the true-match test keeps it:
// the text's runs of separators become one blank, those at its ends go. Returns the
// length written to out (capacity units, terminated); the count of words in *words.
int phrase_words(const wchar_t* text, int length, wchar_t* out, int capacity, int* words);

// The first place where the phrase (words joined by single blanks, from phrase_words)
// stands in text; its length in *length. Null when it stands nowhere.
const wchar_t* find_phrase(const wchar_t* text, const wchar_t* phrase, int* length);
