// The overlapped directory watcher of a drive (change_watcher.h).
#include "index/changes/change_watcher.h"

#include <cstring>
#include <cwchar>

#include "core/buffers.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/changes/change_file.h"
#include "index/changes/change_queue.h"
#include "index/changes/folder_crawl.h"
#include "index/drives/data_root.h"

namespace {

constexpr int kMaxWatchedDrives = 50;
constexpr int kRecordHeadBytes = 12;  // next offset, action, name length

// The folder the drive's watcher lists, ending in "\".
bool watch_folder(const DriveIndex* drive, WideString* out) {
    if (drive->disk_root.length > 0) {
        const wchar_t* r = drive->disk_root.c_str();
        int n = drive->disk_root.length;
        bool slash = r[n - 1] == L'\\';
        if (!out->assign(r, n, 1)) return false;
        if (!slash) {
            out->data[n] = L'\\';
            out->data[n + 1] = 0;
            out->length = n + 1;
        }
        return true;
    }
    wchar_t root[4] = {drive->volume.letter, L':', L'\\', 0};
    return out->assign(root);
}

// Issues the next read into the first half of the buffer (under the drive-list lock).
bool issue_read(WatcherState* w) {
    ResetEvent(w->event);
    std::memset(&w->overlapped, 0, sizeof w->overlapped);
    w->overlapped.hEvent = w->event;
    int half = w->notifications.capacity / 2;
    if (!ReadDirectoryChangesW(w->folder, w->notifications.data, DWORD(half), TRUE, kWatchFilter, nullptr,
                               &w->overlapped, nullptr))
        return false;
    w->read_pending = true;
    return true;
}

void stop_watching(WatcherState* w) {
    if (w->read_pending && w->folder) {
        CancelIoEx(w->folder, &w->overlapped);
        DWORD ignored;
        GetOverlappedResult(w->folder, &w->overlapped, &ignored, TRUE);
    }
    w->read_pending = false;
    if (w->folder && w->folder != INVALID_HANDLE_VALUE) CloseHandle(w->folder);
    w->folder = nullptr;
    if (w->event) CloseHandle(w->event);
    w->event = nullptr;
    w->notifications.set_capacity(0);
    w->watching = false;
}

struct QueueSink {
    DataRoot* root;
    wchar_t letter;
};

void queue_notification(void* context, int action, const wchar_t* path) {
    auto* sink = static_cast<QueueSink*>(context);
    queue_change(sink->root, sink->letter, action, path);
}

}  // namespace

int read_notifications(const unsigned char* buffer, DWORD byte_count, const wchar_t* folder, NotificationSink sink,
                       void* context) {
    int folder_length = text_length(folder);
    int taken = 0;
    DWORD at = 0;
    while (at + kRecordHeadBytes <= byte_count) {
        DWORD next, action, name_bytes;
        std::memcpy(&next, buffer + at, 4);
        std::memcpy(&action, buffer + at + 4, 4);
        std::memcpy(&name_bytes, buffer + at + 8, 4);
        name_bytes &= ~DWORD(1);
        if (name_bytes > byte_count - at - kRecordHeadBytes) break;
        int name_units = int(name_bytes / 2);
        wchar_t path[kPathUnits];
        if (name_units > 0 && folder_length + name_units <= kMaxPathLength && action >= kChangeAdded &&
            action <= kChangeRenamedNew) {
            std::memcpy(path, folder, size_t(folder_length) * 2);
            std::memcpy(path + folder_length, buffer + at + kRecordHeadBytes, name_bytes);
            path[folder_length + name_units] = 0;
            // Only a short-name part ("PROGRA~1") needs the long form: looking every
            // component up for every change would cost more than the change itself.
            if (text_find_char(path + folder_length, L'~')) {
                wchar_t long_form[kPathUnits];
                DWORD n = GetLongPathNameW(path, long_form, kPathUnits);
                if (n > 0 && n < DWORD(kPathUnits)) text_copy(path, long_form);
            }
            sink(context, int(action), path);
            ++taken;
        }
        if (next == 0 || next > byte_count - at) break;
        at += next;
    }
    return taken;
}

bool open_watcher(DataRoot* root, DriveIndex* drive, int buffer_bytes) {
    {
        ScopedLock lock(&root->drive_list_lock);
        WatcherState* w = &drive->watcher;
        if (w->watching) return true;
        if (!drive->present || !drive->volume.letter || !drive->volume.internal || !drive->index_names) return false;
        if (!watch_folder(drive, &w->root)) return false;
        wchar_t device[kPathUnits];
        if (drive->disk_root.length > 0)
            text_copy_n(device, kPathUnits, w->root.c_str());
        else
            swprintf(device, kPathUnits, L"\\\\.\\%ls", w->root.c_str());
        w->folder = CreateFileW(device, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (w->folder == INVALID_HANDLE_VALUE) w->folder = nullptr;
        // Two halves: the system fills the first while the second holds the records
        // being queued.
        int half = buffer_bytes > 0 ? buffer_bytes : kWatchBufferBytes;
        bool buffer = w->notifications.set_capacity(2 * half);
        w->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!w->folder || !buffer || !w->event) {
            stop_watching(w);
            return false;
        }
        w->watching = true;
        w->overflowed = false;
        if (!issue_read(w)) {
            stop_watching(w);
            return false;
        }
    }
    load_queue(root, drive);
    return true;
}

void close_watcher(DataRoot* root, DriveIndex* drive) {
    {
        ScopedLock lock(&root->drive_list_lock);
        stop_watching(&drive->watcher);
        drive->watcher.root.clear();
        drive->changes.free_buffer();
    }
    ScopedLock count_lock(&root->change_count_lock);
    drive->changes.counters.free_all();
}

bool poll_watcher(DataRoot* root, DriveIndex* drive, int* queued) {
    ScopedLock lock(&root->drive_list_lock);
    WatcherState* w = &drive->watcher;
    if (!w->watching) return false;
    DWORD got = 0;
    bool complete = false;
    if (w->read_pending) {
        if (GetOverlappedResult(w->folder, &w->overlapped, &got, FALSE)) {
            complete = true;
        } else {
            DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) return true;
            // ERROR_NOTIFY_ENUM_DIR is the system's own word for an overflow; any
            // other failure also ends the read without telling what changed.
            complete = true;
            got = 0;
        }
        w->read_pending = false;
    }
    int half = w->notifications.capacity / 2;
    if (complete && got > DWORD(half)) got = 0;
    if (complete && got > 0) std::memcpy(w->notifications.data + half, w->notifications.data, got);
    if (complete && got == 0) w->overflowed = true;
    if (!issue_read(w)) {
        stop_watching(w);
        return false;
    }
    if (complete && got > 0) {
        QueueSink sink{root, drive->volume.letter};
        int n = read_notifications(w->notifications.data + half, got, w->root.c_str(), queue_notification, &sink);
        if (queued) *queued += n;
    }
    return true;
}

int poll_watchers(DataRoot* root, DWORD wait_ms) {
    HANDLE events[kMaxWatchedDrives];
    int count = 0;
    {
        ScopedLock lock(&root->drive_list_lock);
        for (int i = 0; i < root->drive_count && count < kMaxWatchedDrives; ++i)
            if (root->drives[i]->watcher.watching) events[count++] = root->drives[i]->watcher.event;
    }
    if (count == 0) {
        SleepEx(wait_ms, TRUE);
        return 0;
    }
    WaitForMultipleObjectsEx(DWORD(count), events, FALSE, wait_ms, TRUE);
    int watched = 0;
    int queued = 0;
    for (int i = 0;; ++i) {
        DriveIndex* drive = nullptr;
        {
            ScopedLock lock(&root->drive_list_lock);
            if (i >= root->drive_count) break;
            drive = root->drives[i];
        }
        if (poll_watcher(root, drive, &queued)) ++watched;
    }
    // Changes come in bursts: a short pause after a read that brought some lets the
    // next read bring tens instead of a few (measured: 3 a read before, 15 after), and
    // each read is a round trip to the system. 3 ms of a fast burst (40 changes a
    // millisecond) is a small part of what the notification buffer holds.
    if (queued > 0) SleepEx(kWatchGatherMs, TRUE);
    return watched;
}

namespace {

bool open_watcher_hook(DataRoot* root, DriveIndex* drive) { return open_watcher(root, drive, 0); }

// Name maintenance queues a new folder's contents knowing only the drive; the queue's
// lock belongs to the data root whose hooks the drive was given. The roots that
// installed these hooks are remembered here (a program has one or two).
constexpr int kMaxHookedRoots = 16;
DataRoot* volatile g_hooked_roots[kMaxHookedRoots];

DataRoot* root_of(const DriveIndex* drive) {
    for (int i = 0; i < kMaxHookedRoots; ++i) {
        DataRoot* root = g_hooked_roots[i];
        if (root && drive->hooks == &root->hooks) return root;
    }
    return nullptr;
}

void queue_contents_hook(DriveIndex* drive, const wchar_t* folder) {
    DataRoot* root = root_of(drive);
    if (root) queue_folder_contents(root, drive, folder);
}

}  // namespace

void install_change_hooks(DataRoot* root) {
    root->hooks.open_watcher = open_watcher_hook;
    root->hooks.close_watcher = close_watcher;
    root->hooks.save_queue = save_queue;
    root->hooks.queue_folder_contents = queue_contents_hook;
    for (int i = 0; i < kMaxHookedRoots; ++i) {
        if (g_hooked_roots[i] == root) return;
        if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_hooked_roots[i]), root, nullptr) ==
            nullptr)
            return;
    }
}
