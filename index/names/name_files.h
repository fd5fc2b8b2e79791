// The files of one drive's name index and the seam where the caches of name
// maintenance plug into the readers.
//
// The file names and work names are in index/drive_files.h.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/files.h"
#include "index/drive_files.h"
#include "index/names/read_view.h"

// Hash group keys and entries.
constexpr int kGroupCount = 65536;
constexpr int64_t kGroupTableOffset = 4;
constexpr int64_t kFirstGroupOffset = kGroupTableOffset + 4 * int64_t(kGroupCount);  // 262,148
inline uint16_t hash_group_key(int32_t parent, uint32_t hash) {
    return uint16_t((uint32_t(parent) * 64u + (hash & 0x3Fu)) & 0xFFFFu);
}
// An entry as held in memory: byte 0 (low) = hash bits 16-23, bytes 1-3 = record.
inline uint32_t hash_group_entry(uint32_t hash, int32_t record) {
    return ((hash >> 16) & 0xFFu) | (uint32_t(record) << 8);
}
inline int32_t group_entry_record(uint32_t entry) { return int32_t(entry >> 8); }
inline uint8_t group_entry_hash_byte(uint32_t entry) { return uint8_t(entry & 0xFF); }

// Children list entries.
constexpr uint32_t kChildNumberMask = 0x3FFFFFFFu;
constexpr uint32_t kChildIsFolder = 0x40000000u;
constexpr uint32_t kChildRunStart = 0x80000000u;

// Groups of "file4.idx" changed in memory and not yet written back (name
// maintenance). Readers ask the cache first; a group it holds replaces the one in the
// file, even when empty.
class HashGroupCache {
public:
    virtual ~HashGroupCache() = default;
    // The group's entries (hash_group_entry form, ordered by hash byte) and true,
    // or false when the group is not cached.
    virtual bool find_group(uint16_t key, const uint32_t** entries, int* count) = 0;
};

// Children lists of "file5.idx" changed in memory and not yet written back.
class ChildListCache {
public:
    virtual ~ChildListCache() = default;
    // The folder's list (raw 32-bit entries, runs not expanded) and true, or false
    // when the folder's list is not cached.
    virtual bool find_list(int32_t folder, const uint32_t** entries, int* count) = 0;
};

// The open files of one drive's name index. Handles are opened read/write with read
// sharing and are never created here; a missing file leaves its handle closed.
class NameFiles {
public:
    FileHandle record_table;    // "file2.idx"
    FileHandle name_store;      // "file3.dat"
    FileHandle hash_index;      // "file4.idx"
    FileHandle children_index;  // "file5.idx"
    // Owned by name maintenance; null while nothing is cached.
    HashGroupCache* group_cache = nullptr;
    ChildListCache* list_cache = nullptr;
    // Views of the files that searches read record by record (record_cache.h in the
    // search engine), kept across searches while the files stay open.
    ReadView table_view;
    ReadView store_view;
    ReadView children_view;

    NameFiles() = default;
    NameFiles(const NameFiles&) = delete;
    NameFiles& operator=(const NameFiles&) = delete;
    virtual ~NameFiles() = default;

    // Opens each of the four files of the drive folder that is closed and exists.
    // True when all four are open.
    bool open(const wchar_t* drive_folder);
    // Closes the views and the files.
    void close();
    // Closes the views alone: before one of the files is closed to be replaced.
    void close_views();
    bool is_open() const {
        return record_table.is_open() && name_store.is_open() && hash_index.is_open() && children_index.is_open();
    }
};
