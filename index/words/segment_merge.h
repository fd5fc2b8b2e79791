// Merging word-index segments (name and content alike): two segments of one kind
// become one holding the live documents of both, and a segment whose documents are
// all deleted is dropped. Implemented in segment_merge.cpp.
//
// Choice (merge_step): each registered segment of the kind is a candidate with its
// live units (units - deleted documents) and an estimated live size; the size tiers
// (kMergeTiers, upper limits of live units) are tried in increasing order and the
// two candidates with the fewest live units of the first tier holding two are
// merged, when together they stay below 65,536 live units and 32 MiB. A segment
// with no live document is dropped first, even when it is the only one.
//
// The merged file is written outside the index lock into "tmp-mrg-2.dat" (format
// of segment_format.h: the union of both gram directories, units renumbered in
// record order, dead units left out; a source larger than 1 MiB is read from a
// copy "bk-<name>", a smaller one from memory) and then, under the lock, replaces
// the first segment's file; the second segment's records are retargeted to the
// first segment's number before its file is deleted. Records of dead documents that
// still name either segment are set to 0xFFFF.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/drives/drive_index.h"

inline constexpr int kMergeTierCount = 10;
inline constexpr int kMergeTiers[kMergeTierCount] = {10, 50, 200, 500, 1000, 2000, 5000, 10000, 20000, 60000};
inline constexpr int64_t kMergeUnitLimit = 65536;           // live units of both, exclusive
inline constexpr int64_t kMergeSizeLimit = 0x2000000;        // estimated live bytes of both
inline constexpr int64_t kMergeCopyAbove = 0xFFFFF;          // sources larger than this are copied aside
inline constexpr int kMergeTinyLive = 10;                    // the change applier's max_live

// One merge or drop of the kind; true when one was done. max_live -1 considers
// every segment, else only those with at most max_live live units.
bool merge_step(HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock, bool names, DriveIndex* drive,
                int max_live);
// Merges the segments of two entries of the drive's segment set (or drops one
// without live documents). False when it failed or was stopped: both segments
// stay as they were and the work files are deleted.
bool merge_pair(HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock, DriveIndex* drive,
                int first_entry, int second_entry);
// For each record of the list (every record when null) whose name-segment field
// (names) or content-segment field holds old_number, writes new_number (0xFFFF:
// none). Runs under the index lock. False when a write failed.
bool retarget_records(DriveIndex* drive, bool names, int old_number, int new_number,
                      const GrowArray<int32_t>* records);
// After an unclean end: every live document of every segment whose record is gone,
// deleted, or names another segment (a merge or a rename cut short by the end) is
// marked deleted, so that no record is found twice or through a stale name.
// Returns the documents marked.
int drop_stray_documents(DriveIndex* drive);
