// Writes one segment file (format in segment_format.h) front to back: header and
// tables, the gram directory keys, then each gram's posting data; the 7-byte
// directory entries are reserved and written last, once every offset is known.
//
// Used by the segment builder and the merger. It writes into the open handle of a
// work file (index/work_file.h), whose owner flushes it and lets it replace the final
// segment file, or deletes it when the writer failed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "core/files.h"

class SegmentWriter {
public:
    SegmentWriter() = default;
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;
    virtual ~SegmentWriter();

    // Starts writing at the beginning of the (new, empty) file.
    bool create(HANDLE file);

    // Header, record table, kind byte and document table. records: increasing record
    // numbers of the D documents. doc_values: names: each name's length - 1 (cut to
    // 255); content: the index of each document's last unit (increasing, the last one
    // U - 1). Each table is written in the smaller of its two forms.
    bool write_tables(bool names, int unit_count, const uint32_t* records, const uint16_t* doc_values,
                      int document_count);

    // The directory keys (order values, strictly increasing); the entries are reserved.
    bool begin_grams(const uint32_t* orders, int gram_count);

    // The posting of the next gram in directory order: m increasing units and their counts.
    bool add_gram(const uint16_t* units, const uint8_t* counts, int m);

    // Content: after the last gram, the chunk filter (segment_format.h): one block of
    // `bytes` per unit in unit order, each added in turn; finish() writes the trailer.
    bool begin_filters(int bytes, int probes);
    bool add_filter(const uint8_t* block);

    // Writes the directory entries, the filter's trailer and the buffered bytes. False when a gram is
    // missing or a write failed.
    bool finish();

    // Drops the writer's state; the file is the work file owner's to delete.
    void abandon();

    int64_t bytes_written() const { return position_; }

private:
    bool put(const void* data, int length);

    HANDLE file_ = nullptr;
    BufferedWriter writer_;
    int unit_count_ = 0;
    int gram_count_ = 0;
    int grams_done_ = 0;
    int64_t position_ = 0;
    int64_t entries_offset_ = 0;
    int64_t filter_offset_ = -1;   // where the chunk filter begins; -1: none
    int filter_bytes_ = 0;
    int filter_probes_ = 0;
    int filters_done_ = 0;
    uint8_t* entries_ = nullptr;
    uint8_t* posting_ = nullptr;   // one encoded posting
    uint8_t* scratch_ = nullptr;   // encode_posting's working bytes
    bool failed_ = false;
};

// The record table and document table in their stored form (form byte first), in a
// new heap block (free() it); used by the writer and by tests that check the choice.
uint8_t* encode_record_table(const uint32_t* records, int count, int* size);
uint8_t* encode_document_table(bool names, const uint16_t* doc_values, int count, int* size);
