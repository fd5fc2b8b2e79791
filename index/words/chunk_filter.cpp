/*
 * Builds and queries a small bit filter per chunk of text, so a search can skip chunks that cannot
 * hold a query word. chunk_filter_build hashes every run of four consecutive non-break units,
 * folded to upper case, and every pair of units on either side of a run of phrase separators, and
 * sets `probes` bits per key in a block of `bytes` bytes. word_filter_keys and join_filter_key
 * build the same keys from a query, and chunk_filter_has tests them against a built block with the
 * same bytes and probes. A false answer means the key was never set; true may be a false match.
 * chunk_filter_shape_ok checks the block shape both sides must agree on.
 */
#include "index/words/chunk_filter.h"

#include <cstring>

#include "core/text.h"

namespace {

// Tags above bit 40 keep a window key and a join key with the same four bytes apart.
constexpr uint64_t kWindowTag = uint64_t(1) << 40;
constexpr uint64_t kJoinTag = uint64_t(2) << 40;

// Every unit whose upper-case form is above 127 folds to the same byte 0x80.
inline uint8_t fold(const wchar_t* map, wchar_t c) {
    wchar_t upper = map[static_cast<unsigned short>(c)];
    return upper < 128 ? uint8_t(upper) : uint8_t(0x80);
}

// The units no query word holds.
inline bool breaks_window(wchar_t c) { return is_blank(c) || c == L'*' || c == L'?'; }

// The four bytes fill bits 0 to 31, below the tag.
inline uint64_t pack(uint64_t tag, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return tag | uint64_t(a) | (uint64_t(b) << 8) | (uint64_t(c) << 16) | (uint64_t(d) << 24);
}

// A multiply and xor-shift mix that spreads the packed key over all 64 bits before bits are
// picked.
inline uint64_t mix(uint64_t key) {
    key *= 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return key;
}

// The mask needs a power-of-two byte count. Probe i takes the 16 bits starting at bit 16·i of the
// mixed hash. For example, with 256 bytes the mask is 0x7FF, and bit 0x5A3 sets bit 3 of byte
// 0xB4.
inline void set_key(uint8_t* block, int bytes, int probes, uint64_t key) {
    uint64_t h = mix(key);
    uint32_t mask = uint32_t(bytes) * 8 - 1;
    for (int i = 0; i < probes; ++i) {
        uint32_t bit = uint32_t(h >> (16 * i)) & mask;
        block[bit >> 3] |= uint8_t(1u << (bit & 7));
    }
}

// ASCII upper-case values that some unit above 127 also folds to (such as 'S' from
// U+017F): a query unit of that value may stand for a text unit that is no ASCII.
struct SharedFolds {
    // Built once, on the first call to plain_ascii, by scanning the upper-case table over every
    // unit from 128 up.
    bool shared[128] = {};
    SharedFolds() {
        const wchar_t* map = upper_table();
        for (int c = 128; c < 65536; ++c)
            if (map[c] < 128) shared[map[c]] = true;
    }
};

// True only for an ASCII letter or digit whose upper-case value no unit above 127 also maps to.
bool plain_ascii(const wchar_t* map, wchar_t c) {
    static const SharedFolds folds;
    bool word = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
    return word && !folds.shared[map[c]];
}

}  // namespace

// The byte count must lie in range and be a power of two; bytes & (bytes - 1) is zero only then.
bool chunk_filter_shape_ok(int bytes, int probes) {
    return bytes >= kChunkFilterMinBytes && bytes <= kChunkFilterMaxBytes && (bytes & (bytes - 1)) == 0 &&
           probes >= 1 && probes <= kChunkFilterMaxProbes;
}

void chunk_filter_build(const wchar_t* text, int length, int start, int count, uint8_t* out, int bytes,
                        int probes) {
    // Cleared first, so every early return leaves a block with no bits set, for which
    // chunk_filter_has is false on any key.
    std::memset(out, 0, size_t(bytes));
    if (!text || start < 0 || count <= 0 || start + count > length) return;
    const wchar_t* map = upper_table();
    int end = start + count;
    // Windows: the run of units without a break so far, folded.
    uint8_t f[4] = {};
    int run = 0;
    for (int i = start; i < end; ++i) {
        if (breaks_window(text[i])) {
            run = 0;
            continue;
        }
        f[0] = f[1];
        f[1] = f[2];
        f[2] = f[3];
        f[3] = fold(map, text[i]);
        if (++run >= 4) set_key(out, bytes, probes, pack(kWindowTag, f[0], f[1], f[2], f[3]));
    }
    // Joins whose two units after the separators lie in the chunk.
    for (int i = start; i + 1 < end; ++i) {
        if (is_phrase_separator(text[i]) || is_phrase_separator(text[i + 1])) continue;
        if (i == 0 || !is_phrase_separator(text[i - 1])) continue;
        int left = i - 1;
        while (left >= 0 && is_phrase_separator(text[left])) --left;
        if (left < 1 || is_phrase_separator(text[left - 1])) continue;
        set_key(out, bytes, probes,
                pack(kJoinTag, fold(map, text[left - 1]), fold(map, text[left]), fold(map, text[i]),
                     fold(map, text[i + 1])));
    }
}

// One key for each four-unit window, so a word of length 6 gives 3 keys and one shorter than 4
// gives none. Returns -1 when capacity runs out before all windows are stored.
int word_filter_keys(const wchar_t* word, int length, uint64_t* keys, int capacity) {
    const wchar_t* map = upper_table();
    int n = 0;
    for (int i = 0; i + 4 <= length; ++i) {
        if (n >= capacity) return -1;
        keys[n++] = pack(kWindowTag, fold(map, word[i]), fold(map, word[i + 1]), fold(map, word[i + 2]),
                         fold(map, word[i + 3]));
    }
    return n;
}

// Takes the last two units of the left word and the first two of the right. Returns false when any
// of them is not plain ASCII, so no join key is offered for such words.
bool join_filter_key(const wchar_t* left, int left_length, const wchar_t* right, uint64_t* key) {
    const wchar_t* map = upper_table();
    if (left_length < 2 || !right || !right[0] || !right[1]) return false;
    const wchar_t units[4] = {left[left_length - 2], left[left_length - 1], right[0], right[1]};
    for (wchar_t c : units)
        if (!plain_ascii(map, c)) return false;
    *key = pack(kJoinTag, fold(map, units[0]), fold(map, units[1]), fold(map, units[2]), fold(map, units[3]));
    return true;
}

// Reads the same probe bits as set_key and answers false at the first clear bit.
bool chunk_filter_has(const uint8_t* block, int bytes, int probes, uint64_t key) {
    uint64_t h = mix(key);
    uint32_t mask = uint32_t(bytes) * 8 - 1;
    for (int i = 0; i < probes; ++i) {
        uint32_t bit = uint32_t(h >> (16 * i)) & mask;
        if (!(block[bit >> 3] & (1u << (bit & 7)))) return false;
    }
    return true;
}
