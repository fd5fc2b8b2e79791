// The names some folders hold at one moment, listed once for a round of the applier
// that adds many entries to one folder.
//
// In a burst most additions name files that are already deleted again, and asking
// the file system for a name that is not there can cost a search of the whole folder
// (a system that folds letter case itself looks at every entry). One listing of the
// folder answers every such addition of the round: an entry the listing lacks was
// gone when the listing was made, after its notification came, so its addition is
// settled without asking the disk again.
#pragma once

#include <cstdint>

#include "core/buffers.h"

struct ChangeEntry;

// Folders with at least this many additions in one round are listed.
constexpr int kSnapshotMinAdditions = 32;

class FolderSnapshots {
public:
    // Lists every folder that at least min_additions additions of the entries have
    // as their parent (outside any lock). A folder that cannot be listed is not
    // listed: its additions ask the disk one by one.
    void take(const ChangeEntry* entries, int count, int min_additions = kSnapshotMinAdditions);
    // 1 when the listing of path's folder holds its name, 0 when it does not, -1 when
    // the folder was not listed.
    int holds(const wchar_t* path, int length) const;

private:
    struct Folder {
        uint64_t key;
        int first;   // its names in names[first, end)
        int end;
    };
    GrowArray<Folder> folders_{0, 8};
    GrowArray<uint64_t> names_{0, 1024};
};
