// The full rebuild of a drive's name index, committed as one step through the
// rebuild's work folder and its commit record (drive_commit.h). KorvexCmd index and
// the engine's indexer thread both rebuild through it, so that a kill at any instant
// leaves the old index or the new one, never files of both.
//
// Steps: take the drive's rebuild lock (held until the DriveRebuild goes), finish or
// remove what an earlier run left (settle_drive_folder), walk the volume into the work
// folder "tmp-rebuild" (name_build.h), add an empty text cache, let the caller add
// more to the work folder (KorvexCmd index builds the name segments there), write the
// commit record naming every file of the work folder (the commit point) and roll it
// forward. A failure before the commit point removes the work folder and leaves the
// drive folder as it was.
#pragma once

#include <windows.h>

#include <cstdint>

#include "index/drives/drive_lock.h"
#include "index/names/name_build.h"

// What rebuild_drive_names did.
enum RebuildResult {
    kRebuildCommitted = 0,   // the new index is the drive's, every file moved in
    kRebuildBusy,            // another process holds the drive's rebuild lock; nothing done
    kRebuildNoLock,          // the rebuild lock cannot be made; nothing done
    kRebuildStuck,           // an earlier commit cannot be finished (a file in use); nothing done
    kRebuildNoWorkFolder,    // the work folder cannot be made; the old index is kept
    kRebuildWalkFailed,      // the walk or a file of it failed, or it was stopped; the old index is kept
    kRebuildNotCommitted,    // the caller's part or the commit record failed; the old index is kept
    kRebuildNotMoved,        // committed, but some files are not moved in yet: readers read
                             // them from the work folder, the next open of the folder finishes
};

struct DriveRebuild {
    // The walk's options; stop_event also ends the caller's part.
    NameBuildOptions options;
    // Called after a successful walk with the work folder, before the commit: more
    // files for the new index (every file it leaves in the folder is committed). False
    // fails the rebuild before its commit point.
    bool (*before_commit)(void* context, const wchar_t* work_folder) = nullptr;
    void* context = nullptr;

    // Results: the lock (held from the start until this object goes), whether a
    // damaged commit record was found and thrown away, the walk's milliseconds, and the
    // system error of the step that failed (ERROR_OPERATION_ABORTED when stopped).
    DriveRunLock lock;
    bool damaged_record = false;
    int64_t walk_ms = 0;
    DWORD error = ERROR_SUCCESS;
};

// Rebuilds the name index of drive_folder; the drive's own handles on its files must
// be closed first. Returns a RebuildResult.
int rebuild_drive_names(const wchar_t* drive_folder, DriveRebuild* rebuild);

// The files of a work folder that its commit moves in: the name files, the text
// cache and every name segment. False when one of the name files is missing.
bool work_folder_files(const wchar_t* work_folder, StringList* names);
