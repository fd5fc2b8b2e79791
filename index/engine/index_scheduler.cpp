// What the indexer does next: the stage rules of a drive and the order, timers and
// thresholds of indexer_step.
//
// One step does one piece of work and ends, so that the thread looks at its stop,
// pause and hold events between pieces:
//   1. nothing while the data root's volume has less than 128 MiB free
//   2. the flush round of the first drive whose group caches are due (2 minutes)
//   3. name segments: a merge (drives in stage >= 2), else one new segment of the
//      first drive in stage 2
//   4. the full build of the first drive in stage 1
//   5. once per session, 3 minutes in: the recent documents' folders crawled urgently
//   6. one folder of the crawl of the drive the crawl rules choose
//   7. preloading segment images (work modes 1 and 2), one every 300 ms
//   8. content segments: a merge, else one new segment of the first drive in stage 3
// A merge or build that fails or finds nothing to do is not tried again for that
// drive for 60 seconds.
#include <windows.h>

#include "core/clock.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "index/changes/folder_crawl.h"
#include "index/engine/index_engine.h"
#include "index/engine/recent_folders.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_rebuild.h"
#include "index/names/name_build.h"
#include "index/names/name_maintenance.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "index/words/segment_merge.h"
#include "index/words/segment_set.h"

namespace {

constexpr int64_t kLowSpaceBytes = 0x8000000;         // 128 MiB
constexpr int64_t kSegmentRetryMs = 60000;
constexpr int64_t kRecentDocumentsAfterMs = 180000;
constexpr int64_t kRecentDocumentsAgeMs = 86400000;
constexpr int64_t kInternalFirstIntervalMs = 1800000;
constexpr int64_t kExternalFirstIntervalMs = 180000;
constexpr int64_t kInternalIdleMs = 30000;
constexpr int64_t kExternalIdleMs = 3000;
constexpr int64_t kFastCrawlPaceMs = 5;
constexpr int64_t kInternalCrawlPaceMs = 100;
constexpr int64_t kPreloadPaceMs = 300;
constexpr int64_t kPreloadRestMs = 60000;
constexpr uint64_t kWeekFileTime = 7ULL * 24 * 3600 * 10000000ULL;

// The drive's index is built: its record table is there, and no commit has files
// still to move in (the full build finishes that before anything opens them).
bool record_table_exists(const DriveIndex* drive) {
    wchar_t path[kPathUnits];
    return drive->file_path(kRecordTableFile, path) && path_exists(path) &&
           !commit_pending(drive->folder_path.c_str());
}

// A drive the indexer may work on at all.
bool workable(const DriveIndex* drive) { return drive->present && drive->index_names && drive->has_folder(); }

// The one that raises a drive's exclusion counter from 0 does the work.
class Exclusion {
public:
    explicit Exclusion(volatile LONG* counter) : counter_(counter), won_(InterlockedIncrement(counter) == 1) {}
    Exclusion(const Exclusion&) = delete;
    Exclusion& operator=(const Exclusion&) = delete;
    virtual ~Exclusion() { InterlockedDecrement(counter_); }
    bool won() const { return won_; }

private:
    volatile LONG* counter_;
    bool won_;
};

}  // namespace

bool advance_drive_stage(DataRoot*, DriveIndex* drive) {
    int before = drive->stage;
    if (!drive->index_names) {
        drive->stage = kStageIdle;
        return before != drive->stage;
    }
    if (!drive->present) return false;
    // Changes that made records pending again move a finished stage back.
    if (drive->pending.loaded) {
        if (drive->stage > kStageNameSegments && drive->pending.names.count > 0) drive->stage = kStageNameSegments;
        if (drive->stage > kStageContentSegments && drive->index_content && drive->pending.contents.count > 0)
            drive->stage = kStageContentSegments;
    }
    if (drive->stage == kStageIdle) drive->stage = kStageNames;
    if (drive->stage == kStageNames) {
        if (!record_table_exists(drive)) return before != drive->stage;
        drive->stage = kStageNameSegments;
        open_drive_files(drive);
    }
    if (drive->stage == kStageNameSegments) {
        if (!drive->pending.loaded || drive->pending.names.count > 0) return before != drive->stage;
        drive->stage = kStageContentSegments;
        open_drive_files(drive);
    }
    if (drive->stage == kStageContentSegments) {
        if (drive->index_content && (!drive->pending.loaded || drive->pending.contents.count > 0))
            return before != drive->stage;
        drive->stage = kStageComplete;
    }
    return before != drive->stage;
}

bool IndexEngine::advance_stage(DriveIndex* drive) {
    ScopedLock lock(&root.index_lock);
    return advance_drive_stage(&root, drive);
}

IndexEngine::DriveSchedule* IndexEngine::schedule_of(const DriveIndex* drive) {
    for (int i = 0; i < schedules_.count; ++i)
        if (schedules_[i].drive == drive) return &schedules_[i];
    // Records of drives that were forgotten leave their slot to the new one.
    for (int i = 0; i < schedules_.count; ++i) {
        bool alive = false;
        for (int d = 0; d < root.drive_count && !alive; ++d) alive = root.drives[d] == schedules_[i].drive;
        if (!alive) {
            schedules_[i] = DriveSchedule{drive, 0, 0, 0, 0, 0, 0};
            return &schedules_[i];
        }
    }
    if (!schedules_.add(DriveSchedule{drive, 0, 0, 0, 0, 0, 0})) return nullptr;
    return &schedules_[schedules_.count - 1];
}

bool IndexEngine::pause_requested() const { return is_signalled(root.pause.request); }

bool IndexEngine::indexer_step() {
    int64_t t = now();
    if (first_step_ == 0) first_step_ = t;
    // Low space on the data root's volume: every piece of work writes there.
    int64_t free_bytes = settings_.clock.free_bytes ? settings_.clock.free_bytes(settings_.clock.context, root.root())
                                                    : root.free_space(root.root());
    if (free_bytes >= 0 && free_bytes < kLowSpaceBytes) return false;
    {
        // The applier and the crawl make records pending as they go: a finished
        // stage drops back so that their segments are built.
        ScopedLock lock(&root.index_lock);
        for (int i = 0; i < root.drive_count; ++i)
            if (root.drives[i]->stage > kStageNameSegments) advance_drive_stage(&root, root.drives[i]);
    }
    if (step_flush(t)) return true;
    if (pause_requested()) return true;
    if (step_segments(true, t)) return true;
    if (pause_requested()) return true;
    if (step_full_build(t)) return true;
    if (pause_requested()) return true;
    step_recent_documents(t);
    if (step_crawl(false, t)) return true;
    if (pause_requested()) return true;
    if (step_preload(t)) return true;
    if (pause_requested()) return true;
    return step_segments(false, t);
}

bool IndexEngine::step_flush(int64_t t) {
    DriveIndex* due = nullptr;
    {
        ScopedLock lock(&root.index_lock);
        for (int i = 0; i < root.drive_count && !due; ++i) {
            DriveIndex* d = root.drives[i];
            if (workable(d) && d->stage > kStageNameSegments && d->files_open() && flush_round_due(d, t)) due = d;
        }
    }
    // Only when the index lock is free at once: the round never delays a search.
    if (!due || !TryEnterCriticalSection(&root.index_lock)) return false;
    flush_round(due, indexer_stop, t);
    LeaveCriticalSection(&root.index_lock);
    InterlockedIncrement64(&counters.flush_rounds);
    return true;
}

bool IndexEngine::step_segments(bool names, int64_t t) {
    int wanted = names ? kStageNameSegments : kStageContentSegments;
    // Merging first: a drive in the stage or beyond whose retry time has come.
    DriveIndex* merge_drive = nullptr;
    {
        ScopedLock lock(&root.index_lock);
        for (int i = 0; i < root.drive_count && !merge_drive; ++i) {
            DriveIndex* d = root.drives[i];
            int64_t retry = names ? d->name_retry : d->content_retry;
            if (workable(d) && d->stage >= wanted && d->files_open() && d->segments && (retry == 0 || t >= retry))
                merge_drive = d;
        }
    }
    if (merge_drive) {
        Exclusion merging(&merge_drive->segment_mergers);
        // The applier merges only name segments; it never touches content ones.
        if (!names || merging.won()) {
            bool merged = merge_step(indexer_stop, indexer_hold.event, &root.index_lock, names, merge_drive, -1);
            if (merged) {
                InterlockedIncrement64(&counters.merges);
                return true;
            }
            ScopedLock lock(&root.index_lock);
            (names ? merge_drive->name_retry : merge_drive->content_retry) = t + kSegmentRetryMs;
        }
    }
    // Then one new segment for the first drive in the stage.
    DriveIndex* build_drive = nullptr;
    {
        ScopedLock lock(&root.index_lock);
        for (int i = 0; i < root.drive_count && !build_drive; ++i) {
            DriveIndex* d = root.drives[i];
            if (!workable(d) || d->stage != wanted) continue;
            if (!d->files_open()) open_drive_files(d);
            if (d->files_open() && !d->pending.loaded) load_pending(d, false);
            DriveSchedule* s = schedule_of(d);
            int64_t* retry = s ? (names ? &s->build_retry : &s->content_build_retry) : nullptr;
            if (retry && *retry != 0 && t < *retry) continue;
            if (!d->files_open() || !d->pending.loaded) {
                // Nothing can be built from files that do not open; try again later.
                if (retry) *retry = t + kSegmentRetryMs;
                continue;
            }
            build_drive = d;
        }
        if (build_drive && (names ? build_drive->pending.names.count : build_drive->pending.contents.count) == 0) {
            advance_drive_stage(&root, build_drive);
            return true;
        }
    }
    if (!build_drive) return false;
    Exclusion building(&build_drive->segment_builders);
    if (names && !building.won()) return false;   // the applier is at it
    SegmentBuildOptions options;
    options.progress_window = settings_.progress_window;
    options.stop_event = indexer_stop;
    options.hold_event = indexer_hold.event;
    options.index_lock = &root.index_lock;
    options.background_pacing = settings_.background_pacing;
    bool nothing = false;
    bool built = build_segment(options, names, build_drive, &nothing);
    ScopedLock lock(&root.index_lock);
    if (!built) {
        DriveSchedule* s = schedule_of(build_drive);
        if (s && !is_signalled(indexer_stop)) (names ? s->build_retry : s->content_build_retry) = t + kSegmentRetryMs;
        return true;
    }
    if (!nothing) InterlockedIncrement64(names ? &counters.name_segments : &counters.content_segments);
    advance_drive_stage(&root, build_drive);
    return true;
}

bool IndexEngine::step_full_build(int64_t t) {
    DriveIndex* drive = nullptr;
    wchar_t folder[kPathUnits] = {}, tree[kPathUnits] = {};
    wchar_t letter = 0;
    bool content = false;
    {
        ScopedLock lock(&root.index_lock);
        for (int i = 0; i < root.drive_count && !drive; ++i) {
            DriveIndex* d = root.drives[i];
            if (!workable(d) || d->stage != kStageNames) continue;
            // A commit left with files still to move in (one was in use) is finished
            // before anything is built again; the drive's files are closed in this stage.
            if (commit_pending(d->folder_path.c_str())) settle_drive_folder(d->folder_path.c_str(), false);
            if (record_table_exists(d)) {
                advance_drive_stage(&root, d);
                return true;
            }
            DriveSchedule* s = schedule_of(d);
            if (s && s->full_build_retry != 0 && t < s->full_build_retry) continue;
            drive = d;
        }
        if (!drive) return false;
        // The build replaces the whole set. Segments of an index that is gone describe
        // records that no longer exist: they are forgotten here, and their files go
        // when the new index is committed (a failed build leaves the folder as it was).
        close_drive_files(drive);
        if (drive->segments) drive->segments->clear();
        drive->pending.free_all();
        text_copy_n(folder, kPathUnits, drive->folder_path.c_str());
        if (drive->disk_root.length > 0) text_copy_n(tree, kPathUnits, drive->disk_root.c_str());
        letter = drive->volume.letter;
        content = drive->index_content;
    }
    // Through the rebuild's work folder and commit record, as KorvexCmd index does:
    // a kill at any instant leaves the old index or the new one.
    DriveRebuild rebuild;
    NameBuildOptions& options = rebuild.options;
    options.progress_window = settings_.progress_window;
    options.stop_event = indexer_stop;
    options.hold_event = indexer_hold.event;
    options.letter = letter;
    options.root_folder = tree[0] ? tree : nullptr;
    options.content_on = content;
    if (settings_.background_pacing) options.yield_every = kBackgroundYieldEvery;
    bool built = rebuild_drive_names(folder, &rebuild) == kRebuildCommitted;
    ScopedLock lock(&root.index_lock);
    InterlockedIncrement64(built ? &counters.full_builds : &counters.build_failures);
    // The drive may have gone while it was built.
    bool still_there = false;
    for (int i = 0; i < root.drive_count && !still_there; ++i) still_there = root.drives[i] == drive;
    if (!still_there) return true;
    if (!built) {
        // A walk that failed (not one that was stopped) is not tried again at once.
        DriveSchedule* s = schedule_of(drive);
        if (s && !is_signalled(indexer_stop)) s->full_build_retry = t + kSegmentRetryMs;
        return true;
    }
    drive->stage = kStageNameSegments;
    open_drive_files(drive);
    drive->normal_crawl.free_all();
    drive->urgent_crawl.free_all();
    drive->last_crawl_start = t;
    // Changes made during the walk were not queued (the drive had no index to apply
    // them to): an urgent crawl finds them, and lists every folder for the watcher.
    if (drive->hooks && drive->hooks->open_watcher && drive->hooks->open_watcher(&root, drive))
        push_urgent_folder(drive, 0);
    advance_drive_stage(&root, drive);
    return true;
}

void IndexEngine::step_recent_documents(int64_t t) {
    if (recent_done_ || t - first_step_ < kRecentDocumentsAfterMs) return;
    recent_done_ = true;
    StringList folders(16);
    collect_recent_folders(kRecentDocumentsAgeMs, &folders);
    for (int i = 0; i < folders.count; ++i) {
        const wchar_t* folder = folders.at(i);
        AbortableLock lock(indexer_stop, nullptr, &root.index_lock);
        if (lock.stopped) return;
        for (int d = 0; d < root.drive_count; ++d) {
            DriveIndex* drive = root.drives[d];
            if (!workable(drive) || !drive->volume.internal || !drive->files_open()) continue;
            wchar_t index_path[kPathUnits];
            if (!index_path_of(drive, folder, index_path)) continue;
            int32_t record = find_record(drive, folder);
            bool is_new = false;
            if (record < 0 && !add_path(drive, folder, false, &is_new, &record)) continue;
            if (record < 0) continue;
            push_urgent_folder(drive, record);
            drive->visited.set(record, false);
            break;
        }
    }
}

uint64_t IndexEngine::file_time_now() const {
    if (settings_.clock.file_time_now) return settings_.clock.file_time_now(settings_.clock.context);
    return file_time_value(now_file_time());
}

bool IndexEngine::step_crawl(bool first_round_only, int64_t t) {
    DriveIndex* chosen = nullptr;
    bool urgent = false, fast = false;
    bool auto_on = false;
    uint64_t next_time = 0;
    {
        ScopedLock state(&state_lock_);
        auto_on = settings_.auto_update;
        // A next time of 0 is first set a week ahead.
        if (auto_on && settings_.next_update_time == 0) settings_.next_update_time = file_time_now() + kWeekFileTime;
        next_time = settings_.next_update_time;
    }
    bool weekly_due = auto_on && next_time != 0 && file_time_now() >= next_time;
    {
        ScopedLock lock(&root.index_lock);
        if (weekly_due && weekly_due_since_ == 0) weekly_due_since_ = t;
        int64_t idle = idle_ms();
        for (int round = 0; round < 2 && !chosen; ++round) {
            bool internal_round = round == 1;
            if (internal_round && first_round_only) break;
            for (int i = 0; i < root.drive_count && !chosen; ++i) {
                DriveIndex* d = root.drives[i];
                if (d->volume.internal != internal_round) continue;
                if (!workable(d) || d->stage <= kStageNameSegments || !d->files_open()) continue;
                DriveSchedule* s = schedule_of(d);
                if (!s || (!d->update_now && t < s->next_crawl)) continue;
                if (internal_round && d->urgent_crawl.folders.count > 0) {
                    chosen = d;
                    urgent = fast = true;
                    break;
                }
                if (!auto_on && !d->update_now) continue;
                if (d->last_crawl_start == 0) d->last_crawl_start = t;
                if (d->crawl_interval == 0)
                    d->crawl_interval = internal_round ? kInternalFirstIntervalMs : kExternalFirstIntervalMs;
                if (d->update_now) {
                    chosen = d;
                    fast = true;
                    break;
                }
                int64_t idle_needed = internal_round ? kInternalIdleMs : kExternalIdleMs;
                bool running = d->normal_crawl.folders.count > 0;
                bool interval_passed = t - d->last_crawl_start >= d->crawl_interval;
                bool weekly = weekly_due_since_ != 0 && s->last_crawl_end < weekly_due_since_;
                if (idle >= idle_needed && (running || interval_passed || weekly)) chosen = d;
            }
        }
        if (!chosen) {
            if (!first_round_only && crawled_this_session_ && !next_time_set_) {
                // Every drive is through: the next automatic update is a week away.
                next_time_set_ = true;
                weekly_due_since_ = 0;
                ScopedLock state(&state_lock_);
                settings_.next_update_time = file_time_now() + kWeekFileTime;
            }
            if (progress_shown_ && settings_.progress_window) ShowWindowAsync(settings_.progress_window, SW_HIDE);
            progress_shown_ = false;
            return false;
        }
    }
    CrawlStats stats;
    CrawlOptions options;
    options.stop_event = indexer_stop;
    // The fast call ignores the hold; the drives it serves have no live watcher.
    options.pause_event = first_round_only ? nullptr : indexer_hold.event;
    options.background_pacing = settings_.background_pacing;
    options.stats = &stats;
    int result = crawl_step(&root, chosen, urgent, options);
    ScopedLock lock(&root.index_lock);
    crawled_this_session_ = true;
    InterlockedAdd64(&counters.crawled_folders, stats.folders);
    DriveSchedule* s = schedule_of(chosen);
    if (s) {
        s->crawled += stats.folders;
        s->next_crawl = t + (fast || !chosen->volume.internal ? kFastCrawlPaceMs : kInternalCrawlPaceMs);
        if (result == kCrawlDone && !urgent) s->last_crawl_end = t > 0 ? t : 1;
    }
    if (result == kCrawlDone && !urgent) chosen->last_crawl_start = t;
    // Crawled changes may have made records pending again.
    advance_drive_stage(&root, chosen);
    return result != kCrawlFailed;
}

bool IndexEngine::fast_crawl_step() { return step_crawl(true, now()); }

bool IndexEngine::step_preload(int64_t t) {
    int mode = work_mode();
    if (mode == kWorkModeLeastMemory || t < next_preload_) return false;
    AbortableLock lock(indexer_stop, indexer_hold.event, &root.index_lock);
    if (lock.stopped) return true;
    for (int i = 0; i < root.drive_count; ++i) {
        DriveIndex* d = root.drives[i];
        if (!workable(d) || !d->segments) continue;
        SegmentSet* set = d->segments;
        for (int e = 0; e < set->entries.count; ++e) {
            if (!set->valid(e) || set->entries[e].loaded) continue;
            if (!set->entries[e].names && mode != kWorkModeFastContent) continue;
            // A segment that cannot be read now is tried again after the rest.
            if (!set->load_image(e)) continue;
            InterlockedIncrement64(&counters.preloaded);
            next_preload_ = t + kPreloadPaceMs;
            return true;
        }
    }
    next_preload_ = t + kPreloadRestMs;
    return false;
}

bool IndexEngine::indexer_turn() {
    if (is_signalled(root.pause.acknowledged, false)) return false;
    if (root.pause.acknowledge_if_requested()) return true;
    if (fast_crawl_step()) return true;
    if (indexer_hold.held()) return false;
    bool did = indexer_step();
    if (did) InterlockedIncrement64(&counters.steps);
    return did;
}

void IndexEngine::user_activity_check() {
    int64_t idle = idle_ms();
    if (idle >= 0 && idle < 500) {
        if (InterlockedCompareExchange(&activity_hold_, 1, 0) == 0) indexer_hold.raise();
    } else if (InterlockedCompareExchange(&activity_hold_, 0, 1) == 1) {
        indexer_hold.lower();
    }
}
