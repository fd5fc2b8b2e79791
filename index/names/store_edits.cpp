/*
 * Writes name records into the name store and keeps the dead-byte counts, the extension buckets,
 * the hash groups and the children lists in step with them. A record is rewritten in place when
 * its encoded length is unchanged. Otherwise it is appended at the end, and its old bytes count as
 * dead. The record bytes are written before its summary in the record table. Dead bytes go to the
 * caches' counter when the caches exist, else straight into the file's 4-byte little-endian
 * header. Hash groups and children lists are loaded into the caches on first use, then edited in
 * memory by link_record and unlink_record.
 */
#include "index/names/store_edits.h"

#include "core/files.h"
#include "index/byte_order.h"
#include "index/names/name_lookup.h"
#include "index/varint.h"

// A count of 0 or less means no list is stored, so it takes 0 bytes. When encode_varint fails (a
// negative result), 4 head bytes are assumed. With a one-byte head, count 3 gives 1 + 3 * 4 = 13
// bytes.
int64_t stored_list_bytes(int64_t count) {
    if (count <= 0) return 0;
    uint8_t head[4];
    int used = encode_varint(uint32_t(count), head);
    return (used < 0 ? 4 : used) + 4 * count;
}

int64_t read_dead_bytes(HANDLE file) {
    uint8_t bytes[4];
    // The count is the little-endian uint32 at offset 0, so a good read yields 0..0xFFFFFFFF and
    // -1 is left free to mean failure.
    if (!file_read_at(file, 0, bytes, 4)) return -1;
    return get_le32(bytes);
}

bool add_dead_bytes(HANDLE file, int64_t bytes) {
    // Zero or negative amounts succeed without touching the file.
    if (bytes <= 0) return true;
    int64_t dead = read_dead_bytes(file);
    if (dead < 0) return false;
    dead += bytes;
    // The sum saturates instead of wrapping: 0xFFFFFFF0 + 0x20 stays at 0xFFFFFFFF.
    if (dead > 0xFFFFFFFFLL) dead = 0xFFFFFFFFLL;
    uint8_t out[4];
    put_le32(out, uint32_t(dead));
    return file_write_at(file, 0, out, 4);
}

NameRecord record_from_view(const RecordView& view, const wchar_t* name) {
    NameRecord r;
    r.flags = view.flags;
    r.parent = view.parent;
    r.hash = view.hash;
    r.modified = view.modified;
    r.created = view.created;
    r.name_segment = view.name_segment;
    r.content_segment = view.content_segment;
    r.text_offset = view.text_offset;
    r.children_offset = view.children_offset;
    r.size = view.size;
    // Only the pointer is kept, so the caller's name must outlive any use of r.
    r.name = name;
    r.name_length = view.name_length;
    return r;
}

bool append_record(DriveIndex* drive, int32_t n, const NameRecord& record, RecordSummary* summary) {
    HANDLE store = drive->files.name_store.handle;
    uint8_t bytes[kMaxNameRecordBytes];
    int length = encode_name_record(record, bytes, int(sizeof bytes));
    int64_t end = file_size(store);
    // A negative length means the record did not fit the buffer. A store shorter than its header
    // cannot take records. The end must stay within int32, because summary->offset is an int32.
    if (length < 0 || end < kNameStoreHeaderBytes || end + length > 0x7FFFFFFFLL) return false;
    // The record first: a summary never points at bytes not yet written.
    if (!file_write_at(store, end, bytes, length)) return false;
    // The offset is the file end measured before the write, where the record bytes now begin.
    summary->offset = int32_t(end);
    return write_summary(drive->files.record_table.handle, n, *summary, false, false);
}

bool rewrite_record(DriveIndex* drive, int32_t n, const RecordView& old, const NameRecord& record,
                    RecordSummary* summary) {
    HANDLE store = drive->files.name_store.handle;
    uint8_t bytes[kMaxNameRecordBytes];
    int length = encode_name_record(record, bytes, int(sizeof bytes));
    if (length < 0) return false;
    // In place only with the same length and a position past the header. Anything else takes the
    // append path.
    if (length == old.record_length && old.record_pos >= kNameStoreHeaderBytes) {
        HANDLE table = drive->files.record_table.handle;
        summary->offset = int32_t(old.record_pos);
        // The record and its summary are two writes to two files. A record that loses
        // a segment must be waiting for a new one before the field is cleared: a
        // process killed in between then leaves it pending, never lost to the index.
        constexpr uint8_t kWaits = kSummaryNamePending | kSummaryContentPending;
        RecordSummary now;
        // If the current summary cannot be read, the marking is skipped and the rewrite goes
        // ahead.
        if ((summary->flags & kWaits) && read_summary(table, n, true, &now) &&
            !mark_waiting(table, n, now.flags, summary->flags & kWaits))
            return false;
        // The record is written before its summary, so the summary is updated only after the bytes
        // it describes are on disk.
        return file_write_at(store, old.record_pos, bytes, length) && write_summary(table, n, *summary, false, false);
    }
    if (!append_record(drive, n, record, summary)) return false;
    // The old bytes count as dead only once the append has succeeded.
    count_store_dead(drive, old.record_length);
    return true;
}

CachedList* cached_group(DriveIndex* drive, uint16_t key) {
    NameCaches* caches = name_caches(&drive->files, true);
    if (!caches) return nullptr;
    CachedList* group = caches->groups.find(key);
    if (group) return group;
    uint8_t bytes[4];
    int64_t offset = 0;
    GrowArray<uint32_t> entries(0, 16);
    // The hash index holds one 4-byte offset per key from kGroupTableOffset. If the read fails,
    // the offset stays 0, below kFirstGroupOffset, and the group starts empty.
    if (file_read_at(drive->files.hash_index.handle, kGroupTableOffset + 4 * int64_t(key), bytes, 4))
        offset = get_le32(bytes);
    // A group that cannot be read is begun anew; its old bytes are left where they are.
    if (offset < kFirstGroupOffset || !read_hash_group(&drive->files, key, &entries)) {
        offset = 0;
        entries.count = 0;
    }
    // The entry count and the file offset are kept beside the entries. An offset of 0 marks a
    // group with nothing stored.
    return caches->groups.add(key, entries.count, offset, entries.data, entries.count);
}

CachedList* cached_list(DriveIndex* drive, int32_t folder) {
    NameCaches* caches = name_caches(&drive->files, true);
    if (!caches) return nullptr;
    CachedList* list = caches->lists.find(folder);
    if (list) return list;
    RecordView view;
    if (!read_record(folder, drive->files.record_table.handle, drive->files.name_store.handle, &view) ||
        !view.is_folder())
        return nullptr;
    GrowArray<uint32_t> entries(0, 16);
    int64_t offset = view.children_offset;
    // Offsets below 4 fall inside the children index's dead-byte header, so no stored list exists
    // there.
    if (offset < 4 || !read_children_raw(&drive->files, folder, view, &entries)) {
        offset = 0;
        entries.count = 0;
    }
    return caches->lists.add(folder, entries.count, offset, entries.data, entries.count);
}

void link_record(DriveIndex* drive, int32_t n, int32_t parent, uint32_t hash, uint8_t record_flags,
                 const RecordSummary& summary) {
    // A negative bucket means the record belongs to none.
    int bucket = summary.bucket();
    if (bucket >= 0) bucket_add(&drive->buckets, bucket, n);
    if (CachedList* group = cached_group(drive, hash_group_key(parent, hash)))
        group_insert(group, hash_group_entry(hash, n));
    if (parent < 0) return;
    if (CachedList* list = cached_list(drive, parent))
        children_insert(list, uint32_t(n) | ((record_flags & kRecordFolder) ? kChildIsFolder : 0));
}

// Extension buckets are left as they are, and the record flags go unused.
void unlink_record(DriveIndex* drive, int32_t n, int32_t parent, uint32_t hash, uint8_t) {
    if (CachedList* group = cached_group(drive, hash_group_key(parent, hash))) group_remove(group, n);
    if (parent < 0) return;
    if (CachedList* list = cached_list(drive, parent)) children_remove(list, n);
}

void drop_children_list(DriveIndex* drive, int32_t folder, const RecordView& view) {
    NameCaches* caches = name_caches(&drive->files, true);
    if (!caches) return;
    int64_t dead = 0;
    if (CachedList* list = caches->lists.find(folder)) {
        // Only a list with stored bytes counts, sized by the entry count it had in the file, not
        // its current count in memory.
        if (list->file_offset > 0) dead = stored_list_bytes(list->file_count);
        caches->lists.remove(folder);
    } else if (view.children_offset >= 4) {
        GrowArray<uint32_t> entries;
        if (read_children_raw(&drive->files, folder, view, &entries)) dead = stored_list_bytes(entries.count);
    }
    // Dead bytes are held with the caches and not written to any file here.
    caches->lists.pending_dead += dead;
}

void count_store_dead(DriveIndex* drive, int64_t bytes) {
    NameCaches* caches = name_caches(&drive->files, true);
    if (caches)
        caches->store_dead += bytes;
    else
        add_dead_bytes(drive->files.name_store.handle, bytes);
}

bool mark_waiting(HANDLE record_table, int32_t n, uint8_t flags, uint8_t waits) {
    // If every waiting bit is already set, nothing is written.
    if ((flags & waits) == waits) return true;
    RecordSummary s;
    // The summary carries only the flags, the old ones kept and the waiting bits added.
    s.flags = uint8_t(flags | waits);
    return write_summary(record_table, n, s, true, false);
}
