// The folders whose entries a round of the applier changed, so that their own times
// are brought up to date once at the end of the round.
//
// Adding, removing or renaming an entry changes its folder's last-write time, and a
// system may or may not report that as a change of the folder (some report only the
// entry). The round therefore reads the times of each such folder itself, once per
// round however many of its entries changed, and refreshes the folder's record: the
// index then holds what a crawl or a fresh build would find.
#pragma once

#include <cstdint>

#include "core/buffers.h"

class DriveIndex;
struct ChangeEntry;

class RoundFolders {
public:
    // Notes the folder of every entry that adds, removes or renames one (the old and
    // the new folder of a rename); modifications leave their folder's times alone.
    void note(const ChangeEntry* entries, int count);
    // Refreshes the record of each noted folder still on disk from the disk's times
    // (the drive root is left alone: no folder lists it). Runs under the index lock.
    void refresh(DriveIndex* drive);
    int count() const { return folders_.count; }

private:
    bool add(const wchar_t* folder, int length);
    struct Folder {
        uint64_t key;
        int at;       // the path in paths_[at], terminated
    };
    GrowArray<Folder> folders_{0, 16};
    GrowArray<int32_t> slots_{0, 0};
    GrowArray<wchar_t> paths_{0, 0};
};
