/*
 * Pins down the growth and ownership rules of the buffer helpers with gtest. grow_to_fit grows
 * linearly to count + needed + step and can zero only the new room, while shrink_to cuts to an
 * exact size or frees at zero. WideBuffer, ByteBuffer and WideString size themselves by the same
 * arithmetic, HeapPtr frees on reset, GrowArray adds through its own step, and BitArray grows to
 * the byte that holds a bit. Each test builds its own empty objects.
 */
#include "core/buffers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Capacity becomes count + needed + step: 0 + 1 + 10 = 11, then 11 + 1 + 10 = 22, then 22 + 100 +
// 10 = 132.
TEST(GrowToFit, GrowsLinearlyByTheStepNeverDoubling) {
    int* data = nullptr;
    int capacity = 0;
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 0, 1, &capacity, 10, sizeof(int)));
    EXPECT_EQ(capacity, 11);
    // Fits: nothing changes.
    int* before = data;
    // 10 + 1 fits within the 11 already held, so the block is neither moved nor resized.
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 10, 1, &capacity, 10, sizeof(int)));
    EXPECT_EQ(capacity, 11);
    EXPECT_EQ(data, before);
    for (int i = 0; i < 11; ++i) data[i] = i;
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 11, 1, &capacity, 10, sizeof(int)));
    EXPECT_EQ(capacity, 22);
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 22, 100, &capacity, 10, sizeof(int)));
    EXPECT_EQ(capacity, 132);
    // The first eleven values survive both reallocations.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(data[i], i);
    std::free(data);
}

TEST(GrowToFit, ZeroFillClearsOnlyTheNewRoom) {
    uint8_t* data = nullptr;
    int capacity = 0;
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 0, 4, &capacity, 0, 1, true));
    std::memset(data, 0xAB, 4);
    // 4 + 4 + 4 = 12. The four bytes already written keep 0xAB, while bytes 4 to 11 come back
    // zero.
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 4, 4, &capacity, 4, 1, true));
    ASSERT_EQ(capacity, 12);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], 0xAB);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(data[i], 0) << i;
    std::free(data);
}

// A negative needed or count, a count + needed that overflows, and a needed + step that overflows
// are each refused, and data and capacity stay null and 0.
TEST(GrowToFit, RefusesBadArgumentsAndImpossibleSizesWithoutChange) {
    int* data = nullptr;
    int capacity = 0;
    EXPECT_FALSE(grow_to_fit(reinterpret_cast<void**>(&data), 0, -1, &capacity, 0, sizeof(int)));
    EXPECT_FALSE(grow_to_fit(reinterpret_cast<void**>(&data), -1, 1, &capacity, 0, sizeof(int)));
    EXPECT_FALSE(grow_to_fit(reinterpret_cast<void**>(&data), 0x7FFFFFF0, 0x7FFFFFF0, &capacity, 0, sizeof(int)));
    EXPECT_FALSE(grow_to_fit(reinterpret_cast<void**>(&data), 0, 0x7FFFFFFF, &capacity, 10, sizeof(int)));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(capacity, 0);
}

TEST(ShrinkTo, CutsToExactlyNOrFreesAtZero) {
    int* data = nullptr;
    int capacity = 0;
    ASSERT_TRUE(grow_to_fit(reinterpret_cast<void**>(&data), 0, 10, &capacity, 0, sizeof(int)));
    for (int i = 0; i < 10; ++i) data[i] = i * 3;
    // Shrinking to the current size or asking for more leaves capacity at 10; a negative size is
    // ignored, and 0 frees the block.
    shrink_to(reinterpret_cast<void**>(&data), 10, &capacity, sizeof(int));
    EXPECT_EQ(capacity, 10);
    shrink_to(reinterpret_cast<void**>(&data), 20, &capacity, sizeof(int));
    EXPECT_EQ(capacity, 10);
    shrink_to(reinterpret_cast<void**>(&data), 4, &capacity, sizeof(int));
    EXPECT_EQ(capacity, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], i * 3);
    shrink_to(reinterpret_cast<void**>(&data), -1, &capacity, sizeof(int));
    EXPECT_EQ(capacity, 4);
    shrink_to(reinterpret_cast<void**>(&data), 0, &capacity, sizeof(int));
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(data, nullptr);
}

TEST(WideBuffer, SetCapacityKeepsContentAndTreatsNegativeAsZero) {
    WideBuffer b;
    ASSERT_TRUE(b.set_capacity(8));
    EXPECT_EQ(b.capacity, 8);
    std::memcpy(b.data, L"abcdefg", 8 * sizeof(wchar_t));
    ASSERT_TRUE(b.set_capacity(8));
    ASSERT_TRUE(b.set_capacity(300));
    EXPECT_EQ(std::wstring(b.data), L"abcdefg");
    // Only the first three units are checked, read as a counted string.
    ASSERT_TRUE(b.set_capacity(3));
    EXPECT_EQ(std::wstring(b.data, 3), L"abc");
    ASSERT_TRUE(b.set_capacity(-5));
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.data, nullptr);
}

TEST(ByteBuffer, SetCapacityFollowsTheSameRules) {
    ByteBuffer b;
    ASSERT_TRUE(b.set_capacity(4));
    std::memcpy(b.data, "wxyz", 4);
    ASSERT_TRUE(b.set_capacity(1024));
    EXPECT_EQ(std::memcmp(b.data, "wxyz", 4), 0);
    EXPECT_EQ(b.capacity, 1024);
    ASSERT_TRUE(b.set_capacity(0));
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0);
}

// Describes one assign call: the inputs text, len and extra, then the expected result, text and
// capacity.
struct AssignCase {
    const wchar_t* text;
    int len;
    int extra;
    bool ok;
    const wchar_t* expect;  // null: no buffer
    int capacity;
};

// Each case starts from a filled string, so the failing cases also show the old content being
// released. Capacity is length + 1 + extra, so "hel" with extra 5 gives 3 + 1 + 5 = 9.
TEST(WideString, AssignRules) {
    const AssignCase cases[] = {
        {nullptr, -1, 0, false, nullptr, 0},   // null text releases and fails
        {L"hello", 0, 0, true, L"", 1},        // length 0: an allocated empty text
        {L"hello", -1, 0, true, L"hello", 6},  // -1: up to the terminator
        {L"hello", 3, 0, true, L"hel", 4},     // counted
        {L"hello", 3, 5, true, L"hel", 9},     // extra room for the caller
        {L"hello", 3, -4, true, L"hel", 4},    // negative extra counts as none
        {L"hello", -2, 0, false, nullptr, 0},  // other negative lengths fail
    };
    for (const auto& c : cases) {
        WideString s(L"previous content");
        EXPECT_EQ(s.assign(c.text, c.len, c.extra), c.ok) << c.len;
        if (c.expect) {
            ASSERT_NE(s.data, nullptr);
            EXPECT_EQ(std::wstring(s.data), c.expect);
            EXPECT_EQ(s.length, static_cast<int>(wcslen(c.expect)));
        } else {
            EXPECT_EQ(s.data, nullptr);
            EXPECT_EQ(s.length, 0);
            // c_str gives an empty text, not null, when there is no buffer.
            EXPECT_STREQ(s.c_str(), L"");
        }
        EXPECT_EQ(s.capacity, c.capacity);
    }
}

TEST(WideString, ConstructorsAssignOrReserve) {
    // Assigns two units with one extra: 2 + 1 + 1 = 4.
    WideString a(L"abcdef", 2, 1);
    EXPECT_STREQ(a.c_str(), L"ab");
    EXPECT_EQ(a.capacity, 4);
    // An int alone reserves that many units and holds no text; 0 or a negative value allocates
    // nothing.
    WideString b(16);
    EXPECT_EQ(b.capacity, 16);
    EXPECT_EQ(b.length, 0);
    WideString c(0);
    EXPECT_EQ(c.data, nullptr);
    WideString d(-3);
    EXPECT_EQ(d.data, nullptr);
}

struct JoinCase {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* expect;
};

// join_path always allocates kPathUnits and puts a single backslash between a non-empty folder and
// the name. A null or empty folder gives the name alone, and an empty name keeps the folder's
// trailing backslash.
TEST(WideString, JoinPathGivesExactlyOneBackslash) {
    const JoinCase cases[] = {
        {L"C:\\dir", L"file.txt", L"C:\\dir\\file.txt"},
        {L"C:\\dir\\", L"file.txt", L"C:\\dir\\file.txt"},
        {L"C:\\", L"x", L"C:\\x"},
        {L"", L"file.txt", L"file.txt"},
        {nullptr, L"file.txt", L"file.txt"},
        {L"C:\\dir", L"", L"C:\\dir\\"},
    };
    for (const auto& c : cases) {
        WideString s(L"old");
        ASSERT_TRUE(s.join_path(c.folder, c.name)) << c.name;
        EXPECT_STREQ(s.c_str(), c.expect);
        EXPECT_EQ(s.length, static_cast<int>(wcslen(c.expect)));
        EXPECT_EQ(s.capacity, kPathUnits);
    }
    WideString s(L"old");
    // A null name succeeds yet leaves no buffer at all.
    EXPECT_TRUE(s.join_path(L"C:\\dir", nullptr));
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.length, 0);
}

TEST(WideString, JoinPathRefusesMoreThan259Characters) {
    std::wstring folder = L"C:\\" + std::wstring(246, L'd');  // 249 units
    WideString s;
    ASSERT_TRUE(s.join_path(folder.c_str(), L"123456789"));  // 249 + 1 + 9 = 259
    EXPECT_EQ(s.length, kMaxPathLength);
    EXPECT_EQ(s.data[kMaxPathLength], 0);
    // Going one unit over the limit fails and releases the buffer.
    EXPECT_FALSE(s.join_path(folder.c_str(), L"1234567890"));  // 260
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.length, 0);
    // A folder already ending in a backslash does not count its separator twice.
    std::wstring slashed = folder + L"\\";
    EXPECT_TRUE(s.join_path(slashed.c_str(), L"123456789"));
    EXPECT_EQ(s.length, kMaxPathLength);
    // A name alone is limited the same way.
    EXPECT_FALSE(s.join_path(nullptr, std::wstring(260, L'n').c_str()));
    EXPECT_EQ(s.data, nullptr);
}

TEST(HeapPtr, FreesOnResetAndGivesUpOnRelease) {
    HeapPtr p(std::malloc(16));
    ASSERT_NE(p.ptr, nullptr);
    void* q = std::malloc(8);
    p.reset(q);
    EXPECT_EQ(p.ptr, q);
    p.reset(q);  // the same block is not freed under itself
    EXPECT_EQ(p.ptr, q);
    void* r = p.release();
    EXPECT_EQ(r, q);
    EXPECT_EQ(p.ptr, nullptr);
    std::free(r);
}

struct Record {
    int id;
    char name[13];
};

TEST(GrowArray, AddGrowsByTheOwnersStep) {
    GrowArray<Record> a(0, 10);
    EXPECT_EQ(a.capacity, 0);
    int seen_capacities[3] = {0, 0, 0};
    for (int i = 0; i < 25; ++i) {
        Record r{i, "r"};
        ASSERT_TRUE(a.add(r));
        // Each add that finds the array full grows it to count + 1 + 10: to 11 at i = 0, to 22 at
        // i = 11, and to 33 at i = 22.
        if (i == 0) seen_capacities[0] = a.capacity;
        if (i == 11) seen_capacities[1] = a.capacity;
        if (i == 22) seen_capacities[2] = a.capacity;
    }
    EXPECT_EQ(seen_capacities[0], 11);
    EXPECT_EQ(seen_capacities[1], 22);
    EXPECT_EQ(seen_capacities[2], 33);
    EXPECT_EQ(a.count, 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(a[i].id, i);
    a.shrink();
    // shrink cuts capacity to the 25 records held, and free_all then empties the array.
    EXPECT_EQ(a.capacity, 25);
    a.free_all();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.data, nullptr);
}

TEST(GrowArray, InitialCapacityIsReservedWithoutStep) {
    // The initial 1024 is reserved exactly, and the 1025th add grows the array to 1024 + 1 + 1024
    // = 2049.
    GrowArray<uint8_t> a(1024, 1024);
    EXPECT_EQ(a.capacity, 1024);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.step, 1024);
    for (int i = 0; i < 1025; ++i) ASSERT_TRUE(a.add(static_cast<uint8_t>(i)));
    EXPECT_EQ(a.capacity, 1025 + 1024);
}

TEST(BitArray, SetOnEmptyGrowsToTheByteOfTheBit) {
    BitArray bits;
    // Bit 17 lies in byte 17 / 8 = 2, so three bytes appear. Since 17 % 8 = 1, the byte reads
    // 0x02, because bits count from the low end of each byte.
    ASSERT_TRUE(bits.set(17, true));
    ASSERT_EQ(bits.byte_count, 3);
    EXPECT_EQ(bits.data[0], 0);
    EXPECT_EQ(bits.data[1], 0);
    EXPECT_EQ(bits.data[2], 0x02);
    EXPECT_TRUE(bits.get(17));
    EXPECT_FALSE(bits.get(16));
    EXPECT_FALSE(bits.get(24));  // beyond the bytes
    ASSERT_TRUE(bits.set(17, false));
    EXPECT_FALSE(bits.get(17));
    EXPECT_EQ(bits.byte_count, 3);
}

TEST(BitArray, ExtraBytesAreZeroedAndCounted) {
    BitArray bits;
    // The extra argument adds that many zeroed bytes past the bit's byte, giving 1 + 4 = 5. Bit 39
    // sits in byte 4 and already fits, while bit 40 needs byte 5, and a negative extra counts as
    // none.
    ASSERT_TRUE(bits.set(0, true, 4));
    EXPECT_EQ(bits.byte_count, 5);
    ASSERT_TRUE(bits.set(39, true));
    EXPECT_EQ(bits.byte_count, 5);  // already fits
    ASSERT_TRUE(bits.set(40, true, -3));
    EXPECT_EQ(bits.byte_count, 6);
    EXPECT_EQ(bits.data[0], 0x01);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(bits.data[i], 0);
    EXPECT_EQ(bits.data[4], 0x80);
    EXPECT_EQ(bits.data[5], 0x01);
}

TEST(BitArray, NegativeAndOutOfRangeBitsAreRefused) {
    BitArray bits;
    EXPECT_FALSE(bits.get(0));
    EXPECT_FALSE(bits.get(-1));
    EXPECT_FALSE(bits.set(-1, true));
    EXPECT_EQ(bits.byte_count, 0);
    EXPECT_EQ(bits.data, nullptr);
    // 0x81 has bits 0 and 7 set. get_bit takes the byte count as its bound, so bit 15 is out of
    // range with a bound of 1.
    const uint8_t stored[2] = {0x81, 0xFF};
    EXPECT_TRUE(BitArray::get_bit(stored, 2, 0));
    EXPECT_TRUE(BitArray::get_bit(stored, 2, 7));
    EXPECT_FALSE(BitArray::get_bit(stored, 2, 1));
    EXPECT_TRUE(BitArray::get_bit(stored, 2, 15));
    EXPECT_FALSE(BitArray::get_bit(stored, 1, 15));  // bound, not the bytes, decides
    EXPECT_FALSE(BitArray::get_bit(stored, 2, -8));
    EXPECT_FALSE(BitArray::get_bit(nullptr, 2, 0));
}

}  // namespace
