// Matching mounted volumes to drive records, and volumes that arrive or go while the
// program runs.
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/signature.h"

void DataRoot::merge_volumes(VolumeList* list) {
    ScopedLock lock(&index_lock);
    for (int i = 0; i < list->count(); ++i) {
        VolumeInfo& volume = (*list)[i];
        int found = find_drive_by_volume(volume.guid_name);
        if (found >= 0) {
            DriveIndex* drive = drives[found];
            bool changed = text_compare_nocase(drive->volume.label, volume.label) != 0 ||
                           text_compare(drive->volume.friendly_name, volume.friendly_name) != 0;
            drive->volume.take(&volume);
            drive->present = true;
            if (hooks.open_watcher) hooks.open_watcher(this, drive);
            drive->stage = kStageNames;
            if (hooks.advance_stage) hooks.advance_stage(this, drive);
            if (changed && drive->has_folder() && !write_signature(drive))
                note_failure(kFailSignature, drive->folder_path.c_str(), GetLastError());
            continue;
        }
        if (drive_count >= kMaxDrives) {
            note_failure(kFailDriveSetFull, nullptr, 0);
            break;
        }
        auto* drive = new DriveIndex;
        drive->volume.take(&volume);
        drive->present = true;
        drive->unclean = unclean;
        if (!append_drive(drive)) {
            destroy_drive(drive);
            break;
        }
        if (hooks.open_watcher) hooks.open_watcher(this, drive);
        if (!drive->volume.internal) continue;  // listed, not indexed until the user asks
        drive->index_names = true;
        drive->index_content = true;
        drive->stage = kStageNames;
        if (!assign_drive_folder(drive)) {
            // No folder (root full or read-only): nothing to build for this drive, but
            // the volumes after it must still find their records and indexes.
            drive->stage = kStageIdle;
            continue;
        }
        if (hooks.advance_stage) hooks.advance_stage(this, drive);
    }
    list->clear();
}

bool DataRoot::volume_arrived(wchar_t letter) {
    if (letter == 0) return false;
    ScopedLock lock(&index_lock);
    VolumeList volumes;
    if (!list_volumes(&volumes, letter) || volumes.count() == 0) return false;
    merge_volumes(&volumes);
    int index = find_drive(letter);
    if (index < 0) return false;
    DriveIndex* drive = drives[index];
    // The indexer drops whatever step it is in and plans again with the new drive.
    if (drive->present && drive->index_names &&
        (drive->stage == kStageNames || drive->stage == kStageNameSegments)) {
        PauseScope paused(&pause, true);
    }
    return true;
}

bool DataRoot::volume_removed(wchar_t letter) {
    if (letter == 0) return false;
    ScopedLock lock(&index_lock);
    int index = find_drive(letter);
    if (index < 0) return false;
    DriveIndex* drive = drives[index];
    if (!drive->present) return false;
    PauseScope paused(&pause, drive->index_names || drive->index_content);
    if (hooks.save_queue) hooks.save_queue(this, drive);
    if (hooks.flush_caches) hooks.flush_caches(this, drive);
    if (hooks.close_watcher) hooks.close_watcher(this, drive);
    drive->present = false;
    drive->volume.letter = 0;
    return true;
}
