// Benchmark of word-index segment building.
//
//   segment_bench build-names ROOT DRIVE_FOLDER [content]
//       builds the name index of the folder ROOT into DRIVE_FOLDER (not timed; the
//       script times the segments only), with content fields when "content" is given
//   segment_bench names DRIVE_FOLDER
//       builds every name segment of a freshly built name index at full speed and
//       prints names, seconds, segment bytes, grams, postings and the process's
//       peak memory
//   segment_bench content DRIVE_FOLDER ROOT
//       builds the name segments (not timed), then every content segment at full
//       speed, reading each document as a plain text file below ROOT, and prints
//       documents, characters, seconds and peak memory
//
// Output is one line of key=value pairs on stdout.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>

#include "core/buffers.h"
#include "core/files.h"
#include "core/text.h"
#include "bench/bench_timing.h"
#include "index/data_root.h"
#include "index/drive_index.h"
#include "index/name_build.h"
#include "index/pending.h"
#include "index/segment_build.h"
#include "index/segment_set.h"

namespace {

wchar_t g_text_root[kPathUnits];

void print_memory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    std::printf(" peak_working_set=%llu peak_pagefile=%llu", (unsigned long long)counters.PeakWorkingSetSize,
                (unsigned long long)counters.PeakPagefileUsage);
}

// Documents are plain text files: "X:\a\b.txt" is read from ROOT\a\b.txt.
bool plain_text_source(const wchar_t* path, bool, wchar_t* buffer, int capacity, int* length) {
    WideString file;
    if (!file.join_path(g_text_root, path + 3)) return false;
    DecodedText text(file.c_str(), capacity);
    if (!text.text || text.length <= 0) return false;
    int n = text.length < capacity ? text.length : capacity;
    std::memcpy(buffer, text.text, size_t(n) * sizeof(wchar_t));
    if (n < capacity) buffer[n] = 0;
    *length = n;
    return true;
}

// The record of a drive folder, held by a data root of its own as in the program
// (which gives it its hooks and segment set).
DriveIndex* open_drive(DataRoot* root, const wchar_t* folder) {
    auto* drive = new DriveIndex;
    drive->folder_name.assign(path_file_name(folder));
    drive->folder_path.assign(folder);
    drive->present = true;
    drive->index_names = true;
    drive->volume.letter = 0;   // paths keep "X:", which the text source maps
    if (!root->append_drive(drive)) {
        delete drive;
        return nullptr;
    }
    // Leftovers of an earlier round go: every record is pending again after a build.
    if (!drive->segments) return nullptr;
    drive->segments->delete_all();
    return open_drive_files(drive) && load_pending(drive, true) ? drive : nullptr;
}

bool build_all(DriveIndex* drive, bool names, SegmentBuildStats* stats, int* segments) {
    SegmentBuildOptions options;
    options.background_pacing = false;
    options.stats = stats;
    for (;;) {
        bool nothing = false;
        stats->number = -1;
        if (!build_segment(options, names, drive, &nothing)) return false;
        if (nothing) return true;
        if (stats->number >= 0) ++*segments;
    }
}

// build_all, timed: wall and CPU seconds.
bool timed_build_all(DriveIndex* drive, bool names, SegmentBuildStats* stats, int* segments, double* seconds,
                     double* cpu) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    double cpu_start = cpu_seconds();
    bool ok = build_all(drive, names, stats, segments);
    *seconds = seconds_since(start);
    *cpu = cpu_seconds() - cpu_start;
    return ok;
}

int usage() {
    std::fprintf(stderr,
                 "usage: segment_bench build-names ROOT DRIVE_FOLDER [content] | names DRIVE_FOLDER | "
                 "content DRIVE_FOLDER ROOT\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return usage();
    if (std::wcscmp(argv[1], L"build-names") == 0 && argc >= 4) {
        CreateDirectoryW(argv[3], nullptr);
        NameBuildOptions options;
        options.root_folder = argv[2];
        options.content_on = argc > 4 && std::wcscmp(argv[4], L"content") == 0;
        NameBuildStats stats;
        options.stats = &stats;
        if (!build_name_index(options, argv[3])) {
            std::fprintf(stderr, "segment_bench: the name index cannot be built\n");
            return 1;
        }
        std::printf("entries=%lld\n", (long long)stats.entries);
        return 0;
    }
    DataRoot root;
    DriveIndex* opened = open_drive(&root, argv[2]);
    if (!opened) {
        std::fprintf(stderr, "segment_bench: the name index in %ls cannot be opened\n", argv[2]);
        return 1;
    }
    DriveIndex& drive = *opened;
    SegmentBuildStats stats;
    int segments = 0;
    double seconds = 0, cpu = 0;
    if (std::wcscmp(argv[1], L"names") == 0) {
        if (!timed_build_all(&drive, true, &stats, &segments, &seconds, &cpu)) return 1;
        std::printf("names=%lld segments=%d seconds=%.4f cpu_seconds=%.4f segment_bytes=%lld grams=%lld postings=%lld",
                    (long long)stats.documents, segments, seconds, cpu, (long long)stats.segment_bytes,
                    (long long)stats.grams, (long long)stats.postings);
    } else if (std::wcscmp(argv[1], L"content") == 0 && argc >= 4) {
        text_copy_n(g_text_root, kPathUnits, argv[3]);
        root.hooks.document_text = plain_text_source;
        drive.index_content = true;
        int name_segments = 0;
        SegmentBuildStats name_stats;
        if (!build_all(&drive, true, &name_stats, &name_segments)) return 1;
        if (!timed_build_all(&drive, false, &stats, &segments, &seconds, &cpu)) return 1;
        std::printf("documents=%lld segments=%d characters=%lld seconds=%.4f cpu_seconds=%.4f segment_bytes=%lld "
                    "units=%lld grams=%lld postings=%lld",
                    (long long)stats.documents, segments, (long long)stats.text_units, seconds, cpu,
                    (long long)stats.segment_bytes, (long long)stats.units, (long long)stats.grams,
                    (long long)stats.postings);
    } else {
        return usage();
    }
    print_memory();
    std::printf("\n");
    return 0;
}
