/*
 * Keeps one read-only mapping of the whole file and maps it again only when the handle or the
 * file's size changes; close releases the view and the mapping together.
 */
#include "index/names/read_view.h"

#include "core/files.h"

bool ReadView::refresh(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        close();
        return false;
    }
    int64_t now = file_size(handle);
    // The same handle and the same size mean the existing view still covers every byte, so no
    // system call is made.
    if (data && handle == handle_ && now == size) return true;
    close();
    // An empty file cannot be mapped; it reads as empty through the file.
    if (now <= 0) return false;
    HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    handle_ = handle;
    mapping_ = mapping;
    data = static_cast<const uint8_t*>(view);
    size = now;
    return true;
}

void ReadView::close() {
    if (data) UnmapViewOfFile(data);
    if (mapping_) CloseHandle(mapping_);
    data = nullptr;
    size = 0;
    mapping_ = nullptr;
    handle_ = nullptr;
}
