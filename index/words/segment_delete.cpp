// remove_from_segment: the only change a segment file sees after it is written.
#include <windows.h>

#include "core/files.h"
#include "index/byte_order.h"
#include "index/words/segment_build.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_set.h"

namespace {

void mark_deleted(uint8_t* image, int d) {
    image[SegmentView::kDeletedBitsOffset + d / 8] |= uint8_t(1u << (d % 8));
    put_le32(image + 8, get_le32(image + 8) + 1);
}

}  // namespace

bool remove_from_segment(DriveIndex* drive, bool names, int32_t record, int segment_number) {
    if (!drive || !drive->segments || record < 0) return false;
    int at = drive->segments->find(names, segment_number);
    if (at < 0) return false;
    SegmentEntry& entry = drive->segments->entries[at];
    MappedFile file;
    if (!file.open(nullptr, entry.path, true)) return false;
    // A loaded image holds the file's bytes, and its view their decoded record table:
    // only a segment without one has its tables decoded here.
    bool image_current = entry.loaded && entry.image && entry.image_size == file.size;
    const SegmentView* view = image_current ? entry.view : nullptr;
    SegmentView parsed;
    if (!view) {
        if (!parsed.open(file.view, file.size)) return false;
        view = &parsed;
    }
    int d = view->find_document(uint32_t(record));
    if (d < 0) return false;
    // The file's own bit decides: it is the one written first.
    if ((file.view[SegmentView::kDeletedBitsOffset + d / 8] >> (d % 8)) & 1) return true;
    mark_deleted(file.view, d);
    if (!FlushViewOfFile(file.view, 0)) return false;
    ++entry.deleted_count;
    if (image_current) {
        // A mapping of the file already sees the bit written through the file.
        if (!entry.mapping) mark_deleted(entry.image, d);
        if (entry.view) ++entry.view->deleted_count;
    }
    return true;
}
