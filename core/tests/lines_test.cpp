/*
 * Tests the in-place text helpers from core/text.h. next_line walks lines either by cutting them
 * in place or by copying each into a separate buffer. split_lines_in_place turns text into a
 * double-terminated multi-string that multi_entry, multi_length and multi_find then read.
 * convert_line_breaks, next_token and the two path-shortening calls are checked alongside. Because
 * the in-place helpers write terminators into the caller's array, every test works on a writable
 * local array rather than on a literal.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"

namespace {

// Each next_line call ends the current line in place and returns where the next one starts, or
// null when there is none. So a line is recorded only after a successful call. Recording the start
// it was given still works with skipping, because a skipped run moves the line to that start.
std::vector<std::wstring> all_lines(wchar_t* text, bool skip_empty) {
    std::vector<std::wstring> out;
    for (wchar_t* p = text; p;) {
        wchar_t* line = p;
        p = next_line(p, nullptr, skip_empty);
        if (p) out.push_back(line);
    }
    return out;
}

std::vector<std::wstring> multi_entries(const wchar_t* multi) {
    std::vector<std::wstring> out;
    // The declaration in the loop condition ends the loop as soon as multi_entry returns null for
    // index i.
    for (int i = 0; const wchar_t* e = multi_entry(multi, i); ++i) out.push_back(e);
    return out;
}

TEST(NextLine, CutsInPlaceOnAllFourBreakForms) {
    // "\n\r" counts as one break, like "\r\n", so no empty line appears after "lfcr". The final
    // "last" has no break but is still returned.
    wchar_t text[] = L"crlf\r\nlfcr\n\rcr\rlf\nlast";
    EXPECT_EQ(all_lines(text, false), (std::vector<std::wstring>{L"crlf", L"lfcr", L"cr", L"lf", L"last"}));
}

TEST(NextLine, EmptyLinesAreKeptOrSkipped) {
    wchar_t keep[] = L"a\n\nb\r\n\r\n";
    // The closing "\r\n\r\n" yields one empty line, not two: a break that is directly followed by
    // the terminator starts no further line.
    EXPECT_EQ(all_lines(keep, false), (std::vector<std::wstring>{L"a", L"", L"b", L""}));
    wchar_t skip[] = L"\n\na\n\n\nb\r\n\r\n";
    // In place, a skipped run moves the line to the start of what the call was given.
    EXPECT_EQ(all_lines(skip, true), (std::vector<std::wstring>{L"a", L"b"}));
    wchar_t only_breaks[] = L"\r\n\r\n";
    EXPECT_EQ(next_line(only_breaks, nullptr, true), nullptr);
    wchar_t empty[] = L"";
    EXPECT_EQ(next_line(empty), nullptr);
}

TEST(NextLine, CopiesIntoASeparateOutputLeavingTheInput) {
    wchar_t text[] = L"one\r\ntwo";
    wchar_t out[16];
    wchar_t* next = next_line(text, out);
    EXPECT_STREQ(out, L"one");
    // "one\r\n" is 5 units, so next points at "two". The input is untouched in copy mode.
    ASSERT_EQ(next, text + 5);
    EXPECT_STREQ(text, L"one\r\ntwo");
    next = next_line(next, out);
    EXPECT_STREQ(out, L"two");
    EXPECT_EQ(next, text + 8);  // at the final terminator
    // Past the final terminator the call returns null and still leaves the output as an empty
    // string.
    EXPECT_EQ(next_line(next, out), nullptr);
    EXPECT_STREQ(out, L"");
}

TEST(SplitLinesInPlace, MakesAMultiString) {
    wchar_t text[32] = L"a\r\nbb\n\rccc\r\n";
    EXPECT_EQ(split_lines_in_place(text, 32, false), 3);
    EXPECT_EQ(multi_entries(text), (std::vector<std::wstring>{L"a", L"bb", L"ccc"}));
    // The text becomes "a\0bb\0ccc\0\0". Entries plus their own terminators give 1+1+2+1+3+1 = 9
    // units, and the closing terminator makes 10.
    EXPECT_EQ(multi_length(text, false), 9);
    EXPECT_EQ(multi_length(text, true), 10);
}

TEST(SplitLinesInPlace, SkipsEmptyLinesAndCountsAnUnbrokenTail) {
    wchar_t text[32] = L"\n\na\n\n\nb\r\rtail";
    // "\r\r" is a break followed by an empty line, which is skipped. "tail" has no break of its
    // own but still counts as the third entry.
    EXPECT_EQ(split_lines_in_place(text, 32, true), 3);
    EXPECT_EQ(multi_entries(text), (std::vector<std::wstring>{L"a", L"b", L"tail"}));
    wchar_t kept[32] = L"a\n\nb";
    EXPECT_EQ(split_lines_in_place(kept, 32, false), 3);
    EXPECT_EQ(kept[1], 0);
    EXPECT_EQ(kept[2], 0);  // the empty line
    EXPECT_STREQ(kept + 3, L"b");
}

TEST(SplitLinesInPlace, SecondTerminatorOnlyWhenItFits) {
    // "ab" followed by its terminator fills the buffer exactly: no room for the
    // closing empty entry, and nothing is written past the capacity.
    wchar_t text[4] = {L'a', L'b', 0, L'#'};
    // With capacity 3, "ab\0" fills the buffer, and the closing terminator would need index 3, so
    // it is left out. Capacity 4 lets it be written.
    EXPECT_EQ(split_lines_in_place(text, 3, false), 1);
    EXPECT_EQ(text[3], L'#');
    EXPECT_EQ(split_lines_in_place(text, 4, false), 1);
    EXPECT_EQ(text[3], 0);
}

TEST(ConvertLineBreaks, BothDirections) {
    wchar_t* out = nullptr;
    // Null out asks for a new buffer, which the test releases with std::free. The 5 input units,
    // with each lone CR widened to CRLF, give 7.
    EXPECT_EQ(convert_line_breaks(L"a\rb\rc", -1, &out, true, true), 7);
    EXPECT_STREQ(out, L"a\r\nb\r\nc");
    std::free(out);
    out = nullptr;
    EXPECT_EQ(convert_line_breaks(L"a\r\nb\r\nc\n", -1, &out, false, true), 6);
    EXPECT_STREQ(out, L"a\rb\rc\n");  // a lone LF stays
    std::free(out);
    wchar_t buffer[16];
    for (auto& c : buffer) c = L'#';
    wchar_t* given = buffer;
    // A count of 3 converts only "x\ry", giving "x\r\ny" (4 units). The supplied buffer is used as
    // is, and a false last flag leaves buffer[4] as '#'.
    EXPECT_EQ(convert_line_breaks(L"x\ry\r", 3, &given, true, false), 4);
    EXPECT_EQ(given, buffer);
    EXPECT_EQ(std::wstring(buffer, 5), L"x\r\ny#");  // not terminated when not asked
    EXPECT_EQ(convert_line_breaks(L"a\r", 2, &given, false, true), 2);  // a CR without LF stays
    EXPECT_STREQ(buffer, L"a\r");
}

TEST(MultiString, EntriesLengthAndLookup) {
    // The literal adds its own terminator, so the text ends in two zeros. Without the closing one,
    // the length is 5+1+4+1+5+1 = 17. The last multi_find flag makes the match case-sensitive, and
    // a name that is not found gives -1.
    const wchar_t multi[] = L"alpha\0Beta\0gamma\0";
    EXPECT_EQ(multi_entries(multi), (std::vector<std::wstring>{L"alpha", L"Beta", L"gamma"}));
    EXPECT_EQ(multi_entry(multi, 3), nullptr);
    EXPECT_EQ(multi_length(multi, false), 17);
    EXPECT_EQ(multi_length(multi, true), 18);
    EXPECT_EQ(multi_find(multi, L"beta", false), 1);
    EXPECT_EQ(multi_find(multi, L"beta", true), -1);
    EXPECT_EQ(multi_find(multi, L"Beta", true), 1);
    EXPECT_EQ(multi_find(multi, L"delta", false), -1);
    EXPECT_EQ(multi_length(L"", true), 1);
    EXPECT_EQ(multi_length(L"", false), 0);
}

TEST(NextToken, SkipsBlanksAndTakesTokenCharacters) {
    int start = -1, length = -1;
    // Four blanks are skipped. "hello-world_1!" is 14 units, so '!' belongs to a token while '+'
    // ends one, and a token cannot start with '+'.
    ASSERT_TRUE(next_token(L"  \t hello-world_1!+rest", -1, &start, &length));
    EXPECT_EQ(start, 4);
    EXPECT_EQ(length, 14);
    // A count of 4 covers " abc" only, so the run stops at 3 units even though more letters
    // follow.
    ASSERT_TRUE(next_token(L" abcdef", 4, &start, &length));  // the count limits the run
    EXPECT_EQ(start, 1);
    EXPECT_EQ(length, 3);
    EXPECT_FALSE(next_token(L" \r\n\t ", -1, &start, &length));
    EXPECT_FALSE(next_token(L"  +abc", -1, &start, &length));
    EXPECT_FALSE(next_token(L"  abc", 2, &start, &length));
    EXPECT_FALSE(next_token(L"", -1, &start, &length));
}

struct ShortenCase {
    const wchar_t* path;
    int width;
    const wchar_t* expect;
};

// Each case runs shorten_path in place and shorten_path_to into a separate buffer, and both must
// agree. For width 15, "C:\" (3) + "..." (3) + "\file.txt" (9) = 15. At width 12 only
// "...\file.txt" fits.
TEST(ShortenPath, HeadDotsAndName) {
    const ShortenCase cases[] = {
        {L"C:\\dir\\sub\\file.txt", 15, L"C:\\...\\file.txt"},
        {L"C:\\dir\\sub\\file.txt", 19, L"C:\\dir\\sub\\file.txt"},  // fits: unchanged
        {L"C:\\dir\\sub\\file.txt", 30, L"C:\\dir\\sub\\file.txt"},
        {L"C:\\dir\\sub\\file.txt", 12, L"...\\file.txt"},          // no room for a head
        {L"C:\\dir\\sub\\file.txt", 11, L"file.txt"},                 // name alone, shorter than width
        {L"C:\\dir\\sub\\file.txt", 5, L"file."},                     // first width units of the name
        {L"C:\\dir\\sub\\file.txt", 0, L""},
        {L"averyveryverylongname.txt", 10, L"averyveryv"},            // no backslash
    };
    for (const auto& c : cases) {
        wchar_t buf[64];
        wcscpy(buf, c.path);
        shorten_path(buf, c.width);
        EXPECT_STREQ(buf, c.expect) << c.width;
        wchar_t out[64];
        // The output is prefilled with '#', so a missing terminator would make the string
        // comparison fail.
        for (auto& u : out) u = L'#';
        shorten_path_to(c.path, out, c.width);
        EXPECT_STREQ(out, c.expect) << c.width;
    }
}

}  // namespace
