// Lock guards and the stop/pause rule of every worker loop.
#pragma once

#include <windows.h>

// True as soon as the stop event is signalled; false as soon as the pause event is
// absent or not signalled; while paused (and not stopped) sleeps 1 ms and looks again.
bool check_stop(HANDLE stop_event, HANDLE pause_event);

// Enters a critical section for its lifetime (a null section is ignored).
class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION* section);
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    virtual ~ScopedLock();

private:
    CRITICAL_SECTION* section_;
};

// Takes a critical section unless a stop is requested first, so that a worker asked
// to stop is never stuck behind a lock held elsewhere. Check `stopped` after
// construction: when set, the section was not taken and the worker must end.
class AbortableLock {
public:
    bool stopped = false;

    AbortableLock(HANDLE stop_event, HANDLE pause_event, CRITICAL_SECTION* section);
    AbortableLock(const AbortableLock&) = delete;
    AbortableLock& operator=(const AbortableLock&) = delete;
    virtual ~AbortableLock();

    bool held() const { return held_ != nullptr || (!stopped && null_section_); }

private:
    CRITICAL_SECTION* held_ = nullptr;
    bool null_section_ = false;
};
