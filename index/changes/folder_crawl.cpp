// The folder crawl (folder_crawl.h).
#include "index/changes/folder_crawl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/reachable_names.h"
#include "core/text.h"
#include "index/changes/change_queue.h"
#include "index/drives/data_root.h"
#include "index/names/name_lookup.h"
#include "index/names/name_maintenance.h"
#include "index/names/name_records.h"
#include "index/words/segment_build.h"

namespace {

// The order in which the index finds names: a-z compared as A-Z, nothing else folded.
int folded_order(const ListedEntry& a, const ListedEntry& b) {
    int n = a.length < b.length ? a.length : b.length;
    for (int i = 0; i < n; ++i) {
        wchar_t x = to_upper_ascii(a.name[i]), y = to_upper_ascii(b.name[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.length - b.length;
}

bool same_name(const ListedEntry& a, const ListedEntry& b) {
    return a.length == b.length && std::memcmp(a.name, b.name, sizeof(wchar_t) * size_t(a.length)) == 0;
}

bool data_differs(const ListedEntry& disk, const ListedEntry& indexed) {
    return (!disk.folder && disk.size != indexed.size) || disk.modified != indexed.modified ||
           disk.created != indexed.created;
}

// Folded name, then the exact name, kind and data: entries of one name that the two
// sides share come out in the same order on both.
bool entry_before(const ListedEntry& a, const ListedEntry& b) {
    int order = folded_order(a, b);
    if (order != 0) return order < 0;
    for (int i = 0; i < a.length; ++i)
        if (a.name[i] != b.name[i]) return a.name[i] < b.name[i];
    if (a.folder != b.folder) return a.folder;
    if (a.size != b.size) return a.size < b.size;
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.created < b.created;
}

void sort_entries(ListedEntry* e, int count) { std::sort(e, e + count, entry_before); }

// One side of a comparison. The names live one after another in one buffer, so that
// a folder of any size costs a few allocations, not one per entry.
struct Listing {
    GrowArray<ListedEntry> entries{0, 256};
    GrowArray<wchar_t> names{0, 0};

    bool add(const wchar_t* name, int length, ListedEntry e) {
        if (names.count + length + 1 > names.capacity) {
            int want = names.capacity * 2 > names.count + length + 1 ? names.capacity * 2 : names.count + length + 4096;
            if (!names.reserve(want)) return false;
        }
        e.name_at = names.count;
        e.name = nullptr;
        e.length = length;
        e.paired = false;
        std::memcpy(names.data + names.count, name, sizeof(wchar_t) * size_t(length));
        names.data[names.count + length] = 0;
        names.count += length + 1;
        return entries.add(e);
    }
    // Once every entry is in: the names at their final place.
    void seal() {
        for (int i = 0; i < entries.count; ++i) entries[i].name = names.data + entries[i].name_at;
    }
};

uint64_t stored(const FILETIME& t) { return stored_time(t); }

int64_t ticks_now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

void tell(const CrawlOptions& o, int problem, const wchar_t* path, DWORD error) {
    if (o.on_problem) o.on_problem(o.problem_context, problem, path, error);
}

// Lists folder\* into out. -1 when the folder cannot be listed (gone or unreadable),
// else the entries listed. Entries that no path can name (a separator in the name, a
// full path that would not fit) are passed over, as the full build passes them over,
// and told.
int list_disk_folder(const wchar_t* folder, const CrawlOptions& o, Listing* out, int64_t* since_yield,
                     int64_t* passed_over) {
    WideString pattern;
    if (!pattern.join_path(folder, L"*")) return -1;
    int folder_length = text_length(folder);
    if (folder_length > 0 && folder[folder_length - 1] == L'\\') --folder_length;
    FileFinder finder;
    if (!finder.first(pattern.c_str())) {
        // An empty drive root has not even "." to list.
        DWORD error = GetLastError();
        bool empty = error == ERROR_FILE_NOT_FOUND && is_folder(folder);
        SetLastError(error);
        return empty ? 0 : -1;
    }
    int count = 0;
    do {
        if (finder.is_dot_entry()) continue;
        const wchar_t* name = finder.name();
        int length = text_length(name);
        if (length < 1 || length > kMaxNameLength || folder_length + 1 + length > kMaxPathLength ||
            !name_is_reachable(name)) {
            ++*passed_over;
            wchar_t shown[kPathUnits * 2];
            _snwprintf(shown, kPathUnits * 2, L"%.*ls\\%.259ls", folder_length, folder, name);
            shown[kPathUnits * 2 - 1] = 0;
            tell(o, kCrawlPassedOver, shown, 0);
            continue;
        }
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
    out->seal();
    return count;
}

// Reads of one index file through a window of its bytes. The children of a folder
// lie close together in the record table and the name store (the full build writes a
// folder's files one after another), so one read serves many of them. Used only while
// nothing is written, so the window never goes stale.
class WindowReader {
public:
    WindowReader(HANDLE file, uint8_t* buffer, int capacity) : file_(file), buffer_(buffer), capacity_(capacity) {}

    // Up to length bytes at offset into out: the count copied (short at the end of the
    // file), -1 on a read error.
    int read(int64_t offset, uint8_t* out, int length) {
        bool inside = offset >= start_ && offset <= start_ + filled_;
        if (!inside || (offset + length > start_ + filled_ && !at_end_)) {
            int got = read_span(file_, offset, buffer_, capacity_);
            if (got < 0) {
                filled_ = 0;
                return -1;
            }
            start_ = offset;
            filled_ = got;
            at_end_ = got < capacity_;
        }
        int64_t available = start_ + filled_ - offset;
        int n = available < length ? int(available) : length;
        std::memcpy(out, buffer_ + (offset - start_), size_t(n));
        return n;
    }

private:
    HANDLE file_;
    uint8_t* buffer_;
    int capacity_;
    int64_t start_ = 0;
    int filled_ = 0;
    bool at_end_ = false;
};

constexpr int kTableWindowBytes = 4096;
constexpr int kStoreWindowBytes = 16384;

// A child's record and name through the windows; false for a deleted, unusable or
// damaged record (deleted says which).
bool read_child(WindowReader* table, WindowReader* store, int32_t n, RecordView* view, wchar_t* name,
                bool* deleted) {
    *deleted = false;
    uint8_t summary_bytes[kSummaryBytes];
    if (table->read(int64_t(n) * kSummaryBytes, summary_bytes, kSummaryBytes) != kSummaryBytes) return false;
    RecordSummary summary = decode_summary(summary_bytes);
    if (summary.deleted()) {
        *deleted = true;
        return false;
    }
    if (!summary.usable() || summary.offset < kNameStoreHeaderBytes) return false;
    uint8_t bytes[kMaxNameRecordBytes];
    int got = store->read(summary.offset, bytes, int(sizeof bytes));
    return got > 0 && parse_record(bytes, got, summary.offset, view, name);
}

// The folder's children as the index holds them. Unreadable children go to broken.
bool list_index_children(DriveIndex* drive, int32_t folder, Listing* out, GrowArray<int32_t>* broken) {
    GrowArray<uint32_t> children(0, 256);
    if (!list_children(drive, folder, &children)) return false;
    // In record order the reads of the table and the store move forward.
    std::sort(children.data, children.data + children.count,
              [](uint32_t a, uint32_t b) { return (a & kChildNumberMask) < (b & kChildNumberMask); });
    uint8_t table_window[kTableWindowBytes];
    GrowArray<uint8_t> store_window(kStoreWindowBytes, 0);
    if (store_window.capacity < kStoreWindowBytes) return false;
    WindowReader table(drive->files.record_table.handle, table_window, kTableWindowBytes);
    WindowReader store(drive->files.name_store.handle, store_window.data, kStoreWindowBytes);
    for (int i = 0; i < children.count; ++i) {
        int32_t n = int32_t(children[i] & kChildNumberMask);
        RecordView view;
        wchar_t name[kPathUnits];
        bool deleted = false;
        if (!read_child(&table, &store, n, &view, name, &deleted)) {
            // A deleted record still listed is left to the list's next rewrite.
            if (!deleted) broken->add(n);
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
    out->seal();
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

void changed(const CrawlOptions& o, int kind, const wchar_t* path) {
    if (o.on_change) o.on_change(o.change_context, kind, path);
}

void count_removal(DriveIndex* drive, int32_t record, const CrawlOptions& o, CrawlStats* stats,
                   const wchar_t* path) {
    if (delete_record(drive, record, true)) {
        ++stats->removed;
        changed(o, kCrawlDelete, path);
        return;
    }
    ++stats->failed;
    tell(o, kCrawlRemoveFailed, path, GetLastError());
}

// Applies the decisions of one folder's comparison. subfolders gets the folders to
// crawl next.
void apply_decisions(DriveIndex* drive, int32_t folder, const wchar_t* disk_path, const Listing& disk,
                     const Listing& indexed, const GrowArray<CrawlDecision>& decisions, const CrawlOptions& o,
                     CrawlStats* stats, GrowArray<int32_t>* subfolders) {
    for (int k = 0; k < decisions.count; ++k) {
        const CrawlDecision& d = decisions[k];
        const ListedEntry* on_disk = d.disk >= 0 ? &disk.entries[d.disk] : nullptr;
        const ListedEntry* in_index = d.indexed >= 0 ? &indexed.entries[d.indexed] : nullptr;
        int32_t record = in_index ? in_index->record : -1;
        if (d.action == kCrawlKeep) {
            if (on_disk->folder && !on_disk->reparse) subfolders->add(record);
            continue;
        }
        // A listed name fits its path (longer ones were left out); a child's name is
        // shown with its folder's path when it does not.
        WideString child;
        if (!child.join_path(disk_path, on_disk ? on_disk->name : in_index->name)) child.assign(disk_path);
        if (d.action == kCrawlDelete || d.action == kCrawlReplace) count_removal(drive, record, o, stats, child.c_str());
        if (d.action == kCrawlDelete) continue;
        if (d.action == kCrawlAdd || d.action == kCrawlReplace) {
            record = -1;
            if (!add_listed_entry(drive, folder, on_disk->name, on_disk->length, on_disk->data, &record)) {
                ++stats->failed;
                tell(o, kCrawlAddFailed, child.c_str(), GetLastError());
                continue;
            }
            ++stats->added;
            changed(o, kCrawlAdd, child.c_str());
        } else if (d.action == kCrawlRefresh) {
            if (refresh_record(drive, record, child.c_str(), &on_disk->data)) {
                ++stats->changed;
                changed(o, kCrawlRefresh, child.c_str());
            } else {
                ++stats->failed;
                tell(o, kCrawlRefreshFailed, child.c_str(), GetLastError());
            }
        }
        if (on_disk->folder && !on_disk->reparse && record >= 0) subfolders->add(record);
    }
}

// Lists one folder and brings its children in the index in line with the disk.
// subfolders gets the folders to crawl next.
void crawl_folder(DriveIndex* drive, int32_t folder, const CrawlOptions& o, CrawlStats* stats,
                  GrowArray<int32_t>* subfolders, int64_t* since_yield) {
    int64_t t0 = ticks_now();
    wchar_t index_path[kPathUnits], disk_path[kPathUnits];
    if (!full_path(folder, drive->files.record_table.handle, drive->files.name_store.handle, index_path) ||
        !disk_path_of(drive, index_path, disk_path)) {
        ++stats->unreadable;
        tell(o, kCrawlIndexDamaged, folder == 0 ? L"(the drive root)" : L"(a folder whose path cannot be read)", 0);
        stats->index_ticks += ticks_now() - t0;
        return;
    }
    int64_t t1 = ticks_now();
    stats->index_ticks += t1 - t0;
    Listing disk, indexed;
    GrowArray<int32_t> broken(0, 4);
    int64_t passed_over = 0;
    int listed = list_disk_folder(disk_path, o, &disk, since_yield, &passed_over);
    DWORD list_error = listed < 0 ? GetLastError() : 0;
    int64_t t2 = ticks_now();
    stats->listing_ticks += t2 - t1;
    if (listed < 0) {
        // A folder that is gone takes its subtree with it; one that cannot be listed
        // (no access, a device error) keeps what the index knows.
        DWORD attributes = GetFileAttributesW(disk_path);
        DWORD error = GetLastError();
        if (folder != 0 && attributes == INVALID_FILE_ATTRIBUTES &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            count_removal(drive, folder, o, stats, disk_path);
        } else {
            ++stats->unreadable;
            tell(o, kCrawlListFailed, disk_path, list_error);
        }
        return;
    }
    ++stats->folders;
    stats->entries += listed + passed_over;
    stats->passed_over += passed_over;
    bool read = list_index_children(drive, folder, &indexed, &broken);
    int64_t t3 = ticks_now();
    stats->index_ticks += t3 - t2;
    if (!read) {
        ++stats->unreadable;
        tell(o, kCrawlIndexDamaged, disk_path, 0);
        return;
    }
    for (int i = 0; i < broken.count; ++i) count_removal(drive, broken[i], o, stats, disk_path);
    GrowArray<CrawlDecision> decisions(0, 256);
    compare_folder(disk.entries.data, disk.entries.count, indexed.entries.data, indexed.entries.count, &decisions);
    int64_t t4 = ticks_now();
    stats->compare_ticks += t4 - t3;
    apply_decisions(drive, folder, disk_path, disk, indexed, decisions, o, stats, subfolders);
    stats->apply_ticks += ticks_now() - t4;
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
    for (int i = 0; i < disk_count; ++i) disk[i].paired = false;
    for (int j = 0; j < indexed_count; ++j) indexed[j].paired = false;
    int i = 0, j = 0;
    while (i < disk_count || j < indexed_count) {
        int order = i >= disk_count ? 1 : j >= indexed_count ? -1 : folded_order(disk[i], indexed[j]);
        if (order < 0) {
            if (!out->add({kCrawlAdd, i++, -1})) return -1;
            continue;
        }
        if (order > 0) {
            if (!out->add({kCrawlDelete, -1, j++})) return -1;
            continue;
        }
        // The run of names equal but for case on each side (almost always one each).
        int i_end = i + 1, j_end = j + 1;
        while (i_end < disk_count && folded_order(disk[i_end], disk[i]) == 0) ++i_end;
        while (j_end < indexed_count && folded_order(indexed[j_end], indexed[j]) == 0) ++j_end;
        for (int pass = 0; pass < 3; ++pass) {
            for (int a = i; a < i_end; ++a) {
                if (disk[a].paired) continue;
                for (int b = j; b < j_end; ++b) {
                    if (indexed[b].paired) continue;
                    bool exact = same_name(disk[a], indexed[b]);
                    bool fits = pass == 0   ? exact && disk[a].folder == indexed[b].folder && !data_differs(disk[a], indexed[b])
                                : pass == 1 ? exact
                                            : true;
                    if (!fits) continue;
                    disk[a].paired = indexed[b].paired = true;
                    int action = disk[a].folder != indexed[b].folder                     ? kCrawlReplace
                                 : !exact || data_differs(disk[a], indexed[b]) ? kCrawlRefresh
                                                                                         : kCrawlKeep;
                    if (!out->add({action, a, b})) return -1;
                    break;
                }
            }
        }
        for (int b = j; b < j_end; ++b)
            if (!indexed[b].paired && !out->add({kCrawlDelete, -1, b})) return -1;
        for (int a = i; a < i_end; ++a)
            if (!disk[a].paired && !out->add({kCrawlAdd, a, -1})) return -1;
        i = i_end;
        j = j_end;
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
        {
            // A folder emptied on disk deletes many records of a few segments.
            SegmentEditScope edits(drive);
            crawl_folder(drive, folder, o, stats, &subfolders, &since_yield);
        }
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
    CrawlOptions quiet = options;
    quiet.stop_event = nullptr;
    quiet.pause_event = nullptr;
    for (int steps = 0;; ++steps) {
        if (steps % kCrawlStopCheckSteps == 0 && check_stop(options.stop_event, options.pause_event)) return false;
        int step = crawl_step(root, drive, urgent, quiet);
        if (step == kCrawlDone) return true;
        if (step < 0) return false;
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
