// KorvexCmd search and tabs: the file-name search of the result list, on the console.
//
//   KorvexCmd search [--data-root DIR] [--content] [--ext LIST] [--in FOLDER]...
//                    [--folders] [--limit N] [--scores] TEXT...
//   KorvexCmd tabs [--content] TEXT...
//
// search interprets the text into search tabs as the result list does (with --ext, a
// file-type search with that extension list), runs the current tab through a search
// worker over the indexed drives (the drives of the --in folders only, when given),
// re-scores and orders the rows as the list does, and prints one hit per line: the
// full path with the drive's current letter, or with --scores the engine score, the
// re-scored value, drive letter and record number ("T:1234") and the path, separated
// by tabs. --content searches the content segments (engine scores; the content
// re-scoring and snippets come with content search). Exit code 1 when nothing is
// found, 2 for bad usage or an index that cannot be opened.
//
// tabs prints the tabs the text gives, one per line: "*" for the current tab (else a
// blank), flags (b browse, e extension filter, f folders only, a animated pictures,
// v disc video; "-" for none), extension list, query words and label, tab-separated.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "cli/options.h"
#include "cli/verbs.h"
#include "core/buffers.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/extension_buckets.h"
#include "index/words/pending.h"
#include "index/drives/volumes.h"
#include "search/ranking.h"
#include "search/search_tabs.h"
#include "search/search_worker.h"

namespace {

struct SearchArgs {
    CommonOptions common;
    bool content = false;
    const wchar_t* extensions = nullptr;
    StringList scopes{10};
    bool folders = false;
    long limit = -1;
    bool scores = false;
    std::wstring text;
    bool have_text = false;
};

int usage_error(const wchar_t* verb, const wchar_t* message) {
    err_printf(L"KorvexCmd %ls: %ls\n", verb, message);
    err_printf(L"Usage: KorvexCmd search [--data-root DIR] [--content] [--ext LIST] [--in FOLDER]... [--folders] "
               L"[--limit N] [--scores] TEXT...\n       KorvexCmd tabs [--content] TEXT...\n");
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

// The drives' current letters from the mounted volumes (in memory only; the data root
// is opened for reading and nothing is written into it).
void find_letters(DataRoot* root) {
    VolumeList volumes;
    if (!list_volumes(&volumes, 0)) return;
    for (int v = 0; v < volumes.count(); ++v) {
        int d = root->find_drive_by_volume(volumes[v].guid_name);
        if (d < 0 || root->drives[d]->volume.letter) continue;
        root->drives[d]->volume.letter = volumes[v].letter;
        root->drives[d]->present = true;
    }
}

// Opens the name index of every drive that has one for reading only (a data root that
// cannot be written, or whose files Korvex holds, is still searched).
void open_name_indexes(DataRoot* root) {
    ScopedLock lock(&root->index_lock);
    for (int d = 0; d < root->drive_count; ++d) {
        DriveIndex* drive = root->drives[d];
        if (!drive->index_names || !drive->has_folder()) continue;
        open_name_files_for_reading(drive);
        if (!drive->files.record_table.is_open()) continue;
        if (!load_buckets(&drive->buckets, drive->folder_path.c_str()))
            rebuild_buckets(&drive->buckets, drive->files.record_table.handle);
    }
}

// The drives of the scope folders' letters; all drives when there are no scopes.
bool scope_drives(DataRoot* root, const StringList& scopes, GrowArray<int>* out) {
    for (int i = 0; i < scopes.count; ++i) {
        const wchar_t* s = scopes.at(i);
        int d = (s && is_letter(s[0]) && s[1] == L':') ? root->find_drive(s[0]) : -1;
        if (d >= 0 && !out->add(d)) return false;
    }
    return true;
}

void drop_rows(GrowArray<ResultRow>* rows) {
    int kept = 0;
    for (int i = 0; i < rows->count; ++i) {
        ResultRow& r = (*rows)[i];
        bool duplicate = kept > 0 && r.path && (*rows)[kept - 1].path &&
                         text_compare_nocase(r.path, (*rows)[kept - 1].path) == 0;
        if (r.score <= 1e-12 || !r.path || duplicate) {
            release_row(&r);
            continue;
        }
        (*rows)[kept++] = r;
    }
    rows->count = kept;
}

struct Rows {
    GrowArray<ResultRow> rows{0, 1024};
    ~Rows() {
        for (int i = 0; i < rows.count; ++i) release_row(&rows[i]);
    }
};

int run_search(int argc, wchar_t** argv) {
    SearchArgs args;
    if (int code = parse(L"search", argc, argv, true, &args)) return code;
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

    DataRoot root;
    apply_common_options(args.common, &root);
    // Opened for looking: the search neither loads nor changes pending lists.
    if (!root.open_for_reading()) {
        print_data_root_failure(L"KorvexCmd search", root);
        return kExitFailure;
    }
    print_rejected_folders(L"KorvexCmd search", root);
    find_letters(&root);
    open_name_indexes(&root);
    if (args.content)
        err_printf(L"KorvexCmd search: content results keep their engine scores; snippets come with content search\n");

    SearchWorker worker;
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker.on_finished = [](void* event) { SetEvent(static_cast<HANDLE>(event)); };
    worker.context = finished;
    if (!finished || !worker.start_worker(nullptr)) {
        err_printf(L"KorvexCmd search: the search worker cannot start\n");
        return kExitFailure;
    }
    worker.stop_search();
    GrowArray<int> drives(0, 8);
    if (!scope_drives(&root, args.scopes, &drives) || !tab_to_job(*tab, name_mode, &worker.job)) return kExitFailure;
    SearchSetup setup;
    setup.scopes = &args.scopes;
    setup.content = args.content;
    setup.drive_indexes = drives.data;
    setup.drive_count = drives.count;
    setup.all_drives = args.scopes.count == 0;
    if (!setup_search_job(&worker.job, &root, setup)) return kExitFailure;
    worker.start_search();
    WaitForSingleObject(finished, INFINITE);
    worker.release_holds();
    CloseHandle(finished);

    // The rows, as the result list makes them.
    Rows rows;
    GrowArray<double> engine(0, 1024);
    {
        ScopedLock lock(&worker.results_lock);
        const GrowArray<SearchResult>& results = worker.job.results;
        if (!rows.rows.reserve(results.count) || !engine.reserve(results.count)) return kExitFailure;
        for (int i = 0; i < results.count; ++i) {
            ResultRow row{};
            row.item_number = i + 1;
            row.score = results[i].score;
            row.drive = int(results[i].drive);
            row.record = int32_t(results[i].record);
            row.unit = results[i].unit;
            row.arrival = i;
            rows.rows.add(row);
            engine.add(results[i].score);
        }
    }
    RescoreOptions options;
    options.root = &root;
    bool plain = !tab->browse && !tab->extension_filter;
    if (!rescore_rows(rows.rows.data, rows.rows.count, worker.job.query.c_str(), -1, name_mode, plain, true, options)) {
        err_printf(L"KorvexCmd search: out of memory\n");
        return kExitFailure;
    }
    sort_rows_by_path(rows.rows.data, rows.rows.count, true, false);
    drop_rows(&rows.rows);
    sort_rows_by_score(rows.rows.data, rows.rows.count, false);

    long printed = 0;
    for (int i = 0; i < rows.rows.count && (args.limit < 0 || printed < args.limit); ++i, ++printed) {
        const ResultRow& r = rows.rows[i];
        if (!args.scores) {
            out_printf(L"%ls\n", r.path);
            continue;
        }
        wchar_t letter = root.drives[r.drive]->volume.letter;
        out_printf(L"%.17g\t%.17g\t%lc:%d\t%ls\n", engine[r.arrival], r.score, letter ? letter : L'?', r.record,
                   r.path);
    }
    return rows.rows.count > 0 ? kExitOk : kExitNothingFound;
}

}  // namespace

KORVEX_VERB(search, L"search", L"search [--data-root DIR] [--content] [--ext LIST] [--in FOLDER]... [--folders] "
                               L"[--limit N] [--scores] TEXT...  find files and folders by name",
            run_search);
KORVEX_VERB(tabs, L"tabs", L"tabs [--content] TEXT...  print the search tabs the text gives", run_tabs);
