// KorvexCmd drives, index and find: the data root, its drive records and the
// file-name index of each drive.
//
//   KorvexCmd drives [--data-root DIR]
//   KorvexCmd index [--data-root DIR] [--verbose] [LETTER...]
//   KorvexCmd find [--data-root DIR] PATH
//
// Without --data-root the data root is chosen as Korvex chooses it (remembered in
// the all-users application-data folder, else by free space). drives and index open
// it as Korvex does at start: every internal volume (for index: every named volume)
// gets its drive folder. find only reads.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <initializer_list>

#include "cli/index_health.h"
#include "cli/index_verbs.h"
#include "cli/options.h"
#include "cli/pipe_client.h"
#include "cli/segment_stage.h"
#include "cli/verbs.h"
#include "core/clock.h"
#include "core/locks.h"
#include "core/files.h"
#include "core/text.h"
#include "extract/extraction_queue.h"
#include "extract/helper_client.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_lock.h"
#include "index/drives/drive_rebuild.h"
#include "index/names/name_build.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "index/words/name_segment_feed.h"
#include "index/words/pending.h"

namespace {

HANDLE g_stop = nullptr;

// What is known of an absent drive comes from its signature, which does not say.
const wchar_t* kind_text(const DriveIndex& d) {
    if (!d.present) return L"-";
    return d.volume.internal ? L"internal" : L"removable";
}

// The index files of a drive folder that are missing, as a list of names.
void missing_index_files(const DriveIndex* drive, wchar_t* out, int capacity) {
    out[0] = 0;
    for (const wchar_t* name : {kRecordTableFile, kNameStoreFile, kHashIndexFile, kChildrenIndexFile}) {
        wchar_t path[kPathUnits];
        if (drive->file_path(name, path) && path_exists(path)) continue;
        int length = text_length(out);
        swprintf(out + length, capacity - length, L"%ls%ls", length ? L", " : L"", name);
    }
}

// ---- drives ----------------------------------------------------------------

int usage_drives() {
    print_verb_help(L"drives", true);
    return kExitFailure;
}

void print_drive_row(const DriveIndex* d) {
    wchar_t letter[4] = L"-";
    if (d->volume.letter) swprintf(letter, 4, L"%c:", d->volume.letter);
    wchar_t stage[8];
    swprintf(stage, 8, L"%d", d->stage);
    wchar_t records[24] = L"-";
    int64_t count = d->has_folder() ? drive_record_count(d) : -1;
    if (count >= 0) swprintf(records, 24, L"%lld", (long long)count);
    out_printf(L"%-6ls %-10ls %-8ls %-9ls %-6ls %-9ls %-6ls \"%ls\" %ls\n", letter, kind_text(*d),
               d->present ? L"present" : L"absent", d->has_folder() ? d->folder_name.c_str() : L"-", stage, records,
               d->volume.file_system ? d->volume.file_system : L"-", d->volume.label ? d->volume.label : L"",
               d->volume.guid_name ? d->volume.guid_name : L"-");
}

// A mounted volume that has no drive record: listed, not indexed.
void print_volume_row(const VolumeInfo& v) {
    wchar_t letter[4] = L"-";
    if (v.letter) swprintf(letter, 4, L"%c:", v.letter);
    out_printf(L"%-6ls %-10ls %-8ls %-9ls %-6ls %-9ls %-6ls \"%ls\" %ls\n", letter,
               v.internal ? L"internal" : L"removable", L"present", L"-", L"-", L"-",
               v.file_system ? v.file_system : L"-", v.label ? v.label : L"", v.guid_name ? v.guid_name : L"-");
}

// The rows of drives: mounted volumes by letter first (a volume without a drive
// record is listed, not indexed), then the absent drives in folder order. Volumes
// whose information a record has taken already (guid_name null) are skipped.
void print_drive_rows(DataRoot* root, VolumeList* volumes) {
    GrowArray<int> unindexed(0, 8);
    for (int v = 0; v < volumes->count(); ++v)
        if ((*volumes)[v].guid_name && root->find_drive_by_volume((*volumes)[v].guid_name) < 0) unindexed.add(v);
    out_printf(L"Data root: %ls\n", root->root());
    out_printf(L"%-6ls %-10ls %-8ls %-9ls %-6ls %-9ls %-6ls %ls %ls\n", L"DRIVE", L"KIND", L"STATE", L"FOLDER",
               L"STAGE", L"RECORDS", L"FS", L"\"LABEL\"", L"VOLUME");
    for (wchar_t c = L'A'; c <= L'Z'; ++c) {
        int i = root->find_drive(c);
        if (i >= 0) {
            print_drive_row(root->drives[i]);
            continue;
        }
        for (int k = 0; k < unindexed.count; ++k)
            if (to_upper_ascii((*volumes)[unindexed[k]].letter) == c) print_volume_row((*volumes)[unindexed[k]]);
    }
    for (int i = 0; i < root->drive_count; ++i)
        if (!root->drives[i]->present) print_drive_row(root->drives[i]);
}

}  // namespace

int parse_drives_args(int argc, wchar_t** argv, DrivesArgs* args) {
    argc = take_common_options(argc, argv, &args->common);
    if (argc < 0) return usage_drives();
    if (argc > 1) {
        err_printf(L"KorvexCmd drives: unexpected argument \"%ls\"\n", argv[1]);
        return usage_drives();
    }
    return 0;
}

int run_drives_verb(const DrivesArgs& args, const IndexSource& source, OutputSink* sink) {
    OutputScope scope(sink ? sink : current_output());
    VolumeList volumes;
    if (source.resident) {
        // The engine's records carry their volumes: only volumes without one are
        // looked up here.
        if (!list_volumes(&volumes, 0)) {
            err_printf(L"KorvexCmd drives: the mounted volumes cannot be listed\n");
            return kExitFailure;
        }
        ScopedLock lock(&source.resident->index_lock);
        print_drive_rows(source.resident, &volumes);
        return kExitOk;
    }
    // Only looks: no folder, signature or remembered root is written.
    DataRoot root;
    apply_common_options(args.common, &root);
    root.places.existing_only = true;
    if (!root.open_for_reading()) {
        print_data_root_failure(L"KorvexCmd drives", root);
        return kExitFailure;
    }
    print_root_notes(L"KorvexCmd drives", root);
    print_rebuild_notes(L"KorvexCmd drives", root);
    if (!list_volumes(&volumes, 0)) {
        err_printf(L"KorvexCmd drives: the mounted volumes cannot be listed\n");
        return kExitFailure;
    }
    take_volumes(&root, &volumes);
    print_drive_rows(&root, &volumes);
    root.close_data_root();
    return kExitOk;
}

namespace {

int run_drives(int argc, wchar_t** argv) {
    GivenArguments given(argc, argv);
    DrivesArgs args;
    if (int code = parse_drives_args(argc, argv, &args)) return code;
    int served = ask_engine(given.items.count, given.items.data, args.common.data_root);
    if (served >= 0) return served;
    return run_drives_verb(args, IndexSource{}, nullptr);
}

// ---- index -----------------------------------------------------------------

int usage_index() {
    print_verb_help(L"index", true);
    return kExitFailure;
}

struct ProgressContext {
    wchar_t letter;
    bool verbose;
};

void show_progress(void* context, int64_t entries) {
    wchar_t count[32];
    progress_line(L"Indexing %c: %ls entries", static_cast<ProgressContext*>(context)->letter,
                  count_text(entries, count));
}

// With --verbose, each part of the tree the walk left out, as it is met.
void show_left_out(void* context, int kind, const wchar_t* path, DWORD error) {
    auto* c = static_cast<ProgressContext*>(context);
    if (!c->verbose) return;
    wchar_t reason[256];
    int length = text_length(path);
    if (kind == kWalkUnreadable)
        system_error_text(error, reason, 256);
    else if (kind == kWalkUnnamable)
        swprintf(reason, 256, L"its name holds a \\ or /, which every path reads as a separator");
    else if (length >= kPathUnits)
        swprintf(reason, 256, L"its path has %d characters (260 or more cannot be reached)", length);
    else
        swprintf(reason, 256, L"the paths of its entries would have 260 characters or more");
    err_printf(L"KorvexCmd index: %c: left out \"%ls\": %ls\n", c->letter, path, reason);
}

// The summary of what the walk left out; true when it left out anything.
bool print_left_out(wchar_t letter, const NameBuildStats& stats, bool verbose) {
    if (stats.unreadable_folders == 0 && stats.long_paths == 0 && stats.unnamable == 0) return false;
    wchar_t parts[3][64] = {L"", L"", L""}, count[32];
    int n = 0;
    if (stats.unreadable_folders)
        swprintf(parts[n++], 64, L"%ls unreadable folder%ls", count_text(stats.unreadable_folders, count),
                 stats.unreadable_folders == 1 ? L"" : L"s");
    if (stats.long_paths)
        swprintf(parts[n++], 64, L"%ls path%ls of 260+ characters", count_text(stats.long_paths, count),
                 stats.long_paths == 1 ? L"" : L"s");
    if (stats.unnamable)
        swprintf(parts[n++], 64, L"%ls name%ls with a \\ or /", count_text(stats.unnamable, count),
                 stats.unnamable == 1 ? L"" : L"s");
    err_printf(L"KorvexCmd index: %c: skipped %ls%ls%ls%ls%ls; the index leaves out what they hold%ls\n", letter,
               parts[0], n == 3 ? L", " : n == 2 ? L" and " : L"", parts[1], n == 3 ? L" and " : L"", parts[2],
               verbose ? L"" : L" (KorvexCmd index --verbose lists them)");
    return true;
}

// Why a step failed, from the thread's last error: "disk full" and the like.
void reason_text(DWORD error, wchar_t* out, int capacity) {
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        swprintf(out, capacity, L"disk full");
    else
        system_error_text(error, out, capacity);
}

struct WorkSegments {
    DataRoot* root;
    DriveIndex* drive;
    wchar_t letter;
    bool verbose;
    const NameBuildStats* stats;
    bool* incomplete;
    const DriveRebuild* rebuild;
    const NameSegmentFeed* feed;   // the name segments built beside the walk
};

// After the walk: its result lines, then the name segments of the new index built in
// the work folder, as a drive record of its own that the commit then makes the drive's.
bool build_work_segments(void* context, const wchar_t* work) {
    auto* c = static_cast<WorkSegments*>(context);
    end_progress();
    wchar_t count[32];
    int64_t took = c->rebuild->walk_ms;
    out_printf(L"%c: %ls entries in %lld.%03lld s (%ls)\n", c->letter, count_text(c->stats->entries, count),
               (long long)(took / 1000), (long long)(took % 1000), c->drive->folder_path.c_str());
    if (print_left_out(c->letter, *c->stats, c->verbose)) *c->incomplete = true;
    const NameSegmentFeed& feed = *c->feed;
    if (feed.segments > 0) {
        double seconds = feed.busy_ms / 1000.0;
        out_printf(L"%c: %d name segments, %ls names in %.3f s beside the walk (%.0f names/s, %.1f bytes/name)\n",
                   c->letter, feed.segments, count_text(feed.stats.documents, count), seconds,
                   seconds > 0 ? feed.stats.documents / seconds : 0.0,
                   feed.stats.documents ? double(feed.stats.segment_bytes) / double(feed.stats.documents) : 0.0);
    }
    auto* staged = new DriveIndex;
    staged->volume.letter = c->drive->volume.letter;
    staged->index_names = c->drive->index_names;
    staged->index_content = c->drive->index_content;
    bool ok = staged->folder_name.assign(kRebuildFolder) && staged->folder_path.assign(work);
    if (ok) {
        c->root->attach_drive(staged);
        // Names the walk's segments left out (none when they were all built) get theirs now.
        ok = open_drive_files(staged) && load_pending(staged, true) &&
             (staged->pending.names.count == 0 || build_drive_segments_of_kind(staged, g_stop, true));
    }
    // Closing writes the buckets and leaves every file of the work folder complete.
    c->root->destroy_drive(staged);
    return ok;
}

// Textor's queue is served from the first content stage on: a run that indexes names
// only has no document to extract, and the thread's idle polling (a look at its queue
// every millisecond, each a round trip to the system) would cost the build CPU time
// all along.
struct ContentExtractor {
    ExtractorThread thread;
    bool tried = false;

    void start() {
        if (tried) return;
        tried = true;
        if (!hold_client_mutex() || !thread.start(load_extraction_limits()))
            err_printf(L"KorvexCmd index: the extractor thread cannot be started; documents read by Textor get no "
                       L"text\n");
        // A break also ends a document that Textor is working on, rather than waiting for it.
        install_console_break(g_stop, thread.stop_event);
    }
};

// Builds one drive's name index and name segments in the work folder, commits them
// as one step, then builds the content segments of the new index; prints the result
// lines or an error. True on success; *incomplete tells whether the walk left out
// parts of the tree.
bool index_drive(DataRoot* root, DriveIndex* drive, bool verbose, bool* incomplete, ContentExtractor* extractor) {
    wchar_t letter = drive->volume.letter;
    if (!drive->has_folder()) {
        err_printf(L"KorvexCmd index: %c: has no drive folder in the data root\n", letter);
        print_data_root_failure(L"KorvexCmd index", *root);
        return false;
    }
    const wchar_t* folder = drive->folder_path.c_str();
    close_drive_files(drive);
    ProgressContext context{letter, verbose};
    NameBuildStats stats;
    DriveRebuild rebuild;
    NameSegmentFeed feed;
    WorkSegments segments{root, drive, letter, verbose, &stats, incomplete, &rebuild, &feed};
    NameBuildOptions& options = rebuild.options;
    options.letter = letter;
    options.content_on = drive->index_content;
    options.stop_event = g_stop;
    options.progress_interval_ms = 200;
    options.on_progress = show_progress;
    options.progress_context = &context;
    options.on_left_out = show_left_out;
    options.stats = &stats;
    options.segments = &feed;
    rebuild.before_commit = build_work_segments;
    rebuild.context = &segments;
    int result = rebuild_drive_names(folder, &rebuild);
    if (result == kRebuildWalkFailed) end_progress();
    if (rebuild.damaged_record)
        err_printf(L"KorvexCmd index: %c: the commit record in \"%ls\" was damaged and is dropped\n", letter, folder);
    bool stopped = rebuild.error == ERROR_OPERATION_ABORTED;
    wchar_t reason[256];
    reason_text(rebuild.error, reason, 256);
    switch (result) {
    case kRebuildCommitted: break;
    case kRebuildBusy:
        err_printf(L"KorvexCmd index: %c: another index run holds the drive (its index in \"%ls\" is being "
                   L"rebuilt); nothing was done\n",
                   letter, folder);
        return false;
    case kRebuildNoLock:
        err_printf(L"KorvexCmd index: %c: the drive's rebuild lock cannot be made\n", letter);
        return false;
    case kRebuildStuck:
        err_printf(L"KorvexCmd index: %c: the commit of an earlier rebuild in \"%ls\" cannot be finished (a file "
                   L"is in use?); nothing was done\n",
                   letter, folder);
        return false;
    case kRebuildNoWorkFolder:
        err_printf(L"KorvexCmd index: %c: the work folder of the rebuild cannot be created in \"%ls\" (%ls); the "
                   L"previous index of the drive is kept\n",
                   letter, folder, reason);
        return false;
    case kRebuildWalkFailed:
    case kRebuildNotCommitted:
        if (stopped)
            err_printf(L"KorvexCmd index: %c: stopped; the previous index of the drive is kept\n", letter);
        else
            err_printf(L"KorvexCmd index: %c: the %ls cannot be %ls \"%ls\" (%ls); the previous index of the drive "
                       L"is kept\n",
                       letter, result == kRebuildWalkFailed ? L"name index" : L"new index",
                       result == kRebuildWalkFailed ? L"written to" : L"committed in", folder, reason);
        return false;
    default:
        err_printf(L"KorvexCmd index: %c: the new index is committed, but some of its files cannot be moved into "
                   L"\"%ls\" yet (in use?); the next index run finishes the move, and searches read it meanwhile\n",
                   letter, folder);
        return false;
    }
    if (root->hooks.load_segments) root->hooks.load_segments(drive);
    drive->stage = kStageContentSegments;
    if (!open_drive_files(drive) || !load_pending(drive, true)) {
        wchar_t missing[128];
        missing_index_files(drive, missing, 128);
        err_printf(L"KorvexCmd index: %c: the new index cannot be opened%ls%ls\n", letter,
                   missing[0] ? L"; missing: " : L"", missing);
        return false;
    }
    // The content segments index the new records: none of the old ones is left.
    if (drive->index_content) extractor->start();
    if (drive->index_content && !build_drive_segments_of_kind(drive, g_stop, false)) return false;
    drive->stage = kStageComplete;
    return true;
}

int run_index(int argc, wchar_t** argv) {
    CommonOptions options;
    argc = take_common_options(argc, argv, &options);
    if (argc < 0) return usage_index();
    bool verbose = false;
    argc = take_flag(argc, argv, L"--verbose", &verbose);
    wchar_t letters[27] = {};
    int letter_count = parse_drive_letters(L"index", argc, argv, letters);
    if (letter_count < 0) return usage_index();
    DataRoot root;
    apply_common_options(options, &root);
    plug_in_content_sources(&root);
    if (!root.open_data_root(letter_count ? letters : nullptr)) {
        print_data_root_failure(L"KorvexCmd index", root);
        return kExitFailure;
    }
    print_root_notes(L"KorvexCmd index", root);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    install_console_break(g_stop);
    // Documents of the types not read in process go through the extraction queue to
    // Textor, which serves while the main program's mutex exists (started with the
    // first content stage).
    ContentExtractor extractor;

    bool ok = true;
    bool incomplete = false;
    int built = 0;
    if (letter_count == 0) {
        for (int i = 0; i < root.drive_count; ++i) {
            DriveIndex* d = root.drives[i];
            if (!d->present || !d->volume.internal || !d->index_names) continue;
            ok = index_drive(&root, d, verbose, &incomplete, &extractor) && ok;
            ++built;
        }
        if (built == 0) err_printf(L"KorvexCmd index: no internal drive to index\n");
    }
    for (int k = 0; k < letter_count && WaitForSingleObject(g_stop, 0) != WAIT_OBJECT_0; ++k) {
        int i = root.find_drive(letters[k]);
        if (i < 0 || !root.drives[i]->present) {
            err_printf(L"KorvexCmd index: %c: is not a mounted local fixed or removable volume\n", letters[k]);
            ok = false;
            continue;
        }
        DriveIndex* d = root.drives[i];
        if (!d->index_names) {
            // Named on the command line: index it as the user would switch it on.
            d->index_names = true;
            d->index_content = true;
            if (!root.reset_drive_index(d, false)) {
                print_data_root_failure(L"KorvexCmd index", root);
                ok = false;
                continue;
            }
        }
        ok = index_drive(&root, d, verbose, &incomplete, &extractor) && ok;
        ++built;
    }
    remove_console_break();
    extractor.thread.stop();
    release_client_mutex();
    root.close_data_root();
    CloseHandle(g_stop);
    g_stop = nullptr;
    if (!ok || built == 0) return kExitFailure;
    return incomplete ? kExitIncomplete : kExitOk;
}

// ---- find ------------------------------------------------------------------

int usage_find() {
    print_verb_help(L"find", true);
    return kExitFailure;
}

void print_time(const wchar_t* label, uint64_t seconds) {
    wchar_t when[40] = L"none";
    if (seconds) format_file_date_time(seconds_1900_to_file_time(seconds), true, when);
    out_printf(L"%-16ls%ls (%llu)\n", label, when, (unsigned long long)seconds);
}

void print_record(int32_t n, const wchar_t* path, const RecordView& v, const RecordSummary& s) {
    out_printf(L"%-16ls%d\n", L"record", n);
    out_printf(L"%-16ls%ls\n", L"path", path);
    out_printf(L"%-16ls%ls\n", L"kind", v.is_folder() ? L"folder" : L"file");
    out_printf(L"%-16ls%d\n", L"parent", v.parent);
    out_printf(L"%-16ls0x%08x\n", L"name hash", v.hash);
    out_printf(L"%-16ls0x%02x%ls%ls%ls%ls%ls%ls\n", L"record flags", v.flags,
               (v.flags & kRecordFolder) ? L" folder" : L"", (v.flags & kRecordNarrowName) ? L" 8-bit-name" : L"",
               (v.flags & kRecordHasContentSegment) ? L" content-field" : L"",
               (v.flags & kRecordHasTextCache) ? L" text-cache-field" : L"",
               (v.flags & kRecordMultiFrame) ? L" multi-frame" : L"",
               (v.flags & kRecordDiscVideo) ? L" disc-video" : L"");
    out_printf(L"%-16ls0x%02x%ls%ls%ls%ls%ls%ls\n", L"summary flags", s.flags,
               (s.flags & kSummaryNamePending) ? L" name-pending" : L"",
               (s.flags & kSummaryContentPending) ? L" content-pending" : L"",
               (s.flags & kSummaryContentEmpty) ? L" no-text" : L"",
               (s.flags & kSummaryTextPending) ? L" text-pending" : L"",
               (s.flags & kSummaryMediaChecked) ? L" media-checked" : L"",
               (s.flags & kSummaryExactExtension) ? L" exact-extension" : L"");
    wchar_t prefix[4] = {wchar_t(s.prefix[0]), wchar_t(s.prefix[1]), wchar_t(s.prefix[2]), 0};
    out_printf(L"%-16ls\"%ls\"\n", L"extension", prefix);
    out_printf(L"%-16ls%lld\n", L"size", (long long)v.size);
    print_time(L"modified", v.modified);
    print_time(L"created", v.created);
    auto segment = [](const wchar_t* label, uint16_t value) {
        if (value == kNoSegment)
            out_printf(L"%-16lsnone\n", label);
        else
            out_printf(L"%-16ls%u\n", label, unsigned(value));
    };
    segment(L"name segment", v.name_segment);
    if (v.content_segment_pos >= 0) segment(L"content segment", v.content_segment);
    if (v.text_offset_pos >= 0) out_printf(L"%-16ls%d\n", L"text cache", v.text_offset);
    if (v.children_pos >= 0) out_printf(L"%-16ls%d\n", L"children list", v.children_offset);
    out_printf(L"%-16ls%lld\n", L"name store at", (long long)v.record_pos);
}

// find --list: every live record at or below index_path (a folder, "X:\" for the
// whole drive), one path a line, in record order. Records are read one by one, not
// through the folders' lists, so that a record no list reaches is listed too.
int list_records(DriveIndex* drive, wchar_t letter, const wchar_t* index_path) {
    HANDLE table = drive->files.record_table.handle, store = drive->files.name_store.handle;
    int prefix = text_length(index_path);
    while (prefix > 0 && index_path[prefix - 1] == L'\\') --prefix;
    int64_t count = record_count(table);
    long long listed = 0, unreadable = 0;
    for (int32_t n = 0; n < count; ++n) {
        RecordSummary summary;
        if (!read_summary(table, n, false, &summary)) {
            ++unreadable;
            continue;
        }
        if (summary.deleted()) continue;
        wchar_t path[kPathUnits];
        if (!full_path(n, table, store, path)) {
            ++unreadable;
            continue;
        }
        int length = text_length(path);
        // Below the folder: its own path then a backslash (the root record "X:" itself
        // is no entry of the disk).
        if (length <= prefix + 1 || text_compare_n_nocase(path + 1, index_path + 1, prefix - 1) != 0 || path[prefix] != L'\\')
            continue;
        path[0] = letter;
        out_printf(L"%ls\n", path);
        ++listed;
    }
    if (unreadable > 0) {
        err_printf(L"KorvexCmd find: %lld records of %c: cannot be read (the index is damaged); the list lacks them\n",
                   unreadable, letter);
        return kExitFailure;
    }
    return listed > 0 ? kExitOk : kExitNothingFound;
}

// Prints the record of the path from an open name index (with list, the path of
// every record below it).
int print_path_record(DriveIndex* drive, const wchar_t* path, wchar_t letter, bool list) {
    int32_t record = find_path(&drive->files, path);
    // The root of the drive ("D:\") is its record 0.
    if (list && text_length(path) == 3) record = 0;
    if (list && record >= 0) return list_records(drive, letter, path);
    if (record < 0) {
        err_printf(L"KorvexCmd find: \"%ls\" is not in the index of %c:\n", path, letter);
        return kExitNothingFound;
    }
    RecordView view;
    RecordSummary summary;
    wchar_t stored[kPathUnits];
    if (!read_record(record, drive->files.record_table.handle, drive->files.name_store.handle, &view, &summary) ||
        !full_path(record, drive->files.record_table.handle, drive->files.name_store.handle, stored)) {
        err_printf(L"KorvexCmd find: record %d of %c: cannot be read (the index is damaged)\n", record, letter);
        return kExitFailure;
    }
    stored[0] = letter;
    print_record(record, stored, view, summary);
    return kExitOk;
}

int find_in_process(const wchar_t* root_folder, const wchar_t* path, wchar_t letter, bool list) {
    DataRoot root;
    if (root_folder) root.places.root_folder.assign(root_folder);
    int index = open_drive_for_reading(L"KorvexCmd find", &root, letter);
    if (index < 0) return kExitFailure;
    DriveIndex* drive = root.drives[index];
    if (open_name_files_for_reading(drive)) {
        wchar_t name[8] = {letter, L':', 0};
        if (!name_files_look_sound(L"KorvexCmd find", drive, name)) return kExitFailure;
    } else {
        wchar_t missing[128];
        missing_index_files(drive, missing, 128);
        bool built = text_find(missing, kRecordTableFile) == nullptr;
        if (missing[0])
            err_printf(L"KorvexCmd find: the name index of %c: in \"%ls\" is %ls: missing %ls (KorvexCmd index %c "
                       L"%ls it)\n",
                       letter, drive->folder_path.c_str(), built ? L"incomplete" : L"not built", missing, letter,
                       built ? L"rebuilds" : L"builds");
        else
            err_printf(L"KorvexCmd find: the name index of %c: in \"%ls\" cannot be opened (in use?)\n", letter,
                       drive->folder_path.c_str());
        return kExitFailure;
    }
    return print_path_record(drive, path, letter, list);
}

}  // namespace

int parse_find_args(int argc, wchar_t** argv, FindArgs* args) {
    argc = take_common_options(argc, argv, &args->common);
    if (argc < 0) return usage_find();
    if (argc >= 2 && text_compare(argv[1], L"--list") == 0) {
        args->list = true;
        ++argv;
        --argc;
    }
    if (argc != 2 || argv[1][0] == 0) {
        err_printf(L"KorvexCmd find: %ls\n", argc < 2 ? L"no path given" : L"one path only");
        return usage_find();
    }
    DWORD n = GetFullPathNameW(argv[1], kPathUnits, args->path, nullptr);
    if (n == 0 || n >= DWORD(kPathUnits) || !is_letter(args->path[0]) || args->path[1] != L':') {
        err_printf(L"KorvexCmd find: \"%ls\" is not a path on a drive letter\n", argv[1]);
        return usage_find();
    }
    return 0;
}

int run_find_verb(const FindArgs& args, const IndexSource& source, OutputSink* sink) {
    OutputScope scope(sink ? sink : current_output());
    wchar_t letter = to_upper_ascii(args.path[0]);
    if (source.resident) {
        DataRoot* root = source.resident;
        ScopedLock lock(&root->index_lock);
        int index = root->find_drive(letter);
        DriveIndex* drive = index >= 0 ? root->drives[index] : nullptr;
        if (drive && drive->present && drive->files.record_table.is_open() && drive->files.name_store.is_open() &&
            drive->files.hash_index.is_open() && drive->files.children_index.is_open())
            return print_path_record(drive, args.path, letter, args.list);
        // A drive the engine has no open index for is looked at as KorvexCmd alone
        // would, so that the answer says the same.
        return find_in_process(root->root(), args.path, letter, args.list);
    }
    return find_in_process(args.common.data_root, args.path, letter, args.list);
}

namespace {

int run_find(int argc, wchar_t** argv) {
    FindArgs args;
    if (int code = parse_find_args(argc, argv, &args)) return code;
    // The engine gets the path made full here: its current folder is not ours.
    wchar_t list_option[] = L"--list";
    wchar_t* served[3] = {argv[0], list_option, args.path};
    if (!args.list) served[1] = args.path;
    int code = ask_engine(args.list ? 3 : 2, served, args.common.data_root);
    if (code >= 0) return code;
    return run_find_verb(args, IndexSource{}, nullptr);
}

constexpr const wchar_t* kDrivesHelp =
    L"Lists the mounted volumes and the drive records of the data root: letter, kind, present or absent, drive\n"
    L"folder (\"-\" for a volume not indexed), indexing stage, record count, file system, label and volume name.\n"
    L"Only looks: nothing in the data root is created or changed.\n"
    L"An engine running on the data root (KorvexCmd live) answers from the drive records it holds.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT_READ
    L"\nExit codes: 0 listed, 2 there is no data root or the volumes cannot be listed.\n";

constexpr const wchar_t* kIndexHelp =
    L"Builds the file-name index of each drive named, then its word index of names and, where content\n"
    L"indexing is on, of documents. LETTER is a drive letter (\"D\", \"D:\" or \"D:\\\"); without one every\n"
    L"internal drive is indexed. Creates the data root when it does not exist. Prints per drive the entries, and\n"
    L"the documents examined, indexed and skipped (by reason and extension); progress only on a console.\n"
    L"Folders that cannot be read, paths of 260 characters or more and names with a \\ or / (no path can name\n"
    L"them) cannot be indexed: they are counted on stderr, and the exit code says the index is incomplete.\n"
    L"Ctrl+C stops and keeps the previous index.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT
    L"  --verbose        list on stderr each folder or path left out, with the reason\n"
    L"\nExit codes: 0 every drive indexed completely; 1 every drive indexed, but folders or entries were left out\n"
    L"(said on stderr); 2 bad usage or a drive that could not be indexed.\n";

constexpr const wchar_t* kFindHelp =
    L"Prints the record of PATH (a Windows path with its drive letter, for example C:\\Windows\\notepad.exe) in\n"
    L"its drive's file-name index: record number, kind, parent, flags, size, times, segments.\n"
    L"An engine running on the data root (KorvexCmd live) answers from its resident index.\n"
    L"\nOptions:\n"
    L"  --list  print instead the path of every record below the folder PATH (\"D:\\\" for the whole drive), one a\n"
    L"          line, each live record read in turn (a record that no folder lists is printed too)\n"
    KORVEX_HELP_DATA_ROOT_READ
    L"\nExit codes: 0 found (listed), 1 PATH is not in the index (nothing below it), 2 bad usage, no data root, no\n"
    L"index, or records that cannot be read.\n";

}  // namespace

KORVEX_VERB_HELP(drives, L"drives",
                 L"drives [--data-root DIR]  list the volumes and the drive records of the data root", kDrivesHelp,
                 run_drives);
KORVEX_VERB_HELP(index, L"index",
                 L"index [--data-root DIR] [--verbose] [LETTER...]  build the file-name index of drives (default: every internal "
                 L"drive)",
                 kIndexHelp, run_index);
KORVEX_VERB_HELP(find, L"find", L"find [--data-root DIR] [--list] PATH  print the index record of a path (or every path below it)",
                 kFindHelp, run_find);
