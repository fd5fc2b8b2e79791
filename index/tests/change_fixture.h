// Helpers of the watcher, applier and crawl tests: a data root in a scratch folder
// with one drive whose name index is built from a tree that stands for its volume
// (DriveIndex::disk_root), so that changes can be made on disk and followed.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/tests/support/test_support.h"
#include "index/changes/change_queue.h"
#include "index/changes/change_watcher.h"
#include "index/drives/data_root.h"
#include "index/names/name_build.h"
#include "index/names/name_lookup.h"
#include "index/names/name_maintenance.h"

namespace change_testing {

using testing_support::ScratchDir;

class WatchedTree {
public:
    ScratchDir dir;
    std::wstring tree;  // the folder that stands for the volume
    DataRoot root;
    DriveIndex* drive = nullptr;
    bool ready = false;

    // entries: relative paths, a trailing backslash makes a folder.
    explicit WatchedTree(const std::vector<std::wstring>& entries) {
        tree = dir.file(L"tree");
        CreateDirectoryW(tree.c_str(), nullptr);
        for (const std::wstring& e : entries) make(e);
        root.places.root_folder.assign(dir.file(L"Korvex.dat").c_str());
        install_change_hooks(&root);
        install_maintenance_hooks(&root.hooks);
        if (!root.choose_root()) return;
        std::wstring folder = std::wstring(root.root()) + L"\\drv-0000";
        CreateDirectoryW(folder.c_str(), nullptr);
        NameBuildOptions options;
        options.root_folder = tree.c_str();
        if (!build_name_index(options, folder.c_str())) return;
        drive = new DriveIndex;
        drive->folder_name.assign(L"drv-0000");
        drive->folder_path.assign(folder.c_str());
        drive->disk_root.assign(tree.c_str());
        drive->present = true;
        drive->index_names = true;
        drive->volume.letter = L'W';
        drive->volume.internal = true;
        if (!root.append_drive(drive)) {
            delete drive;
            drive = nullptr;
            return;
        }
        ready = open_drive_files(drive);
    }

    // Makes a file ("a\b.txt") or a folder ("a\") under the tree.
    bool make(const std::wstring& relative, const std::string& bytes = "x") {
        std::wstring path = tree + L"\\" + relative;
        if (!relative.empty() && relative.back() == L'\\') return CreateDirectoryW(path.c_str(), nullptr) != 0;
        return testing_support::write_file(path, bytes);
    }
    std::wstring path(const std::wstring& relative) const { return tree + L"\\" + relative; }

    // The record of a relative path in the index, or -1.
    int32_t record_of(const std::wstring& relative) {
        ScopedLock lock(&root.index_lock);
        std::wstring path = relative.empty() ? L"X:" : L"X:\\" + relative;
        return find_path(&drive->files, path.c_str());
    }

    // Every live record's path relative to the root ("a\\b.txt"), sorted.
    std::set<std::wstring> index_paths() {
        std::set<std::wstring> out;
        ScopedLock lock(&root.index_lock);
        HANDLE table = drive->files.record_table.handle, store = drive->files.name_store.handle;
        int64_t count = record_count(table);
        for (int32_t n = 1; n < count; ++n) {
            RecordSummary summary;
            if (!read_summary(table, n, false, &summary) || summary.deleted()) continue;
            wchar_t path[kPathUnits];
            if (full_path(n, table, store, path)) out.insert(upper(path + 3));
        }
        return out;
    }
    // Every entry under the tree, relative and sorted the same way.
    std::set<std::wstring> disk_paths() {
        std::set<std::wstring> out;
        list_disk(tree, L"", &out);
        return out;
    }

    // Polls the watcher until the queue holds at least n entries or about 5 s pass.
    int poll_until_queued(int n) {
        for (int i = 0; i < 500; ++i) {
            poll_watchers(&root, 10);
            if (queued_change_count(&root, drive) >= n) break;
        }
        return queued_change_count(&root, drive);
    }

private:
    static std::wstring upper(const std::wstring& s) {
        std::wstring u = s;
        for (wchar_t& c : u) c = to_upper_ascii(c);
        return u;
    }
    static void list_disk(const std::wstring& folder, const std::wstring& prefix, std::set<std::wstring>* out) {
        FileFinder finder;
        if (!finder.first((folder + L"\\*").c_str())) return;
        do {
            if (finder.is_dot_entry()) continue;
            std::wstring relative = prefix + finder.name();
            out->insert(upper(relative));
            if (finder.is_folder() && !finder.is_reparse_point())
                list_disk(folder + L"\\" + finder.name(), relative + L"\\", out);
        } while (finder.next());
    }
};

}  // namespace change_testing
