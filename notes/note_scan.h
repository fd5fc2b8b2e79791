// Reading a pair of store files whole: every entry checked against its record.
// Shared by the open of the store and the check of a backup generation.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "notes/note_format.h"
#include "notes/note_store.h"

struct NoteScan {
    int64_t entries = 0;       // whole entries in the index
    int64_t referenced = 0;    // entries that are not free
    int64_t data_size = 0;
    uint32_t dead_bytes = 0;
    int64_t bad_entries = 0;   // entries pointing at no readable record
    int64_t first_bad = -1;
    bool index_size_odd = false;
};

// Either handle may be null (a missing file). With a list, every readable live note
// is added to it in index order; with entries, the index is copied there. False only
// when a read fails.
bool scan_note_files(HANDLE index, HANDLE data, NoteScan* scan, GrowArray<NoteListItem>* list,
                     GrowArray<uint64_t>* entries = nullptr);

// Whether a scan shows a store that no interrupted write of ours leaves behind.
bool note_scan_damaged(const NoteScan& scan, bool index_exists, bool data_exists, NoteDamage* damage);

// Whether a record of this header fits at offset in a data file of this size.
inline bool note_record_fits(const NoteRecordHeader& header, uint64_t offset, int64_t data_size) {
    return offset >= uint64_t(kNoteDataHeaderSize) && note_header_plausible(header) &&
           offset + kNoteHeaderSize + uint64_t(header.data_length) <= uint64_t(data_size);
}
