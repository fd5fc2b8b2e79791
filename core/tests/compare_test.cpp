#include <gtest/gtest.h>

#include "core/text.h"

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct NaturalCase {
    const wchar_t* a;
    int a_count;
    const wchar_t* b;
    int b_count;
    bool match_case;
    int expect;
};

TEST(NaturalCompare, DigitRunsCompareAsNumbers) {
    const NaturalCase cases[] = {
        {L"a2", -1, L"a10", -1, false, -1},
        {L"a10", -1, L"a2", -1, false, 1},
        {L"a01", -1, L"a1", -1, false, 0},  // leading zeros do not count
        {L"a", -1, L"a1", -1, false, -1},
        {L"a1", -1, L"a", -1, false, 1},
        {L"file9.txt", -1, L"file10.txt", -1, false, -1},
        {L"img2b", -1, L"img2a", -1, false, 1},  // equal numbers: go on after them
        {L"v1.2.10", -1, L"v1.2.9", -1, false, 1},
        {L"File2", -1, L"file10", -1, false, -1},  // case-blind heads are equal
        {L"abc", -1, L"ABC", -1, false, 0},
        {L"b1", -1, L"a2", -1, false, 1},  // different heads decide by the locale order
        {L"x1", -1, L"1x", -1, false, 1},
        {L"", -1, L"a", -1, false, -1},
        {L"", -1, L"", -1, false, 0},
        {L"a10zzz", 3, L"a9", -1, false, 1},  // counted texts
        {L"a10", 2, L"a9", -1, false, -1},    // "a1" < "a9"
        {L"18446744073709551615", -1, L"18446744073709551614", -1, false, 1},
        {L"x", 0, L"y", 0, false, 0},
        {L"x", 0, L"y", -1, false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(natural_compare(c.a, c.a_count, c.b, c.b_count, c.match_case)), c.expect)
            << testing::PrintToString(std::wstring(c.a)) << " vs " << testing::PrintToString(std::wstring(c.b));
    }
}

TEST(NaturalCompare, MatchCaseSeparatesCaseVariants) {
    EXPECT_EQ(natural_compare(L"abc", -1, L"ABC", -1, false), 0);
    EXPECT_NE(natural_compare(L"abc", -1, L"ABC", -1, true), 0);
    EXPECT_NE(natural_compare(L"a1", -1, L"A1", -1, true), 0);
}

TEST(TextCollate, LocaleOrderWithNullAndCountRules) {
    EXPECT_EQ(text_collate(L"abc", -1, L"ABC", -1, false), 0);
    int exact = text_collate(L"abc", -1, L"ABC", -1, true);
    EXPECT_NE(exact, 0);
    EXPECT_TRUE(exact == -1 || exact == 1);
    EXPECT_EQ(text_collate(L"apple", -1, L"banana", -1, false), -1);
    EXPECT_EQ(text_collate(L"banana", -1, L"apple", -1, false), 1);
    EXPECT_EQ(text_collate(L"abcdef", 3, L"abc", -1, false), 0);
    EXPECT_EQ(text_collate(L"abcdef", 4, L"abc", 3, false), 1);
    // The locale places letters with accents next to the plain letter, not after z.
    EXPECT_EQ(text_collate(L"\u00e9t\u00e9", -1, L"zoo", -1, false), -1);
    // A count of 0 makes that side null; null sorts first; two nulls are equal.
    EXPECT_EQ(text_collate(L"abc", 0, L"abc", -1, false), -1);
    EXPECT_EQ(text_collate(L"abc", -1, L"abc", 0, false), 1);
    EXPECT_EQ(text_collate(nullptr, -1, L"x", 0, false), 0);
}

}  // namespace
