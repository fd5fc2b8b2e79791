/*
 * Creates the manual-reset event once and closes it on destruction; raise sets it when the count
 * goes from 0 to 1, and lower resets it when the count goes from 1 to 0.
 */
#include "core/counted_hold.h"

CountedHold::~CountedHold() {
    if (event) CloseHandle(event);
    event = nullptr;
}

bool CountedHold::create() {
    if (!event) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event != nullptr;
}

void CountedHold::raise() {
    if (InterlockedIncrement(&count) == 1 && event) SetEvent(event);
}

void CountedHold::lower() {
    for (;;) {
        LONG now = count;
        if (now <= 0) return;
        if (InterlockedCompareExchange(&count, now - 1, now) != now) continue;
        if (now == 1 && event) ResetEvent(event);
        return;
    }
}
