/*
 * Keeps freed working blocks in a fixed table so that later requests reuse them instead of calling
 * malloc again. One critical section guards the table. pool_take looks for a block of exactly the
 * requested size and removes it. pool_give stores a block while both the slot count and the byte
 * budget allow, and frees it otherwise.
 */
#include "search/block_pool.h"

#include <windows.h>

#include <cstdlib>

namespace {

// At most this many bytes of freed blocks are kept (a few result windows searching
// at once need about this much).
constexpr size_t kBudget = 12u << 20;
constexpr int kMaxBlocks = 256;

// blocks and sizes are parallel arrays, and only entries below count are live. bytes is the sum of
// their sizes and is checked against kBudget.
struct Pool {
    CRITICAL_SECTION section;
    void* blocks[kMaxBlocks];
    size_t sizes[kMaxBlocks];
    int count = 0;
    size_t bytes = 0;

    Pool() { InitializeCriticalSection(&section); }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

void* pool_take(size_t size) {
    Pool& p = pool();
    EnterCriticalSection(&p.section);
    // Only an exact size matches. The hit is replaced by the last entry, so removal costs no
    // shifting but the table's order is not kept.
    for (int i = p.count - 1; i >= 0; --i) {
        if (p.sizes[i] != size) continue;
        void* block = p.blocks[i];
        p.blocks[i] = p.blocks[p.count - 1];
        p.sizes[i] = p.sizes[p.count - 1];
        --p.count;
        p.bytes -= size;
        LeaveCriticalSection(&p.section);
        return block;
    }
    LeaveCriticalSection(&p.section);
    return std::malloc(size);
}

void pool_give(void* block, size_t size) {
    if (!block) return;
    Pool& p = pool();
    EnterCriticalSection(&p.section);
    // With 11 MB held, a 2 MB block would pass the 12 MB budget, so it is freed. Nulling block
    // below turns the free into a no-op for kept blocks.
    if (p.count < kMaxBlocks && p.bytes + size <= kBudget) {
        p.blocks[p.count] = block;
        p.sizes[p.count] = size;
        ++p.count;
        p.bytes += size;
        block = nullptr;
    }
    LeaveCriticalSection(&p.section);
    std::free(block);
}
