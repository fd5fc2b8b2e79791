// The chunk filter of a content segment: per unit (chunk) a small Bloom filter of
// the chunk's 4-character windows and of its word joins, so that a content search
// reads only documents that may hold its words. The grams alone cannot tell: a
// chunk of 1,124 characters holds the triples of most words made of common
// syllables without holding the word; four characters in a row, and two words next
// to each other, it holds far more rarely.
//
// Keys, over units folded by the system's upper-case table (the rule the true-match
// test compares by): a unit whose upper-case form is ASCII is that form, every other
// unit is 0x80.
//   window  every 4 consecutive units of the chunk, none of them a blank, '*' or '?'
//           (a query word holds none of those);
//   join    where a run of phrase separators (phrase_match.h: blanks and ASCII
//           punctuation) stands between two runs of at least two other units: the
//           last two units before it and the first two after it. A join belongs to
//           every chunk that holds the two units after the run; the run and the
//           units before it may lie before the chunk.
// A key sets `probes` bits of the unit's block (bytes x 8 bits) by its hash.
//
// A word of at most 100 units lies whole in some chunk (chunks overlap by 100), so
// that chunk holds all of its windows; a phrase's windows and joins each lie in some
// chunk of the document, not always the same one.
#pragma once

#include <cstdint>

// Written by this version; a reader also takes other sizes from the trailer
// (segment_format.h) within these bounds.
inline constexpr int kChunkFilterBytes = 512;
inline constexpr int kChunkFilterProbes = 2;
inline constexpr int kChunkFilterMinBytes = 64;
inline constexpr int kChunkFilterMaxBytes = 4096;
inline constexpr int kChunkFilterMaxProbes = 4;
// Longer words may lie across two chunks: they are not checked per chunk.
inline constexpr int kChunkFilterMaxWord = 100;

// Whether the block size and probe count are ones the filter can use.
bool chunk_filter_shape_ok(int bytes, int probes);

// The block of the chunk text[start, start + count) of a document text of `length`
// units, written into out (bytes long, cleared first). The text before start is
// looked at for joins only.
void chunk_filter_build(const wchar_t* text, int length, int start, int count, uint8_t* out, int bytes,
                        int probes);

// The keys a text holding word (length units, no blank, '*' or '?') must have:
// its windows, appended to keys (capacity entries). Returns the count added, or -1
// when they do not fit.
int word_filter_keys(const wchar_t* word, int length, uint64_t* keys, int capacity);
// The join key of two adjacent words of a phrase, when it can be relied on (each
// side at least two ASCII letters or digits that no other unit folds to); false
// when not.
bool join_filter_key(const wchar_t* left, int left_length, const wchar_t* right, uint64_t* key);

// Whether a block may hold the key.
bool chunk_filter_has(const uint8_t* block, int bytes, int probes, uint64_t key);
