// Null-safe functions over zero-terminated UTF-16 (and a few 8-bit) texts,
// character classes, lines, multi-strings and the comparisons the lists use.
//
// Every function accepts null pointers and then returns the neutral value of its
// kind (0, null, "null sorts first"). A count of -1 means "up to the terminator".
// A match-case flag compares exactly when set and folds only A-Z when clear.
#pragma once

#include <cstdint>

#include "core/buffers.h"

// Lengths and searches.
int text_length(const wchar_t* s);
int text_length_a(const char* s);
wchar_t* text_end(const wchar_t* s);
char* text_end_a(const char* s);
wchar_t* text_find_char(const wchar_t* s, wchar_t c);
char* text_find_char_a(const char* s, char c);
wchar_t* text_find_last_char(const wchar_t* s, wchar_t c);
wchar_t* text_find(const wchar_t* s, const wchar_t* sub);
char* text_find_a(const char* s, const char* sub);
wchar_t* text_find_nocase(const wchar_t* s, const wchar_t* sub);
// The upper-case form of every UTF-16 unit by the system's rules (unit 0 stays 0),
// which text_find_nocase compares by.
const wchar_t* upper_table();
char* text_find_nocase_a(const char* s, const char* sub);
// First case-insensitive occurrence of sub followed by the terminator or by `end`.
wchar_t* text_find_word_end(const wchar_t* s, const wchar_t* sub, wchar_t end);
// Non-overlapping occurrences of sub.
int text_count(const wchar_t* s, const wchar_t* sub, bool match_case);
int text_count_char(const wchar_t* s, int count, wchar_t c);
int text_replace_char(wchar_t* s, wchar_t from, wchar_t to);
// The longest first part of count units that holds at most max units and does not
// end between the two halves of a surrogate pair (at least one unit when count > 0,
// so that a writer in blocks always moves on).
int text_whole_prefix(const wchar_t* s, int count, int max);
// The length of the identical start of a and b within their first n units (n when
// they agree throughout). Runs of four units are compared at once: the paths of one
// listing share long starts.
int text_same_prefix(const wchar_t* a, const wchar_t* b, int n);

// Comparisons: negative, 0 or positive. Null sorts before any text; two nulls are equal.
int text_compare(const wchar_t* a, const wchar_t* b);
int text_compare_nocase(const wchar_t* a, const wchar_t* b);
int text_compare_n_nocase(const wchar_t* a, const wchar_t* b, int n);
int text_compare_n_nocase_a(const char* a, const char* b, int n);
// Exact or A-Z-folding compare chosen by flag.
int text_compare_case(const wchar_t* a, const wchar_t* b, bool match_case);
// Locale compare of two counted texts (-1, 0, 1); a count of 0 counts as null.
int text_collate(const wchar_t* a, int a_count, const wchar_t* b, int b_count, bool match_case);
// Digit runs compare as numbers: a2 < a10, a01 == a1, a < a1.
int natural_compare(const wchar_t* a, int a_count, const wchar_t* b, int b_count, bool match_case);

// Copies. Heap blocks come from malloc and are freed with free().
wchar_t* text_dup(const wchar_t* s);
wchar_t* text_dup_n(const wchar_t* s, int n);
char* text_dup_a(const char* s);
// Frees *target, then allocates length + 1 + extra units and copies the text (an
// empty text when s is null and extra room is asked). A null s gives a null target.
bool text_assign_heap(wchar_t** target, const wchar_t* s, int extra = 0);
// Writes an empty text to the target, then copies the source when it is non-empty.
wchar_t* text_copy(wchar_t* target, const wchar_t* source);
// Copies at most capacity - 1 units and terminates; returns the length copied.
int text_copy_n(wchar_t* target, int capacity, const wchar_t* source, int count = -1);
void text_to_upper_ascii(wchar_t* s);
void text_to_lower_ascii(wchar_t* s);
// Upper-cases count units in place by the system's rules, as CharUpperBuffW does (the
// file system's casing, the same in every language), through kernel32 alone: a
// process that calls nothing else of user32 does not load it.
void text_to_upper(wchar_t* s, int count);
void text_to_upper_ascii_a(char* s);
void text_to_lower_ascii_a(char* s);
// Value of the leading decimal digits (64-bit, wraps silently).
uint64_t text_parse_u64(const wchar_t* s);

// Character classes (ASCII only).
inline bool is_letter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
// Value of one decimal digit, or with hex also of a hexadecimal one in either case; -1 otherwise.
inline int digit_value(unsigned c, bool hex) {
    if (is_digit(c)) return int(c - '0');
    if (!hex) return -1;
    const unsigned l = c | 0x20;
    return (l >= 'a' && l <= 'f') ? int(l - 'a' + 10) : -1;
}
inline bool is_name_char(unsigned c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_'; }
inline bool is_token_char(unsigned c) { return is_name_char(c) || c == '!'; }
inline bool is_blank(unsigned c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// A character that separates the words of a phrase (search/phrase_match.h): the
// blanks and controls, the no-break and ideographic spaces and ASCII punctuation.
inline bool is_phrase_separator(wchar_t c) {
    if (c <= 32 || c == 127 || c == 0xA0 || c == 0x3000) return true;
    if (c > 127) return false;
    return !((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'));
}
inline wchar_t to_upper_ascii(wchar_t c) { return (c >= 'a' && c <= 'z') ? wchar_t(c - 32) : c; }
inline wchar_t to_lower_ascii(wchar_t c) { return (c >= 'A' && c <= 'Z') ? wchar_t(c + 32) : c; }
inline char to_upper_ascii_a(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char to_lower_ascii_a(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Lines. A line break is CR, LF, CR LF or LF CR.
// Copies the next line of input into output (the input itself when output is null,
// cutting lines in place) and terminates it. Returns where the next call goes on, or
// null when no characters are left. With skip_empty, empty lines are skipped.
wchar_t* next_line(wchar_t* input, wchar_t* output = nullptr, bool skip_empty = false);
// Turns the text into a multi-string in place; returns the number of lines.
int split_lines_in_place(wchar_t* text, int capacity, bool skip_empty);
// to_crlf: CR becomes CR LF; else CR LF becomes CR. Allocates *out (malloc) when it is
// null. Returns the output length, or -1.
int convert_line_breaks(const wchar_t* text, int count, wchar_t** out, bool to_crlf, bool terminate);

// Multi-strings: texts one after another, ended by an empty text.
int multi_length(const wchar_t* multi, bool with_final_terminator);
const wchar_t* multi_entry(const wchar_t* multi, int n);
int multi_find(const wchar_t* multi, const wchar_t* text, bool match_case);

// Skips blanks from text[0] and returns the run of token characters that follows:
// *start is its offset from text, *length its units. False when only blanks remain
// or the blanks are followed by a non-token character. count -1: up to the terminator.
bool next_token(const wchar_t* text, int count, int* start, int* length);

// Shortens a path in place to exactly width units: head, "...", "\name". When the
// name with its backslash and the dots does not fit, the first width units of the
// name alone (the whole name when it is shorter). Paths no longer than width stay
// as they are.
void shorten_path(wchar_t* path, int width);
// The same into a separate output of at least width + 1 units.
void shorten_path_to(const wchar_t* source, wchar_t* out, int width);
