#include "search/content_snippet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The snippet of text around the first occurrence of word; the final range in *out.
std::wstring snippet_of(const std::wstring& text, const std::wstring& word, int out[2] = nullptr) {
    size_t at = text.find(word);
    int range[2] = {int(at), int(at + word.size() - 1)};
    wchar_t* line = snippet_line(text.c_str(), range);
    std::wstring s = line ? line : L"<null>";
    std::free(line);
    if (out) {
        out[0] = range[0];
        out[1] = range[1];
    }
    return s;
}

TEST(ContentSnippet, KeptUnitsMapBackToTheChunk) {
    // Blanks, "@" and characters from 127 to 255 are dropped by normalization.
    const wchar_t* text = L"a b@c\u00e9d  e";
    int length = int(wcslen(text));
    int expected[] = {0, 2, 4, 6, 9};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(kept_unit_position(text, length, k), expected[k]) << k;
    EXPECT_EQ(kept_unit_position(text, length, 5), -1);
}

// The snippet of a range from the match over 90 columns after it (so that widening
// leaves its start alone).
std::wstring wide_range_snippet(const std::wstring& text, const std::wstring& word) {
    int at = int(text.find(word));
    int range[2] = {at, at + 89};
    wchar_t* line = snippet_line(text.c_str(), range);
    std::wstring s = line ? line : L"<null>";
    std::free(line);
    return s;
}

TEST(ContentSnippet, WideSentenceEndStartsTheSnippetButAsciiFullStopDoesNot) {
    std::wstring after(120, L'z');
    // Ten columns before the match: "！" (two columns) and then eight more.
    std::wstring line = wide_range_snippet(L"first part\uFF01 is near quokka " + after, L"quokka");
    EXPECT_EQ(line.rfind(L"is near quokka", 0), 0u) << line;

    // The full stop ends no sentence: the farthest blank within 30 columns decides.
    line = wide_range_snippet(L"first part. is near quokka " + after, L"quokka");
    EXPECT_EQ(line.rfind(L"part. is near quokka", 0), 0u) << line;
    // A clause mark there is taken.
    line = wide_range_snippet(L"first part, is near quokka " + after, L"quokka");
    EXPECT_EQ(line.rfind(L"is near quokka", 0), 0u) << line;
}

TEST(ContentSnippet, WideningToEightyColumns) {
    // Stops out of reach on both sides: the match grows to 80 columns.
    std::wstring filler(200, L'x');
    std::wstring text = filler + L" a quokka b " + filler;
    int range[2];
    snippet_of(text, L"quokka", range);
    // Blank runs bound "a quokka b" (201..210, 10 columns); each side then grows by
    // (80 - 10) / 2 = 35 columns, the start one character more (it lands on the
    // character before the last one counted).
    EXPECT_EQ(range[0], 165);
    EXPECT_EQ(range[1], 245);

    // Already 80 columns or more: not widened.
    std::wstring wide_match(90, L'q');
    text = L"one two three four five six seven eight nine ten, " + wide_match + L", eleven twelve thirteen";
    int at = int(text.find(wide_match));
    int r[2] = {at, at + 89};
    wchar_t* line = snippet_line(text.c_str(), r);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::wstring(line), wide_match) << "clause marks bound it and nothing is added";
    std::free(line);

    // Near the chunk's start the start side gives what it has.
    text = L"quokka " + std::wstring(60, L'y') + L" end of it all and more words beyond";
    snippet_of(text, L"quokka", r);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 42) << "the end side grows by its own half alone";
}

TEST(ContentSnippet, LongRunsOfDroppedCharactersShowAsDotsWhileTheExcerptKeepsThem) {
    std::wstring accents = L"\u00e9\u00e8\u00ea\u00eb\u00e0";
    std::wstring text = L"the quokka " + accents + L" runs and " + std::wstring(L"\u00e9\u00e8") + L" stays";
    NormalizedText q, t;
    ASSERT_TRUE(q.set(L"quokka"));
    ASSERT_TRUE(t.set(text.c_str()));
    MatchRange range;
    ASSERT_GT(match_measure(q, t, 1, &range), 0);
    wchar_t* line = nullptr;
    wchar_t* excerpt = nullptr;
    ASSERT_TRUE(make_snippet(text.c_str(), int(text.size()), range, &line, &excerpt));
    std::wstring l = line, e = excerpt;
    std::free(line);
    std::free(excerpt);
    // The blank before the run counts among the dropped characters.
    EXPECT_NE(l.find(L"..."), std::wstring::npos) << l;
    EXPECT_EQ(l.find(accents), std::wstring::npos) << l;
    EXPECT_NE(l.find(L"\u00e9\u00e8 stays"), std::wstring::npos) << "a short run stays: " << l;
    EXPECT_NE(e.find(accents), std::wstring::npos) << "the excerpt keeps them: " << e;
}

TEST(ContentSnippet, NoMatchedRangeGivesNoSnippet) {
    wchar_t* line = reinterpret_cast<wchar_t*>(1);
    wchar_t* excerpt = reinterpret_cast<wchar_t*>(1);
    MatchRange empty;
    EXPECT_FALSE(make_snippet(L"some text", 9, empty, &line, &excerpt));
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(excerpt, nullptr);
    int range[2] = {5, 2};
    EXPECT_EQ(snippet_line(L"some text", range), nullptr);
}

TEST(ContentSnippet, LineBreaksAndSpaceRunsBecomeOneSpace) {
    std::wstring text = L"alpha\r\n\tquokka   \u3000beta";
    std::wstring line = snippet_of(text, L"quokka");
    EXPECT_EQ(line, L"alpha quokka beta");
}

}  // namespace
