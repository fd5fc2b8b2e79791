// The folders a round changed (round_folders.h).
#include "index/changes/round_folders.h"

#include <windows.h>

#include <cstring>

#include "core/files.h"
#include "core/text.h"
#include "index/changes/change_queue.h"
#include "index/changes/path_keys.h"
#include "index/drives/drive_index.h"
#include "index/names/name_lookup.h"
#include "index/names/name_maintenance.h"

bool RoundFolders::add(const wchar_t* folder, int length) {
    uint64_t key = folded_path_key(folder, length);
    if (2 * (folders_.count + 1) > slots_.count) {
        int size = slots_.count ? 2 * slots_.count : 64;
        if (!slots_.reserve(size)) return false;
        slots_.count = size;
        for (int i = 0; i < size; ++i) slots_[i] = -1;
        for (int f = 0; f < folders_.count; ++f) {
            uint32_t s = uint32_t(folders_[f].key) & uint32_t(size - 1);
            while (slots_[int(s)] >= 0) s = (s + 1) & uint32_t(size - 1);
            slots_[int(s)] = f;
        }
    }
    uint32_t mask = uint32_t(slots_.count - 1);
    uint32_t s = uint32_t(key) & mask;
    for (; slots_[int(s)] >= 0; s = (s + 1) & mask) {
        const Folder& f = folders_[slots_[int(s)]];
        if (f.key == key && text_length(paths_.data + f.at) == length &&
            text_compare_n_nocase(paths_.data + f.at, folder, length) == 0)
            return true;
    }
    if (!paths_.reserve(paths_.count + length + 1)) return false;
    Folder f{key, paths_.count};
    std::memcpy(paths_.data + paths_.count, folder, sizeof(wchar_t) * size_t(length));
    paths_.data[paths_.count + length] = 0;
    if (!folders_.add(f)) return false;
    paths_.count += length + 1;
    slots_[int(s)] = folders_.count - 1;
    return true;
}

void RoundFolders::note(const ChangeEntry* e, int count) {
    for (int i = 0; i < count; ++i) {
        if (e[i].action == kChangeModified || e[i].action == 0) continue;
        int n = folder_part_length(e[i].path, e[i].length);
        // The root ("P:") is nobody's child. Without memory a folder's times stay as
        // they were until the next crawl.
        if (n > 2) add(e[i].path, n);
    }
}

void RoundFolders::refresh(DriveIndex* drive) {
    for (int f = 0; f < folders_.count; ++f) {
        int32_t record = find_record(drive, paths_.data + folders_[f].at);
        if (record <= 0) continue;
        // The record's own path, so that the refresh sees the name as the index has it.
        wchar_t index_path[kPathUnits], disk_path[kPathUnits];
        if (!full_path(record, drive->files.record_table.handle, drive->files.name_store.handle, index_path) ||
            !disk_path_of(drive, index_path, disk_path))
            continue;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // A folder gone since is left to its own removal or rename, which is queued.
        if (!GetFileAttributesExW(disk_path, GetFileExInfoStandard, &data) ||
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // A refresh that fails leaves the old times for the next crawl to mend.
        refresh_record(drive, record, disk_path, &data);
    }
}
