/*
 * Gives each drive folder a named mutex so that only one process rebuilds its index at a time.
 * DriveRunLock takes the mutex without waiting and keeps it until release or destruction.
 * drive_rebuild_running lets another process check whether that mutex is busy without taking it.
 * Both derive the mutex name from the same folder hash, so they always meet on the same mutex.
 */
#include "index/drives/drive_lock.h"

#include <cstdint>
#include <cstdio>

#include "core/text.h"

namespace {

bool mutex_name(const wchar_t* drive_folder, wchar_t out[64]) {
    if (!drive_folder || !drive_folder[0]) return false;
    // 64-bit FNV-1a offset basis. Each UTF-16 unit is upper-cased first, so "c:\data" and
    // "C:\DATA" give the same name.
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t* c = drive_folder; *c; ++c) {
        uint16_t unit = uint16_t(to_upper_ascii(*c));
        // Each unit is hashed as two bytes, low then high, with the FNV prime.
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    }
    // 22 fixed characters plus 16 hex digits always fit in the 64-unit buffer.
    return swprintf(out, 64, L"Local\\KorvexIndexLock-%016llx", (unsigned long long)hash) > 0;
}

}  // namespace

int DriveRunLock::acquire(const wchar_t* drive_folder) {
    // Drops any mutex this object already holds, so a second acquire never leaks a handle.
    release();
    wchar_t name[64];
    if (!mutex_name(drive_folder, name)) return -1;
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (!mutex_) return -1;
    // A zero timeout makes a busy lock fail at once. WAIT_ABANDONED means the last holder died
    // without releasing, and the mutex now belongs to this thread.
    DWORD waited = WaitForSingleObject(mutex_, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        held_ = true;
        return 1;
    }
    // When the lock is not taken, the handle is closed so that only a held lock keeps one open.
    CloseHandle(mutex_);
    mutex_ = nullptr;
    return waited == WAIT_TIMEOUT ? 0 : -1;
}

void DriveRunLock::release() {
    // ReleaseMutex is called only when the wait succeeded, because releasing a mutex this thread
    // does not own fails.
    if (held_) ReleaseMutex(mutex_);
    held_ = false;
    if (mutex_) CloseHandle(mutex_);
    mutex_ = nullptr;
}

bool drive_rebuild_running(const wchar_t* drive_folder) {
    wchar_t name[64];
    if (!mutex_name(drive_folder, name)) return false;
    // A missing mutex means no process has created it, so no rebuild is running.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (!mutex) return false;
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
    // Only a timeout counts as busy. A free or abandoned mutex reports false.
    return waited == WAIT_TIMEOUT;
}
