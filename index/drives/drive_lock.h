// The rebuild lock of one drive folder: a named mutex per data root and drive, held
// by the process that rebuilds the drive's index for the whole run. A second rebuild
// of the same drive learns at once that the drive is taken; a reader learns that a
// rebuild is running (it then answers from the committed files and says so).
//
// The mutex name is "Local\KorvexIndexLock-" and the FNV-1a hash (16 hex digits) of
// the drive folder's full path in upper case, so that any path length fits.
#pragma once

#include <windows.h>

class DriveRunLock {
public:
    DriveRunLock() = default;
    DriveRunLock(const DriveRunLock&) = delete;
    DriveRunLock& operator=(const DriveRunLock&) = delete;
    virtual ~DriveRunLock() { release(); }

    // 1 taken (also when a killed holder left it), 0 another process holds it, -1
    // the mutex cannot be made.
    int acquire(const wchar_t* drive_folder);
    void release();
    bool held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// Another process holds the drive folder's rebuild lock right now.
bool drive_rebuild_running(const wchar_t* drive_folder);
