/*
 * Exercises StringList from core/buffers.h. It checks insertion bounds, growth one step at a time,
 * items held as own copies, and removal that keeps order and the sorted flag. It also covers the
 * cached lengths array, sorting under either case rule, and find. find must return the first of a
 * run of equal items and still work when asked to match case on a list sorted without it. A last
 * test drives sort_text_pointers with a natural-order comparator.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/text.h"

namespace {

// Null items become "<null>" so a vector comparison tells a null item from an empty one.
std::vector<std::wstring> contents(const StringList& list) {
    std::vector<std::wstring> out;
    for (int i = 0; i < list.count; ++i) out.push_back(list.items[i] ? list.items[i] : L"<null>");
    return out;
}

TEST(StringList, InsertRules) {
    // With step 1 each append grows capacity by one, which the capacity check of 6 after six items
    // depends on.
    StringList list(0);
    EXPECT_EQ(list.step, 1);  // a step below 1 becomes 1
    EXPECT_TRUE(list.insert(0, L"b"));
    EXPECT_TRUE(list.insert(0, L"a"));
    // The length argument copies only that many units, so "dxyz" with 1 stores "d".
    EXPECT_TRUE(list.insert(2, L"dxyz", 1));  // counted copy
    EXPECT_TRUE(list.insert(2, L"c"));
    // Valid indexes run from 0 to count; with 4 items 5 is past that, and a length of -2 is
    // refused.
    EXPECT_FALSE(list.insert(5, L"e"));   // count + 1
    EXPECT_FALSE(list.insert(-1, L"e"));  // negative index
    EXPECT_FALSE(list.insert(0, L"e", -2));
    EXPECT_EQ(list.count, 4);
    EXPECT_EQ(contents(list), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    EXPECT_TRUE(list.append(nullptr));
    EXPECT_EQ(list.items[4], nullptr);
    // Length 0 stores an empty string, not null.
    EXPECT_TRUE(list.append(L"abc", 0));
    EXPECT_STREQ(list.items[5], L"");
    EXPECT_EQ(list.capacity, 6);  // grew one step at a time
}

TEST(StringList, ItemsAreOwnCopies) {
    StringList list;
    wchar_t buffer[] = L"mutable";
    ASSERT_TRUE(list.append(buffer));
    buffer[0] = L'M';
    EXPECT_STREQ(list.at(0), L"mutable");
    EXPECT_NE(list.items[0], buffer);
    // at() returns null for any index outside 0..count-1 instead of reading past the items.
    EXPECT_EQ(list.at(1), nullptr);
    EXPECT_EQ(list.at(-1), nullptr);
}

TEST(StringList, RemoveIgnoresBadIndexesAndKeepsOrder) {
    StringList list;
    for (const wchar_t* s : {L"c", L"a", L"b"}) list.append(s);
    list.sort(true);
    // Out-of-range removals are ignored. Removing a real item keeps the rest in order and leaves
    // the list marked sorted; appending clears that mark.
    list.remove(3);
    list.remove(-1);
    EXPECT_EQ(list.count, 3);
    list.remove(1);
    EXPECT_EQ(contents(list), (std::vector<std::wstring>{L"a", L"c"}));
    EXPECT_TRUE(list.sorted);
    EXPECT_EQ(list.find(L"c", true), 1);
    list.append(L"d");
    EXPECT_FALSE(list.sorted);
}

TEST(StringList, ComputeLengthsSumsAndCountsNullAsZero) {
    StringList list;
    // An empty list sums to 0 and allocates no lengths array.
    EXPECT_EQ(list.compute_lengths(), 0);
    EXPECT_EQ(list.lengths, nullptr);
    list.append(L"four");
    list.append(nullptr);
    list.append(L"");
    list.append(L"xy");
    // 4 + 0 + 0 + 2 = 6; null and empty items both count as 0.
    EXPECT_EQ(list.compute_lengths(), 6);
    ASSERT_NE(list.lengths, nullptr);
    EXPECT_EQ(list.lengths[0], 4);
    EXPECT_EQ(list.lengths[1], 0);
    EXPECT_EQ(list.lengths[2], 0);
    EXPECT_EQ(list.lengths[3], 2);
    // clear frees the items and the lengths and resets capacity to 0.
    list.clear();
    EXPECT_EQ(list.lengths, nullptr);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.capacity, 0);
}

TEST(StringList, SortPutsNullFirstAndFollowsTheCaseFlag) {
    StringList list;
    const wchar_t* source[] = {L"b", L"A", nullptr, L"a", L"B", L"C"};
    for (const wchar_t* s : source) list.append(s);
    list.sort(true);
    // Matching case puts every capital before every small letter, as 'A' precedes 'a' in code
    // order, and null sorts before everything.
    EXPECT_EQ(contents(list), (std::vector<std::wstring>{L"<null>", L"A", L"B", L"C", L"a", L"b"}));
    EXPECT_TRUE(list.sorted);
    EXPECT_TRUE(list.sort_match_case);
    list.sort(false);
    EXPECT_FALSE(list.sort_match_case);
    ASSERT_EQ(list.items[0], nullptr);
    // Without case, items equal but for case have no fixed order, so only adjacent pairs are
    // checked.
    for (int i = 2; i < list.count; ++i) EXPECT_LE(text_compare_nocase(list.items[i - 1], list.items[i]), 0);
    EXPECT_EQ(list.find(nullptr, false), 0);
}

TEST(StringList, BinarySearchReturnsTheFirstOfEqualItems) {
    StringList list;
    for (const wchar_t* s : {L"x", L"b", L"B", L"a", L"b", L"c", L"B", L"d", L"b", L"e"}) list.append(s);
    // Ten items sort to a, five b/B, c, d, e, x.
    list.sort(false);
    int hit = list.find(L"b", false);
    ASSERT_EQ(hit, 1);  // a, then five b/B in any order
    for (int i = 0; i < hit; ++i) EXPECT_NE(text_compare_nocase(list.items[i], L"b"), 0);
    EXPECT_EQ(text_compare_nocase(list.items[hit], L"b"), 0);
    EXPECT_EQ(list.find(L"a", false), 0);
    // "X" finds x at index 9. "bb" falls between b and c, "0" before a and "z" after x, so each
    // gives -1.
    EXPECT_EQ(list.find(L"X", false), list.count - 1);
    EXPECT_EQ(list.find(L"bb", false), -1);
    EXPECT_EQ(list.find(L"0", false), -1);
    EXPECT_EQ(list.find(L"z", false), -1);
}

TEST(StringList, MatchCaseDifferentFromTheSortScans) {
    // Sorted without case, "A b C" is out of exact order ("C" < "b" exactly), so a
    // binary search with the exact comparator would miss "C".
    StringList list;
    for (const wchar_t* s : {L"C", L"b", L"A"}) list.append(s);
    list.sort(false);
    ASSERT_EQ(contents(list), (std::vector<std::wstring>{L"A", L"b", L"C"}));
    EXPECT_EQ(list.find(L"C", true), 2);
    EXPECT_EQ(list.find(L"c", true), -1);
    EXPECT_EQ(list.find(L"c", false), 2);
    // The same pointer is found by the scan.
    EXPECT_EQ(list.find(list.items[1], true), 1);
    StringList empty;
    // An empty list finds nothing.
    EXPECT_EQ(empty.find(L"a", false), -1);
}

TEST(StringList, SortAndFindHoldOnManyRandomItems) {
    // A fixed seed makes every run see the same 600 strings of 0-4 letters from "aAbB". Many are
    // duplicates, and each 97th (indexes 0, 97 … 582) is null.
    std::mt19937 rng(12345);
    for (bool match_case : {false, true}) {
        StringList list(64);
        std::uniform_int_distribution<int> len(0, 4);
        std::uniform_int_distribution<int> ch(0, 3);
        const wchar_t alphabet[] = L"aAbB";
        for (int i = 0; i < 600; ++i) {
            std::wstring s;
            for (int k = len(rng); k > 0; --k) s += alphabet[ch(rng)];
            ASSERT_TRUE(list.append(i % 97 == 0 ? nullptr : s.c_str()));
        }
        list.sort(match_case);
        for (int i = 1; i < list.count; ++i)
            ASSERT_LE(text_compare_case(list.items[i - 1], list.items[i], match_case), 0) << i;
        for (int i = 0; i < list.count; ++i) {
            int hit = list.find(list.items[i], match_case);
            ASSERT_GE(hit, 0);
            // find on an item must land at or before its own index, on an equal item whose
            // predecessor differs, i.e. the first of its run.
            ASSERT_LE(hit, i);
            EXPECT_EQ(text_compare_case(list.items[hit], list.items[i], match_case), 0);
            if (hit > 0) {
                EXPECT_NE(text_compare_case(list.items[hit - 1], list.items[i], match_case), 0);
            }
        }
    }
}

TEST(SortTextPointers, UsesTheCallersComparator) {
    const wchar_t* source[] = {L"file10", L"file2", nullptr, L"file1", L"file02"};
    wchar_t* items[5];
    for (int i = 0; i < 5; ++i) items[i] = const_cast<wchar_t*>(source[i]);
    sort_text_pointers(items, 5, [](const wchar_t* a, const wchar_t* b) {
        // Natural order compares digit runs by value, so file1 < file2 < file10. "file2" and
        // "file02" compare equal and may land at 2 or 3 in either order.
        return natural_compare(a, -1, b, -1, false);
    });
    EXPECT_EQ(items[0], nullptr);
    EXPECT_STREQ(items[1], L"file1");
    EXPECT_EQ(natural_compare(items[2], -1, L"file2", -1, false), 0);
    EXPECT_EQ(natural_compare(items[3], -1, L"file2", -1, false), 0);
    EXPECT_STREQ(items[4], L"file10");
}

}  // namespace
