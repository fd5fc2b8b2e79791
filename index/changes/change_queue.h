// The per-drive change queue: what the watcher saw and the applier has yet to do.
//
// Entry, as held in the DriveIndex's raw queue (ChangeQueue::data):
//   0  4  action (kChange*; the values of the system's FILE_ACTION_* codes)
//   4  2  n = path length in units (1..259)
//   6  2n+2  the full path with its drive letter, and a terminator
// Beside each entry the queue keeps, in ChangeQueue::queued_at, the tick at which the
// change was queued, so that the applier can say how long a change waited.
//
// Timing (queue_change): an addition or the new name of a rename is applied at once,
// unless the applier rests after a round (below); a removal or the old name of a
// rename waits 500 ms, so that the addition that may make it a move arrives first; a
// modification waits 500 ms only when it starts an empty queue, so that a document
// saved several times in a row is refreshed once.
//
// After a round the applier rests as long as the round took, at most
// kAfterApplyDelayMs (ChangeQueue::rest_until): what comes meanwhile waits for the
// next round. A single change after a quiet spell is applied at once; in a burst the
// applier takes at most about half the time, leaving the rest to whoever makes the
// changes, and each round takes what a round's time brought.
//
// The queue and its times are guarded by the drive-list lock of the data root.
#pragma once

#include <cstdint>

#include "core/buffers.h"

class DataRoot;
class DriveIndex;

enum ChangeAction {
    kChangeAdded = 1,
    kChangeRemoved = 2,
    kChangeModified = 3,
    kChangeRenamedOld = 4,
    kChangeRenamedNew = 5,
};

constexpr int kChangeHeadBytes = 6;
constexpr int kChangeQueueGrowStep = 10240;
// A queue buffer larger than this is released once the applier has taken it.
constexpr int kChangeQueueKeepBytes = 20480;
constexpr int64_t kRemovalDelayMs = 500;
constexpr int64_t kModifiedDelayMs = 500;
constexpr int64_t kAfterApplyDelayMs = 1000;

// One listed change; path points into the buffer it was listed from.
struct ChangeEntry {
    int action = 0;
    const wchar_t* path = nullptr;
    int length = 0;
    int64_t queued_at = 0;   // tick when queued (0 when loaded from "wfc.dat")
};

// Bytes an entry of a path of length units takes in the queue.
inline int change_entry_bytes(int length) { return kChangeHeadBytes + 2 * (length + 1); }

// Appends one entry to the raw queue and sets the next-apply time by the timing rules
// (the caller holds the drive-list lock). False for a bad action, an empty path or one
// longer than 259 units, or when the buffer cannot grow.
bool append_change(DriveIndex* drive, int action, const wchar_t* path, int length, int64_t now);

// The queuing rule: the drive of the path's letter must be present, index names and
// have its five files open; paths inside the data root are ignored. Takes the
// drive-list lock. True when queued.
bool queue_change(DataRoot* root, wchar_t letter, int action, const wchar_t* path);

// Moves the whole queue out of the drive (under the drive-list lock, which it takes):
// out gets the raw bytes and times owns nothing afterwards; the drive's queue is left
// empty (its buffer released when larger than kChangeQueueKeepBytes). Returns the
// entry count.
struct TakenChanges {
    ByteBuffer bytes;
    int byte_count = 0;
    GrowArray<int64_t> times{0, 64};
};
int take_changes(DataRoot* root, DriveIndex* drive, TakenChanges* out);

// Lists the entries of raw queue bytes (entries that do not parse end the list).
// times may be null or shorter than the list (missing times read 0).
int list_changes(const uint8_t* bytes, int byte_count, const int64_t* times, int time_count,
                 GrowArray<ChangeEntry>* out);

// Compacts a listed queue in place and returns the new count:
// - consecutive entries of equal action and path (ignoring case) become one (the
//   first, which keeps the earliest time);
// - of the modifications of one path only the last is kept;
// - an addition or modification followed by a removal of the same path, with no
//   rename of any path in between, is dropped (the removal stays): the entry came
//   and went before it was applied. short_lived (optional) gets their count;
// - a rename pair (old A, new B) directly followed by the same pair again is kept once.
int compact_changes(ChangeEntry* entries, int count, int* short_lived = nullptr);

// Queued changes of the drive in entries (under the drive-list lock).
int queued_change_count(DataRoot* root, DriveIndex* drive);
