#include "search/search_worker.h"

#include "core/clock.h"
#include "core/locks.h"
#include "core/threads.h"
#include "search/passes.h"

namespace {

constexpr DWORD kStopWaitMs = 2000;
// The owner shows the first results this long after the start.
constexpr int64_t kFirstCollectionMs = 5000;

void progress_callback(void* user) { static_cast<SearchWorker*>(user)->notify_if_requested(); }

void close_event(HANDLE* event) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
}

}  // namespace

bool SearchWorker::start_worker(HWND owner) {
    if (thread) return true;
    window = owner;
    if (!lock_ready_) {
        InitializeCriticalSection(&results_lock);
        lock_ready_ = true;
    }
    HANDLE* events[] = {&quit, &request, &run, &stop, &pause};
    for (HANDLE* e : events) {
        if (!*e) *e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!*e) return false;
    }
    prepare_job();
    thread = CreateThread(nullptr, 0, thread_main, this, 0, &thread_id);
    return thread != nullptr;
}

void SearchWorker::stop_worker() {
    if (quit) SetEvent(quit);
    if (stop) SetEvent(stop);
    if (pause) ResetEvent(pause);
    if (thread) {
        // A thread that does not end in time is ended; the job may then be left in
        // any state, so it is not touched again before it is cleared.
        wait_or_kill_thread(thread, kStopWaitMs);
        thread = nullptr;
        thread_id = 0;
    }
    release_holds();
    job.clear();
    if (lock_ready_) {
        DeleteCriticalSection(&results_lock);
        lock_ready_ = false;
    }
    close_event(&quit);
    close_event(&request);
    close_event(&run);
    close_event(&stop);
    close_event(&pause);
}

void SearchWorker::notify_if_requested() {
    if (requested_) notify_results();
}

void SearchWorker::notify_results() {
    // The event decides, not the hint: a request whose hint was already taken still
    // wakes the idle loop, and is answered and reset here.
    if (!request || WaitForSingleObject(request, 0) != WAIT_OBJECT_0) return;
    InterlockedExchange(&requested_, 0);
    ResetEvent(request);
    if (window)
        PostMessageW(window, MSG_RESULTS_READY, 0, 0);
    else if (on_results)
        on_results(context);
}

void SearchWorker::request_results() {
    if (!request) return;
    InterlockedExchange(&requested_, 1);
    SetEvent(request);
}

void SearchWorker::prepare_job() {
    job.clear();
    job.results_lock = lock_ready_ ? &results_lock : nullptr;
    job.stop_event = stop;
    job.busy_event = pause;
    job.progress_callback = progress_callback;
    job.progress_user = this;
}

void SearchWorker::release_holds() {
    if (!holding_) return;
    holding_ = false;
    if (holds.indexer) holds.indexer->lower();
    if (holds.applier) holds.applier->lower();
}

void SearchWorker::stop_search() {
    release_holds();
    if (pause) ResetEvent(pause);
    if (run && WaitForSingleObject(run, 0) == WAIT_OBJECT_0) {
        SetEvent(stop);
        // The worker resets run within one stop check; a worker thread that is gone
        // cannot, so the wait ends with it.
        while (WaitForSingleObject(run, 0) == WAIT_OBJECT_0) {
            if (!thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;
            Sleep(1);
        }
        ResetEvent(stop);
    }
    prepare_job();
}

void SearchWorker::begin_search() {
    if (!holding_) {
        holding_ = true;
        if (holds.indexer) holds.indexer->raise();
        if (holds.applier) holds.applier->raise();
    }
    {
        ScopedLock lock(&results_lock);
        job.done = false;
        job.progress = 0;
    }
    job.started = true;
    job.deadline = tick64() + kFirstCollectionMs;
}

bool SearchWorker::start_search() {
    if (!thread || !run) return false;
    begin_search();
    SetEvent(run);
    return true;
}

bool SearchWorker::start_here() {
    if (!lock_ready_) {
        InitializeCriticalSection(&results_lock);
        lock_ready_ = true;
        prepare_job();
    }
    return true;
}

bool SearchWorker::run_here() {
    if (!lock_ready_ || running()) return false;
    begin_search();
    run_passes();
    return true;
}

void SearchWorker::run_passes() {
    int last = job.last_pass;
    for (int pass = 0; pass <= last; ++pass) {
        if (check_stop(stop, pause)) break;
        // A pass that fails (stop, memory, a read) does not end the run; the next
        // stop check decides. Unless stopped, the answer is not whole.
        if (!run_pass(&job, pass) && !(stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)) job.failed = true;
        ScopedLock lock(&results_lock);
        job.progress = MulDiv(pass + 1, 100, last + 1);
    }
    ScopedLock lock(&results_lock);
    job.progress = 100;
    job.done = true;
}

bool SearchWorker::running() const { return run && WaitForSingleObject(run, 0) == WAIT_OBJECT_0; }

bool SearchWorker::done() const {
    if (!lock_ready_) return false;
    ScopedLock lock(const_cast<CRITICAL_SECTION*>(&results_lock));
    return job.done;
}

int SearchWorker::progress() const {
    if (!lock_ready_) return 0;
    ScopedLock lock(const_cast<CRITICAL_SECTION*>(&results_lock));
    return job.progress;
}

DWORD WINAPI SearchWorker::thread_main(void* parameter) {
    static_cast<SearchWorker*>(parameter)->loop();
    return 0;
}

void SearchWorker::loop() {
    HANDLE wake[3] = {quit, run, request};
    while (WaitForSingleObject(quit, 0) != WAIT_OBJECT_0) {
        bool was_running = WaitForSingleObject(run, 0) == WAIT_OBJECT_0;
        if (was_running) {
            run_passes();
            ResetEvent(run);
            if (on_finished) on_finished(context);
        }
        notify_results();
        // Idle: sleep until quit, a new run or a results request; polling here would
        // keep every idle result window busy.
        if (!was_running) WaitForMultipleObjects(3, wake, FALSE, INFINITE);
    }
}
