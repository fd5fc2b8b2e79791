// Work over a long listing shared with a second thread, and the sort of one.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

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

// Sorts items[0, count) by less: two halves side by side when splits(count), then
// merged. The items must be unique under less (the merge is not stable).
template <class T, class Less>
void split_sort(T* items, int count, Less less) {
    int half = splits(count) ? count / 2 : count;
    split_work(count, [&](int first, int end) {
        std::sort(items + first, items + end, less);
        return true;
    });
    if (half < count) std::inplace_merge(items, items + half, items + count, less);
}

// Puts rows in the order sorted keys give, in place, cycle by cycle (a copy of every
// row would touch megabytes of fresh memory): place i takes the row that from(i) (a
// reference to the key's row number) names; each is set to its own place as it is
// done.
template <class Row, class From>
void put_in_order(Row* rows, int count, From from) {
    for (int i = 0; i < count; ++i) {
        if (from(i) == uint32_t(i)) continue;
        Row first = rows[i];
        int at = i;
        for (;;) {
            int source = int(from(at));
            from(at) = uint32_t(at);
            if (source == i) {
                rows[at] = first;
                break;
            }
            rows[at] = rows[source];
            at = source;
        }
    }
}
