// KorvexCmd search and tabs: the file-name and content search of the result list, on
// the console.
//
//   KorvexCmd search [--data-root DIR] [--content] [--ext LIST] [--in FOLDER]...
//                    [--folders] [--near] [--limit N] [--count] [--scores] TEXT...
//   KorvexCmd tabs [--content] TEXT...
//
// search interprets the text into search tabs as the result list does (with --ext, a
// file-type search with that extension list), runs the current tab through a search
// worker over the indexed drives (the drives of the --in folders only, when given),
// re-scores and orders the rows as the list does, and prints the true matches (names
// that hold every word of the text), all of them, one full path per line. --near
// adds the near matches of the gram pass after them, each line beginning with "~"
// and a tab. With --content the documents whose text holds every word are listed the
// same way, each path followed by its snippet line, indented (the matched words
// highlighted on a console); a document whose text cannot be read here is listed on
// the word of the index, and its second line says why it has no snippet. Exit code 1
// when there is no true match, 2 for bad usage or an index that cannot be opened.
//
// tabs prints the tabs the text gives, one per line: "*" for the current tab (else a
// blank), flags (b browse, e extension filter, f folders only, a animated pictures,
// v disc video; "-" for none), extension list, query words and label, tab-separated.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "cli/index_health.h"
#include "cli/index_verbs.h"
#include "cli/options.h"
#include "cli/pipe_client.h"
#include "cli/segment_stage.h"
#include "cli/verbs.h"
#include "core/buffers.h"
#include "core/locks.h"
#include "core/text.h"
#include "extract/extract_text.h"
#include "index/drive_files.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_index.h"
#include "index/names/extension_buckets.h"
#include "index/names/name_check.h"
#include "index/names/name_records.h"
#include "index/words/pending.h"
#include "index/words/segment_set.h"
#include "search/chunk_text.h"
#include "search/name_listing.h"
#include "search/ranking.h"
#include "search/search_tabs.h"
#include "search/search_worker.h"
#include "search/true_match.h"

namespace {

int usage_error(const wchar_t* verb, const wchar_t* message) {
    err_printf(L"KorvexCmd %ls: %ls\n", verb, message);
    print_verb_help(verb, true);
    return kExitFailure;
}

// Returns 0 when the arguments are good, else the exit code.
int parse(const wchar_t* verb, int argc, wchar_t** argv, bool search, SearchArgs* out) {
    if (search) {
        argc = take_common_options(argc, argv, &out->common);
        if (argc < 0) return usage_error(verb, L"an option is missing its value");
    }
    for (int i = 1; i < argc; ++i) {
        const wchar_t* a = argv[i];
        bool has_value = i + 1 < argc;
        if (lstrcmpW(a, L"--content") == 0) {
            out->content = true;
        } else if (search && lstrcmpW(a, L"--ext") == 0 && has_value) {
            out->extensions = argv[++i];
        } else if (search && lstrcmpW(a, L"--in") == 0 && has_value) {
            out->scopes.append(argv[++i]);
        } else if (search && lstrcmpW(a, L"--folders") == 0) {
            out->folders = true;
        } else if (search && lstrcmpW(a, L"--scores") == 0) {
            out->scores = true;
        } else if (search && lstrcmpW(a, L"--timing") == 0) {
            out->timing = true;
        } else if (search && lstrcmpW(a, L"--absent") == 0) {
            out->absent = true;
        } else if (search && lstrcmpW(a, L"--near") == 0) {
            out->with_near = true;
        } else if (search && lstrcmpW(a, L"--count") == 0) {
            out->count_only = true;
        } else if (search && lstrcmpW(a, L"--limit") == 0 && has_value) {
            wchar_t* end = nullptr;
            out->limit = wcstol(argv[++i], &end, 10);
            if (!end || *end || out->limit < 0) return usage_error(verb, L"bad limit");
        } else if (lstrcmpW(a, L"--") == 0) {
            for (++i; i < argc; ++i) {
                if (out->have_text) out->text += L' ';
                out->text += argv[i];
                out->have_text = true;
            }
        } else if (a[0] == L'-' && a[1] == L'-') {
            return usage_error(verb, L"unknown option or missing value");
        } else {
            if (out->have_text) out->text += L' ';
            out->text += a;
            out->have_text = true;
        }
    }
    if (!out->have_text && !(search && out->extensions)) return usage_error(verb, L"no text given");
    return 0;
}

void print_tab(const SearchTab& tab, bool current) {
    wchar_t flags[8];
    int n = 0;
    if (tab.browse) flags[n++] = L'b';
    if (tab.extension_filter) flags[n++] = L'e';
    if (tab.folders_only) flags[n++] = L'f';
    if (tab.animated_pictures) flags[n++] = L'a';
    if (tab.disc_video) flags[n++] = L'v';
    if (n == 0) flags[n++] = L'-';
    flags[n] = 0;
    out_printf(L"%lc\t%ls\t%ls\t%ls\t%ls\n", current ? L'*' : L' ', flags, tab.extensions ? tab.extensions : L"",
               tab.query_words ? tab.query_words : L"", tab.label ? tab.label : L"");
}

int run_tabs(int argc, wchar_t** argv) {
    SearchArgs args;
    if (int code = parse(L"tabs", argc, argv, false, &args)) return code;
    SearchTabList list;
    if (!list.make_tabs(kTabsInterpret, args.text.c_str(), !args.content)) {
        err_printf(L"KorvexCmd tabs: the text gives no search\n");
        return kExitNothingFound;
    }
    for (int i = 0; i < list.count(); ++i) print_tab(list.tabs[i], i == list.current);
    return kExitOk;
}

// Opens the name index of every drive that has one for reading only (a data root that
// cannot be written, or whose files Korvex holds, is still searched), with the text
// cache for a content search: the drives of mounted volumes, and with absent also the
// others. A drive whose files are missing or damaged is said on stderr and left out;
// one whose segments are damaged is searched without them (said too). The extension
// buckets are read only with_buckets (only an extension filter's pass reads them).
// Returns the number of drives whose index opened; *damaged counts the drives left out.
int open_name_indexes(DataRoot* root, bool with_texts, bool absent, bool with_buckets, int* damaged) {
    ScopedLock lock(&root->index_lock);
    int opened = 0;
    *damaged = 0;
    for (int d = 0; d < root->drive_count; ++d) {
        DriveIndex* drive = root->drives[d];
        if (!drive->index_names || !drive->has_folder()) continue;
        wchar_t name[64];
        drive_display_name(drive, name, 64);
        if (!drive->present && !absent) {
            err_printf(L"KorvexCmd search: note: the index of %ls is not searched: its volume is not mounted "
                       L"(--absent searches it)\n",
                       name);
            continue;
        }
        if (!open_name_files_for_reading(drive) || !name_files_look_sound(L"KorvexCmd search", drive, name)) {
            drive->files.close();
            ++*damaged;
            continue;
        }
        ++opened;
        wchar_t cache[kPathUnits];
        // Without its cache a drive's documents are still found; their texts are then
        // read from the files where that can be done in process.
        if (with_texts && drive->file_path(kTextCacheFile, cache) && GetFileAttributesW(cache) != INVALID_FILE_ATTRIBUTES)
            drive->text_cache.open(nullptr, cache, FileHandle::kRead);
        drop_damaged_segments(L"KorvexCmd search", drive, name, !with_texts);
        if (with_buckets &&
            (commit_pending(drive->folder_path.c_str()) || !load_buckets(&drive->buckets, drive->folder_path.c_str())))
            rebuild_buckets(&drive->buckets, drive->files.record_table.handle);
    }
    return opened;
}

// Content answers from a drive whose documents are not all indexed yet say how far
// the content index has come: documents done of the total.
void note_content_progress(DataRoot* root) {
    ScopedLock lock(&root->index_lock);
    for (int d = 0; d < root->drive_count; ++d) {
        DriveIndex* drive = root->drives[d];
        if (!drive->index_content || !drive->files.record_table.is_open() || !drive->segments) continue;
        int64_t waiting = count_summary_flag(drive->files.record_table.handle, kSummaryContentPending);
        if (waiting <= 0) continue;
        int64_t done = 0;
        const SegmentSet& set = *drive->segments;
        for (int i = 0; i < set.entries.count; ++i)
            if (set.valid(i) && !set.entries[i].names)
                done += int64_t(set.entries[i].document_count) - set.entries[i].deleted_count;
        wchar_t name[64], a[32], b[32];
        drive_display_name(drive, name, 64);
        err_printf(L"KorvexCmd search: note: the content index of %ls is incomplete: %ls of %ls documents "
                   L"indexed; documents not yet indexed are not found\n",
                   name, count_text(done, a), count_text(done + waiting, b));
    }
}

// The drives of the scope folders' letters; without scopes every drive whose volume
// is mounted, and with absent the others too.
bool scope_drives(DataRoot* root, const StringList& scopes, bool absent, GrowArray<int>* out) {
    ScopedLock lock(&root->index_lock);
    if (scopes.count == 0) {
        for (int d = 0; d < root->drive_count; ++d)
            if ((root->drives[d]->present || absent) && !out->add(d)) return false;
        return true;
    }
    for (int i = 0; i < scopes.count; ++i) {
        const wchar_t* s = scopes.at(i);
        int d = (s && is_letter(s[0]) && s[1] == L':') ? root->find_drive(s[0]) : -1;
        if (d >= 0 && !out->add(d)) return false;
    }
    return true;
}

bool is_true_row(const ResultRow& r) { return (r.ranking & kRankTrueMatch) != 0; }

// The second line of a content row: its snippet, indented, with the query words
// marked (a console shows them highlighted). A row without a snippet whose text
// could not be read gets the reason in brackets instead (and false); one whose text
// was read but holds no match there any more (the document changed since it was
// indexed) gets no second line.
bool print_snippet(const ResultRow& r, const TrueMatchTest& words, RowChunkSource* chunks) {
    if (r.second_line) {
        int length = text_length(r.second_line);
        GrowArray<uint8_t> marks(length + 1, 0);
        if (marks.data) {
            for (int i = 0; i <= length; ++i) marks.data[i] = 0;
            for (int w = 0; w < words.words.count; ++w) {
                int n = 0;
                for (const wchar_t* hit = words.find(r.second_line, w, &n); n > 0 && hit;
                     hit = words.find(hit + n, w, &n))
                    for (int k = 0; k < n; ++k) marks.data[int(hit - r.second_line) + k] = 1;
            }
        }
        out_text(L"    ", 4);
        out_marked(r.second_line, length, marks.data);
        out_text(L"\n", 1);
        return true;
    }
    // Why there is none: the row's chunk is asked for once more (the search keeps it).
    wchar_t chunk[kChunkBufferUnits];
    TextMissing why = TextMissing::kNothing;
    row_chunk(chunks, r, chunk, &why);
    if (why == TextMissing::kNothing) return true;
    if (why == TextMissing::kNotCached && !is_in_process_route(text_route_of(r.path)))
        out_printf(L"    [no snippet: its type is read by the Textor helper, and its text is not cached yet]\n");
    else
        out_printf(L"    [no snippet: %ls]\n", text_missing_reason(why));
    return false;
}

// A huge search reads most of a drive's record table and name store through the views
// that searches keep across searches, and their pages then stay in the working set.
// After one the views are let go at once, before its rows are made (which read the
// records through pages of their own: name_listing.h), so that a resident engine goes
// back to what it holds between searches; the next search maps them anew, which costs
// milliseconds. The bound is the listing's own for reading without the views.
void let_go_of_views(DataRoot* root) {
    ScopedLock lock(&root->index_lock);
    for (int d = 0; d < root->drive_count; ++d)
        if (root->drives[d]) root->drives[d]->files.close_views();
}

// Once the rows of a name answer are made, the results are wanted again only when no
// true row survives: the near rows are made then. What goes before the near results
// (the true ones: results keep them first) goes back to the system, so that a huge
// answer does not hold its 20 bytes a result beside its rows; without a second round
// to come, everything does. Returns how many results were dropped from the front.
int drop_used_results(GrowArray<SearchResult>* results, bool last_round) {
    int trues = 0;
    if (!last_round)
        while (trues < results->count && is_true_result(results->data[trues])) ++trues;
    int rest = last_round ? 0 : results->count - trues;
    int dropped = results->count - rest;
    if (rest == 0) {
        results->free_all();
        return dropped;
    }
    // The kept results move to the front of their own block, which then shrinks: no
    // second block beside the first at the moment memory matters most.
    std::memmove(static_cast<void*>(results->data), results->data + trues, sizeof(SearchResult) * size_t(rest));
    if (void* smaller = std::realloc(results->data, sizeof(SearchResult) * size_t(rest)))
        results->data = static_cast<SearchResult*>(smaller);
    results->count = rest;
    results->capacity = rest;
    return dropped;
}

struct Rows {
    GrowArray<ResultRow> rows{0, 1024};
    ~Rows() {
        for (int i = 0; i < rows.count; ++i) release_row(&rows[i]);
    }
};

// Opens the data root of the arguments in process for reading, with the name index
// of every drive searched (and the extension buckets with_buckets). False after
// saying why on stderr.
bool open_for_search(const SearchArgs& args, DataRoot* root, bool with_buckets, int* damaged) {
    apply_common_options(args.common, root);
    // Document texts are read in process for the true-match test and the snippets.
    if (args.content) plug_in_content_sources(root);
    // Opened for looking: the search neither loads nor changes pending lists.
    if (!open_root_for_reading(L"KorvexCmd search", root)) return false;
    if (open_name_indexes(root, args.content, args.absent, with_buckets, damaged) == 0) {
        err_printf(L"KorvexCmd search: no drive in \"%ls\" has a name index that can be read (KorvexCmd index "
                   L"builds it)%ls\n",
                   root->root(), args.absent ? L"" : L"; drives whose volume is not mounted are searched with --absent");
        return false;
    }
    return true;
}

// Whether a drive searched has its name index open.
bool has_open_name_index(DataRoot* root, bool absent) {
    ScopedLock lock(&root->index_lock);
    for (int d = 0; d < root->drive_count; ++d) {
        const DriveIndex* drive = root->drives[d];
        if ((drive->present || absent) && drive->files.record_table.is_open() && drive->files.name_store.is_open())
            return true;
    }
    return false;
}

}  // namespace

bool open_index_for_reading(const CommonOptions& common, bool with_texts, DataRoot* root) {
    SearchArgs args;
    args.common = common;
    args.content = with_texts;
    int damaged = 0;
    return open_for_search(args, root, true, &damaged);
}

int parse_search_args(int argc, wchar_t** argv, SearchArgs* args) { return parse(L"search", argc, argv, true, args); }

int run_search_verb(SearchArgs& args, const IndexSource& source, OutputSink* sink) {
    OutputScope scope(sink ? sink : current_output());
    LARGE_INTEGER frequency, opening;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&opening);
    bool name_mode = !args.content;

    SearchTabList tabs;
    FileTypeChoice type{L"--ext", args.extensions, false, false};
    bool made = args.extensions ? tabs.make_tabs(kTabsFileType, args.text.c_str(), name_mode, &type)
                                : tabs.make_tabs(kTabsInterpret, args.text.c_str(), name_mode);
    if (!made || !tabs.current_tab()) {
        err_printf(L"KorvexCmd search: the text gives no search\n");
        return kExitNothingFound;
    }
    SearchTab* tab = &tabs.tabs[tabs.current];
    if (args.folders) tab->folders_only = true;

    DataRoot own_root;
    DataRoot* root = source.resident;
    int damaged = 0;
    if (root && !has_open_name_index(root, args.absent)) {
        // Nothing the engine holds can answer: the data root is looked at as
        // KorvexCmd alone would, so that the answer says the same.
        args.common.data_root = root->root();
        root = nullptr;
    }
    if (!root) {
        // The job of this tab passes through the extension buckets only with its filter.
        if (!open_for_search(args, &own_root, tab->extension_filter, &damaged)) return kExitFailure;
        root = &own_root;
    }
    if (args.content) note_content_progress(root);

    // The search runs on this thread: it is waited for anyway.
    SearchWorker worker;
    worker.holds = source.holds;
    worker.start_here();
    GrowArray<int> drives(0, 8);
    if (!scope_drives(root, args.scopes, args.absent, &drives)) return kExitFailure;
    SearchSetup setup;
    setup.scopes = &args.scopes;
    setup.content = args.content;
    setup.drive_indexes = drives.data;
    setup.drive_count = drives.count;
    setup.all_true_matches = true;
    // Without --near only the true matches are printed: the engine need not rank the
    // near matches (when there is no true match it does, for the message).
    setup.true_matches_only = !args.with_near && !args.content;
    // The search itself, as a resident engine would run it: from the job's set-up to
    // the last line printed (--timing says it on stderr).
    // Its steps are said too, and the opening of the index before it.
    LARGE_INTEGER started, searched, rows_done;
    QueryPerformanceCounter(&started);
    searched = rows_done = started;
    auto ms = [&](const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
        return double(to.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
    };
    auto say_timing = [&]() {
        if (!args.timing) return;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        err_printf(L"KorvexCmd search: timing: %.3f ms from the job's set-up to the last line (engine %.3f, rows "
                   L"read, re-scored and ordered %.3f, printing %.3f); the index was opened in %.3f ms before it\n",
                   ms(started, now), ms(started, searched), ms(searched, rows_done), ms(rows_done, now),
                   ms(opening, started));
        const SearchTimes& t = worker.job.times;
        err_printf(L"KorvexCmd search: timing: segments %d opened in %.3f ms, scored in %.3f ms; %d candidates, "
                   L"%d texts read (%lld characters) in %.3f ms, tested in %.3f ms (both readers' times added); "
                   L"results merged in %.3f ms; "
                   L"the search %.3f ms, rows and snippets %.3f ms\n",
                   t.segments, phase_ms(t.open_ticks), phase_ms(t.score_ticks), t.candidates, t.documents_read,
                   (long long)t.units_read, phase_ms(t.read_ticks), phase_ms(t.test_ticks), phase_ms(t.select_ticks),
                   phase_ms(searched.QuadPart - started.QuadPart), phase_ms(now.QuadPart - searched.QuadPart));
    };
    // The texts the search reads to confirm its true matches serve the rows too.
    ChunkStore kept_chunks;
    auto run_job = [&]() {
        worker.stop_search();
        if (!tab_to_job(*tab, name_mode, &worker.job) || !setup_search_job(&worker.job, root, setup)) return false;
        if (args.content) worker.job.chunk_store = &kept_chunks;
        if (!worker.run_here()) {
            err_printf(L"KorvexCmd search: the search cannot start\n");
            return false;
        }
        QueryPerformanceCounter(&searched);
        worker.release_holds();
        if (worker.job.result_count() >= NameListing::kUnmappedRows) let_go_of_views(root);
        if (worker.job.failed) {
            err_printf(L"KorvexCmd search: the search could not finish (out of memory, or a part of the index "
                       L"could not be read); no answer is printed\n");
            return false;
        }
        return true;
    };
    if (!run_job()) return kExitFailure;

    // The rows, as the result list makes them (name rows kept lean: a name search may
    // list hundreds of thousands). Near matches that will not be printed are only
    // counted: a content row's re-scoring reads its document's text, and a name row's
    // cannot move it above a true match. Without a true match the near name rows are
    // made (their count after re-scoring is said), and also when no true row survives
    // (a record that can no longer be read).
    Rows rows;
    NameListing names;
    int unshown_near = 0;
    bool any_true = false;
    {
        ScopedLock lock(&worker.results_lock);
        const GrowArray<SearchResult>& results = worker.job.results;
        for (int i = 0; i < results.count && !any_true; ++i) any_true = is_true_result(results[i]);
    }
    auto row_count = [&]() { return name_mode ? names.count() : rows.rows.count; };
    auto row_is_true = [&](int i) {
        return name_mode ? (names[i].ranking & kRankTrueMatch) != 0 : is_true_row(rows.rows[i]);
    };
    RescoreOptions options;
    options.root = root;
    DocumentTextCache texts;
    RowChunkSource chunks{root, &texts, &kept_chunks};
    if (args.content) {
        options.chunk_text = row_chunk_text;
        options.context = &chunks;
    }
    bool plain = !tab->browse && !tab->extension_filter;
    int dropped_results = 0;   // results[i] came i + dropped_results-th
    for (bool near_rows = args.with_near || (!args.content && !any_true);; near_rows = true) {
        // No true row survived (a record that can no longer be read): the near rows are
        // counted after all, so the search runs again with them.
        if (near_rows && worker.job.near_matches_left_out) {
            setup.true_matches_only = false;
            if (!run_job()) return kExitFailure;
        }
        for (int i = 0; i < rows.rows.count; ++i) release_row(&rows.rows[i]);
        rows.rows.count = 0;
        names.clear();
        unshown_near = 0;
        {
            ScopedLock lock(&worker.results_lock);
            GrowArray<SearchResult>& results = worker.job.results;
            bool room = name_mode ? names.reserve(results.count) : rows.rows.reserve(results.count);
            for (int i = 0; room && i < results.count; ++i) {
                if (!near_rows && !is_true_result(results[i])) {
                    ++unshown_near;
                    continue;
                }
                int arrival = dropped_results + i;
                room = name_mode ? names.add(results[i], arrival) : rows.rows.add(row_of_result(results[i], arrival));
            }
            if (!room) {
                err_printf(L"KorvexCmd search: out of memory\n");
                return kExitFailure;
            }
            // --scores prints the engine's scores from the results.
            if (name_mode && !args.scores) dropped_results += drop_used_results(&results, near_rows);
        }
        bool ordered = false;
        if (name_mode) {
            // Without re-scoring (a browse or an extension filter) the rows keep their
            // engine scores.
            ordered = names.read(options) && (!plain || names.rescore(worker.job.query.c_str())) &&
                      names.order();
        } else if (rescore_rows(rows.rows.data, rows.rows.count, worker.job.query.c_str(), -1, name_mode, plain,
                                true, options)) {
            sort_rows_by_path(rows.rows.data, rows.rows.count, true, false);
            rows.rows.count = drop_unshown_rows(rows.rows.data, rows.rows.count);
            sort_rows_by_score(rows.rows.data, rows.rows.count, false);
            ordered = true;
        }
        if (!ordered) {
            err_printf(L"KorvexCmd search: out of memory\n");
            return kExitFailure;
        }
        if (near_rows || args.content || (row_count() > 0 && row_is_true(0))) break;
    }
    QueryPerformanceCounter(&rows_done);
    // A resident engine keeps no page of the index files from one search to the next:
    // what each search reads through the views lies scattered over the record table
    // and the name store, and search after search the views would come to hold both
    // whole in the working set. The next search maps them anew (milliseconds).
    if (root == source.resident) let_go_of_views(root);

    int true_count = 0;
    while (true_count < row_count() && row_is_true(true_count)) ++true_count;
    int near_count = row_count() - true_count + unshown_near;
    // A drive that could not be searched at all makes the answer incomplete.
    int found_code = damaged > 0 ? kExitFailure : true_count > 0 ? kExitOk : kExitNothingFound;
    if (args.count_only) {
        out_printf(L"%d\n", true_count);
        say_timing();
        return found_code;
    }
    int shown = args.with_near ? row_count() : true_count;
    if (args.limit >= 0 && args.limit < shown) shown = int(args.limit);
    TrueMatchTest words;
    if (args.content && !words.set(worker.job.query.c_str(), false)) return kExitFailure;
    int unread = 0;
    wchar_t name_path[kPathUnits];
    // A line as it is written: mark, drive name, path and line end, put together here
    // and handed on whole (a listing of a million lines formats none of them).
    wchar_t line[2 + 64 + kPathUnits + 1];
    for (int i = 0; i < shown; ++i) {
        int drive_number, arrival;
        int32_t record;
        double score;
        const wchar_t* path;
        int path_length = -1;
        if (name_mode) {
            const NameRow& r = names[i];
            path_length = names.path(i, name_path);
            path = name_path;
            drive_number = r.drive;
            record = r.record;
            arrival = r.arrival;
            score = r.score;
        } else {
            const ResultRow& r = rows.rows[i];
            path = r.path;
            drive_number = r.drive;
            record = r.record;
            arrival = r.arrival;
            score = r.score;
        }
        const wchar_t* mark = row_is_true(i) ? L"" : L"~\t";
        // A drive whose volume is not mounted has no letter: its label or volume name
        // stands in front of the path instead. The records may change under a running
        // engine (a volume arriving), so they are read under the index lock; the
        // snippet takes it itself.
        wchar_t where[64] = L"";
        wchar_t letter = 0;
        {
            ScopedLock lock(&root->index_lock);
            const DriveIndex* drive =
                drive_number >= 0 && drive_number < root->drive_count ? root->drives[drive_number] : nullptr;
            letter = drive ? drive->volume.letter : 0;
            if (drive && !letter && path[0] && path[1] == L':') {
                drive_display_name(drive, where, 64);
                path += 2;
                path_length -= 2;
            }
        }
        if (path_length < 0) path_length = text_length(path);
        if (!args.scores && path_length <= kMaxPathLength) {
            int n = 0;
            for (const wchar_t* part : {mark, static_cast<const wchar_t*>(where)})
                for (const wchar_t* c = part; *c; ++c) line[n++] = *c;
            std::memcpy(line + n, path, sizeof(wchar_t) * size_t(path_length));
            n += path_length;
            line[n++] = L'\n';
            out_text(line, n);
        } else if (!args.scores) {
            out_printf(L"%ls%ls%ls\n", mark, where, path);
        } else {
            double engine = 0;
            {
                ScopedLock lock(&worker.results_lock);
                engine = worker.job.results[arrival].score;
            }
            out_printf(L"%ls%.17g\t%.17g\t%lc:%d\t%ls%ls\n", mark, engine, score, letter ? letter : L'?', record,
                       where, path);
        }
        if (args.content && !print_snippet(rows.rows[i], words, &chunks)) ++unread;
    }
    if (unread > 0)
        err_printf(L"KorvexCmd search: %d of the documents listed show no snippet: their text is neither cached nor "
                   L"readable here (the lines in brackets say why)\n",
                   unread);
    if (true_count == 0 && near_count == 0)
        err_printf(L"KorvexCmd search: no %ls holds every word\n", args.content ? L"indexed document" : L"name");
    if (true_count == 0 && near_count > 0 && !args.with_near)
        err_printf(L"KorvexCmd search: no %ls holds every word; %d near match%ls (--near lists %ls)\n",
                   args.content ? L"document" : L"name", near_count, near_count == 1 ? L"" : L"es",
                   near_count == 1 ? L"it" : L"them");
    say_timing();
    return found_code;
}

namespace {

int run_search(int argc, wchar_t** argv) {
    GivenArguments given(argc, argv);
    SearchArgs args;
    if (int code = parse_search_args(argc, argv, &args)) return code;
    // A running engine answers from its resident index; its files are only those of
    // mounted volumes, so --absent is answered here.
    int served = args.absent ? -1 : ask_engine(given.items.count, given.items.data, args.common.data_root);
    if (served >= 0) return served;
    return run_search_verb(args, IndexSource{}, nullptr);
}

constexpr const wchar_t* kSearchHelp =
    L"Finds files and folders by name, as the result list of Korvex does, in the index of every indexed drive.\n"
    L"Prints the true matches, every name that holds each word of TEXT (ignoring case), best first, one full\n"
    L"path per line. TEXT is read as Korvex reads what is typed:\n"
    L"  .ext or *.ext (also *.jpg;*.gif)  keep files with that extension; the other words are searched\n"
    L"  X: or X:\\folder                   list everything below the folder\n"
    L"  a\\b                               folders whose name holds b and whose path holds a\n"
    L"  a lone * is ignored; * and ? inside a word separate words (a*b asks for names holding a and b)\n"
    L"  \"a b\" (in double quotes)          a phrase: the words next to each other, in this order, with any\n"
    L"                                    blanks or punctuation between them (\"test failures\" finds\n"
    L"                                    test-failures, not failures of the test)\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT_READ
    L"  --ext LIST       keep files with these extensions only: a list such as \".jpg .png\" or \"jpg,png\"\n"
    L"                   (separated by blanks, commas or semicolons; the dot is optional); TEXT may then be empty\n"
    L"  --in FOLDER      search only below FOLDER, a Windows folder path with its drive letter (C:\\Users);\n"
    L"                   may be given more than once\n"
    L"  --folders        folders only\n"
    L"  --near           after the true matches, also print the near matches (names that hold most of the\n"
    L"                   text's letters, as the result list shows them below the true ones); each such line\n"
    L"                   begins with \"~\" and a tab\n"
    L"  --limit N        print at most N lines\n"
    L"  --count          print only the number of true matches\n"
    L"  --scores         print four tab-separated columns per line: the engine score (gram\n"
    L"                   matching), the re-scored value the rows are ordered by, drive letter and record\n"
    L"                   number (\"C:1234\"), and the full path\n"
    L"  --absent         also search the indexes of drives whose volume is not mounted; their hits begin with\n"
    L"                   the volume's label (in quotes) or volume name instead of a letter\n"
    L"  --content        search the text of documents instead of names: prints every document whose text\n"
    L"                   holds each word of TEXT (ignoring case), best first, each path followed by an\n"
    L"                   indented line of text around the match (the words highlighted on a console). A\n"
    L"                   document whose text is neither cached nor readable in process (types only the\n"
    L"                   Textor helper reads, before it has run) is listed on the word of the index, and\n"
    L"                   its second line says in brackets why it has no snippet\n"
    L"  --timing         say on stderr how long the search itself took, from setting the job up to the\n"
    L"                   last line printed (the program's start and the opening of the index left out), its\n"
    L"                   steps (engine, rows, printing) and how long the opening of the index took before it\n"
    L"  --               everything after it is TEXT\n"
    L"\nDamaged index files and segments are named on stderr and left out.\n"
    L"When an engine runs on the data root (KorvexCmd live), it answers from its resident index (KORVEX_ENGINE_PIPE=off\n"
    L"in the environment answers here); --absent is always answered here.\n"
    L"\nExit codes: 0 true matches found, 1 none (near matches are not counted), 2 bad usage, no data root, no\n"
    L"index, or a drive that could not be searched at all.\n";

constexpr const wchar_t* kTabsHelp =
    L"Prints the search tabs (readings) that Korvex makes of TEXT, one per line, tab-separated:\n"
    L"  \"*\" for the current tab (else a blank); flags: b browse, e extension filter, f folders only,\n"
    L"  a animated pictures, v disc video (\"-\" for none); the extension list; the query words; the label.\n"
    L"\nOptions:\n"
    L"  --content  read TEXT as a content search does (no browse or folder tabs)\n"
    L"\nExit codes: 0 tabs printed, 1 the text gives no search, 2 bad usage.\n";

}  // namespace

KORVEX_VERB_HELP(search, L"search",
                 L"search [--data-root DIR] [--content] [--ext LIST] [--in FOLDER]... [--folders] [--near] "
                 L"[--limit N] [--count] [--scores] [--absent] [--timing] TEXT...  find files and folders by name or documents by content",
                 kSearchHelp, run_search);
KORVEX_VERB_HELP(tabs, L"tabs", L"tabs [--content] TEXT...  print the search tabs the text gives", kTabsHelp,
                 run_tabs);
