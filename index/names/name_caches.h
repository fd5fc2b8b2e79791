// The modified-group cache of "file4.idx" and the modified-list cache of
// "file5.idx": the hash groups and children lists that name maintenance changed,
// held in memory until they are flushed (cache_flush.cpp), and consulted by every
// reader through the seams of NameFiles (find_group, find_list) before the files.
//
// Each cached list remembers where its old version lies in the file (offset and
// entry count; offset 0: none) so that the flush can write it back in place when it
// still fits, and count the bytes it leaves behind as dead.
//
// Children lists are kept raw (run-coded, name_records.h); the helpers here add and
// remove single records without expanding the runs.
#pragma once

#include <cstdint>

#include "index/names/name_files.h"

struct CachedList {
    int32_t key;            // group key, or folder record number
    int32_t file_count;     // entries of the old version in the file
    int64_t file_offset;    // the old version's offset in the file, 0 when none
    uint32_t* entries;      // hash_group_entry form, or raw children entries
    int count;
    int capacity;
    bool changed;
};

// A table of cached lists by key (open addressing over the item array).
class CachedListTable {
public:
    CachedList* items = nullptr;
    int count = 0;
    // Bytes of old versions that became dead without a write back (deleted folders'
    // lists); added to the file's dead-byte count at the next flush.
    int64_t pending_dead = 0;

    CachedListTable() = default;
    CachedListTable(const CachedListTable&) = delete;
    CachedListTable& operator=(const CachedListTable&) = delete;
    virtual ~CachedListTable() { clear(); }

    CachedList* find(int32_t key);
    // Adds a list with a copy of its file entries; null when memory is short.
    CachedList* add(int32_t key, int32_t file_count, int64_t file_offset, const uint32_t* entries, int entry_count);
    // Removes the list (its memory freed).
    void remove(int32_t key);
    void clear();
    // Frees every list that is not changed (one pass, whatever the count).
    void keep_changed();
    bool dirty() const { return count > 0 || pending_dead > 0; }

private:
    bool rehash(int slots);
    int slot_of(int32_t key) const;
    int32_t* slots_ = nullptr;   // item index + 1, 0 when empty
    int slot_count_ = 0;
    int capacity_ = 0;
};

// The record numbers of the folders changes happened in last, by index path: a
// burst of changes in one folder looks the folder up once. A hit is only a hint: the
// caller checks the record before it trusts it.
class FolderPathCache {
public:
    static constexpr int kSlots = 16;
    // The folder's record for the path ("X:\a\b", case ignored), or -1.
    int32_t find(const wchar_t* path, int length) const;
    void remember(const wchar_t* path, int length, int32_t record);
    void forget_all() { used_ = 0; }

private:
    wchar_t paths_[kSlots][260];
    int lengths_[kSlots];
    int32_t records_[kSlots];
    int used_ = 0;
    int next_ = 0;
};

// The cache of a drive, plugged into its NameFiles while it exists.
class NameCaches : public HashGroupCache, public ChildListCache {
public:
    CachedListTable groups;
    CachedListTable lists;
    FolderPathCache folders;
    // Dead bytes of the name store not yet in its header.
    int64_t store_dead = 0;

    bool find_group(uint16_t key, const uint32_t** entries, int* count) override;
    bool find_list(int32_t folder, const uint32_t** entries, int* count) override;
};

// The caches of the files, created (and plugged in) on first use; null when memory
// is short.
NameCaches* name_caches(NameFiles* files, bool create);
// Unplugs and frees the caches.
void drop_name_caches(NameFiles* files);

// Entries of one cached list.
bool list_reserve(CachedList* list, int count);
// A hash group entry inserted after the entries with a hash byte not above its own;
// nothing changes when the record is there already.
bool group_insert(CachedList* group, uint32_t entry);
// Removes the record's entry; false when it is not in the group.
bool group_remove(CachedList* group, int32_t record);
// A child (number with kChildIsFolder for a folder) appended to a raw children list,
// extending a run at its end when it follows it; nothing changes when it is listed.
bool children_insert(CachedList* list, uint32_t child);
// Removes a child from a raw list, splitting a run that covers it; false when it is
// not listed.
bool children_remove(CachedList* list, int32_t record);
// Where a record stands in a raw list: true when listed (folder bit in *entry).
bool children_contains(const CachedList* list, int32_t record, uint32_t* entry = nullptr);
