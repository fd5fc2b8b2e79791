// MD5 as in RFC 1321, and the name hash built on it.
#include "core/name_hash.h"

#include <cstring>

namespace {

// Per-step additive constants, indexed by the running step i, which counts from 0 to 63 across all
// four rounds.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amount for each step i; each round repeats its own four amounts four times.
constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// n always comes from kShift (4 to 23), so neither shift reaches 32, which would be undefined for
// a 32-bit value.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Four rounds of 16 steps, each unrolled, so that every message index, shift and sine
// constant is a constant and the register rotation costs nothing: a name hashes one or
// two blocks, once for every entry of a build.
#define KORVEX_MD5_ROUND(F, G)                                             \
    _Pragma("GCC unroll 16") for (int j = 0; j < 16; ++j, ++i) {          \
        uint32_t f = F;                                                     \
        uint32_t t = d;                                                     \
        d = c;                                                              \
        c = b;                                                              \
        b = b + rotl(a + f + kSine[i] + m[G], kShift[i]);                  \
        a = t;                                                              \
    }

// Mixes one 64-byte block into state: 64 steps run on working copies of the four words, then each
// result is added back to the word it came from.
void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    // The block is read as sixteen little-endian words whatever the host byte order, as MD5
    // requires.
    for (int k = 0; k < 16; ++k)
        m[k] = uint32_t(block[k * 4]) | uint32_t(block[k * 4 + 1]) << 8 | uint32_t(block[k * 4 + 2]) << 16 |
               uint32_t(block[k * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    int i = 0;
    // i is not reset between rounds, so the kSine and kShift indexes keep counting. The second
    // argument picks the message word: at i = 16 the second round takes (5 * 16 + 1) % 16 = 1.
    KORVEX_MD5_ROUND((b & c) | (~b & d), j)
    KORVEX_MD5_ROUND((d & b) | (~d & c), (5 * i + 1) % 16)
    KORVEX_MD5_ROUND(b ^ c ^ d, (3 * i + 5) % 16)
    KORVEX_MD5_ROUND(c ^ (b | ~d), (7 * i) % 16)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef KORVEX_MD5_ROUND

}  // namespace

Md5::Md5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, bit_count(0), block{} {}

// Appends bytes. It first tops up a partly filled block, then transforms whole 64-byte runs
// straight from the input, and keeps the rest in block for the next call or for finish.
void Md5::update(const void* data, size_t length) {
    if (!data || length == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    // Bytes already waiting in block, derived from the running total: after 70 bytes, 70 % 64 = 6.
    size_t used = static_cast<size_t>((bit_count / 8) % 64);
    bit_count += static_cast<uint64_t>(length) * 8;
    if (used > 0) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(block + used, p, take);
        p += take;
        length -= take;
        if (used + take < 64) return;
        transform(state, block);
    }
    for (; length >= 64; p += 64, length -= 64) transform(state, p);
    if (length > 0) std::memcpy(block, p, length);
}

// bits is read before padding, because update adds the padding to bit_count. With 60 bytes used,
// 120 - 60 = 60 pad bytes bring the total to 56 mod 64. At most 64 pad bytes are ever needed,
// which fits in pad.
void Md5::finish(uint8_t digest[16]) {
    uint64_t bits = bit_count;
    uint8_t pad[72] = {0x80};
    size_t used = static_cast<size_t>((bits / 8) % 64);
    size_t pad_len = used < 56 ? 56 - used : 120 - used;
    update(pad, pad_len);
    uint8_t length_bytes[8];
    // The message length in bits, little-endian, fills the last eight bytes of the final block.
    for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length_bytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[i * 4 + k] = static_cast<uint8_t>(state[i] >> (8 * k));
}

// Hashes at most 260 units, and a terminator ends the text early even when count is larger. For
// example, "ab" becomes the bytes 0x41 0x00 0x42 0x00 before hashing.
uint32_t name_hash(const wchar_t* text, int count) {
    if (!text || count == 0 || count < -1) return 0;
    // Only the bytes are hashed, so build the UTF-16LE form explicitly.
    uint8_t bytes[260 * 2];
    int n = 0;
    while (n < 260 && (count == -1 || n < count) && text[n]) {
        wchar_t c = text[n];
        // Only ASCII a-z are upper-cased; every other unit is hashed as written.
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
        bytes[n * 2] = static_cast<uint8_t>(c & 0xFF);
        bytes[n * 2 + 1] = static_cast<uint8_t>(c >> 8);
        ++n;
    }
    // A text that starts with its terminator also hashes to 0.
    if (n == 0) return 0;
    Md5 md5;
    md5.update(bytes, static_cast<size_t>(n) * 2);
    uint8_t digest[16];
    md5.finish(digest);
    return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
}
