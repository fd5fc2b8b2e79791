// The engine object: start, ordered shutdown, holds, status and the seams of the
// shell-notify thread. The scheduling is in index_scheduler.cpp.
#include "index/engine/index_engine.h"

#include <objbase.h>

#include "core/clock.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "index/changes/change_applier.h"
#include "index/changes/change_queue.h"
#include "index/changes/change_watcher.h"
#include "index/changes/folder_crawl.h"
#include "index/engine/shell_notify.h"
#include "index/names/name_maintenance.h"
#include "index/words/segment_set.h"

namespace {

constexpr DWORD kThreadEndWaitMs = 5000;
constexpr int kMaxWaitedWatchers = 50;

DWORD WINAPI indexer_main(void* parameter) {
    auto* engine = static_cast<IndexEngine*>(parameter);
    // Shortcuts of the recent documents are read through the shell's objects.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    InterlockedExchange(&engine->root.pause.indexer_running, 1);
    while (!is_signalled(engine->indexer_stop)) {
        if (!engine->indexer_turn()) Sleep(1);
    }
    InterlockedExchange(&engine->root.pause.indexer_running, 0);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

void count_applied(void* context, const AppliedChange& change) {
    auto* counters = static_cast<EngineCounters*>(context);
    InterlockedIncrement64(change.ok ? &counters->applied_changes : &counters->failed_changes);
}

DWORD WINAPI applier_main(void* parameter) {
    auto* engine = static_cast<IndexEngine*>(parameter);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    ApplyOptions options;
    options.stop_event = engine->applier_stop;
    options.hold_event = engine->applier_hold.event;
    options.on_applied = count_applied;
    options.context = &engine->counters;
    run_applier(&engine->root, options);
    return 0;
}

// The shell-notify thread; where no window can be made (no desktop) the live
// watchers are still polled.
DWORD WINAPI notify_main(void* parameter) {
    auto* engine = static_cast<IndexEngine*>(parameter);
    if (shell_notify_thread(engine) == 0) return 0;
    while (!is_signalled(engine->notify_stop)) {
        if (engine->poll_watchers(1) == 0) Sleep(1);
    }
    return 0;
}

int64_t system_now(void*) { return tick64(); }

}  // namespace

IndexEngine::IndexEngine() { InitializeCriticalSection(&state_lock_); }

IndexEngine::~IndexEngine() {
    shutdown();
    if (indexer_stop) CloseHandle(indexer_stop);
    if (applier_stop) CloseHandle(applier_stop);
    if (notify_stop) CloseHandle(notify_stop);
    DeleteCriticalSection(&state_lock_);
}

int64_t IndexEngine::now() const {
    return settings_.clock.now ? settings_.clock.now(settings_.clock.context) : system_now(nullptr);
}

int64_t IndexEngine::idle_ms() const {
    return settings_.clock.idle_ms ? settings_.clock.idle_ms(settings_.clock.context) : idle_milliseconds();
}

bool IndexEngine::start(const EngineSettings& settings) {
    if (started_) return false;
    settings_ = settings;
    if (settings_.work_mode < kWorkModeLeastMemory || settings_.work_mode > kWorkModeFastContent)
        settings_.work_mode = kWorkModeLeastMemory;
    // The letters live in the caller's memory; the engine never needs them after start.
    settings_.letters = nullptr;
    indexer_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    applier_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    notify_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!indexer_stop || !applier_stop || !notify_stop || !indexer_hold.create() || !applier_hold.create())
        return false;
    install_maintenance_hooks(&root.hooks);
    install_change_hooks(&root);
    root.hooks.advance_stage = advance_drive_stage;
    const wchar_t* letters = settings.letters && settings.letters[0] ? settings.letters : nullptr;
    if (!root.open_data_root(letters)) {
        root.close_data_root();
        return false;
    }
    {
        // Every drive that has an index opens it now (repaired after an unclean end)
        // and starts its watcher; the stage rules say what is left to build.
        ScopedLock lock(&root.index_lock);
        for (int i = 0; i < root.drive_count; ++i) {
            DriveIndex* d = root.drives[i];
            if (!d->present || !d->index_names || !d->has_folder()) continue;
            advance_drive_stage(&root, d);
            // What changed while nothing watched is known to no one: the drive is
            // compared with the disk first (which also has every folder listed, as
            // some systems need before they report changes inside it).
            if (d->files_open() && open_watcher(&root, d)) push_urgent_folder(d, 0);
        }
    }
    started_ = true;
    if (!settings_.start_threads) return true;
    LPTHREAD_START_ROUTINE notify = settings_.notify_thread ? settings_.notify_thread : notify_main;
    indexer_thread_ = CreateThread(nullptr, 0, indexer_main, this, 0, nullptr);
    applier_thread_ = CreateThread(nullptr, 0, applier_main, this, 0, nullptr);
    notify_thread_ = CreateThread(nullptr, 0, notify, this, 0, nullptr);
    if (!indexer_thread_ || !applier_thread_ || !notify_thread_) {
        shutdown();
        return false;
    }
    return true;
}

void IndexEngine::shutdown() {
    if (!started_ || shut_down_) return;
    shut_down_ = true;
    // Every thread is told first, so that each ends its piece of work while the
    // others end theirs; then they are joined in order.
    SetEvent(notify_stop);
    SetEvent(applier_stop);
    SetEvent(indexer_stop);
    // A pause that waits for the indexer must not wait for a thread that is ending.
    if (notify_thread_) wait_or_kill_thread(notify_thread_, kThreadEndWaitMs);
    if (applier_thread_) wait_or_kill_thread(applier_thread_, kThreadEndWaitMs);
    if (indexer_thread_) wait_or_kill_thread(indexer_thread_, kThreadEndWaitMs);
    notify_thread_ = applier_thread_ = indexer_thread_ = nullptr;
    // Saves every change queue, flushes the caches and deletes the running marker.
    root.close_data_root();
}

void IndexEngine::hold_indexer(bool on) { on ? indexer_hold.raise() : indexer_hold.lower(); }

void IndexEngine::hold_applier(bool on) { on ? applier_hold.raise() : applier_hold.lower(); }

bool IndexEngine::with_index(bool (*fn)(DataRoot* root, void* context), void* context) {
    if (!running() || !fn) return false;
    hold_indexer(true);
    hold_applier(true);
    bool result = fn(&root, context);
    hold_applier(false);
    hold_indexer(false);
    return result;
}

int IndexEngine::drive_status(DriveStatus* out, int capacity) {
    if (!started_ || !out || capacity <= 0) return 0;
    ScopedLock lock(&root.index_lock);
    int n = 0;
    for (int i = 0; i < root.drive_count && n < capacity; ++i) {
        DriveIndex* d = root.drives[i];
        DriveStatus& s = out[n++];
        s = DriveStatus{};
        s.letter = d->volume.letter;
        const wchar_t* label = d->volume.label;
        if (s.letter)
            swprintf(s.name, 64, L"%lc:", s.letter);
        else if (label)
            swprintf(s.name, 64, L"\"%ls\"", label);
        else
            text_copy_n(s.name, 64, d->folder_name.c_str());
        s.present = d->present;
        s.index_names = d->index_names;
        s.index_content = d->index_content;
        s.stage = d->stage;
        s.records = drive_record_count(d);
        s.pending_names = d->pending.loaded ? d->pending.names.count : 0;
        s.pending_contents = d->pending.loaded && d->index_content ? d->pending.contents.count : 0;
        if (d->segments) {
            s.name_segments = d->segments->count(true);
            s.content_segments = d->segments->count(false);
            for (int e = 0; e < d->segments->entries.count; ++e)
                if (d->segments->valid(e) && d->segments->entries[e].loaded) ++s.loaded_segments;
        }
        {
            ScopedLock list(&root.drive_list_lock);
            s.watching = d->watcher.watching;
        }
        s.queued_changes = queued_change_count(&root, d);
        s.crawling = d->normal_crawl.folders.count > 0 || d->urgent_crawl.folders.count > 0;
        s.last_crawl_start = d->last_crawl_start;
        if (DriveSchedule* schedule = schedule_of(d)) {
            s.last_crawl_end = schedule->last_crawl_end;
            s.crawled_folders = schedule->crawled;
        }
    }
    return n;
}

bool IndexEngine::volume_arrived(wchar_t letter) {
    if (!running()) return false;
    if (!root.volume_arrived(letter)) return false;
    ScopedLock lock(&root.index_lock);
    int i = root.find_drive(letter);
    if (i < 0) return true;
    DriveIndex* d = root.drives[i];
    advance_drive_stage(&root, d);
    if (d->files_open()) open_watcher(&root, d);
    return true;
}

bool IndexEngine::volume_removed(wchar_t letter) {
    if (!running()) return false;
    if (!root.volume_removed(letter)) return false;
    ScopedLock lock(&root.index_lock);
    // An absent drive's files are closed: its index is searched again when it comes back.
    for (int i = 0; i < root.drive_count; ++i) {
        DriveIndex* d = root.drives[i];
        if (!d->present && d->files_open()) close_drive_files(d);
    }
    return true;
}

int IndexEngine::watch_events(HANDLE* out, int capacity) {
    if (!started_ || !out) return 0;
    if (capacity > kMaxWaitedWatchers) capacity = kMaxWaitedWatchers;
    ScopedLock lock(&root.drive_list_lock);
    int n = 0;
    for (int i = 0; i < root.drive_count && n < capacity; ++i) {
        const WatcherState& w = root.drives[i]->watcher;
        if (w.watching && w.event) out[n++] = w.event;
    }
    return n;
}

int IndexEngine::poll_watchers(DWORD wait_ms) {
    if (!started_) return 0;
    return ::poll_watchers(&root, wait_ms);
}

bool IndexEngine::queue_shell_change(int action, const wchar_t* path) {
    if (!started_ || !path || !is_letter(path[0]) || path[1] != L':') return false;
    wchar_t letter = to_upper_ascii(path[0]);
    {
        ScopedLock lock(&root.drive_list_lock);
        int i = root.find_drive(letter);
        // A live watcher reports the same change itself.
        if (i < 0 || root.drives[i]->watcher.watching) return false;
    }
    return queue_change(&root, letter, action, path);
}

void IndexEngine::set_work_mode(int mode) {
    if (mode < kWorkModeLeastMemory || mode > kWorkModeFastContent) return;
    ScopedLock state(&state_lock_);
    settings_.work_mode = mode;
    // Preloading starts at once in the new mode; images loaded before stay until
    // their segments are replaced.
    next_preload_ = 0;
}

int IndexEngine::work_mode() const {
    ScopedLock state(&state_lock_);
    return settings_.work_mode;
}

void IndexEngine::set_auto_update(bool on, uint64_t next_update_time) {
    ScopedLock state(&state_lock_);
    settings_.auto_update = on;
    settings_.next_update_time = next_update_time;
}

uint64_t IndexEngine::next_update_time() const {
    ScopedLock state(&state_lock_);
    return settings_.next_update_time;
}

bool IndexEngine::update_now(wchar_t letter) {
    ScopedLock lock(&root.index_lock);
    int i = root.find_drive(letter);
    if (i < 0 || !root.drives[i]->index_names) return false;
    root.drives[i]->update_now = true;
    return true;
}
