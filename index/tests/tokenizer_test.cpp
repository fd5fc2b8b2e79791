#include "index/words/tokenizer.h"

#include <gtest/gtest.h>

#include "core/tests/support/guarded_block.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A gram written out plainly: kind, the unscrambled key bytes, count.
struct Plain {
    uint8_t kind;
    uint8_t k0, k1, k2;
    uint8_t count;
};

std::vector<uint64_t> as_keys(const GrowArray<Gram>& grams) {
    std::vector<uint64_t> out;
    for (int i = 0; i < grams.count; ++i) out.push_back((uint64_t(gram_order(grams[i])) << 8) | grams[i].count);
    return out;
}

std::vector<uint64_t> expected_keys(std::vector<Plain> plain) {
    std::vector<uint64_t> out;
    for (const Plain& p : plain) {
        Gram g = make_gram(p.kind, p.k0, p.k1, p.k2, p.count);
        out.push_back((uint64_t(gram_order(g)) << 8) | g.count);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint64_t> grams_of(const std::wstring& text) {
    GrowArray<Gram> grams;
    EXPECT_TRUE(tokenize(text.c_str(), int(text.size()), &grams));
    return as_keys(grams);
}

// The normalization under the grams: dropped units vanish, A-Z are lowered, and
// each change of class starts a run. The output buffers are exactly length + 1.
TEST(Tokenizer, NormalizedTextAndRunStarts) {
    struct Case {
        std::wstring text, normalized, starts;   // starts: '1' where a run begins
    } cases[] = {
        {L"Hello World", L"helloworld", L"10000100001"},
        {L"ab12CD", L"ab12cd", L"1010101"},
        {L"a@b", L"ab", L"111"},
        {L"x.tar.GZ", L"x.tar.gz", L"111001101"},
        {L"\u5199\u771fA", L"\u5199\u771fa", L"1011"},
        {L"  \t", L"", L"1"},
        {L"", L"", L"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.text.begin(), c.text.end()) << '"');
        int length = int(c.text.size());
        testing_support::GuardedBlock out(sizeof(wchar_t) * (size_t(length) + 1));
        testing_support::GuardedBlock starts(size_t(length) + 1);
        ASSERT_TRUE(out.ok() && starts.ok());
        int n = normalize_text(c.text.c_str(), length, out.as<wchar_t>(), starts.as<uint8_t>());
        EXPECT_EQ(std::wstring(out.as<wchar_t>(), size_t(n)), c.normalized);
        EXPECT_EQ(out.as<wchar_t>()[n], L'\0');
        std::wstring marks;
        for (int i = 0; i <= n; ++i) marks += starts.as<uint8_t>()[i] ? L'1' : L'0';
        EXPECT_EQ(marks, c.starts);
    }
}

TEST(Tokenizer, HandWorkedTexts) {
    const uint8_t sp = ' ';
    struct Case {
        std::wstring text;
        std::vector<Plain> grams;
    } cases[] = {
        // Latin "ab": singles, the pair and both word marks; two bytes make no triple.
        {L"ab", {{0x11, 'a', 0, 0, 1}, {0x11, 'b', 0, 0, 1}, {0x32, 'a', 'b', 0, 1},
                 {0x73, sp, 'a', 'b', 1}, {0x73, 'a', 'b', sp, 1}}},
        // Upper case folds to lower case.
        {L"AB", {{0x11, 'a', 0, 0, 1}, {0x11, 'b', 0, 0, 1}, {0x32, 'a', 'b', 0, 1},
                 {0x73, sp, 'a', 'b', 1}, {0x73, 'a', 'b', sp, 1}}},
        // The dash stops triples and splits the runs; pairs go across it.
        {L"a-b", {{0x11, 'a', 0, 0, 1}, {0x11, '-', 0, 0, 1}, {0x11, 'b', 0, 0, 1}, {0x32, 'a', '-', 0, 1},
                  {0x32, '-', 'b', 0, 1}, {0x73, sp, 'a', sp, 1}, {0x73, sp, 'b', sp, 1}}},
        // A blank is dropped but still starts a new run; digits are their own class.
        {L"a 1", {{0x11, 'a', 0, 0, 1}, {0x11, '1', 0, 0, 1}, {0x32, 'a', '1', 0, 1},
                  {0x73, sp, 'a', sp, 1}, {0x73, sp, '1', sp, 1}}},
        // Two CJK characters: the mixed triple and two wide singles, no word marks.
        {L"\u65E5\u672C", {{0x53, 0xE5, 0x65, 0x2C, 1}, {0x22, 0xE5, 0x65, 0, 1}, {0x22, 0x2C, 0x67, 0, 1}}},
        // Latin then wide, and wide then Latin.
        {L"a\u65E5", {{0x33, 'a', 0xE5, 0x65, 1}, {0x11, 'a', 0, 0, 1}, {0x22, 0xE5, 0x65, 0, 1},
                      {0x73, sp, 'a', sp, 1}}},
        {L"\u65E5a", {{0x53, 0xE5, 0x65, 'a', 1}, {0x22, 0xE5, 0x65, 0, 1}, {0x11, 'a', 0, 0, 1},
                      {0x73, sp, 'a', sp, 1}}},
        // Repeats merge into counts.
        {L"aaaa", {{0x11, 'a', 0, 0, 4}, {0x32, 'a', 'a', 0, 3}, {0x73, 'a', 'a', 'a', 2},
                   {0x73, sp, 'a', 'a', 1}, {0x73, 'a', 'a', sp, 1}}},
        // Dropped units only: no grams at all.
        {L" \t@\u00E9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(grams_of(c.text), expected_keys(c.grams));
    }
}

TEST(Tokenizer, WordMarksOfALongerText) {
    // "ab12 cd": runs ab, 12, cd. Word marks: (sp a b), (a b sp), (sp 1 2), (1 2 sp),
    // (sp c d), (c d sp); the triple "b12" and "12c" also exist (a blank is dropped).
    std::vector<uint64_t> grams = grams_of(L"ab12 cd");
    auto has = [&](uint8_t kind, uint8_t a, uint8_t b, uint8_t c) {
        Gram g = make_gram(kind, a, b, c, 1);
        uint32_t o = gram_order(g);
        return std::any_of(grams.begin(), grams.end(), [o](uint64_t k) { return uint32_t(k >> 8) == o; });
    };
    EXPECT_TRUE(has(0x73, ' ', 'a', 'b'));
    EXPECT_TRUE(has(0x73, 'a', 'b', ' '));
    EXPECT_TRUE(has(0x73, ' ', '1', '2'));
    EXPECT_TRUE(has(0x73, '1', '2', ' '));
    EXPECT_TRUE(has(0x73, ' ', 'c', 'd'));
    EXPECT_TRUE(has(0x73, 'c', 'd', ' '));
    EXPECT_TRUE(has(0x73, 'b', '1', '2'));
    EXPECT_TRUE(has(0x73, '2', 'c', 'd'));
    EXPECT_FALSE(has(0x73, ' ', 'b', '1'));
}

TEST(Tokenizer, SortedMergedAndCapped) {
    std::wstring text(300, L'x');
    GrowArray<Gram> grams;
    ASSERT_TRUE(tokenize(text.c_str(), int(text.size()), &grams));
    for (int i = 1; i < grams.count; ++i) EXPECT_LT(gram_order(grams[i - 1]), gram_order(grams[i]));
    Gram single = make_gram(0x11, 'x');
    bool found = false;
    for (int i = 0; i < grams.count; ++i) {
        if (gram_order(grams[i]) == gram_order(single)) {
            EXPECT_EQ(grams[i].count, 255);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // Appending keeps what the list held.
    int before = grams.count;
    ASSERT_TRUE(tokenize(L"ab", 2, &grams));
    EXPECT_EQ(grams.count, before + 5);
}

TEST(Tokenizer, UnsortedUnitsHoldTheSameGrams) {
    // The builder's unsorted form merges exactly as the sorted form, across many
    // units through the same working buffers.
    Tokenizer sorted_form, unsorted_form;
    std::wstring texts[] = {L"Report 2024 final-draft \u65E5\u672C\u8A9E aaaa", std::wstring(3000, L'q') + L"rs",
                            L"a", L"x-y-z x-y-z x-y-z"};
    for (int round = 0; round < 3; ++round) {
        for (const std::wstring& text : texts) {
            int n = sorted_form.tokenize_unit(text.c_str(), int(text.size()), true);
            std::vector<uint64_t> a, b;
            for (int i = 0; i < n; ++i) a.push_back((uint64_t(sorted_form.orders[i]) << 8) | sorted_form.counts[i]);
            int m = unsorted_form.tokenize_unit(text.c_str(), int(text.size()), false);
            for (int i = 0; i < m; ++i) b.push_back((uint64_t(unsorted_form.orders[i]) << 8) | unsorted_form.counts[i]);
            EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b);
        }
    }
}

TEST(Tokenizer, KeysAreScrambledAndOrderIsLengthFirst) {
    Gram g = make_gram(0x32, 'a', 'b');
    EXPECT_EQ(g.key[0], uint8_t('a' ^ kGramXor[0]));
    EXPECT_EQ(g.key[1], uint8_t('b' ^ kGramXor[1]));
    EXPECT_EQ(g.key[2], 0);
    // Every single sorts before every pair, every pair before every triple.
    EXPECT_LT(gram_order(make_gram(0x11, 0xFF)), gram_order(make_gram(0x22, 0, 0)));
    EXPECT_LT(gram_order(make_gram(0x22, 0xFF, 0xFF)), gram_order(make_gram(0x32, 0, 0)));
    // Same length: the high nibble of the kind decides before the key.
    EXPECT_LT(gram_order(make_gram(0x33, 0xFF, 0xFF, 0xFF)), gram_order(make_gram(0x53, 0, 0, 0)));
    Gram back = gram_from_order(gram_order(g), 7);
    EXPECT_EQ(0, memcmp(&back, &g, 4));
    EXPECT_EQ(back.count, 7);
}

TEST(Tokenizer, GramWeight) {
    EXPECT_DOUBLE_EQ(gram_weight(make_gram(0x11, 'a', 0, 0, 1)), 1.0 * (1 + 0.2 * 0.1));
    EXPECT_DOUBLE_EQ(gram_weight(make_gram(0x73, 'a', 'b', 'c', 100)), 3.0 * 1.2);
    EXPECT_DOUBLE_EQ(gram_weight(make_gram(0x32, 'a', 'b', 0, 255)), 2.0 * 1.2);
}

TEST(Tokenizer, Chunks) {
    struct Case {
        int length;
        std::vector<std::pair<int, int>> spans;
    } cases[] = {
        {0, {}},
        {1, {{0, 1}}},
        {1024, {{0, 1024}}},
        {1100, {{0, 1100}}},
        {1124, {{0, 1124}}},
        {1130, {{0, 1124}, {930, 200}}},
        {2048, {{0, 1124}, {1024, 1024}}},
        {3100, {{0, 1124}, {1024, 1124}, {2048, 1052}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(chunk_count(c.length), int(c.spans.size()));
        for (int k = 0; k < int(c.spans.size()); ++k) {
            int start = -1, count = -1;
            chunk_span(c.length, k, &start, &count);
            EXPECT_EQ(start, c.spans[k].first);
            EXPECT_EQ(count, c.spans[k].second);
        }
    }
}

}  // namespace
