// Where the time of one search goes: the gram pass's phases in performance-counter
// ticks, and what each phase handled. KorvexCmd search --timing prints them, so that
// a slow query shows whether segments, scoring or document texts cost it.
#pragma once

#include <windows.h>

#include <cstdint>

struct SearchTimes {
    int64_t open_ticks = 0;      // mapping and parsing segments
    int64_t score_ticks = 0;     // scoring units and picking candidates
    int64_t read_ticks = 0;      // reading candidates' texts (content)
    int64_t test_ticks = 0;      // the true-match test over those texts
    int64_t select_ticks = 0;    // ordering, near matches and merging into the results
    int segments = 0;            // segments scored
    int candidates = 0;          // units or documents that may be true matches
    int documents_read = 0;      // content: texts read to confirm them
    int64_t units_read = 0;      // content: their characters
    int confirmed = 0;           // true matches

    void clear() { *this = SearchTimes(); }
};

// Adds the ticks from its creation to its end to one counter.
class PhaseTimer {
public:
    explicit PhaseTimer(int64_t* counter) : counter_(counter) { QueryPerformanceCounter(&start_); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    virtual ~PhaseTimer() {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        *counter_ += now.QuadPart - start_.QuadPart;
    }

private:
    int64_t* counter_;
    LARGE_INTEGER start_;
};

// Milliseconds of a tick count.
inline double phase_ms(int64_t ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(ticks) * 1000.0 / double(frequency.QuadPart);
}
