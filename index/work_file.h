// The replace protocol of every index file that is rewritten as a whole.
//
// The new content is written completely under a work name in the same folder
// ("tmp-sig.dat", "file1.idx.tmp", "tmp-file2.idx" ...), the writer's handle is
// closed, and only then the work file takes the final name, replacing the old file.
// A failure before that leaves the old file as it was and deletes the work file: the
// WorkFile owns the work file until commit() and deletes it when destroyed without
// a successful commit.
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
    // Writes all bytes at the current position; false on a short write.
    bool write(const void* data, int length);
    // Flushes and closes the work file and lets it replace the final file. False (and
    // the work file deleted, the final file untouched) when any step fails.
    bool commit();
    // Closes and deletes the work file unless it was committed.
    void discard();

private:
    bool committed_ = false;
};
