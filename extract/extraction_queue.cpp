// The extraction queue, the requester's wait and the extractor thread (rules in
// extraction_queue.h).
#include "extract/extraction_queue.h"

#include <objbase.h>

#include <cstring>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "extract/failed_documents.h"
#include "extract/rtf_text.h"
#include "extract/settings.h"

namespace {

// The time stop gives the extractor thread to end, and the time run gives the helper to quit.
constexpr DWORD kStopWaitMs = 5000;

// The process-wide queue: created with the process, its lock deleted at exit.
struct ExtractionQueue {
    // Guards entries, next_id, server and stop_event. Requesters and the extractor thread both
    // take it.
    CRITICAL_SECTION lock;
    // Requests in arrival order. serve_one takes the first one not yet done, and an entry stays
    // until its requester marks it collected.
    GrowArray<ExtractionRequest> entries{0, 0};  // grows by one record when full
    // Each request gets the next id. Requesters find their entry by id because removals shift the
    // indices.
    int32_t next_id = 0;
    // Set by start and cleared by stop. While it is null, queue_extraction refuses with
    // kNoExtractor.
    ExtractorThread* server = nullptr;  // the running extractor thread, if any
    HANDLE stop_event = nullptr;        // its stop event

    // Wake-ups that shorten the 1 ms polls of both sides: a request was appended (for
    // the extractor thread), a request was finished (for every requester; reset when
    // the next request is taken). The polls stay; these only end a wait early.
    HANDLE posted = nullptr;    // auto-reset
    // Manual reset, so every waiting requester wakes. Each then checks only its own entry.
    HANDLE answered = nullptr;  // manual-reset

    // Either event may fail to be created. Every use checks the handle, and without it the 1 ms
    // polls carry on alone.
    ExtractionQueue() {
        InitializeCriticalSection(&lock);
        posted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~ExtractionQueue() {
        if (posted) CloseHandle(posted);
        if (answered) CloseHandle(answered);
        DeleteCriticalSection(&lock);
    }
};
ExtractionQueue g_queue;

int find_entry(int32_t id) {
    for (int i = 0; i < g_queue.entries.count; ++i)
        if (g_queue.entries[i].id == id) return i;
    return -1;
}

// Shifts the later entries down with memmove, so ExtractionRequest must be trivially copyable. The
// order is kept.
void remove_entry(int index) {
    GrowArray<ExtractionRequest>& e = g_queue.entries;
    std::memmove(static_cast<void*>(&e[index]), &e[index + 1], size_t(e.count - index - 1) * sizeof(ExtractionRequest));
    --e.count;
}

// kNoBlock joins kCannotStart, and any helper failure not listed becomes kNoText.
ExtractionFailure failure_of_helper(HelperFailure failure) {
    switch (failure) {
        case HelperFailure::kTimedOut: return ExtractionFailure::kTimedOut;
        case HelperFailure::kHelperDied: return ExtractionFailure::kHelperDied;
        case HelperFailure::kStopped: return ExtractionFailure::kStopped;
        case HelperFailure::kNoBlock:
        case HelperFailure::kCannotStart: return ExtractionFailure::kCannotStart;
        default: return ExtractionFailure::kNoText;
    }
}

}  // namespace

const wchar_t* extraction_failure_text(ExtractionFailure failure) {
    switch (failure) {
        case ExtractionFailure::kNone: return L"no failure";
        case ExtractionFailure::kNoExtractor: return L"the extractor thread is not running";
        case ExtractionFailure::kNoMemory: return L"out of memory for the request";
        case ExtractionFailure::kStopped: return L"the extractor was stopped";
        case ExtractionFailure::kTooLarge: return L"the file is larger than the size limit and was not sent";
        case ExtractionFailure::kFailedBefore:
            return L"its extraction failed before (time limit or crash) and the file has not changed since";
        case ExtractionFailure::kNoText: return L"no converter or filter gives text for this document";
        case ExtractionFailure::kTimedOut: return L"the extraction ran over the time limit; Textor was restarted";
        case ExtractionFailure::kHelperDied: return L"Textor ended twice while it worked on the document";
        case ExtractionFailure::kCannotStart: return L"Textor could not be started";
    }
    return L"unknown failure";
}

// These four reasons describe the extractor rather than the document. A retry may succeed once the
// extractor runs or has memory.
bool extraction_may_succeed_later(ExtractionFailure failure) {
    return failure == ExtractionFailure::kNoExtractor || failure == ExtractionFailure::kNoMemory ||
           failure == ExtractionFailure::kStopped || failure == ExtractionFailure::kCannotStart;
}

// Defaults stay when the key or a value cannot be read. The size is widened before the shift, so
// 50 MB gives 52428800 bytes without overflow.
ExtractionLimits load_extraction_limits() {
    ExtractionLimits limits;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return limits;
    int value = 0;
    read_setting_dword(key, L"ExtractionTimeLimitMs", &limits.time_limit_ms);
    if (read_setting_dword(key, L"ExtractionSizeLimitMB", &value)) limits.size_limit_bytes = int64_t(value) << 20;
    RegCloseKey(key);
    return limits;
}

bool queue_extraction(const wchar_t* path, wchar_t* out, int capacity, int* out_length,
                      ExtractionFailure* failure) {
    ExtractionFailure why_not = ExtractionFailure::kNone;
    // A local stands in when the caller passes no pointer, so the assignments below need no
    // checks.
    if (!failure) failure = &why_not;
    *failure = ExtractionFailure::kNone;
    if (!path || !*path || !out || capacity <= 0) {
        *failure = ExtractionFailure::kNoText;
        return false;
    }
    int32_t id = 0;
    HANDLE stop = nullptr;
    {
        ScopedLock hold(&g_queue.lock);
        if (!g_queue.server) {
            *failure = ExtractionFailure::kNoExtractor;
            return false;
        }
        // The stop handle is copied while the server is known to run. It stays usable after stop
        // clears the server.
        stop = g_queue.stop_event;
        id = g_queue.next_id++;
        // path and out are stored as pointers, and the extractor thread writes the text straight
        // into out.
        const ExtractionRequest entry{id, path, out, capacity, 0, 0, 0, 0, 0};
        if (!g_queue.entries.add(entry)) {
            *failure = ExtractionFailure::kNoMemory;
            return false;
        }
    }
    if (g_queue.posted) SetEvent(g_queue.posted);
    for (;;) {
        // The stop event first: when both are signalled, the stop wins.
        const HANDLE waits[2] = {stop, g_queue.answered};
        // A 1 ms wait on the stop event, plus answered when that event exists. Any result but a
        // time-out or answered, including the stop or a failed wait, ends the request as kStopped.
        const DWORD woke = WaitForMultipleObjects(g_queue.answered ? 2 : 1, waits, FALSE, 1);
        if (woke != WAIT_TIMEOUT && woke != WAIT_OBJECT_0 + 1) {
            *failure = ExtractionFailure::kStopped;
            return false;
        }
        // The answered event may belong to another request, so this entry is checked under the
        // lock, and continue releases the lock before the next wait.
        ScopedLock hold(&g_queue.lock);
        const int index = find_entry(id);
        if (index < 0) {
            *failure = ExtractionFailure::kStopped;  // never expected: only collected entries go
            return false;
        }
        ExtractionRequest& entry = g_queue.entries[index];
        if (!entry.done) continue;
        if (entry.ok && out_length) *out_length = entry.length;
        // The requester never removes its entry itself. The extractor drops collected entries in
        // its next scan.
        entry.collected = 1;
        if (!entry.ok) *failure = ExtractionFailure(entry.failure);
        return entry.ok != 0;
    }
}

// Returns true when the thread already runs, and false when another ExtractorThread is the server.
// The manual-reset stop event is reset, so an earlier stop does not end the new thread.
bool ExtractorThread::start(const ExtractionLimits& extraction_limits, const wchar_t* program_path) {
    if (thread) return true;
    limits = extraction_limits;
    if (program_path) text_copy_n(helper.program_path, kPathUnits, program_path);
    helper.total_limit_ms = limits.time_limit_ms;
    if (!stop_event) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_event) return false;
    ResetEvent(stop_event);
    helper.stop_event = stop_event;
    {
        ScopedLock hold(&g_queue.lock);
        if (g_queue.server) return false;
        g_queue.server = this;
        g_queue.stop_event = stop_event;
    }
    // The server is registered before the thread exists, so requests can queue at once. If the
    // thread cannot be created, it is unregistered again.
    thread = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
    if (!thread) {
        ScopedLock hold(&g_queue.lock);
        g_queue.server = nullptr;
        return false;
    }
    // Below normal priority, so extraction yields to the interface.
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    return true;
}

// Signals the stop and waits up to kStopWaitMs. Then it clears the server and the queue, and
// finally closes the helper.
void ExtractorThread::stop() {
    if (thread) {
        SetEvent(stop_event);
        wait_or_kill_thread(thread, kStopWaitMs);
        thread = nullptr;
    }
    {
        ScopedLock hold(&g_queue.lock);
        if (g_queue.server == this) {
            // Requests nobody collects any more (their requesters gave up) go too.
            g_queue.server = nullptr;
            // Not-done entries are discarded too. Their requesters have already returned on the
            // stop event.
            g_queue.entries.count = 0;
        }
    }
    // The helper is closed only after the thread has ended.
    helper.close();
    if (stop_event) {
        // Kept signalled until closed: a requester that read it before the server
        // left sees the stop.
        CloseHandle(stop_event);
        stop_event = nullptr;
    }
}

DWORD WINAPI ExtractorThread::thread_main(void* self) {
    static_cast<ExtractorThread*>(self)->run();
    return 0;
}

// The checks run in order: the size limit (0 means none), the record of earlier failures, RTF
// converted in-process, and then the helper.
bool ExtractorThread::extract(const wchar_t* path, wchar_t* out, int capacity, int* length,
                              ExtractionFailure* failure) {
    const int64_t size = file_size_by_path(path);
    if (limits.size_limit_bytes > 0 && size > limits.size_limit_bytes) {
        *failure = ExtractionFailure::kTooLarge;
        return false;
    }
    if (failed.failed_before(path)) {
        *failure = ExtractionFailure::kFailedBefore;
        return false;
    }
    if (has_extension(path, L"rtf")) {
        if (rtf_to_text(path, out, capacity, length)) return true;
        *failure = ExtractionFailure::kNoText;
        return false;
    }
    if (request_extraction(&helper, path, out, capacity, length)) return true;
    *failure = failure_of_helper(helper.failure);
    // Only time-outs and helper deaths are recorded. An unchanged file is then refused with
    // kFailedBefore instead of stalling the helper again.
    if (*failure == ExtractionFailure::kTimedOut || *failure == ExtractionFailure::kHelperDied) failed.add(path);
    return false;
}

// One pass drops collected entries and copies the first pending one. Returns false when nothing
// waits.
bool ExtractorThread::serve_one() {
    ExtractionRequest request{};
    int index = -1;
    {
        ScopedLock hold(&g_queue.lock);
        GrowArray<ExtractionRequest>& e = g_queue.entries;
        for (int i = 0; i < e.count;) {
            if (e[i].collected) {
                remove_entry(i);
                continue;
            }
            if (!e[i].done) {
                request = e[i];
                index = i;
                break;
            }
            ++i;
        }
    }
    if (index < 0) return false;
    // Reset before the work, so requesters do not wake on an old answer.
    if (g_queue.answered) ResetEvent(g_queue.answered);
    int length = 0;
    ExtractionFailure failure = ExtractionFailure::kNone;
    // Runs without the lock, so requesters can queue and poll meanwhile.
    const bool ok = extract(request.path, request.out, request.capacity, &length, &failure);
    InterlockedIncrement(&requests_served);
    ScopedLock hold(&g_queue.lock);
    // The index holds: only this thread removes entries.
    ExtractionRequest& entry = g_queue.entries[index];
    // A failed request reports length 0 and its reason.
    entry.length = ok ? length : 0;
    entry.ok = ok ? 1 : 0;
    entry.failure = uint8_t(ok ? ExtractionFailure::kNone : failure);
    entry.done = 1;
    if (g_queue.answered) SetEvent(g_queue.answered);
    return true;
}

// Each pass handles one thread message and serves at most one request. A negative message or the
// stop event ends the loop.
void ExtractorThread::run() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    helper.create_shared_block();
    for (;;) {
        const int message = take_thread_message();
        if (message < 0) break;
        bool worked = message > 0;
        if (check_stop(stop_event, nullptr)) break;
        if (serve_one()) worked = true;
        // Idle: 1 ms, or less when a request or a window message arrives.
        if (!worked) MsgWaitForMultipleObjects(g_queue.posted ? 1 : 0, &g_queue.posted, FALSE, 1, QS_ALLINPUT);
    }
    {
        // No request is served while Textor is told to quit.
        ScopedLock hold(&g_queue.lock);
        // The helper gets the same kStopWaitMs to quit.
        helper.stop_helper(int(kStopWaitMs));
    }
    // Pairs with the CoInitializeEx at the top of run.
    CoUninitialize();
}
