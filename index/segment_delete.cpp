// remove_from_segment: the only change a segment file sees after it is written.
#include <windows.h>

#include "core/files.h"
#include "index/byte_order.h"
#include "index/segment_build.h"
#include "index/segment_reader.h"
#include "index/segment_set.h"

namespace {

// The image keeps its deleted-document count as a little-endian uint32 at byte 8.
void raise_deleted_count(uint8_t* image) { put_le32(image + 8, get_le32(image + 8) + 1); }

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
    // A document that is already deleted succeeds without raising the count again.
    if (view.is_deleted(d)) return true;
    uint8_t* image = file.view;
    // Document d is bit d % 8 of byte d / 8 in the deleted bits: d = 10 sets bit 2 of byte 1.
    image[SegmentView::kDeletedBitsOffset + d / 8] |= uint8_t(1u << (d % 8));
    raise_deleted_count(image);
    // The file is flushed before the in-memory counts change, so memory never shows a deletion the
    // file lacks.
    if (!FlushViewOfFile(image, 0)) return false;
    ++entry.deleted_count;
    // The loaded copy is patched only when its size matches the file, so the same bit is set in an
    // image of the same layout.
    if (entry.loaded && entry.image && entry.image_size == file.size) {
        entry.image[SegmentView::kDeletedBitsOffset + d / 8] |= uint8_t(1u << (d % 8));
        raise_deleted_count(entry.image);
        if (entry.view) ++entry.view->deleted_count;
    }
    return true;
}
