// KorvexCmd segments: the word-index segments of a drive; and the segment stage of
// KorvexCmd index (segment_stage.h).
//
//   KorvexCmd segments [--data-root DIR] LETTER
//
// Prints one line per segment: kind, number, units, documents, deleted documents,
// file size, and whether the file reads as a whole segment.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "cli/options.h"
#include "cli/segment_stage.h"
#include "cli/verbs.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "extract/extract_text.h"
#include "index/content_sources.h"
#include "index/data_root.h"
#include "index/pending.h"
#include "index/segment_build.h"
#include "index/segment_reader.h"
#include "index/segment_set.h"
#include "index/text_cache.h"
#include "search/folder_lists.h"

namespace {

// ---- the segment stage of index ----------------------------------------------

struct StageProgress {
    wchar_t letter;
    bool names;
    int64_t before;   // items done in earlier segments
};

void show_stage_progress(void* context, int64_t done, int64_t) {
    auto* p = static_cast<StageProgress*>(context);
    progress_line(L"Indexing %c: %ls %lld", p->letter, p->names ? L"names" : L"documents",
                  static_cast<long long>(p->before + done));
}

// Drops every segment of the drive and empties its text cache.
void drop_old_segments(DriveIndex* drive) {
    drive->segments->delete_all();
    if (drive->text_cache.is_open()) {
        static const uint8_t kEmptyHeader[4] = {0, 0, 0, 0};
        if (drive->text_cache.truncate(0)) file_write_at(drive->text_cache.handle, 0, kEmptyHeader, 4);
    }
}

bool build_kind(DriveIndex* drive, HANDLE stop, bool names) {
    wchar_t letter = drive->volume.letter;
    StageProgress progress{letter, names, 0};
    SegmentBuildStats stats;
    SegmentBuildOptions options;
    options.stop_event = stop;
    options.background_pacing = false;
    options.progress_interval_ms = 200;
    options.on_progress = show_stage_progress;
    options.progress_context = &progress;
    options.stats = &stats;
    int64_t start = tick64();
    int segments = 0;
    for (;;) {
        bool nothing = false;
        int64_t items_before = stats.items;
        stats.number = -1;
        if (!build_segment(options, names, drive, &nothing)) {
            end_progress();
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                err_printf(L"KorvexCmd index: %c: stopped while building %ls segments\n", letter,
                           names ? L"name" : L"content");
            else
                err_printf(L"KorvexCmd index: %c: a %ls segment cannot be written in \"%ls\"\n", letter,
                           names ? L"name" : L"content", drive->folder_path.c_str());
            return false;
        }
        if (nothing) break;
        if (stats.number >= 0) ++segments;
        progress.before += stats.items - items_before;
    }
    end_progress();
    int64_t took = tick64() - start;
    double seconds = took / 1000.0;
    if (names) {
        out_printf(L"%c: %d name segments, %lld names in %.3f s (%.0f names/s, %.1f bytes/name)\n", letter, segments,
                   static_cast<long long>(stats.documents), seconds,
                   seconds > 0 ? stats.documents / seconds : 0.0,
                   stats.documents ? double(stats.segment_bytes) / double(stats.documents) : 0.0);
    } else {
        out_printf(L"%c: %d content segments, %lld documents, %.1f MB of text in %.3f s (%.2f MB/s)\n", letter,
                   segments, static_cast<long long>(stats.documents), stats.text_units * 2 / 1e6, seconds,
                   seconds > 0 ? stats.text_units * 2 / 1e6 / seconds : 0.0);
    }
    return true;
}

}  // namespace

bool build_drive_segments(DataRoot* root, DriveIndex* drive, HANDLE stop_event, bool fresh_names) {
    // The texts of documents and the forbidden folders come from the extraction and
    // ranking subsystems, which this program links.
    content_sources()->document_text = extract_text;
    content_sources()->forbidden_folders = load_forbidden;
    if (!root->hooks.load_segments) install_segment_hooks(&root->hooks);
    if (!drive->segments) root->hooks.load_segments(root, drive);
    if (fresh_names) drop_old_segments(drive);
    if (!load_pending(drive, fresh_names)) {
        err_printf(L"KorvexCmd index: %c: the record table of \"%ls\" cannot be read\n", drive->volume.letter,
                   drive->folder_path.c_str());
        return false;
    }
    if (!build_kind(drive, stop_event, true)) return false;
    drive->stage = kStageContentSegments;
    if (drive->index_content && !build_kind(drive, stop_event, false)) return false;
    drive->stage = kStageComplete;
    return true;
}

namespace {

// ---- segments ----------------------------------------------------------------

int usage_segments() {
    print_verb_help(L"segments", true);
    return kExitFailure;
}

int run_segments(int argc, wchar_t** argv) {
    CommonOptions options;
    argc = take_common_options(argc, argv, &options);
    if (argc < 0) return usage_segments();
    if (argc != 2) return usage_segments();
    wchar_t letter = to_upper_ascii(argv[1][0]);
    if (letter < L'A' || letter > L'Z' || (argv[1][1] && (argv[1][1] != L':' || (argv[1][2] && argv[1][2] != L'\\')))) {
        err_printf(L"KorvexCmd segments: \"%ls\" is not a drive letter\n", argv[1]);
        return usage_segments();
    }
    DataRoot root;
    apply_common_options(options, &root);
    install_segment_hooks(&root.hooks);
    int index = open_drive_for_reading(L"KorvexCmd segments", &root, letter);
    if (index < 0) return kExitFailure;
    SegmentSet* set = root.drives[index]->segments;
    if (!set || (set->count(true) == 0 && set->count(false) == 0)) {
        out_printf(L"%c: no segments\n", letter);
        return kExitNothingFound;
    }
    out_printf(L"%-8ls %6ls %8ls %10ls %8ls %12ls  %ls\n", L"kind", L"number", L"units", L"documents", L"deleted",
               L"bytes", L"state");
    // Name segments first, each kind by number.
    GrowArray<int> order;
    for (int i = 0; i < set->entries.count; ++i)
        if (set->valid(i)) order.add(i);
    std::sort(order.data, order.data + order.count, [set](int a, int b) {
        const SegmentEntry& x = set->entries[a];
        const SegmentEntry& y = set->entries[b];
        return x.names != y.names ? x.names : x.number < y.number;
    });
    bool all_ok = true;
    for (int k = 0; k < order.count; ++k) {
        const SegmentEntry& e = set->entries[order[k]];
        MappedFile file;
        SegmentView view;
        bool ok = file.open(nullptr, e.path) && view.open(file.view, file.size);
        all_ok = all_ok && ok;
        out_printf(L"%-8ls %6d %8u %10u %8u %12lld  %ls\n", e.names ? L"names" : L"content", e.number, e.unit_count,
                   e.document_count, e.deleted_count, static_cast<long long>(e.file_size), ok ? L"ok" : L"damaged");
    }
    out_printf(L"%c: %d name segments (%lld bytes), %d content segments (%lld bytes)\n", letter, set->count(true),
               static_cast<long long>(set->name_bytes), set->count(false), static_cast<long long>(set->content_bytes));
    return all_ok ? kExitOk : kExitFailure;
}

constexpr const wchar_t* kSegmentsHelp =
    L"Lists the word-index segments of the drive LETTER (\"D\", \"D:\" or \"D:\\\"), name segments first: kind,\n"
    L"number, units, documents, deleted documents, file size in bytes, and \"ok\" or \"damaged\" (whether the\n"
    L"file reads as a whole segment); then the totals.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT_READ
    L"\nExit codes: 0 listed, 1 the drive has no segments, 2 bad usage, no data root, no index or a damaged\n"
    L"segment.\n";

}  // namespace

KORVEX_VERB_HELP(segments, L"segments", L"segments [--data-root DIR] LETTER  list the word-index segments of a drive",
                 kSegmentsHelp, run_segments);
