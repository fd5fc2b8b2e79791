#include <gtest/gtest.h>

#include <vector>

#include "search/block_pool.h"

namespace {

TEST(BlockPool, GivesBlocksOfTheSameSizeAgainWithinItsBudget) {
    constexpr size_t kSize = 65536 + 13;   // a size no other user of the pool asks for
    void* a = pool_take(kSize);
    ASSERT_NE(a, nullptr);
    pool_give(a, kSize);
    EXPECT_EQ(pool_take(kSize), a);   // the kept block comes back
    void* other = pool_take(kSize);   // none kept now: a fresh one
    EXPECT_NE(other, a);
    pool_give(other, kSize);
    pool_give(a, kSize);
    // Many blocks at once: all usable, all given back (the pool frees what it cannot keep).
    std::vector<void*> many;
    for (int i = 0; i < 400; ++i) {
        many.push_back(pool_take(kSize));
        ASSERT_NE(many.back(), nullptr);
        static_cast<char*>(many.back())[kSize - 1] = 1;
    }
    for (void* p : many) pool_give(p, kSize);
    pool_give(nullptr, kSize);
}

}  // namespace
