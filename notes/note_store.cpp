/*
 * Holds an open notes store: handles to the index and data files, an in-memory copy of every index
 * entry, the note list and a read cache over the data file. Opening scans both files and refuses a
 * damaged pair unless salvage is requested. For a writer, opening also creates missing files and
 * writes the data header. A write appends the record to the end of the data file before pointing
 * an entry at it, so on disk a note is either old or new. Deleting flags or frees the entry and
 * adds the record's size to the dead-byte count in the data header. Only colour and time changes
 * rewrite a header in place.
 */
#include "notes/note_store.h"

#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/text.h"
#include "notes/note_scan.h"
#include "notes/note_store_files.h"
#include "notes/note_view.h"

uint64_t note_item_time(const uint8_t stored[5]) {
    uint64_t seconds = 0;
    // Five stored bytes hold seconds since 1900, little-endian, and are turned back into a
    // file-time value.
    for (int i = 4; i >= 0; --i) seconds = (seconds << 8) | stored[i];
    return file_time_value(seconds_1900_to_file_time(seconds));
}

void set_note_item_time(uint8_t stored[5], uint64_t file_time) {
    uint32_t seconds = 0;
    // A time that does not convert to 32-bit seconds is stored as 0; the fifth byte is always 0
    // because the seconds fit in 32 bits.
    if (!file_time_to_seconds_1900(file_time_from_value(file_time), &seconds)) seconds = 0;
    for (int i = 0; i < 5; ++i) stored[i] = uint8_t(uint64_t(seconds) >> (8 * i));
}

NoteStore::NoteStore() = default;

NoteStore::~NoteStore() {
    // Closing first empties the views, and only then are they deleted.
    close_note_store(this);
    delete views;
}

bool notes_folder_path(wchar_t out[kPathUnits]) {
    wchar_t base[MAX_PATH];
    // The application-data folder is created if it does not exist yet.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)))
        return false;
    WideString joined;
    if (!joined.join_path(base, kNotesSubfolder)) return false;
    text_copy_n(out, kPathUnits, joined.c_str());
    return true;
}

static uint32_t read_machine_id() {
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    // Only a path starting with a drive letter and a colon qualifies; n of MAX_PATH or more means
    // the buffer was too small.
    if (n < 3 || n >= MAX_PATH || windows[1] != L':') return 0;
    const wchar_t root[4] = {windows[0], L':', L'\\', 0};
    // Removable and network drives also give 0.
    if (GetDriveTypeW(root) != DRIVE_FIXED) return 0;
    DWORD serial = 0;
    if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

uint32_t note_machine_id() {
    // The drive of the Windows folder does not change while the program runs.
    static const uint32_t id = read_machine_id();
    return id;
}

bool note_store_path(const NoteStore* store, const wchar_t* name, wchar_t out[kPathUnits]) {
    WideString joined;
    if (!joined.join_path(store->folder, name)) return false;
    text_copy_n(out, kPathUnits, joined.c_str());
    return true;
}

bool flush_note_file(const NoteStore* store, HANDLE file) {
    // Outside durable mode nothing is flushed and this always succeeds.
    return !store->durable || FlushFileBuffers(file) != 0;
}

bool note_read_at(HANDLE file, int64_t offset, void* data, int64_t length) {
    // A short read fails just as an error does.
    return file_seek(file, offset) && file_read(file, data, length) == length;
}

bool note_write_at(HANDLE file, int64_t offset, const void* data, int64_t length) {
    return file_seek(file, offset) && file_write(file, data, length) == length;
}

// Reads of up to a quarter of this size go through the window.
constexpr int64_t kNoteWindow = 256 * 1024;

bool read_note_bytes(NoteStore* store, int64_t offset, void* data, int64_t length) {
    // Bounds are checked against the store's known data size rather than the file's, so bytes past
    // it are never read.
    if (offset < 0 || length < 0 || offset + length > store->data_size) return false;
    if (store->window && offset >= store->window_start &&
        offset + length <= store->window_start + store->window_length) {
        std::memcpy(data, store->window + (offset - store->window_start), size_t(length));
        return true;
    }
    // Requests above 64 KiB read straight from the file and leave the window as it was.
    if (length > kNoteWindow / 4) return note_read_at(store->data_file.handle, offset, data, length);
    if (!store->window) {
        store->window = static_cast<uint8_t*>(std::malloc(kNoteWindow));
        // Without a buffer the read still goes ahead directly.
        if (!store->window) return note_read_at(store->data_file.handle, offset, data, length);
    }
    // The refill starts at offset: with data_size 100000 and offset 90000 it holds 10000 bytes.
    // Because offset plus length lies within data_size and length is at most 64 KiB, the fill
    // always covers the request.
    int64_t fill = store->data_size - offset;
    if (fill > kNoteWindow) fill = kNoteWindow;
    // The window is marked empty before the read, so a failed read leaves nothing stale.
    store->window_length = 0;
    if (!note_read_at(store->data_file.handle, offset, store->window, fill)) return false;
    store->window_start = offset;
    store->window_length = fill;
    std::memcpy(data, store->window, size_t(length));
    return true;
}

// The next read that would use the window goes to the file again.
void forget_note_window(NoteStore* store) { store->window_length = 0; }

// Writes bytes in place in the data file and into the window where it holds them.
static bool write_note_bytes(NoteStore* store, int64_t offset, const void* data, int64_t length) {
    // from and to bound the overlap of the write with the window; with no window its length is 0
    // and there is no overlap. For example, a window over 0 to 262144 and a 4-byte write at 0 copy
    // all 4 bytes into it.
    const int64_t from = offset > store->window_start ? offset : store->window_start;
    const int64_t to = offset + length < store->window_start + store->window_length
                           ? offset + length
                           : store->window_start + store->window_length;
    if (store->window && from < to)
        std::memcpy(store->window + (from - store->window_start), static_cast<const uint8_t*>(data) + (from - offset),
                    size_t(to - from));
    return note_write_at(store->data_file.handle, offset, data, length);
}

namespace {

// Opens an existing store file; a missing one leaves the handle closed and succeeds.
bool open_existing(const wchar_t* path, bool read_only, FileHandle* file, DWORD* error) {
    // A reader shares read, write and delete so a writer can open alongside it; a writer shares
    // only read, so a second writer gets a sharing violation.
    const DWORD access = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD share = read_only ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        // Any other failure is reported with its error code.
        return *error == ERROR_FILE_NOT_FOUND;
    }
    file->handle = h;
    return true;
}

bool create_store_file(const wchar_t* path, FileHandle* file) {
    // OPEN_ALWAYS opens the file if it already exists instead of failing.
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file->handle = h;
    return true;
}

// Returns false so callers can end with return fail_open(...).
bool fail_open(NoteStore* store, int status, DWORD error) {
    store->index_file.close();
    store->data_file.close();
    store->list.free_all();
    store->entries.free_all();
    store->status = status;
    store->last_error = error;
    return false;
}

// Reads a read-only store from the committed files of a compaction that a writer has
// not finished yet: those are the store's content now.
void choose_read_paths(NoteStore* store, wchar_t index_path[kPathUnits], wchar_t data_path[kPathUnits]) {
    wchar_t committed[kPathUnits], compacted[kPathUnits];
    // Without a committed index the normal names stay; the compacted data is used only when it
    // exists as well.
    if (!note_store_path(store, kNoteCommittedIndex, committed) || !path_exists(committed)) return;
    text_copy_n(index_path, kPathUnits, committed);
    if (note_store_path(store, kNoteCompactData, compacted) && path_exists(compacted))
        text_copy_n(data_path, kPathUnits, compacted);
}

}  // namespace

bool open_note_store(NoteStore* store, const NoteOpenOptions& options) {
    // Reopening an open store closes it first.
    close_note_store(store);
    store->damage = NoteDamage();
    store->skipped_notes = 0;
    store->read_only = options.read_only;
    store->durable = options.durable;
    store->last_error = 0;
    if (options.folder) {
        // A folder longer than kPathUnits fails rather than being cut short.
        if (text_length(options.folder) >= kPathUnits) return fail_open(store, kNoteNoFolder, ERROR_FILENAME_EXCED_RANGE);
        text_copy_n(store->folder, kPathUnits, options.folder);
    } else if (!notes_folder_path(store->folder)) {
        return fail_open(store, kNoteNoFolder, GetLastError());
    }
    if (options.read_only && !path_exists(store->folder)) {
        // No store yet: a reader sees an empty one and creates nothing.
        store->is_open = true;
        store->status = kNoteOpened;
        return true;
    }
    // A reader only needs the path to be a folder; a writer creates it along with any missing
    // parents.
    if (options.read_only ? !is_folder(store->folder) : !create_folder_tree(store->folder))
        return fail_open(store, kNoteNoFolder, GetLastError());
    wchar_t index_path[kPathUnits], data_path[kPathUnits];
    if (!note_store_path(store, kNoteIndexName, index_path) || !note_store_path(store, kNoteDataName, data_path))
        return fail_open(store, kNoteNoFolder, ERROR_FILENAME_EXCED_RANGE);
    if (!options.read_only) {
        // Another writer's work files are not leftovers: look for that writer first.
        DWORD error = 0;
        FileHandle probe;
        // Opening the index for writing fails with a sharing violation while another writer holds
        // it; readers do not block it, and a missing index succeeds here.
        if (!open_existing(index_path, false, &probe, &error))
            return fail_open(store, error == ERROR_SHARING_VIOLATION ? kNoteInUse : kNoteIoError, error);
        probe.close();
        // finish_interrupted_compaction runs before the store files are opened, and its failure
        // refuses the open.
        if (!finish_interrupted_compaction(store)) return fail_open(store, kNoteUnfinished, GetLastError());
    }
    // Readers take the committed compaction files in place of the normal ones when they exist.
    if (options.read_only) choose_read_paths(store, index_path, data_path);

    DWORD error = 0;
    // A missing file leaves its handle closed here; the steps below decide what that means.
    if (!open_existing(index_path, options.read_only, &store->index_file, &error) ||
        !open_existing(data_path, options.read_only, &store->data_file, &error))
        return fail_open(store, error == ERROR_SHARING_VIOLATION ? kNoteInUse : kNoteIoError, error);

    NoteScan scan;
    store->list.free_all();
    store->list_in_index_order = true;
    store->gone_items = 0;
    // The scan fills the note list in index order, along with the in-memory entry copy.
    if (!scan_note_files(store->index_file.handle, store->data_file.handle, &scan, &store->list, &store->entries))
        return fail_open(store, kNoteIoError, GetLastError());
    const bool damaged =
        note_scan_damaged(scan, store->index_file.is_open(), store->data_file.is_open(), &store->damage);
    // Without salvage, a damaged store is closed and find_good_backup is handed the damage record
    // before the open fails. With salvage, the bad entries are only counted as skipped.
    if (damaged && !options.salvage) {
        store->index_file.close();
        store->data_file.close();
        find_good_backup(store->folder, &store->damage);
        return fail_open(store, kNoteDamaged, ERROR_FILE_CORRUPT);
    }
    store->skipped_notes = scan.bad_entries;

    if (!options.read_only) {
        // A missing file is new: nothing else of the store can be lost by creating it.
        if ((!store->data_file.is_open() && !create_store_file(data_path, &store->data_file)) ||
            (!store->index_file.is_open() && !create_store_file(index_path, &store->index_file)))
            return fail_open(store, kNoteIoError, GetLastError());
        // A new or empty data file gets a zeroed dead-byte header, so records start at offset 4 or
        // later. A file of 1 to 3 bytes only reaches this point with salvage.
        if (scan.data_size < kNoteDataHeaderSize) {
            const uint8_t zero[kNoteDataHeaderSize] = {};
            if (!note_write_at(store->data_file.handle, 0, zero, kNoteDataHeaderSize) ||
                !flush_note_file(store, store->data_file.handle))
                return fail_open(store, kNoteIoError, GetLastError());
            scan.data_size = kNoteDataHeaderSize;
            scan.dead_bytes = 0;
        }
        // A damaged store opened anyway keeps its good generations untouched.
        if (options.rotate_backups && !damaged) rotate_note_backups(store);
    }
    // From here on, the scanned data size is where appends begin.
    store->entry_count = scan.entries;
    store->data_size = scan.data_size;
    store->dead_bytes = scan.dead_bytes;
    store->machine = note_machine_id();
    store->is_open = true;
    store->status = kNoteOpened;
    return true;
}

void close_note_store(NoteStore* store) {
    // Views are cleared before the handles close.
    if (store->views) store->views->clear();
    // Only a writer flushes, whether or not durable mode was on.
    if (store->is_open && !store->read_only) {
        FlushFileBuffers(store->data_file.handle);
        FlushFileBuffers(store->index_file.handle);
    }
    store->index_file.close();
    store->data_file.close();
    store->list.free_all();
    store->entries.free_all();
    std::free(store->window);
    store->window = nullptr;
    store->window_length = 0;
    store->gone_items = 0;
    store->entry_count = 0;
    store->data_size = 0;
    store->dead_bytes = 0;
    store->is_open = false;
}

bool read_note_entry(NoteStore* store, int index, NoteEntry* entry) {
    // Entries come from the in-memory copy, so no disk read happens.
    if (!store->is_open || index < 0 || index >= store->entry_count || index >= store->entries.count) return false;
    *entry = note_entry_from_value(store->entries[index]);
    return true;
}

bool write_note_entry(NoteStore* store, int index, const NoteEntry& entry) {
    // index may equal the current count, which adds one entry at the end; anything beyond is
    // refused. With 3 entries, index 3 writes bytes 24 to 31.
    if (index > store->entries.count || (index == store->entries.count && !store->entries.grow(1))) return false;
    uint8_t bytes[kNoteEntrySize];
    encode_note_entry(entry, bytes);
    // The entry goes to disk first, flushed in durable mode, and then to memory, so the copy never
    // holds an entry that was not written.
    if (!note_write_at(store->index_file.handle, int64_t(index) * kNoteEntrySize, bytes, kNoteEntrySize) ||
        !flush_note_file(store, store->index_file.handle))
        return false;
    if (index == store->entries.count) ++store->entries.count;
    store->entries[index] = note_entry_value(entry);
    return true;
}

// Returns the offset of the record's data, the record offset plus 34, or -1.
int64_t read_note_header(NoteStore* store, int index, NoteRecordHeader* header_out, uint16_t* flags_out) {
    NoteEntry entry;
    if (!read_note_entry(store, index, &entry) || entry.free) return -1;
    // flags_out is set even for a deleted entry, before the -1 below.
    if (flags_out) *flags_out = entry.flags;
    if (entry.deleted()) return -1;
    uint8_t bytes[kNoteHeaderSize];
    NoteRecordHeader header;
    // The header must be readable, 34 bytes in size and of a known type, and its data must end
    // within the data file.
    if (entry.offset + kNoteHeaderSize > uint64_t(store->data_size) ||
        !read_note_bytes(store, int64_t(entry.offset), bytes, kNoteHeaderSize) ||
        !decode_note_header(bytes, &header) || !note_record_fits(header, entry.offset, store->data_size))
        return -1;
    if (header_out) *header_out = header;
    return int64_t(entry.offset) + kNoteHeaderSize;
}

bool read_note_data(NoteStore* store, int index, NoteRecordHeader* header_out, uint8_t** data_out,
                    uint32_t* length_out, int64_t max_bytes) {
    *data_out = nullptr;
    *length_out = 0;
    NoteRecordHeader header;
    const int64_t at = read_note_header(store, index, &header, nullptr);
    if (at < 0) return false;
    uint32_t length = header.data_length;
    // A max_bytes below 0 means no limit.
    if (max_bytes >= 0 && int64_t(length) > max_bytes) length = uint32_t(max_bytes);
    // Two extra zero bytes make text data a terminated wide string: 10 bytes of text are followed
    // by zero data[10] and data[11], giving 5 characters and a terminator. A length of 0 gives a
    // 2-byte block.
    auto* data = static_cast<uint8_t*>(std::malloc(size_t(length) + 2));
    if (!data) return false;
    if (length && !read_note_bytes(store, at, data, length)) {
        std::free(data);
        return false;
    }
    data[length] = 0;
    data[length + 1] = 0;
    if (header_out) *header_out = header;
    *data_out = data;
    *length_out = length;
    return true;
}

// The record goes to the end of the data file and is complete (and flushed) before
// the entry points at it; a failed or interrupted append is unreachable space.
static bool append_record(NoteStore* store, const NoteRecordHeader& header, const void* data, uint64_t* offset_out) {
    // A record always starts at the known end of data and must end within the 48 bits of the
    // entry's offset field.
    const uint64_t offset = uint64_t(store->data_size);
    if (offset + kNoteHeaderSize + header.data_length > kNoteOffsetMask) return false;
    uint8_t small[4096];
    const size_t total = kNoteHeaderSize + size_t(header.data_length);
    bool ok;
    // Records of up to 4096 bytes in all go out in one write; larger ones go out as the header,
    // then the data at the following file position.
    if (total <= sizeof small) {
        encode_note_header(header, small);
        if (header.data_length) std::memcpy(small + kNoteHeaderSize, data, header.data_length);
        ok = note_write_at(store->data_file.handle, int64_t(offset), small, int64_t(total));
    } else {
        encode_note_header(header, small);
        ok = note_write_at(store->data_file.handle, int64_t(offset), small, kNoteHeaderSize) &&
             file_write(store->data_file.handle, data, header.data_length) == int64_t(header.data_length);
    }
    ok = ok && flush_note_file(store, store->data_file.handle);
    if (!ok) {
        // After a failure the known size moves past whatever reached the file, so the next append
        // never overlaps a partial record; those bytes are not added to the dead count.
        const int64_t size = file_size(store->data_file.handle);
        if (size > store->data_size) store->data_size = size;
        return false;
    }
    // Appends lie beyond the window, which never reaches past the data size at its last fill, so
    // the window needs no update.
    store->data_size = int64_t(offset + total);
    *offset_out = offset;
    return true;
}

static bool add_dead_bytes(NoteStore* store, uint64_t bytes) {
    const uint64_t dead = uint64_t(store->dead_bytes) + bytes;
    // The count saturates at 0xFFFFFFFF instead of wrapping around.
    store->dead_bytes = dead > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(dead);
    uint8_t head[kNoteDataHeaderSize];
    write_u32_le(head, store->dead_bytes);
    // The data header is rewritten in place and is not flushed here.
    return write_note_bytes(store, 0, head, kNoteDataHeaderSize);
}

int write_note_like(NoteStore* store, int index, int type, const void* data, uint32_t length,
                    const NoteRecordHeader* like) {
    // index -1 adds a new entry after the last one; 0 to entry_count-1 replaces that entry's
    // record.
    if (!store->is_open || store->read_only || index < -1 || index >= store->entry_count) return -1;
    if (type < kNoteText || type > kNoteFile || (length && !data)) return -1;
    if (index == -1 && store->entry_count >= INT32_MAX) return -1;
    NoteRecordHeader old_header;
    // Only a live, readable record that is being replaced is counted dead afterwards.
    const bool replaces = index >= 0 && read_note_header(store, index, &old_header, nullptr) >= 0;

    NoteRecordHeader header;
    // New notes default to white with the default-colour flag set, and both times are now.
    header.flags = kNoteDefaultColour;
    header.machine = store->machine;
    header.type = uint16_t(type);
    header.modified = file_time_value(now_file_time());
    header.created = header.modified;
    header.colour = kNoteWhite;
    header.data_length = length;
    if (replaces && !like) like = &old_header;
    // The template supplies creation time, flags and colour; modified, machine, type and length
    // always come from this call.
    if (like) {
        header.created = like->created;
        header.flags = like->flags;
        header.colour = like->colour;
    }
    uint64_t offset = 0;
    // The record goes first, then the entry, then the dead count: a crash after the append leaves
    // the old note in place, and a crash after the entry write leaves only the dead count short.
    if (!append_record(store, header, data, &offset)) return -1;
    // With 7 entries and index -1, the new note gets index 7, its entry is written at byte 56, and
    // entry_count becomes 8.
    const int new_index = index == -1 ? int(store->entry_count) : index;
    NoteEntry entry;
    entry.free = false;
    entry.offset = offset;
    if (!write_note_entry(store, new_index, entry)) return -1;
    if (replaces) add_dead_bytes(store, kNoteHeaderSize + uint64_t(old_header.data_length));
    // Cached views of this index are dropped.
    if (store->views) store->views->drop(new_index);

    // A new note's item is appended with the largest index, so index order holds; a replaced note
    // without a live item gets one at the end, which ends index order.
    int at = index == -1 ? -1 : find_note_item(store, new_index);
    if (index == -1) store->entry_count++;
    if (at < 0) {
        NoteListItem item{};
        item.index = uint32_t(new_index);
        item.match = -1;
        if (store->list.add(item)) at = store->list.count - 1;
        if (index != -1) store->list_in_index_order = false;
    }
    // If the list cannot grow, the note is stored but left out of the list.
    if (at >= 0) {
        set_note_item_time(store->list[at].created, header.created);
        set_note_item_time(store->list[at].modified, header.modified);
    }
    return new_index;
}

int write_note(NoteStore* store, int index, int type, const void* data, uint32_t length) {
    return write_note_like(store, index, type, data, length, nullptr);
}

bool delete_note(NoteStore* store, int index, bool free_entry) {
    if (store->read_only) return false;
    NoteEntry entry;
    if (!read_note_entry(store, index, &entry) || entry.free) return false;
    const bool was_live = !entry.deleted();
    // free_entry frees the entry whether it is live or already deleted; otherwise only a live
    // entry can be marked deleted.
    if (!was_live && !free_entry) return false;
    NoteRecordHeader header;
    // Dead bytes are added only for a live, readable record, so no record is counted twice.
    const bool readable = was_live && read_note_header(store, index, &header, nullptr) >= 0;
    NoteEntry changed = entry;
    if (free_entry) {
        changed.free = true;
    } else {
        changed.flags = uint16_t(entry.flags | kNoteEntryDeleted);
    }
    if (!write_note_entry(store, index, changed)) return false;
    if (readable) add_dead_bytes(store, kNoteHeaderSize + uint64_t(header.data_length));
    if (store->views) store->views->drop(index);
    const int at = find_note_item(store, index);
    if (at >= 0) {
        // The item is only flagged here; note_list packs it out later.
        store->list[at].flags |= kNoteItemGone;
        ++store->gone_items;
    }
    return true;
}

// Rewrites a record's header in place. Only the changed fields differ from what is
// on disk, so a torn write can mix old and new values of those fields but never
// damage the size, type or length.
static bool rewrite_header(NoteStore* store, int index, const NoteRecordHeader& header) {
    uint8_t bytes[kNoteHeaderSize];
    encode_note_header(header, bytes);
    // at is the data offset, so the record starts 34 bytes before it.
    const int64_t at = read_note_header(store, index, nullptr, nullptr);
    if (at < 0) return false;
    if (!write_note_bytes(store, at - kNoteHeaderSize, bytes, kNoteHeaderSize) ||
        !flush_note_file(store, store->data_file.handle))
        return false;
    // Views receive the new header instead of being dropped.
    if (store->views) store->views->update_header(index, header);
    return true;
}

bool set_note_colour(NoteStore* store, int index, bool use_default, uint32_t colour) {
    if (store->read_only) return false;
    NoteRecordHeader header;
    if (read_note_header(store, index, &header, nullptr) < 0) return false;
    // The default flag shows white but keeps the stored colour; an explicit colour keeps only its
    // low 24 bits, so 0xFF123456 becomes 0x123456.
    if (use_default) {
        header.flags |= kNoteDefaultColour;
    } else {
        header.flags = uint16_t(header.flags & ~kNoteDefaultColour);
        header.colour = colour & 0xFFFFFF;
    }
    return rewrite_header(store, index, header);
}

bool set_note_time(NoteStore* store, int index, uint64_t file_time, int which) {
    // which is 0 for the creation time and 1 for the modification time.
    if (store->read_only || (which != 0 && which != 1)) return false;
    NoteRecordHeader header;
    if (read_note_header(store, index, &header, nullptr) < 0) return false;
    (which == 0 ? header.created : header.modified) = file_time;
    if (!rewrite_header(store, index, header)) return false;
    const int at = find_note_item(store, index);
    // The list item is updated too, so a later sort sees the new time.
    if (at >= 0) set_note_item_time(which == 0 ? store->list[at].created : store->list[at].modified, file_time);
    return true;
}
