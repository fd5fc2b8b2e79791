// remove_from_segment: the only change a segment file sees after it is written.
#include <windows.h>

#include "core/files.h"
#include "index/segment_build.h"
#include "index/segment_reader.h"
#include "index/segment_set.h"

namespace {

void raise_deleted_count(uint8_t* image) {
    uint32_t count = uint32_t(image[8]) | (uint32_t(image[9]) << 8) | (uint32_t(image[10]) << 16) |
                     (uint32_t(image[11]) << 24);
    ++count;
    image[8] = uint8_t(count);
    image[9] = uint8_t(count >> 8);
    image[10] = uint8_t(count >> 16);
    image[11] = uint8_t(count >> 24);
}

}  // namespace

bool remove_from_segment(DriveIndex* drive, bool names, int32_t record, int segment_number) {
    if (!drive || !drive->segments || record < 0) return false;
    int at = drive->segments->find(names, segment_number);
    if (at < 0) return false;
    SegmentEntry& entry = drive->segments->entries[at];
    MappedFile file;
    if (!file.open(nullptr, entry.path, true)) return false;
    SegmentView view;
    if (!view.open(file.view, file.size)) return false;
    int d = view.find_document(uint32_t(record));
    if (d < 0) return false;
    if (view.is_deleted(d)) return true;
    uint8_t* image = file.view;
    image[SegmentView::kDeletedBitsOffset + d / 8] |= uint8_t(1u << (d % 8));
    raise_deleted_count(image);
    if (!FlushViewOfFile(image, 0)) return false;
    ++entry.deleted_count;
    if (entry.loaded && entry.image && entry.image_size == file.size) {
        entry.image[SegmentView::kDeletedBitsOffset + d / 8] |= uint8_t(1u << (d % 8));
        raise_deleted_count(entry.image);
    }
    return true;
}
