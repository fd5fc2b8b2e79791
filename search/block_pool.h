// Working blocks that searches use again and again (file pages of the page caches,
// the per-unit score arrays of the gram pass). Freeing a large block returns it to
// the system and the next search pays for touching fresh memory page by page; the
// pool keeps a bounded number of freed blocks for the next search instead. Any
// thread may take and give blocks.
#pragma once

#include <cstddef>

// A block of at least size bytes (malloc when the pool has none of that size);
// null when memory runs out. Contents are undefined.
void* pool_take(size_t size);
// Gives a block of that size back (kept while the pool holds less than its budget,
// else freed). A null block is ignored.
void pool_give(void* block, size_t size);
