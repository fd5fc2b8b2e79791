/*
 * Fills a job's segment list from a drive's segment set and opens one listed segment: the drive's
 * loaded copy when it holds one, else a read-only mapping of the file, parsed here when no parsed
 * view exists.
 */
#include "search/segment_list.h"

#include <cstdlib>

#include "core/text.h"
#include "index/drives/drive_index.h"
#include "index/words/segment_set.h"
#include "search/search_job.h"

bool add_drive_segments(SearchJob* job, DriveSearchState* state) {
    // Nothing to list counts as success.
    if (!job || !state || !state->index || !state->index->segments) return true;
    const SegmentSet* set = state->index->segments;
    bool names = !job->content;
    for (int i = 0; i < set->entries.count; ++i) {
        const SegmentEntry& entry = set->entries[i];
        // A content job takes only entries with names false.
        if (entry.number < 0 || entry.names != names || !entry.path) continue;
        SegmentRef ref;
        ref.drive = state->drive;
        ref.path = text_dup(entry.path);
        if (!ref.path) return false;
        if (!job->segments.add(ref)) {
            // The list did not take the copy, so it is freed here; entries added earlier stay in
            // the list.
            std::free(ref.path);
            return false;
        }
    }
    return true;
}

bool SegmentImage::open(DriveIndex* drive, const wchar_t* path) {
    view = nullptr;
    loaded = false;
    if (drive && drive->segments) {
        int entry = drive->segments->find_path(path);
        if (drive->segments->valid(entry) && drive->segments->entries[entry].loaded) {
            const SegmentEntry& e = drive->segments->entries[entry];
            loaded = true;
            // Without its parsed view (memory was short at load, or the image is
            // damaged) the image is parsed for this search.
            if (!e.view && !parsed_.open(e.image, e.image_size)) return false;
            view = e.view ? e.view : &parsed_;
            return true;
        }
    }
    // Not loaded: loaded stays false and the mapping is parsed here.
    if (!mapped_.open(nullptr, path, false) || !mapped_.view || !parsed_.open(mapped_.view, mapped_.size)) return false;
    view = &parsed_;
    return true;
}
