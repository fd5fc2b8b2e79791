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
    // Past the budget (12 MiB) blocks are freed rather than kept.
    std::vector<void*> many;
    for (int i = 0; i < 400; ++i) many.push_back(pool_take(kSize));
    for (void* p : many) pool_give(p, kSize);
    int kept = 0;
    std::vector<void*> again;
    for (int i = 0; i < 400; ++i) {
        void* p = pool_take(kSize);
        for (void* q : many) kept += q == p;
        again.push_back(p);
    }
    EXPECT_GT(kept, 0);
    EXPECT_LE(size_t(kept) * kSize, size_t(12) << 20);
    for (void* p : again) pool_give(p, kSize);
    pool_give(nullptr, kSize);
}

}  // namespace
