/*
 * Turns text into scrambled gram orders with counts. normalize_text drops characters, lower-cases
 * letters and marks where each run of one character class starts; tokenize_unit then adds, for
 * each position, a triple, a pair or wide single and a single, plus word marks at the ends of
 * letter and digit runs. Distinct orders are counted in an open-addressing table whose slots are
 * emptied lazily by a stamp. tokenize wraps one call for a whole text; gram_weight and the chunk
 * helpers work with the results.
 */
#include "index/words/tokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

inline bool is_punct(unsigned c) { return char_class(c) == kClassPunct; }
inline bool is_word_char(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

inline uint32_t scrambled_order(uint8_t kind, uint8_t k0, uint8_t k1, uint8_t k2) {
    uint8_t key[3] = {k0, k1, k2};
    scramble_gram_key(key, kind & 0x0F);
    return gram_order(key, kind);
}

}  // namespace

int normalize_text(const wchar_t* text, int length, wchar_t* out, uint8_t* run_start) {
    int n = 0;
    int previous = -1;
    for (int i = 0; i < length; ++i) {
        unsigned c = uint16_t(text[i]);
        CharClass cls = char_class(c);
        // A dropped character still ends the current run: the next kept character starts a new one
        // even when its class matches.
        if (cls == kClassDropped) {
            previous = kClassDropped;
            continue;
        }
        run_start[n] = cls != previous;
        previous = cls;
        // Letters below 'a' are shifted by 32, which lower-cases ASCII capitals.
        out[n++] = (cls == kClassLetter && c < 'a') ? wchar_t(c + 32) : wchar_t(c);
    }
    out[n] = 0;
    // out and run_start need length + 1 entries; the run start after the last character is a
    // sentinel that stops every run scan.
    run_start[n] = 1;
    return n;
}

void scramble_gram_key(uint8_t key[3], int length) {
    // Only the first length bytes change, so the zero padding of pairs and singles stays zero.
    for (int i = 0; i < length && i < 3; ++i) key[i] ^= kGramXor[i];
}

Gram gram_from_order(uint32_t order, uint8_t count) {
    Gram g;
    g.key[0] = uint8_t(order >> 16);
    g.key[1] = uint8_t(order >> 8);
    g.key[2] = uint8_t(order);
    g.kind = order_kind(order);
    g.count = count;
    return g;
}

Gram make_gram(uint8_t kind, uint8_t k0, uint8_t k1, uint8_t k2, uint8_t count) {
    int length = kind & 0x0F;
    Gram g;
    g.key[0] = k0;
    // Bytes beyond the gram's length are zeroed before scrambling, matching the zero padding
    // scrambled_order is given.
    g.key[1] = length > 1 ? k1 : 0;
    g.key[2] = length > 2 ? k2 : 0;
    scramble_gram_key(g.key, length);
    g.kind = kind;
    g.count = count;
    return g;
}

Tokenizer::~Tokenizer() { free_buffers(); }

void Tokenizer::free_buffers() {
    std::free(normalized_);
    std::free(run_start_);
    std::free(orders);
    std::free(counts);
    std::free(slot_orders_);
    std::free(slot_stamps_);
    std::free(slot_index_);
    std::free(sort_keys_);
}

bool Tokenizer::reserve(int length) {
    if (length <= capacity_) return true;
    int chars = length + 64;
    // Each position gives at most a triple, a pair or wide single, a single and two
    // word marks.
    int grams = chars * 5 + 8;
    uint32_t slots = 64;
    while (slots < uint32_t(grams) * 2) slots *= 2;
    auto* n = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (size_t(chars) + 1)));
    auto* r = static_cast<uint8_t*>(std::malloc(size_t(chars) + 1));
    auto* o = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(grams)));
    auto* c = static_cast<uint8_t*>(std::malloc(size_t(grams)));
    auto* so = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * slots));
    auto* ss = static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t)));
    auto* si = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * slots));
    auto* sk = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * size_t(grams)));
    // On a failed allocation only the new blocks are freed and the old buffers stay in use.
    if (!n || !r || !o || !c || !so || !ss || !si || !sk) {
        for (void* p : {static_cast<void*>(n), static_cast<void*>(r), static_cast<void*>(o), static_cast<void*>(c),
                        static_cast<void*>(so), static_cast<void*>(ss), static_cast<void*>(si), static_cast<void*>(sk)})
            std::free(p);
        return false;
    }
    free_buffers();
    normalized_ = n;
    run_start_ = r;
    orders = o;
    counts = c;
    slot_orders_ = so;
    slot_stamps_ = ss;
    slot_index_ = si;
    sort_keys_ = sk;
    slot_mask_ = slots - 1;
    stamp_ = 0;
    capacity_ = chars;
    return true;
}

inline void Tokenizer::add(uint32_t order) {
    // A multiplicative hash picks the start slot, then linear probing runs; a slot whose stamp is
    // not the current one counts as empty. Counts saturate at 255.
    uint32_t i = (order * 0x9E3779B1u) >> 7 & slot_mask_;
    for (;;) {
        if (slot_stamps_[i] != stamp_) {
            slot_stamps_[i] = stamp_;
            slot_orders_[i] = order;
            slot_index_[i] = distinct_;
            orders[distinct_] = order;
            counts[distinct_] = 1;
            ++distinct_;
            return;
        }
        if (slot_orders_[i] == order) {
            uint8_t& c = counts[slot_index_[i]];
            if (c < 255) ++c;
            return;
        }
        i = (i + 1) & slot_mask_;
    }
}

int Tokenizer::tokenize_unit(const wchar_t* text, int length, bool sorted) {
    if (!text || length <= 0) return 0;
    if (!reserve(length)) return -1;
    // A new stamp per call empties the table without touching it.
    if (++stamp_ == 0) {
        // The stamps wrapped: start the table afresh.
        std::memset(slot_stamps_, 0, sizeof(uint32_t) * (size_t(slot_mask_) + 1));
        stamp_ = 1;
    }
    distinct_ = 0;

    // Normalization: drop, lower-case, mark run starts.
    wchar_t* t = normalized_;
    uint8_t* start = run_start_;
    int n = normalize_text(text, length, t, start);

    for (int i = 0; i < n; ++i) {
        unsigned c = uint16_t(t[i]);
        // Triple.
        uint8_t key[3];
        int have = 0;
        unsigned mask = 0;
        // The triple takes up to three key bytes from the following characters, stopping at
        // punctuation; a wide character gives its low then its high byte, or only the low one when
        // it lands third. mask marks the bytes that begin a character: 'a','b','c' give 0b111 and
        // kind 0x73.
        for (int j = i; j < n && have < 3; ++j) {
            unsigned d = uint16_t(t[j]);
            if (is_punct(d)) break;
            mask |= 1u << have;
            key[have++] = uint8_t(d);
            if (d >= 256 && have < 3) key[have++] = uint8_t(d >> 8);
        }
        if (have == 3) add(scrambled_order(uint8_t((mask << 4) | 3), key[0], key[1], key[2]));
        // Pair or wide single, then single.
        if (c >= 256) {
            add(scrambled_order(kKindWide, uint8_t(c), uint8_t(c >> 8), 0));
        } else {
            if (i + 1 < n && uint16_t(t[i + 1]) < 256) add(scrambled_order(kKindPair, uint8_t(c), uint8_t(t[i + 1]), 0));
            add(scrambled_order(kKindSingle, uint8_t(c), 0, 0));
        }
    }
    // Word marks at the starts and ends of letter and digit runs.
    for (int j = 0; j < n;) {
        if (!start[j] || !is_word_char(uint16_t(t[j]))) {
            ++j;
            continue;
        }
        // The start mark is a space, the run's first character and its second, or a space when the
        // run has a single character.
        uint8_t second = (j + 1 < n && !start[j + 1]) ? uint8_t(t[j + 1]) : uint8_t(' ');
        add(scrambled_order(kKindTriple, ' ', uint8_t(t[j]), second));
        int e = j;
        while (!start[e + 1]) ++e;
        // Runs longer than one character also get an end mark: their last two characters and a
        // space.
        if (e > j) add(scrambled_order(kKindTriple, uint8_t(t[e - 1]), uint8_t(t[e]), ' '));
        j = e + 1;
    }

    int m = distinct_;
    if (sorted && m > 1) {
        // Orders are distinct, so sorting on order << 8 | count orders by gram and carries each
        // count along.
        for (int i = 0; i < m; ++i) sort_keys_[i] = (uint64_t(orders[i]) << 8) | counts[i];
        std::sort(sort_keys_, sort_keys_ + m);
        for (int i = 0; i < m; ++i) {
            orders[i] = uint32_t(sort_keys_[i] >> 8);
            counts[i] = uint8_t(sort_keys_[i]);
        }
    }
    return m;
}

bool tokenize(const wchar_t* text, int length, GrowArray<Gram>* grams) {
    if (!grams) return false;
    Tokenizer tokenizer;
    int n = tokenizer.tokenize_unit(text, length);
    if (n < 0) return false;
    // Grams are appended after those already in the array; an empty text adds none.
    if (n == 0) return true;
    if (!grams->grow(n)) return false;
    for (int i = 0; i < n; ++i) grams->data[grams->count + i] = gram_from_order(tokenizer.orders[i], tokenizer.counts[i]);
    grams->count += n;
    return true;
}

double gram_weight(const Gram& gram) {
    double length = gram.kind & 0x0F;
    // The count adds up to 20 percent: count 25 gives boost 0.5, so a triple weighs 3 × 1.1 = 3.3;
    // from count 100 on the boost stays 1.0.
    double boost = 0.1 * std::sqrt(double(gram.count));
    if (boost > 1.0) boost = 1.0;
    return length * (1.0 + 0.2 * boost);
}

int chunk_count(int length) {
    if (length <= 0) return 0;
    // Past one step, the last 100 units do not open a chunk of their own: with step S, S + 100
    // units give one chunk and S + 101 give two.
    int effective = length <= kChunkStep ? length : length - 100;
    return (effective + kChunkStep - 1) / kChunkStep;
}

void chunk_span(int length, int k, int* start, int* count) {
    int s = kChunkStep * k;
    int c = std::min(length - s, kUnitMaxChars);
    // A tail chunk shorter than kChunkMinTail is moved back so that it ends at the end of the text
    // with kChunkMinTail units, or the whole text when that is shorter.
    if (k > 0 && c < kChunkMinTail) {
        c = std::min(kChunkMinTail, length);
        s = length - c;
    }
    *start = s;
    *count = c;
}
