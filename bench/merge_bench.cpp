// Benchmark program of segment merging: a name index over a generated flat tree of
// SEGMENTS x NAMES files, its names cut into SEGMENTS tiny name segments (not timed),
// then merge_step run until it merges nothing (timed), beside the building of one
// segment from the same names in the same round (the peer: what a full re-index of
// the names would cost). Every round checks that every record names a registered
// segment that holds it and that the live units add up to the records.
//
// Usage: merge_bench FOLDER [SEGMENTS] [NAMES] [ROUNDS]   (FOLDER: a scratch folder
// of its own, emptied first)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "index/drives/drive_index.h"
#include "index/names/name_build.h"
#include "index/names/name_records.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "index/words/segment_merge.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_set.h"

namespace {

struct Drive {
    DriveIndex drive;
    CRITICAL_SECTION lock;
    Drive() { InitializeCriticalSection(&lock); }
    ~Drive() {
        close_drive_files(&drive);
        delete drive.segments;
        drive.segments = nullptr;
        DeleteCriticalSection(&lock);
    }
    bool open(const std::wstring& folder) {
        drive.folder_name.assign(L"drv-0000");
        drive.folder_path.assign(folder.c_str());
        drive.present = true;
        drive.index_names = true;
        drive.segments = new SegmentSet;
        drive.segments->load(folder.c_str());
        return open_drive_files(&drive) && load_pending(&drive, false);
    }
};

// Builds one name segment from records [first, end).
bool build_from(Drive* d, int32_t first, int32_t end) {
    GrowArray<int32_t>& list = d->drive.pending.names;
    list.count = 0;
    for (int32_t n = first; n < end; ++n)
        if (!list.add(n)) return false;
    SegmentBuildOptions options;
    options.index_lock = &d->lock;
    options.background_pacing = false;
    bool nothing = false;
    return build_segment(options, true, &d->drive, &nothing);
}

// Every readable record names a registered name segment that holds it live, and
// the live units of all segments are the records.
bool check(Drive* d, int64_t records, std::string* why) {
    SegmentSet* set = d->drive.segments;
    int64_t live = 0;
    for (int i = 0; i < set->entries.count; ++i)
        if (set->valid(i) && set->entries[i].names)
            live += int64_t(set->entries[i].unit_count) - set->entries[i].deleted_count;
    if (live != records) {
        *why = "live units " + std::to_string(live) + " for " + std::to_string(records) + " records";
        return false;
    }
    for (int32_t n = 0; n < records; ++n) {
        RecordView view;
        if (!read_record(n, d->drive.files.record_table.handle, d->drive.files.name_store.handle, &view)) {
            *why = "record " + std::to_string(n) + " unreadable";
            return false;
        }
        int at = set->find(true, view.name_segment);
        if (at < 0) {
            *why = "record " + std::to_string(n) + " names no registered segment";
            return false;
        }
        FileBytes bytes;
        SegmentView segment;
        if (!bytes.read(set->entries[at].path) || !segment.open(bytes.data, bytes.length)) {
            *why = "a segment cannot be read";
            return false;
        }
        int doc = segment.find_document(uint32_t(n));
        if (doc < 0 || segment.is_deleted(doc)) {
            *why = "record " + std::to_string(n) + " is not in its segment";
            return false;
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: merge_bench FOLDER [SEGMENTS] [NAMES] [ROUNDS]\n");
        return 2;
    }
    std::wstring base = argv[1];
    int segments = argc > 2 ? _wtoi(argv[2]) : 100;
    int names = argc > 3 ? _wtoi(argv[3]) : 10;
    int rounds = argc > 4 ? _wtoi(argv[4]) : 5;
    if (segments < 2 || names < 1 || rounds < 1) bench_fail("bad arguments");
    std::wstring tree = base + L"\\tree";
    std::wstring folder = base + L"\\drv-0000";
    testing_support::remove_tree(base);
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW(tree.c_str(), nullptr);
    // The root is record 0: SEGMENTS x NAMES - 1 files make the records even.
    int64_t records = int64_t(segments) * names;
    for (int64_t i = 1; i < records; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"\\file %05lld part%lld.txt", (long long)i, (long long)(i % 97));
        HANDLE h = CreateFileW((tree + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) bench_fail("cannot create the tree");
        CloseHandle(h);
    }
    std::vector<double> merge_times, single_times, merge_cpu;
    int after = 0, steps = 0;
    for (int round = 0; round < rounds; ++round) {
        testing_support::remove_tree(folder);
        CreateDirectoryW(folder.c_str(), nullptr);
        NameBuildOptions options;
        options.root_folder = tree.c_str();
        if (!build_name_index(options, folder.c_str())) bench_fail("the name index cannot be built");
        {
            // The peer: one segment of every name.
            Drive d;
            if (!d.open(folder)) bench_fail("the drive cannot be opened");
            double start = now_seconds();
            if (!build_from(&d, 0, int32_t(records))) bench_fail("one segment of all names cannot be built");
            single_times.push_back(now_seconds() - start);
            d.drive.segments->delete_all();
        }
        Drive d;
        if (!d.open(folder)) bench_fail("the drive cannot be opened");
        if (record_count(d.drive.files.record_table.handle) != records) bench_fail("unexpected record count");
        for (int s = 0; s < segments; ++s)
            if (!build_from(&d, int32_t(s) * names, int32_t(s + 1) * names)) bench_fail("a tiny segment failed");
        if (d.drive.segments->count(true) != segments) bench_fail("expected %d tiny segments", segments);
        double start = now_seconds();
        double cpu = cpu_seconds();
        steps = 0;
        while (merge_step(nullptr, nullptr, &d.lock, true, &d.drive, -1)) ++steps;
        merge_times.push_back(now_seconds() - start);
        merge_cpu.push_back(cpu_seconds() - cpu);
        after = d.drive.segments->count(true);
        std::string why;
        if (!check(&d, records, &why)) bench_fail("after merging: %s", why.c_str());
    }
    testing_support::remove_tree(base);
    double merge = sample_median(merge_times), single = sample_median(single_times);
    std::printf("segments_before=%d names_each=%d records=%lld rounds=%d merges=%d segments_after=%d "
                "merge_seconds=%.4f merge_p90=%.4f merge_cpu=%.4f one_segment_seconds=%.4f ratio=%.2f\n",
                segments, names, (long long)records, rounds, steps, after, merge,
                sample_percentile(merge_times, 0.9), sample_median(merge_cpu), single, single > 0 ? merge / single : 0);
    return 0;
}
