// The gram tokenizer of the word index: a text is cut into short character grams
// (singles, pairs, triples, wide singles and word-start/word-end marks), which serves
// Latin and CJK text alike and needs no dictionary.
//
// Gram, 5 bytes:
//   key[3]  up to three key bytes, scrambled (XOR with kGramXor, one value per
//           position, only the first `length` bytes; the rest stay 0)
//   kind    low nibble = key length (1..3); high nibble = bit mask of the key
//           offsets at which a character begins
//   count   occurrences, 1..255
//
// Kinds produced:
//   0x11 single 8-bit character          0x32 pair of 8-bit characters
//   0x22 one wide character (low, high)  0x73 three 8-bit characters, or a word mark
//   0x33 8-bit character, wide character 0x53 wide character, low byte of the next
//
// Gram order: key length, then the kind's high nibble, then the scrambled key bytes
// as unsigned values; ties by count. gram_order() packs the first three into one
// 32-bit value whose unsigned order is the gram order, which is how the segment files
// sort and search their gram directories.
//
// Character classes of one UTF-16 unit: letter (A-Z a-z, upper case mapped to lower),
// digit, dropped (<= 32, '@', 127..255), wide (>= 256), punctuation (the rest of
// 33..126). Dropped units vanish; a change of class (or a dropped unit) starts a run.
#pragma once

#include <cstdint>

#include "core/buffers.h"

#pragma pack(push, 1)
struct Gram {
    uint8_t key[3];
    uint8_t kind;
    uint8_t count;
};
#pragma pack(pop)
static_assert(sizeof(Gram) == 5, "a gram is 5 bytes");

// The fixed XOR values of the three key positions. Part of the segment file format:
// changing one makes every existing segment unsearchable.
inline constexpr uint8_t kGramXor[3] = {0x6D, 0xB2, 0x3F};

inline constexpr uint8_t kKindSingle = 0x11;
inline constexpr uint8_t kKindPair = 0x32;
inline constexpr uint8_t kKindWide = 0x22;
inline constexpr uint8_t kKindTriple = 0x73;
inline constexpr uint8_t kKindMixedNarrowWide = 0x33;
inline constexpr uint8_t kKindMixedWideNarrow = 0x53;

// Character classes (see above) and the normalization every tokenizing and every
// match measure starts from, so that both see a text the same way.
enum CharClass : uint8_t { kClassLetter = 0, kClassDigit = 1, kClassDropped = 2, kClassWide = 3, kClassPunct = 4 };

inline CharClass char_class(unsigned c) {
    if (c >= 256) return kClassWide;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return kClassLetter;
    if (c >= '0' && c <= '9') return kClassDigit;
    if (c <= 32 || c == '@' || c >= 127) return kClassDropped;
    return kClassPunct;
}

// Drops the dropped units of text, maps A-Z to lower case and marks in run_start
// each unit that begins a run. out and run_start hold length + 1 entries; the
// normalized length n is returned, with out[n] = 0 and run_start[n] = 1.
int normalize_text(const wchar_t* text, int length, wchar_t* out, uint8_t* run_start);

// A name is one unit of at most this many characters; a content chunk is at most this long.
inline constexpr int kUnitMaxChars = 1124;
inline constexpr int kChunkStep = 1024;
inline constexpr int kChunkMinTail = 200;

// The 32-bit order value of a gram (count left out): length << 28 | high nibble << 24 |
// key bytes. Comparing order values as unsigned numbers is comparing grams.
inline uint32_t gram_order(const uint8_t key[3], uint8_t kind) {
    return (uint32_t(kind & 0x0F) << 28) | (uint32_t(kind >> 4) << 24) | (uint32_t(key[0]) << 16) |
           (uint32_t(key[1]) << 8) | key[2];
}
inline uint32_t gram_order(const Gram& g) { return gram_order(g.key, g.kind); }
inline uint8_t order_kind(uint32_t order) { return uint8_t((((order >> 24) & 0x0F) << 4) | ((order >> 28) & 0x0F)); }
// A gram as stored in index files: the 3 key bytes, then the kind byte; the inverse
// of gram_order(p, p[3]).
inline void put_gram_order(uint8_t* p, uint32_t order) {
    p[0] = uint8_t(order >> 16);
    p[1] = uint8_t(order >> 8);
    p[2] = uint8_t(order);
    p[3] = order_kind(order);
}
inline uint32_t get_gram_order(const uint8_t* p) { return gram_order(p, p[3]); }
Gram gram_from_order(uint32_t order, uint8_t count);

// Scrambles (or unscrambles: the same step) the first `length` bytes of a key.
void scramble_gram_key(uint8_t key[3], int length);

// Builds a scrambled gram from plain key bytes (for searches: the same grams the
// tokenizer makes from a query text).
Gram make_gram(uint8_t kind, uint8_t k0, uint8_t k1 = 0, uint8_t k2 = 0, uint8_t count = 1);

// Appends the grams of the text to the list, sorted and merged (equal grams become one
// whose count is the sum, capped at 255). Grams already in the list are left as they
// are. False when memory runs out (the list then holds what it held before).
bool tokenize(const wchar_t* text, int length, GrowArray<Gram>* grams);

// length x (1 + 0.2 x min(1, 0.1 x sqrt(count))).
double gram_weight(const Gram& gram);

// The tokenizer with its working buffers kept between calls, for the segment builder
// that tokenizes many units in a row. tokenize_unit() leaves the unit's distinct
// grams in orders[0..n) with their counts in counts[0..n) and returns n (-1 when
// memory runs out). With sorted they are in gram order; without, in the order first
// seen (the segment builder sorts all postings of a batch at once anyway).
class Tokenizer {
public:
    uint32_t* orders = nullptr;
    uint8_t* counts = nullptr;

    Tokenizer() = default;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    virtual ~Tokenizer();

    int tokenize_unit(const wchar_t* text, int length, bool sorted = true);

private:
    bool reserve(int length);
    void free_buffers();
    void add(uint32_t order);

    wchar_t* normalized_ = nullptr;
    uint8_t* run_start_ = nullptr;
    int capacity_ = 0;          // characters the buffers hold
    // Merging: an open-addressing table of the unit's grams. A slot is in use when
    // its stamp is the current unit's, so nothing is cleared between units.
    uint32_t* slot_orders_ = nullptr;
    uint32_t* slot_stamps_ = nullptr;
    int32_t* slot_index_ = nullptr;   // index into orders / counts
    uint32_t slot_mask_ = 0;
    uint32_t stamp_ = 0;
    int distinct_ = 0;
    uint64_t* sort_keys_ = nullptr;
};

// Units of a content text of `length` characters: ((L <= 1024 ? L : L - 100) + 1023) / 1024.
int chunk_count(int length);
// Chunk k: starts at 1024 k, min(L - 1024 k, 1124) long; a later chunk shorter than
// 200 is moved back so that it is 200 long (never before the text's start).
void chunk_span(int length, int k, int* start, int* count);
