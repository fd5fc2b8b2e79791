// Reads a segment file image (format in segment_format.h) for searches, merges and
// deletions. The image is a mapped file or a loaded copy; the view never reads
// outside [data, data + size): a damaged segment fails open() or the one posting
// read that meets the damage, and the caller skips it.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "index/words/segment_format.h"

class SegmentView {
public:
    const uint8_t* data = nullptr;
    int64_t size = 0;

    uint32_t unit_count = 0;
    uint32_t document_count = 0;
    uint32_t deleted_count = 0;
    bool names = false;

    // The decoded tables: record number of each document (increasing); names: each
    // name's length - 1; content: the index of each document's last unit.
    GrowArray<uint32_t> records;
    GrowArray<uint16_t> doc_values;

    uint32_t gram_count = 0;
    int64_t keys_offset = 0;       // G x 4 bytes
    int64_t entries_offset = 0;    // G x 7 bytes
    int64_t postings_offset = 0;   // first byte after the directory
    int64_t postings_end = 0;      // where the posting data ends (the chunk filter or the file's end)

    // Content: the chunk filter (chunk_filter.h), null when the segment has none or
    // its trailer does not hold together; then every unit may hold anything.
    const uint8_t* filters = nullptr;
    int filter_bytes = 0;
    int filter_probes = 0;

    SegmentView() = default;
    SegmentView(const SegmentView&) = delete;
    SegmentView& operator=(const SegmentView&) = delete;
    virtual ~SegmentView() = default;

    // Parses and checks the header, both tables and the directory bounds (the
    // directory keys must be in strictly increasing gram order). False when damaged.
    bool open(const uint8_t* image, int64_t image_size);

    // Directory access. find_gram: binary search, index or -1.
    uint32_t gram_order_at(int g) const;
    int find_gram(uint32_t order) const;
    int gram_unit_count(int g) const;
    uint8_t gram_flags(int g) const;
    // The units containing gram g (increasing) and their counts (0..15); units and
    // counts must hold gram_unit_count(g) entries. Returns that count, or -1 when the
    // posting is damaged.
    int gram_postings(int g, uint16_t* units, uint8_t* counts) const;
    // The counts of the units want[0..n) (increasing) in gram g's posting, without
    // decoding it whole (lookup_posting): kNotInPosting for a unit it lacks. False when
    // the part read is damaged.
    bool gram_lookup(int g, const uint16_t* want, int n, uint8_t* found) const;

    // Documents and units.
    int unit_document(int unit) const;   // -1 for a unit out of range
    int document_first_unit(int d) const;
    int document_last_unit(int d) const;
    uint32_t document_record(int d) const { return records.data[d]; }
    int find_document(uint32_t record) const;   // -1 when absent
    bool is_deleted(int d) const;
    // Unit u's chunk filter block, or null when the segment has none.
    const uint8_t* unit_filter(int u) const {
        return filters && u >= 0 && uint32_t(u) < unit_count ? filters + int64_t(u) * filter_bytes : nullptr;
    }
    // Byte offset of the deleted bit set in the file (the deleted count is at 8).
    static constexpr int64_t kDeletedBitsOffset = kSegmentHeaderBytes;

private:
    // Where gram g's posting begins, its unit count and flags; false when out of range.
    bool posting_at(int g, const uint8_t** posting, int* m, uint8_t* flags) const;
};

// The chunk filter trailer at the end of a content segment image whose posting data
// start at postings_offset: true with the filter's offset, block size and probes
// when the trailer is there and holds together (trailer: true when the last 12 bytes
// are one, whether or not it holds together); false for a segment without one.
bool read_chunk_filter_trailer(const uint8_t* image, int64_t size, int64_t postings_offset, uint32_t unit_count,
                               int64_t* offset, int* bytes, int* probes, bool* trailer);

// The first three u32 of a segment file: unit, document and deleted-document count.
bool read_segment_counts(const wchar_t* path, uint32_t counts[3], int64_t* file_size);
