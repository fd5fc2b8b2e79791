// flush_groups and flush_lists: the modified-group and modified-list caches written
// back into "file4.idx" and "file5.idx".
//
// A list that still fits the bytes of its old version is written over it (the rest
// counts dead); a larger one goes to the end of the file and only then is its
// pointer (the group-table entry, or the folder's children field) switched to it,
// so that a write cut short leaves the old version in use. The caches live in memory
// only: after an unclean end the hash and children indexes are rebuilt from the
// name store (repair_name_links), which also covers an in-place write that a kill
// tore.
#include <cstdlib>

#include "core/files.h"
#include "core/text.h"
#include "index/byte_order.h"
#include "index/drives/drive_hooks.h"
#include "index/names/name_caches.h"
#include "index/names/name_maintenance.h"
#include "index/names/store_edits.h"
#include "index/varint.h"

namespace {

// The stored form of a list: varint count, then the entries.
bool encode_list(const CachedList& list, ByteBuffer* out, int* length) {
    int64_t bytes = stored_list_bytes(list.count);
    if (bytes > 0x7FFFFFFF || !out->set_capacity(int(bytes > 0 ? bytes : 1))) return false;
    int used = encode_varint(uint32_t(list.count), out->data);
    if (used < 0) return false;
    for (int i = 0; i < list.count; ++i) put_le32(out->data + used + 4 * i, list.entries[i]);
    *length = int(bytes);
    return true;
}

// Where the list's pointer lives and how it is switched.
using PointTo = bool (*)(DriveIndex* drive, int32_t key, int64_t offset);

bool point_group(DriveIndex* drive, int32_t key, int64_t offset) {
    uint8_t bytes[4];
    put_le32(bytes, uint32_t(offset));
    return file_write_at(drive->files.hash_index.handle, kGroupTableOffset + 4 * int64_t(key), bytes, 4);
}

bool point_list(DriveIndex* drive, int32_t folder, int64_t offset) {
    RecordView view;
    if (!read_record(folder, drive->files.record_table.handle, drive->files.name_store.handle, &view) ||
        view.children_pos < 0)
        return false;
    return write_field32(drive->files.name_store.handle, view.children_pos, offset > 0 ? int32_t(offset) : -1);
}

// Writes one list back; true when its file version now matches the cache.
bool write_back(DriveIndex* drive, HANDLE file, CachedList* list, PointTo point, int64_t* end, int64_t* dead) {
    int64_t old_bytes = list->file_offset > 0 ? stored_list_bytes(list->file_count) : 0;
    int64_t offset = 0;
    if (list->count > 0) {
        ByteBuffer bytes;
        int length = 0;
        if (!encode_list(*list, &bytes, &length)) return false;
        if (list->file_offset > 0 && length <= old_bytes) {
            if (!file_write_at(file, list->file_offset, bytes.data, length)) return false;
            offset = list->file_offset;
            *dead += old_bytes - length;
        } else {
            if (*end + length > 0x7FFFFFFFLL || !file_write_at(file, *end, bytes.data, length)) return false;
            offset = *end;
            *end += length;
            *dead += old_bytes;
        }
    } else {
        *dead += old_bytes;
    }
    if (offset != list->file_offset && !point(drive, list->key, offset)) {
        // A folder that is gone keeps nothing to point from: its list is dead.
        if (point == point_list) {
            *dead += offset > 0 ? stored_list_bytes(list->count) : 0;
            list->count = 0;
            offset = 0;
        } else {
            return false;
        }
    }
    list->file_offset = offset;
    list->file_count = list->count;
    list->changed = false;
    return true;
}

bool flush_table(DriveIndex* drive, CachedListTable* table, HANDLE file, PointTo point, bool release) {
    int64_t end = file_size(file);
    if (end < 4) return false;
    int64_t dead = table->pending_dead;
    bool ok = true;
    for (int i = 0; i < table->count; ++i) {
        CachedList* list = &table->items[i];
        if (!list->changed) continue;
        if (!write_back(drive, file, list, point, &end, &dead)) ok = false;
    }
    if (add_dead_bytes(file, dead))
        table->pending_dead = 0;
    else
        ok = false;
    // Lists written back leave; those that failed stay for the next flush.
    if (release) table->keep_changed();
    return ok;
}

void drop_if_empty(DriveIndex* drive) {
    NameCaches* caches = name_caches(&drive->files, false);
    if (caches && caches->groups.count == 0 && caches->lists.count == 0 && caches->groups.pending_dead == 0 &&
        caches->lists.pending_dead == 0 && caches->store_dead == 0)
        drop_name_caches(&drive->files);
}

}  // namespace

bool flush_groups(DriveIndex* drive, bool release) {
    NameCaches* caches = drive ? name_caches(&drive->files, false) : nullptr;
    if (!caches) return true;
    if (!drive->files.hash_index.is_open()) return false;
    bool ok = flush_table(drive, &caches->groups, drive->files.hash_index.handle, point_group, release);
    if (release) drop_if_empty(drive);
    return ok;
}

bool flush_lists(DriveIndex* drive, bool release) {
    NameCaches* caches = drive ? name_caches(&drive->files, false) : nullptr;
    if (!caches) return true;
    if (!drive->files.children_index.is_open() || !drive->files.name_store.is_open()) return false;
    bool ok = flush_table(drive, &caches->lists, drive->files.children_index.handle, point_list, release);
    if (release) drop_if_empty(drive);
    return ok;
}

bool flush_store_dead(DriveIndex* drive) {
    NameCaches* caches = drive ? name_caches(&drive->files, false) : nullptr;
    if (!caches || caches->store_dead == 0) return true;
    if (!drive->files.name_store.is_open() || !add_dead_bytes(drive->files.name_store.handle, caches->store_dead))
        return false;
    caches->store_dead = 0;
    return true;
}

bool flush_name_caches(DriveIndex* drive, bool release) {
    bool store = flush_store_dead(drive);
    bool groups = flush_groups(drive, release);
    bool lists = flush_lists(drive, release);
    return store && groups && lists;
}

void free_name_caches(DriveIndex* drive) {
    if (drive) drop_name_caches(&drive->files);
}

bool name_caches_dirty(const DriveIndex* drive) {
    auto* caches = static_cast<NameCaches*>(drive->files.group_cache);
    if (!caches) return false;
    for (int i = 0; i < caches->groups.count; ++i)
        if (caches->groups.items[i].changed) return true;
    for (int i = 0; i < caches->lists.count; ++i)
        if (caches->lists.items[i].changed) return true;
    return caches->groups.pending_dead > 0 || caches->lists.pending_dead > 0 || caches->store_dead > 0;
}

namespace {

void flush_caches_hook(DataRoot*, DriveIndex* drive) {
    if (drive->files.is_open()) flush_name_caches(drive, true);
}
void free_caches_hook(DataRoot*, DriveIndex* drive) { free_name_caches(drive); }

void repair_hook(DriveIndex* drive) { repair_name_links(drive, nullptr); }

}  // namespace

void install_maintenance_hooks(DriveHooks* hooks) {
    hooks->flush_caches = flush_caches_hook;
    hooks->free_caches = free_caches_hook;
    hooks->repair_name_links = repair_hook;
}
