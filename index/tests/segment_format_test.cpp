#include "index/words/segment_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SegmentFormat, LengthCode) {
    struct Case {
        uint32_t v;
        Bytes code;
    } cases[] = {
        {1, {0x00}},
        {128, {0x7F}},
        {129, {0x80, 0x80}},
        {16384, {0xBF, 0xFF}},
        {16385, {0xC0, 0x00, 0x40, 0x00}},
        {0x40000000, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        uint8_t out[4];
        ASSERT_EQ(put_length_code(out, c.v), int(c.code.size()));
        EXPECT_EQ(length_code_size(c.v), int(c.code.size()));
        EXPECT_EQ(Bytes(out, out + c.code.size()), c.code);
        const uint8_t* p = c.code.data();
        uint32_t back = 0;
        ASSERT_TRUE(get_length_code(&p, c.code.data() + c.code.size(), &back));
        EXPECT_EQ(back, c.v);
        EXPECT_EQ(p, c.code.data() + c.code.size());
        // Cut short, the code is refused.
        p = c.code.data();
        EXPECT_FALSE(get_length_code(&p, c.code.data() + c.code.size() - 1, &back));
    }
}

TEST(SegmentFormat, RunBlockCoding) {
    // Runs of two or more consecutive values, literal blocks between them.
    std::vector<uint16_t> units = {5, 6, 7, 10, 12, 13};
    Bytes expected = {0x82, 5, 0, 0x00, 10, 0, 0x81, 12, 0};
    ASSERT_EQ(run_block_encode16(units.data(), int(units.size()), nullptr), int(expected.size()));
    Bytes out(expected.size());
    run_block_encode16(units.data(), int(units.size()), out.data());
    EXPECT_EQ(out, expected);
    std::vector<uint16_t> back(units.size());
    ASSERT_TRUE(run_block_decode16(out.data(), int(out.size()), int(units.size()), back.data()));
    EXPECT_EQ(back, units);
    // A wrong expected count, a cut coding and a value that does not rise are refused.
    EXPECT_FALSE(run_block_decode16(out.data(), int(out.size()), int(units.size()) + 1, back.data()));
    EXPECT_FALSE(run_block_decode16(out.data(), int(out.size()) - 1, int(units.size()), back.data()));
    Bytes falling = {0x01, 9, 0, 8, 0};
    EXPECT_FALSE(run_block_decode16(falling.data(), int(falling.size()), 2, back.data()));
    // A run that would pass 65,535 is refused for units.
    Bytes over = {0x81, 0xFF, 0xFF};
    EXPECT_FALSE(run_block_decode16(over.data(), int(over.size()), 2, back.data()));

    // Long blocks take the two-byte header; runs above 16,384 split.
    struct Case {
        std::vector<uint32_t> values;
        Bytes head;
    };
    std::vector<uint32_t> evens, range;
    for (uint32_t i = 0; i < 100; ++i) evens.push_back(1000 + 2 * i);
    for (uint32_t i = 0; i < 20000; ++i) range.push_back(70000 + i);
    Case cases[] = {{evens, {0x40, 99}}, {range, {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}}};
    for (const Case& c : cases) {
        int size = run_block_encode(c.values.data(), int(c.values.size()), 4, nullptr);
        Bytes coded(static_cast<size_t>(size));
        run_block_encode(c.values.data(), int(c.values.size()), 4, coded.data());
        EXPECT_EQ(Bytes(coded.begin(), coded.begin() + c.head.size()), c.head);
        std::vector<uint32_t> decoded(c.values.size());
        ASSERT_TRUE(run_block_decode(coded.data(), size, 4, int(c.values.size()), decoded.data()));
        EXPECT_EQ(decoded, c.values);
    }
    EXPECT_EQ(run_block_encode(range.data(), int(range.size()), 4, nullptr), 2 * (2 + 4));
}

TEST(SegmentFormat, ByteRunCoding) {
    struct Case {
        Bytes bytes, coded;
    } cases[] = {
        {{'a', 'a', 'a', 'b'}, {0x82, 'a', 0x00, 'b'}},
        {{'a', 'a', 'b'}, {0x02, 'a', 'a', 'b'}},
        {{1, 2, 3, 3, 3, 3}, {0x01, 1, 2, 0x83, 3}},
    };
    for (const Case& c : cases) {
        int size = byte_run_encode(c.bytes.data(), int(c.bytes.size()), nullptr);
        ASSERT_EQ(size, int(c.coded.size()));
        Bytes out(static_cast<size_t>(size));
        byte_run_encode(c.bytes.data(), int(c.bytes.size()), out.data());
        EXPECT_EQ(out, c.coded);
        Bytes back(c.bytes.size());
        ASSERT_TRUE(byte_run_decode(out.data(), size, int(back.size()), back.data()));
        EXPECT_EQ(back, c.bytes);
        EXPECT_FALSE(byte_run_decode(out.data(), size, int(back.size()) - 1, back.data()));
    }
    // 8,192 zero bytes: one two-byte run header and the byte.
    Bytes zeros(8192, 0);
    EXPECT_EQ(byte_run_encode(zeros.data(), 8192, nullptr), 3);
}

TEST(SegmentFormat, WidthCodedCounts) {
    // 1-bit block of 3, 2-bit block of 2, 4-bit block of 1.
    Bytes coded = {0x82, 0x05, 0x41, 0x0E, 0x00, 0x0F};
    uint8_t counts[6];
    ASSERT_TRUE(width_code_decode(coded.data(), int(coded.size()), 6, counts));
    EXPECT_EQ(Bytes(counts, counts + 6), (Bytes{1, 0, 1, 2, 3, 15}));
    EXPECT_FALSE(width_code_decode(coded.data(), int(coded.size()), 5, counts));
    EXPECT_FALSE(width_code_decode(coded.data(), int(coded.size()) - 1, 6, counts));

    std::mt19937 random(7);
    Bytes values(1000);
    for (auto& v : values) v = uint8_t(random() % 3 == 0 ? random() % 16 : 1);
    int size = width_code_encode(values.data(), int(values.size()), nullptr);
    Bytes out(static_cast<size_t>(size));
    width_code_encode(values.data(), int(values.size()), out.data());
    Bytes back(values.size());
    ASSERT_TRUE(width_code_decode(out.data(), size, int(values.size()), back.data()));
    EXPECT_EQ(back, values);
}

struct Posting {
    std::vector<uint16_t> units;
    Bytes counts;
};

Bytes encode(const Posting& p, int unit_count, uint8_t* flags) {
    Bytes out(size_t(posting_max_size(int(p.units.size()), unit_count)));
    Bytes scratch(kPostingScratchBytes);
    int size = encode_posting(p.units.data(), p.counts.data(), int(p.units.size()), unit_count, out.data(), flags,
                              scratch.data());
    out.resize(size_t(size));
    return out;
}

Posting posting(std::vector<uint16_t> units, uint8_t count = 1) { return {units, Bytes(units.size(), count)}; }

TEST(SegmentFormat, PostingFormChoiceAtBoundaries) {
    struct Case {
        const char* what;
        Posting p;
        int unit_count;
        uint8_t flags;
    } cases[] = {
        {"four units are always a plain list", posting({0, 1, 2, 3}), 65536, 0x00},
        {"five consecutive units: run blocks", posting({0, 1, 2, 3, 4}), 65536, 0x40},
        // Run blocks 12 bytes (length code, header, five values): shorter than 13, not than 12.
        {"run blocks shorter than the bit set", posting({0, 2, 4, 6, 8}), 104, 0x40},
        {"run blocks as long as the bit set: byte-run bit set", posting({0, 2, 4, 6, 8}), 96, 0xC0},
        // Bit set 01 02 04 08 10 then zeros: byte-run 9 bytes against bit set 10 and list 10.
        {"byte-run bit set below both", posting({0, 9, 18, 27, 36}), 80, 0xC0},
        {"byte-run bit set not below the bit set: plain bit set", posting({0, 9, 18, 27, 36}), 72, 0x80},
        // Alternating bytes code badly; the list (10) is shorter than the bit set (12).
        {"plain list below the bit set", posting({0, 16, 32, 48, 64}), 96, 0x00},
        {"dense units: plain bit set", posting({0, 16, 32, 48, 64}), 80, 0x80},
        // Counts: 4 nibble bytes of 0x11 code to 3 bytes with the length code.
        {"eight equal counts are coded", posting({0, 2, 4, 6, 8, 10, 12, 14}), 65536, 0x50},
        {"six equal counts are not shorter coded", posting({0, 2, 4, 6, 8, 10}), 65536, 0x40},
        {"four counts are never coded", posting({0, 2, 4, 6}, 1), 65536, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t flags = 0xFF;
        Bytes coded = encode(c.p, c.unit_count, &flags);
        EXPECT_EQ(flags, c.flags);
        std::vector<uint16_t> units(c.p.units.size());
        Bytes counts(c.p.units.size());
        ASSERT_EQ(decode_posting(coded.data(), coded.data() + coded.size(), flags, int(units.size()), c.unit_count,
                                 units.data(), counts.data()),
                  int(coded.size()));
        EXPECT_EQ(units, c.p.units);
        EXPECT_EQ(counts, c.p.counts);
    }
}

// Dense postings are read as bit sets word by word: every unit count (word tails
// included) and both bit-set forms must give the units back exactly.
TEST(SegmentFormat, DenseBitSetPostingsRoundTrip) {
    std::mt19937 random(7);
    bool seen_plain = false, seen_runs = false;
    for (int unit_count : {9, 63, 64, 65, 127, 1000, 4099, 65536}) {
        for (int density : {2, 3, 90}) {
            // density 90: long stretches of every other unit (repeated 0x55 bytes), which
            // the byte-run form codes and run blocks do not.
            Posting p;
            for (int u = 0; u < unit_count; ++u) {
                bool set = density == 90 ? ((u / 256) % 2 == 0 && u % 2 == 0) || int(random() % 100) < 5 : int(random() % density) == 0;
                if (!set) continue;
                p.units.push_back(uint16_t(u));
                p.counts.push_back(uint8_t(random() % 16));
            }
            if (p.units.size() < 5) continue;
            SCOPED_TRACE(testing::Message() << unit_count << " units, density " << density);
            uint8_t flags = 0;
            Bytes coded = encode(p, unit_count, &flags);
            seen_plain = seen_plain || (flags & 0xC0) == 0x80;
            seen_runs = seen_runs || (flags & 0xC0) == 0xC0;
            std::vector<uint16_t> units(p.units.size());
            Bytes counts(p.units.size());
            ASSERT_EQ(decode_posting(coded.data(), coded.data() + coded.size(), flags, int(units.size()), unit_count,
                                     units.data(), counts.data()),
                      int(coded.size()));
            EXPECT_EQ(units, p.units);
            EXPECT_EQ(counts, p.counts);
            // One unit fewer than the bits set is refused, and nothing is written past it.
            std::vector<uint16_t> short_units(units.size() + 1, 0xBEEF);
            EXPECT_EQ(decode_posting(coded.data(), coded.data() + coded.size(), flags, int(units.size()) - 1,
                                     unit_count, short_units.data(), counts.data()),
                      -1);
            EXPECT_EQ(short_units[units.size() - 1], 0xBEEF);
        }
    }
    EXPECT_TRUE(seen_plain);
    EXPECT_TRUE(seen_runs);
}

// Looking units up in a posting must give what decoding it whole gives, in every unit
// form and count form, for units it holds and units it lacks, and must refuse a
// posting cut short rather than read past its end.
TEST(SegmentFormat, LookupsAgreeWithTheWholeDecode) {
    std::mt19937 random(11);
    std::set<int> unit_forms, count_forms;
    for (int unit_count : {9, 64, 65, 1000, 4099, 65536}) {
        // percent: density of random units; run: long stretches of consecutive units;
        // stripes: repeated bytes of every other unit (byte-run bit sets).
        for (const char* shape : {"sparse", "dense", "runs", "stripes", "four"}) {
            for (const char* count_shape : {"random", "equal", "width"}) {
                Posting p;
                for (int u = 0; u < unit_count; ++u) {
                    bool set = false;
                    if (!std::strcmp(shape, "sparse")) set = random() % 50 == 0;
                    if (!std::strcmp(shape, "dense")) set = random() % 3 != 0;
                    if (!std::strcmp(shape, "runs")) set = (u / 40) % 7 == 0 || random() % 200 == 0;
                    if (!std::strcmp(shape, "stripes")) set = ((u / 256) % 2 == 0 && u % 2 == 0) || random() % 30 == 0;
                    if (!std::strcmp(shape, "four")) set = u % (unit_count / 4 + 1) == 1;
                    if (!set) continue;
                    p.units.push_back(uint16_t(u));
                    p.counts.push_back(uint8_t(!std::strcmp(count_shape, "equal") ? 1 : random() % 16));
                }
                if (p.units.empty()) continue;
                SCOPED_TRACE(testing::Message() << unit_count << " units, " << shape << ", counts " << count_shape);
                uint8_t flags = 0;
                Bytes coded = encode(p, unit_count, &flags);
                if (!std::strcmp(count_shape, "width")) {
                    // The width coding (written by no encoder of postings): the plain
                    // nibbles at the end give way to a length code and width blocks.
                    if (flags & kPostingByteRunCounts) continue;
                    coded.resize(coded.size() - (p.units.size() + 1) / 2);
                    int size = width_code_encode(p.counts.data(), int(p.counts.size()), nullptr);
                    uint8_t length[4];
                    coded.insert(coded.end(), length, length + put_length_code(length, uint32_t(size)));
                    size_t at = coded.size();
                    coded.resize(at + size_t(size));
                    width_code_encode(p.counts.data(), int(p.counts.size()), coded.data() + at);
                    flags |= kPostingWidthCounts;
                }
                unit_forms.insert(flags & 0xC0);
                count_forms.insert(flags & 0x30);
                int m = int(p.units.size());
                std::vector<uint16_t> units(p.units.size());
                Bytes counts(p.units.size());
                ASSERT_EQ(decode_posting(coded.data(), coded.data() + coded.size(), flags, m, unit_count, units.data(),
                                         counts.data()),
                          int(coded.size()));
                Bytes by_unit(size_t(unit_count), kNotInPosting);
                for (int i = 0; i < m; ++i) by_unit[units[i]] = counts[i];
                // Every unit; about one in five; the first and last only; none.
                std::vector<std::vector<uint16_t>> asks(4);
                for (int u = 0; u < unit_count; ++u) {
                    asks[0].push_back(uint16_t(u));
                    if (random() % 5 == 0) asks[1].push_back(uint16_t(u));
                }
                asks[2] = {0, uint16_t(unit_count - 1)};
                for (const std::vector<uint16_t>& want : asks) {
                    Bytes found(want.size() + 1, 0xEE);
                    ASSERT_TRUE(lookup_posting(coded.data(), coded.data() + coded.size(), flags, m, unit_count,
                                               want.data(), int(want.size()), found.data()));
                    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(found[i], by_unit[want[i]]) << want[i];
                    EXPECT_EQ(found[want.size()], 0xEE);
                }
                // Cut short by one byte, the posting's last unit cannot be looked up.
                Bytes cut(coded.begin(), coded.end() - 1);
                uint16_t last = p.units.back();
                uint8_t found = 0;
                EXPECT_FALSE(
                    lookup_posting(cut.data(), cut.data() + cut.size(), flags, m, unit_count, &last, 1, &found));
            }
        }
    }
    EXPECT_EQ(unit_forms, (std::set<int>{0x00, 0x40, 0x80, 0xC0}));
    EXPECT_EQ(count_forms, (std::set<int>{0x00, 0x10, 0x20}));
}

TEST(SegmentFormat, PostingCountsAreNibblesCappedAt15) {
    Posting p = {{3, 9, 11}, {1, 15, 200}};
    uint8_t flags = 0;
    Bytes coded = encode(p, 65536, &flags);
    ASSERT_EQ(flags, 0);
    // Six bytes of units, then nibbles: (15 << 4 | 1), 15.
    ASSERT_EQ(coded.size(), 8u);
    EXPECT_EQ(coded[6], 0xF1);
    EXPECT_EQ(coded[7], 0x0F);
    std::vector<uint16_t> units(3);
    Bytes counts(3);
    ASSERT_EQ(decode_posting(coded.data(), coded.data() + coded.size(), flags, 3, 65536, units.data(), counts.data()),
              8);
    EXPECT_EQ(counts, (Bytes{1, 15, 15}));
}

TEST(SegmentFormat, PostingWithWidthCodedCounts) {
    // Plain list 1, 4, 7 and width-coded counts 2, 1, 3 in one 2-bit block.
    Bytes data = {1, 0, 4, 0, 7, 0, 0x01, 0x42, 0x36};
    std::vector<uint16_t> units(3);
    Bytes counts(3);
    ASSERT_EQ(decode_posting(data.data(), data.data() + data.size(), 0x20, 3, 100, units.data(), counts.data()),
              int(data.size()));
    EXPECT_EQ(units, (std::vector<uint16_t>{1, 4, 7}));
    EXPECT_EQ(counts, (Bytes{2, 1, 3}));
    // Both count codings at once is not a form.
    EXPECT_EQ(decode_posting(data.data(), data.data() + data.size(), 0x30, 3, 100, units.data(), counts.data()), -1);
}

TEST(SegmentFormat, DamagedPostingsAreRefused) {
    std::vector<uint16_t> units(8);
    Bytes counts(8);
    struct Case {
        const char* what;
        Bytes data;
        uint8_t flags;
        int m, unit_count;
    } cases[] = {
        {"list runs past the end", {1, 0, 2}, 0x00, 2, 100},
        {"unit beyond the unit count", {1, 0, 200, 0, 0x11}, 0x00, 2, 100},
        {"units not rising", {5, 0, 5, 0, 0x11}, 0x00, 2, 100},
        {"bit set with more units than m", {0xFF, 0x00, 0x11}, 0x80, 2, 16},
        {"bit set bit beyond the unit count", {0x00, 0x80, 0x11}, 0x80, 1, 12},
        {"bit beyond the unit count in a second word", {0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x01}, 0x80, 1, 66},
        {"byte-run bit set with more units than m", {0x01, 0x82, 0xFF, 0x11, 0x11, 0x11, 0x11}, 0xC0, 8, 24},
        {"byte-run bit set bit beyond the unit count", {0x01, 0x81, 0x03, 0x11, 0x11}, 0xC0, 4, 9},
        {"length code past the end", {0x05, 0x81}, 0x40, 2, 100},
        {"counts missing", {1, 0, 2, 0}, 0x00, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_posting(c.data.data(), c.data.data() + c.data.size(), c.flags, c.m, c.unit_count, units.data(),
                                 counts.data()),
                  -1);
    }
}

}  // namespace
