// The data root: the one folder per machine that holds every index, and the set of
// drive records loaded from it. Implemented in data_root.cpp (choosing the root,
// opening and closing), drive_folders.cpp (the drive folders and index options)
// and volume_merge.cpp (volumes arriving and going).
//
// The root is a folder "Korvex.dat" under a parent chosen once by free space and
// remembered in "iKorvex\dataroot.txt" under the all-users application-data folder
// (a text list, core/files.h: the first line that is not empty and does not begin
// with ";" is the parent folder, with a trailing backslash). Inside the root:
//   "vorturn.on"   running marker: exists while a session runs; found at start it
//                  means the previous session did not end cleanly
//   "drv-%04d"     one folder per drive (index/drives/drive_index.h), numbered from 0 by the
//                  smallest free number
//
// Locks: the index lock guards the drive set and every drive's index files, pending
// lists, segment set and stage (long holders take it through AbortableLock); the
// drive-list lock guards the drive count while records are added or removed, and
// each drive's change queue and watcher; the change-count lock guards the change
// counters. Order: the index lock may be taken holding nothing; the other two are
// taken only briefly, inside it or alone.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/drives/drive_hooks.h"
#include "index/drives/drive_index.h"
#include "index/drives/pause_handshake.h"
#include "index/drives/volumes.h"

inline constexpr wchar_t kDataRootFolderName[] = L"Korvex.dat";
inline constexpr wchar_t kRememberedRootFile[] = L"iKorvex\\dataroot.txt";
inline constexpr wchar_t kRunningMarkerFile[] = L"vorturn.on";
inline constexpr wchar_t kDriveFolderPattern[] = L"drv-*";

constexpr int kMaxDrives = 100;
constexpr int kMaxFolderNumber = 65535;  // numbers run below this
// Free space the all-users folder or the current folder needs to take the root.
constexpr int64_t kRootMinimumFreeBytes = 0xC0000000LL;

// What went wrong last; a program that shows errors turns these into its own texts.
enum DataRootFailure {
    kFailNone = 0,
    kFailNoRoot,            // no candidate folder exists or can be created
    kFailRunningMarker,     // the root cannot be written (read-only or full)
    kFailVolumeList,        // the mounted volumes cannot be listed
    kFailDriveFolder,       // a drive folder cannot be created
    kFailSignature,         // a drive signature cannot be written
    kFailDriveSetFull,      // 100 drives already
    kFailNotAllowed,        // the drive is present, or has no folder
    kFailRootMissing,       // existing_only: no data root exists (failure_path: the first looked at)
};

enum RejectReason {
    kRejectNoSignature = 0,    // "sig.dat" is missing
    kRejectBadSignature,       // malformed or unreadable
    kRejectDuplicateVolume,    // names the volume of a folder loaded before it
};

// Where the root is looked for. Empty fields mean the system's own places.
struct DataRootPlaces {
    // Use this folder as the root itself (created when missing); the remembered
    // parent is neither read nor written.
    WideString root_folder;
    // Instead of the all-users application-data folder (which holds the remembered
    // parent and is the second candidate).
    WideString all_users_folder;
    // Instead of the process's current directory (third candidate).
    WideString current_folder;
    // Bytes available to the caller on the volume of a folder, -1 when unknown;
    // null: the system's count.
    int64_t (*free_space)(const wchar_t* folder) = nullptr;
    // Take only a root that exists already: nothing is created and nothing is
    // remembered (for programs that only look).
    bool existing_only = false;
};

// One drive that may take the root when nothing else does.
struct RootDriveCandidate {
    wchar_t letter;
    int64_t free_bytes;
};

class DataRoot {
public:
    // Running-marker state.
    bool clean_start = false;   // the marker was absent at start
    bool unclean = false;       // verdict handed to every drive record loaded
    WideBuffer root_path;       // 260 units; empty until chosen
    StringList folder_names{10};
    // The drive set: up to kMaxDrives records.
    DriveIndex** drives = nullptr;
    int drive_count = 0;
    int drive_capacity = 0;

    CRITICAL_SECTION index_lock;
    CRITICAL_SECTION drive_list_lock;
    CRITICAL_SECTION change_count_lock;
    PauseHandshake pause;
    // Installed with the word-index hooks when the root is created; a program adds
    // what lives outside the index library (drive_hooks.h).
    DriveHooks hooks;
    DataRootPlaces places;

    // Failure report of the last operation that failed.
    int failure = kFailNone;
    DWORD failure_error = 0;          // system error code, 0 when none
    wchar_t failure_path[kPathUnits] = {};
    // kFailNoRoot with ERROR_FILE_EXISTS: the file that stands where a folder of the
    // root's path belongs.
    wchar_t failure_blocker[kPathUnits] = {};
    // Names of drive folders that were not loaded because their signature was
    // missing, malformed or named a volume another folder holds; the folders are
    // left as they are (KorvexCmd index repairs a malformed one in place).
    StringList rejected_folders{10};
    // Why each folder of rejected_folders was rejected (a RejectReason), same order.
    GrowArray<int> rejected_reasons{0, 10};
    // Folders with a malformed signature that were given a drive again and a new
    // signature (assign_drive_folder).
    StringList repaired_folders{4};
    // How the root was found: 0 not yet, 1 explicit folder, 2 remembered parent,
    // 3 all-users or current folder, 4 the drive with most free space.
    int root_source = 0;
    // The remembered parent that could not be used, when there was one.
    WideString unusable_remembered;

    DataRoot();
    DataRoot(const DataRoot&) = delete;
    DataRoot& operator=(const DataRoot&) = delete;
    virtual ~DataRoot();

    // Start-up, under the index lock: chooses the root, writes the running marker,
    // loads every drive folder, then lists the mounted volumes and merges them.
    // letters (null: every volume) limits the merge to the volumes of those drive
    // letters. False when no root could be chosen, the root cannot be written or the
    // volumes cannot be listed.
    bool open_data_root(const wchar_t* letters = nullptr);
    // For looking only: chooses the root and loads the drive folders, writes nothing
    // into the root (no marker, no merge, no pending lists or segment reference
    // repairs when drive files are opened). False when no root could be chosen.
    bool open_for_reading();
    // Exit, under the index lock: saves every drive's change queue, flushes its
    // caches and destroys it; deletes the running marker. A second call does nothing.
    void close_data_root();

    // The three candidate steps; on success root_path holds the root.
    bool choose_root();
    // Marker test and creation; sets clean_start and unclean. False when the marker
    // cannot be created.
    bool write_running_marker();
    // Lists "drv-*" into folder_names and loads each folder whose signature reads.
    void load_drive_folders();
    // The smallest free folder number, or -1.
    int next_folder_number() const;

    // Gives the drive a folder (when it has none), creates it and writes the
    // signature, then reloads the segment set.
    bool assign_drive_folder(DriveIndex* drive);
    // Applies the drive's current index options, or with rebuild drops its whole
    // index so that it is built again. Pauses the indexer when the drive is present.
    bool reset_drive_index(DriveIndex* drive, bool rebuild);
    // Deletes the folder of an absent drive and drops its record.
    bool forget_drive(int index);
    // The first drive record of the letter (a-z compared as A-Z), or -1.
    int find_drive(wchar_t letter) const;
    // The first drive record of the volume GUID name (ignoring case), or -1.
    int find_drive_by_volume(const wchar_t* guid_name) const;

    // Matches volumes to drive records by volume GUID name; consumes the list.
    void merge_volumes(VolumeList* list);
    bool volume_arrived(wchar_t letter);
    bool volume_removed(wchar_t letter);

    // Gives a record the root's hooks and, when it has a folder, its segment set.
    void attach_drive(DriveIndex* drive);
    // Attaches a record and appends it to the drive set (under the drive-list lock).
    // False when the set is full.
    bool append_drive(DriveIndex* drive);
    // Closes a record's watcher and files, frees its segments and caches, deletes it.
    void destroy_drive(DriveIndex* drive);
    // Bytes free to the caller at a folder, through places.free_space when set.
    int64_t free_space(const wchar_t* folder) const;

    const wchar_t* root() const { return root_path.data ? root_path.data : L""; }

private:
    bool closed_ = false;
    bool reading_ = false;   // opened by open_for_reading: the records are read-only
    bool marker_written_ = false;

    bool use_root(const wchar_t* folder);
    void note_failure(int code, const wchar_t* path, DWORD error);
    void clear_drive_index(DriveIndex* drive);
    bool reset_under_lock(DriveIndex* drive, bool rebuild);
    bool delete_drive_folder(DriveIndex* drive);
};

// Orders root drive candidates by free space, most first; equal counts keep their
// order (the earlier drive in the logical-drive list first).
void order_root_drives(RootDriveCandidate* drives, int count);
// Fixed drives not on USB or IEEE 1394, in logical-drive order, with their free
// space (through root's free-space function). Returns the count (at most 26).
int list_root_drives(const DataRoot* root, RootDriveCandidate out[26]);
// The first entry of a remembered-root file's text list that is not empty and not a
// comment; false when there is none.
bool read_remembered_parent(const wchar_t* list_path, WideString* parent);
