/*
 * Checks the wide and byte text helpers from core/text.h. They cover length, search, counting,
 * comparison, heap and buffer copies, case mapping, number parsing, character classes and prefix
 * measures. Most cases compare results with literal offsets or texts. The long case-folding search
 * and the system upper-casing are checked against brute-force references built on the Windows
 * CharUpper calls. Heap results from the dup and assign helpers are released with std::free.
 */
#include "core/text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Pairs a label with a check: holds returns true when the helper gave its neutral result, and what
// is printed when it did not.
struct NullCase {
    const char* what;
    std::function<bool()> holds;
};

TEST(TextNullSafety, NullNegativeAndOutOfRangeArgumentsGiveNeutralResults) {
    // Each lambda gives one helper null, negative or out-of-range input and compares the result
    // with the neutral value. Counts and lengths give 0, pointers give nullptr and indexes give
    // -1. In comparisons null sorts before any text, even an empty one, and two nulls are equal. A
    // zero length counts as an empty text, so text_collate(L"a", 0, nullptr, -1) is 0. The
    // next_token case also checks that failing calls leave the out values at -7.
    const NullCase cases[] = {
        {"text_length", [] { return text_length(nullptr) == 0; }},
        {"text_length_a", [] { return text_length_a(nullptr) == 0; }},
        {"text_end", [] { return text_end(nullptr) == nullptr; }},
        {"text_end_a", [] { return text_end_a(nullptr) == nullptr; }},
        {"text_find_char", [] { return text_find_char(nullptr, L'a') == nullptr; }},
        {"text_find_char_a", [] { return text_find_char_a(nullptr, 'a') == nullptr; }},
        {"text_find_last_char", [] { return text_find_last_char(nullptr, L'a') == nullptr; }},
        {"text_find null text", [] { return text_find(nullptr, L"a") == nullptr; }},
        {"text_find null sub", [] { return text_find(L"a", nullptr) == nullptr; }},
        {"text_find_a", [] { return text_find_a(nullptr, "a") == nullptr && text_find_a("a", nullptr) == nullptr; }},
        {"text_find_nocase", [] { return text_find_nocase(nullptr, L"a") == nullptr && text_find_nocase(L"a", nullptr) == nullptr; }},
        {"text_find_nocase_a", [] { return text_find_nocase_a(nullptr, "a") == nullptr; }},
        {"text_find_word_end", [] { return text_find_word_end(nullptr, L"a", L' ') == nullptr && text_find_word_end(L"a", nullptr, L' ') == nullptr; }},
        {"text_count", [] { return text_count(nullptr, L"a", true) == 0 && text_count(L"a", nullptr, false) == 0; }},
        {"text_count empty sub", [] { return text_count(L"abc", L"", true) == 0; }},
        {"text_count_char null", [] { return text_count_char(nullptr, -1, L'a') == 0; }},
        {"text_count_char negative count", [] { return text_count_char(L"aaa", -2, L'a') == 0; }},
        {"text_replace_char", [] { return text_replace_char(nullptr, L'a', L'b') == 0; }},
        {"text_compare null first", [] { return text_compare(nullptr, L"") < 0 && text_compare(L"", nullptr) > 0; }},
        {"text_compare two nulls", [] { return text_compare(nullptr, nullptr) == 0; }},
        {"text_compare_nocase", [] { return text_compare_nocase(nullptr, L"a") < 0 && text_compare_nocase(nullptr, nullptr) == 0; }},
        {"text_compare_n_nocase", [] { return text_compare_n_nocase(nullptr, L"a", 1) < 0 && text_compare_n_nocase(L"a", nullptr, 0) > 0; }},
        {"text_compare_n_nocase_a", [] { return text_compare_n_nocase_a(nullptr, "a", 1) < 0 && text_compare_n_nocase_a(nullptr, nullptr, 1) == 0; }},
        {"text_collate", [] { return text_collate(nullptr, -1, L"a", -1, true) < 0 && text_collate(L"a", 0, L"a", 1, true) < 0; }},
        {"text_collate two nulls", [] { return text_collate(L"a", 0, nullptr, -1, false) == 0; }},
        {"natural_compare", [] { return natural_compare(nullptr, -1, L"a", -1, true) < 0 && natural_compare(L"a", -1, nullptr, -1, true) > 0; }},
        {"text_dup", [] { return text_dup(nullptr) == nullptr; }},
        {"text_dup_n", [] { return text_dup_n(nullptr, 3) == nullptr && text_dup_n(L"abc", -2) == nullptr; }},
        {"text_dup_a", [] { return text_dup_a(nullptr) == nullptr; }},
        {"text_assign_heap null target", [] { return text_assign_heap(nullptr, L"a"); }},
        {"text_copy", [] { return text_copy(nullptr, L"a") == nullptr; }},
        {"text_copy_n", [] { return text_copy_n(nullptr, 5, L"a") == 0; }},
        {"text_parse_u64", [] { return text_parse_u64(nullptr) == 0; }},
        {"multi_length", [] { return multi_length(nullptr, true) == 0; }},
        {"multi_entry", [] { return multi_entry(nullptr, 0) == nullptr && multi_entry(L"a\0", -1) == nullptr; }},
        {"multi_find", [] { return multi_find(nullptr, L"a", true) == -1 && multi_find(L"a\0", nullptr, true) == -1; }},
        {"next_line", [] { return next_line(nullptr) == nullptr; }},
        {"split_lines_in_place", [] { return split_lines_in_place(nullptr, 10, true) == 0; }},
        {"convert_line_breaks null", [] { wchar_t* out = nullptr; return convert_line_breaks(nullptr, 3, &out, true, true) == -1 && out == nullptr; }},
        {"convert_line_breaks negative", [] { wchar_t* out = nullptr; return convert_line_breaks(L"a", -2, &out, true, true) == -1 && out == nullptr; }},
        {"next_token", [] { int s = -7, l = -7; return !next_token(nullptr, -1, &s, &l) && !next_token(L"a", -3, &s, &l) && s == -7 && l == -7; }},
    };
    // EXPECT rather than ASSERT, so every case runs and each failure is reported under its
    // helper's label.
    for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.what;
    // Functions without a result must simply do nothing.
    text_to_upper_ascii(nullptr);
    text_to_lower_ascii(nullptr);
    text_to_upper_ascii_a(nullptr);
    text_to_lower_ascii_a(nullptr);
    // A null path must not be touched at all.
    shorten_path(nullptr, 10);
    wchar_t path[] = L"C:\\dir\\file.txt";
    // A negative room must leave the path as it was, as the next line checks.
    shorten_path(path, -1);
    EXPECT_STREQ(path, L"C:\\dir\\file.txt");
}

TEST(TextSearch, FindsCharsAndSubstrings) {
    const wchar_t* s = L"C:\\dir\\sub\\file.txt";
    // Offsets in s: the backslashes sit at 2, 6 and 10, "sub" starts at 7, and the terminator is
    // at 19.
    EXPECT_EQ(text_find_char(s, L'\\'), s + 2);
    EXPECT_EQ(text_find_last_char(s, L'\\'), s + 10);
    EXPECT_EQ(text_find_char(s, L'#'), nullptr);
    EXPECT_EQ(text_end(s), s + 19);
    EXPECT_EQ(text_find(s, L"sub"), s + 7);
    EXPECT_EQ(text_find(s, L"SUB"), nullptr);
    // An empty word is found at the first unit.
    EXPECT_EQ(text_find(s, L""), s);
    const wchar_t* t = L"aaab";
    EXPECT_EQ(text_find(t, L"aab"), t + 1);  // restarts after a partial match
    EXPECT_EQ(text_find(t, L"aaabx"), nullptr);
    // The nocase search matches across the backslash, which has no case.
    EXPECT_EQ(text_find_nocase(s, L"SUB\\FILE"), s + 7);
    // System rules fold beyond ASCII.
    const wchar_t* accented = L"caf\u00e9 cr\u00e8me";
    // Unlike text_compare_nocase, whose A-Z-only folding is checked further down, this search maps
    // é to É.
    EXPECT_EQ(text_find_nocase(accented, L"CAF\u00c9"), accented);
    EXPECT_EQ(text_find_nocase(accented, L"CR\u00c8ME"), accented + 5);
    const char* a = "Hello World";
    EXPECT_EQ(text_find_a(a, "World"), a + 6);
    // text_find_a is case-sensitive; the _nocase_a form below matches "WORLD" at the same offset
    // 6.
    EXPECT_EQ(text_find_a(a, "world"), nullptr);
    EXPECT_EQ(text_find_nocase_a(a, "WORLD"), a + 6);
    EXPECT_EQ(text_find_char_a(a, 'o'), a + 4);
    EXPECT_EQ(text_end_a(a), a + 11);
    EXPECT_EQ(text_length_a(a), 11);
}

// Long texts are scanned eight units at a time where they are plain ASCII, for the
// rarest pair of the word's units: every place must still be found, the first one
// first, right behind a block, across a non-ASCII unit that folds to an ASCII one,
// with the pair anywhere in the word ("deakey", "eeKz") or in the text's first units,
// and at the very end; nothing is read past the terminator.
TEST(TextSearch, LongTextsFindTheSamePlaceAsALookAtEveryUnit) {
    // Brute-force search: tries every start i and compares each unit pair after passing both
    // through CharUpperW's one-unit form, where the unit sits in the pointer value. Returns the
    // first matching index, or -1 when the word is longer than the text or never matches. The fast
    // search must give exactly this result.
    auto reference = [](const std::wstring& s, const std::wstring& sub) -> long {
        for (size_t i = 0; i + sub.size() <= s.size(); ++i) {
            size_t k = 0;
            while (k < sub.size() && CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(s[i + k]))) ==
                                         CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(sub[k]))))
                ++k;
            if (k == sub.size()) return long(i);
        }
        return -1;
    };
    // A fixed seed makes every run build the same 400 texts, so a round number printed on failure
    // can be replayed.
    std::srand(7);
    // Mixes ASCII letters and punctuation with non-ASCII units, so some blocks of eight are not
    // plain ASCII and the scan must handle them unit by unit.
    const wchar_t alphabet[] = L"abcdeEfgh .,\u00e9\u00c9\u0131\u212ak";
    // sizeof counts the terminator; subtracting one keeps rand() % letters on real letters.
    const int letters = int(sizeof(alphabet) / sizeof(alphabet[0])) - 1;
    // The words include one-unit words, words likely to be absent such as "zz", and words whose
    // rarest pair is in the middle or at the end.
    const wchar_t* words[] = {L"KEy", L"\u00e9t\u00e9", L"ideE", L"k", L"zz", L"I", L"deakey", L"eeKz"};
    const int word_count = int(sizeof(words) / sizeof(words[0]));
    for (int round = 0; round < 400; ++round) {
        std::wstring s;
        int length = std::rand() % 300;
        // About three units in four are 'x', so texts have long plain ASCII runs for the block
        // scan, broken now and then by alphabet units.
        for (int i = 0; i < length; ++i) s += (std::rand() % 4) ? L'x' : alphabet[std::rand() % letters];
        const wchar_t* word = words[round % word_count];
        // Every third round plants "key" at a random place, so "KEy" and "k" get real hits. The
        // length check keeps rand() % length from dividing by zero.
        if (round % 3 == 0 && length > 0) s.insert(size_t(std::rand() % length), L"key");
        // Every fifth round plants a longer word in another case than the one searched for.
        if (round % 5 == 0 && length > 0) s.insert(size_t(std::rand() % length), round % 2 ? L"DEAKEY" : L"eekz");
        // Every offset from a 16-byte boundary, so blocks begin at any place of the text.
        alignas(16) wchar_t room[320 + 8];
        // Shifts of 0 to 7 units put the text at each even byte offset from 0 to 14 within a
        // 16-byte line.
        int shift = round % 8;
        std::copy(s.begin(), s.end(), room + shift);
        room[shift + s.size()] = 0;
        const wchar_t* hit = text_find_nocase(room + shift, word);
        long want = reference(s, word);
        // Compares offsets, or -1 for no hit; ASSERT stops at the first differing round and prints
        // it.
        ASSERT_EQ(hit ? long(hit - (room + shift)) : -1L, want) << "round " << round;
    }
    // The place at the very end of a long text, and a text that ends inside a block.
    std::wstring tail(200, L'x');
    // The only hit is the last three units, at offset 200, so it ends right at the terminator.
    tail += L"Key";
    EXPECT_EQ(text_find_nocase(tail.c_str(), L"kEY"), tail.c_str() + 200);
    // 131 = 16 * 8 + 3 units, so the text ends three units into a block and the absent "yx" must
    // not be looked for beyond it.
    std::wstring cut(131, L'y');
    EXPECT_EQ(text_find_nocase(cut.c_str(), L"yx"), nullptr);
    // A pair late in the word: a text shorter than its place, and the first of two places.
    EXPECT_EQ(text_find_nocase(L"ee", L"eeqz"), nullptr);
    // The first place is the last 'e' of the 150-unit run (offset 149) followed by "eqz". The
    // later "EQZ" after 40 more 'e' units gives a second place, at 194, which must not be
    // returned.
    std::wstring two = std::wstring(150, L'e') + L"eqzxx" + std::wstring(40, L'e') + L"EQZ";
    EXPECT_EQ(text_find_nocase(two.c_str(), L"eeqz"), two.c_str() + 149);
}

TEST(TextSearch, FindWordEndNeedsTheTerminatorOrTheGivenUnit) {
    // Offsets: "report" at 0, followed by '.'; "Report" at 11, followed by a blank; "Rep" at 18,
    // followed by the terminator. Matching ignores case, since "Report" answers "report".
    const wchar_t* s = L"report.doc Report Rep";
    EXPECT_EQ(text_find_word_end(s, L"report", L' '), s + 11);  // the first hit is followed by '.'
    EXPECT_EQ(text_find_word_end(s, L"rep", L' '), s + 18);     // only the last is at the end
    EXPECT_EQ(text_find_word_end(s, L"report", L'.'), s);
    // "port" at 2 is followed by '.', and at 13 by a blank, neither of them 'x' or the terminator.
    EXPECT_EQ(text_find_word_end(s, L"port", L'x'), nullptr);
}

TEST(TextSearch, CountsNonOverlappingOccurrences) {
    // After a hit the search goes on behind it: "aaaa" gives hits at 0 and 2. In "aaa" the only
    // hit is at 0, because the second would overlap it. The flag true keeps case, so "AB" counts
    // only when it is false.
    EXPECT_EQ(text_count(L"aaaa", L"aa", true), 2);
    EXPECT_EQ(text_count(L"aaa", L"aa", true), 1);
    EXPECT_EQ(text_count(L"abABab", L"ab", true), 2);
    EXPECT_EQ(text_count(L"abABab", L"ab", false), 3);
    // Only A-Z fold under the flag.
    EXPECT_EQ(text_count(L"\u00e9\u00c9", L"\u00e9", false), 1);
    // The second argument limits how many units are looked at: -1 means the whole text, and 3
    // covers "a,b", so one comma.
    EXPECT_EQ(text_count_char(L"a,b,c", -1, L','), 2);
    EXPECT_EQ(text_count_char(L"a,b,c", 3, L','), 1);
    EXPECT_EQ(text_count_char(L"a,b,c", 0, L','), 0);
    wchar_t path[] = L"C:/dir/file";
    // Returns how many units were replaced, here two slashes.
    EXPECT_EQ(text_replace_char(path, L'/', L'\\'), 2);
    EXPECT_STREQ(path, L"C:\\dir\\file");
}

TEST(TextCompare, OrdinalAndFoldingRules) {
    EXPECT_LT(text_compare(L"a", L"b"), 0);
    EXPECT_GT(text_compare(L"ab", L"a"), 0);
    EXPECT_EQ(text_compare(L"abc", L"abc"), 0);
    // 'B' is 66 and 'a' is 97.
    EXPECT_LT(text_compare(L"B", L"a"), 0);              // ordinal: upper case first
    EXPECT_GT(text_compare(L"\u00e9", L"z"), 0);         // units compare unsigned
    EXPECT_GT(text_compare(L"\xFFFF", L"a"), 0);
    EXPECT_EQ(text_compare_nocase(L"HeLLo", L"hello"), 0);
    EXPECT_NE(text_compare_nocase(L"\u00e9", L"\u00c9"), 0);  // only A-Z fold
    EXPECT_LT(text_compare_nocase(L"a", L"B"), 0);
    EXPECT_GT(text_compare_nocase(L"[", L"a"), 0);  // folds to upper case: '[' (91) after 'A' (65)
    // The third argument true keeps case; false folds as text_compare_nocase does.
    EXPECT_EQ(text_compare_case(L"abc", L"ABC", false), 0);
    EXPECT_NE(text_compare_case(L"abc", L"ABC", true), 0);
    EXPECT_EQ(text_compare_n_nocase(L"abcdef", L"ABCxyz", 3), 0);
    // With n = 4 the fourth units 'd' and 'x' are compared.
    EXPECT_LT(text_compare_n_nocase(L"abcdef", L"ABCxyz", 4), 0);
    EXPECT_EQ(text_compare_n_nocase(L"ab", L"AB", 10), 0);
    // Past the shorter text, the longer one sorts after it.
    EXPECT_GT(text_compare_n_nocase(L"abc", L"AB", 10), 0);
    EXPECT_EQ(text_compare_n_nocase(L"abc", L"xyz", 0), 0);
    EXPECT_LT(text_compare_n_nocase(L"abc", L"abd", -1), 0);  // -1: whole texts
    EXPECT_EQ(text_compare_n_nocase_a("Dir\\A", "dir\\b", 4), 0);
    EXPECT_LT(text_compare_n_nocase_a("Dir\\A", "dir\\b", 5), 0);
    // The byte 0xE9 sorts after 'z' (0x7A), so bytes compare unsigned.
    EXPECT_GT(text_compare_n_nocase_a("\xE9", "z", 1), 0);
}

TEST(TextCopy, HeapCopiesAreExact) {
    wchar_t* d = text_dup(L"hello");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, L"hello");
    std::free(d);
    // text_dup_n copies at most n units and always ends the copy with a terminator.
    d = text_dup_n(L"hello", 3);
    EXPECT_STREQ(d, L"hel");
    std::free(d);
    d = text_dup_n(L"hi", 10);  // stops at the terminator
    EXPECT_STREQ(d, L"hi");
    std::free(d);
    char* a = text_dup_a("bytes");
    EXPECT_STREQ(a, "bytes");
    std::free(a);

    wchar_t* target = text_dup(L"old");
    // The third argument asks for room beyond the text: 3 + 4 units and a terminator make at least
    // 8, enough for "newroom".
    ASSERT_TRUE(text_assign_heap(&target, L"new", 4));
    EXPECT_STREQ(target, L"new");
    std::wcscat(target, L"room");  // the extra units are usable
    EXPECT_STREQ(target, L"newroom");
    // A null source with extra room still gives an allocated empty text; without extra room, on
    // the next call, the target becomes nullptr. Both calls return true.
    ASSERT_TRUE(text_assign_heap(&target, nullptr, 5));
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target, L"");
    ASSERT_TRUE(text_assign_heap(&target, nullptr));
    EXPECT_EQ(target, nullptr);

    wchar_t buf[16] = L"garbage";
    // A null source writes an empty text and still returns the destination.
    EXPECT_EQ(text_copy(buf, nullptr), buf);
    EXPECT_STREQ(buf, L"");
    text_copy(buf, L"abc");
    EXPECT_STREQ(buf, L"abc");
    // The size 4 counts the terminator, so three units fit and 3 is returned. The last argument
    // below caps the copy at 5 units.
    EXPECT_EQ(text_copy_n(buf, 4, L"abcdefgh"), 3);
    EXPECT_STREQ(buf, L"abc");
    EXPECT_EQ(text_copy_n(buf, 16, L"abcdefgh", 5), 5);
    EXPECT_STREQ(buf, L"abcde");
    EXPECT_EQ(text_copy_n(buf, 16, nullptr), 0);
    EXPECT_STREQ(buf, L"");
}

TEST(TextCase, AsciiConversionsLeaveOtherUnitsAlone) {
    wchar_t s[] = L"abc-XYZ-\u00e9\u00c9-123";
    // Only a-z and A-Z change; é, É, digits and dashes stay as they are.
    text_to_upper_ascii(s);
    EXPECT_STREQ(s, L"ABC-XYZ-\u00e9\u00c9-123");
    text_to_lower_ascii(s);
    EXPECT_STREQ(s, L"abc-xyz-\u00e9\u00c9-123");
    char a[] = "abc-XYZ-\xE9";
    text_to_upper_ascii_a(a);
    EXPECT_STREQ(a, "ABC-XYZ-\xE9");
    text_to_lower_ascii_a(a);
    EXPECT_STREQ(a, "abc-xyz-\xE9");
}

TEST(TextCase, SystemUpperCaseMapsEveryUnitAsTheUserCallDoes) {
    // Every unit at once (the surrogate halves, unpaired here, included), and a short
    // piece in the middle of a buffer, whose neighbours stay as they are.
    std::wstring all(65535, L' '), want;
    // Slot i holds unit i + 1, so no slot is 0, and want['a' - 1] below is the slot holding 'a'.
    for (int i = 0; i < 65535; ++i) all[size_t(i)] = wchar_t(i + 1);
    want = all;
    CharUpperBuffW(&want[0], DWORD(want.size()));
    text_to_upper(&all[0], int(all.size()));
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(unsigned(all[i]), unsigned(want[i])) << i;
    EXPECT_EQ(want[L'a' - 1], L'A');
    wchar_t piece[] = L"ab\u00e9\u0444\u03b1z";
    // Covers indexes 1 to 3 (b, é, ф), which become B, É, Ф; 'a', α and 'z' outside the range
    // stay.
    text_to_upper(piece + 1, 3);
    EXPECT_STREQ(piece, L"aB\u00c9\u0424\u03b1z");
}

TEST(TextParse, LeadingDigitsAsUnsigned64) {
    // Digits are read up to the first other unit; text without leading digits, or with a sign,
    // gives 0.
    EXPECT_EQ(text_parse_u64(L"12345abc"), 12345u);
    EXPECT_EQ(text_parse_u64(L"abc"), 0u);
    EXPECT_EQ(text_parse_u64(L"-5"), 0u);
    EXPECT_EQ(text_parse_u64(L"18446744073709551615"), UINT64_MAX);
    // 18446744073709551616 is 2^64, so the sum wraps to exactly 0 with no error.
    EXPECT_EQ(text_parse_u64(L"18446744073709551616"), 0u);  // wraps silently
}

TEST(CharacterClasses, AsciiOnlyMembers) {
    struct Row {
        wchar_t c;
        bool letter, digit, name, token, blank;
    };
    // Columns are letter, digit, name, token and blank. Name units are ASCII letters, digits, '-'
    // and '_'. Token units add '!' but not '.'. Blank units are the blank, tab, CR and LF.
    // Non-ASCII units belong to no class.
    const Row rows[] = {
        {L'a', true, false, true, true, false},   {L'Z', true, false, true, true, false},
        {L'5', false, true, true, true, false},   {L'-', false, false, true, true, false},
        {L'_', false, false, true, true, false},  {L'!', false, false, false, true, false},
        {L'.', false, false, false, false, false}, {L' ', false, false, false, false, true},
        {L'\t', false, false, false, false, true}, {L'\r', false, false, false, false, true},
        {L'\n', false, false, false, false, true}, {L'\u00e9', false, false, false, false, false},
        {L'\xFF10', false, false, false, false, false},  // full-width digit zero
    };
    for (const auto& r : rows) {
        // The unit's code is printed on failure, since the row has no label.
        EXPECT_EQ(is_letter(r.c), r.letter) << int(r.c);
        EXPECT_EQ(is_digit(r.c), r.digit) << int(r.c);
        EXPECT_EQ(is_name_char(r.c), r.name) << int(r.c);
        EXPECT_EQ(is_token_char(r.c), r.token) << int(r.c);
        EXPECT_EQ(is_blank(r.c), r.blank) << int(r.c);
    }
    EXPECT_EQ(to_upper_ascii(L'q'), L'Q');
    EXPECT_EQ(to_upper_ascii(L'\u00e9'), L'\u00e9');
    // Units outside A-Z or a-z come back unchanged, like '@' and é.
    EXPECT_EQ(to_lower_ascii(L'Q'), L'q');
    EXPECT_EQ(to_lower_ascii(L'@'), L'@');
}

TEST(TextSearch, SamePrefixIsTheIdenticalStartWithinN) {
    struct Case {
        const wchar_t *a, *b;
        int n, expected;
    } cases[] = {
        {L"C:\\usr\\lib\\a.so", L"C:\\usr\\lib\\b.so", 14, 11},  // past two runs of four
        {L"abcdefgh", L"abcdefgh", 8, 8},
        {L"abcdefgh", L"abcdefgX", 8, 7},
        {L"abc", L"abd", 2, 2},  // n bounds it
        {L"abc", L"Abc", 3, 0},  // case counts
        {L"abc", L"abc", 0, 0},
    };
    // The result is the count of leading units equal in both texts, at most n, with case kept.
    for (const Case& c : cases) EXPECT_EQ(text_same_prefix(c.a, c.b, c.n), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(text_same_prefix(nullptr, L"a", 1), 0);
}

TEST(TextSearch, WholePrefixNeverEndsInsideASurrogatePair) {
    // "ab" + U+1F600 (a pair) + "c": cut at every room.
    const wchar_t text[] = {L'a', L'b', 0xD83D, 0xDE00, L'c', 0};
    // count is the text's length, max the room, expected the longest cut that fits both and keeps
    // the pair at 2 and 3 whole.
    struct Case {
        int count, max, expected;
    } cases[] = {
        {5, 8, 5},  // it all fits
        {5, 5, 5},
        {5, 4, 4},  // after the pair
        {5, 3, 2},  // would end between its halves: before the pair
        {5, 2, 2},
        {5, 1, 1},
        {0, 4, 0},
        {5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_whole_prefix(text, c.count, c.max), c.expected) << c.count << " " << c.max;
    // A lone high surrogate is no pair: the cut may fall after it.
    const wchar_t lone[] = {L'a', 0xD83D, L'b', 0};
    // 0xD83D is followed by 'b', not by a low half, so the cut after 2 units is allowed.
    EXPECT_EQ(text_whole_prefix(lone, 3, 2), 2);
    // A pair at the very start with room for one unit still moves on.
    EXPECT_EQ(text_whole_prefix(text + 2, 3, 1), 1);
    EXPECT_EQ(text_whole_prefix(nullptr, 3, 2), 0);
}

}  // namespace
