// The replace protocol of every index file that is rewritten as a whole.
//
// The new content is written completely under a work name in the same folder
// ("tmp-sig.dat", "file1.idx.tmp", "tmp-file2.idx" ...; index/drive_files.h), flushed
// to the disk and closed, and only then does the work file take the final name in
// one replacing rename. A failure at any step (create, write, flush, rename) leaves
// the old file as it was and deletes the work file: the WorkFile owns the work file
// until it is committed and deletes it when destroyed without a commit. The flush
// comes before the rename so that a crash right after it cannot leave an empty or
// torn final file behind a new name.
//
// Files that only make sense together (the five files of a name index) are replaced
// as one set by commit_work_files: the first file of the set is the one whose
// absence makes the set read as "not built", so a crash half way leaves a set that
// is rebuilt rather than one that mixes old and new files.
#pragma once

#include <windows.h>

#include "core/buffers.h"
#include "core/files.h"

class WorkFile {
public:
    FileHandle file;       // open read/write while writing
    WideString work_path;
    WideString final_path;

    WorkFile() = default;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    virtual ~WorkFile() { discard(); }

    // Creates folder\work_name anew (open access rights, read sharing) for the final
    // file folder\final_name. False when a path is too long or the file cannot be
    // created.
    bool create(const wchar_t* folder, const wchar_t* work_name, const wchar_t* final_name);
    // The same with full paths (a work file beside a final file named by its path).
    bool create_at(const wchar_t* work, const wchar_t* final);
    // Writes all bytes at the current position; false on a short write.
    bool write(const void* data, int length);
    // Opens the work file again after it was closed (read/write, never created).
    bool reopen();
    // Flushes the work file to the disk and closes it; it keeps its work name. A
    // second call does nothing.
    bool finish();
    // finish(), then the work file replaces the final file. False (the work file
    // deleted, the final file untouched) when any step fails.
    bool commit();
    // Closes and deletes the work file unless it was committed.
    void discard();
    // Marks a work file whose rename was done by commit_work_files.
    void committed() { committed_ = true; }

private:
    bool committed_ = false;
    bool finished_ = false;
};

// Replaces the final files of count work files as one set: every work file is
// finished, every existing final file is moved aside to "bk-<final name>", the work
// files take their final names (the first one last) and the moved-aside files are
// deleted. When a step fails, the files already moved get their old content back,
// every work file is deleted and false is returned.
bool commit_work_files(WorkFile* const* files, int count);
