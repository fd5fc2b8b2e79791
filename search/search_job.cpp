/*
 * Manages a SearchJob's state: clear empties it, and setup_search_job builds the per-drive
 * candidate bit sets, the segment list and the scope list from the data root under its index lock.
 * The other methods look up a drive's state, count results, throttle stop checks and decide the
 * last pass. Drive states are heap objects owned by the job and deleted in clear.
 */
#include "search/search_job.h"

#include <cstdlib>

#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_records.h"
#include "search/segment_list.h"

DriveSearchState::~DriveSearchState() {
    // candidates comes from calloc in add_drive_state, so free releases it.
    std::free(candidates);
    candidates = nullptr;
    candidate_bytes = 0;
}

void SearchJob::clear() {
    results.free_all();
    done = false;
    index_lock = nullptr;
    results_lock = nullptr;
    stop_event = nullptr;
    busy_event = nullptr;
    progress_callback = nullptr;
    progress_user = nullptr;
    current_pass = 0;
    last_pass = 0;
    // The drive states and segment paths are owned through raw pointers, so they are released
    // before free_all drops the arrays.
    for (int i = 0; i < drives.count; ++i) delete drives[i];
    drives.free_all();
    for (int i = 0; i < segments.count; ++i) std::free(segments[i].path);
    segments.free_all();
    scopes.clear();
    extensions.clear();
    animated_pictures = false;
    disc_video = false;
    browse_folder.clear();
    length_normalization = false;
    browse = false;
    folders_only = false;
    started = false;
    deadline = 0;
    progress = 0;
    query.clear();
    content = false;
    all_true_matches = false;
    true_matches_only = false;
    near_matches_left_out = false;
    failed = false;
    path_query = false;
    root = nullptr;
    chunk_store = nullptr;
    times.clear();
    // Resetting the check time makes the next stop_requested ask the events even with often.
    stop_checked_at_ = 0;
}

DriveSearchState* SearchJob::drive_state(int drive) const {
    // The first state with that drive index is returned; add_drive_state never adds a second one
    // for the same drive.
    for (int i = 0; i < drives.count; ++i)
        if (drives[i]->drive == drive) return drives[i];
    return nullptr;
}

int SearchJob::result_count() const {
    // The lock is taken because the worker appends from another thread.
    ScopedLock lock(results_lock);
    return results.count;
}

bool SearchJob::stop_requested(bool often) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    // The first check (stop_checked_at_ 0) always asks the events. frequency / 500 ticks is 2 ms;
    // with a 10 MHz counter that is 20,000 ticks.
    if (often && stop_checked_at_ != 0) {
        QueryPerformanceFrequency(&frequency);
        if (now.QuadPart - stop_checked_at_ < frequency.QuadPart / 500) return false;
    }
    // The time is recorded before asking, so the 2 ms window counts from the start of this check.
    stop_checked_at_ = now.QuadPart;
    return check_stop(stop_event, busy_event);
}

int last_pass_for(const SearchJob& job) {
    // A browse with a folder comes first: even with query text it gets pass 0.
    if (job.browse && job.browse_folder.length > 0) return 0;
    if (job.query.length > 0) return 2;
    return job.extensions.length > 0 ? 1 : 0;
}

namespace {

// A state for the drive when its record table and name store are open and it has
// records. False only when memory runs out.
bool add_drive_state(SearchJob* job, DataRoot* root, int drive) {
    // Out-of-range or absent drives are skipped and count as success; only an allocation failure
    // stops the set-up.
    if (drive < 0 || drive >= root->drive_count || !root->drives[drive]) return true;
    // A drive listed twice gets one state.
    if (job->drive_state(drive)) return true;
    DriveIndex* index = root->drives[drive];
    if (!index->files.record_table.is_open() || !index->files.name_store.is_open()) return true;
    int64_t count = record_count(index->files.record_table.handle);
    if (count < 1) return true;
    // The count is clamped to kMaxRecords before it is narrowed to int32_t.
    if (count > kMaxRecords) count = kMaxRecords;
    auto* state = new DriveSearchState;
    state->drive = drive;
    state->index = index;
    state->record_count = int32_t(count);
    // One bit per record, plus one byte for the remainder: 1,000 records need 1000 / 8 + 1 = 126
    // bytes.
    state->candidate_bytes = int(count / 8 + 1);
    // calloc starts every bit cleared.
    state->candidates = static_cast<uint8_t*>(std::calloc(size_t(state->candidate_bytes), 1));
    // A failed add leaves the state unowned, so it is deleted here, and its destructor frees
    // candidates.
    if (!state->candidates || !job->drives.add(state)) {
        delete state;
        return false;
    }
    return true;
}

}  // namespace

bool setup_search_job(SearchJob* job, DataRoot* root, const SearchSetup& setup) {
    if (!job || !root) return false;
    // Every step below reads the index files, so the whole set-up runs under the index lock.
    ScopedLock lock(&root->index_lock);
    job->root = root;
    job->index_lock = &root->index_lock;
    job->times.clear();
    job->content = setup.content;
    job->all_true_matches = setup.all_true_matches;
    job->true_matches_only = setup.true_matches_only;
    job->near_matches_left_out = false;
    job->failed = false;
    job->last_pass = last_pass_for(*job);

    bool browsing = job->browse && job->browse_folder.length > 0;
    if (browsing) {
        const wchar_t* folder = job->browse_folder.c_str();
        // Only a browse folder starting with a drive letter and ":" gets a drive state; otherwise
        // no drive is added and the set-up still succeeds.
        int drive = folder[0] && folder[1] == L':' ? root->find_drive(folder[0]) : -1;
        if (drive >= 0 && !add_drive_state(job, root, drive)) return false;
    } else if (setup.drive_indexes && setup.drive_count > 0) {
        for (int i = 0; i < setup.drive_count; ++i)
            if (!add_drive_state(job, root, setup.drive_indexes[i])) return false;
    } else if (setup.all_drives) {
        for (int d = 0; d < root->drive_count; ++d)
            if (!add_drive_state(job, root, d)) return false;
    }

    // A browse adds no segments; it searches only the browse folder's drive records.
    if (!browsing) {
        for (int i = 0; i < job->drives.count; ++i)
            if (!add_drive_segments(job, job->drives[i])) return false;
    }

    if (setup.scopes) {
        for (int i = 0; i < setup.scopes->count; ++i) {
            const wchar_t* scope = setup.scopes->at(i);
            // Empty scopes and scopes already in the list are skipped.
            if (scope && *scope && job->scopes.find(scope, false) < 0 && !job->scopes.append(scope)) return false;
        }
    }
    return true;
}
