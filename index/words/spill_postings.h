// The spill file of the segment indexer ("tmp-idx7-buf.dat" / "tmp-idx8-buf.dat"):
// every posting of a batch, first in tokenizing order, then sorted by gram.
//
// Spill posting, 7 bytes, one per (gram, unit), appended while tokenizing:
//   0  3  scrambled gram key     } as put_gram_order (tokenizer.h)
//   3  1  kind byte              }
//   4  1  count byte
//   5  2  u16 unit number
// Once every posting is written the file is extended by 3 bytes per posting; the
// postings are sorted into that area by gram (a counting sort, so units stay in
// increasing order within a gram) as sorted postings, 3 bytes:
//   0  2  u16 unit number
//   2  1  count byte
#pragma once

#include <cstdint>

#include "index/byte_order.h"
#include "index/words/tokenizer.h"

inline constexpr int kSpillPostingBytes = 7;
inline constexpr int kSortedPostingBytes = 3;

inline void put_spill_posting(uint8_t* p, uint32_t order, uint8_t count, int unit) {
    put_gram_order(p, order);
    p[4] = count;
    put_le16(p + 5, uint16_t(unit));
}
inline uint32_t spill_posting_order(const uint8_t* p) { return get_gram_order(p); }

// The sorted form of a spill posting.
inline void put_sorted_posting(uint8_t* q, const uint8_t* spill) {
    q[0] = spill[5];
    q[1] = spill[6];
    q[2] = spill[4];
}
inline uint16_t sorted_posting_unit(const uint8_t* q) { return get_le16(q); }
inline uint8_t sorted_posting_count(const uint8_t* q) { return q[2]; }
