// The periodic upkeep of a drive's name index: caches written back, dead bytes
// compacted away, the hash and children indexes rebuilt once a day.
#include <initializer_list>

#include "core/files.h"
#include "index/names/name_maintenance.h"

bool flush_round_due(DriveIndex* drive, int64_t now) {
    if (!drive || !drive->files.is_open() || !name_caches_dirty(drive)) return false;
    if (drive->last_flush == 0) {
        drive->last_flush = now;
        return false;
    }
    return now - drive->last_flush >= kCacheFlushIntervalMs;
}

bool flush_round(DriveIndex* drive, HANDLE stop_event, int64_t now) {
    if (!drive || !drive->files.is_open()) return false;
    bool ok = flush_name_caches(drive, true);
    ok = compact_store(drive, stop_event, kCompactionMinKb, kCompactionMinPercent) && ok;
    if (drive->next_compaction == 0) drive->next_compaction = now + kFirstRebuildMs;
    if (now >= drive->next_compaction) {
        bool rebuilt = rebuild_hash_index(drive, stop_event);
        rebuilt = rebuild_children(drive, stop_event) && rebuilt;
        drive->next_compaction = now + (rebuilt ? kRebuildIntervalMs : kRebuildRetryMs);
        ok = rebuilt && ok;
    }
    ok = compact_text_cache(drive, stop_event, kCompactionMinKb, kCompactionMinPercent) && ok;
    // What the round wrote reaches the disk before the next change builds on it.
    for (FileHandle* file : {&drive->files.record_table, &drive->files.name_store, &drive->files.hash_index,
                             &drive->files.children_index, &drive->text_cache})
        if (file->is_open() && !file_flush(file->handle)) ok = false;
    drive->last_flush = now;
    return ok;
}
