/*
 * Keeps the registry of segment files in one folder: each slot of entries records a segment's
 * kind, number, path, file size and header counts, and may hold its image, read into memory or
 * mapped, plus a parsed SegmentView. load() clears everything and registers each file matching
 * either kind's pattern. name_bytes and content_bytes hold the summed file sizes per kind and move
 * with every register and unregister. Images are loaded only on demand and released by free_image.
 */
#include "index/words/segment_set.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "core/files.h"
#include "core/text.h"
#include "index/words/segment_reader.h"

SegmentSet::~SegmentSet() { clear(); }

void SegmentSet::clear() {
    // Every slot is freed, registered or not: a freed slot's path is already null and free_image
    // handles slots without an image.
    for (int i = 0; i < entries.count; ++i) {
        free_image(i);
        std::free(entries[i].path);
    }
    entries.free_all();
    name_bytes = content_bytes = 0;
}

bool SegmentSet::load(const wchar_t* folder_path) {
    clear();
    if (!folder.assign(folder_path)) return false;
    for (bool names : {true, false}) {
        WideString pattern;
        if (!pattern.join_path(folder_path, segment_pattern(names))) return false;
        StringList found(50);
        list_folder(pattern.c_str(), &found, true, true, false);
        for (int i = 0; i < found.count; ++i) register_segment(found.at(i));
    }
    return true;
}

int SegmentSet::register_segment(const wchar_t* segment_path) {
    // The caller may pass an entry's own path, which refreshing frees.
    wchar_t path[kPathUnits];
    // text_copy_n copying fewer units than the full length means the path did not fit in
    // kPathUnits; such a path is rejected.
    if (!segment_path || text_copy_n(path, kPathUnits, segment_path) != text_length(segment_path)) return -1;
    bool names = false;
    int number = -1;
    if (!parse_segment_name(path_file_name(path), &names, &number)) return -1;
    uint32_t counts[3];
    int64_t size = 0;
    if (!read_segment_counts(path, counts, &size) || size < 0) return -1;

    int at = find_path(path);
    // A slot holding the same file, or the same kind and number, is emptied and reused, so
    // registering a rewritten segment replaces its counts instead of adding a second entry.
    if (at < 0) at = find(names, number);
    if (at >= 0) {
        unregister(at);
    } else {
        for (int i = 0; i < entries.count; ++i) {
            // Otherwise the first slot freed by unregister (number -1) is taken before the array
            // grows, keeping entry indexes stable.
            if (entries[i].number < 0) {
                at = i;
                break;
            }
        }
        if (at < 0) {
            if (!entries.add(SegmentEntry{})) return -1;
            at = entries.count - 1;
        }
    }
    SegmentEntry& e = entries[at];
    // Resetting here drops nothing: unregister, or the earlier freeing of this slot, already
    // released its path and image.
    e = SegmentEntry{};
    e.path = text_dup(path);
    if (!e.path) return -1;
    e.file_name = path_file_name(e.path);
    e.names = names;
    e.number = number;
    e.file_size = size;
    e.unit_count = counts[0];
    e.document_count = counts[1];
    e.deleted_count = counts[2];
    (names ? name_bytes : content_bytes) += size;
    return at;
}

void SegmentSet::unregister(int entry) {
    if (!valid(entry)) return;
    SegmentEntry& e = entries[entry];
    free_image(entry);
    (e.names ? name_bytes : content_bytes) -= e.file_size;
    std::free(e.path);
    e.path = nullptr;
    e.file_name = nullptr;
    // number -1 marks the slot free for reuse; the slot stays in entries so other entries' indexes
    // do not shift.
    e.number = -1;
}

void SegmentSet::delete_all() {
    for (int i = 0; i < entries.count; ++i) {
        if (!valid(i)) continue;
        // The file is deleted before unregister, which frees the path it needs.
        DeleteFileW(entries[i].path);
        unregister(i);
    }
}

int SegmentSet::find(bool names, int number) const {
    for (int i = 0; i < entries.count; ++i)
        if (entries[i].number >= 0 && entries[i].number == number && entries[i].names == names) return i;
    return -1;
}

int SegmentSet::find_path(const wchar_t* path) const {
    for (int i = 0; i < entries.count; ++i)
        if (entries[i].number >= 0 && path_equal(entries[i].path, path)) return i;
    return -1;
}

int SegmentSet::new_name(bool names, const wchar_t* folder_path, wchar_t* out_path) const {
    out_path[0] = 0;
    BitArray used;
    for (int i = 0; i < entries.count; ++i)
        if (entries[i].number >= 0 && entries[i].names == names) used.set(entries[i].number, true);
    // Takes the lowest number unused by a registered segment of the kind: with 0, 1 and 3 taken it
    // returns 2; -1 when all up to kMaxSegmentNumber are taken.
    int number = 0;
    while (number <= kMaxSegmentNumber && used.get(number)) ++number;
    if (number > kMaxSegmentNumber) return -1;
    wchar_t name[32];
    WideString path;
    if (!segment_file_name(names, number, name, 32) || !path.join_path(folder_path, name)) return -1;
    text_copy_n(out_path, kPathUnits, path.c_str());
    return number;
}

// The decoded tables of a loaded image; a segment whose tables do not parse keeps its
// bytes with no view, as readers expect.
static void parse_image(SegmentEntry* e) {
    e->view = new (std::nothrow) SegmentView;
    if (e->view && !e->view->open(e->image, e->image_size)) {
        delete e->view;
        e->view = nullptr;
    }
}

bool SegmentSet::load_image(int entry) {
    if (!valid(entry)) return false;
    SegmentEntry& e = entries[entry];
    if (e.loaded) return true;
    FileBytes bytes;
    // A read whose length differs from the file size is rejected rather than kept as a partial
    // image.
    if (!bytes.read(e.path) || bytes.length != bytes.file_size) return false;
    e.image = bytes.data;
    e.image_size = bytes.length;
    // The buffer now belongs to the entry; free_image releases it with std::free.
    bytes.data = nullptr;
    bytes.length = 0;
    e.loaded = true;
    // loaded stays true even when the view fails to parse, so later calls return at once and find
    // no view.
    parse_image(&e);
    return true;
}

bool SegmentSet::map_image(int entry) {
    if (!valid(entry)) return false;
    SegmentEntry& e = entries[entry];
    if (e.loaded) return true;
    MappedFile* mapping = new (std::nothrow) MappedFile;
    // Writers stay free to set deleted bits in the file (which the mapping then sees).
    if (!mapping || !mapping->open(nullptr, e.path, false, 0, true) || !mapping->view) {
        delete mapping;
        return false;
    }
    e.mapping = mapping;
    e.image = mapping->view;
    e.image_size = mapping->size;
    e.loaded = true;
    parse_image(&e);
    return true;
}

void SegmentSet::free_image(int entry) {
    if (entry < 0 || entry >= entries.count) return;
    SegmentEntry& e = entries[entry];
    delete e.view;
    e.view = nullptr;
    if (e.mapping) {
        delete e.mapping;
        e.mapping = nullptr;
        // A mapped image points into the mapping, so image is nulled first and the std::free below
        // does nothing for it.
        e.image = nullptr;
    }
    std::free(e.image);
    e.image = nullptr;
    e.image_size = 0;
    e.loaded = false;
}

int SegmentSet::count(bool names) const {
    int n = 0;
    for (int i = 0; i < entries.count; ++i)
        if (entries[i].number >= 0 && entries[i].names == names) ++n;
    return n;
}
