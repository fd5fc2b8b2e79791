// The chunk filter must never turn away a chunk that holds a word (or a document
// that holds a phrase), whatever the case and the characters around it, and must
// turn away most chunks that do not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.h"
#include "index/words/chunk_filter.h"
#include "index/words/tokenizer.h"

namespace {

using Block = std::vector<uint8_t>;

// The blocks of every chunk of text, as the indexer makes them.
std::vector<Block> chunk_blocks(const std::wstring& text) {
    std::vector<Block> blocks;
    int length = int(text.size());
    for (int k = 0; k < chunk_count(length); ++k) {
        int start = 0, count = 0;
        chunk_span(length, k, &start, &count);
        Block b(kChunkFilterBytes);
        chunk_filter_build(text.c_str(), length, start, count, b.data(), kChunkFilterBytes, kChunkFilterProbes);
        blocks.push_back(b);
    }
    return blocks;
}

bool block_has_all(const Block& b, const std::vector<uint64_t>& keys) {
    for (uint64_t key : keys)
        if (!chunk_filter_has(b.data(), kChunkFilterBytes, kChunkFilterProbes, key)) return false;
    return true;
}

std::vector<uint64_t> word_keys(const std::wstring& word) {
    std::vector<uint64_t> keys(word.size() + 1);
    int n = word_filter_keys(word.c_str(), int(word.size()), keys.data(), int(keys.size()));
    keys.resize(n < 0 ? 0 : size_t(n));
    return keys;
}

// Whether some chunk's filter holds every key of the word.
bool some_chunk_holds(const std::vector<Block>& blocks, const std::wstring& word) {
    std::vector<uint64_t> keys = word_keys(word);
    for (const Block& b : blocks)
        if (block_has_all(b, keys)) return true;
    return false;
}

// Random texts of letters in both cases, digits, blanks, punctuation, accented and
// Cyrillic letters: every piece of the text without a blank, '*' or '?' of up to
// 100 units, its case changed, is held by a chunk; and the words of every two-word
// phrase of the text, with their join, are held somewhere in the document even where
// the run between the words is longer than the chunks overlap.
TEST(ChunkFilter, NeverTurnsAwayAWordOrPhraseTheTextHolds) {
    const wchar_t alphabet[] = L"abcdeXYZ019 -.,_\u00e9\u00c9\u0436\u0416*?\t";
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::wstring text;
        int length = 200 + int(random() % 5000);
        while (int(text.size()) < length) {
            if (random() % 60 == 0) {
                text += std::wstring(100 + random() % 300, L"- ."[random() % 3]);   // a long gap
                continue;
            }
            text += alphabet[random() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
        }
        std::vector<Block> blocks = chunk_blocks(text);
        const wchar_t* upper = upper_table();
        for (int probe = 0; probe < 200; ++probe) {
            int at = int(random() % text.size());
            int n = 1 + int(random() % kChunkFilterMaxWord);
            std::wstring word;
            for (int i = at; i < int(text.size()) && int(word.size()) < n; ++i) {
                wchar_t c = text[i];
                if (is_blank(c) || c == L'*' || c == L'?') break;
                word += (random() & 1) ? upper[c] : c;
            }
            if (word.empty()) continue;
            ASSERT_TRUE(some_chunk_holds(blocks, word)) << "round " << round << " word at " << at;
        }
        // Two-word phrases: each word and the join between them.
        for (int i = 2; i + 2 < int(text.size()); ++i) {
            if (!is_phrase_separator(text[i - 1]) || is_phrase_separator(text[i]) || is_phrase_separator(text[i + 1]))
                continue;
            int gap = i - 1;
            while (gap >= 0 && is_phrase_separator(text[gap])) --gap;
            if (gap < 1 || is_phrase_separator(text[gap - 1])) continue;
            int left_start = gap - 1;
            while (left_start > 0 && !is_phrase_separator(text[left_start - 1])) --left_start;
            std::wstring left = text.substr(size_t(left_start), size_t(gap + 1 - left_start));
            std::wstring right = text.substr(size_t(i), 2);
            uint64_t join;
            if (!join_filter_key(left.c_str(), int(left.size()), right.c_str(), &join)) continue;
            bool held = false;
            for (const Block& b : blocks) held = held || block_has_all(b, {join});
            ASSERT_TRUE(held) << "round " << round << " join at " << i;
        }
    }
}

TEST(ChunkFilter, KeysFollowTheirRules) {
    // Windows ignore case; a word shorter than a window has none.
    EXPECT_EQ(word_keys(L"Quokka"), word_keys(L"qUOKKA"));
    EXPECT_EQ(word_keys(L"abc").size(), 0u);
    EXPECT_EQ(word_keys(L"abcd").size(), 1u);
    EXPECT_NE(word_keys(L"abcd"), word_keys(L"abce"));
    // Joins only between ASCII letters and digits that no other unit folds to, with
    // two of them on each side.
    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        bool made;
    } cases[] = {
        {L"quokka", L"jumps", true},
        {L"a", L"jumps", false},
        {L"quokka", L"j", false},
        {L"quokk\u00e9", L"jumps", false},
        {L"quokka", L"\u0436umps", false},
    };
    for (const Case& c : cases) {
        uint64_t key;
        EXPECT_EQ(join_filter_key(c.left, text_length(c.left), c.right, &key), c.made) << c.left << " " << c.right;
    }
    EXPECT_TRUE(chunk_filter_shape_ok(kChunkFilterBytes, kChunkFilterProbes));
    EXPECT_FALSE(chunk_filter_shape_ok(100, 2));
    EXPECT_FALSE(chunk_filter_shape_ok(256, 0));
}

// The filter's point: a chunk of words that hold every triple of a word (such as
// "quo uok okk kka quokk") but not all four-letter runs of it is turned away, as is a
// phrase whose words stand apart, in nearly every case.
TEST(ChunkFilter, TurnsAwayChunksWithoutTheWord) {
    std::wstring text;
    while (text.size() < 1100) text += L"quo uok okk kka filler, and a jumping quokk; ";
    text.resize(1100);
    std::vector<Block> blocks = chunk_blocks(text);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(some_chunk_holds(blocks, L"quokka"));
    EXPECT_TRUE(some_chunk_holds(blocks, L"FILLER"));
    uint64_t join;
    ASSERT_TRUE(join_filter_key(L"quokka", 6, L"jumps", &join));
    EXPECT_FALSE(block_has_all(blocks[0], {join}));
    ASSERT_TRUE(join_filter_key(L"and", 3, L"a jumping", &join) == false);
    ASSERT_TRUE(join_filter_key(L"filler", 6, L"and", &join));
    EXPECT_TRUE(block_has_all(blocks[0], {join}));
    // Over many words absent from the text, few slip through.
    std::mt19937 random(3);
    int passed = 0;
    for (int i = 0; i < 1000; ++i) {
        std::wstring word;
        for (int k = 0; k < 6; ++k) word += wchar_t(L'a' + random() % 26);
        if (text.find(word) == std::wstring::npos && some_chunk_holds(blocks, word)) ++passed;
    }
    EXPECT_LT(passed, 20);
}

}  // namespace
