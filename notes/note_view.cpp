/*
 * Builds and caches what the notes window shows of a note. note_view first looks the note up in
 * the store's NoteViewCache. On a miss it reads the record through read_note_content, decodes a
 * picture or copies the text into full_text and display_text, and appends the view once make_room
 * has dropped the oldest one. The cache array stays in build order, oldest first, so eviction
 * takes views[0] and shifts the rest down. note_view_picture_file writes a picture's bytes to a
 * temporary .png once and keeps that path in the view.
 */
#include "notes/note_view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/text.h"
#include "notes/note_store.h"

NoteView::~NoteView() { std::free(full_text); }

void NoteView::set_header(const NoteRecordHeader& h) {
    header = h;
    // A header flagged kNoteDefaultColour shows white whatever its colour field holds.
    display_colour = (h.flags & kNoteDefaultColour) ? kNoteWhite : h.colour;
}

NoteView* NoteViewCache::find(int index) const {
    for (int i = 0; i < count; ++i) {
        if (views[i]->index == index) return views[i];
    }
    return nullptr;
}

// Shifts the later views down one place so the array keeps build order with no gap, then nulls the
// freed last slot; an index that is not cached changes nothing.
void NoteViewCache::drop(int index) {
    for (int i = 0; i < count; ++i) {
        if (views[i]->index != index) continue;
        delete views[i];
        std::memmove(views + i, views + i + 1, size_t(count - i - 1) * sizeof(NoteView*));
        views[--count] = nullptr;
        return;
    }
}

void NoteViewCache::update_header(int index, const NoteRecordHeader& header) {
    if (NoteView* view = find(index)) view->set_header(header);
}

void NoteViewCache::clear() {
    for (int i = 0; i < count; ++i) delete views[i];
    count = 0;
    shown_index = -1;
}

void NoteViewCache::make_room() {
    if (count < kNoteViewCapacity) return;
    // When the oldest view is the shown note, it swaps places with the second oldest, which is
    // evicted instead; with a single cached view the shown one goes anyway.
    if (views[0]->index == shown_index && count > 1) {
        NoteView* oldest = views[0];
        views[0] = views[1];
        views[1] = oldest;
    }
    delete views[0];
    std::memmove(views, views + 1, size_t(count - 1) * sizeof(NoteView*));
    views[--count] = nullptr;
}

namespace {

bool build_text(NoteView* view, const uint8_t* data, uint32_t bytes) {
    // The bytes are read as UTF-16 units and an odd trailing byte is dropped: 7 bytes give 3
    // units.
    const int units = int(bytes / sizeof(wchar_t));
    view->full_text = static_cast<wchar_t*>(std::malloc((size_t(units) + 1) * sizeof(wchar_t)));
    if (!view->full_text) return false;
    std::memcpy(view->full_text, data, size_t(units) * sizeof(wchar_t));
    view->full_text[units] = 0;
    view->text_length = units;
    // display_text takes at most kNoteDisplayUnits units plus a terminator; a file note's path is
    // then shortened to kNoteFileDisplayUnits.
    const int shown = units < kNoteDisplayUnits ? units : kNoteDisplayUnits;
    std::memcpy(view->display_text, view->full_text, size_t(shown) * sizeof(wchar_t));
    view->display_text[shown] = 0;
    if (view->header.type == kNoteFile) shorten_path(view->display_text, kNoteFileDisplayUnits);
    return true;
}

}  // namespace

bool read_note_content(NoteStore* store, int index, NoteRecordHeader* header, uint8_t** data, uint32_t* length) {
    NoteRecordHeader h;
    if (read_note_header(store, index, &h, nullptr) < 0) return false;
    // The header is read first only to choose the cap: pictures are read whole (-1), texts and
    // paths up to kNoteFullTextUnits units, which is 0x100000 * 2 bytes = 2 MiB.
    const int64_t cap = h.type == kNotePicture ? -1 : int64_t(kNoteFullTextUnits) * sizeof(wchar_t);
    return read_note_data(store, index, header, data, length, cap);
}

const wchar_t* note_type_name(int type) {
    return type == kNoteText ? L"text" : type == kNotePicture ? L"picture" : L"file";
}

void format_note_colour(const NoteRecordHeader& header, bool with_hash, wchar_t* out) {
    if (header.flags & kNoteDefaultColour) {
        text_copy(out, L"default");
        return;
    }
    // Stored as 0x00BBGGRR.
    _snwprintf(out, 16, L"%ls%02X%02X%02X", with_hash ? L"#" : L"", header.colour & 0xFF, (header.colour >> 8) & 0xFF,
               (header.colour >> 16) & 0xFF);
    // _snwprintf leaves no terminator when the output fills all 16 units, so the last unit is
    // forced to zero.
    out[15] = 0;
}

NoteView* note_view(NoteStore* store, int index) {
    if (!store->views) {
        store->views = new (std::nothrow) NoteViewCache;
        if (!store->views) return nullptr;
    }
    if (NoteView* cached = store->views->find(index)) return cached;
    NoteRecordHeader header;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!read_note_content(store, index, &header, &data, &length)) return nullptr;
    HeapPtr owned(data);
    auto* view = new (std::nothrow) NoteView;
    if (!view) return nullptr;
    view->index = index;
    view->set_header(header);
    if (header.type == kNotePicture) {
        view->has_picture = decode_picture(data, length, &view->picture);
        // A picture is tall at twice tall_height or more: with tall_height 120, a 240-pixel
        // picture is tall. The list item is flagged only when its position lies in visible_first
        // .. visible_first + visible_count - 1.
        view->tall = view->has_picture && store->tall_height > 0 && view->picture.height >= 2 * store->tall_height;
        const int at = view->tall ? find_note_item(store, index) : -1;
        if (at >= store->visible_first && at < store->visible_first + store->visible_count)
            store->list[at].flags |= kNoteItemTall;
    } else if (!build_text(view, data, length)) {
        delete view;
        return nullptr;
    }
    // make_room runs first so that count is below kNoteViewCapacity when the view is appended.
    store->views->make_room();
    store->views->views[store->views->count++] = view;
    return view;
}

const wchar_t* note_view_picture_file(NoteStore* store, NoteView* view) {
    if (!view || view->header.type != kNotePicture) return nullptr;
    if (view->view_file.path) return view->view_file.path;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!read_note_data(store, view->index, nullptr, &data, &length)) return nullptr;
    HeapPtr owned(data);
    wchar_t base[kPathUnits];
    // From here on, base is deleted on every path, whether or not the copy succeeds.
    if (!make_temp_file_name(base, L"vorn")) return nullptr;
    wchar_t path[kPathUnits + 4];
    const int n = text_length(base);
    // The path must hold base, the four units of ".png" and a terminator within kPathUnits.
    if (n + 4 >= kPathUnits) {
        DeleteFileW(base);
        return nullptr;
    }
    text_copy_n(path, kPathUnits, base);
    text_copy_n(path + n, kPathUnits - n, L".png");
    FileHandle file;
    const bool ok = file.open(nullptr, path, FileHandle::kReadWrite, true) &&
                    file_write(file.handle, data, length) == int64_t(length);
    file.close();
    DeleteFileW(base);
    if (!ok) {
        DeleteFileW(path);
        return nullptr;
    }
    // The TempFilePath keeps the path, so later calls return it without writing the file again.
    view->view_file.set(path);
    return view->view_file.path;
}
