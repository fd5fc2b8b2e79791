// The search worker: one thread and one search job per result window. The worker
// sleeps until the window asks it to run the job, runs the job's passes, reports
// progress through the job and tells the window when results can be collected.
//
// Events (manual-reset, created non-signalled):
//   quit     ends the worker thread
//   request  set by the window when it wants its next results-ready message
//   run      set by the window to start the job; reset by the worker when the job is
//            complete (done set)
//   stop     the job's stop event: the passes give up
//   pause    the job's pause event: the passes wait in 1 ms steps
// Results-ready message: MSG_RESULTS_READY, wParam 0, lParam 0, posted to the window
// (or, without a window, the on_results callback is called on the worker thread).
//
// The worker writes the job's results and progress only under the results lock; the
// window reads them under the same lock and never changes the job while run is set.
// While a search runs the window holds the indexer and the change applier.
#pragma once

#include <windows.h>

#include "core/window_messages.h"
#include "search/search_holds.h"
#include "search/search_job.h"

class SearchWorker {
public:
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
    CRITICAL_SECTION results_lock;
    HANDLE quit = nullptr;
    HANDLE request = nullptr;
    HANDLE run = nullptr;
    HANDLE stop = nullptr;
    HANDLE pause = nullptr;
    SearchJob job;

    // Who hears about results: a window (posted message) or a callback.
    HWND window = nullptr;
    void (*on_results)(void* context) = nullptr;
    void* context = nullptr;
    // Owners without a window (KorvexCmd, benchmarks) may also hear when a job is
    // complete, on the worker thread, right after done is set.
    void (*on_finished)(void* context) = nullptr;
    // The holds raised while a search runs.
    SearchHolds holds;

    SearchWorker() = default;
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;
    virtual ~SearchWorker() { stop_worker(); }

    // Initializes the results lock, creates the five events and starts the thread;
    // a second call does nothing. False when an event or the thread cannot be made
    // (the worker then has no searches).
    bool start_worker(HWND owner);
    // Sets quit and stop, resets pause, waits up to 2,000 ms for the thread, then
    // deletes the results lock and closes the events.
    void stop_worker();
    // When the request event is set: resets it and posts the results-ready message.
    void notify_results();
    // The job's progress callback: notify_results when a request is likely.
    void notify_if_requested();
    // Sets the request event.
    void request_results();

    // Stops the running search: lowers this search's holds, resets pause, and when
    // run is set sets stop and waits (1 ms steps) until run is reset, then resets
    // stop. The job is then cleared and linked to this worker again (locks, events,
    // progress callback), ready to be set up anew.
    void stop_search();
    // After the job was set up: raises the holds (once) and sets run.
    bool start_search();

    // Owners that wait for every search anyway (KorvexCmd, benchmarks) run it on their
    // own thread: handing a search to the worker thread and hearing back costs two
    // wake-ups and a round of event questions, which is much of a rare name search.
    // start_here readies the results lock and the job without a thread or events (the
    // job's stop and pause events are then null: nothing stops it half way); a second
    // call, or a call after start_worker, does nothing. run_here raises the holds as
    // start_search does and runs the set-up job to its end on the calling thread (done
    // set, progress 100); false when the lock is not ready or the worker thread is
    // running a job.
    bool start_here();
    bool run_here();
    // Lowers the holds of the finished search (the window's collection has ended).
    void release_holds();

    bool running() const;
    bool done() const;
    int progress() const;

    // Clears the job and links it to this worker.
    void prepare_job();

private:
    static DWORD WINAPI thread_main(void* parameter);
    void loop();
    // Raises the holds (once) and marks the job started and not done.
    void begin_search();
    // Runs the job's passes until the last or a stop, then marks it done.
    void run_passes();
    bool lock_ready_ = false;
    bool holding_ = false;
    // Mirrors the request event, so that the progress callback (called after every
    // 100 records) asks the event only when a request is likely.
    volatile LONG requested_ = 0;
};
