// Block compression with zlib.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/compress.h"

namespace {

// Builds n bytes the same way on every run from a fixed-seed linear congruential state. Random
// mode keeps the low eight bits of the state shifted down by 16, which gives data that barely
// compresses. Text mode repeats the 20-character phrase, which compresses heavily.
std::string sample(int n, bool random) {
    std::string s;
    unsigned seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s += random ? char(seed >> 16) : "the quick brown fox "[i % 20];
    }
    return s;
}

}  // namespace

// Sizes 0 and 1 cover the empty and smallest blocks. Both deflate_block and inflate_block return
// heap buffers, which the test releases with std::free, and inflate_block must be told the
// original size.
TEST(Compress, RoundTrip) {
    for (int size : {0, 1, 1000, 200000}) {
        for (bool random : {false, true}) {
            std::string data = sample(size, random);
            uint8_t* packed = nullptr;
            int packed_size = 0;
            ASSERT_TRUE(deflate_block(reinterpret_cast<const uint8_t*>(data.data()), size, &packed, &packed_size));
            // For example, size 1000 allows at most 1000 + 1 + 13 = 1014 bytes, and size 0 allows
            // 13.
            EXPECT_LE(packed_size, size + size / 1000 + 13);  // fits even incompressible data
            if (!random && size > 1000) {
                EXPECT_LT(packed_size, size / 10);
            }
            uint8_t* back = nullptr;
            ASSERT_TRUE(inflate_block(packed, packed_size, size, &back)) << size;
            EXPECT_EQ(std::memcmp(back, data.data(), size_t(size)), 0);
            std::free(back);
            std::free(packed);
        }
    }
}

TEST(Compress, DamagedDataOrWrongSizeFails) {
    std::string data = sample(5000, false);
    uint8_t* packed = nullptr;
    int packed_size = 0;
    ASSERT_TRUE(deflate_block(reinterpret_cast<const uint8_t*>(data.data()), 5000, &packed, &packed_size));
    // out starts as a non-null dummy value, so the next check shows that a failed inflate stores
    // nullptr in it rather than leaving it alone.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    EXPECT_FALSE(inflate_block(packed, packed_size, 4999, &out));  // too small a size
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(inflate_block(packed, packed_size, 5001, &out));  // too large a size
    EXPECT_FALSE(inflate_block(packed, packed_size / 2, 5000, &out));  // cut
    std::string damaged(reinterpret_cast<char*>(packed), size_t(packed_size));
    // Two bytes in the middle of the stream are flipped, so the stream still has its full length
    // but its content no longer decodes to the original.
    damaged[packed_size / 2] ^= 0x55;
    damaged[packed_size / 2 + 1] ^= 0x0F;
    EXPECT_FALSE(inflate_block(reinterpret_cast<const uint8_t*>(damaged.data()), packed_size, 5000, &out));
    std::string garbage = sample(300, true);
    EXPECT_FALSE(inflate_block(reinterpret_cast<const uint8_t*>(garbage.data()), 300, 300, &out));
    // Null input and a negative size are rejected in both directions.
    EXPECT_FALSE(inflate_block(nullptr, 10, 10, &out));
    EXPECT_FALSE(inflate_block(packed, packed_size, -1, &out));
    EXPECT_FALSE(deflate_block(nullptr, 10, &out, &packed_size));
    std::free(packed);
}

// inflate_prefix writes into the caller's buffer and fills only the first want bytes. The loop
// checks only that span, at one byte, a page, half and the whole.
TEST(Compress, PrefixInflatesOnlyTheStartAndStillChecksTheWhole) {
    std::string data = sample(200000, false) + sample(1000, true);
    int size = int(data.size());
    uint8_t* packed = nullptr;
    int packed_size = 0;
    ASSERT_TRUE(deflate_block(reinterpret_cast<const uint8_t*>(data.data()), size, &packed, &packed_size));
    std::string out(size_t(size), '#');
    auto* o = reinterpret_cast<uint8_t*>(&out[0]);
    for (int want : {1, 4096, 100000, size}) {
        ASSERT_TRUE(inflate_prefix(packed, packed_size, size, o, want)) << want;
        EXPECT_EQ(out.compare(0, size_t(want), data, 0, size_t(want)), 0) << want;
    }
    // The start of a stream cut short is sound; asking beyond the cut, or for the
    // whole under a wrong size, is not.
    EXPECT_TRUE(inflate_prefix(packed, packed_size / 2, size, o, 1000));
    // The half stream is enough for the first 1000 bytes but not for all of them.
    EXPECT_FALSE(inflate_prefix(packed, packed_size / 2, size, o, size));
    EXPECT_FALSE(inflate_prefix(packed, packed_size, size + 1, o, size + 1));
    EXPECT_FALSE(inflate_prefix(packed, packed_size, size - 1, o, size - 1));
    // A stream that ends before the length it claims fails even when only its start
    // is asked for past that end.
    EXPECT_FALSE(inflate_prefix(packed, packed_size, size + 100, o, size + 50));
    // A request for zero bytes, or for more than the stated size, fails.
    EXPECT_FALSE(inflate_prefix(packed, packed_size, size, o, 0));
    EXPECT_FALSE(inflate_prefix(packed, packed_size, size, o, size + 1));
    std::free(packed);
}
