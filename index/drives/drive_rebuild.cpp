// The one-step rebuild of a drive's name index (drive_rebuild.h).
#include "index/drives/drive_rebuild.h"

#include <initializer_list>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "index/drive_files.h"
#include "index/drives/drive_commit.h"

namespace {

// Joins folder and name, and rejects any result of kPathUnits units or more.
bool file_in(const wchar_t* folder, const wchar_t* name, WideString* out) {
    return out->join_path(folder, name) && out->length < kPathUnits;
}

// The text cache of the new index: its records point into none yet, so it is the
// empty cache (a 4-byte header of 0) unless the caller's part made one.
bool add_empty_text_cache(const wchar_t* work) {
    WideString path;
    if (!file_in(work, kTextCacheFile, &path)) return false;
    // An existing file is kept. The caller's before_commit step runs first and may have written a
    // real cache.
    if (path_exists(path.c_str())) return true;
    FileHandle file;
    static const uint8_t kEmptyHeader[4] = {0, 0, 0, 0};
    return file.open(open_access_security(), path.c_str(), FileHandle::kReadWrite) &&
           file_write_at(file.handle, 0, kEmptyHeader, 4);
}

// Records why the rebuild failed, removes the work folder through roll_back and passes result
// through.
int failed(DriveRebuild* rebuild, const wchar_t* drive_folder, int result, DWORD error) {
    // A step that failed without setting a last error still reports a nonzero code.
    rebuild->error = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    // When the stop event is set, the failure is reported as a stop, whatever the step's own error
    // was.
    if (rebuild->options.stop_event && WaitForSingleObject(rebuild->options.stop_event, 0) == WAIT_OBJECT_0)
        rebuild->error = ERROR_OPERATION_ABORTED;
    roll_back(drive_folder);
    return result;
}

}  // namespace

bool work_folder_files(const wchar_t* work, StringList* names) {
    // All six fixed files must exist in the work folder. One missing file fails the listing, and
    // the commit record is then never written.
    for (const wchar_t* name :
         {kBucketsFile, kRecordTableFile, kNameStoreFile, kHashIndexFile, kChildrenIndexFile, kTextCacheFile}) {
        WideString path;
        if (!file_in(work, name, &path) || !path_exists(path.c_str()) || !names->append(name)) return false;
    }
    WideString pattern;
    if (!pattern.join_path(work, kNameSegmentPattern)) return false;
    // Name segments are optional, and any that match the pattern are added after the fixed files.
    list_folder(pattern.c_str(), names, false, true, false);
    return true;
}

int rebuild_drive_names(const wchar_t* drive_folder, DriveRebuild* rebuild) {
    rebuild->error = ERROR_SUCCESS;
    // The lock stays in rebuild->lock on every return path and is released only when the
    // DriveRebuild is destroyed.
    int taken = rebuild->lock.acquire(drive_folder);
    if (taken == 0) return kRebuildBusy;
    if (taken < 0) {
        rebuild->error = GetLastError();
        return kRebuildNoLock;
    }
    // Settling happens under the lock, so no other rebuild can change the folder while an earlier
    // commit is finished or undone.
    int settled = settle_drive_folder(drive_folder, true);
    if (settled == kCommitStuck) return kRebuildStuck;
    if (settled == kCommitDamaged) {
        // Nothing can be trusted to move in; the rebuild replaces every file anyway.
        rebuild->damaged_record = true;
        WideString record;
        // The damaged record is deleted before roll_back, so the work folder is cleared and the
        // walk below starts from an empty folder.
        if (file_in(drive_folder, kCommitRecordFile, &record)) DeleteFileW(record.c_str());
        roll_back(drive_folder);
    }
    WideString work;
    if (!file_in(drive_folder, kRebuildFolder, &work) || !create_folder_tree(work.c_str(), open_access_security())) {
        rebuild->error = GetLastError();
        return kRebuildNoWorkFolder;
    }

    int64_t start = tick64();
    bool walked = build_name_index(rebuild->options, work.c_str());
    // The last error is read right after the walk, before tick64 can overwrite it.
    DWORD error = GetLastError();
    rebuild->walk_ms = tick64() - start;
    if (!walked) return failed(rebuild, drive_folder, kRebuildWalkFailed, error);

    StringList names(64);
    // Short-circuit order: the caller's part first, then the empty cache only if the caller made
    // none, then the file list that the commit record will name.
    bool staged = (!rebuild->before_commit || rebuild->before_commit(rebuild->context, work.c_str())) &&
                  add_empty_text_cache(work.c_str()) && work_folder_files(work.c_str(), &names);
    error = GetLastError();
    // The commit point: from here on the new index is the drive's.
    if (!staged || !write_commit_record(drive_folder, names)) {
        if (staged) error = GetLastError();
        return failed(rebuild, drive_folder, kRebuildNotCommitted, error);
    }
    // The commit record already exists at this point, so a failure is not rolled back. The work
    // folder stays the index until a later settle moves the files.
    if (!roll_forward(drive_folder)) {
        rebuild->error = GetLastError();
        return kRebuildNotMoved;
    }
    return kRebuildCommitted;
}
