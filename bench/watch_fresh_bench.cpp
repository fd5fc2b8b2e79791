// Benchmark of freshness: how soon a new file can be found through the search job
// while the index is kept current in process, as Korvex keeps it.
//
//   watch_fresh_bench DATA_ROOT LETTER FOLDER COUNT
//
// Opens the data root for drive LETTER (whose name index must exist) with its
// watcher, a notification thread and the change applier, as KorvexCmd watch does,
// and waits for the first crawl of the drive.
// Then COUNT times, one file at a time: creates FOLDER\<unique name>.txt (FOLDER a
// folder of the drive, as a path with its letter) and runs the name search job for
// that name, again and again, until the file is among its results. Prints per file
// "file=N ms=T" (T: from just before the creation to the end of the first search
// that listed it) and at the end
//     files=N median_ms=.. p95_ms=.. max_ms=.. searches=N
// A file not found within 10 s, or a search that cannot be set up, ends the program
// with exit code 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "bench/bench_timing.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/changes/change_applier.h"
#include "index/changes/change_watcher.h"
#include "index/changes/folder_crawl.h"
#include "index/drives/data_root.h"
#include "index/names/name_lookup.h"
#include "index/names/name_maintenance.h"
#include "search/search_tabs.h"
#include "search/search_worker.h"

namespace {

constexpr double kGiveUpMs = 10000;

HANDLE g_stop = nullptr;

DWORD WINAPI notify_thread(void* context) {
    auto* root = static_cast<DataRoot*>(context);
    while (WaitForSingleObject(g_stop, 0) != WAIT_OBJECT_0) poll_watchers(root, 1);
    return 0;
}

DWORD WINAPI applier_thread(void* context) {
    ApplyOptions options;
    options.stop_event = g_stop;
    run_applier(static_cast<DataRoot*>(context), options);
    return 0;
}

// A name of letters only, so that it is one word for the name tokenizer.
void unique_word(int i, wchar_t* out) {
    wchar_t letters[8];
    for (int k = 5; k >= 0; --k) {
        letters[k] = wchar_t(L'a' + i % 26);
        i /= 26;
    }
    letters[6] = 0;
    swprintf(out, 32, L"fresh%ls", letters);
}

// One run of the search job for word: -1 when it cannot be set up, else whether a
// result is the record at index_path.
int search_lists(SearchWorker* worker, DataRoot* root, const wchar_t* word, const wchar_t* index_path) {
    worker->stop_search();
    SearchTab tab{};
    wchar_t query[32];
    text_copy_n(query, 32, word);
    tab.query_words = query;
    StringList scopes(2);
    SearchSetup setup;
    setup.scopes = &scopes;
    setup.all_true_matches = true;
    if (!tab_to_job(tab, true, &worker->job) || !setup_search_job(&worker->job, root, setup)) return -1;
    HANDLE finished = static_cast<HANDLE>(worker->context);
    ResetEvent(finished);
    if (!worker->start_search()) return -1;
    WaitForSingleObject(finished, INFINITE);
    bool listed = false;
    int count = worker->job.result_count();
    for (int i = 0; i < count && !listed; ++i) {
        SearchResult r;
        {
            ScopedLock lock(&worker->results_lock);
            r = worker->job.results[i];
        }
        if (r.drive >= uint32_t(root->drive_count)) continue;
        DriveIndex* drive = root->drives[r.drive];
        wchar_t path[kPathUnits];
        ScopedLock lock(&root->index_lock);
        if (drive->files_open() &&
            full_path(int32_t(r.record), drive->files.record_table.handle, drive->files.name_store.handle, path))
            listed = text_compare_nocase(path + 1, index_path + 1) == 0;
    }
    worker->release_holds();
    return listed ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: watch_fresh_bench DATA_ROOT LETTER FOLDER COUNT\n");
        return 2;
    }
    wchar_t letters[2] = {to_upper_ascii(argv[2][0]), 0};
    const wchar_t* folder = argv[3];
    int files = _wtoi(argv[4]);
    DataRoot root;
    root.places.root_folder.assign(argv[1]);
    install_maintenance_hooks(&root.hooks);
    install_change_hooks(&root);
    if (!root.open_data_root(letters)) {
        std::fprintf(stderr, "watch_fresh_bench: the data root %ls cannot be opened\n", argv[1]);
        return 1;
    }
    int index = root.find_drive(letters[0]);
    DriveIndex* drive = index >= 0 ? root.drives[index] : nullptr;
    if (drive) {
        ScopedLock lock(&root.index_lock);
        if (!drive->files_open()) open_drive_files(drive);
    }
    if (!drive || !drive->files_open() || !open_watcher(&root, drive)) {
        std::fprintf(stderr, "watch_fresh_bench: %lc: has no index to keep current or cannot be watched\n",
                     letters[0]);
        return 1;
    }
    // Watching starts with an urgent crawl, as in KorvexCmd watch: it compares the
    // drive with the disk and lists every folder (some systems report changes in a
    // folder only once it was listed).
    {
        ScopedLock lock(&root.index_lock);
        push_urgent_folder(drive, 0);
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[2] = {CreateThread(nullptr, 0, notify_thread, &root, 0, nullptr),
                         CreateThread(nullptr, 0, applier_thread, &root, 0, nullptr)};
    SearchWorker worker;
    worker.on_finished = [](void* event) { SetEvent(static_cast<HANDLE>(event)); };
    worker.context = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!threads[0] || !threads[1] || !worker.context || !worker.start_worker(nullptr)) {
        std::fprintf(stderr, "watch_fresh_bench: the threads cannot start\n");
        return 1;
    }

    for (bool crawling = true; crawling;) {
        Sleep(10);
        ScopedLock lock(&root.index_lock);
        crawling = drive->urgent_crawl.folders.count > 0;
    }
    std::vector<double> times;
    long long searches = 0;
    int code = 0;
    for (int i = 0; i < files && code == 0; ++i) {
        wchar_t word[32], path[kPathUnits], index_path[kPathUnits];
        unique_word(i, word);
        swprintf(path, kPathUnits, L"%ls\\%ls.txt", folder, word);
        if (!index_path_of(drive, path, index_path)) {
            std::fprintf(stderr, "watch_fresh_bench: %ls is not on %lc:\n", path, letters[0]);
            code = 1;
            break;
        }
        double start = now_seconds() * 1000;
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "watch_fresh_bench: %ls cannot be created\n", path);
            code = 1;
            break;
        }
        CloseHandle(file);
        for (;;) {
            int listed = search_lists(&worker, &root, word, index_path);
            ++searches;
            double ms = now_seconds() * 1000 - start;
            if (listed < 0) {
                std::fprintf(stderr, "watch_fresh_bench: the search for %ls cannot be set up\n", word);
                code = 1;
                break;
            }
            if (listed) {
                times.push_back(ms);
                std::printf("file=%d ms=%.1f\n", i + 1, ms);
                break;
            }
            if (ms > kGiveUpMs) {
                std::fprintf(stderr, "watch_fresh_bench: %ls was not found within %.0f ms\n", path, kGiveUpMs);
                code = 1;
                break;
            }
        }
    }
    SetEvent(g_stop);
    WaitForMultipleObjects(2, threads, TRUE, 10000);
    worker.stop_worker();
    CloseHandle(static_cast<HANDLE>(worker.context));
    root.close_data_root();
    if (code == 0)
        std::printf("files=%zu median_ms=%.1f p95_ms=%.1f max_ms=%.1f searches=%lld\n", times.size(),
                    sample_percentile(times, 0.5), sample_percentile(times, 0.95), sample_percentile(times, 1.0), searches);
    return code;
}
