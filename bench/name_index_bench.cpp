// Benchmark of the full name-index build against a bare enumeration of the same tree.
//
//   name_index_bench enumerate ROOT
//       walks ROOT with FindFirstFileEx alone (the floor of any Win32 crawler) and
//       prints "entries=N seconds=S"
//   name_index_bench walk ROOT
//       the folder walker of the core alone, with a callback that only counts
//   name_index_bench build ROOT DRIVE_FOLDER [yield]
//       builds the name index of ROOT ("P:\" form walks the drive as the indexer
//       does) into DRIVE_FOLDER at full speed, or with the indexer thread's pacing
//       with "yield", and prints entries, seconds, index bytes and the process's
//       peak memory
//   name_index_bench prepare-root DATA_ROOT LETTER
//       makes DATA_ROOT a data root whose drive record for LETTER indexes names
//       only, so that "KorvexCmd index --data-root DATA_ROOT LETTER" builds what
//       updatedb builds (the name index and its name segments, no document text)
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>

#include "bench/bench_timing.h"
#include "core/buffers.h"
#include "core/files.h"
#include "index/data_root.h"
#include "index/drive_index.h"
#include "index/name_build.h"

namespace {

// Entries below folder (the folder itself not counted). Like the core walker, each
// folder is listed in one pass and closed before its sub-folders are listed; folder
// links are not entered.
int64_t enumerate(const wchar_t* folder) {
    wchar_t pattern[kPathUnits];
    int n = _snwprintf(pattern, kPathUnits, folder[wcslen(folder) - 1] == L'\\' ? L"%ls*" : L"%ls\\*", folder);
    if (n < 0 || n >= kPathUnits) return 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int64_t count = 0;
    StringList folders(64);
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        ++count;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            folders.append(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (int i = 0; i < folders.count; ++i) {
        WideString child;
        if (child.join_path(folder, folders.at(i))) count += enumerate(child.c_str());
    }
    return count;
}

bool count_entry(int kind, const wchar_t*, const WalkEntry*, void* context, volatile bool*) {
    if (kind == kWalkEntry) ++*static_cast<int64_t*>(context);
    return true;
}

int prepare_root(const wchar_t* folder, wchar_t letter) {
    create_folder_tree(folder);
    DataRoot root;
    root.places.root_folder.assign(folder);
    wchar_t letters[2] = {letter, 0};
    if (!root.open_data_root(letters)) bench_fail("the data root %ls cannot be opened", folder);
    int i = root.find_drive(letter);
    if (i < 0 || !root.drives[i]->present) bench_fail("%lc: is not a mounted volume", letter);
    DriveIndex* drive = root.drives[i];
    drive->index_names = true;
    drive->index_content = false;
    if (!drive->has_folder() || !root.reset_drive_index(drive, false))
        bench_fail("the drive record of %lc: cannot be set to names only", letter);
    root.close_data_root();
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: name_index_bench enumerate ROOT | walk ROOT | build ROOT DRIVE_FOLDER [yield] | "
                         "prepare-root DATA_ROOT LETTER\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return usage();
    if (std::wcscmp(argv[1], L"prepare-root") == 0 && argc == 4) return prepare_root(argv[2], argv[3][0]);
    LARGE_INTEGER start;
    if (std::wcscmp(argv[1], L"enumerate") == 0) {
        QueryPerformanceCounter(&start);
        double cpu = cpu_seconds();
        int64_t entries = enumerate(argv[2]) + 1;  // and the root, as the index counts it
        std::printf("entries=%lld seconds=%.3f cpu=%.3f\n", (long long)entries, seconds_since(start),
                    cpu_seconds() - cpu);
        return 0;
    }
    if (std::wcscmp(argv[1], L"walk") == 0) {
        QueryPerformanceCounter(&start);
        double cpu = cpu_seconds();
        int64_t entries = 0;
        walk_tree(argv[2], L"*", true, true, count_entry, &entries);
        std::printf("entries=%lld seconds=%.3f cpu=%.3f\n", (long long)entries, seconds_since(start),
                    cpu_seconds() - cpu);
        return 0;
    }
    if (std::wcscmp(argv[1], L"build") != 0 || argc < 4) return usage();
    const wchar_t* root = argv[2];
    NameBuildOptions options;
    NameBuildStats stats;
    options.stats = &stats;
    if (wcslen(root) == 3 && root[1] == L':' && root[2] == L'\\')
        options.letter = root[0];
    else
        options.root_folder = root;
    if (argc > 4 && std::wcscmp(argv[4], L"yield") == 0) {
        options.yield_every = kBackgroundYieldEvery;
        options.yield_ms = kBackgroundYieldMs;
    }
    // Stop and hold events as the indexer thread passes them (never set here), so that
    // their cost is measured too.
    options.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    options.hold_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    create_folder_tree(argv[3]);
    QueryPerformanceCounter(&start);
    double cpu = cpu_seconds();
    bool ok = build_name_index(options, argv[3]);
    double seconds = seconds_since(start);
    cpu = cpu_seconds() - cpu;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("ok=%d entries=%lld folders=%lld skipped=%lld seconds=%.3f cpu=%.3f index_bytes=%lld "
                "peak_working_set=%llu peak_pagefile=%llu\n",
                ok ? 1 : 0, (long long)stats.entries, (long long)stats.folders, (long long)stats.skipped, seconds, cpu,
                (long long)stats.index_bytes, (unsigned long long)memory.PeakWorkingSetSize,
                (unsigned long long)memory.PeakPagefileUsage);
    return ok ? 0 : 1;
}
