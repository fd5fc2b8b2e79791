// The word-index segments a search reads: which ones a job lists, and the image of
// one segment while the gram pass reads it (the copy a work mode keeps in memory with
// its tables parsed once, else a read-only mapping of the file parsed for this search).
#pragma once

#include <cstdint>

#include "core/files.h"
#include "index/words/segment_reader.h"

class DriveIndex;
class DriveSearchState;
class SearchJob;

// Appends (drive, copy of the path) for every registered segment of the job's kind
// (name segments, or content segments for a content search) with a number of 0 or
// more. Call under the index lock. False when memory runs out.
bool add_drive_segments(SearchJob* job, DriveSearchState* state);

class SegmentImage {
public:
    const SegmentView* view = nullptr;   // the parsed segment, valid while this lives
    bool loaded = false;   // the drive's in-memory copy (valid while the index lock is held)

    SegmentImage() = default;
    SegmentImage(const SegmentImage&) = delete;
    SegmentImage& operator=(const SegmentImage&) = delete;
    virtual ~SegmentImage() = default;

    // Under the index lock: the loaded copy of the segment when the drive holds one,
    // else the file mapped read-only. False when neither is available or the segment
    // does not parse.
    bool open(DriveIndex* drive, const wchar_t* path);

private:
    MappedFile mapped_;
    SegmentView parsed_;
};
