/*
 * Keeps in-memory copies of hash groups and children lists until they are flushed. Each
 * CachedListTable holds its lists in a dense item array, reached through an open-addressing slot
 * array that stores item index + 1. NameCaches holds two such tables and a small ring of recent
 * folder paths, and it is plugged into NameFiles through group_cache and list_cache, so find_group
 * and find_list answer from the cached copy. Edits go through insert_at and remove_at, which set
 * changed, and keep_changed later frees every list without it. Children lists stay run-coded: an
 * entry with kChildRunStart followed by another entry stands for every number from the first to
 * the second.
 */
#include "index/names/name_caches.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace {

// Multiplies by a fixed constant and folds the high bits down so nearby keys spread over the
// slots. slot_of masks the result, which needs slot_count_ to be a power of two: 0, 128 and
// doublings of it.
uint32_t mix(int32_t key) {
    uint32_t h = uint32_t(key) * 0x9E3779B1u;
    return h ^ (h >> 15);
}

}  // namespace

// Linear probing returns the slot that holds key, or the first empty slot reached; -1 only when
// there are no slots. The loop ends because add keeps at most half the slots filled.
int CachedListTable::slot_of(int32_t key) const {
    if (slot_count_ == 0) return -1;
    uint32_t mask = uint32_t(slot_count_ - 1);
    for (uint32_t i = mix(key) & mask;; i = (i + 1) & mask) {
        int32_t at = slots_[i];
        if (at == 0 || items[at - 1].key == key) return int(i);
    }
}

CachedList* CachedListTable::find(int32_t key) {
    int slot = slot_of(key);
    if (slot < 0 || slots_[slot] == 0) return nullptr;
    return &items[slots_[slot] - 1];
}

// Allocates a zeroed slot array and enters every item again as index + 1. When calloc fails, the
// old slots stay in place and false is returned.
bool CachedListTable::rehash(int slots) {
    auto* fresh = static_cast<int32_t*>(std::calloc(size_t(slots), sizeof(int32_t)));
    if (!fresh) return false;
    std::free(slots_);
    slots_ = fresh;
    slot_count_ = slots;
    for (int i = 0; i < count; ++i) slots_[slot_of(items[i].key)] = i + 1;
    return true;
}

CachedList* CachedListTable::add(int32_t key, int32_t file_count, int64_t file_offset, const uint32_t* entries,
                                 int entry_count) {
    // A key already present returns null and leaves the table as it was.
    if (find(key)) return nullptr;
    if (count == capacity_) {
        // Capacity goes to 64 first, then doubles.
        int grown = capacity_ < 64 ? 64 : capacity_ * 2;
        auto* more = static_cast<CachedList*>(std::realloc(items, sizeof(CachedList) * size_t(grown)));
        if (!more) return nullptr;
        items = more;
        capacity_ = grown;
    }
    // Keeps the slots at most half full. With 64 items and 128 slots, 2 * 65 = 130 > 128, so the
    // slots grow to 256 before the 65th item goes in.
    if (2 * (count + 1) > slot_count_ && !rehash(slot_count_ < 128 ? 128 : slot_count_ * 2)) return nullptr;
    CachedList list{key, file_count, file_offset, nullptr, 0, 0, false};
    // Four spare entries let the first few inserts run without a realloc. changed starts false
    // because the copy matches the file.
    if (!list_reserve(&list, entry_count + 4)) return nullptr;
    if (entry_count > 0) std::memcpy(list.entries, entries, sizeof(uint32_t) * size_t(entry_count));
    list.count = entry_count;
    items[count] = list;
    // The slot is looked up only now, because the rehash above may have moved every key.
    slots_[slot_of(key)] = count + 1;
    ++count;
    return &items[count - 1];
}

// The last item is moved into the hole. Both the item order and any pointer into items change, so
// the slots are built again.
void CachedListTable::remove(int32_t key) {
    CachedList* list = find(key);
    if (!list) return;
    int at = int(list - items);
    std::free(list->entries);
    items[at] = items[count - 1];
    --count;
    // A table holds a few thousand lists at most between flushes: building the slots
    // again is simpler than deleting from an open-addressing table.
    rehash(slot_count_);
}

// Compacts in place and keeps the changed lists in their order. The unchanged lists' entries are
// freed, and the slots are rebuilt at the same size.
void CachedListTable::keep_changed() {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (items[i].changed)
            items[kept++] = items[i];
        else
            std::free(items[i].entries);
    }
    count = kept;
    rehash(slot_count_);
}

// Frees every list, resets pending_dead too, and leaves the table as new.
void CachedListTable::clear() {
    for (int i = 0; i < count; ++i) std::free(items[i].entries);
    std::free(items);
    std::free(slots_);
    items = nullptr;
    slots_ = nullptr;
    count = capacity_ = slot_count_ = 0;
    pending_dead = 0;
}

// Scans at most kSlots paths. It compares lengths first, then the text without case.
int32_t FolderPathCache::find(const wchar_t* path, int length) const {
    for (int i = 0; i < used_; ++i)
        if (lengths_[i] == length && text_compare_n_nocase(paths_[i], path, length) == 0) return records_[i];
    return -1;
}

// Lengths outside 1..259 are ignored, since a slot holds 260 wide characters. The path is copied
// without a terminator, and lengths_ gives its extent.
void FolderPathCache::remember(const wchar_t* path, int length, int32_t record) {
    if (length < 1 || length >= 260) return;
    for (int i = 0; i < used_; ++i)
        if (lengths_[i] == length && text_compare_n_nocase(paths_[i], path, length) == 0) {
            records_[i] = record;
            return;
        }
    // Free slots fill first, then slots are overwritten in turn. After 16 paths next_ is 0, so the
    // oldest slot goes first.
    int slot = used_ < kSlots ? used_++ : next_;
    next_ = (slot + 1) % kSlots;
    std::memcpy(paths_[slot], path, sizeof(wchar_t) * size_t(length));
    lengths_[slot] = length;
    records_[slot] = record;
}

bool NameCaches::find_group(uint16_t key, const uint32_t** entries, int* count) {
    CachedList* list = groups.find(key);
    if (!list) return false;
    *entries = list->entries;
    *count = list->count;
    return true;
}

bool NameCaches::find_list(int32_t folder, const uint32_t** entries, int* count) {
    CachedList* list = lists.find(folder);
    if (!list) return false;
    *entries = list->entries;
    *count = list->count;
    return true;
}

// One object serves as both caches, and only group_cache is read back. With create false, the
// result is null when no cache exists.
NameCaches* name_caches(NameFiles* files, bool create) {
    auto* caches = static_cast<NameCaches*>(files->group_cache);
    if (caches || !create) return caches;
    caches = new NameCaches;
    files->group_cache = caches;
    files->list_cache = caches;
    return caches;
}

// Both pointers are cleared before the delete, so NameFiles never keeps a freed cache.
void drop_name_caches(NameFiles* files) {
    auto* caches = static_cast<NameCaches*>(files->group_cache);
    files->group_cache = nullptr;
    files->list_cache = nullptr;
    delete caches;
}

// Grows by half plus 8, or to count if that is more. A capacity of 8 asked for 9 becomes 8 + 4 + 8
// = 20.
bool list_reserve(CachedList* list, int count) {
    if (count <= list->capacity) return true;
    int grown = list->capacity + list->capacity / 2 + 8;
    if (grown < count) grown = count;
    auto* more = static_cast<uint32_t*>(std::realloc(list->entries, sizeof(uint32_t) * size_t(grown)));
    if (!more) return false;
    list->entries = more;
    list->capacity = grown;
    return true;
}

// at may be 0..count. The tail is shifted right by one to open the gap.
static bool insert_at(CachedList* list, int at, uint32_t entry) {
    if (!list_reserve(list, list->count + 1)) return false;
    std::memmove(list->entries + at + 1, list->entries + at, sizeof(uint32_t) * size_t(list->count - at));
    list->entries[at] = entry;
    ++list->count;
    list->changed = true;
    return true;
}

static void remove_at(CachedList* list, int at, int how_many) {
    std::memmove(list->entries + at, list->entries + at + how_many,
                 sizeof(uint32_t) * size_t(list->count - at - how_many));
    list->count -= how_many;
    list->changed = true;
}

// Entries stay ordered by hash byte, and a new entry goes before the first one with a greater
// byte. Bytes 3,5,5,9 with a new 5 give position 3, after the equal ones. A record already listed
// returns true with no change.
bool group_insert(CachedList* group, uint32_t entry) {
    int32_t record = group_entry_record(entry);
    int at = group->count;
    for (int i = 0; i < group->count; ++i) {
        if (group_entry_record(group->entries[i]) == record) return true;
        if (at == group->count && group_entry_hash_byte(group->entries[i]) > group_entry_hash_byte(entry)) at = i;
    }
    return insert_at(group, at, entry);
}

bool group_remove(CachedList* group, int32_t record) {
    for (int i = 0; i < group->count; ++i)
        if (group_entry_record(group->entries[i]) == record) {
            remove_at(group, i, 1);
            return true;
        }
    return false;
}

namespace {

// Position of the entry (or run start) that covers record; -1 when none. *last gets
// the run's last number.
int covering(const CachedList* list, int32_t record, uint32_t* last) {
    // A run start that is the list's last entry counts as a single number. The second entry of a
    // run is skipped together with its start.
    uint32_t r = uint32_t(record);
    for (int i = 0; i < list->count; ++i) {
        uint32_t entry = list->entries[i];
        uint32_t first = entry & kChildNumberMask;
        uint32_t end = first;
        bool run = (entry & kChildRunStart) && i + 1 < list->count;
        if (run) end = list->entries[i + 1] & kChildNumberMask;
        if (r >= first && r <= end) {
            *last = end;
            return i;
        }
        if (run) ++i;
    }
    return -1;
}

// The entries of the numbers first..last of one kind: none, one, or a run of two.
int piece(uint32_t first, uint32_t last, uint32_t folder_bit, uint32_t out[2]) {
    // first > last also covers a piece emptied by the removal at either end of a run.
    if (first > last) return 0;
    if (first == last) {
        out[0] = first | folder_bit;
        return 1;
    }
    out[0] = first | folder_bit | kChildRunStart;
    out[1] = last | folder_bit;
    return 2;
}

}  // namespace

bool children_contains(const CachedList* list, int32_t record, uint32_t* entry) {
    uint32_t last = 0;
    int at = covering(list, record, &last);
    if (at < 0) return false;
    // The covering entry carries the folder bit for its whole run.
    if (entry) *entry = uint32_t(record) | (list->entries[at] & kChildIsFolder);
    return true;
}

bool children_insert(CachedList* list, uint32_t child) {
    uint32_t number = child & kChildNumberMask;
    uint32_t folder_bit = child & kChildIsFolder;
    // Only an exact successor with the same folder bit extends the final run, so anything else is
    // appended as its own entry.
    if (children_contains(list, int32_t(number))) return true;
    if (list->count > 0) {
        uint32_t last = list->entries[list->count - 1];
        if ((last & kChildNumberMask) + 1 == number && (last & kChildIsFolder) == folder_bit) {
            // The last entry ends a run: it moves on; else it starts a run of two.
            if (list->count >= 2 && (list->entries[list->count - 2] & kChildRunStart)) {
                // [7|start, 8] with 9 added becomes [7|start, 9]. The run start bit is stripped
                // because the entry ends the run.
                list->entries[list->count - 1] = child & ~kChildRunStart;
                list->changed = true;
                return true;
            }
            // A single last entry becomes a run start: [7] with 8 added becomes [7|start, 8].
            list->entries[list->count - 1] = last | kChildRunStart;
            return insert_at(list, list->count, number | folder_bit);
        }
    }
    return insert_at(list, list->count, number | folder_bit);
}

bool children_remove(CachedList* list, int32_t record) {
    uint32_t last = 0;
    int at = covering(list, record, &last);
    if (at < 0) return false;
    uint32_t entry = list->entries[at];
    uint32_t first = entry & kChildNumberMask;
    uint32_t folder_bit = entry & kChildIsFolder;
    int old_entries = (entry & kChildRunStart) && at + 1 < list->count ? 2 : 1;
    uint32_t pieces[4];
    // The left part ends one below record. Removing 12 from the run 10..14 gives 10..11 and then
    // 13..14, so two entries become four.
    int n = piece(first, uint32_t(record) - 1, folder_bit, pieces);
    // When record equals first there is no left part. For first 0, record - 1 would wrap to the
    // largest number, so n is forced to 0 rather than relying on piece.
    if (uint32_t(record) == first) n = 0;
    n += piece(uint32_t(record) + 1, last, folder_bit, pieces + n);
    // The old entries go first, then the pieces are inserted in order at the same position.
    remove_at(list, at, old_entries);
    for (int i = 0; i < n; ++i)
        if (!insert_at(list, at + i, pieces[i])) return false;
    list->changed = true;
    return true;
}
