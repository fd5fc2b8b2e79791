// One search: what to look for, over which drives and segments, and the results.
//
// A job is filled in by the user interface (tab_to_job, then setup_search_job under
// the index lock), run once by the search worker as up to three passes over the
// drives in scope, and read by the user interface while and after it runs:
//   pass 0  scope: each drive's candidate records are restricted to the folders in
//           scope (or to everything below the browse folder)
//   pass 1  extension filter: through the extension buckets and the record table
//   pass 2  gram matching of the query against the word-index segments, scored
// The last pass that runs produces the results; passes 0 and 1 give every result the
// score 1.0.
//
// Result entry, 20 bytes (4-byte packing):
//   0  u32  drive index (in the data root's drive set)
//   4  f64  score
//   12 u32  record number
//   16 u16  unit position: for content results the best chunk of the document,
//           else 0
//   18 u8   flags: kResultTrueMatch, kResultIndexOnly
//   19      1 byte of padding
//
// Results are ordered with the true matches (true_match.h) first, each group by
// score, highest first. Passes 0 and 1 give only true matches: every result is
// exactly what was asked for.
//
// Locks: every read of a drive's index files is made under the index lock; every
// change of the results array and of the progress value under the results lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "search/search_times.h"

class ChunkStore;
class DataRoot;
class DriveIndex;

#pragma pack(push, 4)
struct SearchResult {
    uint32_t drive;
    double score;
    uint32_t record;
    uint16_t unit;
    uint8_t flags;
    uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(SearchResult) == 20, "a result entry is 20 bytes");

// The record holds every query word (true_match.h), or came from a pass without
// query words.
constexpr uint8_t kResultTrueMatch = 0x01;

// A content true match that the index alone vouches for: the document holds every
// word's grams, but its text is neither cached nor readable in process, so that it
// could not be read to confirm them (always with kResultTrueMatch).
constexpr uint8_t kResultIndexOnly = 0x02;

inline bool is_true_result(const SearchResult& r) { return (r.flags & kResultTrueMatch) != 0; }

// Called at least once per drive, per segment and per 100 examined records.
using SearchProgressCallback = void (*)(void* user);

// The search state of one drive.
class DriveSearchState {
public:
    int drive = -1;                  // index in the data root's drive set
    DriveIndex* index = nullptr;
    // One bit per record: the records still in the race. record count / 8 + 1 bytes.
    uint8_t* candidates = nullptr;
    int candidate_bytes = 0;
    int32_t record_count = 0;
    // Bits collected by the current pass.
    BitArray temp;
    // Nothing is left to find on this drive.
    bool no_candidates_left = false;

    DriveSearchState() = default;
    DriveSearchState(const DriveSearchState&) = delete;
    DriveSearchState& operator=(const DriveSearchState&) = delete;
    virtual ~DriveSearchState();

    bool is_candidate(int32_t n) const {
        return n >= 0 && n / 8 < candidate_bytes && ((candidates[n / 8] >> (n % 8)) & 1);
    }
};

// One word-index segment to search.
struct SegmentRef {
    int drive;
    wchar_t* path;   // owned
};

class SearchJob {
public:
    // Sorted by score, highest first, whenever the results lock is free.
    GrowArray<SearchResult> results{0, 50000};
    volatile bool done = false;
    CRITICAL_SECTION* index_lock = nullptr;
    CRITICAL_SECTION* results_lock = nullptr;
    HANDLE stop_event = nullptr;   // the passes give up when it is set
    HANDLE busy_event = nullptr;   // and wait while this one is set
    SearchProgressCallback progress_callback = nullptr;
    void* progress_user = nullptr;
    int current_pass = 0;
    int last_pass = 0;
    GrowArray<DriveSearchState*> drives{0, 4};
    GrowArray<SegmentRef> segments{0, 100};
    StringList scopes{10};
    // The extensions to keep, separated by any of " ,;\t\r\n".
    WideString extensions;
    bool animated_pictures = false;
    bool disc_video = false;
    WideString browse_folder;
    bool length_normalization = false;
    bool browse = false;
    bool folders_only = false;
    bool started = false;
    int64_t deadline = 0;           // 5,000 ms after the start
    volatile int progress = 0;      // 0 to 100

    // What the gram pass matches (may be empty).
    WideString query;
    // Content search: the segment list names content segments.
    bool content = false;
    // Every true match is admitted and ranked above the near matches, beyond the
    // 1,000-entry rule (the user's setting; on by default).
    bool all_true_matches = false;
    // Names, with all_true_matches: the caller lists the true matches only (the console
    // front end without its near matches), so the gram pass looks for them alone and
    // admits no near match; when there is no true match, it runs the full pass (the
    // near matches are then what there is to say). The true matches, their scores and
    // their order are those of the full pass.
    bool true_matches_only = false;
    // Set by the gram pass: the results hold the true matches alone, near matches left
    // out (true_matches_only found some); a caller that needs the near matches after
    // all runs the job again without the option.
    bool near_matches_left_out = false;
    // Set by the worker: a pass ended without its answer for another reason than a
    // stop (no memory, a page of the index that could not be read); the results are
    // not the whole answer and must not be shown as one.
    bool failed = false;
    // The query words were read from a path ("win\system32"): a true match's name
    // holds the last word and its path every word.
    bool path_query = false;
    // The drive set the drive indexes refer to.
    DataRoot* root = nullptr;
    // Content: where the pass keeps the best chunk of every true match it read, for
    // the rows (owned by the result list, which clears it before a search; may be
    // null). Added to under the results lock.
    ChunkStore* chunk_store = nullptr;
    // Where the gram pass spent its time (written by the worker while it runs).
    SearchTimes times;

    SearchJob() = default;
    SearchJob(const SearchJob&) = delete;
    SearchJob& operator=(const SearchJob&) = delete;
    virtual ~SearchJob() { clear(); }

    // Frees every owned text, array and bit set and zeroes every field (the locks,
    // events and callback included).
    void clear();
    // The state of a drive, or null.
    DriveSearchState* drive_state(int drive) const;
    // Tells the owner (the progress callback) that something happened.
    void report() const {
        if (progress_callback) progress_callback(progress_user);
    }
    // The results so far, read under the results lock (for callers on other threads).
    int result_count() const;
    // The stop rule of the passes: true when the stop event is set; waits while the
    // busy event is set. With often (the check after every 100 records) the events
    // are asked at most every 2 ms: each question is a round trip to the system.
    bool stop_requested(bool often = false);

private:
    int64_t stop_checked_at_ = 0;   // performance-counter ticks of the last question
};

// What the user interface hands to the set-up besides the tab's search.
struct SearchSetup {
    // Indexes in the drive set to search; null (or count 0) with all_drives: every
    // drive.
    const int* drive_indexes = nullptr;
    int drive_count = 0;
    bool all_drives = true;
    // The folders in scope ("X:\..."); may be null.
    const StringList* scopes = nullptr;
    bool content = false;
    // The job's all_true_matches option.
    bool all_true_matches = true;
    // The job's true_matches_only option.
    bool true_matches_only = false;
};

// Fills the drive states, the segment list and the scope list and decides the last
// pass, all under the index lock. The job's query, extension list, browse folder and
// options come first (tab_to_job). A drive gets a state only when its record table
// and name store are open and it has at least one record. False when memory runs
// out.
bool setup_search_job(SearchJob* job, DataRoot* root, const SearchSetup& setup);
// The last pass of a job: 0 for a browse, 2 with a query, else 1 with an extension
// filter, else 0.
int last_pass_for(const SearchJob& job);
