// Thread and event helpers.
#pragma once

#include <windows.h>

// Waits for the thread; when it has not ended in time it is terminated. Closes the handle.
void wait_or_kill_thread(HANDLE thread, DWORD milliseconds);
// True for a null or invalid handle and for a signalled one; a failed wait counts as
// signalled only with fail_counts.
bool is_signalled(HANDLE handle, bool fail_counts = false);

// Puts an event in a state for its lifetime and restores the opposite state after.
class EventScope {
public:
    EventScope(HANDLE event, bool set);
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
    virtual ~EventScope();

private:
    HANDLE event_;
    bool set_;
};
