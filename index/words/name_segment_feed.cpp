// Name segments built on a thread of their own while the walk of a full build goes on.
#include "index/words/name_segment_feed.h"

#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "index/drive_files.h"
#include "index/words/text_work.h"
#include "index/work_file.h"

namespace {

// With a batch of 65,536 names, the text block starts with room for 2,097,152 characters; longer
// names only make it grow.
constexpr int kBatchTextPerName = 32;   // characters a name reserved before the block grows
constexpr int kBatchTextStep = 1 << 20;

}  // namespace

// One segment's names: each document's text is an offset into the text block until the
// batch is handed over, when the block no longer moves.
struct NameSegmentFeed::Batch {
    int number = 0;
    GrowArray<TextWorkDocument> docs;
    GrowArray<int32_t> offsets;
    GrowArray<wchar_t> text{0, kBatchTextStep};

    // docs and offsets are reserved for the whole batch, because add writes their next entry
    // directly without growing them; only text grows.
    bool reserve(int names) {
        return docs.reserve(names) && offsets.reserve(names) && text.reserve(names * kBatchTextPerName);
    }
};

// A batch_names outside 1 to kNameBatchLimit - 1 becomes kNameBatchLimit: 1,000 stays 1,000, while
// 0 or -5 becomes the limit.
NameSegmentFeed::NameSegmentFeed(int batch_names)
    : batch_names_(batch_names > 0 && batch_names < kNameBatchLimit ? batch_names : kNameBatchLimit), written_(16) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
}

NameSegmentFeed::~NameSegmentFeed() {
    stop_thread();
    drop_queue();
    delete filling_;
    if (abort_) CloseHandle(abort_);
    DeleteCriticalSection(&lock_);
}

// Fails when a thread is already running. abort_ is a manual-reset event that starts unsignaled;
// once set it stays set for the running build.
bool NameSegmentFeed::begin(const wchar_t* drive_folder, HANDLE stop_event) {
    if (thread_ || !folder_.assign(drive_folder)) return false;
    stop_event_ = stop_event;
    abort_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!abort_) return false;
    thread_ = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
    return thread_ != nullptr;
}

// Once the thread has failed, each later add reports that failure's error. The name is stored as
// an offset because text may move while it grows; pointers are made in hand_over.
bool NameSegmentFeed::add(int32_t record, const wchar_t* name, int length) {
    if (failed_) {
        SetLastError(error_);
        return false;
    }
    if (!filling_) {
        filling_ = new Batch;
        filling_->number = number_;
        if (!filling_->reserve(batch_names_)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }
    Batch* b = filling_;
    if (!b->text.grow(length)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    b->offsets.data[b->docs.count] = b->text.count;
    b->docs.data[b->docs.count++] = TextWorkDocument{record, nullptr, length};
    ++b->offsets.count;
    std::memcpy(b->text.data + b->text.count, name, sizeof(wchar_t) * size_t(length));
    b->text.count += length;
    if (b->docs.count < batch_names_) return true;
    // number_ advances before the hand-over, so next_segment already names the segment of the next
    // batch.
    ++number_;
    return hand_over();
}

// While kFeedQueueDepth batches are waiting, the walk blocks here until the thread takes one or
// fails. A batch refused after a failure is deleted here.
bool NameSegmentFeed::hand_over() {
    Batch* b = filling_;
    filling_ = nullptr;
    for (int i = 0; i < b->docs.count; ++i) b->docs[i].text = b->text.data + b->offsets[i];
    EnterCriticalSection(&lock_);
    while (queued_ == kFeedQueueDepth && !failed_) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    bool taken = !failed_;
    if (taken) {
        queue_[queued_++] = b;
        WakeAllConditionVariable(&changed_);
    }
    LeaveCriticalSection(&lock_);
    if (taken) return true;
    delete b;
    SetLastError(error_);
    return false;
}

// The partial last batch is queued first, then closing_ lets run return once the queue is empty.
// Ending through the stop event counts as an abort and deletes every segment written.
bool NameSegmentFeed::finish() {
    if (!thread_) return false;
    if (filling_ && filling_->docs.count > 0 && !hand_over()) {
        abandon();
        return false;
    }
    EnterCriticalSection(&lock_);
    closing_ = true;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
    HANDLE waits[2] = {thread_, stop_event_};
    if (WaitForMultipleObjects(stop_event_ ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        abandon();
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    if (failed_) {
        drop_queue();
        delete_written();
        SetLastError(error_);
        return false;
    }
    return true;
}

void NameSegmentFeed::abandon() {
    stop_thread();
    delete_written();
}

// Setting failed_ keeps run from taking another batch, and abort_ stops index_text_documents
// inside a build. Only after the thread has ended are the queued batches deleted.
void NameSegmentFeed::stop_thread() {
    if (!thread_) return;
    EnterCriticalSection(&lock_);
    closing_ = true;
    failed_ = true;   // the queued batches are dropped, not built
    if (error_ == ERROR_SUCCESS) error_ = ERROR_OPERATION_ABORTED;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
    SetEvent(abort_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    drop_queue();
}

void NameSegmentFeed::drop_queue() {
    for (int i = 0; i < queued_; ++i) delete queue_[i];
    queued_ = 0;
}

// Deletes every segment file committed so far, so an abandoned build leaves none of its segments
// behind.
void NameSegmentFeed::delete_written() {
    for (int i = 0; i < written_.count; ++i) DeleteFileW(written_.at(i));
    written_.clear();
    segments = 0;
}

DWORD WINAPI NameSegmentFeed::thread_main(void* self) {
    static_cast<NameSegmentFeed*>(self)->run();
    return 0;
}

// The first error is kept. ERROR_SUCCESS becomes ERROR_GEN_FAILURE, so a failure never reports
// success.
void NameSegmentFeed::fail(DWORD error) {
    EnterCriticalSection(&lock_);
    if (!failed_) error_ = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    failed_ = true;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
}

// Batches leave in the order they were queued, so segments are built in number order. Each take
// wakes a walk waiting in hand_over.
void NameSegmentFeed::run() {
    for (;;) {
        EnterCriticalSection(&lock_);
        while (queued_ == 0 && !closing_) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        Batch* b = nullptr;
        if (queued_ > 0 && !failed_) {
            b = queue_[0];
            --queued_;
            std::memmove(queue_, queue_ + 1, sizeof(Batch*) * size_t(queued_));
            WakeAllConditionVariable(&changed_);
        }
        LeaveCriticalSection(&lock_);
        if (!b) return;   // closing, or failed: the queued batches are dropped by the owner
        int64_t start = tick64();
        bool built = build(b);
        // The error is read before tick64 and delete run.
        DWORD error = GetLastError();
        busy_ms += tick64() - start;
        delete b;
        if (!built) {
            // An abort during a build is reported as ERROR_OPERATION_ABORTED instead of the error
            // the build returned.
            fail(WaitForSingleObject(abort_, 0) == WAIT_OBJECT_0 ? DWORD(ERROR_OPERATION_ABORTED) : error);
            return;
        }
    }
}

// The segment is created at a work path paired with its final path. It is listed only after commit
// succeeds.
bool NameSegmentFeed::build(Batch* b) {
    wchar_t name[32];
    WideString final_path, work_path;
    WorkFile segment;
    if (!segment_file_name(true, b->number, name, 32) || !final_path.join_path(folder_.c_str(), name) ||
        !work_path_of(final_path.c_str(), &work_path) || !segment.create_at(work_path.c_str(), final_path.c_str()))
        return false;
    if (!index_text_documents(abort_, nullptr, &segment, b->docs, b->docs.count, true, nullptr, &stats) ||
        !segment.commit())
        return false;
    // Added before anything else can fail, so that abandoning deletes it.
    EnterCriticalSection(&lock_);
    bool listed = written_.append(final_path.c_str());
    LeaveCriticalSection(&lock_);
    if (!listed) {
        DeleteFileW(final_path.c_str());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    ++segments;
    return true;
}
