// Counted hold events: while a hold is raised (by anyone), the indexer or the change
// applier takes no new work and long operations waiting for the index lock give way.
// Raising increments the counter and sets the event when it becomes 1; lowering
// decrements it and resets the event when it becomes 0. The counter changes only
// through interlocked operations, so any thread may raise and lower.
#pragma once

#include <windows.h>

class CountedHold {
public:
    HANDLE event = nullptr;   // manual-reset, set while the count is above 0
    volatile LONG count = 0;

    CountedHold() = default;
    CountedHold(const CountedHold&) = delete;
    CountedHold& operator=(const CountedHold&) = delete;
    virtual ~CountedHold();

    // Creates the event (not signalled). False when it cannot be created.
    bool create();
    void raise();
    // Lowering below 0 is ignored (the count stays 0).
    void lower();
    bool held() const { return count > 0; }
};
