// Many records of a drive's name index read, and their segment fields and state
// flags rewritten, with a handful of system calls instead of a few per record: the
// summaries of a run of record numbers in one read of the record table, and the span
// of the name store that holds their records in one read (and one write back).
//
// The segment builder uses it for its batches of up to 65,536 records, whose
// numbers (and usually their records) lie close together. The caller holds the index
// lock from load() to write_back(). Records outside the loaded spans are read and
// written one by one, so the result never depends on how the records lie.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/names/name_records.h"

class RecordBatch {
public:
    RecordBatch() = default;
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;
    virtual ~RecordBatch() = default;

    // Loads the summaries of [first, last] and the name-store span of their records
    // when both are small enough (else only what fits is kept and the rest is read
    // one by one). False only when a file cannot be read at all.
    bool load(HANDLE record_table, HANDLE name_store, int32_t first, int32_t last);

    // As read_record / read_record_with_name (name may be null): refuses a deleted,
    // unusable or damaged record.
    bool read(int32_t n, RecordView* view, RecordSummary* summary, wchar_t* name);

    // Writes a 16-bit field of the name store at pos and the state flags of record n
    // (into the loaded spans when they hold them, else to the files at once: callers
    // put them in the order write_back is given).
    bool put_field16(int64_t pos, uint16_t value);
    bool put_flags(int32_t n, uint8_t flags);

    // Writes the changed spans back. False when a write failed.
    //
    // The two files are written one after the other, and a process killed between
    // them leaves only the first. A record must never be left with no segment and no
    // pending flag, so the caller names the order that is safe for its change:
    // kTableFirst when records are made pending (the flag lands before the segment
    // field is cleared), kStoreFirst when they get a segment (the number lands
    // before the flag is cleared).
    enum class Order { kTableFirst, kStoreFirst };
    bool write_back(Order order);

private:
    HANDLE table_ = nullptr;
    HANDLE store_ = nullptr;
    int32_t first_ = 0;
    int32_t count_ = 0;          // summaries loaded
    ByteBuffer summaries_;
    int64_t store_start_ = 0;
    int store_length_ = 0;       // name-store bytes loaded
    ByteBuffer store_bytes_;
    bool table_dirty_ = false;
    bool store_dirty_ = false;
};
