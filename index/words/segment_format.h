// The word-index segment file ("file7-%04d.dat" over record names, "file8-%04d.dat"
// over document text) and the small codings it is built from.
//
// A segment is an immutable inverted index over one batch of texts. All integers
// little-endian unless noted.
//
//   header         u32 U units; u32 D documents; u32 deleted documents (0 when
//                  written); (D + 7) / 8 bytes: deleted bit set (bit d in byte d / 8,
//                  least significant bit first), zero when written
//   record table   0x00 then D u32 record numbers, or 0x80, a length code L and L
//                  bytes of run blocks expanding to the D record numbers; increasing
//   kind byte      0x80 name segment, 0x00 content segment
//   document table names: one byte per document, name length - 1 (at most 255);
//                  content: one u16 per document, the index of its last unit (the
//                  units of a document are consecutive). 0x00 then the table, or 0x80,
//                  a length code and the table byte-run coded
//   gram directory u32 G; G x 4 bytes: scrambled key and kind byte of each gram in
//                  gram order (see tokenizer.h); G x 7 bytes: u32 file offset of the
//                  gram's posting data, u16 units containing the gram - 1, u8 flags
//   posting data   per gram: the unit list, then the counts
//   chunk filter   content segments written since the filter came (older ones end
//                  with the posting data, and read as before): U blocks of B bytes,
//                  unit u's block at F + u x B (chunk_filter.h), then a trailer of
//                  12 bytes: u32 0x544C4643 ("CFLT"), u32 F (the filter's offset: where
//                  the posting data ends), u16 B (a power of two, 64..4,096), u8 probes
//                  (1..4), u8 0. The file ends there: F + U x B + 12 is its size. A
//                  unit with no filter of its own (merged from an older segment) has
//                  every bit set.
//
// A name segment has one unit per document (U = D); a content segment cuts every
// document into overlapping chunks, each a unit. At most 65,536 units (16-bit numbers).
//
// Posting data of a gram with m units, by its flags:
//   bits 7,6 = 00  m u16 unit numbers, increasing
//              01  length code + run-block coding of the u16 unit list
//              10  bit set of U bits ((U + 7) / 8 bytes)
//              11  length code + byte-run coding of that bit set
//   counts: m 4-bit counts (min(count, 15)), two per byte, first unit in the low
//   nibble; bit 4: those (m + 1) / 2 bytes byte-run coded behind a length code;
//   bit 5: width-coded behind a length code (blocks: header bit 7 set -> low 7 bits + 1
//   counts of 1 bit, 8 per byte; bit 6 set -> low 6 bits + 1 counts of 2 bits, 4 per
//   byte; both clear -> low 6 bits + 1 counts of 4 bits, 2 per byte; fields hold the
//   count value itself, least significant first).
//
// Length code of a byte count v >= 1, stored as v - 1 big-endian (the varint of
// index/varint.h): v <= 128 one byte; v <= 16,384 two bytes with top bits 10; larger
// four bytes with top bits 11.
//
// Run-block coding (of 32-bit record numbers or 16-bit unit numbers): blocks, each a
// header of one byte (count - 1 in the low 6 bits, counts up to 64) or two big-endian
// bytes with bit 14 set (count - 1 in the low 14 bits, counts 65..16,384). Header bit 15
// (one-byte form: bit 7) marks a run: one value follows and stands for count
// consecutive values from it; otherwise count literal values follow. Runs are used
// for two or more consecutive values.
//
// Byte-run coding: the same headers over bytes; a run block is followed by one byte
// repeated count times (used for three or more equal bytes), a literal block by
// count bytes.
#pragma once

#include <cstdint>

inline constexpr int kMaxSegmentUnits = 65536;
inline constexpr uint8_t kSegmentKindNames = 0x80;
inline constexpr uint8_t kSegmentKindContent = 0x00;
inline constexpr uint8_t kTableRaw = 0x00;
inline constexpr uint8_t kTableCoded = 0x80;

inline constexpr uint8_t kPostingRunBlock = 0x40;
inline constexpr uint8_t kPostingBitSet = 0x80;
inline constexpr uint8_t kPostingByteRunCounts = 0x10;
inline constexpr uint8_t kPostingWidthCounts = 0x20;

inline constexpr int kGramKeyBytes = 4;
inline constexpr int kGramEntryBytes = 7;
inline constexpr int kSegmentHeaderBytes = 12;
inline constexpr uint32_t kChunkFilterMagic = 0x544C4643;
inline constexpr int kChunkFilterTrailerBytes = 12;

// Length code.
int length_code_size(uint32_t v);
// Writes the code of v (1..2^30) and returns its size.
int put_length_code(uint8_t* out, uint32_t v);
// Reads a code from [p, end); false when it does not fit or is malformed.
bool get_length_code(const uint8_t** p, const uint8_t* end, uint32_t* v);

// Run-block coding of increasing values (width 2 or 4 bytes per stored value).
// With out null only the size is computed. Returns the coded size.
int run_block_encode(const uint32_t* values, int count, int width, uint8_t* out);
int run_block_encode16(const uint16_t* values, int count, uint8_t* out);
// Decodes exactly `expected` values (at most 65,536 for width 2); false when the data
// is malformed, does not fill [data, data + size) exactly, or gives another count.
bool run_block_decode(const uint8_t* data, int size, int width, int expected, uint32_t* out);
bool run_block_decode16(const uint8_t* data, int size, int expected, uint16_t* out);

// Byte-run coding. With out null only the size is computed.
int byte_run_encode(const uint8_t* bytes, int count, uint8_t* out);
// Decodes exactly `expected` bytes; false when malformed or another size.
bool byte_run_decode(const uint8_t* data, int size, int expected, uint8_t* out);

// Width coding of counts (only readers rely on it; the encoder serves tests and tools
// and picks for each block the narrowest width that holds its counts; counts above 15
// are stored as 15).
int width_code_encode(const uint8_t* counts, int count, uint8_t* out);
bool width_code_decode(const uint8_t* data, int size, int expected, uint8_t* out);

// Bit set of U bits from increasing unit numbers (bytes zeroed first).
void units_to_bits(const uint16_t* units, int m, uint8_t* bits, int bit_bytes);

// The posting data of one gram: chooses the unit-list and count forms by their sizes
// and writes them. scratch must hold kPostingScratchBytes; out must hold
// posting_max_size(m, U). Returns the size written, flags in *flags.
inline constexpr int kPostingScratchBytes = 65536;
int posting_max_size(int m, int unit_count);
int encode_posting(const uint16_t* units, const uint8_t* counts, int m, int unit_count, uint8_t* out,
                   uint8_t* flags, uint8_t* scratch);

// Decodes one gram's posting at [p, end): m units (checked: increasing, below U) and
// their counts. Returns the posting's size, or -1 when it is damaged or runs past end.
int decode_posting(const uint8_t* p, const uint8_t* end, uint8_t flags, int m, int unit_count, uint16_t* units,
                   uint8_t* counts);

// What lookup_posting gives a unit that the posting does not hold.
inline constexpr uint8_t kNotInPosting = 0xFF;

// Looks up the units want[0..n) (increasing) in one gram's posting at [p, end) without
// decoding it whole: found[i] is want[i]'s count (0..15), or kNotInPosting. The posting
// is read only as far as the last wanted unit needs (a bit set's words and the count
// blocks before it are skipped over, a list's units searched), and that part is
// checked as it is read; the rest goes unchecked (a segment's check decodes every
// posting whole). False when the part read is damaged or runs past end.
bool lookup_posting(const uint8_t* p, const uint8_t* end, uint8_t flags, int m, int unit_count, const uint16_t* want,
                    int n, uint8_t* found);
