/*
 * Turns the checkers' problem callbacks into stderr lines that name the verb, the drive and the
 * file, and say what the damage leads to. Both functions fill a CheckReport whose on_problem is
 * say_problem and whose context is a SayContext, with per_file_limit set to 1 so that a damaged
 * file gives a single line. The name-file check is one yes or no for the whole drive. The segment
 * pass first unregisters the damaged segments the set holds, then scans the folder for segment
 * files the set never registered.
 */
#include "cli/index_health.h"

#include <windows.h>

#include "cli/verbs.h"
#include "core/files.h"
#include "core/text.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_index.h"
#include "index/names/name_check.h"
#include "index/words/segment_check.h"
#include "index/words/segment_set.h"

namespace {

// Reaches say_problem only through the report's void* context, so it must outlive the check call
// that uses it.
struct SayContext {
    const wchar_t* verb;
    const wchar_t* drive_name;
    const wchar_t* consequence;
};

void say_problem(void* context, const wchar_t* file, const wchar_t* text) {
    auto* c = static_cast<SayContext*>(context);
    err_printf(L"%ls: %ls %ls is damaged: %ls; %ls\n", c->verb, c->drive_name, file, text, c->consequence);
}

}  // namespace

bool name_files_look_sound(const wchar_t* verb, DriveIndex* drive, const wchar_t* drive_name) {
    SayContext context{verb, drive_name, L"the drive is not searched (KorvexCmd check lists every problem, "
                                         L"KorvexCmd index rebuilds the index)"};
    CheckReport report;
    report.on_problem = say_problem;
    report.context = &context;
    report.per_file_limit = 1;
    NameFiles& f = drive->files;
    return quick_check_name_files(f.record_table.handle, f.name_store.handle, f.hash_index.handle,
                                  f.children_index.handle, &report);
}

int drop_damaged_segments(const wchar_t* verb, DriveIndex* drive, const wchar_t* drive_name, bool names) {
    SegmentSet* set = drive->segments;
    if (!set) return 0;
    SayContext context{verb, drive_name, L"the segment is left out, so some answers may be missing"};
    CheckReport report;
    report.on_problem = say_problem;
    report.context = &context;
    report.per_file_limit = 1;
    int dropped = 0;
    for (int i = 0; i < set->entries.count; ++i) {
        // Skips slots the set marks invalid and segments of the other kind, so a name search
        // neither maps nor checks content segments.
        if (!set->valid(i) || set->entries[i].names != names) continue;
        // The mapping the check reads stays the segment's image, parsed once, for
        // the search that follows.
        const SegmentEntry& e = set->entries[i];
        // When map_image succeeds the check reads the mapped image; otherwise it reads the file
        // from its path.
        bool sound = set->map_image(i) ? check_segment_image(e.path, e.image, e.image_size, e.view, false, nullptr,
                                                             nullptr, &report)
                                       : check_segment_file(e.path, false, nullptr, nullptr, &report);
        if (sound) continue;
        set->unregister(i);
        ++dropped;
    }
    // Segment files the set could not even register (a header that does not read).
    WideString pattern;
    StringList found;
    // If the pattern path cannot be built, the first pass's count is returned without scanning the
    // folder.
    if (!pattern.join_path(drive->folder_path.c_str(), segment_pattern(names))) return dropped;
    list_folder(pattern.c_str(), &found, true, true, false);
    // -1 means not yet asked: commit_pending runs at most once per call, and only once a file the
    // set left out turns up.
    int pending = -1;   // asked once, at the first file the set left out
    for (int i = 0; i < found.count; ++i) {
        bool kind = false;
        int number = -1;
        // A name that does not parse as a segment, or one the set already holds, is not counted.
        if (!parse_segment_name(path_file_name(found.at(i)), &kind, &number) || set->find(kind, number) >= 0)
            continue;
        // Left out on purpose: an old segment a pending commit drops.
        if (pending < 0) pending = commit_pending(drive->folder_path.c_str()) ? 1 : 0;
        if (pending) continue;
        // report.add goes through say_problem as well, so the file is named on stderr with the
        // segment consequence.
        report.add(path_file_name(found.at(i)), L"its header cannot be read");
        ++dropped;
    }
    return dropped;
}
