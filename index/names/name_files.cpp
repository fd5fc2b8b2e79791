/*
 * Opens the four files of one drive's name index from its folder, skipping any already open, and
 * closes them, dropping the read views before the handles.
 */
#include "index/names/name_files.h"

#include "core/buffers.h"

static bool open_existing(FileHandle* file, const wchar_t* folder, const wchar_t* name) {
    if (file->is_open()) return true;
    WideString path;
    if (!path.join_path(folder, name)) return false;
    return file->open(open_access_security(), path.c_str(), FileHandle::kReadWrite, false, true);
}

bool NameFiles::open(const wchar_t* drive_folder) {
    // Each open is evaluated before "&& all", so one missing file does not keep the later ones
    // from being opened.
    bool all = open_existing(&record_table, drive_folder, kRecordTableFile);
    all = open_existing(&name_store, drive_folder, kNameStoreFile) && all;
    all = open_existing(&hash_index, drive_folder, kHashIndexFile) && all;
    all = open_existing(&children_index, drive_folder, kChildrenIndexFile) && all;
    return all;
}

void NameFiles::close_views() {
    table_view.close();
    store_view.close();
    children_view.close();
}

void NameFiles::close() {
    close_views();
    record_table.close();
    name_store.close();
    hash_index.close();
    children_index.close();
}
