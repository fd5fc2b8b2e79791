/*
 * Implements the WorkFile cycle: create or create_at opens a fresh work file, write appends to it,
 * finish flushes and closes it, and commit renames it over the final file. discard deletes the
 * work file unless committed_ is set. commit_work_files finishes a set of files, moves the
 * existing final files aside to backups and renames the work files in, with index 0 last. On
 * failure, undo_set restores the backups.
 */
#include "index/work_file.h"

#include "index/drive_files.h"

bool WorkFile::create(const wchar_t* folder, const wchar_t* work_name, const wchar_t* final_name) {
    WideString work, final;
    return work.join_path(folder, work_name) && final.join_path(folder, final_name) &&
           create_at(work.c_str(), final.c_str());
}

bool WorkFile::create_at(const wchar_t* work, const wchar_t* final) {
    // discard() runs while committed_ still holds its old value, so a work file already committed
    // is not deleted; the flags are reset only afterwards.
    discard();
    committed_ = finished_ = false;
    if (!work_path.assign(work) || !final_path.assign(final)) return false;
    return file.open(open_access_security(), work_path.c_str(), FileHandle::kReadWrite, true);
}

bool WorkFile::write(const void* data, int length) {
    if (!file.is_open() || length < 0) return false;
    return length == 0 || file_write(file.handle, data, length) == length;
}

bool WorkFile::reopen() {
    file.close();
    finished_ = false;
    return work_path.length > 0 &&
           file.open(open_access_security(), work_path.c_str(), FileHandle::kReadWrite, false, true);
}

bool WorkFile::finish() {
    if (finished_) return true;
    // A work file closed earlier is reopened, so it can still be flushed before the rename.
    if (!file.is_open() && !reopen()) return false;
    finished_ = file_flush(file.handle);
    file.close();
    return finished_;
}

bool WorkFile::commit() {
    // Whichever step fails, the work file is deleted; the final file changes only through a
    // successful replace_file.
    if (!finish() || !replace_file(work_path.c_str(), final_path.c_str())) {
        discard();
        return false;
    }
    committed_ = true;
    return true;
}

void WorkFile::discard() {
    file.close();
    finished_ = false;
    if (!committed_ && work_path.length > 0) DeleteFileW(work_path.c_str());
    work_path.clear();
    final_path.clear();
}

namespace {

// What happened to one file of a set commit, for undoing it.
struct SetMember {
    WideString backup;
    bool moved_aside = false;   // the old final file is at backup
    bool placed = false;        // the work file is at the final name
};

void undo_set(WorkFile* const* files, SetMember* members, int count) {
    for (int i = 0; i < count; ++i) {
        const wchar_t* final = files[i]->final_path.c_str();
        // A moved-aside backup goes back over the final name; if there was no old file, the placed
        // new file is deleted instead.
        if (members[i].moved_aside)
            replace_file(members[i].backup.c_str(), final);
        else if (members[i].placed)
            DeleteFileW(final);
        files[i]->discard();
    }
}

}  // namespace

bool commit_work_files(WorkFile* const* files, int count) {
    constexpr int kMaxSet = 8;
    SetMember members[kMaxSet];
    // members has eight slots, so larger sets fail before anything is touched.
    bool ok = count > 0 && count <= kMaxSet;
    for (int i = 0; ok && i < count; ++i) ok = files[i]->finish();
    for (int i = 0; ok && i < count; ++i) {
        const wchar_t* final = files[i]->final_path.c_str();
        ok = backup_path(final, &members[i].backup);
        if (!ok) break;
        if (replace_file(final, members[i].backup.c_str())) {
            members[i].moved_aside = true;
        } else {
            DWORD error = GetLastError();
            // A final file that cannot be moved is accepted only when it is really absent.
            ok = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && !path_exists(final);
        }
    }
    // The first file goes in last: until then the set reads as not built.
    for (int k = 1; ok && k <= count; ++k) {
        // k runs from 1 to count, so for count 3 the order is 1, 2, 0.
        int i = k % count;
        ok = replace_file(files[i]->work_path.c_str(), files[i]->final_path.c_str());
        members[i].placed = ok;
    }
    if (!ok) {
        undo_set(files, members, count < kMaxSet ? count : kMaxSet);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        files[i]->committed();
        if (members[i].moved_aside) DeleteFileW(members[i].backup.c_str());
    }
    return true;
}
