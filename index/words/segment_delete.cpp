// remove_from_segment: the only change a segment file sees after it is written.
#include <windows.h>

#include "core/files.h"
#include "index/byte_order.h"
#include "index/words/segment_build.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_set.h"

// The segment files a scope keeps mapped, with their tables parsed once. A burst
// deletes records of a few recent segments; four files cover it, and a fifth
// closes the one opened first.
class SegmentEdits {
public:
    static constexpr int kOpenFiles = 4;

    struct Open {
        bool names = false;
        int number = -1;
        MappedFile file;
        SegmentView parsed;
        bool parsed_ok = false;
        bool marked = false;   // the view holds marks not yet written out
    };

    SegmentEdits() = default;
    SegmentEdits(const SegmentEdits&) = delete;
    SegmentEdits& operator=(const SegmentEdits&) = delete;
    virtual ~SegmentEdits() { close_all(); }

    // The open file of the segment, opened (and mapped for writing) when needed; null
    // when it cannot be.
    Open* file_of(bool names, int number, const wchar_t* path) {
        for (Open& o : open_)
            if (o.number == number && o.names == names && o.file.view) return &o;
        Open& slot = open_[next_];
        next_ = (next_ + 1) % kOpenFiles;
        close(&slot);
        if (!slot.file.open(nullptr, path, true) || !slot.file.view) {
            close(&slot);
            return nullptr;
        }
        slot.names = names;
        slot.number = number;
        return &slot;
    }

    void close_all() {
        for (Open& o : open_) close(&o);
    }

private:
    static void close(Open* o) {
        if (o->marked && o->file.view) FlushViewOfFile(o->file.view, 0);
        o->file.close();
        o->parsed.records.free_all();
        o->parsed.doc_values.free_all();
        o->parsed_ok = false;
        o->marked = false;
        o->number = -1;
    }

    Open open_[kOpenFiles];
    int next_ = 0;
};

namespace {

void mark_deleted(uint8_t* image, int d) {
    image[SegmentView::kDeletedBitsOffset + d / 8] |= uint8_t(1u << (d % 8));
    put_le32(image + 8, get_le32(image + 8) + 1);
}

}  // namespace

SegmentEditScope::SegmentEditScope(DriveIndex* drive) : drive_(drive), edits_(nullptr) {
    if (!drive_ || drive_->segment_edits) return;   // an outer scope holds the files
    edits_ = new SegmentEdits;
    drive_->segment_edits = edits_;
}

SegmentEditScope::~SegmentEditScope() {
    if (!edits_) return;
    drive_->segment_edits = nullptr;
    delete edits_;
}

bool remove_from_segment(DriveIndex* drive, bool names, int32_t record, int segment_number) {
    if (!drive || !drive->segments || record < 0) return false;
    int at = drive->segments->find(names, segment_number);
    if (at < 0) return false;
    SegmentEntry& entry = drive->segments->entries[at];
    MappedFile own;
    MappedFile* file = &own;
    SegmentEdits::Open* kept = nullptr;
    if (drive->segment_edits) {
        kept = drive->segment_edits->file_of(names, segment_number, entry.path);
        if (!kept) return false;
        file = &kept->file;
    } else if (!own.open(nullptr, entry.path, true)) {
        return false;
    }
    // A loaded image holds the file's bytes, and its view their decoded record table:
    // only a segment without one has its tables decoded here (once per kept file).
    bool image_current = entry.loaded && entry.image && entry.image_size == file->size;
    const SegmentView* view = image_current ? entry.view : nullptr;
    SegmentView parsed;
    if (!view && kept) {
        if (!kept->parsed_ok && !(kept->parsed_ok = kept->parsed.open(file->view, file->size))) return false;
        view = &kept->parsed;
    } else if (!view) {
        if (!parsed.open(file->view, file->size)) return false;
        view = &parsed;
    }
    int d = view->find_document(uint32_t(record));
    if (d < 0) return false;
    // The file's own bit decides: it is the one written first.
    if ((file->view[SegmentView::kDeletedBitsOffset + d / 8] >> (d % 8)) & 1) return true;
    mark_deleted(file->view, d);
    if (kept)
        kept->marked = true;
    else if (!FlushViewOfFile(file->view, 0))
        return false;
    ++entry.deleted_count;
    if (image_current) {
        // A mapping of the file already sees the bit written through the file.
        if (!entry.mapping) mark_deleted(entry.image, d);
        if (entry.view) ++entry.view->deleted_count;
    }
    return true;
}
