// The folder crawl (folder_crawl.h).
#include "index/changes/folder_crawl.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/changes/change_queue.h"
#include "index/drives/data_root.h"
#include "index/names/name_lookup.h"
#include "index/names/name_maintenance.h"
#include "index/names/name_records.h"

namespace {

// The order in which the index finds names: a-z compared as A-Z, nothing else folded.
int name_order(const ListedEntry& a, const ListedEntry& b) {
    int n = a.length < b.length ? a.length : b.length;
    for (int i = 0; i < n; ++i) {
        wchar_t x = to_upper_ascii(a.name[i]), y = to_upper_ascii(b.name[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.length - b.length;
}

void sort_entries(ListedEntry* e, int count) {
    std::sort(e, e + count, [](const ListedEntry& a, const ListedEntry& b) { return name_order(a, b) < 0; });
}

// Owns the names of one side's entries.
struct Listing {
    GrowArray<ListedEntry> entries{0, 64};
    virtual ~Listing() {
        for (int i = 0; i < entries.count; ++i) std::free(entries[i].name);
    }
    bool add(const wchar_t* name, int length, ListedEntry e) {
        e.name = text_dup_n(name, length);
        e.length = length;
        if (!e.name) return false;
        if (entries.add(e)) return true;
        std::free(e.name);
        return false;
    }
};

uint64_t stored(const FILETIME& t) { return stored_time(t); }

// Lists folder\* into out. -1 when the folder cannot be listed (gone or unreadable),
// else the entries listed. Entries whose full path would not fit are left out, as the
// full build leaves them out.
int list_disk_folder(const wchar_t* folder, const CrawlOptions& o, Listing* out, int64_t* since_yield) {
    WideString pattern;
    if (!pattern.join_path(folder, L"*")) return -1;
    int folder_length = text_length(folder);
    if (folder_length > 0 && folder[folder_length - 1] == L'\\') --folder_length;
    FileFinder finder;
    if (!finder.first(pattern.c_str())) {
        // An empty drive root has not even "." to list.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND && is_folder(folder) ? 0 : -1;
    }
    int count = 0;
    do {
        if (finder.is_dot_entry()) continue;
        const wchar_t* name = finder.name();
        int length = text_length(name);
        if (length < 1 || length > kMaxNameLength || folder_length + 1 + length > kMaxPathLength) continue;
        if (o.background_pacing && ++*since_yield >= kCrawlYieldEvery) {
            *since_yield = 0;
            Sleep(1);
        }
        const WIN32_FIND_DATAW& d = finder.data;
        ListedEntry e{};
        e.folder = finder.is_folder();
        e.reparse = finder.is_reparse_point();
        e.size = e.folder ? 0 : finder.size();
        e.modified = stored(d.ftLastWriteTime);
        e.created = stored(d.ftCreationTime);
        e.record = -1;
        e.data.dwFileAttributes = d.dwFileAttributes;
        e.data.ftCreationTime = d.ftCreationTime;
        e.data.ftLastAccessTime = d.ftLastAccessTime;
        e.data.ftLastWriteTime = d.ftLastWriteTime;
        e.data.nFileSizeHigh = d.nFileSizeHigh;
        e.data.nFileSizeLow = d.nFileSizeLow;
        if (!out->add(name, length, e)) return -1;
        ++count;
    } while (finder.next());
    return count;
}

// The folder's children as the index holds them. Unreadable children go to broken.
bool list_index_children(DriveIndex* drive, int32_t folder, Listing* out, GrowArray<int32_t>* broken) {
    GrowArray<uint32_t> children(0, 64);
    if (!list_children(drive, folder, &children)) return false;
    HANDLE table = drive->files.record_table.handle, store = drive->files.name_store.handle;
    for (int i = 0; i < children.count; ++i) {
        int32_t n = int32_t(children[i] & kChildNumberMask);
        RecordView view;
        wchar_t name[kPathUnits];
        if (!read_record_with_name(n, table, store, &view, name)) {
            broken->add(n);
            continue;
        }
        ListedEntry e{};
        e.folder = view.is_folder();
        e.size = e.folder ? 0 : view.size;
        e.modified = view.modified;
        e.created = view.created;
        e.record = n;
        if (!out->add(name, view.name_length, e)) return false;
    }
    return true;
}

// A small generator seeded from the tick count: each crawl takes another road.
uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

void push_shuffled(CrawlStack* stack, GrowArray<int32_t>* folders) {
    uint32_t state = uint32_t(tick64()) ^ uint32_t(folders->count * 2654435761u);
    for (int i = folders->count - 1; i > 0; --i) {
        int j = int(next_random(&state) % uint32_t(i + 1));
        std::swap(folders->data[i], folders->data[j]);
    }
    for (int i = 0; i < folders->count; ++i) stack->folders.add(folders->data[i]);
}

bool data_differs(const ListedEntry& disk, const ListedEntry& indexed) {
    return (!disk.folder && disk.size != indexed.size) || disk.modified != indexed.modified ||
           disk.created != indexed.created;
}

// Lists one folder and brings its children in the index in line with the disk.
// subfolders gets the folders to crawl next.
void crawl_folder(DriveIndex* drive, int32_t folder, const CrawlOptions& o, CrawlStats* stats,
                  GrowArray<int32_t>* subfolders, int64_t* since_yield) {
    wchar_t index_path[kPathUnits], disk_path[kPathUnits];
    if (!full_path(folder, drive->files.record_table.handle, drive->files.name_store.handle, index_path) ||
        !disk_path_of(drive, index_path, disk_path)) {
        ++stats->unreadable;
        return;
    }
    Listing disk, indexed;
    GrowArray<int32_t> broken(0, 4);
    int listed = list_disk_folder(disk_path, o, &disk, since_yield);
    if (listed < 0) {
        // A folder that is gone takes its subtree with it; one that cannot be listed
        // (no access, a device error) keeps what the index knows.
        DWORD attributes = GetFileAttributesW(disk_path);
        if (folder != 0 && attributes == INVALID_FILE_ATTRIBUTES &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
            if (delete_record(drive, folder, true))
                ++stats->removed;
            else
                ++stats->failed;
        } else {
            ++stats->unreadable;
        }
        return;
    }
    ++stats->folders;
    stats->entries += listed;
    if (!list_index_children(drive, folder, &indexed, &broken)) {
        ++stats->unreadable;
        return;
    }
    for (int i = 0; i < broken.count; ++i) {
        if (delete_record(drive, broken[i], true))
            ++stats->removed;
        else
            ++stats->failed;
    }
    GrowArray<CrawlDecision> decisions(0, 16);
    compare_folder(disk.entries.data, disk.entries.count, indexed.entries.data, indexed.entries.count, &decisions);
    for (int k = 0; k < decisions.count; ++k) {
        const CrawlDecision& d = decisions[k];
        const ListedEntry* on_disk = d.disk >= 0 ? &disk.entries[d.disk] : nullptr;
        const ListedEntry* in_index = d.indexed >= 0 ? &indexed.entries[d.indexed] : nullptr;
        wchar_t child[kPathUnits];
        if (on_disk) {
            WideString joined;
            if (!joined.join_path(disk_path, on_disk->name)) continue;
            text_copy_n(child, kPathUnits, joined.c_str());
        }
        if (d.action == kCrawlDelete || d.action == kCrawlReplace) {
            if (delete_record(drive, in_index->record, true))
                ++stats->removed;
            else
                ++stats->failed;
        }
        int32_t record = in_index ? in_index->record : -1;
        if (d.action == kCrawlAdd || d.action == kCrawlReplace) {
            bool is_new = false;
            record = -1;
            if (add_path(drive, child, false, &is_new, &record)) {
                if (is_new) ++stats->added;
            } else {
                ++stats->failed;
                continue;
            }
        } else if (d.action == kCrawlRefresh) {
            if (refresh_record(drive, record, child, &on_disk->data))
                ++stats->changed;
            else
                ++stats->failed;
        }
        if (on_disk && on_disk->folder && !on_disk->reparse && record >= 0) subfolders->add(record);
    }
}

void end_normal_crawl(DriveIndex* drive) {
    drive->last_crawl_start = 0;
    drive->crawl_interval = kCrawlIntervalMs;
    drive->update_now = false;
    std::free(drive->visited.data);
    drive->visited.data = nullptr;
    drive->visited.byte_count = drive->visited.capacity = 0;
}

}  // namespace

int compare_folder(ListedEntry* disk, int disk_count, ListedEntry* indexed, int indexed_count,
                   GrowArray<CrawlDecision>* out) {
    out->count = 0;
    sort_entries(disk, disk_count);
    sort_entries(indexed, indexed_count);
    int i = 0, j = 0;
    while (i < disk_count || j < indexed_count) {
        int order = i >= disk_count ? 1 : j >= indexed_count ? -1 : name_order(disk[i], indexed[j]);
        CrawlDecision d{kCrawlKeep, -1, -1};
        if (order < 0) {
            d = {kCrawlAdd, i++, -1};
        } else if (order > 0) {
            d = {kCrawlDelete, -1, j++};
        } else {
            const ListedEntry& a = disk[i];
            const ListedEntry& b = indexed[j];
            int action = a.folder != b.folder ? kCrawlReplace : data_differs(a, b) ? kCrawlRefresh : kCrawlKeep;
            d = {action, i++, j++};
        }
        if (!out->add(d)) return -1;
    }
    return out->count;
}

bool push_urgent_folder(DriveIndex* drive, int32_t folder) {
    if (folder < 0) return false;
    CrawlStack& stack = drive->urgent_crawl;
    for (int i = 0; i < stack.folders.count; ++i)
        if (stack.folders[i] == folder) return true;
    return stack.folders.add(folder);
}

int crawl_step(DataRoot* root, DriveIndex* drive, bool urgent, const CrawlOptions& o) {
    AbortableLock lock(o.stop_event, o.pause_event, &root->index_lock);
    if (lock.stopped) return kCrawlStopped;
    if (!drive->files_open()) return kCrawlFailed;
    CrawlStats local;
    CrawlStats* stats = o.stats ? o.stats : &local;
    CrawlStack& stack = urgent ? drive->urgent_crawl : drive->normal_crawl;
    if (stack.folders.capacity - stack.folders.count > kCrawlShrinkSlack) stack.folders.shrink();
    if (stack.folders.count == 0) {
        if (urgent) return kCrawlDone;
        if (drive->visited.data) std::memset(drive->visited.data, 0, size_t(drive->visited.byte_count));
        drive->last_crawl_start = tick64();
        if (!stack.folders.add(0)) return kCrawlFailed;
    }
    int32_t folder = stack.folders[--stack.folders.count];
    stack.current = folder;
    // The normal crawl visits a folder once; an urgent one goes where it was sent.
    if (urgent || !drive->visited.get(folder)) {
        GrowArray<int32_t> subfolders(0, 64);
        int64_t since_yield = 0;
        int64_t changes_before = stats->added + stats->removed + stats->changed;
        crawl_folder(drive, folder, o, stats, &subfolders, &since_yield);
        if (stats->added + stats->removed + stats->changed != changes_before) stack.changed = true;
        push_shuffled(&stack, &subfolders);
        drive->visited.set(folder, true, kVisitedGrowBytes);
    }
    stack.current = -1;
    if (stack.folders.count > 0) return kCrawlMore;
    if (!urgent) end_normal_crawl(drive);
    return kCrawlDone;
}

bool crawl_all(DataRoot* root, DriveIndex* drive, bool urgent, const CrawlOptions& options) {
    for (;;) {
        int step = crawl_step(root, drive, urgent, options);
        if (step == kCrawlDone) return true;
        if (step < 0) return false;
        if (check_stop(options.stop_event, nullptr)) return false;
    }
}

int queue_folder_contents(DataRoot* root, DriveIndex* drive, const wchar_t* folder) {
    WideString pattern;
    if (!pattern.join_path(folder, L"*")) return 0;
    FileFinder finder;
    if (!finder.first(pattern.c_str())) return 0;
    int queued = 0, since_yield = 0;
    do {
        if (finder.is_dot_entry()) continue;
        WideString path;
        if (!path.join_path(folder, finder.name())) continue;
        if (root->root()[0] && path_is_within(path.c_str(), root->root())) continue;
        {
            ScopedLock lock(&root->drive_list_lock);
            if (append_change(drive, kChangeAdded, path.c_str(), path.length, tick64())) ++queued;
        }
        if (++since_yield >= kCrawlYieldEvery) {
            since_yield = 0;
            Sleep(1);
        }
    } while (finder.next());
    return queued;
}
