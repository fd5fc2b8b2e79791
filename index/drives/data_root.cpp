/*
 * Chooses and opens the per-machine data root and owns the set of drive records loaded from it.
 * choose_root tries, in order, an explicit folder, the remembered parent, the all-users and
 * current folders, and then fixed drives ordered by free space. It records the winning step in
 * root_source, or the failure details when none wins. open_data_root and open_for_reading allocate
 * the drive set and choose the root under the index lock; only open_data_root writes the running
 * marker and merges volumes. close_data_root undoes this, and the destructor calls it before
 * deleting the locks it takes.
 */
#include "index/drives/data_root.h"

#include <shlobj.h>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"

namespace {

int64_t system_free_space(const wchar_t* folder) {
    ULARGE_INTEGER available{}, total{}, free_total{};
    if (!GetDiskFreeSpaceExW(folder, &available, &total, &free_total)) return -1;
    // The mask keeps the unsigned count non-negative as an int64_t; -1 reports a failed query.
    return int64_t(available.QuadPart & 0x7FFFFFFFFFFFFFFFULL);
}

// The all-users application-data folder, or the injected one.
bool all_users_folder(const DataRoot* root, wchar_t out[kPathUnits]) {
    // An injected folder is taken only when text_copy_n reports its full length, so one that would
    // not fit kPathUnits is refused rather than used cut short.
    if (root->places.all_users_folder.length > 0)
        return text_copy_n(out, kPathUnits, root->places.all_users_folder.c_str()) ==
               root->places.all_users_folder.length;
    out[0] = 0;
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, out)) && out[0];
}

bool current_folder(const DataRoot* root, wchar_t out[kPathUnits]) {
    if (root->places.current_folder.length > 0)
        return text_copy_n(out, kPathUnits, root->places.current_folder.c_str()) ==
               root->places.current_folder.length;
    // GetCurrentDirectoryW returns the size it needs when the buffer is too small, so a result of
    // kPathUnits or more means the folder did not fit.
    DWORD n = GetCurrentDirectoryW(kPathUnits, out);
    return n > 0 && n < DWORD(kPathUnits);
}

bool remembered_file_path(const DataRoot* root, WideString* path) {
    wchar_t folder[kPathUnits];
    return all_users_folder(root, folder) && path->join_path(folder, kRememberedRootFile);
}

// The drive set's array, allocated once for kMaxDrives records.
bool allocate_drive_set(DataRoot* root) {
    // Only the first call allocates; once drives is set, the existing array is kept.
    return root->drives || grow_to_fit(reinterpret_cast<void**>(&root->drives), 0, kMaxDrives, &root->drive_capacity,
                                       0, sizeof(DriveIndex*), true);
}

}  // namespace

DataRoot::DataRoot() {
    InitializeCriticalSection(&index_lock);
    InitializeCriticalSection(&drive_list_lock);
    InitializeCriticalSection(&change_count_lock);
    root_path.set_capacity(kPathUnits);
    if (root_path.data) root_path.data[0] = 0;
    install_index_hooks(&hooks, true);
}

DataRoot::~DataRoot() {
    // Closing runs first because it takes the locks that are deleted below; the loop then destroys
    // any records still counted.
    close_data_root();
    for (int i = 0; i < drive_count; ++i) destroy_drive(drives[i]);
    std::free(drives);
    DeleteCriticalSection(&index_lock);
    DeleteCriticalSection(&drive_list_lock);
    DeleteCriticalSection(&change_count_lock);
}

void DataRoot::note_failure(int code, const wchar_t* path, DWORD error) {
    failure = code;
    failure_error = error;
    // A null path is stored as empty, and any blocker from an earlier failure is cleared so it is
    // not read with this one.
    text_copy_n(failure_path, kPathUnits, path ? path : L"");
    failure_blocker[0] = 0;
}

namespace {

// The real reason a folder could not be created, where the error of the last step
// hides it: a path too long to use, a drive that does not exist (a "path not found"
// otherwise), or a file where one of its folders belongs (blocker names it).
DWORD creation_failure(const wchar_t* folder, DWORD error, wchar_t* blocker) {
    wchar_t full[kPathUnits];
    DWORD n = GetFullPathNameW(folder, kPathUnits, full, nullptr);
    if (n >= DWORD(kPathUnits)) return ERROR_FILENAME_EXCED_RANGE;
    if (n == 0) return error;
    if (is_letter(full[0]) && full[1] == L':') {
        wchar_t drive_root[] = {full[0], L':', L'\\', 0};
        if (GetDriveTypeW(drive_root) == DRIVE_NO_ROOT_DIR) return ERROR_INVALID_DRIVE;
    }
    int start = path_root_length(full);
    int length = text_length(full);
    // Each prefix that ends at a backslash is tested, and the whole path is tested at the
    // terminator. For "C:\a\b\c" where "C:\a" is a file, the walk stops at "C:\a", names it as the
    // blocker and returns ERROR_FILE_EXISTS.
    for (int i = start; i <= length; ++i) {
        if (full[i] != L'\\' && full[i] != 0) continue;
        wchar_t kept = full[i];
        full[i] = 0;
        DWORD attributes = GetFileAttributesW(full);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            text_copy_n(blocker, kPathUnits, full);
            return ERROR_FILE_EXISTS;
        }
        full[i] = kept;
        if (attributes == INVALID_FILE_ATTRIBUTES) break;  // missing from here on: the error stands
    }
    return error;
}

}  // namespace

int64_t DataRoot::free_space(const wchar_t* folder) const {
    return places.free_space ? places.free_space(folder) : system_free_space(folder);
}

// Takes folder (absolute after this) as the root when it exists as a folder or can
// be created with every missing parent.
bool DataRoot::use_root(const wchar_t* folder) {
    if (!root_path.data) return false;
    wchar_t full[kPathUnits];
    DWORD n = GetFullPathNameW(folder, kPathUnits, full, nullptr);
    if (n == 0 || n >= DWORD(kPathUnits)) {
        // A nonzero n here means too long; setting the error lets choose_root, which reads
        // GetLastError after a failed use_root, report it.
        if (n) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // A trailing backslash would double up in every path built on the root.
    while (n > 3 && full[n - 1] == L'\\') full[--n] = 0;
    if (!is_folder(full)) {
        if (places.existing_only) return false;
        // The error of the step that failed stays for the caller to report.
        if (!create_folder_tree(full, open_access_security())) return false;
        if (!is_folder(full)) return false;
    }
    text_copy_n(root_path.data, kPathUnits, full);
    return true;
}

bool DataRoot::choose_root() {
    if (!root_path.data) return false;
    // Everything from an earlier choice is cleared first, so a failed call leaves no stale root,
    // source or remembered parent.
    root_path.data[0] = 0;
    root_source = 0;
    unusable_remembered.clear();
    // An explicit folder ends the search either way: the remembered list, the system folders and
    // the drives are not tried, and nothing is remembered.
    if (places.root_folder.length > 0) {
        if (use_root(places.root_folder.c_str())) {
            root_source = 1;
            return true;
        }
        if (places.existing_only) {
            note_failure(kFailRootMissing, places.root_folder.c_str(), 0);
            return false;
        }
        // The error is read before note_failure, so the failed creation step's error survives;
        // creation_failure then swaps in a clearer cause when it finds one.
        DWORD error = GetLastError();
        note_failure(kFailNoRoot, places.root_folder.c_str(), 0);
        failure_error = creation_failure(places.root_folder.c_str(), error, failure_blocker);
        return false;
    }

    WideString remembered;
    bool have_list = remembered_file_path(this, &remembered);
    WideString candidate;
    WideString parent;
    WideString first_looked_at;
    if (have_list && read_remembered_parent(remembered.c_str(), &parent)) {
        // first_looked_at keeps the first candidate path, which becomes failure_path when
        // existing_only finds no root.
        if (candidate.join_path(parent.c_str(), kDataRootFolderName)) first_looked_at.assign(candidate.c_str());
        if (candidate.length > 0 && use_root(candidate.c_str())) {
            root_source = 2;
            return true;
        }
        // This tells the caller that a remembered parent existed but could not serve; the search
        // goes on.
        unusable_remembered.assign(parent.c_str());
    }

    wchar_t folders[2][kPathUnits];
    bool have[2] = {all_users_folder(this, folders[0]), current_folder(this, folders[1])};
    for (int i = 0; i < 2 && root_source == 0; ++i) {
        if (!have[i] || !candidate.join_path(folders[i], kDataRootFolderName)) continue;
        if (first_looked_at.length == 0) first_looked_at.assign(candidate.c_str());
        // The loop stops at the first folder taken, and each folder needs kRootMinimumFreeBytes
        // available; a free-space result of -1 fails this test.
        if (free_space(folders[i]) >= kRootMinimumFreeBytes && use_root(candidate.c_str())) root_source = 3;
    }
    if (root_source == 0) {
        RootDriveCandidate roots[26];
        // As a last resort, each qualifying fixed drive, most free space first, is tried with a
        // root folder at its drive root.
        int count = list_root_drives(this, roots);
        order_root_drives(roots, count);
        for (int i = 0; i < count && root_source == 0; ++i) {
            wchar_t folder[] = {roots[i].letter, L':', L'\\', 0};
            if (candidate.join_path(folder, kDataRootFolderName) && use_root(candidate.c_str())) root_source = 4;
        }
    }
    if (root_source == 0) {
        if (places.existing_only)
            note_failure(kFailRootMissing, first_looked_at.c_str(), 0);
        else
            note_failure(kFailNoRoot, nullptr, 0);
        return false;
    }
    // Remember the parent of the root (with its trailing backslash) for next time.
    if (have_list && !places.existing_only) {
        StringList lines;
        // The parent's length plus one unit, so the backslash after the parent is kept in the
        // remembered line.
        int parent_length = path_folder_length(root()) + 1;
        if (lines.append(root(), parent_length)) {
            // Failures while writing the list are ignored; choose_root still returns true.
            create_folder_tree(remembered.c_str(), open_access_security(), true);
            write_text_list(remembered.c_str(), &lines);
        }
    }
    return true;
}

bool DataRoot::write_running_marker() {
    WideString marker;
    if (!marker.join_path(root(), kRunningMarkerFile)) return false;
    // Presence is tested before the open below creates the marker, so clean_start reflects how the
    // previous session ended.
    clean_start = !path_exists(marker.c_str());
    unclean = !clean_start;
    FileHandle file;
    if (!file.open(open_access_security(), marker.c_str(), FileHandle::kReadWrite, true)) {
        note_failure(kFailRunningMarker, marker.c_str(), GetLastError());
        return false;
    }
    // close_data_root deletes the marker only when this flag shows that this session wrote it.
    marker_written_ = true;
    return true;
}

bool DataRoot::open_for_reading() {
    ScopedLock lock(&index_lock);
    install_index_hooks(&hooks, false);
    if (!allocate_drive_set(this)) return false;
    closed_ = false;
    reading_ = true;
    if (!choose_root()) return false;
    load_drive_folders();
    return true;
}

bool DataRoot::open_data_root(const wchar_t* letters) {
    ScopedLock lock(&index_lock);
    if (!allocate_drive_set(this)) return false;
    closed_ = false;
    reading_ = false;
    if (!choose_root() || !write_running_marker()) return false;
    load_drive_folders();
    VolumeList volumes;
    if (!letters) {
        if (!list_volumes(&volumes, 0)) {
            note_failure(kFailVolumeList, nullptr, GetLastError());
            return false;
        }
        merge_volumes(&volumes);
        return true;
    }
    // Each letter is listed and merged in turn; a failure returns at once, leaving the letters
    // before it already merged.
    for (const wchar_t* l = letters; *l; ++l) {
        if (!list_volumes(&volumes, *l)) {
            note_failure(kFailVolumeList, nullptr, GetLastError());
            return false;
        }
        merge_volumes(&volumes);
    }
    return true;
}

void DataRoot::close_data_root() {
    // closed_ is set before the lock is taken, so a second call, such as the destructor's after an
    // explicit close, returns at once.
    if (closed_) return;
    closed_ = true;
    ScopedLock lock(&index_lock);
    for (int i = 0; i < drive_count; ++i) {
        DriveIndex* drive = drives[i];
        if (hooks.save_queue) hooks.save_queue(this, drive);
        if (hooks.flush_caches) hooks.flush_caches(this, drive);
        destroy_drive(drive);
        drives[i] = nullptr;
    }
    {
        // The count is reset under the drive-list lock, taken inside the index lock as the lock
        // order allows.
        ScopedLock list_lock(&drive_list_lock);
        drive_count = 0;
    }
    if (marker_written_) {
        WideString marker;
        if (marker.join_path(root(), kRunningMarkerFile)) DeleteFileW(marker.c_str());
        marker_written_ = false;
    }
    if (root_path.data) root_path.data[0] = 0;
}

int DataRoot::find_drive(wchar_t letter) const {
    // Letters compare in upper case, so 'c' finds a record of 'C'; a zero letter finds nothing.
    wchar_t wanted = to_upper_ascii(letter);
    if (wanted == 0) return -1;
    for (int i = 0; i < drive_count; ++i)
        if (to_upper_ascii(drives[i]->volume.letter) == wanted) return i;
    return -1;
}

int DataRoot::find_drive_by_volume(const wchar_t* guid_name) const {
    if (!guid_name || !guid_name[0]) return -1;
    for (int i = 0; i < drive_count; ++i)
        if (text_compare_nocase(drives[i]->volume.guid_name, guid_name) == 0) return i;
    return -1;
}

void DataRoot::attach_drive(DriveIndex* drive) {
    drive->hooks = &hooks;
    if (!drive->segments && drive->has_folder() && hooks.load_segments) hooks.load_segments(drive);
}

bool DataRoot::append_drive(DriveIndex* drive) {
    // The record is attached before the capacity check, so it holds the root's hooks even when
    // false comes back.
    attach_drive(drive);
    if (!allocate_drive_set(this)) return false;
    if (!drives || drive_count >= kMaxDrives || drive_count >= drive_capacity) return false;
    ScopedLock list_lock(&drive_list_lock);
    // The slot is filled before the count grows, both under the drive-list lock, so the count
    // never covers an empty slot.
    drives[drive_count] = drive;
    ++drive_count;
    return true;
}

void DataRoot::destroy_drive(DriveIndex* drive) {
    if (!drive) return;
    if (hooks.close_watcher) hooks.close_watcher(this, drive);
    close_drive_files(drive);
    if (hooks.free_caches) hooks.free_caches(this, drive);
    if (hooks.free_segments) hooks.free_segments(drive);
    delete drive;
}

void order_root_drives(RootDriveCandidate* drives, int count) {
    // Insertion sort: stable, and there are at most 26 drives.
    for (int i = 1; i < count; ++i) {
        RootDriveCandidate moving = drives[i];
        int j = i;
        // The strict < stops at an equal count, so equal drives keep their list order; free counts
        // 5, 9, 5 become 9, 5, 5, with the first 5 ahead.
        while (j > 0 && drives[j - 1].free_bytes < moving.free_bytes) {
            drives[j] = drives[j - 1];
            --j;
        }
        drives[j] = moving;
    }
}

int list_root_drives(const DataRoot* root, RootDriveCandidate out[26]) {
    // The buffer is one unit longer and zeroed, so the double-terminated list always ends. A
    // result above kPathUnits means the strings did not fit.
    wchar_t roots[kPathUnits + 1] = {};
    DWORD n = GetLogicalDriveStringsW(kPathUnits, roots);
    if (n == 0 || n > DWORD(kPathUnits)) return 0;
    int count = 0;
    for (const wchar_t* r = roots; *r && count < 26; r += text_length(r) + 1) {
        if (GetDriveTypeW(r) != DRIVE_FIXED) continue;
        wchar_t device[8] = {L'\\', L'\\', L'.', L'\\', r[0], L':', 0};
        int bus = -1;
        // A failed bus query leaves bus at -1, and volume_kind judges the drive on that value.
        if (query_bus_type(device, &bus) != 0) bus = -1;
        if (volume_kind(DRIVE_FIXED, bus) != 1) continue;
        out[count].letter = to_upper_ascii(r[0]);
        out[count].free_bytes = root->free_space(r);
        ++count;
    }
    return count;
}

bool read_remembered_parent(const wchar_t* list_path, WideString* parent) {
    StringList lines;
    if (!read_text_list(list_path, &lines, kListEveryLineComments)) return false;
    for (int i = 0; i < lines.count; ++i) {
        const wchar_t* line = lines.at(i);
        // Empty lines and lines beginning with ';' are skipped; the first other line is the
        // parent, and a failed assign returns false.
        if (line && line[0] && line[0] != L';') return parent->assign(line);
    }
    return false;
}
