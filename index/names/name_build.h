// The full build of a drive's name index from a walk over the volume, and the
// builders of the hash index and the children index that name maintenance reuses.
// Implemented in name_build.cpp (the walk and the set of files),
// hash_index_build.cpp and children_build.cpp.
//
// The build writes every file under its work name in the drive folder:
//   "tmp-file2.idx", "tmp-file3.dat" and "file4.tmp" during the walk (20,480-byte
//   buffered writers), then "tmp-file4.idx" (from "file4.tmp"), "tmp-file5.idx" (from
//   the new record table and name store, whose children fields it fills) and
//   "file1.idx.tmp" (extension buckets of the new record table).
// Only when all of them are complete and flushed are "file2.idx", "file3.dat",
// "file4.idx", "file5.idx" and "file1.idx" replaced, as one set (index/work_file.h).
// A stop, a hold that ends in a stop, or any failed write, flush or rename leaves the
// previous files untouched and the work files deleted. The drive's own handles on these files must be closed first.
// The walk looks at the stop and hold events every 128 entries: a look is a system
// call that costs more than an entry's whole work.
//
// Progress: at most every progress_interval_ms the entries so far go to on_progress
// and, naming the drive, to the progress window (index/progress_reporter.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"

// The indexer thread's background pacing: a 1 ms yield after every 10 entries.
constexpr int kBackgroundYieldEvery = 10;
constexpr int kBackgroundYieldMs = 1;

struct NameBuildStats {
    int64_t entries = 0;       // records written
    int64_t folders = 0;
    int64_t skipped = 0;       // entries left out (beyond the record limit, bad names)
    int64_t unreadable_folders = 0;  // folders whose entries could not be listed
    int64_t long_paths = 0;    // entries (or folders' contents) beyond the 259-character path limit
    int64_t unnamable = 0;     // entries whose name holds a path separator: no path can name them
    int64_t name_store_bytes = 0;
    int64_t index_bytes = 0;   // all five files together
};

// Takes the names of a full build as the walk writes them, to build the name segments
// of the new records beside the walk (the word index lies above the name index, so
// the build sees only this face of it). Each record is written with the number of the
// segment that will hold it and without the name-pending flag: a record may point to
// a segment not written yet because nothing of the build counts before all of it is
// complete.
class NameSegmentSink {
public:
    virtual ~NameSegmentSink() = default;
    // Before the walk: the segments go into drive_folder beside the work files. The
    // stop event ends the segment work too.
    virtual bool begin(const wchar_t* drive_folder, HANDLE stop_event) = 0;
    // The number of the segment the next name goes to.
    virtual int next_segment() const = 0;
    // The name of the record just written; false when the segment work has failed
    // or memory runs out (the build then fails with the thread's last error).
    virtual bool add(int32_t record, const wchar_t* name, int length) = 0;
    // After the walk: waits until every segment is written; false when one was not
    // (or the stop event was set), with the reason as the thread's last error.
    virtual bool finish() = 0;
    // Ends the segment work early and deletes the segments it wrote.
    virtual void abandon() = 0;
};

struct NameBuildOptions {
    HWND progress_window = nullptr;
    HANDLE stop_event = nullptr;
    // While set the build waits (1 ms steps) unless stopped.
    HANDLE hold_event = nullptr;
    // The drive letter: the walk starts at "%c:\".
    wchar_t letter = 0;
    // Walks this folder instead of the drive root (tests, benchmarks); it is still
    // recorded as the root "X:".
    const wchar_t* root_folder = nullptr;
    bool content_on = false;
    // 0: full speed (KorvexCmd, benchmarks); the indexer thread uses
    // kBackgroundYieldEvery / kBackgroundYieldMs.
    int yield_every = 0;
    int yield_ms = kBackgroundYieldMs;
    int progress_interval_ms = 300;
    // Called with the running entry count at the same pace as the progress message.
    void (*on_progress)(void* context, int64_t entries) = nullptr;
    void* progress_context = nullptr;
    // Called for each part of the tree the walk had to leave out: kind is
    // kWalkUnreadable (error: the system's reason), kWalkTooLong or kWalkUnnamable
    // (core/files.h).
    void (*on_left_out)(void* context, int kind, const wchar_t* path, DWORD error) = nullptr;
    NameBuildStats* stats = nullptr;
    // Optional: the name segments of the new records, built beside the walk. Only for
    // a build into a folder of its own that is committed as a whole afterwards
    // (index/drives/drive_rebuild.h): the segments take their final names in it.
    NameSegmentSink* segments = nullptr;
};

// The full build into drive_folder. False when stopped or when a file cannot be
// written; the old files then stay and the thread's last error tells why
// (ERROR_OPERATION_ABORTED when stopped). options.stats gets the entries walked
// either way, and the index sizes after a success.
bool build_name_index(const NameBuildOptions& options, const wchar_t* drive_folder);
// The indexer thread's form: walks "%c:\" with the background pacing.
bool build_name_index(HWND progress_window, HANDLE stop_event, HANDLE hold_event, wchar_t letter, bool content_on,
                      const wchar_t* drive_folder);

// Writes the hash index into the new, empty output file from the 4-byte entries of
// entries_path ("file4.tmp" form). The stop event is checked every 64 groups.
bool write_hash_index_file(const wchar_t* entries_path, HANDLE output, HANDLE stop_event);
// "file4.tmp" -> "tmp-file4.idx" -> "file4.idx" in the drive folder; "file4.tmp" is
// deleted afterwards.
bool build_hash_index(const wchar_t* drive_folder, HANDLE stop_event);

// A 32-bit field of the name store and the value it is to get.
struct StoreField {
    int64_t pos;
    int32_t value;
};
// Writes the children index into the new, empty output file from every readable
// record of the record table, and each listed folder's children offset into the name
// store (opened for writing), or, with deferred, into that list instead. The stop
// event is checked every 1,024 records.
bool write_children_file(HANDLE record_table, HANDLE name_store, HANDLE output, HANDLE stop_event,
                         GrowArray<StoreField>* deferred = nullptr);
// "file2.idx" and "file3.dat" -> "tmp-file5.idx" -> "file5.idx" in the drive folder.
// The name store's children offsets change only once the new file has replaced the
// old one, so that a failed rewrite leaves the old file and offsets that match it.
bool build_children_index(const wchar_t* drive_folder, HANDLE stop_event);

// The 4-byte "file4.tmp" entry of a record (skip: a deleted record).
void hash_work_entry(uint32_t hash, int32_t parent, bool skip, uint8_t out[4]);
