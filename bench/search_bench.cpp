// Benchmark of file-name searches.
//
//   search_bench prepare ROOT DRIVE_FOLDER
//       builds the name index of the folder ROOT into DRIVE_FOLDER and every name
//       segment of it, at full speed; prints entries and segments
//   search_bench run DRIVE_FOLDER LETTER QUERIES ROUNDS [LIST_FOLDER]
//       opens the index as drive LETTER (a drive folder of a data root, or one made by
//       prepare), loads its name segments into memory (work mode 1), then runs every
//       query of the file QUERIES ROUNDS times through a search worker on this thread
//       (as KorvexCmd runs it) and prints one line per query:
//           id=N total_median_ms=.. total_p95_ms=.. engine_median_ms=.. engine_p95_ms=..
//           paths_median_ms=.. rescore_median_ms=.. sort_median_ms=.. true=N results=N
//       The job asks for the true matches alone, as KorvexCmd search without --near
//       does. engine: from setting the job up to the job's done; total: the same
//       plus every true match listed as KorvexCmd lists it (rows re-scored with their
//       paths, ordered); paths, rescore and sort split the time after the engine into
//       its three steps. true: the true matches, paths that differ only by case
//       counted once; results: every result of the engine (near ones only when there
//       is no true match).
//       A last line "all ..." gives the median and 95th percentile over every run.
//       With LIST_FOLDER the paths of the true matches of every query go to
//       LIST_FOLDER\ours-N.txt (UTF-8, one per line), to be compared.
//       A search that cannot be set up ends the program with exit code 1.
//
// QUERIES: one query per line, UTF-8, three fields separated by tabs: the query
// words, an extension filter (may be empty) and a scope folder relative to the drive
// root (may be empty). Lines beginning with "#" are skipped.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_queries.h"
#include "bench/bench_timing.h"
#include "core/buffers.h"
#include "core/files.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_build.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "index/words/segment_set.h"
#include "search/name_listing.h"
#include "search/ranking.h"
#include "search/search_tabs.h"
#include "search/search_worker.h"

namespace {


double now_ms() { return now_seconds() * 1000.0; }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t rank = size_t(p * double(v.size()) + 0.999999);   // nearest rank
    if (rank < 1) rank = 1;
    if (rank > v.size()) rank = v.size();
    return v[rank - 1];
}

int prepare(const wchar_t* root_folder, const wchar_t* drive_folder) {
    CreateDirectoryW(drive_folder, nullptr);
    NameBuildOptions options;
    options.root_folder = root_folder;
    NameBuildStats stats;
    options.stats = &stats;
    if (!build_name_index(options, drive_folder)) {
        std::fprintf(stderr, "search_bench: the name index cannot be built\n");
        return 1;
    }
    // The drive record in a data root of its own, which gives it its segment set.
    DataRoot root;
    auto* drive = new DriveIndex;
    drive->folder_path.assign(drive_folder);
    drive->index_names = true;
    bool ok = root.append_drive(drive);
    if (!ok) delete drive;
    ok = ok && drive->segments;
    if (ok) drive->segments->delete_all();
    ok = ok && open_drive_files(drive) && load_pending(drive, true);
    int segments = 0;
    SegmentBuildOptions build;
    build.background_pacing = false;
    for (bool nothing = false; ok && !nothing;) {
        ok = build_segment(build, true, drive, &nothing);
        if (ok && !nothing) ++segments;
    }
    if (!ok) {
        std::fprintf(stderr, "search_bench: the name segments cannot be built\n");
        return 1;
    }
    std::printf("entries=%lld segments=%d\n", (long long)stats.entries, segments);
    return 0;
}

// The drive record of a drive folder built by prepare, in a data root of its own.
bool open_drive(DataRoot* root, const wchar_t* folder, wchar_t letter) {
    auto* drive = new DriveIndex;
    drive->folder_name.assign(path_file_name(folder));
    drive->folder_path.assign(folder);
    drive->present = true;
    drive->index_names = true;
    drive->volume.letter = letter;
    if (!root->append_drive(drive)) {
        delete drive;
        return false;
    }
    if (!open_drive_files(drive)) return false;
    // Work mode 1: the name segments in memory.
    for (int i = 0; i < drive->segments->entries.count; ++i)
        if (drive->segments->valid(i) && drive->segments->entries[i].names && !drive->segments->load_image(i))
            return false;
    return true;
}

struct Outcome {
    int results = 0;
    double paths_ms = 0, rescore_ms = 0, sort_ms = 0;   // the steps after the engine
    std::vector<std::wstring> true_paths;   // sorted and unique ignoring case
};

// One search as the result list runs it, up to every true match listed in order.
// False when the search cannot be set up or its rows cannot be read.
bool search_once(SearchWorker* worker, DataRoot* root, const Query& q, wchar_t letter, double* engine_ms,
                 double* total_ms, Outcome* outcome) {
    double start = now_ms();
    worker->stop_search();
    SearchTab tab{};
    tab.query_words = const_cast<wchar_t*>(q.words.c_str());
    if (!q.extensions.empty()) {
        tab.extension_filter = true;
        tab.extensions = const_cast<wchar_t*>(q.extensions.c_str());
    }
    StringList scopes(2);
    std::wstring scope;
    if (!q.scope.empty()) {
        scope = std::wstring(1, letter) + L":\\" + q.scope;
        for (wchar_t& c : scope)
            if (c == L'/') c = L'\\';
        scopes.append(scope.c_str());
    }
    SearchSetup setup;
    setup.scopes = &scopes;
    setup.all_true_matches = true;
    // As KorvexCmd search without --near: every true match, no near match ranked.
    setup.true_matches_only = true;
    if (!tab_to_job(tab, true, &worker->job) || !setup_search_job(&worker->job, root, setup)) return false;
    if (!worker->run_here()) return false;
    *engine_ms = now_ms() - start;

    // Every true match as a row, read, re-scored and ordered as KorvexCmd search lists it.
    int count = worker->job.result_count();
    NameListing rows;
    bool ok = rows.reserve(count);
    for (int i = 0; ok && i < count && is_true_result(worker->job.results[i]); ++i)
        ok = rows.add(worker->job.results[i], i);
    RescoreOptions options;
    options.root = root;
    bool plain = !tab.browse && !tab.extension_filter;
    double engine_end = now_ms();
    ok = ok && rows.read(options);
    double paths_end = now_ms();
    // A true match whose record cannot be read fails the run.
    for (int i = 0; ok && i < rows.count(); ++i) ok = (rows[i].state & kNameRowRead) != 0;
    ok = ok && (!plain || rows.rescore(q.words.c_str()));
    double rescore_end = now_ms();
    ok = ok && rows.order();
    *total_ms = now_ms() - start;
    outcome->paths_ms = paths_end - engine_end;
    outcome->rescore_ms = rescore_end - paths_end;
    outcome->sort_ms = now_ms() - rescore_end;
    outcome->results = count;
    // Names that differ only by case are one name on Windows: the paths are compared
    // upper-cased by the system's rules (one call per path, not one per comparison).
    std::vector<std::pair<std::wstring, std::wstring>> keyed;   // upper-cased, as listed
    keyed.reserve(size_t(rows.count()));
    wchar_t path[kPathUnits];
    for (int i = 0; i < rows.count(); ++i) {
        rows.path(i, path);
        std::wstring upper(path);
        CharUpperBuffW(&upper[0], DWORD(upper.size()));
        keyed.emplace_back(std::move(upper), path);
    }
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const std::pair<std::wstring, std::wstring>& a,
                               const std::pair<std::wstring, std::wstring>& b) { return a.first == b.first; }),
                keyed.end());
    outcome->true_paths.clear();
    for (auto& k : keyed) outcome->true_paths.push_back(std::move(k.second));
    worker->release_holds();
    return ok;
}

bool write_list(const std::wstring& path, const std::vector<std::wstring>& lines) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    for (const std::wstring& line : lines) {
        int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
        std::string bytes(size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), &bytes[0], n, nullptr, nullptr);
        bytes += '\n';
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    return std::fclose(file) == 0;
}

int run(const wchar_t* folder, wchar_t letter, const wchar_t* queries_path, int rounds, const wchar_t* list_folder) {
    std::vector<Query> queries;
    if (!read_queries(queries_path, &queries) || queries.empty()) {
        std::fprintf(stderr, "search_bench: no queries in %ls\n", queries_path);
        return 1;
    }
    DataRoot root;
    if (!open_drive(&root, folder, letter)) {
        std::fprintf(stderr, "search_bench: the index in %ls cannot be opened\n", folder);
        return 1;
    }
    SearchWorker worker;
    worker.start_here();
    std::vector<double> all_total, all_engine;
    for (size_t k = 0; k < queries.size(); ++k) {
        std::vector<double> totals, engines, paths, rescores, sorts;
        Outcome outcome;
        double engine = 0, total = 0;
        // The first run warms the caches; every run must succeed.
        for (int r = 0; r <= rounds; ++r) {
            if (!search_once(&worker, &root, queries[k], letter, &engine, &total, &outcome)) {
                std::fprintf(stderr, "search_bench: query %zu (\"%ls\") failed: the search could not be set up or "
                             "a true match could not be read\n", k, queries[k].words.c_str());
                worker.stop_worker();
                return 1;
            }
            if (r == 0) continue;
            totals.push_back(total);
            engines.push_back(engine);
            paths.push_back(outcome.paths_ms);
            rescores.push_back(outcome.rescore_ms);
            sorts.push_back(outcome.sort_ms);
        }
        all_total.insert(all_total.end(), totals.begin(), totals.end());
        all_engine.insert(all_engine.end(), engines.begin(), engines.end());
        if (list_folder &&
            !write_list(std::wstring(list_folder) + L"\\ours-" + std::to_wstring(k) + L".txt", outcome.true_paths)) {
            std::fprintf(stderr, "search_bench: the list of query %zu cannot be written\n", k);
            return 1;
        }
        std::printf("id=%zu total_median_ms=%.3f total_p95_ms=%.3f engine_median_ms=%.3f engine_p95_ms=%.3f "
                    "paths_median_ms=%.3f rescore_median_ms=%.3f sort_median_ms=%.3f true=%zu results=%d\n",
                    k, percentile(totals, 0.5), percentile(totals, 0.95), percentile(engines, 0.5),
                    percentile(engines, 0.95), percentile(paths, 0.5), percentile(rescores, 0.5),
                    percentile(sorts, 0.5), outcome.true_paths.size(), outcome.results);
        std::fflush(stdout);
    }
    std::printf("all total_median_ms=%.3f total_p95_ms=%.3f engine_median_ms=%.3f engine_p95_ms=%.3f\n",
                percentile(all_total, 0.5), percentile(all_total, 0.95), percentile(all_engine, 0.5),
                percentile(all_engine, 0.95));
    worker.stop_worker();
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: search_bench prepare ROOT DRIVE_FOLDER | run DRIVE_FOLDER LETTER QUERIES ROUNDS "
                 "[LIST_FOLDER]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"prepare") == 0) return prepare(argv[2], argv[3]);
    if ((argc == 6 || argc == 7) && std::wcscmp(argv[1], L"run") == 0) {
        int rounds = _wtoi(argv[5]);
        return run(argv[2], to_upper_ascii(argv[3][0]), argv[4], rounds < 1 ? 1 : rounds, argc == 7 ? argv[6] : nullptr);
    }
    return usage();
}
