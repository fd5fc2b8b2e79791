// The commit of a drive's rebuilt index: a rebuild replaces the whole name index and
// its name segments in one step that a kill at any instant cannot split.
//
// The new index is written into the work folder "tmp-rebuild" of the drive folder,
// every file under its final name: "file1.idx" to "file5.idx", an empty "file9.dat"
// and the new "file7-%04d.dat". Each is flushed; then the commit record "commit.dat"
// naming them is written (through "tmp-commit.dat" and a replace, so it is either
// whole or absent) and flushed. That is the commit point. Rolling forward then moves
// every named file from the work folder over its final file, deletes every
// "file7-*.dat" and "file8-*.dat" of the drive folder that the record does not name
// (they belong to the old records) and the work folder, and deletes the commit
// record last.
//
// Opening a drive folder to write finishes a commit whose record is present (roll
// forward, settle_drive_folder); a work folder without a record is an interrupted
// rebuild and is deleted (roll back) by the one who holds the drive's rebuild lock
// (drive_lock.h). A reader that finds a record writes nothing: it reads every named
// file from where it is now (committed_file_path), which is the new index either way.
//
// "commit.dat", little-endian:
//   0  4   magic "KXCM"
//   4  4   n, the number of names (1 to kMaxCommitNames)
//   8  ..  n names: 2-byte length in units (1 to 32), then the UTF-16 units
//   .. 4   FNV-1a 32-bit hash of every byte before it
// A record that is shorter, longer or whose hash or any name does not check is
// damaged; it is never rolled forward.
#pragma once

#include "core/buffers.h"

inline constexpr wchar_t kRebuildFolder[] = L"tmp-rebuild";
inline constexpr wchar_t kCommitRecordFile[] = L"commit.dat";
inline constexpr wchar_t kCommitRecordWorkFile[] = L"tmp-commit.dat";
inline constexpr int kMaxCommitNames = 0xFFFF + 16;

// Writes and flushes the commit record of names (file names inside the work folder,
// each flushed here first). False when a file cannot be flushed or the record cannot
// be written; nothing is committed then.
bool write_commit_record(const wchar_t* drive_folder, const StringList& names);
// 1 read into names, 0 no record, -1 damaged or unreadable.
int read_commit_record(const wchar_t* drive_folder, StringList* names);
// Finishes the commit of the record present: true when it is complete (the record
// is gone), false when a file could not be moved (the record stays, a later call
// goes on) or the record is damaged.
bool roll_forward(const wchar_t* drive_folder);
// Deletes the work folder of an interrupted rebuild (no record present).
void roll_back(const wchar_t* drive_folder);

// What settle_drive_folder found.
enum CommitState {
    kCommitNone = 0,      // nothing pending
    kCommitFinished,      // a pending commit was rolled forward
    kCommitRolledBack,    // an interrupted rebuild was removed
    kCommitStuck,         // a commit is pending and could not be finished now
    kCommitDamaged,       // the commit record is damaged (left for the rebuild)
};
// Rolls a pending commit forward; with may_roll_back (the caller holds the drive's
// rebuild lock) removes an interrupted rebuild.
int settle_drive_folder(const wchar_t* drive_folder, bool may_roll_back);

// The path a reader opens for a file of the drive folder: the work folder's copy
// when a commit record names it and it has not been moved yet, else the drive
// folder's own. out holds kPathUnits units. False when the path does not fit.
bool committed_file_path(const wchar_t* drive_folder, const wchar_t* name, wchar_t* out);
// A commit record is present (the new index is committed but not all moved yet).
bool commit_pending(const wchar_t* drive_folder);
// A rebuild's work folder is present.
bool rebuild_folder_present(const wchar_t* drive_folder);
