// Paths and look-ups over a drive's name index: full paths from record numbers,
// record numbers from names and paths, hash groups and children lists.
//
// Every function here consults the maintenance caches of NameFiles first (when set)
// and treats damaged or unreadable data as absent.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "index/names/name_files.h"
#include "index/names/name_records.h"

// The most folders full_path goes through between the root and a record.
constexpr int kMaxPathDepth = 100;

// Builds "X:\...\name" of record n into buffer (kPathUnits units). Fails with more
// than 100 folders between the root and the record, on a cycle, on an unreadable
// record and when the path does not fit in 259 units.
// first_is_folder and first_view (optional) receive record n's folder flag and view.
bool full_path(int32_t n, HANDLE record_table, HANDLE name_store, wchar_t* buffer, bool* first_is_folder = nullptr,
               RecordView* first_view = nullptr);

// full_path over any source of records (a page cache, for one): read gets record
// n's view and name (kPathUnits units, terminated) and returns false when the record
// is absent or unreadable.
using RecordNameReader = bool (*)(void* context, int32_t n, RecordView* view, wchar_t* name);
bool full_path_from(RecordNameReader read, void* context, int32_t n, wchar_t* buffer, bool* first_is_folder = nullptr,
                    RecordView* first_view = nullptr);

// The entries of one hash group (hash_group_entry form): from the group cache when it
// holds the group, else from "file4.idx". False when the group cannot be read; an
// absent group gives true and no entries.
bool read_hash_group(NameFiles* files, uint16_t key, GrowArray<uint32_t>* entries);

// The child of parent (-1: the root's level) with this name, ignoring the case of
// a-z; -1 when absent. count -1 means up to the terminator.
int32_t find_child(NameFiles* files, int32_t parent, const wchar_t* name, int count = -1);

// Looks a path up component by component from the root. The drive letter is ignored
// ("C:\a" and "D:\a" find the same record). Returns the last component's record
// number, -1 when a component is missing and -2 when the path cannot be copied
// (empty or longer than 259 units). With along, the record numbers found on the way
// (the root first) are appended to it.
int32_t find_path(NameFiles* files, const wchar_t* path, GrowArray<int32_t>* along = nullptr);

// The one decoder of a raw children list (runs not expanded; format in
// name_records.h): from the list cache of files when it holds the folder, else a
// varint count and that many 4-byte entries read through read at the view's children
// offset (read copies up to length bytes of "file5.idx" and returns the count
// copied, short at the end, or -1). A folder without a list gives true and no
// entries; a list that does not lie completely inside the file gives false.
using ChildListReader = int (*)(void* context, int64_t offset, uint8_t* out, int length);
bool decode_children_list(ChildListReader read, void* context, NameFiles* files, int32_t folder,
                          const RecordView& view, GrowArray<uint32_t>* entries);
// decode_children_list over the children index handle of files.
bool read_children_raw(NameFiles* files, int32_t folder, const RecordView& view, GrowArray<uint32_t>* entries);

// The children of a folder with runs expanded: each entry is a record number with
// kChildIsFolder set for a folder (bit 31 clear). False for a damaged list (a run
// that does not ascend or keep its folder bit, a run at the end, a number beyond the
// record table).
bool read_children(NameFiles* files, int32_t folder, const RecordView& view, GrowArray<uint32_t>* children);
// The same, reading the folder's record first.
bool read_children_of(NameFiles* files, int32_t folder, GrowArray<uint32_t>* children);
