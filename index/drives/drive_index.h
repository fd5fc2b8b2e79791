// One indexed drive: the record that ties a volume to its folder in the data root
// and holds the drive's open index files and working state.
//
// A drive folder "drv-%04d" (relative names):
//   "sig.dat"       signature: volume identity and index options (index/drives/signature.h)
//   "file1.idx"     extension buckets          "file2.idx"  record table
//   "file3.dat"     name store                 "file4.idx"  name hash index
//   "file5.idx"     children index             (formats in index/names/name_records.h)
//   "file7-%04d.dat" name-word segments        "file8-%04d.dat" content segments
//   "file9.dat"     extracted-text cache (4-byte header, 0 when new)
//   "wfc.dat"       saved change queue of the watcher
// Work files live beside them under "tmp-*", "*.tmp" and "bk-*" names until they
// replace their final file (index/work_file.h); leftover "bk-file7-*.dat" and
// "bk-file8-*.dat" are deleted when the files are opened.
//
// Every field is guarded by the index lock of the DataRoot unless said otherwise.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "core/buffers.h"
#include "core/files.h"
#include "index/drive_files.h"
#include "index/names/extension_buckets.h"
#include "index/names/name_files.h"
#include "index/drives/volumes.h"


// Build stages of a drive.
enum DriveStage {
    kStageIdle = 0,
    kStageNames = 1,            // name index to build
    kStageNameSegments = 2,     // name segments to build
    kStageContentSegments = 3,  // content segments to build
    kStageComplete = 4,
};

// Watcher state of the live change watcher; guarded by the drive-list lock.
// Filled in by the change watcher.
struct WatcherState {
    bool watching = false;
    WideString root;             // "X:\"
    HANDLE folder = nullptr;     // the root, opened for overlapped listing
    ByteBuffer notifications;    // notification buffer (256 KB, change_watcher.h)
    HANDLE event = nullptr;      // manual-reset event of the overlapped read
    OVERLAPPED overlapped{};     // of the pending read
    bool read_pending = false;
    // A read came back with no records: changes were lost and the root waits to be
    // pushed onto the urgent crawl stack (under the index lock, by the applier).
    bool overflowed = false;
};

// The raw change queue (entries: 4-byte action, 2-byte length n, n + 1 units of
// path); guarded by the drive-list lock. Filled in by the change watcher.
struct ChangeQueue {
    uint8_t* data = nullptr;
    int count = 0;     // bytes in use
    int capacity = 0;  // bytes allocated
    int64_t next_apply = 0;
    // The applier's rest after a round: until this tick even an addition waits
    // (index/changes/change_queue.h). Kept when the queue is taken.
    int64_t rest_until = 0;
    // The tick each entry was queued at, in entry order.
    GrowArray<int64_t> times{0, 256};
    // Change counters of the watcher; guarded by the change-count lock.
    GrowArray<int32_t> counters;

    // Drops every queued change (the caller holds the drive-list lock).
    void empty() {
        count = 0;
        next_apply = 0;
        times.count = 0;
    }
    void free_buffer() {
        std::free(data);
        data = nullptr;
        count = capacity = 0;
        times.free_all();
    }
};

// Additions the change applier found already gone from disk, each waiting for the
// removal (or rename) that explains it; one that stays unexplained shows that the
// watcher lost changes without saying so (index/changes/vanished_additions.h).
// Guarded by the index lock. Filled in by the change applier.
struct VanishedAdditions {
    struct Entry {
        uint64_t key;      // hash of the path, letters folded
        int64_t at;        // tick when the addition found nothing
        wchar_t* path;     // owned; null once explained
    };
    GrowArray<Entry> entries{0, 256};
    GrowArray<int32_t> slots;  // open addressing over entries: index, -1 empty
    int live = 0;
    bool overfull = false;     // more than could be kept: changes may have been lost
    int64_t next_judge = 0;    // tick

    void free_all() {
        for (int i = 0; i < entries.count; ++i) std::free(entries[i].path);
        entries.free_all();
        slots.free_all();
        live = 0;
        overfull = false;
        next_judge = 0;
    }
};

// Record numbers waiting for segments, and free record slots. Filled in by name
// maintenance.
struct PendingLists {
    bool loaded = false;
    GrowArray<int32_t> names{0, 10000};
    GrowArray<int32_t> contents{0, 5000};
    GrowArray<int32_t> free_slots{0, 300};

    void free_all() {
        loaded = false;
        names.free_all();
        contents.free_all();
        free_slots.free_all();
    }
};

// One stack of folders to crawl. Filled in by the folder crawl.
struct CrawlStack {
    GrowArray<int32_t> folders{0, 1000};
    int32_t current = -1;
    bool changed = false;

    void free_all() {
        folders.free_all();
        current = -1;
        changed = false;
    }
};

// The drive's word-index segments. Owned by the content index, which fills it in;
// null until then.
class SegmentSet;
class SegmentEdits;
struct DriveHooks;

class DriveIndex {
public:
    bool present = false;
    bool index_names = false;
    bool index_content = false;   // meaningful only with index_names
    bool reserved_flag = false;   // kept in the signature, nothing else uses it
    bool unclean = false;         // loaded after an unclean shutdown
    bool read_only = false;       // loaded by a program that only looks: nothing is written back
    VolumeInfo volume;
    // What the drive calls beyond its own files (drive_hooks.h): the hooks of the
    // data root that holds the record; null for a record of its own.
    const DriveHooks* hooks = nullptr;
    WideString folder_name;       // "drv-%04d"; empty while the drive has no folder
    WideString folder_path;       // root + "\" + folder name
    // The folder that stands for the volume's root in name maintenance (tests and
    // benchmarks over a tree that is not a drive); empty: the drive letter's root.
    WideString disk_root;

    WatcherState watcher;
    ChangeQueue changes;

    // "file2.idx" to "file5.idx" with the modified-group caches of name maintenance.
    NameFiles files;
    FileHandle text_cache;        // "file9.dat"

    int64_t last_flush = 0;       // tick values
    int64_t next_compaction = 0;

    ExtensionBuckets buckets;
    SegmentSet* segments = nullptr;
    PendingLists pending;

    VanishedAdditions vanished;
    CrawlStack urgent_crawl;
    CrawlStack normal_crawl;
    int64_t last_crawl_start = 0;
    int64_t crawl_interval = 0;   // ms, 0 = not yet set
    bool update_now = false;
    BitArray visited;

    // The segment files a run of deletions keeps mapped (index/words/segment_build.h,
    // SegmentEditScope); null outside such a run.
    SegmentEdits* segment_edits = nullptr;

    // Segment building and merging exclusion between the indexer and the applier.
    volatile LONG segment_builders = 0;
    volatile LONG segment_mergers = 0;
    int64_t name_retry = 0;
    int64_t content_retry = 0;

    int stage = kStageIdle;

    DriveIndex() = default;
    DriveIndex(const DriveIndex&) = delete;
    DriveIndex& operator=(const DriveIndex&) = delete;
    // Closes the files and frees everything the record owns (the watcher and the
    // segment set are released by their owners first; see DataRoot::destroy_drive).
    virtual ~DriveIndex();

    bool has_folder() const { return folder_path.length > 0; }
    // folder_path + "\" + name into out (kPathUnits); false when it does not fit.
    bool file_path(const wchar_t* name, wchar_t* out) const;
    // The five handles of the index are all open.
    bool files_open() const { return files.is_open() && text_cache.is_open(); }
};

// Opens each closed handle: "file2.idx" to "file5.idx" when they exist (never
// created here), "file9.dat" created when missing (a new cache gets its 4-byte
// header 0). When the record table was opened by this call the pending lists are
// loaded (and the segment references checked for an unclean drive) through the
// drive's hooks, the extension buckets are loaded from "file1.idx" or rebuilt from
// the record table, and leftover backups of replaced files are deleted. True only
// when all five handles are open.
bool open_drive_files(DriveIndex* drive);
// Writes the extension buckets to "file1.idx" when the record table is open (never
// for a read-only record), then frees the buckets and closes the five handles.
void close_drive_files(DriveIndex* drive);
// The record count of the drive's name index: from the open record table, else from
// the size of "file2.idx"; -1 when there is none.
int64_t drive_record_count(const DriveIndex* drive);
