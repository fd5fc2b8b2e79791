// The live change watcher of a drive: one overlapped ReadDirectoryChangesW over the
// whole volume, whose records go into the drive's change queue (change_queue.h).
//
// The watcher reads into a 256 KB buffer (a burst of a few hundred changes overflows
// a small one; 64 KB holds about 1,500 changes of a short path, some 50 ms of a fast
// burst, and a busy machine left the reading thread waiting longer than that) and
// hands the next read to the system before it turns the records it got into queue
// entries, so that the window in which the system has nowhere to put changes stays
// short. When the system still reports an overflow (a
// read that completes with no records, or ERROR_NOTIFY_ENUM_DIR), the changes of that
// moment are lost: the drive is marked overflowed and the applier pushes the drive's
// root onto the urgent crawl stack, so that the crawl repairs the index within
// seconds instead of at the next daily crawl.
//
// The watcher state lives in DriveIndex::watcher, guarded by the drive-list lock.
// The root watched is "X:\", or the drive's disk_root folder when it has one (tests
// and benchmarks over a folder that stands for a volume).
#pragma once

#include <windows.h>

class DataRoot;
class DriveIndex;

constexpr int kWatchBufferBytes = 262144;
// The pause after a poll that queued changes (poll_watchers).
constexpr DWORD kWatchGatherMs = 3;
constexpr DWORD kWatchFilter =
    FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME;

// Starts watching a present, internal drive with name indexing on (does nothing and
// succeeds when it is watching already), then loads its saved queue. buffer_bytes
// other than 0 replaces the 256 KB buffer (tests provoke overflows with a small one).
bool open_watcher(DataRoot* root, DriveIndex* drive, int buffer_bytes = 0);
// Cancels a pending read and frees the watcher and the change queue.
void close_watcher(DataRoot* root, DriveIndex* drive);
// Collects a completed read into the queue and issues the next one. False when the
// drive is not watched or a read cannot be issued (watching then ends). queued
// (optional) counts the notifications the read brought into the queue.
bool poll_watcher(DataRoot* root, DriveIndex* drive, int* queued = nullptr);
// The shell-notify thread's step: waits up to wait_ms (alertable) for any watching
// drive's read to complete, then polls every watching drive. Returns the number of
// drives watched.
int poll_watchers(DataRoot* root, DWORD wait_ms);

// Turns the records of one completed read into queue entries: for each record (its
// next-entry offsets followed while they stay inside byte_count) the path is the
// folder (ending in "\") plus the record's name, in its long form when it holds a
// short-name part; each goes to queue_one. Returns the records taken.
using NotificationSink = void (*)(void* context, int action, const wchar_t* path);
int read_notifications(const unsigned char* buffer, DWORD byte_count, const wchar_t* folder, NotificationSink sink,
                       void* context);

// The watcher entries of the drive hooks (open_watcher, close_watcher, save_queue,
// queue_folder_contents), for the drives of this data root.
void install_change_hooks(DataRoot* root);
