// Helpers of the name maintenance and merge tests: a TestDrive whose tree stands
// for the volume root, paths on disk by their relative names, and the consistency
// check every change must pass (every live record reachable and found by its path,
// the children walk equal to the tree on disk).
#pragma once

#include <windows.h>

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "index/names/name_caches.h"
#include "index/names/name_maintenance.h"
#include "index/tests/segment_fixture.h"

namespace maintenance_testing {

using segment_testing::TestDrive;

inline void root_at_tree(TestDrive* t) { t->drive.disk_root.assign(t->tree.c_str()); }

inline std::wstring on_disk(TestDrive& t, const std::wstring& relative) { return t.tree + L"\\" + relative; }

inline bool make_file(TestDrive& t, const std::wstring& relative, const std::string& bytes = "x") {
    return testing_support::write_file(on_disk(t, relative), bytes);
}

// Relative paths ("\a\b") of the tree on disk, folders included.
inline void disk_walk(const std::wstring& folder, const std::wstring& relative, std::set<std::wstring>* out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        out->insert(relative + L"\\" + name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            disk_walk(folder + L"\\" + name, relative + L"\\" + name, out);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Relative paths reached from the root through the children lists (caches first).
inline bool index_walk(DriveIndex* drive, int32_t folder, std::set<std::wstring>* out) {
    GrowArray<uint32_t> children;
    if (!list_children(drive, folder, &children)) return false;
    for (int i = 0; i < children.count; ++i) {
        int32_t n = int32_t(children[i] & kChildNumberMask);
        wchar_t path[kPathUnits];
        if (!full_path(n, drive->files.record_table.handle, drive->files.name_store.handle, path)) return false;
        if (!out->insert(std::wstring(path + 2)).second) return false;  // listed twice
        if ((children[i] & kChildIsFolder) && !index_walk(drive, n, out)) return false;
    }
    return true;
}

// The index agrees with the tree on disk and with itself.
inline void expect_consistent(TestDrive& t) {
    std::set<std::wstring> disk, index;
    disk_walk(t.tree, L"", &disk);
    ASSERT_TRUE(index_walk(&t.drive, 0, &index));
    EXPECT_EQ(disk, index);
    int64_t count = record_count(t.table());
    for (int32_t n = 0; n < count; ++n) {
        RecordSummary summary;
        ASSERT_TRUE(read_summary(t.table(), n, false, &summary));
        if (summary.deleted()) continue;
        wchar_t path[kPathUnits];
        ASSERT_TRUE(full_path(n, t.table(), t.store(), path)) << n;
        EXPECT_EQ(n, find_path(&t.drive.files, path)) << path;
    }
}

}  // namespace maintenance_testing
