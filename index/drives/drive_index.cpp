/*
 * Tears down a drive record, builds paths inside its folder, and opens and closes its index files.
 * open_drive_files opens only the handles still closed; it finishes a cut-short text-cache
 * compaction before the cache opens, and runs the one-time loading only when this call opened the
 * record table. close_drive_files saves the buckets before freeing them, so the next open loads
 * them instead of rebuilding. drive_record_count answers whether or not the files are open.
 */
#include "index/drives/drive_index.h"

#include "core/files.h"
#include "core/text.h"
#include "index/drives/drive_hooks.h"
#include "index/names/name_records.h"
#include "index/names/text_cache_moves.h"

DriveIndex::~DriveIndex() {
    close_drive_files(this);
    // The watcher's owner closes these first; whatever is left must not leak.
    if (watcher.folder && watcher.folder != INVALID_HANDLE_VALUE) CloseHandle(watcher.folder);
    if (watcher.event) CloseHandle(watcher.event);
    changes.free_buffer();
    vanished.free_all();
    volume.clear();
}

bool DriveIndex::file_path(const wchar_t* name, wchar_t* out) const {
    // Emptied first so a caller that ignores a false result sees an empty path rather than stale
    // units.
    out[0] = 0;
    WideString path;
    if (!has_folder() || !path.join_path(folder_path.c_str(), name)) return false;
    text_copy_n(out, kPathUnits, path.c_str());
    return true;
}

bool open_drive_files(DriveIndex* drive) {
    if (!drive->has_folder()) return false;
    const wchar_t* folder = drive->folder_path.c_str();
    // Taken before opening, so the loading below runs only on the call that actually opens the
    // record table, not again on a later call that fills in other handles.
    bool table_was_open = drive->files.record_table.is_open();
    drive->files.open(folder);
    // A text-cache compaction cut short is finished (or its leftovers cleared) before
    // the cache is opened.
    if (!drive->read_only && !drive->text_cache.is_open() && drive->files.name_store.is_open())
        finish_text_moves(folder, drive->files.name_store.handle);
    if (!drive->text_cache.is_open()) {
        wchar_t path[kPathUnits];
        if (drive->file_path(kTextCacheFile, path) &&
            drive->text_cache.open(open_access_security(), path, FileHandle::kReadWrite)) {
            // A new cache starts with its 4-byte header 0.
            static const uint8_t kEmptyHeader[4] = {0, 0, 0, 0};
            // Only a zero-length file gets the header; if it cannot be written the cache is
            // closed, so files_open stays false.
            if (file_size(drive->text_cache.handle) == 0 &&
                !file_write_at(drive->text_cache.handle, 0, kEmptyHeader, 4))
                drive->text_cache.close();
        }
    }
    if (!table_was_open && drive->files.record_table.is_open()) {
        const DriveHooks* hooks = drive->hooks;
        if (hooks && hooks->load_pending) hooks->load_pending(drive);
        if (drive->unclean && hooks && hooks->check_segment_refs) hooks->check_segment_refs(drive);
        // The buckets come from "file1.idx" when it loads; otherwise they are rebuilt from the
        // record table.
        if (!load_buckets(&drive->buckets, folder)) rebuild_buckets(&drive->buckets, drive->files.record_table.handle);
        if (drive->unclean && hooks && hooks->repair_name_links) hooks->repair_name_links(drive);
        delete_matching_files(folder, kNameFileBackupPattern);
        delete_matching_files(folder, kNameSegmentBackupPattern);
        delete_matching_files(folder, kContentSegmentBackupPattern);
    }
    return drive->files_open();
}

void close_drive_files(DriveIndex* drive) {
    if (!drive->read_only && drive->files.record_table.is_open() && drive->buckets.buckets && drive->has_folder())
        save_buckets(&drive->buckets, drive->folder_path.c_str());
    drive->buckets.free_all();
    drive->files.close();
    drive->text_cache.close();
}

int64_t drive_record_count(const DriveIndex* drive) {
    if (drive->files.record_table.is_open()) return record_count(drive->files.record_table.handle);
    wchar_t path[kPathUnits];
    if (!drive->file_path(kRecordTableFile, path)) return -1;
    int64_t size = file_size_by_path(path);
    // Integer division drops a partial trailing summary: a size of 3 × kSummaryBytes + 5 gives 3.
    return size < 0 ? -1 : size / kSummaryBytes;
}
