// Compaction: the data file rewritten without the records no live entry points to.
//
// Order of writes (each step leaves a store that opens with every note):
// 1. "tmp-file9.dat": header 0, then every readable note's record in index order;
//    "tmp-file2.dat": every entry with its new offset, or free. Both flushed.
// 2. Commit: "tmp-file2.dat" is renamed to "new-file2.dat".
// 3. "tmp-file9.dat" replaces "file9.dat", then "new-file2.dat" replaces "file2.dat".
// A kill before 2 leaves the old files and work files that the next open deletes; a
// kill after 2 leaves a committed compaction that the next open finishes (3 again,
// skipping what was done). Indexes never change: entries keep their places.
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "notes/note_scan.h"
#include "notes/note_store.h"
#include "notes/note_store_files.h"

namespace {

constexpr int kWriteBuffer = 20480;
constexpr uint32_t kCopyPiece = 10240;

bool replace_named(const NoteStore* store, const wchar_t* from_name, const wchar_t* to_name) {
    wchar_t from[kPathUnits], to[kPathUnits];
    return note_store_path(store, from_name, from) && note_store_path(store, to_name, to) && replace_file(from, to);
}

void delete_named(const NoteStore* store, const wchar_t* name) {
    wchar_t path[kPathUnits];
    if (note_store_path(store, name, path) && path_exists(path)) DeleteFileW(path);
}

bool exists_named(const NoteStore* store, const wchar_t* name) {
    wchar_t path[kPathUnits];
    return note_store_path(store, name, path) && path_exists(path);
}

bool create_work_file(const NoteStore* store, const wchar_t* name, FileHandle* file) {
    wchar_t path[kPathUnits];
    return note_store_path(store, name, path) && file->open(nullptr, path, FileHandle::kReadWrite, true);
}

// Writes the compacted data into `data` and the matching entries into `entries`.
bool write_compacted(NoteStore* store, HANDLE data, uint8_t* entries) {
    BufferedWriter writer;
    if (!writer.open(data, kWriteBuffer)) return false;
    const uint8_t zero[kNoteDataHeaderSize] = {};
    if (!writer.write(zero, kNoteDataHeaderSize)) return false;
    uint8_t piece[kNoteHeaderSize + kCopyPiece];
    for (int64_t i = 0; i < store->entry_count; ++i) {
        uint8_t* slot = entries + i * kNoteEntrySize;
        const NoteEntry entry = decode_note_entry(slot);
        NoteRecordHeader header;
        const int64_t at = entry.free ? -1 : read_note_header(store, int(i), &header, nullptr);
        if (at < 0) {
            encode_note_entry(NoteEntry(), slot);
            continue;
        }
        const int64_t new_offset = writer.position();
        if (new_offset < 0 || uint64_t(new_offset) + kNoteHeaderSize + header.data_length > kNoteOffsetMask)
            return false;
        if (header.data_length <= kCopyPiece) {
            if (!read_note_bytes(store, at - kNoteHeaderSize, piece, kNoteHeaderSize + header.data_length) ||
                !writer.write(piece, int(kNoteHeaderSize + header.data_length)))
                return false;
        } else {
            encode_note_header(header, piece);
            if (!writer.write(piece, kNoteHeaderSize) || !writer.flush() ||
                copy_span(data, store->data_file.handle, at, header.data_length) != int64_t(header.data_length))
                return false;
        }
        NoteEntry moved = entry;
        moved.offset = uint64_t(new_offset);
        encode_note_entry(moved, slot);
    }
    return writer.flush() && FlushFileBuffers(data);
}

bool reopen_files(NoteStore* store) {
    wchar_t index_path[kPathUnits], data_path[kPathUnits];
    if (!note_store_path(store, kNoteIndexName, index_path) || !note_store_path(store, kNoteDataName, data_path))
        return false;
    if (!store->index_file.open(nullptr, index_path, FileHandle::kReadWrite, false, true) ||
        !store->data_file.open(nullptr, data_path, FileHandle::kReadWrite, false, true))
        return false;
    const int64_t size = file_size(store->data_file.handle);
    if (size < kNoteDataHeaderSize) return false;
    store->data_size = size;
    uint8_t head[kNoteDataHeaderSize];
    if (!note_read_at(store->data_file.handle, 0, head, kNoteDataHeaderSize)) return false;
    store->dead_bytes = read_u32_le(head);
    return true;
}

}  // namespace

bool finish_interrupted_compaction(const NoteStore* store) {
    if (exists_named(store, kNoteCommittedIndex)) {
        if (exists_named(store, kNoteCompactData) && !replace_named(store, kNoteCompactData, kNoteDataName))
            return false;
        if (!replace_named(store, kNoteCommittedIndex, kNoteIndexName)) return false;
    }
    delete_named(store, kNoteCompactData);
    delete_named(store, kNoteCompactIndex);
    return true;
}

bool note_compaction_due(const NoteStore* store, int minimum_kib, int minimum_percent) {
    if (!store->is_open || store->read_only) return false;
    if (store->data_size < int64_t(minimum_kib) * 1024) return false;
    return uint64_t(store->dead_bytes) * 100 >= uint64_t(minimum_percent) * uint64_t(store->data_size);
}

bool compact_note_data(NoteStore* store, int minimum_kib, int minimum_percent) {
    if (!note_compaction_due(store, minimum_kib, minimum_percent)) return false;
    const int64_t entries_bytes = store->entry_count * kNoteEntrySize;
    HeapPtr entries(std::malloc(size_t(entries_bytes) + 1));
    if (!entries.ptr || store->entries.count != store->entry_count) return false;
    for (int64_t i = 0; i < store->entry_count; ++i)
        encode_note_entry(note_entry_from_value(store->entries[int(i)]), entries.as<uint8_t>() + i * kNoteEntrySize);

    // 1. Work files; any failure here leaves the store as it was.
    FileHandle data, index;
    bool written = create_work_file(store, kNoteCompactData, &data) &&
                   write_compacted(store, data.handle, entries.as<uint8_t>()) &&
                   create_work_file(store, kNoteCompactIndex, &index) &&
                   file_write(index.handle, entries.ptr, entries_bytes) == entries_bytes &&
                   FlushFileBuffers(index.handle);
    data.close();
    index.close();
    // 2. Commit.
    if (!written || !replace_named(store, kNoteCompactIndex, kNoteCommittedIndex)) {
        store->last_error = GetLastError();
        delete_named(store, kNoteCompactData);
        delete_named(store, kNoteCompactIndex);
        return false;
    }
    // 3. Switch to the new files. Should the data file refuse to be replaced (a
    // reader holds it without delete sharing), nothing has changed yet: the commit is
    // withdrawn and the store goes on with the old files.
    store->index_file.close();
    store->data_file.close();
    forget_note_window(store);
    if (!replace_named(store, kNoteCompactData, kNoteDataName)) {
        store->last_error = GetLastError();
        delete_named(store, kNoteCommittedIndex);
        delete_named(store, kNoteCompactData);
        if (exists_named(store, kNoteCommittedIndex) || !reopen_files(store)) close_note_store(store);
        return false;
    }
    // From here only the committed index goes with the data file; a store that cannot
    // take it now closes and the next open finishes the switch.
    if (!replace_named(store, kNoteCommittedIndex, kNoteIndexName) || !reopen_files(store)) {
        store->last_error = GetLastError();
        close_note_store(store);
        return false;
    }
    for (int64_t i = 0; i < store->entry_count; ++i)
        store->entries[int(i)] = note_entry_value(decode_note_entry(entries.as<uint8_t>() + i * kNoteEntrySize));
    return true;
}

bool compact_notes_when_idle(NoteStore* store, int64_t idle_ms) {
    return idle_ms > kNoteIdleBeforeCompaction && compact_note_data(store, 1024, 30);
}
