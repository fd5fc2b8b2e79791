// The folder crawl: a drive's index compared with the disk one folder at a time, the
// only way a drive without a live watcher is kept current and the repair of whatever
// a watcher missed.
//
// Two stacks of folder record numbers per drive (DriveIndex::normal_crawl and
// urgent_crawl). The normal crawl starts at the root when its stack is empty, visits
// every folder once (the visited set), pushes each folder's subfolders in random
// order so that successive crawls take different roads through the tree, and when
// its stack runs empty it is done: the next one is due after the crawl interval
// (24 hours). The urgent stack holds folders known to be stale (the root after a
// watcher overflow): an urgent crawl visits them and their subtrees even when the
// running normal crawl has visited them already, since the point is that they changed
// since.
//
// One step lists one folder on disk and compares the listing with the folder's
// children in the index: a child no longer on disk (or one whose name now finds
// another record) is deleted, an entry not in the index is added, an entry whose
// size or times differ from its record is refreshed. Every change goes through name
// maintenance (index/names/name_maintenance.h), under the index lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"

class DataRoot;
class DriveIndex;

constexpr int kCrawlShrinkSlack = 20000;
constexpr int kVisitedGrowBytes = 10000;
constexpr int64_t kCrawlIntervalMs = 86400000;
constexpr int kCrawlYieldEvery = 100;
constexpr int kCrawlStopCheckSteps = 32;

struct CrawlStats {
    int64_t folders = 0;     // folders listed
    int64_t entries = 0;     // disk entries looked at (passed_over among them)
    int64_t passed_over = 0; // entries no path can name (a separator in the name, 260+ units), as the build passes them over
    int64_t added = 0;       // entries added (with their missing parents)
    int64_t removed = 0;     // records deleted (a folder with its subtree counts once)
    int64_t changed = 0;     // records refreshed
    int64_t failed = 0;      // entries that could not be added, refreshed or deleted
    int64_t unreadable = 0;  // folders whose listing or children could not be read
    // Where the time went, in performance-counter ticks (QueryPerformanceFrequency):
    // listing folders on disk, reading their children in the index (paths, lists and
    // records), comparing the two, and applying the differences.
    int64_t listing_ticks = 0;
    int64_t index_ticks = 0;
    int64_t compare_ticks = 0;
    int64_t apply_ticks = 0;
};

// What could not be brought up to date: a folder that could not be listed or whose
// index entries could not be read, or an entry that could not be added, refreshed or
// removed. path is the disk path; error the system's code (0 when the index itself
// was at fault: a damaged record or list).
enum CrawlProblem {
    kCrawlListFailed,     // the folder could not be listed (kept as the index knows it)
    kCrawlIndexDamaged,   // the folder's path, children list or a child record could not be read
    kCrawlAddFailed,
    kCrawlRefreshFailed,
    kCrawlRemoveFailed,
    kCrawlPassedOver,     // an entry no path can name: not indexed, by the build neither (not a failure)
};
using CrawlProblemSink = void (*)(void* context, int problem, const wchar_t* path, DWORD error);

struct CrawlOptions {
    HANDLE stop_event = nullptr;
    HANDLE pause_event = nullptr;
    // The indexer's pacing: a 1 ms yield every kCrawlYieldEvery entries listed. Off
    // for KorvexCmd update and benchmarks.
    bool background_pacing = true;
    CrawlStats* stats = nullptr;   // added to
    CrawlProblemSink on_problem = nullptr;  // optional
    void* problem_context = nullptr;
    // Told of every change applied (optional): kind is kCrawlAdd, kCrawlRefresh or
    // kCrawlDelete, path the entry's disk path.
    void (*on_change)(void* context, int kind, const wchar_t* path) = nullptr;
    void* change_context = nullptr;
};

// What one call did.
enum CrawlStepResult {
    kCrawlFailed = -2,   // the drive's index files are not open
    kCrawlStopped = -1,  // stopped before the lock was had
    kCrawlDone = 0,      // the stack is empty: the crawl has ended (or, urgent, had nothing)
    kCrawlMore = 1,      // a folder was crawled or passed over; more wait
};

// Crawls the folder on top of the drive's normal or urgent stack (starting a normal
// crawl at the root when its stack is empty), under the index lock of root.
int crawl_step(DataRoot* root, DriveIndex* drive, bool urgent, const CrawlOptions& options);
// crawl_step until the stack runs empty or a stop: one whole crawl. False when stopped.
// The stop event is looked at every kCrawlStopCheckSteps folders (a look is a round
// trip to the system, dearer than many a folder's whole comparison).
bool crawl_all(DataRoot* root, DriveIndex* drive, bool urgent, const CrawlOptions& options);

// Puts a folder record onto the urgent stack (under the index lock).
bool push_urgent_folder(DriveIndex* drive, int32_t folder);

// One entry of a folder as the disk lists it, and as the index holds it.
struct ListedEntry {
    wchar_t* name;           // in the listing's name buffer
    int length;
    int name_at;             // where the name starts in that buffer
    bool paired;             // comparison scratch
    bool folder;
    bool reparse;            // a link: recorded, never entered
    int64_t size;            // 0 for a folder
    uint64_t modified;       // stored time (name_records.h)
    uint64_t created;
    int32_t record;          // index side: the child's record; disk side: -1
    WIN32_FILE_ATTRIBUTE_DATA data;  // disk side: as listed, for the refresh
};

// What the comparison of one folder asks for.
enum CrawlAction { kCrawlKeep, kCrawlAdd, kCrawlRefresh, kCrawlDelete, kCrawlReplace };
struct CrawlDecision {
    int action;
    int disk;     // index into the disk listing, -1 for none
    int indexed;  // index into the index's children, -1 for none
};
// Compares a folder's listing with its children in the index. Both arrays are sorted
// in place by name (a-z ignoring case, as the index looks names up, then exactly).
// Within a run of names equal but for case, a disk entry pairs first with a child of
// exactly its name, kind and data, then with one of exactly its name, then with any
// child left: a folder may hold names that differ in case only, or the same name
// twice as a system lists foreign names in a short form, and each such entry keeps
// its own record. A paired entry keeps its child when kind, size, times and name
// agree, is refreshed when the data or the case of the name differ and replaced
// (deleted, then added) when one is a folder and the other not; a child left without
// a disk entry is deleted; a disk entry left without a child is added.
int compare_folder(ListedEntry* disk, int disk_count, ListedEntry* indexed, int indexed_count,
                   GrowArray<CrawlDecision>* out);

// Queues every entry of the disk folder as an addition to the drive's queue (long
// names, full paths), yielding 1 ms every 100 entries. Returns the entries queued.
int queue_folder_contents(DataRoot* root, DriveIndex* drive, const wchar_t* folder);
