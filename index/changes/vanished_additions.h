// Lost notifications found out: the additions the applier found already gone.
//
// In a burst a file is often created and deleted again before its addition is
// applied; the addition then finds nothing on disk and its removal follows in the
// queue. That is normal and settles quietly. But a system may also drop
// notifications without reporting an overflow (a full queue below the watcher that
// says nothing): the removal never comes, and with it whatever else was lost in the
// same moment (deletions of indexed files, renames of folders). So every addition
// that found nothing is remembered here until a removal or rename of its path (or a
// rename of a folder above it) explains it. When the queue has been empty for a
// while and an addition is still unexplained, and its folder is still on disk or
// still in the index, the drive has lost changes: the applier pushes the drive's root
// onto the urgent crawl stack, as for an overflow, and the crawl repairs the index.
//
// Paths are those of the queue (full disk paths); letters compare folded. All of it
// runs under the index lock, on the applier thread.
#pragma once

#include <cstdint>

class DriveIndex;

// How long an unexplained addition may wait for its removal once the queue is empty:
// the removal may still be on its way through the system.
constexpr int64_t kVanishedGraceMs = 3000;
// More unexplained additions than this are not kept one by one: the drive counts as
// having lost changes.
constexpr int kMaxVanished = 200000;

// An addition found its path gone at tick now.
void note_vanished(DriveIndex* drive, const wchar_t* path, int64_t now);
// A removal or the old name of a rename of path: the addition of that path, if one
// waits, is explained. True when one waited.
bool explain_vanished(DriveIndex* drive, const wchar_t* path);
// The old name of a folder's rename: every waiting addition below the folder is
// explained, and the count returned (those entries now live under the new name, and
// the index may lack them).
int explain_vanished_below(DriveIndex* drive, const wchar_t* folder);
// Judges the additions that waited at least grace_ms (call it when the queue is
// empty; it looks at most four times a grace): one whose folder is still on disk
// or still has a record was lost with its removal. Judged entries are dropped; the
// judging stops at the first lost one. Returns 1 when changes were lost (an overfull
// table also tells so), else 0.
int judge_vanished(DriveIndex* drive, int64_t now, int64_t grace_ms = kVanishedGraceMs);
// Additions still waiting.
int vanished_count(const DriveIndex* drive);
// Forgets every waiting addition (an urgent crawl of the whole drive is on its way).
void forget_vanished(DriveIndex* drive);
