// The index engine: the background side of Korvex in one object. It opens the data
// root, keeps every drive's index built and current on its own threads, and lets
// searches run against the resident index while it works. The main program owns
// one; KorvexCmd live puts a console in front of it.
//
// Threads (all started by start, ended by shutdown in this order: shell notify,
// applier, indexer):
//   indexer       (below normal) full builds, name and content segments, merging,
//                 the flush round, the folder crawl, preloading by work mode; one
//                 indexer_step at a time, scheduled by the rules of index_scheduler.h
//   applier       (below normal) the drives' change queues (index/changes/)
//   shell notify  (normal) the hidden "Korvex Shell Notify" window with the shell's
//                 notifications, and the overlapped reads of the live watchers
//                 (shell_notify.h); settings.notify_thread replaces it
//
// Events (manual-reset): indexer stop, applier stop, notify stop; the pause
// handshake lives in the data root (index/drives/pause_handshake.h); the indexer
// and applier holds are counted (core/counted_hold.h): raised while the user is
// active and while a search runs, so that index work gives way.
//
// Locks: searches and status read the drive set under DataRoot::index_lock; the
// engine's own fields are guarded by it too, except the holds (interlocked) and the
// settings (state_lock_).
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/counted_hold.h"
#include "index/drives/data_root.h"

// Work modes: what the indexer keeps in memory.
enum WorkMode {
    kWorkModeLeastMemory = 0,   // segments are mapped per search
    kWorkModeFastNames = 1,     // name segments preloaded
    kWorkModeFastContent = 2,   // name and content segments preloaded
};

// The time and input the scheduler sees. Tests replace them to drive the engine
// without sleeping; a null function means the system's own source.
struct EngineClock {
    // Milliseconds, rising (tick64).
    int64_t (*now)(void* context) = nullptr;
    // The current time as a FILETIME value (100 ns since 1601).
    uint64_t (*file_time_now)(void* context) = nullptr;
    // Milliseconds since the user's last input; -1 when unknown.
    int64_t (*idle_ms)(void* context) = nullptr;
    // Bytes free to the caller at a folder (the data root's volume); -1 when unknown.
    int64_t (*free_bytes)(void* context, const wchar_t* folder) = nullptr;
    void* context = nullptr;
};

struct EngineSettings {
    // "EnableAutoUpdateIndex": the periodic crawl of every drive.
    bool auto_update = true;
    // "NextTimeAutoUpdateIndex": FILETIME value of the next automatic update, 0 = not set.
    uint64_t next_update_time = 0;
    int work_mode = kWorkModeLeastMemory;
    // The drives the engine opens and maintains (letters, zero-terminated); null or
    // empty: every volume the data root indexes (and the drives that arrive later).
    const wchar_t* letters = nullptr;
    // Receives MSG_SET_TEXT progress texts (the progress dialog); may be null.
    HWND progress_window = nullptr;
    // Replaces the shell-notify thread (shell_notify_thread). Runs with the engine as
    // parameter and must end soon after IndexEngine::notify_stop is set; it polls
    // the watchers through IndexEngine::watch_events and IndexEngine::poll_watchers.
    LPTHREAD_START_ROUTINE notify_thread = nullptr;
    // Start threads at all: false for tests that call indexer_step themselves.
    bool start_threads = true;
    // The built-in pacing of background work (1 ms yields); off for benchmarks.
    bool background_pacing = true;
    EngineClock clock;
};

// One drive as :status and the drives menu show it.
struct DriveStatus {
    wchar_t letter = 0;               // 0: not mounted
    wchar_t name[64] = {};            // drive_display_name form
    bool present = false;
    bool index_names = false;
    bool index_content = false;
    bool watching = false;            // a live watcher reports its changes
    int stage = 0;                    // DriveStage
    int64_t records = -1;             // -1: no name index yet
    int64_t pending_names = 0;        // records waiting for a name segment
    int64_t pending_contents = 0;     // documents waiting for a content segment
    int name_segments = 0;
    int content_segments = 0;
    int loaded_segments = 0;          // images held in memory (work modes)
    int queued_changes = 0;
    bool crawling = false;            // a crawl stack is not empty
    int64_t last_crawl_start = 0;     // engine clock, 0 = never
    int64_t last_crawl_end = 0;       // engine clock, 0 = no crawl ended this session
    int64_t crawled_folders = 0;      // this session
};

// What the engine has done this session (for :status, benchmarks and tests).
struct EngineCounters {
    volatile LONG64 steps = 0;            // indexer steps that did something
    volatile LONG64 full_builds = 0;
    volatile LONG64 build_failures = 0;
    volatile LONG64 name_segments = 0;    // built by the indexer
    volatile LONG64 content_segments = 0;
    volatile LONG64 merges = 0;
    volatile LONG64 flush_rounds = 0;
    volatile LONG64 crawled_folders = 0;
    volatile LONG64 preloaded = 0;        // segment images loaded
    volatile LONG64 applied_changes = 0;
    volatile LONG64 failed_changes = 0;
};

class IndexEngine {
public:
    // The data root the engine opens in start. Before start a caller may set its
    // places (another root folder) and plug in the hooks that live outside the index
    // library (document texts, forbidden folders); start adds the watcher, name
    // maintenance and stage hooks.
    DataRoot root;
    EngineCounters counters;

    // Events. notify_stop ends the shell-notify thread (the replacement's too).
    HANDLE indexer_stop = nullptr;
    HANDLE applier_stop = nullptr;
    HANDLE notify_stop = nullptr;
    CountedHold indexer_hold;
    CountedHold applier_hold;

    IndexEngine();
    IndexEngine(const IndexEngine&) = delete;
    IndexEngine& operator=(const IndexEngine&) = delete;
    // Shuts down when still running.
    virtual ~IndexEngine();

    // Opens the data root (its running marker tells an unclean end: the drives are
    // repaired as their files open), sets every drive's stage, opens the files and
    // watchers of the drives that have an index, and starts the threads. False when
    // the data root cannot be opened (root.failure tells why) or a thread or event
    // cannot be made; nothing runs then.
    bool start(const EngineSettings& settings);
    // Ordered end: the stop events, each thread joined (5,000 ms, then terminated),
    // every change queue saved and the data root closed (caches flushed, running
    // marker deleted). Work in flight ends at its next stop check and leaves its
    // files as they were before it. A second call does nothing.
    void shutdown();
    bool running() const { return started_ && !shut_down_; }

    // Counted holds (any thread): while raised the indexer / applier takes no new work.
    void hold_indexer(bool on);
    void hold_applier(bool on);
    // From the main loop whenever it is idle (KorvexCmd live: a timer thread): the
    // indexer hold is raised once while the user's last input is under 500 ms old and
    // released otherwise.
    void user_activity_check();

    // Runs fn with the open data root while both holds are raised, so that a search
    // is answered from the resident index at once. fn takes the index lock itself
    // (ScopedLock on root->index_lock, or the search worker's passes). Returns what
    // fn returns; false without calling fn when the engine is not running.
    bool with_index(bool (*fn)(DataRoot* root, void* context), void* context);

    // Per-drive status into out (at most capacity drives, in drive-set order).
    // Returns the number of drives written.
    int drive_status(DriveStatus* out, int capacity);

    // Volume arrival and removal (the shell-notify window): pauses the indexer (the
    // pause handshake), merges the volume into the drive set or marks it absent, and
    // opens or closes its files and watcher. False when nothing changed.
    bool volume_arrived(wchar_t letter);
    bool volume_removed(wchar_t letter);

    // For the shell-notify thread: the overlapped-read events of up to capacity
    // watching drives (at most 50 are waited on); returns their count.
    int watch_events(HANDLE* out, int capacity);
    // Collects the completed reads of the watching drives into their queues and issues
    // the next reads; waits up to wait_ms (alertable) first. Returns the drives watched.
    int poll_watchers(DWORD wait_ms);
    // A file change reported by the shell (FILE_ACTION_* / kChange* action, full
    // path): queued for a drive that has no live watcher; a drive whose watcher reports
    // its changes itself ignores it. True when queued.
    bool queue_shell_change(int action, const wchar_t* path);

    // Settings that change while running (the menu commands and the settings dialog).
    void set_work_mode(int mode);
    int work_mode() const;
    void set_auto_update(bool on, uint64_t next_update_time);
    // The next automatic update time as it stands (it moves after a crawl round), to
    // be saved as "NextTimeAutoUpdateIndex".
    uint64_t next_update_time() const;
    // "Update now" of one drive: its crawl runs at once at the fast pace. False when
    // no drive of the letter is indexed.
    bool update_now(wchar_t letter);

    // The scheduling itself, public so that tests drive it step by step (with
    // settings.start_threads off and a fake clock):
    // the stage rules of the drive (under the index lock, which it takes); true when
    // the stage changed.
    bool advance_stage(DriveIndex* drive);
    // One round of index work; true when it did something or was interrupted.
    bool indexer_step();
    // The indexer thread's fast call: a crawl step of a drive that is not internal,
    // ignoring the hold. True when it crawled.
    bool fast_crawl_step();
    // One turn of the indexer thread's loop without its 1 ms sleep: answers the pause
    // handshake, else the fast crawl call, else indexer_step unless held. True when
    // it did something.
    bool indexer_turn();
    // The engine clock.
    int64_t now() const;
    int64_t idle_ms() const;

private:
    // Crawl timing of one drive record (the drive's own crawl fields are in DriveIndex).
    struct DriveSchedule {
        const DriveIndex* drive;
        int64_t next_crawl;       // engine clock; the drive is examined from then on
        int64_t last_crawl_end;   // 0: no crawl ended this session
        int64_t crawled;          // folders this session
        int64_t build_retry;      // a segment build failed: not before then (per kind)
        int64_t content_build_retry;
        int64_t full_build_retry;  // a full build failed: not before then
    };
    friend struct EngineInternals;
    EngineSettings settings_;
    mutable CRITICAL_SECTION state_lock_;
    bool started_ = false;
    bool shut_down_ = false;
    HANDLE indexer_thread_ = nullptr;
    HANDLE applier_thread_ = nullptr;
    HANDLE notify_thread_ = nullptr;
    // Scheduler state (index_scheduler.cpp), guarded by the index lock unless said.
    int64_t first_step_ = 0;
    bool recent_done_ = false;
    bool crawled_this_session_ = false;
    bool next_time_set_ = false;
    int64_t next_preload_ = 0;
    bool progress_shown_ = false;
    volatile LONG activity_hold_ = 0;   // user_activity_check raised the indexer hold
    int64_t weekly_due_since_ = 0;      // engine clock when the automatic update fell due
    GrowArray<DriveSchedule> schedules_{0, 8};
    DriveSchedule* schedule_of(const DriveIndex* drive);
    bool step_flush(int64_t now);
    bool step_segments(bool names, int64_t now);
    bool step_full_build(int64_t now);
    void step_recent_documents(int64_t now);
    bool step_crawl(bool first_round_only, int64_t now);
    bool step_preload(int64_t now);
    bool pause_requested() const;
    uint64_t file_time_now() const;
};

// The stage rules of a drive (the data root's advance_stage hook); the caller holds
// the index lock. True when the stage changed.
bool advance_drive_stage(DataRoot* root, DriveIndex* drive);
