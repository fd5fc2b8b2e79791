// The change applier (change_applier.h).
#include "index/changes/change_applier.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "index/changes/change_queue.h"
#include "index/changes/folder_crawl.h"
#include "index/changes/folder_snapshot.h"
#include "index/changes/round_folders.h"
#include "index/changes/vanished_additions.h"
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
// A look at the stop event is a round trip to the system, dearer than most changes:
// a round looks once every so many entries, and applies them under one hold of the
// index lock (a few milliseconds at most).
constexpr int kStopCheckEntries = 32;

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
    Applying(DataRoot* r, DriveIndex* d, const ApplyOptions* o, ApplyStats* s)
        : root(r), drive(d), options(o), stats(s) {}
    DataRoot* root;
    DriveIndex* drive;
    const ApplyOptions* options;
    ApplyStats* stats;
    GrowArray<AppliedChange> done{0, 256};
    bool lost = false;   // this round found changes lost: the drive is crawled after it
    FolderSnapshots snapshots;
};

enum Outcome { kApplied, kGone, kFailed };

void note(Applying* a, int action, const wchar_t* path, const wchar_t* old_path, int64_t queued_at,
          Outcome outcome) {
    if (outcome == kApplied)
        ++a->stats->applied;
    else if (outcome == kGone)
        ++a->stats->gone;
    else
        ++a->stats->failed;
    if (!a->options->on_applied) return;
    AppliedChange c{action, path, old_path, queued_at, 0, outcome != kFailed, outcome == kGone};
    a->done.add(c);
}

// What a failed change of path means: nothing to do when the path is gone again (its
// removal is on its way, or was lost: vanished_additions.h), else a failure.
// The last error tells a path not found by the failed call (asking the disk again
// would cost another search of the folder).
Outcome gone_or_failed(Applying* a, const wchar_t* path) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && path_exists(path)) return kFailed;
    note_vanished(a->drive, path, tick64());
    return kGone;
}

Outcome apply_addition(Applying* a, const wchar_t* path) {
    if (a->snapshots.holds(path, text_length(path)) == 0) {
        // Gone already when its folder was listed for this round.
        note_vanished(a->drive, path, tick64());
        return kGone;
    }
    SetLastError(0);
    if (add_path(a->drive, path, true, nullptr, nullptr)) return kApplied;
    return gone_or_failed(a, path);
}

// The record's folder is crawled soon: entries around a lost change may be missing too.
void crawl_folder_of(DriveIndex* drive, const wchar_t* path) {
    wchar_t folder[kPathUnits];
    int n = text_length(path);
    while (n > 0 && path[n - 1] != L'\\') --n;
    if (n <= 1) return;
    text_copy_n(folder, kPathUnits, path, n - 1);
    int32_t record = find_record(drive, folder);
    push_urgent_folder(drive, record >= 0 ? record : 0);
}

Outcome apply_modification(Applying* a, const wchar_t* path) {
    int32_t n = find_record(a->drive, path);
    if (n == -2) return kFailed;
    if (n >= 0) return refresh_record(a->drive, n, path, nullptr) ? kApplied : kFailed;
    if (!path_exists(path)) return kGone;
    // On disk and changed, yet never added: its creation was lost.
    ++a->stats->losses;
    SetLastError(0);
    if (!add_path(a->drive, path, true, nullptr, nullptr)) return gone_or_failed(a, path);
    crawl_folder_of(a->drive, path);
    return kApplied;
}

Outcome apply_rename(Applying* a, const wchar_t* old_path, const wchar_t* new_path) {
    DriveIndex* drive = a->drive;
    explain_vanished(drive, old_path);
    // Items made in the folder just before its rename were not found under the old
    // name: the folder's new place is compared with the disk.
    int unindexed = explain_vanished_below(drive, old_path);
    SetLastError(0);
    if (!rename_path(drive, old_path, new_path)) return gone_or_failed(a, new_path);
    // Renamed to a name gone again: the record waits for that name's removal.
    if (!path_exists(new_path)) note_vanished(drive, new_path, tick64());
    if (unindexed > 0) {
        int32_t record = find_record(drive, new_path);
        if (record >= 0) push_urgent_folder(drive, record);
    }
    return kApplied;
}

Outcome apply_removal(Applying* a, const wchar_t* path) {
    explain_vanished(a->drive, path);
    int32_t n = find_record(a->drive, path);
    if (n == -2) return kFailed;
    if (n < 0) return kGone;
    return delete_record(a->drive, n, true) ? kApplied : kFailed;
}

// Applies entry i (not consumed) of the listed entries; an entry it consumes gets
// action 0. Under the index lock.
void apply_entry(Applying* a, ChangeEntry* e, int count, int i) {
    DriveIndex* drive = a->drive;
    const ChangeEntry& c = e[i];
    switch (c.action) {
    case kChangeAdded:
        note(a, c.action, c.path, nullptr, c.queued_at, apply_addition(a, c.path));
        break;
    case kChangeModified:
        note(a, c.action, c.path, nullptr, c.queued_at, apply_modification(a, c.path));
        break;
    case kChangeRenamedOld:
        if (i + 1 < count && e[i + 1].action == kChangeRenamedNew) {
            note(a, kChangeRenamedNew, e[i + 1].path, c.path, c.queued_at, apply_rename(a, c.path, e[i + 1].path));
            e[i + 1].action = 0;
        } else {
            // The new name never came: the old one is gone all the same, but the
            // entry now lies somewhere the index does not know.
            a->lost = true;
            note(a, kChangeRemoved, c.path, nullptr, c.queued_at, apply_removal(a, c.path));
        }
        break;
    case kChangeRenamedNew:
        // The old name never came: its record is still indexed somewhere.
        a->lost = true;
        note(a, kChangeAdded, c.path, nullptr, c.queued_at, apply_addition(a, c.path));
        break;
    case kChangeRemoved: {
        int j = i + 1;
        while (j < count && (e[j].action == kChangeModified || e[j].action == 0)) ++j;
        if (j < count && e[j].action == kChangeAdded &&
            in_recycle_bin(drive, c.path) != in_recycle_bin(drive, e[j].path) && path_exists(e[j].path)) {
            explain_vanished(drive, c.path);
            bool ok = rename_path(drive, c.path, e[j].path);
            if (ok) ++a->stats->moved_to_bin;
            note(a, kChangeRenamedNew, e[j].path, c.path, c.queued_at, ok ? kApplied : kFailed);
            e[j].action = 0;
        } else {
            note(a, kChangeRemoved, c.path, nullptr, c.queued_at, apply_removal(a, c.path));
        }
        break;
    }
    }
}

// Applies the listed entries in order, a run of kStopCheckEntries under each hold of
// the index lock, so that the segment files a run of deletions marks are opened once
// per run (SegmentEditScope).
void apply_entries(Applying* a, ChangeEntry* e, int count) {
    DriveIndex* drive = a->drive;
    for (int i = 0; i < count;) {
        if (check_stop(a->options->stop_event, nullptr)) return;
        ScopedLock lock(&a->root->index_lock);
        if (!drive->files_open()) return;
        SegmentEditScope edits(drive);
        for (int run = 0; i < count && run < kStopCheckEntries; ++i) {
            if (e[i].action == 0) continue;
            apply_entry(a, e, count, i);
            ++run;
        }
    }
}

// After a round: changes found lost, or additions whose removal never came, have the
// whole drive compared with the disk (under the index lock).
void repair_losses(DriveIndex* drive, bool lost, bool queue_empty, const ApplyOptions& options, ApplyStats* stats) {
    if (!lost && queue_empty && vanished_count(drive) > 0)
        lost = judge_vanished(drive, tick64(), options.vanished_grace_ms) > 0;
    if (!lost) return;
    ++stats->losses;
    forget_vanished(drive);
    push_urgent_folder(drive, 0);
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
    Applying a(root, drive, &options, options.stats ? options.stats : &local);
    int64_t started = tick64();
    TakenChanges taken;
    int count = take_changes(root, drive, &taken);
    if (count == 0) return 0;
    a.stats->taken += count;
    int64_t before = a.stats->applied + a.stats->gone + a.stats->failed;
    GrowArray<ChangeEntry> entries(0, 256);
    list_changes(taken.bytes.data, taken.byte_count, taken.times.data, taken.times.count, &entries);
    RoundFolders folders;
    folders.note(entries.data, entries.count);
    int short_lived = 0;
    entries.count = compact_changes(entries.data, entries.count, &short_lived);
    // Changes a later removal undid are settled without a look at the disk.
    a.stats->gone += short_lived;
    a.snapshots.take(entries.data, entries.count);
    apply_entries(&a, entries.data, entries.count);
    {
        ScopedLock lock(&root->index_lock);
        if (drive->files_open()) folders.refresh(drive);
    }
    if (a.lost) {
        ScopedLock lock(&root->index_lock);
        repair_losses(drive, true, false, options, a.stats);
    }
    index_new_names(root, drive, options);
    tell_applied(&a);
    {
        ScopedLock lock(&root->drive_list_lock);
        // The applier rests as long as the round took (at most a second): changes
        // that came meanwhile, and those still coming, wait for the next round, so
        // that a burst is applied in a few large rounds, each with one segment.
        int64_t now = tick64();
        int64_t rest = now - started < kAfterApplyDelayMs ? now - started : kAfterApplyDelayMs;
        drive->changes.rest_until = now + rest;
        if (drive->changes.count > 0 && drive->changes.next_apply < now + rest) drive->changes.next_apply = now + rest;
    }
    if (check_stop(options.stop_event, nullptr)) return -1;
    return int(a.stats->applied + a.stats->gone + a.stats->failed - before);
}

int applier_round(DataRoot* root, const ApplyOptions& options) {
    int work = 0;
    for (int i = 0;; ++i) {
        DriveIndex* drive = nullptr;
        bool due = false, overflowed = false, queue_empty = false;
        {
            ScopedLock lock(&root->index_lock);
            if (i >= root->drive_count) break;
            drive = root->drives[i];
            if (!drive->present || !drive->files_open()) continue;
            {
                ScopedLock list_lock(&root->drive_list_lock);
                overflowed = drive->watcher.overflowed;
                drive->watcher.overflowed = false;
                int64_t next = drive->changes.next_apply;
                queue_empty = drive->changes.count == 0;
                due = !queue_empty && (next == 0 || next <= tick64());
            }
            ApplyStats ignored;
            repair_losses(drive, overflowed, queue_empty, options, options.stats ? options.stats : &ignored);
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

bool changes_settled(DataRoot* root) {
    ScopedLock lock(&root->index_lock);
    ScopedLock list_lock(&root->drive_list_lock);
    for (int i = 0; i < root->drive_count; ++i) {
        DriveIndex* drive = root->drives[i];
        if (drive->changes.count > 0 || drive->urgent_crawl.folders.count > 0 || vanished_count(drive) > 0)
            return false;
    }
    return true;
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
