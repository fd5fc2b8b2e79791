// Five backup generations of the two store files in the "bak" subfolder: at every
// writing open the generations move down by one (the oldest is dropped) and the
// current files, once they have checked out, become generation 5. Backups are best
// effort: a failed move or copy is passed over, and a generation is checked before
// it is ever used.
#include <cstdio>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "notes/note_scan.h"
#include "notes/note_store.h"
#include "notes/note_store_files.h"

namespace {

bool backup_folder(const wchar_t* folder, wchar_t out[kPathUnits]) {
    WideString joined;
    if (!joined.join_path(folder, kNoteBackupFolder)) return false;
    text_copy_n(out, kPathUnits, joined.c_str());
    return true;
}

// Copies an open store file to a backup path (its own handle: the store's handles
// do not share writing, so the file cannot be opened a second time for copying).
void copy_to_backup(HANDLE source, const wchar_t* path) {
    FileHandle target;
    if (!target.open(nullptr, path, FileHandle::kReadWrite, true)) return;
    if (copy_span(target.handle, source, 0, -1) < 0) {
        target.close();
        DeleteFileW(path);
    }
}

bool open_for_check(const wchar_t* path, FileHandle* file) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file->handle = h;
    return true;
}

bool copy_file_through_work(const wchar_t* from, const wchar_t* to) {
    wchar_t work[kPathUnits];
    if (_snwprintf(work, kPathUnits, L"%ls.tmp", to) >= kPathUnits) return false;
    work[kPathUnits - 1] = 0;
    if (!CopyFileW(from, work, FALSE)) return false;
    if (!replace_file(work, to)) {
        DeleteFileW(work);
        return false;
    }
    return true;
}

}  // namespace

bool note_backup_path(const wchar_t* folder, bool data, int generation, wchar_t out[kPathUnits]) {
    wchar_t bak[kPathUnits], name[32];
    if (!backup_folder(folder, bak)) return false;
    _snwprintf(name, 32, data ? kNoteDataBackupFormat : kNoteIndexBackupFormat, generation);
    name[31] = 0;
    const int length = text_length(bak);
    if (length + text_length(name) >= kPathUnits) return false;
    text_copy_n(out, kPathUnits, bak);
    text_copy_n(out + length, kPathUnits - length, name);
    return true;
}

void rotate_note_backups(NoteStore* store) {
    wchar_t bak[kPathUnits];
    if (!backup_folder(store->folder, bak) || !create_folder_tree(bak)) return;
    for (int data = 0; data < 2; ++data) {
        wchar_t older[kPathUnits], newer[kPathUnits];
        if (note_backup_path(store->folder, data, 1, older)) DeleteFileW(older);
        for (int i = 2; i <= kNoteBackupGenerations; ++i) {
            if (note_backup_path(store->folder, data, i, newer) && note_backup_path(store->folder, data, i - 1, older))
                MoveFileExW(newer, older, MOVEFILE_REPLACE_EXISTING);
        }
    }
    wchar_t index_copy[kPathUnits], data_copy[kPathUnits];
    if (note_backup_path(store->folder, false, kNoteBackupGenerations, index_copy))
        copy_to_backup(store->index_file.handle, index_copy);
    if (note_backup_path(store->folder, true, kNoteBackupGenerations, data_copy))
        copy_to_backup(store->data_file.handle, data_copy);
}

bool note_backup_is_good(const wchar_t* folder, int generation) {
    wchar_t index_path[kPathUnits], data_path[kPathUnits];
    if (!note_backup_path(folder, false, generation, index_path) || !note_backup_path(folder, true, generation, data_path))
        return false;
    FileHandle index, data;
    // A generation is a pair: both files must be there.
    if (!open_for_check(index_path, &index) || !open_for_check(data_path, &data)) return false;
    NoteScan scan;
    NoteDamage damage;
    return scan_note_files(index.handle, data.handle, &scan, nullptr) && scan.data_size >= kNoteDataHeaderSize &&
           !note_scan_damaged(scan, true, true, &damage);
}

void find_good_backup(const wchar_t* folder, NoteDamage* damage) {
    damage->good_backup = 0;
    for (int g = kNoteBackupGenerations; g >= 1; --g) {
        if (!note_backup_is_good(folder, g)) continue;
        damage->good_backup = g;
        wchar_t path[kPathUnits];
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        if (note_backup_path(folder, true, g, path) && GetFileAttributesExW(path, GetFileExInfoStandard, &attributes))
            damage->good_backup_time = attributes.ftLastWriteTime;
        return;
    }
}

bool restore_note_backup(const wchar_t* folder, int generation) {
    if (generation < 1 || generation > kNoteBackupGenerations || !note_backup_is_good(folder, generation)) return false;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t suffix[40];
    _snwprintf(suffix, 40, L".damaged-%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
               now.wMinute, now.wSecond);
    suffix[39] = 0;
    const wchar_t* names[2] = {kNoteIndexName, kNoteDataName};
    // The damaged files are kept aside, never overwritten.
    for (const wchar_t* name : names) {
        WideString current;
        wchar_t kept[kPathUnits];
        if (!current.join_path(folder, name)) return false;
        if (!path_exists(current.c_str())) continue;
        if (_snwprintf(kept, kPathUnits, L"%ls%ls", current.c_str(), suffix) >= kPathUnits) return false;
        kept[kPathUnits - 1] = 0;
        if (!MoveFileExW(current.c_str(), kept, 0)) return false;
    }
    // Should a copy fail half-way, the store reads as damaged (data without its
    // index) and the restore can simply be run again.
    for (int data = 1; data >= 0; --data) {
        WideString current;
        wchar_t backup[kPathUnits];
        if (!current.join_path(folder, data ? kNoteDataName : kNoteIndexName) ||
            !note_backup_path(folder, data, generation, backup) || !copy_file_through_work(backup, current.c_str()))
            return false;
    }
    return true;
}
