// The extraction queue: requests of any thread for the text of a document that is
// not read in process, served one at a time, in order, by the extractor thread. The
// extractor thread converts RTF itself (rtf_text.h) and hands every other type to
// the Textor helper program over the shared block (helper_client.h).
//
// A requester appends an ExtractionRequest under the queue lock and polls it once per
// millisecond until the extractor thread marks it done, or the extractor's stop event
// is signalled (then it gives up; its entry stays until the process ends). The
// extractor thread alone removes entries (those collected) and talks to Textor.
//
// Two limits guard the content indexer against documents that would hold it up:
//   - a file larger than the size limit is not sent at all;
//   - a request that runs longer than the time limit ends with Textor terminated and
//     started again. Such a document, and one on which Textor died twice, is
//     remembered as failed with its file's time and size: later requests for it fail
//     at once until the file changes, and then it is tried once more.
// Both limits are settings under HKEY_CURRENT_USER\Software\iKorvex\Recent:
// "ExtractionTimeLimitMs" (REG_DWORD, default 60000) and "ExtractionSizeLimitMB"
// (REG_DWORD, default 256).
#pragma once

#include <windows.h>

#include <cstdint>

#include "extract/failed_documents.h"
#include "extract/helper_client.h"

// Why a queued request gave no text.
enum class ExtractionFailure : uint8_t {
    kNone = 0,
    kNoExtractor,    // the extractor thread does not run
    kNoMemory,       // the queue could not grow
    kStopped,        // the extractor was stopped while the request waited
    kTooLarge,       // over the size limit: not sent
    kFailedBefore,   // it failed (time limit, helper died) and the file has not changed
    kNoText,         // the converter or the filter gives no text (or the RTF conversion failed)
    kTimedOut,       // over the time limit: Textor was ended and restarted
    kHelperDied,     // Textor ended twice on the request
    kCannotStart,    // Textor could not be started, or its block created
};
const wchar_t* extraction_failure_text(ExtractionFailure failure);
// Whether the failure says nothing about the document (the extractor was missing,
// stopped or short of memory), so that asking again later may give its text.
bool extraction_may_succeed_later(ExtractionFailure failure);

// One waiting request.
struct ExtractionRequest {
    int32_t id;
    const wchar_t* path;   // owned by the requester
    wchar_t* out;          // the requester's buffer
    int32_t capacity;
    int32_t length;        // set by the extractor thread
    uint8_t done;          // 1 when the extractor thread has finished it
    uint8_t ok;            // 1 for success
    uint8_t collected;     // 1 when the requester has read the result
    uint8_t failure;       // an ExtractionFailure when ok is 0
};

constexpr int kDefaultExtractionTimeLimitMs = 60000;
constexpr int kDefaultExtractionSizeLimitMB = 256;

struct ExtractionLimits {
    int time_limit_ms = kDefaultExtractionTimeLimitMs;
    int64_t size_limit_bytes = int64_t(kDefaultExtractionSizeLimitMB) << 20;
};
// The defaults, replaced by the settings that are present and positive.
ExtractionLimits load_extraction_limits();

// Queues a request and waits for it (requester side). False with the reason in
// failure (when given) when the document gives no text.
bool queue_extraction(const wchar_t* path, wchar_t* out, int capacity, int* out_length,
                      ExtractionFailure* failure);

// The extractor thread. One per process; start() makes it the one the queue uses.
class ExtractorThread {
public:
    HelperClient helper{HelperKind::kTextor};
    ExtractionLimits limits;
    FailedDocuments failed;   // used by the thread only
    HANDLE stop_event = nullptr;
    HANDLE thread = nullptr;
    volatile long requests_served = 0;

    ExtractorThread() = default;
    ExtractorThread(const ExtractorThread&) = delete;
    ExtractorThread& operator=(const ExtractorThread&) = delete;
    virtual ~ExtractorThread() { stop(); }

    // Starts the thread (below normal priority) with the given limits. program_path
    // null keeps Textor beside the running program. False when a thread of the
    // process already serves the queue or it cannot be started.
    bool start(const ExtractionLimits& extraction_limits, const wchar_t* program_path = nullptr);
    // Signals the stop event (every waiting requester gives up), waits up to 5000 ms
    // for the thread, which asks Textor to quit, and terminates it when it has not
    // ended; then deletes the block file.
    void stop();

private:
    static DWORD WINAPI thread_main(void* self);
    void run();
    // One pass of queue service; false when no request was waiting.
    bool serve_one();
    bool extract(const wchar_t* path, wchar_t* out, int capacity, int* length, ExtractionFailure* failure);
};
