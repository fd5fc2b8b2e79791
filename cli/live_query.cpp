// The search of KorvexCmd live: the same tabs, passes, re-scoring and order as
// KorvexCmd search, run against the engine's open drives instead of a data root
// opened for the one call.
#include "cli/live_query.h"

#include <windows.h>

#include "cli/verbs.h"
#include "core/buffers.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/engine/index_engine.h"
#include "search/chunk_text.h"
#include "search/ranking.h"
#include "search/search_tabs.h"
#include "search/search_worker.h"

namespace {

// Reaches run_query through the engine's void* context. printed starts at 0, grows by one for each
// result row, and is set to -1 on most failures.
struct QueryRun {
    const wchar_t* text;
    bool content;
    int printed;
};

bool is_true_row(const ResultRow& r) { return (r.ranking & kRankTrueMatch) != 0; }

// Owns the copied rows: the destructor releases every row still held, so the early returns in
// run_query release them too. drop_unshown_rows releases the rows it removes and lowers count, so
// none is released twice.
struct Rows {
    GrowArray<ResultRow> rows{0, 1024};
    ~Rows() {
        for (int i = 0; i < rows.count; ++i) release_row(&rows[i]);
    }
};

// Keeps one row per path (with the true-match mark of either) and drops rows the
// list would not show; the rows must be in path order.
void drop_unshown_rows(GrowArray<ResultRow>* rows) {
    // Compacts in place, with kept as the write position, never past i. Example: rows for "a"
    // (plain), "A" (true match) and "b" leave "a" carrying the true-match mark, followed by "b".
    int kept = 0;
    for (int i = 0; i < rows->count; ++i) {
        ResultRow& r = (*rows)[i];
        ResultRow* previous = kept > 0 ? &(*rows)[kept - 1] : nullptr;
        bool duplicate = previous && r.path && previous->path && text_compare_nocase(r.path, previous->path) == 0;
        if (duplicate) previous->ranking |= r.ranking & kRankTrueMatch;
        // A row goes when its score is about zero and it is no true match, when it has no path, or
        // when it repeats the path of the last kept row.
        if ((r.score <= 1e-12 && !is_true_row(r)) || !r.path || duplicate) {
            release_row(&r);
            continue;
        }
        (*rows)[kept++] = r;
    }
    rows->count = kept;
}

bool run_query(DataRoot* root, void* context) {
    auto* run = static_cast<QueryRun*>(context);
    bool name_mode = !run->content;
    SearchTabList tabs;
    if (!tabs.make_tabs(kTabsInterpret, run->text, name_mode) || !tabs.current_tab()) {
        err_printf(L"KorvexCmd live: the text gives no search\n");
        run->printed = -1;
        return false;
    }
    SearchTab* tab = &tabs.tabs[tabs.current];
    SearchWorker worker;
    // Manual-reset event that the worker's on_finished sets; the wait below blocks until the
    // search ends.
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker.on_finished = [](void* event) { SetEvent(static_cast<HANDLE>(event)); };
    worker.context = finished;
    if (!finished || !worker.start_worker(nullptr)) {
        if (finished) CloseHandle(finished);
        err_printf(L"KorvexCmd live: the search worker cannot start\n");
        run->printed = -1;
        return false;
    }
    worker.stop_search();
    SearchSetup setup;
    setup.content = run->content;
    setup.all_drives = true;
    setup.all_true_matches = true;
    if (!tab_to_job(*tab, name_mode, &worker.job) || !setup_search_job(&worker.job, root, setup)) {
        CloseHandle(finished);
        err_printf(L"KorvexCmd live: out of memory\n");
        run->printed = -1;
        return false;
    }
    worker.start_search();
    WaitForSingleObject(finished, INFINITE);
    worker.release_holds();
    CloseHandle(finished);

    Rows rows;
    {
        ScopedLock lock(&worker.results_lock);
        const GrowArray<SearchResult>& results = worker.job.results;
        // Copies under results_lock. A name search keeps every result, while a content search
        // keeps only true results.
        if (!rows.rows.reserve(results.count)) return false;
        for (int i = 0; i < results.count; ++i)
            if (is_true_result(results[i]) || !run->content) rows.rows.add(row_of_result(results[i], i));
    }
    RescoreOptions options;
    options.root = root;
    DocumentTextCache texts;
    RowChunkSource chunks{root, &texts};
    if (run->content) {
        options.chunk_text = row_chunk_text;
        options.context = &chunks;
    }
    bool plain = !tab->browse && !tab->extension_filter;
    if (!rescore_rows(rows.rows.data, rows.rows.count, worker.job.query.c_str(), -1, name_mode, plain, true, options)) {
        err_printf(L"KorvexCmd live: out of memory\n");
        run->printed = -1;
        return false;
    }
    // Path order first, so that drop_unshown_rows finds duplicates as neighbours; score order
    // afterwards, for printing.
    sort_rows_by_path(rows.rows.data, rows.rows.count, true, false);
    drop_unshown_rows(&rows.rows);
    sort_rows_by_score(rows.rows.data, rows.rows.count, false);
    // Printing stops at the first row without the true-match mark. printed grows by one per row,
    // whether or not a snippet line follows.
    for (int i = 0; i < rows.rows.count && is_true_row(rows.rows[i]); ++i) {
        const ResultRow& r = rows.rows[i];
        out_printf(L"%ls\n", r.path);
        if (run->content && r.second_line) out_printf(L"    %ls\n", r.second_line);
        ++run->printed;
    }
    return true;
}

}  // namespace

// -1 whenever with_index reports failure, which includes run_query returning false; otherwise the
// count run_query left in run.
int answer_live_query(IndexEngine* engine, const wchar_t* text, bool content) {
    QueryRun run{text, content, 0};
    if (!engine->with_index(run_query, &run)) return -1;
    return run.printed;
}
