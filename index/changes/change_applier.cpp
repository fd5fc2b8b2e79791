// The change applier (change_applier.h).
#include "index/changes/change_applier.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "index/changes/change_queue.h"
#include "index/changes/folder_crawl.h"
#include "index/drives/data_root.h"
#include "index/names/name_maintenance.h"
#include "index/words/segment_build.h"
#include "index/words/segment_merge.h"

namespace {

// An urgent crawl runs in slices, so that the queue is not kept waiting behind a
// whole volume.
constexpr int kUrgentFoldersPerRound = 64;
// Merges of tiny name segments after a round: enough to keep up with one new segment
// a round.
constexpr int kTinyMergesPerRound = 4;

bool under_bin_root(const wchar_t* rest) {
    // rest follows "X:\": "$Recycle.Bin\S-..\" or "RECYCLER\S-...\".
    for (const wchar_t* bin : {L"$RECYCLE.BIN\\S-", L"RECYCLER\\S-"}) {
        int n = text_length(bin);
        if (text_compare_n_nocase(rest, bin, n) != 0) continue;
        return text_find_char(rest + n, L'\\') != nullptr;
    }
    return false;
}

struct Applying {
    DataRoot* root;
    DriveIndex* drive;
    const ApplyOptions* options;
    ApplyStats* stats;
    GrowArray<AppliedChange> done{0, 256};
};

void note(Applying* a, int action, const wchar_t* path, const wchar_t* old_path, int64_t queued_at, bool ok) {
    if (ok)
        ++a->stats->applied;
    else
        ++a->stats->failed;
    if (!a->options->on_applied) return;
    AppliedChange c{action, path, old_path, queued_at, 0, ok};
    a->done.add(c);
}

// Applies the listed entries in order; consumed entries get action 0.
void apply_entries(Applying* a, ChangeEntry* e, int count) {
    DriveIndex* drive = a->drive;
    for (int i = 0; i < count; ++i) {
        if (e[i].action == 0) continue;
        if (check_stop(a->options->stop_event, nullptr)) return;
        ScopedLock lock(&a->root->index_lock);
        if (!drive->files_open()) return;
        const ChangeEntry& c = e[i];
        bool ok = false;
        switch (c.action) {
        case kChangeAdded: {
            bool is_new = false;
            int32_t record = -1;
            ok = add_path(drive, c.path, true, &is_new, &record);
            note(a, c.action, c.path, nullptr, c.queued_at, ok);
            break;
        }
        case kChangeModified:
            ok = refresh_path(drive, c.path);
            note(a, c.action, c.path, nullptr, c.queued_at, ok);
            break;
        case kChangeRenamedOld:
            if (i + 1 < count && e[i + 1].action == kChangeRenamedNew) {
                ok = rename_path(drive, c.path, e[i + 1].path);
                note(a, kChangeRenamedNew, e[i + 1].path, c.path, c.queued_at, ok);
                e[i + 1].action = 0;
            } else {
                // The new name never came (lost with an overflow): what is certain is
                // that the old name is gone.
                ok = delete_path(drive, c.path, true);
                note(a, kChangeRemoved, c.path, nullptr, c.queued_at, ok);
            }
            break;
        case kChangeRenamedNew: {
            bool is_new = false;
            int32_t record = -1;
            ok = add_path(drive, c.path, true, &is_new, &record);
            note(a, kChangeAdded, c.path, nullptr, c.queued_at, ok);
            break;
        }
        case kChangeRemoved: {
            int j = i + 1;
            while (j < count && (e[j].action == kChangeModified || e[j].action == 0)) ++j;
            if (j < count && e[j].action == kChangeAdded &&
                in_recycle_bin(drive, c.path) != in_recycle_bin(drive, e[j].path) && path_exists(e[j].path)) {
                ok = rename_path(drive, c.path, e[j].path);
                if (ok) ++a->stats->moved_to_bin;
                note(a, kChangeRenamedNew, e[j].path, c.path, c.queued_at, ok);
                e[j].action = 0;
            } else {
                ok = delete_path(drive, c.path, true);
                note(a, kChangeRemoved, c.path, nullptr, c.queued_at, ok);
            }
            break;
        }
        }
    }
}

void tell_applied(Applying* a) {
    int64_t now = tick64();
    for (int i = 0; i < a->done.count; ++i) {
        a->done[i].done_at = now;
        a->options->on_applied(a->options->context, a->done[i]);
    }
}

}  // namespace

bool in_recycle_bin(const DriveIndex* drive, const wchar_t* path) {
    wchar_t index_path[kPathUnits];
    if (!index_path_of(drive, path, index_path)) return false;
    // "X:\" then the bin folder.
    return text_length(index_path) > 3 && under_bin_root(index_path + 3);
}

bool index_new_names(DataRoot* root, DriveIndex* drive, const ApplyOptions& options) {
    {
        ScopedLock lock(&root->index_lock);
        if (!drive->files_open() || !drive->pending.loaded || drive->pending.names.count == 0) return true;
    }
    if (InterlockedIncrement(&drive->segment_builders) != 1) {
        InterlockedDecrement(&drive->segment_builders);
        return true;
    }
    SegmentBuildOptions build;
    build.stop_event = options.stop_event;
    build.index_lock = &root->index_lock;
    build.background_pacing = false;
    bool ok = true;
    for (;;) {
        bool nothing_pending = false;
        SegmentBuildStats segment;
        build.stats = &segment;
        if (!build_segment(build, true, drive, &nothing_pending)) {
            ok = false;
            break;
        }
        if (nothing_pending || segment.number < 0) break;
        if (options.stats) ++options.stats->segments;
    }
    InterlockedDecrement(&drive->segment_builders);
    // Every round leaves a tiny segment behind: merge them while they are tiny.
    if (InterlockedIncrement(&drive->segment_mergers) == 1) {
        for (int i = 0; i < kTinyMergesPerRound; ++i)
            if (!merge_step(options.stop_event, nullptr, &root->index_lock, true, drive, kMergeTinyLive)) break;
    }
    InterlockedDecrement(&drive->segment_mergers);
    return ok;
}

int apply_changes(DataRoot* root, DriveIndex* drive, const ApplyOptions& options) {
    ApplyStats local;
    Applying a{root, drive, &options, options.stats ? options.stats : &local};
    TakenChanges taken;
    int count = take_changes(root, drive, &taken);
    if (count == 0) return 0;
    a.stats->taken += count;
    GrowArray<ChangeEntry> entries(0, 256);
    list_changes(taken.bytes.data, taken.byte_count, taken.times.data, taken.times.count, &entries);
    entries.count = compact_changes(entries.data, entries.count);
    int64_t before = a.stats->applied + a.stats->failed;
    apply_entries(&a, entries.data, entries.count);
    index_new_names(root, drive, options);
    tell_applied(&a);
    {
        ScopedLock lock(&root->drive_list_lock);
        // Changes that came while this round ran wait a second, so that a burst is
        // applied in rounds with one segment each.
        if (drive->changes.count > 0) drive->changes.next_apply = tick64() + kAfterApplyDelayMs;
    }
    if (check_stop(options.stop_event, nullptr)) return -1;
    return int(a.stats->applied + a.stats->failed - before);
}

int applier_round(DataRoot* root, const ApplyOptions& options) {
    int work = 0;
    for (int i = 0;; ++i) {
        DriveIndex* drive = nullptr;
        bool due = false, overflowed = false;
        {
            ScopedLock lock(&root->index_lock);
            if (i >= root->drive_count) break;
            drive = root->drives[i];
            if (!drive->present || !drive->files_open()) continue;
            ScopedLock list_lock(&root->drive_list_lock);
            overflowed = drive->watcher.overflowed;
            drive->watcher.overflowed = false;
            int64_t next = drive->changes.next_apply;
            due = drive->changes.count > 0 && (next == 0 || next <= tick64());
            if (overflowed) push_urgent_folder(drive, 0);
        }
        if (due) {
            int applied = apply_changes(root, drive, options);
            if (applied < 0) return work;
            work += applied;
        }
        // The repair of an overflow, a slice at a time.
        int crawled = 0;
        CrawlOptions crawl;
        crawl.stop_event = options.stop_event;
        crawl.background_pacing = false;
        while (crawled < kUrgentFoldersPerRound) {
            {
                ScopedLock lock(&root->index_lock);
                if (drive->urgent_crawl.folders.count == 0) break;
            }
            int step = crawl_step(root, drive, true, crawl);
            if (step < 0) break;
            ++crawled;
            if (step == kCrawlDone) break;
        }
        if (crawled > 0) {
            if (options.stats) options.stats->crawled += crawled;
            index_new_names(root, drive, options);
            work += crawled;
        }
    }
    return work;
}

void run_applier(DataRoot* root, const ApplyOptions& options) {
    while (!is_signalled(options.stop_event)) {
        if (options.hold_event && WaitForSingleObject(options.hold_event, 0) == WAIT_OBJECT_0) {
            Sleep(1);
            continue;
        }
        if (applier_round(root, options) == 0) Sleep(1);
    }
}
