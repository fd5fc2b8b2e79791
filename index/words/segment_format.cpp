#include "index/words/segment_format.h"

#include <cstring>

#include "index/byte_order.h"
#include "index/varint.h"

namespace {

constexpr int kMaxBlock = 16384;
constexpr int kShortBlock = 64;

// Block header of the run-block and byte-run codings. Returns its size.
inline int put_header(uint8_t* out, int count, bool run) {
    int c = count - 1;
    if (count <= kShortBlock) {
        if (out) out[0] = uint8_t((run ? 0x80 : 0) | c);
        return 1;
    }
    if (out) {
        out[0] = uint8_t((run ? 0x80 : 0) | 0x40 | (c >> 8));
        out[1] = uint8_t(c);
    }
    return 2;
}

inline bool get_header(const uint8_t** p, const uint8_t* end, int* count, bool* run) {
    if (*p >= end) return false;
    uint8_t h = *(*p)++;
    *run = (h & 0x80) != 0;
    if (h & 0x40) {
        if (*p >= end) return false;
        *count = (((h & 0x3F) << 8) | *(*p)++) + 1;
    } else {
        *count = (h & 0x3F) + 1;
    }
    return true;
}

inline void put_value(uint8_t* out, uint32_t v, int width) {
    if (width == 4)
        put_le32(out, v);
    else
        put_le16(out, uint16_t(v));
}

inline uint32_t get_value(const uint8_t* p, int width) { return width == 4 ? get_le32(p) : get_le16(p); }

template <class T>
int run_block_encode_t(const T* v, int count, int width, uint8_t* out) {
    int size = 0;
    int i = 0;
    while (i < count) {
        int r = 1;
        while (i + r < count && r < kMaxBlock && uint64_t(v[i + r]) == uint64_t(v[i]) + uint64_t(r)) ++r;
        if (r >= 2) {
            size += put_header(out ? out + size : nullptr, r, true);
            if (out) put_value(out + size, uint32_t(v[i]), width);
            size += width;
            i += r;
            continue;
        }
        int j = i + 1;
        while (j < count && j - i < kMaxBlock && !(j + 1 < count && uint64_t(v[j + 1]) == uint64_t(v[j]) + 1)) ++j;
        size += put_header(out ? out + size : nullptr, j - i, false);
        for (int k = i; k < j; ++k) {
            if (out) put_value(out + size, uint32_t(v[k]), width);
            size += width;
        }
        i = j;
    }
    return size;
}

// Walks the blocks of a run-block or byte-run coding that must expand to exactly
// `expected` values: f(&p, end, at, count, run) reads one block's payload from p
// (advancing it) for values at..at+count-1 and returns false on bad data.
template <class F>
bool walk_blocks(const uint8_t* data, int size, int expected, F&& f) {
    if (!data || size < 0 || expected < 0) return false;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    int n = 0;
    while (p < end) {
        int count;
        bool run;
        if (!get_header(&p, end, &count, &run)) return false;
        if (count > expected - n) return false;
        if (!f(&p, end, n, count, run)) return false;
        n += count;
    }
    return n == expected;
}

template <class T>
bool run_block_decode_t(const uint8_t* data, int size, int width, int expected, T* out) {
    const uint64_t max_value = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint64_t next_min = 0;  // values must rise strictly
    return walk_blocks(data, size, expected, [&](const uint8_t** p, const uint8_t* end, int at, int count, bool run) {
        if (run) {
            if (end - *p < width) return false;
            uint64_t v = get_value(*p, width);
            *p += width;
            if (v < next_min || v + uint64_t(count) - 1 > max_value) return false;
            for (int k = 0; k < count; ++k) out[at + k] = T(v + uint64_t(k));
            next_min = v + uint64_t(count);
            return true;
        }
        if ((end - *p) / width < count) return false;
        for (int k = 0; k < count; ++k) {
            uint64_t v = get_value(*p, width);
            *p += width;
            if (v < next_min) return false;
            out[at + k] = T(v);
            next_min = v + 1;
        }
        return true;
    });
}

// Walks a byte-run coding, calling f(position, byte, repeat) for every block piece.
template <class F>
bool byte_run_walk(const uint8_t* data, int size, int expected, F&& f) {
    return walk_blocks(data, size, expected, [&](const uint8_t** p, const uint8_t* end, int at, int count, bool run) {
        if (run) {
            if (*p >= end) return false;
            return bool(f(at, *(*p)++, count));
        }
        if (end - *p < count) return false;
        for (int k = 0; k < count; ++k)
            if (!f(at + k, (*p)[k], 1)) return false;
        *p += count;
        return true;
    });
}

inline int count_width(uint8_t c) { return c <= 1 ? 1 : (c <= 3 ? 2 : 4); }

}  // namespace

int length_code_size(uint32_t v) {
    if (v <= 128) return 1;
    if (v <= 16384) return 2;
    return 4;
}

int put_length_code(uint8_t* out, uint32_t v) { return encode_varint(v - 1, out); }

bool get_length_code(const uint8_t** p, const uint8_t* end, uint32_t* v) {
    uint32_t c;
    int used = decode_varint(*p, end - *p < 4 ? int(end - *p) : 4, &c);
    if (used < 0) return false;
    *v = c + 1;
    *p += used;
    return true;
}

int run_block_encode(const uint32_t* values, int count, int width, uint8_t* out) {
    return run_block_encode_t(values, count, width, out);
}

int run_block_encode16(const uint16_t* values, int count, uint8_t* out) {
    return run_block_encode_t(values, count, 2, out);
}

bool run_block_decode(const uint8_t* data, int size, int width, int expected, uint32_t* out) {
    if (width != 2 && width != 4) return false;
    return run_block_decode_t(data, size, width, expected, out);
}

bool run_block_decode16(const uint8_t* data, int size, int expected, uint16_t* out) {
    return run_block_decode_t(data, size, 2, expected, out);
}

int byte_run_encode(const uint8_t* bytes, int count, uint8_t* out) {
    int size = 0;
    int i = 0;
    while (i < count) {
        int r = 1;
        while (i + r < count && r < kMaxBlock && bytes[i + r] == bytes[i]) ++r;
        if (r >= 3) {
            size += put_header(out ? out + size : nullptr, r, true);
            if (out) out[size] = bytes[i];
            size += 1;
            i += r;
            continue;
        }
        int j = i + 1;
        while (j < count && j - i < kMaxBlock &&
               !(j + 2 < count && bytes[j] == bytes[j + 1] && bytes[j + 1] == bytes[j + 2]))
            ++j;
        size += put_header(out ? out + size : nullptr, j - i, false);
        if (out) std::memcpy(out + size, bytes + i, size_t(j - i));
        size += j - i;
        i = j;
    }
    return size;
}

bool byte_run_decode(const uint8_t* data, int size, int expected, uint8_t* out) {
    return byte_run_walk(data, size, expected, [out](int at, uint8_t b, int n) {
        std::memset(out + at, b, size_t(n));
        return true;
    });
}

int width_code_encode(const uint8_t* counts, int count, uint8_t* out) {
    int size = 0;
    int i = 0;
    while (i < count) {
        int w = count_width(counts[i]);
        int limit = w == 1 ? 128 : 64;
        int n = 1;
        while (i + n < count && n < limit && count_width(counts[i + n]) <= w) ++n;
        if (out) out[size] = uint8_t(w == 1 ? 0x80 | (n - 1) : (w == 2 ? 0x40 | (n - 1) : n - 1));
        ++size;
        int per_byte = 8 / w;
        int bytes = (n + per_byte - 1) / per_byte;
        if (out) {
            std::memset(out + size, 0, size_t(bytes));
            for (int k = 0; k < n; ++k) {
                uint8_t v = counts[i + k] > 15 ? 15 : counts[i + k];
                out[size + k / per_byte] |= uint8_t(v << ((k % per_byte) * w));
            }
        }
        size += bytes;
        i += n;
    }
    return size;
}

// A width-coded block's header byte: 1xxxxxxx holds up to 128 counts of 1 bit,
// 01xxxxxx up to 64 of 2 bits, 00xxxxxx up to 64 of 4 bits (xxx: the count less one).
inline void width_block_header(uint8_t h, int* width, int* count) {
    *width = (h & 0x80) ? 1 : (h & 0x40) ? 2 : 4;
    *count = (h & (*width == 1 ? 0x7F : 0x3F)) + 1;
}

bool width_code_decode(const uint8_t* data, int size, int expected, uint8_t* out) {
    if (!data || size < 0 || expected < 0) return false;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    int n = 0;
    while (p < end) {
        int w, count;
        width_block_header(*p++, &w, &count);
        if (count > expected - n) return false;
        int per_byte = 8 / w;
        int bytes = (count + per_byte - 1) / per_byte;
        if (end - p < bytes) return false;
        // One loop per width, so that the positions are shifts, not divisions: this
        // runs for every count of every common gram a search reads.
        uint8_t* o = out + n;
        if (w == 1) {
            for (int k = 0; k < count; ++k) o[k] = uint8_t((p[k >> 3] >> (k & 7)) & 1);
        } else if (w == 2) {
            for (int k = 0; k < count; ++k) o[k] = uint8_t((p[k >> 2] >> ((k & 3) * 2)) & 3);
        } else {
            for (int k = 0; k < count; ++k) o[k] = uint8_t((p[k >> 1] >> ((k & 1) * 4)) & 15);
        }
        p += bytes;
        n += count;
    }
    return n == expected;
}

void units_to_bits(const uint16_t* units, int m, uint8_t* bits, int bit_bytes) {
    std::memset(bits, 0, size_t(bit_bytes));
    for (int i = 0; i < m; ++i) bits[units[i] >> 3] |= uint8_t(1u << (units[i] & 7));
}

int posting_max_size(int m, int unit_count) {
    int bit_bytes = (unit_count + 7) / 8;
    int list = 2 * m > bit_bytes ? 2 * m : bit_bytes;
    if (list < 8) list = 8;
    return list + (m + 1) / 2 + 8;
}

int encode_posting(const uint16_t* units, const uint8_t* counts, int m, int unit_count, uint8_t* out,
                   uint8_t* flags, uint8_t* scratch) {
    const int bit_bytes = (unit_count + 7) / 8;
    uint8_t f = 0;
    int pos = 0;
    bool plain = true;
    if (m > 4) {
        int rb = run_block_encode16(units, m, nullptr);
        int rb_total = rb + length_code_size(uint32_t(rb));
        if (rb_total < bit_bytes) {
            f = kPostingRunBlock;
            pos += put_length_code(out, uint32_t(rb));
            pos += run_block_encode16(units, m, out + pos);
            plain = false;
        } else {
            uint8_t* bits = scratch;
            units_to_bits(units, m, bits, bit_bytes);
            int br = byte_run_encode(bits, bit_bytes, nullptr);
            int br_total = br + length_code_size(uint32_t(br));
            if (br_total < bit_bytes && br_total < 2 * m) {
                f = kPostingBitSet | kPostingRunBlock;
                pos += put_length_code(out, uint32_t(br));
                pos += byte_run_encode(bits, bit_bytes, out + pos);
                plain = false;
            } else if (2 * m >= bit_bytes) {
                f = kPostingBitSet;
                std::memcpy(out, bits, size_t(bit_bytes));
                pos = bit_bytes;
                plain = false;
            }
        }
    }
    if (plain) {
        for (int i = 0; i < m; ++i, pos += 2) put_le16(out + pos, units[i]);
    }

    // Counts: nibbles, byte-run coded when that is shorter and there are five or more.
    const int nibble_bytes = (m + 1) / 2;
    uint8_t* nibbles = scratch + 8192;
    for (int i = 0; i < nibble_bytes; ++i) {
        uint8_t lo = counts[2 * i] > 15 ? 15 : counts[2 * i];
        uint8_t hi = 0;
        if (2 * i + 1 < m) hi = counts[2 * i + 1] > 15 ? 15 : counts[2 * i + 1];
        nibbles[i] = uint8_t(lo | (hi << 4));
    }
    bool coded = false;
    if (m >= 5) {
        int cr = byte_run_encode(nibbles, nibble_bytes, nullptr);
        if (cr + length_code_size(uint32_t(cr)) < nibble_bytes) {
            f |= kPostingByteRunCounts;
            pos += put_length_code(out + pos, uint32_t(cr));
            pos += byte_run_encode(nibbles, nibble_bytes, out + pos);
            coded = true;
        }
    }
    if (!coded) {
        std::memcpy(out + pos, nibbles, size_t(nibble_bytes));
        pos += nibble_bytes;
    }
    *flags = f;
    return pos;
}

int decode_posting(const uint8_t* p, const uint8_t* end, uint8_t flags, int m, int unit_count, uint16_t* units,
                   uint8_t* counts) {
    if (!p || p > end || m < 1 || m > unit_count || unit_count > kMaxSegmentUnits) return -1;
    const uint8_t* q = p;
    const int bit_bytes = (unit_count + 7) / 8;
    switch (flags & (kPostingBitSet | kPostingRunBlock)) {
    case 0: {
        if ((end - q) / 2 < m) return -1;
        int previous = -1;
        for (int i = 0; i < m; ++i) {
            int u = get_le16(q);
            q += 2;
            if (u <= previous || u >= unit_count) return -1;
            units[i] = uint16_t(u);
            previous = u;
        }
        break;
    }
    case kPostingRunBlock: {
        uint32_t length;
        if (!get_length_code(&q, end, &length) || length > uint32_t(end - q)) return -1;
        if (!run_block_decode16(q, int(length), m, units)) return -1;
        if (units[m - 1] >= unit_count) return -1;
        q += length;
        break;
    }
    case kPostingBitSet:
    case kPostingBitSet | kPostingRunBlock: {
        // The set bits are walked by count-trailing-zeros: a common gram's bit set has
        // tens of thousands of them, and this loop is the hottest of a search.
        int n = 0;
        auto take = [&](int at, uint8_t b, int repeat) {
            if (!b) return true;
            if ((at + repeat - 1) * 8 + 31 - __builtin_clz(b) >= unit_count) return false;
            for (int r = 0; r < repeat; ++r) {
                int base = (at + r) * 8;
                for (unsigned bits = b; bits; bits &= bits - 1) {
                    if (n >= m) return false;
                    units[n++] = uint16_t(base + __builtin_ctz(bits));
                }
            }
            return true;
        };
        if (flags & kPostingRunBlock) {
            uint32_t length;
            if (!get_length_code(&q, end, &length) || length > uint32_t(end - q)) return -1;
            if (!byte_run_walk(q, int(length), bit_bytes, take)) return -1;
            q += length;
        } else {
            if (end - q < bit_bytes) return -1;
            for (int i = 0; i < bit_bytes; i += 8) {
                uint64_t word = 0;
                std::memcpy(&word, q + i, size_t(bit_bytes - i < 8 ? bit_bytes - i : 8));   // little-endian
                if (!word) continue;
                if (i * 8 + 63 - __builtin_clzll(word) >= unit_count) return -1;
                for (; word; word &= word - 1) {
                    if (n >= m) return -1;
                    units[n++] = uint16_t(i * 8 + __builtin_ctzll(word));
                }
            }
            q += bit_bytes;
        }
        if (n != m) return -1;
        break;
    }
    }

    const int nibble_bytes = (m + 1) / 2;
    auto unpack = [counts, m](int at, uint8_t b, int repeat) {
        for (int r = 0; r < repeat; ++r) {
            int i = 2 * (at + r);
            counts[i] = b & 0x0F;
            if (i + 1 < m) counts[i + 1] = b >> 4;
        }
        return true;
    };
    uint8_t count_form = flags & (kPostingByteRunCounts | kPostingWidthCounts);
    if (count_form == (kPostingByteRunCounts | kPostingWidthCounts)) return -1;
    if (count_form) {
        uint32_t length;
        if (!get_length_code(&q, end, &length) || length > uint32_t(end - q)) return -1;
        bool ok = count_form == kPostingWidthCounts ? width_code_decode(q, int(length), m, counts)
                                                    : byte_run_walk(q, int(length), nibble_bytes, unpack);
        if (!ok) return -1;
        q += length;
    } else {
        if (end - q < nibble_bytes) return -1;
        for (int i = 0; i < nibble_bytes; ++i) unpack(i, q[i], 1);
        q += nibble_bytes;
    }
    return int(q - p);
}

namespace {

// One block of a byte-run coding: its byte count and either the byte repeated (a run)
// or where its bytes stand.
struct ByteRunBlock {
    int count = 0;
    bool run = false;
    uint8_t value = 0;
    const uint8_t* bytes = nullptr;

    // Its byte k.
    uint8_t byte(int k) const { return run ? value : bytes[k]; }
};

// Reads the block at *p (advancing it). False when it runs past end or expands to more
// than `room` bytes.
inline bool next_byte_run_block(const uint8_t** p, const uint8_t* end, int room, ByteRunBlock* b) {
    if (!get_header(p, end, &b->count, &b->run) || b->count > room) return false;
    if (b->run) {
        if (*p >= end) return false;
        b->value = *(*p)++;
    } else {
        if (end - *p < b->count) return false;
        b->bytes = *p;
        *p += b->count;
    }
    return true;
}

// A posting's counts read by entry, forward only: a coded count block is stepped over
// by its header alone.
class CountCursor {
public:
    // The counts begin at q. False when their form is not one or they run past end.
    bool start(const uint8_t* q, const uint8_t* end, uint8_t flags, int m) {
        form_ = flags & (kPostingByteRunCounts | kPostingWidthCounts);
        if (form_ == (kPostingByteRunCounts | kPostingWidthCounts)) return false;
        if (form_ == 0) {
            if (end - q < (m + 1) / 2) return false;
            p_ = q;
            return true;
        }
        uint32_t length;
        if (!get_length_code(&q, end, &length) || length > uint32_t(end - q)) return false;
        p_ = q;
        end_ = q + length;
        // What the blocks expand to: nibble bytes, or counts.
        limit_ = form_ == kPostingByteRunCounts ? (m + 1) / 2 : m;
        return true;
    }

    // The count of entry i (no lower than the last one asked for); -1 when damaged.
    int at(int i) {
        if (form_ == 0) return (p_[i >> 1] >> ((i & 1) * 4)) & 15;
        if (form_ == kPostingByteRunCounts) {
            int b = i >> 1;
            if (!reach(b)) return -1;
            return (runs_.byte(b - at_) >> ((i & 1) * 4)) & 15;
        }
        if (!reach(i)) return -1;
        int bit = (i - at_) * width_;
        return (block_[bit >> 3] >> (bit & 7)) & ((1 << width_) - 1);
    }

private:
    // Steps to the block holding entry k.
    bool reach(int k) {
        while (k >= at_ + count_) {
            at_ += count_;
            if (form_ == kPostingByteRunCounts) {
                if (!next_byte_run_block(&p_, end_, limit_ - at_, &runs_)) return false;
                count_ = runs_.count;
                continue;
            }
            if (p_ >= end_) return false;
            uint8_t h = *p_++;
            width_block_header(h, &width_, &count_);
            int bytes = (count_ * width_ + 7) / 8;
            if (count_ > limit_ - at_ || end_ - p_ < bytes) return false;
            block_ = p_;
            p_ += bytes;
        }
        return true;
    }

    uint8_t form_ = 0;
    const uint8_t* p_ = nullptr;     // raw nibbles, or the next block header
    const uint8_t* end_ = nullptr;
    int limit_ = 0;
    int at_ = 0;                     // the current block's first entry
    int count_ = 0;                  // and its entries
    ByteRunBlock runs_;              // byte runs: the current block
    int width_ = 4;                  // width coding: bits per count, of the counts at block_
    const uint8_t* block_ = nullptr;
};

// Bits set, without the compiler's library call (for a processor that may lack the
// instruction).
inline int bit_count64(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((x * 0x0101010101010101ull) >> 56);
}

inline int popcount8(uint8_t b) { return bit_count64(b); }

// The bits set in `words` 8-byte words at p (a lookup in a bit set counts up to a
// thousand of them).
int word_bits(const uint8_t* p, int words) {
    int n = 0;
    for (int k = 0; k < words; ++k) {
        uint64_t word;
        std::memcpy(&word, p + 8 * k, 8);
        n += bit_count64(word);
    }
    return n;
}

// The bits set in bytes[from, to).
inline int bit_count_bytes(const uint8_t* bytes, int from, int to) {
    int words = (to - from) / 8;
    int n = words > 0 ? word_bits(bytes + from, words) : 0;
    for (from += 8 * words; from < to; ++from) n += popcount8(bytes[from]);
    return n;
}

// The first place in [from, to) of a sorted list of 16-bit units whose unit is not
// below w (to when none is).
int lower_bound_le16(const uint8_t* list, int from, int to, uint32_t w) {
    while (from < to) {
        int mid = (from + to) >> 1;
        if (get_le16(list + 2 * mid) < w)
            from = mid + 1;
        else
            to = mid;
    }
    return from;
}

}  // namespace

bool lookup_posting(const uint8_t* p, const uint8_t* end, uint8_t flags, int m, int unit_count, const uint16_t* want,
                    int n, uint8_t* found) {
    if (!p || p > end || m < 1 || m > unit_count || unit_count > kMaxSegmentUnits || n < 0) return false;
    const int bit_bytes = (unit_count + 7) / 8;
    const int form = flags & (kPostingBitSet | kPostingRunBlock);
    const uint8_t* q = p;
    const uint8_t* units_end;
    if (form == 0) {
        if ((end - q) / 2 < m) return false;
        units_end = q + 2 * m;
    } else if (form == kPostingBitSet) {
        if (end - q < bit_bytes) return false;
        units_end = q + bit_bytes;
    } else {
        uint32_t length;
        if (!get_length_code(&q, end, &length) || length > uint32_t(end - q)) return false;
        units_end = q + length;
    }
    CountCursor counts;
    if (!counts.start(units_end, end, flags, m)) return false;
    // Entry `position` of the posting (-1: none) answers want[i].
    auto give = [&](int i, int position) {
        if (position < 0) {
            found[i] = kNotInPosting;
            return true;
        }
        int c = position < m ? counts.at(position) : -1;
        if (c < 0) return false;
        found[i] = uint8_t(c);
        return true;
    };
    auto none_from = [&](int i) {
        for (; i < n; ++i) found[i] = kNotInPosting;
        return true;
    };
    switch (form) {
    case 0: {
        // A plain list: each unit searched for above the last one's place.
        int lo = 0;
        for (int i = 0; i < n; ++i) {
            int a = lower_bound_le16(q, lo, m, want[i]);
            lo = a;
            if (!give(i, a < m && get_le16(q + 2 * a) == want[i] ? a : -1)) return false;
        }
        return true;
    }
    case kPostingRunBlock: {
        // Run blocks: stepped over by their first and last values.
        const uint8_t* r = q;
        const uint8_t* block = nullptr;
        int at = 0, count = 0;
        bool run = false, have = false;
        uint32_t first = 0, last = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t w = want[i];
            while (!have || w > last) {
                at += count;
                if (r >= units_end) return none_from(i);
                if (!get_header(&r, units_end, &count, &run) || count > m - at) return false;
                if (run) {
                    if (units_end - r < 2) return false;
                    first = get_le16(r);
                    r += 2;
                    last = first + uint32_t(count) - 1;
                } else {
                    if ((units_end - r) / 2 < count) return false;
                    block = r;
                    r += 2 * count;
                    first = get_le16(block);
                    last = get_le16(block + 2 * (count - 1));
                }
                have = true;
            }
            int position = -1;
            if (w >= first && run) {
                position = at + int(w - first);
            } else if (w >= first) {
                int a = lower_bound_le16(block, 0, count, w);
                if (a < count && get_le16(block + 2 * a) == w) position = at + a;
            }
            if (!give(i, position)) return false;
        }
        return true;
    }
    case kPostingBitSet: {
        // A bit set: a unit's entry is the count of bits below its own.
        auto word_at = [&](int k) {
            uint64_t word = 0;
            int bytes = bit_bytes - 8 * k;
            if (bytes >= 8)
                std::memcpy(&word, q + 8 * k, 8);   // little-endian
            else
                std::memcpy(&word, q + 8 * k, size_t(bytes));
            return word;
        };
        int word = 0, rank = 0;   // rank: bits set in the words before `word`
        for (int i = 0; i < n; ++i) {
            int w = want[i];
            if (w >= unit_count) return none_from(i);
            // The words before the unit's own are whole words of the set.
            int target = w >> 6;
            if (word < target) rank += word_bits(q + 8 * word, target - word);
            word = target;
            uint64_t bits = word_at(word);
            int bit = w & 63;
            int position = (bits >> bit) & 1 ? rank + bit_count64(bits & ((uint64_t(1) << bit) - 1)) : -1;
            if (!give(i, position)) return false;
        }
        return true;
    }
    default: {
        // A byte-run coded bit set: runs are counted whole, literal bytes as they are passed.
        const uint8_t* r = q;
        ByteRunBlock b;
        int at = 0, rank = 0;           // b's first byte; bits set in the blocks before it
        int counted = 0, rank_in = 0;   // b's bytes counted so far (literal), their bits
        bool have = false;
        for (int i = 0; i < n; ++i) {
            int w = want[i];
            int byte_index = w >> 3;
            while (!have || byte_index >= at + b.count) {
                if (have)
                    rank += b.run ? popcount8(b.value) * b.count : rank_in + bit_count_bytes(b.bytes, counted, b.count);
                at += b.count;
                counted = rank_in = 0;
                if (r >= units_end) return none_from(i);
                if (!next_byte_run_block(&r, units_end, bit_bytes - at, &b)) return false;
                have = true;
            }
            int offset = byte_index - at;
            uint8_t byte = b.byte(offset);
            int before;
            if (b.run) {
                before = rank + popcount8(b.value) * offset;
            } else {
                rank_in += bit_count_bytes(b.bytes, counted, offset);
                counted = offset;
                before = rank + rank_in;
            }
            int bit = w & 7;
            int position = (byte >> bit) & 1 ? before + popcount8(uint8_t(byte & ((1u << bit) - 1))) : -1;
            if (!give(i, position)) return false;
        }
        return true;
    }
    }
}
