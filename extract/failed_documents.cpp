/*
 * Keeps the documents whose extraction failed at high cost, each with its file's last write time
 * and size. add records or re-stamps a path; failed_before compares that stamp with the file's
 * current one and drops the entry once they differ or the file cannot be read. Each entry owns a
 * heap copy of its path.
 */
#include "extract/failed_documents.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/text.h"

namespace {

// The file's last write time and size; false when it cannot be read.
bool file_stamp(const wchar_t* path, uint64_t* write_time, int64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    *write_time = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    *size = (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

}  // namespace

FailedDocuments::~FailedDocuments() {
    for (int i = 0; i < entries_.count; ++i) std::free(entries_[i].path);
}

int FailedDocuments::find(const wchar_t* path) const {
    for (int i = 0; i < entries_.count; ++i)
        if (path_equal(entries_[i].path, path)) return i;
    return -1;
}

void FailedDocuments::remove(int index) {
    std::free(entries_[index].path);
    // Shifts the later entries down in order, so index 0 stays the oldest; with 3 entries,
    // remove(0) moves 2.
    std::memmove(static_cast<void*>(&entries_[index]), &entries_[index + 1],
                 size_t(entries_.count - index - 1) * sizeof(Entry));
    --entries_.count;
}

void FailedDocuments::add(const wchar_t* path) {
    if (!path || !*path) return;
    // When the file cannot be read the stamp stays 0 and -1, and failed_before then drops the
    // entry.
    Entry entry{nullptr, 0, -1};
    file_stamp(path, &entry.write_time, &entry.size);
    const int existing = find(path);
    if (existing >= 0) {
        entries_[existing].write_time = entry.write_time;
        entries_[existing].size = entry.size;
        return;
    }
    // At 4096 entries the oldest goes first.
    if (entries_.count >= kMaxFailedDocuments) remove(0);
    entry.path = text_dup(path);
    if (!entry.path) return;
    // When the array cannot grow, the copy is freed and nothing is recorded.
    if (!entries_.add(entry)) std::free(entry.path);
}

bool FailedDocuments::failed_before(const wchar_t* path) {
    const int index = path ? find(path) : -1;
    if (index < 0) return false;
    uint64_t write_time = 0;
    int64_t size = -1;
    if (file_stamp(path, &write_time, &size) && write_time == entries_[index].write_time &&
        size == entries_[index].size) {
        return true;
    }
    remove(index);
    return false;
}
