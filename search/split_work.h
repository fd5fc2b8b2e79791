// Work over a long listing shared with a second thread.
#pragma once

#include <windows.h>

// From this many rows on, re-scoring and sorting are shared with a second thread (a
// thread costs a fraction of a millisecond to start, and on a busy machine it may wait
// for a processor longer than a listing of a few thousand rows takes alone; a listing
// of tens of thousands takes tens of milliseconds).
constexpr int kSplitRows = 16384;

int processor_count();

// Whether work over count rows is split in two halves.
inline bool splits(int count) { return count >= kSplitRows && processor_count() >= 2; }

// Runs work(first, end) over [0, count): the second half on a thread of its own when
// splits(count) (when no thread can be had, all here). True when both halves succeeded.
template <class Work>
bool split_work(int count, Work work) {
    if (!splits(count)) return work(0, count);
    struct Half {
        Work* work;
        int first, end;
        bool ok;
        static DWORD WINAPI main(void* self) {
            auto* h = static_cast<Half*>(self);
            h->ok = (*h->work)(h->first, h->end);
            return 0;
        }
    };
    Half second{&work, count / 2, count, false};
    HANDLE thread = CreateThread(nullptr, 256 * 1024, Half::main, &second, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return work(0, count);
    bool ok = work(0, count / 2);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return ok && second.ok;
}
