/*
 * Turns a drive folder's rebuild into one step through a commit record. Files are staged in the
 * rebuild work folder, and write_commit_record flushes each named file before writing a
 * checksummed list of their names; from then on the staged files are the index. roll_forward moves
 * them into the drive folder, deletes segments the list does not name along with leftover backups
 * and the work folder, and deletes the record last. settle_drive_folder runs this at open, or
 * discards a work folder that has no record. Meanwhile, committed_file_path points readers at the
 * staged copies.
 */
#include "index/drives/drive_commit.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "core/files.h"
#include "core/text.h"
#include "index/byte_order.h"
#include "index/drive_files.h"
#include "index/work_file.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'X', 'C', 'M'};
constexpr int kMaxNameUnits = 32;

// This is the 32-bit FNV-1a hash, taken over every record byte before the checksum field.
uint32_t fnv1a(const uint8_t* bytes, int64_t length) {
    uint32_t hash = 2166136261u;
    for (int64_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

bool in_folder(const wchar_t* folder, const wchar_t* name, wchar_t* out) {
    WideString path;
    if (!path.join_path(folder, name) || path.length >= kPathUnits) return false;
    text_copy_n(out, kPathUnits, path.c_str());
    return true;
}

bool work_folder_of(const wchar_t* drive_folder, wchar_t* out) { return in_folder(drive_folder, kRebuildFolder, out); }

// A name the record may hold: a plain file name of the drive folder, no path parts.
bool acceptable_name(const wchar_t* name, int length) {
    // Names are 1 to 32 units, with no control characters, separators, colons or wildcards, and no
    // leading dot, so "." and ".." and any path are refused.
    if (length < 1 || length > kMaxNameUnits) return false;
    for (int i = 0; i < length; ++i)
        if (name[i] < L' ' || name[i] == L'\\' || name[i] == L'/' || name[i] == L':' || name[i] == L'*' ||
            name[i] == L'?')
            return false;
    return !(name[0] == L'.');
}

bool flush_file(const wchar_t* path) {
    FileHandle file;
    return file.open(nullptr, path, FileHandle::kReadWrite, false, true) && file_flush(file.handle);
}

bool delete_work_folder(const wchar_t* drive_folder) {
    wchar_t work[kPathUnits];
    if (!work_folder_of(drive_folder, work)) return false;
    if (!is_folder(work)) return true;
    delete_matching_files(work, L"*");
    // RemoveDirectoryW fails on a non-empty folder; the result counts as success whenever the
    // folder is gone.
    return RemoveDirectoryW(work) || !is_folder(work);
}

}  // namespace

bool write_commit_record(const wchar_t* drive_folder, const StringList& names) {
    wchar_t work[kPathUnits];
    if (!work_folder_of(drive_folder, work) || names.count < 1 || names.count > kMaxCommitNames) return false;
    // The layout is 4 magic bytes, a little-endian 32-bit count, then for each name a 16-bit unit
    // count and its 16-bit units, and a 32-bit checksum last. One name "file2.idx" takes 8 + 2 +
    // 18 + 4 = 32 bytes.
    int64_t bytes = 8 + 4;
    for (int i = 0; i < names.count; ++i) {
        int length = text_length(names.at(i));
        if (!acceptable_name(names.at(i), length)) return false;
        bytes += 2 + 2 * int64_t(length);
        wchar_t path[kPathUnits];
        // The files must be on the disk before the record makes them the index.
        if (!in_folder(work, names.at(i), path) || !flush_file(path)) return false;
    }
    ByteBuffer record;
    if (!record.set_capacity(int(bytes))) return false;
    uint8_t* at = record.data;
    std::memcpy(at, kMagic, 4);
    put_le32(at + 4, uint32_t(names.count));
    at += 8;
    for (int i = 0; i < names.count; ++i) {
        const wchar_t* name = names.at(i);
        int length = text_length(name);
        put_le16(at, uint16_t(length));
        at += 2;
        for (int k = 0; k < length; ++k, at += 2) put_le16(at, uint16_t(name[k]));
    }
    put_le32(at, fnv1a(record.data, at - record.data));
    WorkFile file;
    // The record goes through its own work file and takes the name kCommitRecordFile only at
    // commit.
    return file.create(drive_folder, kCommitRecordWorkFile, kCommitRecordFile) && file.write(record.data, int(bytes)) &&
           file.commit();
}

int read_commit_record(const wchar_t* drive_folder, StringList* names) {
    names->clear();
    wchar_t path[kPathUnits];
    if (!in_folder(drive_folder, kCommitRecordFile, path)) return -1;
    // Returns 0 when no record exists, -1 when it is unreadable or malformed, and 1 with names
    // filled.
    if (!path_exists(path)) return 0;
    constexpr int64_t kMaxBytes = 12 + int64_t(kMaxCommitNames) * (2 + 2 * kMaxNameUnits);
    FileBytes file;
    // Reading one byte past the limit lets an oversized file show as too long. A read that fails
    // because the file has vanished counts as no record.
    if (!file.read(path, kMaxBytes + 1)) return path_exists(path) ? -1 : 0;
    const uint8_t* b = file.data;
    int64_t length = file.length;
    if (length < 12 || length > kMaxBytes || std::memcmp(b, kMagic, 4) != 0) return -1;
    if (get_le32(b + length - 4) != fnv1a(b, length - 4)) return -1;
    uint32_t count = get_le32(b + 4);
    if (count < 1 || count > uint32_t(kMaxCommitNames)) return -1;
    int64_t pos = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 2 > length - 4) return -1;
        int units = get_le16(b + pos);
        pos += 2;
        // Each name must end before the checksum field, and the check below requires the last name
        // to end exactly at it.
        if (units < 1 || units > kMaxNameUnits || pos + 2 * units > length - 4) return -1;
        wchar_t name[kMaxNameUnits + 1];
        for (int k = 0; k < units; ++k) name[k] = wchar_t(get_le16(b + pos + 2 * k));
        name[units] = 0;
        pos += 2 * units;
        if (!acceptable_name(name, units) || !names->append(name)) {
            names->clear();
            return -1;
        }
    }
    if (pos != length - 4) {
        names->clear();
        return -1;
    }
    return 1;
}

bool roll_forward(const wchar_t* drive_folder) {
    StringList names;
    if (read_commit_record(drive_folder, &names) != 1) return false;
    wchar_t work[kPathUnits];
    if (!work_folder_of(drive_folder, work)) return false;
    bool moved_all = true;
    for (int i = 0; i < names.count; ++i) {
        wchar_t from[kPathUnits], to[kPathUnits];
        if (!in_folder(work, names.at(i), from) || !in_folder(drive_folder, names.at(i), to)) return false;
        if (!path_exists(from)) continue;  // moved by an earlier try
        if (!replace_file(from, to)) moved_all = false;
    }
    // On any failed move the record stays; a later call resumes, skipping the files already moved.
    if (!moved_all) return false;
    // The segments the record does not name index records that no longer exist.
    for (bool kind : {true, false}) {
        StringList found;
        WideString pattern;
        if (!pattern.join_path(drive_folder, segment_pattern(kind))) return false;
        list_folder(pattern.c_str(), &found, false, true, false);
        for (int i = 0; i < found.count; ++i) {
            // A segment to be kept must therefore be named in the record, or it is deleted here.
            if (names.find(found.at(i), false) >= 0) continue;
            wchar_t path[kPathUnits];
            if (in_folder(drive_folder, found.at(i), path) && !DeleteFileW(path) && path_exists(path)) return false;
        }
    }
    delete_matching_files(drive_folder, kNameFileBackupPattern);
    delete_matching_files(drive_folder, kNameSegmentBackupPattern);
    delete_matching_files(drive_folder, kContentSegmentBackupPattern);
    delete_work_folder(drive_folder);
    // The record is deleted last, so any run that stops earlier leaves it there to be rolled
    // forward again.
    wchar_t record[kPathUnits];
    return in_folder(drive_folder, kCommitRecordFile, record) && (DeleteFileW(record) || !path_exists(record));
}

void roll_back(const wchar_t* drive_folder) {
    // A pending record means the staged files are the index, so they are never discarded here.
    if (commit_pending(drive_folder)) return;
    delete_work_folder(drive_folder);
}

int settle_drive_folder(const wchar_t* drive_folder, bool may_roll_back) {
    StringList names;
    int status = read_commit_record(drive_folder, &names);
    // A damaged record is neither rolled forward nor removed. A valid one is rolled forward, and
    // kCommitStuck is reported when that fails.
    if (status < 0) return kCommitDamaged;
    if (status == 1) return roll_forward(drive_folder) ? kCommitFinished : kCommitStuck;
    // Without a record, a work folder holds an unfinished rebuild, and it is discarded only when
    // the caller allows.
    if (may_roll_back && rebuild_folder_present(drive_folder)) {
        roll_back(drive_folder);
        return kCommitRolledBack;
    }
    return kCommitNone;
}

bool committed_file_path(const wchar_t* drive_folder, const wchar_t* name, wchar_t* out) {
    if (!in_folder(drive_folder, name, out)) return false;
    StringList names;
    // The drive-folder path stands unless a valid record names the file and its staged copy still
    // exists. In that case the staged copy is returned, because the record has already made it
    // current.
    if (read_commit_record(drive_folder, &names) != 1 || names.find(name, false) < 0) return true;
    wchar_t work[kPathUnits], staged[kPathUnits];
    if (work_folder_of(drive_folder, work) && in_folder(work, name, staged) && path_exists(staged))
        text_copy_n(out, kPathUnits, staged);
    return true;
}

bool commit_pending(const wchar_t* drive_folder) {
    wchar_t path[kPathUnits];
    return in_folder(drive_folder, kCommitRecordFile, path) && path_exists(path);
}

bool rebuild_folder_present(const wchar_t* drive_folder) {
    wchar_t work[kPathUnits];
    return work_folder_of(drive_folder, work) && is_folder(work);
}
