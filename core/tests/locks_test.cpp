/*
 * Tests check_stop and AbortableLock with real Win32 events, threads and a critical section.
 * Events holds two manual-reset events that start unsignaled and are closed when the test ends.
 * Each helper thread gets its state through a struct pointer, and the test joins the thread before
 * that struct goes out of scope.
 */
#include "core/locks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Events {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Events() {
        CloseHandle(stop);
        CloseHandle(pause);
    }
};

TEST(CheckStop, AnswersFromTheStopAndPauseEvents) {
    Events ev;
    // Null handles are answered as not stopped rather than as a failure.
    EXPECT_FALSE(check_stop(nullptr, nullptr));
    EXPECT_FALSE(check_stop(ev.stop, ev.pause));
    SetEvent(ev.stop);
    EXPECT_TRUE(check_stop(ev.stop, ev.pause));
    SetEvent(ev.pause);  // stop wins over pause
    EXPECT_TRUE(check_stop(ev.stop, ev.pause));
}

struct PauseRelease {
    HANDLE pause;
    DWORD delay;
};

// Resetting the pause event after the delay is what lets a check_stop blocked on that event
// return.
DWORD WINAPI release_pause_later(void* arg) {
    auto* p = static_cast<PauseRelease*>(arg);
    Sleep(p->delay);
    ResetEvent(p->pause);
    return 0;
}

TEST(CheckStop, WaitsWhilePausedThenGoesOn) {
    Events ev;
    SetEvent(ev.pause);
    PauseRelease release{ev.pause, 60};
    HANDLE t = CreateThread(nullptr, 0, release_pause_later, &release, 0, nullptr);
    DWORD start = GetTickCount();
    EXPECT_FALSE(check_stop(ev.stop, ev.pause));
    // The pause lasts 60 ms. Asking for at least 40 leaves room for the coarse resolution of
    // GetTickCount.
    EXPECT_GE(GetTickCount() - start, 40u);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

struct Holder {
    CRITICAL_SECTION* cs;
    HANDLE entered;
    HANDLE release;
};

// The thread takes the section and signals entered, so the test knows the lock attempt below must
// contend. It keeps the section until release is signaled.
DWORD WINAPI hold_section(void* arg) {
    auto* h = static_cast<Holder*>(arg);
    EnterCriticalSection(h->cs);
    SetEvent(h->entered);
    WaitForSingleObject(h->release, INFINITE);
    LeaveCriticalSection(h->cs);
    return 0;
}

TEST(AbortableLock, GivesUpOnStopWhileAnotherThreadHoldsTheSection) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    Events ev;
    Holder h{&cs, CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE t = CreateThread(nullptr, 0, hold_section, &h, 0, nullptr);
    WaitForSingleObject(h.entered, INFINITE);
    // Stop is set while the other thread holds the section, so the lock must give up and report
    // stopped instead of blocking forever.
    SetEvent(ev.stop);
    {
        AbortableLock lock(ev.stop, ev.pause, &cs);
        EXPECT_TRUE(lock.stopped);
        EXPECT_FALSE(lock.held());
    }
    // The holder is released and joined first, so the second lock finds the section free and takes
    // it.
    SetEvent(h.release);
    WaitForSingleObject(t, INFINITE);
    ResetEvent(ev.stop);
    {
        AbortableLock lock(ev.stop, ev.pause, &cs);
        EXPECT_FALSE(lock.stopped);
        EXPECT_TRUE(lock.held());
        // Held by this thread: the section is re-entrant for us only.
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    }
    CloseHandle(t);
    CloseHandle(h.entered);
    CloseHandle(h.release);
    DeleteCriticalSection(&cs);
}

}  // namespace
