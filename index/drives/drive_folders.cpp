// The drive folders of the data root: loading them, numbering new ones, giving a
// drive its folder, applying changed index options and forgetting a drive.
#include <cstdio>
#include <initializer_list>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_commit.h"
#include "index/names/name_records.h"
#include "index/drives/signature.h"

namespace {

constexpr wchar_t kFolderPrefix[] = L"drv-";
constexpr int kFolderPrefixLength = 4;

// The number of a "drv-NNNN" name, or -1 when no digits follow the prefix.
int folder_number(const wchar_t* name) {
    if (text_compare_n_nocase(name, kFolderPrefix, kFolderPrefixLength) != 0) return -1;
    const wchar_t* digits = name + kFolderPrefixLength;
    if (!is_digit(digits[0])) return -1;
    uint64_t value = text_parse_u64(digits);
    return value > uint64_t(kMaxFolderNumber) ? kMaxFolderNumber : int(value);
}

bool delete_in_folder(const DriveIndex* drive, const wchar_t* name) {
    wchar_t path[kPathUnits];
    if (!drive->file_path(name, path)) return false;
    return DeleteFileW(path) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

// Rewrites the content fields of every document record to match the drive's
// content option: with content on, records whose fields are empty become pending;
// with content off, the pending flags are cleared and the fields emptied.
bool apply_content_option(const DriveIndex* drive) {
    wchar_t path[kPathUnits];
    FileHandle table, store;
    if (!drive->file_path(kRecordTableFile, path)) return false;
    if (!path_exists(path)) return true;  // no name index yet: nothing to adjust
    if (!table.open(nullptr, path, FileHandle::kReadWrite, false, true)) return false;
    if (!drive->file_path(kNameStoreFile, path) || !store.open(nullptr, path, FileHandle::kReadWrite, false, true))
        return false;
    int64_t count = record_count(table.handle);
    bool ok = count >= 0;
    bool changed = false;
    for (int64_t n = 0; ok && n < count && n < kMaxRecords; ++n) {
        RecordView view;
        RecordSummary summary;
        if (!read_record(int32_t(n), table.handle, store.handle, &view, &summary)) continue;
        bool has_segment = (view.flags & kRecordHasContentSegment) != 0;
        bool has_text = (view.flags & kRecordHasTextCache) != 0;
        if (!has_segment && !has_text) continue;
        uint8_t flags = summary.flags;
        if (drive->index_content) {
            // A document read before that gave no text waits for its next change.
            if (has_segment && view.content_segment == kNoSegment && !(flags & kSummaryContentEmpty))
                flags |= kSummaryContentPending;
            if (has_text && view.text_offset == -1) flags |= kSummaryTextPending;
        } else {
            flags &= uint8_t(~(kSummaryContentPending | kSummaryTextPending | kSummaryContentEmpty));
            if (view.content_segment_pos >= 0 && view.content_segment != kNoSegment) {
                ok = write_field16(store.handle, view.content_segment_pos, kNoSegment);
                changed = true;
            }
            if (ok && view.text_offset_pos >= 0 && view.text_offset != -1) {
                ok = write_field32(store.handle, view.text_offset_pos, -1);
                changed = true;
            }
        }
        if (ok && flags != summary.flags) {
            summary.flags = flags;
            ok = write_summary(table.handle, int32_t(n), summary, true, false);
            changed = true;
        }
    }
    if (changed) {
        FlushFileBuffers(table.handle);
        FlushFileBuffers(store.handle);
    }
    return ok;
}

}  // namespace

int DataRoot::next_folder_number() const {
    for (int i = 0; i < kMaxFolderNumber; ++i) {
        bool taken = false;
        for (int k = 0; k < folder_names.count && !taken; ++k) taken = folder_number(folder_names.at(k)) == i;
        if (!taken) return i;
    }
    return -1;
}

void DataRoot::load_drive_folders() {
    WideString pattern;
    if (!pattern.join_path(root(), kDriveFolderPattern)) return;
    int first = folder_names.count;
    list_folder(pattern.c_str(), &folder_names, false, false, true);
    for (int i = first; i < folder_names.count; ++i) {
        const wchar_t* name = folder_names.at(i);
        auto* drive = new DriveIndex;
        if (!drive->folder_name.assign(name) || !drive->folder_path.join_path(root(), name)) {
            delete drive;
            continue;
        }
        drive->unclean = unclean;
        drive->read_only = reading_;
        // A commit that a killed rebuild left half done is finished before anything
        // reads the folder; a program that only looks reads around it instead.
        if (!reading_) settle_drive_folder(drive->folder_path.c_str(), false);
        attach_drive(drive);
        // A folder without a readable signature is not loaded and is left as it is
        // (KorvexCmd index repairs it); its number stays taken. A signature naming a
        // volume that an earlier folder holds is damage, never a second drive.
        // Beyond the hundredth drive the rest are left alone.
        int status = read_signature_status(drive, false);
        int reason = status == 0 ? kRejectNoSignature : kRejectBadSignature;
        if (status == 1 && find_drive_by_volume(drive->volume.guid_name) >= 0) {
            status = -1;
            reason = kRejectDuplicateVolume;
        }
        if (status != 1) {
            rejected_folders.append(name);
            rejected_reasons.add(reason);
            destroy_drive(drive);
        } else if (!append_drive(drive)) {
            destroy_drive(drive);
        }
    }
}

bool DataRoot::assign_drive_folder(DriveIndex* drive) {
    ScopedLock lock(&index_lock);
    bool named_now = false;
    // A folder whose signature was malformed gets the signature of the first drive
    // that needs a folder: repaired in place rather than left orphaned for good.
    for (int i = 0; !drive->has_folder() && i < rejected_folders.count && i < rejected_reasons.count; ++i) {
        if (rejected_reasons[i] != kRejectBadSignature) continue;
        const wchar_t* name = rejected_folders.at(i);
        if (!drive->folder_name.assign(name) || !drive->folder_path.join_path(root(), name)) {
            drive->folder_name.clear();
            drive->folder_path.clear();
            continue;
        }
        repaired_folders.append(name);
        rejected_folders.remove(i);
        for (int k = i + 1; k < rejected_reasons.count; ++k) rejected_reasons[k - 1] = rejected_reasons[k];
        --rejected_reasons.count;
        named_now = true;
    }
    if (!drive->has_folder()) {
        int number = next_folder_number();
        wchar_t name[16];
        if (number < 0) {
            note_failure(kFailDriveFolder, root(), 0);
            return false;
        }
        swprintf(name, 16, L"drv-%04d", number);
        if (!folder_names.append(name) || !drive->folder_name.assign(name) ||
            !drive->folder_path.join_path(root(), name)) {
            drive->folder_name.clear();
            drive->folder_path.clear();
            note_failure(kFailDriveFolder, root(), 0);
            return false;
        }
        named_now = true;
    }
    bool created_now = false;
    if (!is_folder(drive->folder_path.c_str())) {
        if (!create_folder_tree(drive->folder_path.c_str(), open_access_security())) {
            note_failure(kFailDriveFolder, drive->folder_path.c_str(), GetLastError());
            if (named_now) {
                drive->folder_name.clear();
                drive->folder_path.clear();
            }
            return false;
        }
        created_now = true;
    }
    if (!write_signature(drive)) {
        note_failure(kFailSignature, drive->folder_path.c_str(), GetLastError());
        // A folder without a signature would never load again: do not leave a new
        // one behind. Its number stays taken for this session.
        if (created_now) RemoveDirectoryW(drive->folder_path.c_str());
        if (named_now) {
            drive->folder_name.clear();
            drive->folder_path.clear();
        }
        return false;
    }
    if (hooks.load_segments) hooks.load_segments(drive);
    return true;
}

bool DataRoot::delete_drive_folder(DriveIndex* drive) {
    if (!drive->has_folder()) return true;
    close_drive_files(drive);
    delete_to_recycle_bin(drive->folder_path.c_str(), false);
    if (path_exists(drive->folder_path.c_str())) return false;
    drive->folder_name.clear();
    drive->folder_path.clear();
    return true;
}

bool DataRoot::reset_drive_index(DriveIndex* drive, bool rebuild) {
    PauseScope paused(&pause, drive->present);
    ScopedLock lock(&index_lock);
    return reset_under_lock(drive, rebuild);
}

bool DataRoot::reset_under_lock(DriveIndex* drive, bool rebuild) {
    bool ok = true;
    wchar_t path[kPathUnits];
    if (!rebuild && drive->has_folder()) {
        if (drive->present || (drive->file_path(kSignatureFile, path) && path_exists(path))) ok = write_signature(drive);
    }
    close_drive_files(drive);
    if (drive->has_folder()) {
        const wchar_t* folder = drive->folder_path.c_str();
        if (rebuild || !drive->index_names || !drive->index_content) {
            delete_matching_files(folder, kContentSegmentPattern);
            ok = delete_in_folder(drive, kTextCacheFile) && ok;
        }
        if (drive->index_names && !rebuild) ok = apply_content_option(drive) && ok;
        if (rebuild || !drive->index_names) {
            for (const wchar_t* name : {kBucketsFile, kRecordTableFile, kNameStoreFile, kHashIndexFile,
                                        kChildrenIndexFile, kChangeQueueFile})
                ok = delete_in_folder(drive, name) && ok;
            delete_matching_files(folder, kNameSegmentPattern);
        }
    }
    if (rebuild || !drive->index_names) {
        {
            ScopedLock list_lock(&drive_list_lock);
            drive->changes.empty();
        }
        {
            ScopedLock count_lock(&change_count_lock);
            drive->changes.counters.free_all();
        }
        drive->pending.loaded = false;
        if (hooks.free_caches) hooks.free_caches(this, drive);
        if (!rebuild && !drive->present) ok = delete_drive_folder(drive) && ok;
    }
    drive->pending.free_all();
    drive->urgent_crawl.free_all();
    drive->normal_crawl.free_all();
    if (!rebuild && drive->present && (drive->index_names || drive->index_content))
        ok = assign_drive_folder(drive) && ok;
    if (hooks.load_segments) hooks.load_segments(drive);
    drive->stage = kStageNames;
    if (hooks.advance_stage) hooks.advance_stage(this, drive);
    return ok;
}

bool DataRoot::forget_drive(int index) {
    PauseScope paused(&pause, true);
    ScopedLock lock(&index_lock);
    if (index < 0 || index >= drive_count) return false;
    DriveIndex* drive = drives[index];
    if (drive->present || !drive->has_folder()) {
        note_failure(kFailNotAllowed, drive->folder_path.c_str(), 0);
        return false;
    }
    if (!delete_drive_folder(drive)) {
        note_failure(kFailDriveFolder, drive->folder_path.c_str(), GetLastError());
        return false;
    }
    {
        ScopedLock list_lock(&drive_list_lock);
        for (int i = index + 1; i < drive_count; ++i) drives[i - 1] = drives[i];
        --drive_count;
        drives[drive_count] = nullptr;
    }
    destroy_drive(drive);
    return true;
}
