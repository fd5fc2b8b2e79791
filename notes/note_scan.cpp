/*
 * Reads an index and data file pair from start to end, checking every non-free entry against the
 * record header it points to. HeaderWindow serves those headers from a 256 KiB buffer that is
 * refilled on a miss. scan_note_files records counts, unreadable entries and the dead-byte figure
 * in a NoteScan. It can also list the live notes and copy the raw index. note_scan_damaged then
 * turns those counts into a NoteDamage verdict.
 */
#include "notes/note_scan.h"

#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "notes/note_store_files.h"

namespace {

// Headers are read through a window over the data file: records lie mostly in
// index order, so one read serves hundreds of headers.
class HeaderWindow {
public:
    HeaderWindow(HANDLE file, int64_t size) : file_(file), size_(size) {}
    ~HeaderWindow() { std::free(buffer_); }

    // Null when the header lies outside the file or a read fails (*failed then).
    const uint8_t* at(uint64_t offset, bool* failed) {
        // A header that runs past the end is absent but is not a read failure: in a 1000-byte
        // file, offset 980 would need bytes up to 1014.
        if (offset + kNoteHeaderSize > uint64_t(size_)) return nullptr;
        // A hit needs all 34 bytes inside the filled part; the returned pointer is valid only
        // until the next call.
        if (buffer_ && offset >= uint64_t(start_) && offset + kNoteHeaderSize <= uint64_t(start_ + filled_))
            return buffer_ + (offset - start_);
        if (!buffer_) {
            buffer_ = static_cast<uint8_t*>(std::malloc(kWindow));
            if (!buffer_) {
                *failed = true;
                return nullptr;
            }
        }
        // The refill starts at the wanted header and reads up to 256 KiB or to the end of the
        // file, which the check above puts at least 34 bytes away.
        int64_t want = size_ - int64_t(offset);
        if (want > kWindow) want = kWindow;
        if (!note_read_at(file_, int64_t(offset), buffer_, want)) {
            // A failed read empties the window so no stale bytes are served later.
            filled_ = 0;
            *failed = true;
            return nullptr;
        }
        start_ = int64_t(offset);
        filled_ = want;
        return buffer_;
    }

private:
    static constexpr int64_t kWindow = 256 * 1024;
    HANDLE file_;
    int64_t size_;
    uint8_t* buffer_ = nullptr;
    int64_t start_ = 0;
    int64_t filled_ = 0;
};

}  // namespace

bool scan_note_files(HANDLE index, HANDLE data, NoteScan* scan, GrowArray<NoteListItem>* list,
                     GrowArray<uint64_t>* entries_out) {
    if (entries_out) entries_out->count = 0;
    *scan = NoteScan();
    // The dead-byte count is read only from a data file holding a full header; shorter files keep
    // 0.
    if (data) {
        scan->data_size = file_size(data);
        if (scan->data_size < 0) return false;
        uint8_t head[kNoteDataHeaderSize];
        if (scan->data_size >= kNoteDataHeaderSize) {
            if (!note_read_at(data, 0, head, kNoteDataHeaderSize)) return false;
            scan->dead_bytes = read_u32_le(head);
        }
    }
    if (!index) return true;
    const int64_t index_size = file_size(index);
    if (index_size < 0) return false;
    // A trailing partial entry is left out of the count and only flagged.
    scan->entries = index_size / kNoteEntrySize;
    scan->index_size_odd = index_size % kNoteEntrySize != 0;
    // The entry count has to fit an int because note indices and array counts are ints.
    if (scan->entries > INT32_MAX) return false;
    if (scan->entries == 0) return true;

    HeapPtr entries(std::malloc(size_t(scan->entries) * kNoteEntrySize));
    if (!entries.ptr || !note_read_at(index, 0, entries.ptr, scan->entries * kNoteEntrySize)) return false;
    if (entries_out) {
        if (!entries_out->reserve(int(scan->entries))) return false;
        // Each entry's eight raw bytes become one uint64_t, the same value note_entry_value
        // computes on a little-endian host.
        std::memcpy(entries_out->data, entries.ptr, size_t(scan->entries) * kNoteEntrySize);
        entries_out->count = int(scan->entries);
    }
    // Room for every entry is reserved before the loop.
    if (list && !list->reserve(list->count + int(scan->entries))) return false;

    // With no data file the window has size 0, so every referenced entry counts as bad.
    HeaderWindow window(data, data ? scan->data_size : 0);
    for (int64_t i = 0; i < scan->entries; ++i) {
        const NoteEntry entry = decode_note_entry(entries.as<uint8_t>() + i * kNoteEntrySize);
        if (entry.free) continue;
        ++scan->referenced;
        bool failed = false;
        const uint8_t* bytes = data ? window.at(entry.offset, &failed) : nullptr;
        // Only a failed read aborts the scan; a header outside the file just makes a bad entry.
        if (failed) return false;
        NoteRecordHeader header;
        // Bad entries are counted whether or not they are marked deleted, and first_bad keeps the
        // lowest such index.
        if (!bytes || !decode_note_header(bytes, &header) || !note_record_fits(header, entry.offset, scan->data_size)) {
            if (scan->first_bad < 0) scan->first_bad = i;
            ++scan->bad_entries;
            continue;
        }
        // Deleted entries with good records are checked but not listed.
        if (entry.deleted() || !list) continue;
        NoteListItem item{};
        // i only rises, so the list comes out in index order.
        item.index = uint32_t(i);
        item.match = -1;
        set_note_item_time(item.created, header.created);
        set_note_item_time(item.modified, header.modified);
        list->add(item);
    }
    return true;
}

bool note_scan_damaged(const NoteScan& scan, bool index_exists, bool data_exists, NoteDamage* damage) {
    *damage = NoteDamage();
    damage->bad_entries = scan.bad_entries;
    damage->first_bad_index = scan.first_bad;
    damage->index_size_odd = scan.index_size_odd;
    // Records are referenced but the data file is missing or lacks even its 4-byte header.
    damage->data_missing = scan.referenced > 0 && (!data_exists || scan.data_size < kNoteDataHeaderSize);
    // A data file that holds records needs its index; one of a bare header does not.
    damage->index_missing = !index_exists && data_exists && scan.data_size > kNoteDataHeaderSize;
    // A data file of 1 to 3 bytes has a cut header; 0 bytes or exactly 4 is not damage on its own.
    const bool cut_header = scan.data_size > 0 && scan.data_size < kNoteDataHeaderSize;
    return scan.bad_entries > 0 || scan.index_size_odd || damage->data_missing || damage->index_missing || cut_header;
}
