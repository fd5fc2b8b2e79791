// The write pace of segment building and merging while a hold event is given: about
// kPostingsPerMs postings per millisecond, so that the background indexer does not
// saturate the disk. Without a hold event it never waits.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/clock.h"
#include "index/words/segment_build.h"

class PostingPace {
public:
    explicit PostingPace(HANDLE hold) : on_(hold != nullptr), start_(tick64()) {}
    void wrote(int64_t postings) {
        if (!on_) return;
        written_ += postings;
        if (written_ - checked_ < kEvery) return;
        checked_ = written_;
        int64_t due = written_ / kPostingsPerMs;
        int64_t spent = tick64() - start_;
        if (spent < due) Sleep(DWORD(due - spent));
    }

private:
    static constexpr int64_t kEvery = 4096;   // postings between two looks at the clock
    bool on_;
    int64_t start_;
    int64_t written_ = 0;
    int64_t checked_ = 0;
};
