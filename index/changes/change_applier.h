// The change applier: turns a drive's queued changes into record updates (name
// maintenance, index/names/name_maintenance.h), indexes the new names at once, and
// runs the urgent crawl that repairs a watcher overflow.
//
// A round of apply_changes takes the whole queue, compacts it (change_queue.h: an
// entry that came and went before the round costs nothing) and applies it in order,
// each change under the index lock:
//   added             add the path (a folder that holds items has them queued); a
//                     path gone again is settled ("gone") and waits for its removal
//                     (vanished_additions.h)
//   modified          refresh the record's size, times and attributes; a path on
//                     disk without a record had its creation lost: it is added and
//                     its folder crawled
//   renamed old + new rename or move the record (both consumed); additions found
//                     gone below the old name send the new folder to the urgent
//                     crawl. An old name not followed by its new name is a removal, a
//                     lone new name an addition; either means the other half was
//                     lost, and the drive is crawled
//   removed           when a later addition (past modifications only) and this
//                     removal are a move into or out of a recycle bin folder
//                     ("X:\$Recycle.Bin\S-...\" or "X:\RECYCLER\S-...\") and the added
//                     file exists, the record is moved and that addition consumed: a
//                     file deleted to the bin stays findable there; otherwise the
//                     record is deleted with its subtree (a path never indexed is
//                     "gone").
// Then the folders whose entries came, went or moved get their own times from the
// disk (round_folders.h). An urgent crawl of the drive's root repairs what the
// watcher lost: after an
// overflow, a lone rename half, or an addition found gone whose removal never came.
// Then, when records wait for a name segment, one is built (the applier and the
// indexer exclude each other per drive through DriveIndex::segment_builders) and the
// small name segments are merged. Then the applier rests as long as the round took
// (at most 1,000 ms; change_queue.h), so that a burst is applied in a few large
// rounds, each with one segment, and leaves time to whoever makes the changes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "index/changes/vanished_additions.h"

class DataRoot;
class DriveIndex;

struct ApplyStats {
    int64_t taken = 0;      // entries taken from the queue
    int64_t applied = 0;    // changes applied (after compaction; a rename pair counts once)
    int64_t gone = 0;       // changes already settled: an addition or change of a path
                            // gone again, a removal of a path never indexed
    int64_t failed = 0;     // changes that could not be applied
    int64_t moved_to_bin = 0;
    int64_t segments = 0;   // name segments built
    int64_t crawled = 0;    // folders of urgent crawls
    int64_t losses = 0;     // times changes were found lost (each sends an urgent crawl)
};

// One applied change, told once its record and name segment are written.
struct AppliedChange {
    int action;             // kChange*; a rename pair and a bin move tell kChangeRenamedNew
    const wchar_t* path;    // the path (the new one of a move)
    const wchar_t* old_path;  // a move's old path, else null
    int64_t queued_at;      // tick when queued, 0 when loaded from "wfc.dat"
    int64_t done_at;        // tick when its record and name segment were written
    bool ok;
    bool gone;              // nothing to do: the path was gone again, or never indexed
};

struct ApplyOptions {
    HANDLE stop_event = nullptr;
    HANDLE hold_event = nullptr;    // the applier hold: the round waits while set
    void (*on_applied)(void* context, const AppliedChange& change) = nullptr;
    void* context = nullptr;
    ApplyStats* stats = nullptr;    // added to
    // How long an addition found gone waits for its removal once the queue is empty
    // (vanished_additions.h); tests shorten it.
    int64_t vanished_grace_ms = kVanishedGraceMs;
};

// True for a path ("X:\..." or a disk path of the drive) inside a recycle bin folder.
bool in_recycle_bin(const DriveIndex* drive, const wchar_t* path);

// One round over the drive's queue (on the applier thread). Returns the changes
// applied, -1 when stopped.
int apply_changes(DataRoot* root, DriveIndex* drive, const ApplyOptions& options);

// Builds the name segments the drive's new records wait for and merges the small
// ones, unless the indexer is building this drive's segments. True when nothing is
// left pending or the work is the indexer's.
bool index_new_names(DataRoot* root, DriveIndex* drive, const ApplyOptions& options);

// One round of the applier thread over every drive: pushes an overflowed watcher's
// root onto its urgent stack, runs a slice of the urgent crawl, and applies each due
// queue. Returns the changes applied and folders crawled (0: nothing to do).
int applier_round(DataRoot* root, const ApplyOptions& options);
// True when no drive has queued changes, an urgent crawl or additions found gone that
// wait for their removal: everything the watchers reported is in the index.
bool changes_settled(DataRoot* root);
// The applier thread's loop until the stop event (required): waits in 1 ms steps while the hold
// event is set, sleeps 1 ms after a round that did nothing.
void run_applier(DataRoot* root, const ApplyOptions& options);
