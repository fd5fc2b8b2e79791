#include "core/locks.h"

bool check_stop(HANDLE stop_event, HANDLE pause_event) {
    // Each question is a round trip to the system, and workers ask often: with both
    // events, one question answers both (the lower index wins when both are set).
    if (stop_event && pause_event) {
        HANDLE events[2] = {stop_event, pause_event};
        for (;;) {
            DWORD which = WaitForMultipleObjects(2, events, FALSE, 0);
            if (which == WAIT_OBJECT_0) return true;
            if (which != WAIT_OBJECT_0 + 1) return false;
            Sleep(1);
        }
    }
    for (;;) {
        if (stop_event && WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0) return true;
        if (!pause_event || WaitForSingleObject(pause_event, 0) != WAIT_OBJECT_0) return false;
        Sleep(1);
    }
}

ScopedLock::ScopedLock(CRITICAL_SECTION* section) : section_(section) {
    if (section_) EnterCriticalSection(section_);
}

ScopedLock::~ScopedLock() {
    if (section_) LeaveCriticalSection(section_);
}

AbortableLock::AbortableLock(HANDLE stop_event, HANDLE pause_event, CRITICAL_SECTION* section) {
    for (;;) {
        if (check_stop(stop_event, pause_event)) {
            stopped = true;
            return;
        }
        if (!section) {
            null_section_ = true;
            return;
        }
        if (TryEnterCriticalSection(section)) {
            held_ = section;
            return;
        }
        // Yield the processor between tries so that the holder can run on one core.
        SwitchToThread();
    }
}

AbortableLock::~AbortableLock() {
    if (held_) LeaveCriticalSection(held_);
}
