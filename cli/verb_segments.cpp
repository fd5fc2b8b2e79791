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
#include "index/drives/data_root.h"
#include "index/words/pending.h"
#include "index/drives/drive_commit.h"
#include "index/words/segment_build.h"
#include "index/words/segment_check.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_set.h"
#include "index/words/text_cache.h"
#include "search/folder_lists.h"

namespace {

// ---- the segment stage of index ----------------------------------------------

// What became of the documents of a content build, for the summary: every document
// examined is indexed or skipped, each skip counted by reason and by extension.
class DocumentTally {
public:
    // The number of skip reasons: it sizes reasons_ and kReasonTexts, and reason_of returns only 0
    // to 4, so all three must change together.
    static constexpr int kReasons = 5;
    int64_t indexed = 0;
    int64_t skipped = 0;

    // A put-back document is not counted at all, so it is counted once, when a later segment takes
    // it. Any other outcome that is not indexed is a skip. It counts toward its reason and toward
    // an extension within that reason, found by a linear search or else appended with count 1. For
    // example, skipped "a.MD" and "b.md" under the same reason give one entry "md" with count 2.
    void add(const wchar_t* path, int outcome) {
        if (outcome == kDocumentPutBack) return;   // it comes again in the next segment
        if (outcome == kDocumentIndexed) {
            ++indexed;
            return;
        }
        ++skipped;
        Reason& reason = reasons_[reason_of(path, outcome)];
        ++reason.count;
        // Sixteen units is what extension_of fills: at most 15 units of extension and the
        // terminator.
        wchar_t extension[16];
        extension_of(path, extension);
        for (int i = 0; i < reason.extensions.count; ++i) {
            if (lstrcmpW(reason.extensions[i].name, extension) == 0) {
                ++reason.extensions[i].count;
                return;
            }
        }
        Extension e{};
        lstrcpynW(e.name, extension, 16);
        e.count = 1;
        reason.extensions.add(e);
    }
    // Put-back documents are in neither counter, so a document that comes back in a later segment
    // is examined only once.
    int64_t examined() const { return indexed + skipped; }

    // One line per reason: "skipped 2,215: no text route (md 800, xml 600, ...)".
    void print(wchar_t letter) {
        // The order follows reason_of: 0 no route, 1 a type without text, 2 a route outside this
        // process, 3 an in-process route, and 4 forbidden.
        static const wchar_t* const kReasonTexts[kReasons] = {
            L"no text route (a type Korvex does not read)",
            L"a type without text",
            L"Textor gives no text (no converter or document filter serves the type, or it failed)",
            L"no text in the file (empty, damaged or unreadable)",
            L"in a forbidden folder",
        };
        for (int r = 0; r < kReasons; ++r) {
            Reason& reason = reasons_[r];
            if (reason.count == 0) continue;
            // Sorted in place by count, highest first, with ties by name, so the listing does not
            // depend on the order the documents came in; this is why print is not const.
            std::sort(reason.extensions.data, reason.extensions.data + reason.extensions.count,
                      [](const Extension& a, const Extension& b) {
                          return a.count != b.count ? a.count > b.count : lstrcmpW(a.name, b.name) < 0;
                      });
            wchar_t number[32], list[512] = L"";
            int at = 0;
            int64_t others = 0;
            for (int i = 0; i < reason.extensions.count; ++i) {
                const Extension& e = reason.extensions[i];
                // Only the first kListed extensions are named. For example, with 10 extensions,
                // the counts of the 9th and 10th are summed into "other types".
                if (i >= kListed) {
                    others += e.count;
                    continue;
                }
                // at moves past what each call wrote, so the next entry is appended behind it
                // within the 512 units of list.
                at += swprintf(list + at, 512 - at, L"%ls%ls %ls", i ? L", " : L"", e.name, count_text(e.count, number));
            }
            if (others > 0) swprintf(list + at, 512 - at, L", other types %ls", count_text(others, number));
            out_printf(L"%c:   skipped %ls: %ls (%ls)\n", letter, count_text(reason.count, number), kReasonTexts[r],
                       list);
        }
    }

private:
    static constexpr int kListed = 8;
    struct Extension {
        wchar_t name[16];
        int64_t count;
    };
    struct Reason {
        int64_t count = 0;
        GrowArray<Extension> extensions{0, 16};
    };
    Reason reasons_[kReasons];

    // Forbidden is checked before the route, so a document in a forbidden folder counts as
    // forbidden whatever its type. Otherwise the route alone decides the reason.
    static int reason_of(const wchar_t* path, int outcome) {
        if (outcome == kDocumentForbidden) return 4;
        TextRoute route = text_route_of(path);
        if (route == TextRoute::kNone) return 0;
        if (route == TextRoute::kNoText) return 1;
        if (!is_in_process_route(route)) return 2;
        return 3;
    }
    // The lower-case extension of the path's file name, "(none)" without one.
    static void extension_of(const wchar_t* path, wchar_t out[16]) {
        const wchar_t* name = path_file_name(path);
        const wchar_t* dot = text_find_last_char(name, L'.');
        if (!dot || !dot[1] || text_length(dot + 1) > 15) {
            lstrcpynW(out, dot && dot[1] ? L"(long)" : L"(none)", 16);
            return;
        }
        lstrcpynW(out, dot + 1, 16);
        text_to_lower_ascii(out);
    }
};

// This is passed as the progress context and the document context of one build_kind call, so both
// callbacks see the same tally and the same running total.
struct StageProgress {
    wchar_t letter;
    bool names;
    int64_t before;   // items done in earlier segments
    DocumentTally* documents;
};

// The total argument is not used. For names, the count shown is before plus done, so it keeps
// rising across segments instead of starting over with each one.
void show_stage_progress(void* context, int64_t done, int64_t) {
    auto* p = static_cast<StageProgress*>(context);
    wchar_t a[32], b[32], c[32];
    if (p->names) {
        progress_line(L"Indexing %c: names %ls", p->letter, count_text(p->before + done, a));
        return;
    }
    // The same counters as the summary.
    const DocumentTally& t = *p->documents;
    progress_line(L"Indexing %c: documents examined %ls (indexed %ls, skipped %ls)", p->letter,
                  count_text(t.examined(), a), count_text(t.indexed, b), count_text(t.skipped, c));
}

void count_document(void* context, const wchar_t* path, int outcome) {
    static_cast<StageProgress*>(context)->documents->add(path, outcome);
}

// Builds segments of one kind, one build_segment call per loop pass, until the call reports that
// nothing is left. It returns false at the first failure, after closing the progress line and
// saying whether the stop event or a write failure caused it.
bool build_kind(DriveIndex* drive, HANDLE stop, bool names) {
    wchar_t letter = drive->volume.letter;
    DocumentTally documents;
    StageProgress progress{letter, names, 0, &documents};
    SegmentBuildStats stats;
    SegmentBuildOptions options;
    options.stop_event = stop;
    options.background_pacing = false;
    options.progress_interval_ms = 200;
    options.on_progress = show_stage_progress;
    options.progress_context = &progress;
    options.on_document = count_document;
    options.stats = &stats;
    int64_t start = tick64();
    int segments = 0;
    for (;;) {
        bool nothing = false;
        int64_t items_before = stats.items;
        // Reset so that a pass which writes no segment leaves number negative and is not counted
        // in segments.
        stats.number = -1;
        if (!build_segment(options, names, drive, &nothing)) {
            end_progress();
            // A zero timeout only polls the event, so a stop can be told apart from a segment that
            // cannot be written.
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                err_printf(L"KorvexCmd index: %c: stopped while building %ls segments\n", letter,
                           names ? L"name" : L"content");
            else
                err_printf(L"KorvexCmd index: %c: a %ls segment cannot be written in \"%ls\"%ls\n", letter,
                           names ? L"name" : L"content", drive->folder_path.c_str(),
                           names ? L""
                                 : L"; the content index stays incomplete (content searches say how far it has "
                                   L"come) until an index run completes it");
            return false;
        }
        if (nothing) break;
        if (stats.number >= 0) ++segments;
        // stats.items grows across calls, so the difference is what this pass added, and before
        // carries it into the next pass's progress.
        progress.before += stats.items - items_before;
    }
    end_progress();
    int64_t took = tick64() - start;
    double seconds = took / 1000.0;
    wchar_t a[32], b[32], c[32];
    // Bytes per name is the total segment bytes over stats.documents. For example, 1,000,000 bytes
    // for 50,000 names prints 20.0 bytes/name. Both rates print 0 instead of dividing by zero.
    if (names) {
        out_printf(L"%c: %d name segments, %ls names in %.3f s (%.0f names/s, %.1f bytes/name)\n", letter, segments,
                   count_text(stats.documents, a), seconds, seconds > 0 ? stats.documents / seconds : 0.0,
                   stats.documents ? double(stats.segment_bytes) / double(stats.documents) : 0.0);
        return true;
    }
    // Text units are UTF-16, two bytes each. For example, 5,000,000 units print as 10.0 MB.
    out_printf(L"%c: %d content segments: documents examined %ls, indexed %ls, skipped %ls; %.1f MB of text in "
               L"%.3f s (%.2f MB/s)\n",
               letter, segments, count_text(documents.examined(), a), count_text(documents.indexed, b),
               count_text(documents.skipped, c), stats.text_units * 2 / 1e6, seconds,
               seconds > 0 ? stats.text_units * 2 / 1e6 / seconds : 0.0);
    documents.print(letter);
    // The tally counts documents reported as indexed; stats.documents counts what the segments
    // hold. A difference is only reported and does not fail the build.
    if (documents.indexed != stats.documents)
        err_printf(L"KorvexCmd index: %c: %ls documents were taken but %ls reached the segments\n", letter,
                   count_text(documents.indexed, a), count_text(stats.documents, b));
    return true;
}

}  // namespace

void plug_in_content_sources(DataRoot* root) {
    root->hooks.document_text = extract_text;
    root->hooks.forbidden_folders = load_forbidden;
}

// Name segments are built before content segments, and stage records how far the drive got. A
// failure returns at once, so stage stays at the step that failed. Content segments are built only
// when the drive indexes content.
bool build_drive_segments(DataRoot* root, DriveIndex* drive, HANDLE stop_event, bool fresh_names) {
    if (!drive->segments) root->attach_drive(drive);
    if (!load_pending(drive, fresh_names)) {
        err_printf(L"KorvexCmd index: %c: the record table of \"%ls\" cannot be read\n", drive->volume.letter,
                   drive->folder_path.c_str());
        return false;
    }
    // The names stage is always run first; its success is what moves the drive to the content
    // stage.
    if (!build_kind(drive, stop_event, true)) return false;
    drive->stage = kStageContentSegments;
    if (drive->index_content && !build_kind(drive, stop_event, false)) return false;
    drive->stage = kStageComplete;
    return true;
}

bool build_drive_segments_of_kind(DriveIndex* drive, HANDLE stop_event, bool names) {
    return build_kind(drive, stop_event, names);
}

namespace {

// ---- segments ----------------------------------------------------------------

struct SegmentProblemContext {
    wchar_t letter;
};

// Called by the check for each problem it finds, so each damaged file is named on stderr as well
// as marked in the table.
void say_segment_problem(void* context, const wchar_t* file, const wchar_t* text) {
    err_printf(L"KorvexCmd segments: %c: %ls is damaged: %ls\n", static_cast<SegmentProblemContext*>(context)->letter,
               file, text);
}

int usage_segments() {
    print_verb_help(L"segments", true);
    return kExitFailure;
}

int run_segments(int argc, wchar_t** argv) {
    CommonOptions options;
    argc = take_common_options(argc, argv, &options);
    if (argc < 0) return usage_segments();
    // After the common options are taken, argv[0] is the verb, so exactly one argument, the
    // letter, must remain.
    if (argc != 2) return usage_segments();
    wchar_t letter = to_upper_ascii(argv[1][0]);
    // Accepts "D", "D:" and "D:\" in either case: a second character must be ':', and a third must
    // be a backslash.
    if (letter < L'A' || letter > L'Z' || (argv[1][1] && (argv[1][1] != L':' || (argv[1][2] && argv[1][2] != L'\\')))) {
        err_printf(L"KorvexCmd segments: \"%ls\" is not a drive letter\n", argv[1]);
        return usage_segments();
    }
    DataRoot root;
    apply_common_options(options, &root);
    int index = open_drive_for_reading(L"KorvexCmd segments", &root, letter);
    if (index < 0) return kExitFailure;
    SegmentSet* set = root.drives[index]->segments;
    // The files of segment names, registered or not, decide whether there are any.
    bool any_file = false;
    // This first listing only decides whether any segment file exists, so a drive whose files are
    // not registered in the set still gets the listing and the damage report.
    for (bool names : {true, false}) {
        StringList found;
        WideString pattern;
        if (pattern.join_path(root.drives[index]->folder_path.c_str(), segment_pattern(names)))
            list_folder(pattern.c_str(), &found, false, true, false);
        any_file = any_file || found.count > 0;
    }
    if (!set || (set->count(true) == 0 && set->count(false) == 0 && !any_file)) {
        out_printf(L"%c: no segments\n", letter);
        return kExitNothingFound;
    }
    out_printf(L"%-8ls %6ls %8ls %10ls %8ls %12ls  %ls\n", L"kind", L"number", L"units", L"documents", L"deleted",
               L"bytes", L"state");
    // Name segments first, each kind by number.
    GrowArray<int> order;
    // Only valid entries are listed. The sort puts entries with names set before content entries,
    // then orders each kind by number.
    for (int i = 0; i < set->entries.count; ++i)
        if (set->valid(i)) order.add(i);
    std::sort(order.data, order.data + order.count, [set](int a, int b) {
        const SegmentEntry& x = set->entries[a];
        const SegmentEntry& y = set->entries[b];
        return x.names != y.names ? x.names : x.number < y.number;
    });
    bool all_ok = true;
    SegmentProblemContext context{letter};
    CheckReport report;
    report.on_problem = say_segment_problem;
    report.context = &context;
    for (int k = 0; k < order.count; ++k) {
        const SegmentEntry& e = set->entries[order[k]];
        // Every posting of the file is decoded: a segment cut short or zero-filled
        // parses as far as its directory and is still damaged.
        bool ok = check_segment_file(e.path, true, nullptr, nullptr, &report);
        // A damaged segment does not stop the listing; every segment gets its line, and only the
        // exit code carries the sum.
        all_ok = all_ok && ok;
        out_printf(L"%-8ls %6d %8u %10u %8u %12lld  %ls\n", e.names ? L"names" : L"content", e.number, e.unit_count,
                   e.document_count, e.deleted_count, static_cast<long long>(e.file_size), ok ? L"ok" : L"damaged");
    }
    // Files of segment names that do not even have a readable header.
    for (bool names : {true, false}) {
        WideString pattern;
        StringList found;
        if (!pattern.join_path(root.drives[index]->folder_path.c_str(), segment_pattern(names))) continue;
        list_folder(pattern.c_str(), &found, true, true, false);
        for (int i = 0; i < found.count; ++i) {
            bool kind = false;
            int number = -1;
            if (!parse_segment_name(path_file_name(found.at(i)), &kind, &number) || set->find(kind, number) >= 0 ||
                commit_pending(root.drives[index]->folder_path.c_str()))
                continue;
            report.add(path_file_name(found.at(i)), L"its header cannot be read");
            out_printf(L"%-8ls %6d %8ls %10ls %8ls %12lld  %ls\n", kind ? L"names" : L"content", number, L"-", L"-",
                       L"-", (long long)file_size_by_path(found.at(i)), L"damaged");
            all_ok = false;
        }
    }
    // The totals come from the set, so files reported only by the loop above are not in them.
    out_printf(L"%c: %d name segments (%lld bytes), %d content segments (%lld bytes)\n", letter, set->count(true),
               static_cast<long long>(set->name_bytes), set->count(false), static_cast<long long>(set->content_bytes));
    // Any damaged segment, registered or not, makes the exit code a failure.
    return all_ok ? kExitOk : kExitFailure;
}

constexpr const wchar_t* kSegmentsHelp =
    L"Lists the word-index segments of the drive LETTER (\"D\", \"D:\" or \"D:\\\"), name segments first: kind,\n"
    L"number, units, documents, deleted documents, file size in bytes, and \"ok\" or \"damaged\" (whether the\n"
    L"file reads as a whole segment: every posting is decoded); then the totals. Each damaged segment is\n"
    L"also named on stderr with what is wrong.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT_READ
    L"\nExit codes: 0 listed, 1 the drive has no segments, 2 bad usage, no data root, no index or a damaged\n"
    L"segment.\n";

}  // namespace

KORVEX_VERB_HELP(segments, L"segments", L"segments [--data-root DIR] LETTER  list the word-index segments of a drive",
                 kSegmentsHelp, run_segments);
