// Block compression with zlib.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/compress.h"

namespace {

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

TEST(Compress, RoundTrip) {
    for (int size : {0, 1, 1000, 200000}) {
        for (bool random : {false, true}) {
            std::string data = sample(size, random);
            uint8_t* packed = nullptr;
            int packed_size = 0;
            ASSERT_TRUE(deflate_block(reinterpret_cast<const uint8_t*>(data.data()), size, &packed, &packed_size));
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
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    EXPECT_FALSE(inflate_block(packed, packed_size, 4999, &out));  // too small a size
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(inflate_block(packed, packed_size, 5001, &out));  // too large a size
    EXPECT_FALSE(inflate_block(packed, packed_size / 2, 5000, &out));  // cut
    std::string damaged(reinterpret_cast<char*>(packed), size_t(packed_size));
    damaged[packed_size / 2] ^= 0x55;
    damaged[packed_size / 2 + 1] ^= 0x0F;
    EXPECT_FALSE(inflate_block(reinterpret_cast<const uint8_t*>(damaged.data()), packed_size, 5000, &out));
    std::string garbage = sample(300, true);
    EXPECT_FALSE(inflate_block(reinterpret_cast<const uint8_t*>(garbage.data()), 300, 300, &out));
    EXPECT_FALSE(inflate_block(nullptr, 10, 10, &out));
    EXPECT_FALSE(inflate_block(packed, packed_size, -1, &out));
    EXPECT_FALSE(deflate_block(nullptr, 10, &out, &packed_size));
    std::free(packed);
}
