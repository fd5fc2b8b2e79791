// Thread and event helpers.
#include "core/threads.h"

void wait_or_kill_thread(HANDLE thread, DWORD milliseconds) {
    if (!thread || thread == INVALID_HANDLE_VALUE) return;
    // A timeout and a failed wait both lead to termination with exit code DWORD(-1).
    if (WaitForSingleObject(thread, milliseconds) != WAIT_OBJECT_0) {
        TerminateThread(thread, DWORD(-1));
        // Termination is asynchronous; give it a moment so the handle closes on an
        // ended thread.
        WaitForSingleObject(thread, 1000);
    }
    // The handle is closed on every path past the null check, so the caller must not use or close
    // it afterwards.
    CloseHandle(thread);
}

bool is_signalled(HANDLE handle, bool fail_counts) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return true;
    switch (WaitForSingleObject(handle, 0)) {
        case WAIT_OBJECT_0:
        // An abandoned mutex also counts as signalled.
        case WAIT_ABANDONED:
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            // A failed wait lands here, and the caller's flag decides.
            return fail_counts;
    }
}

EventScope::EventScope(HANDLE event, bool set) : event_(event), set_(set) {
    if (!event_) return;
    if (set_) {
        SetEvent(event_);
    } else {
        ResetEvent(event_);
    }
}

// This restores the opposite of the constructor's state, whatever state the event held before.
EventScope::~EventScope() {
    if (!event_) return;
    if (set_) {
        ResetEvent(event_);
    } else {
        SetEvent(event_);
    }
}
