// Building new word-index segments from the records that wait for one, and marking
// documents of existing segments deleted. Implemented in segment_build.cpp (taking
// the pending records and collecting their texts), segment_indexer.cpp
// (index_text_file) and segment_delete.cpp (remove_from_segment).
//
// build_segment takes items from the front of the drive's name-segment (or
// content-segment) pending list, collects their texts (the record's name, or the
// document text through document_text) into the text-work file "file7.tmp" /
// "file8.tmp" (text_work.h), removes the processed items from the list and has
// index_text_file turn the texts into "tmp-file7-%04d.dat", which then replaces
// "file7-%04d.dat" and is registered. The records of the new segment lose their
// pending flag and get the segment's number.
//
// index_text_file tokenizes every unit of every document (names: one unit of at
// most 1,124 characters; content: the chunks of tokenizer.h) into the spill file of
// spill_postings.h, counting the units of every distinct gram on the way, sorts the
// postings by gram inside that file, and writes the segment file from the sorted
// postings (segment_writer.h), so that memory stays flat however many postings a
// batch has (only the distinct grams are held in memory).
//
// The index lock is taken only around accesses to the name index, the pending lists
// and the segment set; texts, tokenizing and writing run outside it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/drives/drive_index.h"
#include "index/work_file.h"

inline constexpr int kNameBatchLimit = 65536;       // names per segment
inline constexpr int kContentUnitTarget = 2048;     // a content segment closes at this many units
inline constexpr int kContentMissLimit = 10;
inline constexpr int kContentUnitsLeftToClose = 9;
inline constexpr int kDocumentTextUnits = 1048576;  // longest document text indexed
inline constexpr int kPostingsPerMs = 200;          // write pace while a hold event is given

struct SegmentBuildStats {
    int64_t items = 0;        // pending items taken
    int64_t documents = 0;    // documents in the new segment
    int64_t units = 0;
    int64_t postings = 0;
    int64_t grams = 0;        // distinct grams
    int64_t text_units = 0;   // characters of the documents indexed
    int64_t segment_bytes = 0;
    int number = -1;          // the new segment's number, -1 when none was written
};

// What became of one document of a content build (SegmentBuildOptions::on_document).
enum DocumentOutcome {
    kDocumentIndexed,     // its text went into the segment
    kDocumentNoText,      // its text could not be had (no route, extraction failed, empty)
    kDocumentForbidden,   // it lies in a forbidden folder
    kDocumentPutBack,     // it did not fit; it waits for the next segment
};

struct SegmentBuildOptions {
    HWND progress_window = nullptr;   // progress texts (index/progress_reporter.h)
    HANDLE stop_event = nullptr;
    HANDLE hold_event = nullptr;      // also paces the posting writes
    CRITICAL_SECTION* index_lock = nullptr;
    // The indexer thread's pacing while progress is shown: 1 ms per document (names:
    // per 100 items). Off for KorvexCmd and benchmarks.
    bool background_pacing = true;
    int progress_interval_ms = 300;
    // Called at the pace of the progress message with the items done and the list
    // length at the start, whether or not progress is shown.
    void (*on_progress)(void* context, int64_t done, int64_t total) = nullptr;
    void* progress_context = nullptr;
    SegmentBuildStats* stats = nullptr;   // added to
    // Content builds: called for every document taken from the list (folders and
    // unreadable records are not documents), with its path and a DocumentOutcome.
    void (*on_document)(void* context, const wchar_t* path, int outcome) = nullptr;
};

// Builds one segment of the kind. *nothing_pending is set when the pending list was
// empty (the build then succeeds without doing anything). False when stopped or when
// the segment could not be written (the segment set stays as it was; the items taken
// stay out of the list until it is reloaded).
bool build_segment(const SegmentBuildOptions& options, bool names, DriveIndex* drive, bool* nothing_pending);
bool build_segment(HWND progress_window, HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock,
                   bool names, DriveIndex* drive, bool* nothing_pending);

// Turns a text-work file into a segment file at segment_path. Documents are taken in
// record-number order (a record listed twice is taken once); a content segment holds
// at most 65,536 units (the first document is cut there, later ones that do not fit
// are left out). included (optional) gets the record numbers of the documents in the
// segment. False when stopped, when the work file is damaged or a file cannot be
// written (no segment file is left then).
// The segment is written into the open work file and finished (flushed, closed);
// the caller lets it replace the final file (index/work_file.h).
bool index_text_file(HANDLE stop_event, HANDLE hold_event, WorkFile* segment, const wchar_t* work_path, bool names,
                     GrowArray<int32_t>* included = nullptr, SegmentBuildStats* stats = nullptr);
// The same from documents already in memory (the first n of docs, each text at
// most a text-work file's length).
struct TextWorkDocument;
bool index_text_documents(HANDLE stop_event, HANDLE hold_event, WorkFile* segment,
                          const GrowArray<TextWorkDocument>& docs, int n, bool names,
                          GrowArray<int32_t>* included = nullptr, SegmentBuildStats* stats = nullptr);
// The same into a segment file at segment_path, through its work file
// "tmp-<segment name>" and a replace.
bool index_text_file(HANDLE stop_event, HANDLE hold_event, const wchar_t* segment_path, const wchar_t* work_path,
                     bool names, GrowArray<int32_t>* included = nullptr, SegmentBuildStats* stats = nullptr);

// Marks the record's document in the segment deleted (header bit and count, the
// registered entry's count, a loaded image). True when the bit is set afterwards;
// false when the segment is not registered, cannot be written or does not hold the
// record.
// While the drive's segment_edits are open (SegmentEditScope), the files it marks
// stay mapped until the scope ends: a burst of deletions maps each segment once, not
// once per record. A mark is in the system's file cache as soon as it is made, so a
// killed process loses none; the scope's end writes the views out.
bool remove_from_segment(DriveIndex* drive, bool names, int32_t record, int segment_number);

// The segment files remove_from_segment keeps open for a drive, from the scope's
// start to its end. The scope must lie inside one hold of the index lock: a mapped
// file cannot be replaced or deleted, and merges replace and delete segment files
// under that lock.
class SegmentEdits;
class SegmentEditScope {
public:
    explicit SegmentEditScope(DriveIndex* drive);
    SegmentEditScope(const SegmentEditScope&) = delete;
    SegmentEditScope& operator=(const SegmentEditScope&) = delete;
    virtual ~SegmentEditScope();

private:
    DriveIndex* drive_;
    SegmentEdits* edits_;
};
