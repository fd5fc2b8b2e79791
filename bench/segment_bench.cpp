// Benchmark of word-index segment building.
//
//   segment_bench build-names ROOT DRIVE_FOLDER [content]
//       builds the name index of the folder ROOT into DRIVE_FOLDER (not timed; the
//       script times the segments only), with content fields when "content" is given
//   segment_bench names DRIVE_FOLDER
//       opens the drive's name index and loads its pending records (open_seconds),
//       then builds every name segment at full speed (seconds); total_seconds is both,
//       the span that matches a peer reading its input. Prints names, segment bytes,
//       grams, postings and the process's peak memory
//   segment_bench content DRIVE_FOLDER ROOT
//       opens the drive (open_seconds), builds the name segments (name_seconds, not
//       part of the content span), then every content segment at full speed
//       (seconds), reading each document as a plain text file below ROOT; prints
//       documents, characters, seconds and peak memory
//   segment_bench check DRIVE_FOLDER names|content [ROOT]
//       recounts every segment of the kind on its own: reads each document's text
//       again (the record's name, or the file below ROOT), tokenizes it and compares
//       the distinct grams (their count, each gram and the units holding it) and the
//       units with what the segment file says. Prints one
//       line per segment and "documents=N" over all of them; exits 1 with the reason
//       on the first mismatch or damaged segment
//
// Output is key=value pairs on stdout; a failure ends with exit code 1 and its reason
// on stderr.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <unordered_map>
#include <vector>

#include "core/buffers.h"
#include "core/files.h"
#include "core/text.h"
#include "bench/bench_timing.h"
#include "index/content_sources.h"
#include "index/drive_index.h"
#include "index/name_build.h"
#include "index/name_lookup.h"
#include "index/name_records.h"
#include "index/pending.h"
#include "index/segment_build.h"
#include "index/segment_reader.h"
#include "index/segment_set.h"
#include "index/tokenizer.h"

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

bool open_drive(DriveIndex* drive, const wchar_t* folder) {
    drive->folder_name.assign(path_file_name(folder));
    drive->folder_path.assign(folder);
    drive->present = true;
    drive->index_names = true;
    drive->volume.letter = 0;   // paths keep "X:", which the text source maps
    drive->segments = new SegmentSet;
    drive->segments->load(folder);
    // Leftovers of an earlier round go: every record is pending again after a build.
    drive->segments->delete_all();
    return open_drive_files(nullptr, drive) && load_pending(drive, true);
}

// open_drive, timed: the part of a build that reads the name index before any segment.
bool timed_open_drive(DriveIndex* drive, const wchar_t* folder, double* seconds) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    bool ok = open_drive(drive, folder);
    *seconds = seconds_since(start);
    return ok;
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

// The text of document d of a segment as the builder read it: the record's name, or
// the document file's text. Length, or -1 when it cannot be read.
int document_text_again(const DriveIndex& drive, bool names, uint32_t record, wchar_t* text, int capacity) {
    HANDLE table = drive.files.record_table.handle;
    HANDLE store = drive.files.name_store.handle;
    RecordView view;
    if (names) {
        if (!read_record(int32_t(record), table, store, &view)) return -1;
        return read_name(store, view, text, capacity, false);
    }
    wchar_t path[kPathUnits];
    int length = 0;
    if (!full_path(int32_t(record), table, store, path) || !plain_text_source(path, false, text, capacity, &length))
        return -1;
    return length;
}

// Recounts one segment from its documents' texts. Returns its document count, or
// fails the program on a mismatch.
int64_t check_segment(const DriveIndex& drive, int index, wchar_t* text, int capacity) {
    SegmentEntry& entry = drive.segments->entries[index];
    if (!drive.segments->load_image(index) || !entry.view)
        bench_fail("segment %ls cannot be loaded or does not parse", entry.path);
    const SegmentView& view = *entry.view;
    if (view.document_count != entry.document_count)
        bench_fail("segment %ls: %u documents in its tables, %u in its header", entry.path, view.document_count,
                   entry.document_count);
    // Every gram of the recount with the number of units that contain it.
    std::unordered_map<uint32_t, uint32_t> unit_counts;
    Tokenizer tokenizer;
    int64_t units = 0;
    for (uint32_t d = 0; d < view.document_count; ++d) {
        int length = document_text_again(drive, entry.names, view.document_record(int(d)), text, capacity);
        if (length <= 0)
            bench_fail("segment %ls: the text of document %u (record %u) cannot be read again", entry.path, d,
                       view.document_record(int(d)));
        int chunks = entry.names ? 1 : chunk_count(length);
        // A first document longer than a whole segment is cut at the segment's units.
        if (!entry.names && d == 0) chunks = std::min(chunks, kMaxSegmentUnits);
        int listed = view.document_last_unit(int(d)) - view.document_first_unit(int(d)) + 1;
        if (chunks != listed)
            bench_fail("segment %ls: document %u (record %u) has %d units, its text makes %d", entry.path, d,
                       view.document_record(int(d)), listed, chunks);
        for (int k = 0; k < chunks; ++k) {
            int start = 0, count = entry.names ? std::min(length, kUnitMaxChars) : length;
            if (!entry.names) chunk_span(length, k, &start, &count);
            int n = tokenizer.tokenize_unit(text + start, count, false);
            if (n < 0) bench_fail("out of memory while tokenizing");
            for (int j = 0; j < n; ++j) ++unit_counts[tokenizer.orders[j]];
        }
        units += chunks;
    }
    if (units != int64_t(view.unit_count))
        bench_fail("segment %ls: %u units in the file, %lld recounted", entry.path, view.unit_count, (long long)units);
    if (unit_counts.size() != view.gram_count)
        bench_fail("segment %ls: %u grams in the file, %zu distinct grams recounted from its %u documents", entry.path,
                   view.gram_count, unit_counts.size(), view.document_count);
    for (uint32_t g = 0; g < view.gram_count; ++g) {
        auto found = unit_counts.find(view.gram_order_at(int(g)));
        if (found == unit_counts.end())
            bench_fail("segment %ls: gram %u of the file (%08x) is not in the recount", entry.path, g,
                       view.gram_order_at(int(g)));
        if (int64_t(found->second) != view.gram_unit_count(int(g)))
            bench_fail("segment %ls: gram %u of the file (%08x) is in %d units, the recount finds it in %u", entry.path,
                       g, view.gram_order_at(int(g)), view.gram_unit_count(int(g)), found->second);
    }
    std::printf("segment=%d documents=%u units=%u grams=%u\n", entry.number, view.document_count, view.unit_count,
                view.gram_count);
    int64_t documents = view.document_count;
    drive.segments->free_image(index);
    return documents;
}

int check_segments(const wchar_t* folder, bool names) {
    DriveIndex drive;
    drive.segments = new SegmentSet;
    drive.folder_name.assign(path_file_name(folder));
    drive.folder_path.assign(folder);
    if (!drive.segments->load(folder) || !open_drive_files(nullptr, &drive))
        bench_fail("the index in %ls cannot be opened", folder);
    std::vector<wchar_t> text(size_t(kDocumentTextUnits) + 1);
    int64_t documents = 0;
    int segments = 0;
    for (int i = 0; i < drive.segments->entries.count; ++i) {
        if (!drive.segments->valid(i) || drive.segments->entries[i].names != names) continue;
        documents += check_segment(drive, i, text.data(), kDocumentTextUnits);
        ++segments;
    }
    std::printf("documents=%lld segments=%d\n", (long long)documents, segments);
    close_drive_files(&drive);
    delete drive.segments;
    drive.segments = nullptr;
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: segment_bench build-names ROOT DRIVE_FOLDER [content] | names DRIVE_FOLDER | "
                 "content DRIVE_FOLDER ROOT | check DRIVE_FOLDER names|content [ROOT]\n");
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
    if (std::wcscmp(argv[1], L"check") == 0 && argc >= 4) {
        bool names = std::wcscmp(argv[3], L"names") == 0;
        if (!names && (std::wcscmp(argv[3], L"content") != 0 || argc < 5)) return usage();
        if (!names) text_copy_n(g_text_root, kPathUnits, argv[4]);
        return check_segments(argv[2], names);
    }
    bool names = std::wcscmp(argv[1], L"names") == 0;
    if (!names && (std::wcscmp(argv[1], L"content") != 0 || argc < 4)) return usage();
    DriveIndex drive;
    double open_seconds = 0;
    if (!timed_open_drive(&drive, argv[2], &open_seconds))
        bench_fail("the name index in %ls cannot be opened or its pending records loaded", argv[2]);
    SegmentBuildStats stats;
    int segments = 0;
    double seconds = 0, cpu = 0;
    if (names) {
        if (!timed_build_all(&drive, true, &stats, &segments, &seconds, &cpu))
            bench_fail("a name segment of %ls cannot be built", argv[2]);
        std::printf("names=%lld segments=%d open_seconds=%.4f seconds=%.4f total_seconds=%.4f cpu_seconds=%.4f "
                    "segment_bytes=%lld grams=%lld postings=%lld",
                    (long long)stats.documents, segments, open_seconds, seconds, open_seconds + seconds, cpu,
                    (long long)stats.segment_bytes, (long long)stats.grams, (long long)stats.postings);
    } else {
        text_copy_n(g_text_root, kPathUnits, argv[3]);
        content_sources()->document_text = plain_text_source;
        drive.index_content = true;
        int name_segments = 0;
        SegmentBuildStats name_stats;
        double name_seconds = 0, name_cpu = 0;
        if (!timed_build_all(&drive, true, &name_stats, &name_segments, &name_seconds, &name_cpu))
            bench_fail("a name segment of %ls cannot be built", argv[2]);
        if (!timed_build_all(&drive, false, &stats, &segments, &seconds, &cpu))
            bench_fail("a content segment of %ls cannot be built", argv[2]);
        std::printf("documents=%lld segments=%d characters=%lld open_seconds=%.4f name_seconds=%.4f seconds=%.4f "
                    "cpu_seconds=%.4f segment_bytes=%lld units=%lld grams=%lld postings=%lld",
                    (long long)stats.documents, segments, (long long)stats.text_units, open_seconds, name_seconds,
                    seconds, cpu, (long long)stats.segment_bytes, (long long)stats.units, (long long)stats.grams,
                    (long long)stats.postings);
    }
    print_memory();
    std::printf("\n");
    close_drive_files(&drive);
    delete drive.segments;
    drive.segments = nullptr;
    return 0;
}
