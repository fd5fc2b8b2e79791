// The registry of one drive's word-index segments: every "file7-%04d.dat" (name
// segments) and "file8-%04d.dat" (content segments) of the drive folder, with the
// counts of its header and, in the fast work modes, its whole image in memory.
//
// Guarded by the index lock like the rest of the drive record.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "index/drive_files.h"

class MappedFile;
class SegmentView;


struct SegmentEntry {
    bool names = false;              // kind: true for a name segment
    int number = -1;                 // -1: a free slot
    wchar_t* path = nullptr;         // full path (owned)
    const wchar_t* file_name = nullptr;  // inside path
    int64_t file_size = 0;
    uint32_t unit_count = 0;         // the first three u32 of the file
    uint32_t document_count = 0;
    uint32_t deleted_count = 0;
    bool loaded = false;             // image holds the whole file
    uint8_t* image = nullptr;
    int64_t image_size = 0;
    // The image parsed once when it is loaded, so that a search or a removal does not
    // decode its tables again; null when memory was short or the image does not parse
    // (a search then parses the image itself).
    SegmentView* view = nullptr;
    // Set when the image is a read-only mapping of the file rather than a heap copy
    // (map_image): nothing may write into it.
    MappedFile* mapping = nullptr;
};

class SegmentSet {
public:
    WideString folder;
    GrowArray<SegmentEntry> entries{0, 16};
    int64_t name_bytes = 0;      // total size of the registered name segments
    int64_t content_bytes = 0;   // and of the content segments

    SegmentSet() = default;
    SegmentSet(const SegmentSet&) = delete;
    SegmentSet& operator=(const SegmentSet&) = delete;
    virtual ~SegmentSet();

    // Forgets every entry, then registers each "file7-<digits>.dat" and
    // "file8-<digits>.dat" of the folder. False when the folder path is too long.
    bool load(const wchar_t* folder_path);
    // Reads the file's first 12 bytes and adds its entry, or refreshes the entry of
    // the same path (a loaded image is dropped: the file changed). The kind comes from
    // the "7" or "8" at position 4 of the file name, the number from the digits after
    // the dash. Returns the entry index, or -1 when the name is not a segment name or
    // the file cannot be read. ("register" itself is a reserved word.)
    int register_segment(const wchar_t* path);
    // Frees the entry's image and path, makes the slot free and takes its size off the totals.
    void unregister(int entry);
    // Deletes the file of every registered segment and unregisters it (a fresh start:
    // every record becomes pending again).
    void delete_all();
    void clear();

    // Index of the entry, or -1.
    int find(bool names, int number) const;
    int find_path(const wchar_t* path) const;   // ignoring case
    // The smallest number of the kind that no entry uses, and folder + "\file7-%04d.dat"
    // (or "file8") in out_path (kPathUnits units); -1 when none is left or the path
    // does not fit.
    int new_name(bool names, const wchar_t* folder_path, wchar_t* out_path) const;

    // Reads the whole file into the entry's image (work modes) and parses it; true
    // when loaded.
    bool load_image(int entry);
    // Maps the file read-only as the entry's image instead (a process that only
    // searches: the pages a search touches are read, not the whole file) and parses
    // it; true when mapped, even when the image does not parse (view stays null).
    bool map_image(int entry);
    void free_image(int entry);

    // Registered entries of a kind.
    int count(bool names) const;
    bool valid(int entry) const { return entry >= 0 && entry < entries.count && entries[entry].number >= 0; }
};
