// The name segments of a full build, built beside its walk (NameSegmentSink,
// index/names/name_build.h). The walk hands over every name it writes; each batch of
// 65,536 names (build_segment's batch) becomes the next segment "file7-%04d.dat" of
// the build's folder on a thread of its own, from memory: tokenizing and writing a
// segment overlap the walk's waits on the file system instead of following the walk.
// The segments are the ones build_segment would build from the same records after the
// walk, byte for byte.
//
// At most kFeedQueueDepth full batches wait for the thread; the walk waits when they
// do, so memory stays at a few batches (about 4 MB each for names of 30 characters).
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/names/name_build.h"
#include "index/words/segment_build.h"

inline constexpr int kFeedQueueDepth = 2;

class NameSegmentFeed : public NameSegmentSink {
public:
    // batch_names: names per segment (smaller ones for tests).
    explicit NameSegmentFeed(int batch_names = kNameBatchLimit);
    NameSegmentFeed(const NameSegmentFeed&) = delete;
    NameSegmentFeed& operator=(const NameSegmentFeed&) = delete;
    ~NameSegmentFeed() override;

    bool begin(const wchar_t* drive_folder, HANDLE stop_event) override;
    int next_segment() const override { return number_; }
    bool add(int32_t record, const wchar_t* name, int length) override;
    bool finish() override;
    void abandon() override;

    // After finish: the segments written, what they hold, and the milliseconds the
    // thread spent building them.
    int segments = 0;
    SegmentBuildStats stats;
    int64_t busy_ms = 0;

private:
    struct Batch;
    static DWORD WINAPI thread_main(void* self);
    void run();
    bool build(Batch* batch);
    bool hand_over();
    void fail(DWORD error);
    void stop_thread();
    void drop_queue();
    void delete_written();

    WideString folder_;
    HANDLE stop_event_ = nullptr;
    HANDLE abort_ = nullptr;     // the thread's own stop event
    HANDLE thread_ = nullptr;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    Batch* queue_[kFeedQueueDepth] = {};
    int queued_ = 0;
    bool closing_ = false;       // no batch follows the queued ones
    volatile bool failed_ = false;
    DWORD error_ = ERROR_SUCCESS;
    Batch* filling_ = nullptr;   // the walk's batch
    int number_ = 0;             // the segment of the walk's batch
    int batch_names_;
    StringList written_;         // the segment files committed so far
};
