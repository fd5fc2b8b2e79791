// add_path, refresh_path, rename_path and delete_record: single records of a drive's
// name index changed in place (the rules are in name_maintenance.h).
#include "index/names/name_maintenance.h"

#include <algorithm>
#include <cstring>

#include "core/files.h"
#include "core/name_hash.h"
#include "core/text.h"
#include "index/byte_order.h"
#include "index/drives/drive_hooks.h"
#include "index/names/name_caches.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "index/names/store_edits.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "index/words/text_cache.h"

// Turns a disk path of this drive into index form, "X:" followed by the rest of the path. With a
// disk root, the path must start with that root (case ignored, the root's trailing backslashes
// dropped) and end there or go on with a backslash; without one it must start with a letter and a
// colon. Example: root "D:\data\" and path "d:\Data\x\" give "X:\x"; "D:\database" is refused;
// "C:\" without a root gives "X:".
bool index_path_of(const DriveIndex* drive, const wchar_t* path, wchar_t* out) {
    out[0] = 0;
    if (!path) return false;
    int length = text_length(path);
    const wchar_t* rest = nullptr;
    if (drive->disk_root.length > 0) {
        const wchar_t* root = drive->disk_root.c_str();
        int root_length = text_length(root);
        while (root_length > 0 && root[root_length - 1] == L'\\') --root_length;
        if (length < root_length || text_compare_n_nocase(path, root, root_length) != 0 ||
            (path[root_length] != 0 && path[root_length] != L'\\'))
            return false;
        rest = path + root_length;
    } else {
        if (length < 2 || path[1] != L':' || !is_letter(path[0])) return false;
        rest = path + 2;
    }
    while (rest[0] == L'\\' && rest[1] == L'\\') ++rest;
    // A run of leading backslashes has been cut to one and the trailing ones go here, so a path
    // "C:" followed by two backslashes, "a" and two backslashes becomes "X:\a"; doubled
    // backslashes further in remain.
    int rest_length = text_length(rest);
    while (rest_length > 0 && rest[rest_length - 1] == L'\\') --rest_length;
    if (2 + rest_length > kMaxPathLength) return false;
    out[0] = L'X';
    out[1] = L':';
    std::memcpy(out + 2, rest, sizeof(wchar_t) * size_t(rest_length));
    out[2 + rest_length] = 0;
    return true;
}

// Turns an index path back into a disk path: "X:" is replaced by the disk root, or else by the
// volume's letter (the index path's own first character when the volume has none) and a colon.
// Example: letter 'E' maps "X:\a" to "E:\a" and "X:" to "E:\"; root "D:\data" maps "X:" to
// "D:\data\".
bool disk_path_of(const DriveIndex* drive, const wchar_t* index_path, wchar_t* out) {
    out[0] = 0;
    int length = text_length(index_path);
    if (length < 2 || index_path[1] != L':') return false;
    const wchar_t* rest = index_path + 2;
    int rest_length = text_length(rest);
    const wchar_t* root = nullptr;
    int root_length = 0;
    wchar_t letter[2] = {drive->volume.letter ? drive->volume.letter : index_path[0], L':'};
    if (drive->disk_root.length > 0) {
        root = drive->disk_root.c_str();
        root_length = text_length(root);
        while (root_length > 0 && root[root_length - 1] == L'\\') --root_length;
    } else {
        if (!is_letter(letter[0])) return false;
        root = letter;
        root_length = 2;
    }
    // The root itself is the folder with its backslash ("C:\").
    int total = root_length + (rest_length > 0 ? rest_length : 1);
    if (total > kMaxPathLength) return false;
    std::memcpy(out, root, sizeof(wchar_t) * size_t(root_length));
    if (rest_length > 0)
        std::memcpy(out + root_length, rest, sizeof(wchar_t) * size_t(rest_length));
    else
        out[root_length] = L'\\';
    out[total] = 0;
    return true;
}

namespace {

// The record of the folder at index_path[0, length) through the folder cache, when
// the record there is still a live folder of that name; else -1.
int32_t cached_folder(DriveIndex* drive, const wchar_t* index_path, int length) {
    // A hit is checked against the table because a record's number can be taken over by another
    // entry; for the folder path "X:\a\b" (length 6) name_at is 5 and the stored name must equal
    // "b". name_caches gets false, so a look-up never creates the caches.
    NameCaches* caches = name_caches(&drive->files, false);
    int32_t n = caches ? caches->folders.find(index_path, length) : -1;
    if (n < 0) return -1;
    RecordView view;
    wchar_t name[kPathUnits];
    int name_at = length;
    while (name_at > 0 && index_path[name_at - 1] != L'\\') --name_at;
    if (!read_record_with_name(n, drive->files.record_table.handle, drive->files.name_store.handle, &view, name) ||
        !view.is_folder() || view.name_length != length - name_at ||
        text_compare_n_nocase(name, index_path + name_at, view.name_length) != 0)
        return -1;
    return n;
}

void remember_folder(DriveIndex* drive, const wchar_t* index_path, int length, int32_t record) {
    if (NameCaches* caches = name_caches(&drive->files, true)) caches->folders.remember(index_path, length, record);
}

void forget_folders(DriveIndex* drive) {
    // Clears every remembered folder; deleting or moving a folder's record calls this.
    if (NameCaches* caches = name_caches(&drive->files, false)) caches->folders.forget_all();
}

// find_path with the parent folder taken from the folder cache when it holds it.
int32_t find_index_path(DriveIndex* drive, const wchar_t* index_path, GrowArray<int32_t>* along) {
    // The cache serves only when along is not wanted and the parent lies below the root: "X:\a\b"
    // has parent_length 5 and looks up the cached "X:\a", while "X:\b" (parent_length 3) goes
    // through find_path. A cached parent without the child gives -1 at once.
    int length = text_length(index_path);
    int parent_length = length;
    while (parent_length > 0 && index_path[parent_length - 1] != L'\\') --parent_length;
    if (!along && parent_length > 3) {
        int32_t parent = cached_folder(drive, index_path, parent_length - 1);
        if (parent >= 0) {
            int32_t found = find_child(&drive->files, parent, index_path + parent_length, length - parent_length);
            return found;
        }
    }
    int32_t found = find_path(&drive->files, index_path, along);
    return found;
}

}  // namespace

// -2 when the path does not belong to this drive or is too long; else find_index_path's result.
int32_t find_record(DriveIndex* drive, const wchar_t* path, GrowArray<int32_t>* along) {
    wchar_t index_path[kPathUnits];
    if (!index_path_of(drive, path, index_path)) return -2;
    return find_index_path(drive, index_path, along);
}

bool list_children(DriveIndex* drive, int32_t folder, GrowArray<uint32_t>* children) {
    return read_children_of(&drive->files, folder, children);
}

namespace {

// The file system's data of a path; false when it cannot be read.
bool disk_data(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    return GetFileAttributesExW(path, GetFileExInfoStandard, data) != 0;
}

bool is_folder_data(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t size_of(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    if (is_folder_data(data)) return 0;
    return int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// Position of the last component in an index path and its length.
int last_component(const wchar_t* path, int length, int* name_length) {
    int at = length;
    while (at > 0 && path[at - 1] != L'\\') --at;
    *name_length = length - at;
    return at;
}

void queue_contents_of(DriveIndex* drive, const wchar_t* disk_path) {
    if (drive->hooks && drive->hooks->queue_folder_contents) drive->hooks->queue_folder_contents(drive, disk_path);
}

// Writes a brand-new record for one component and links it everywhere.
bool add_component(DriveIndex* drive, const wchar_t* name, int name_length, int32_t parent,
                   const WIN32_FILE_ATTRIBUTE_DATA& data, int32_t* record) {
    // The record and its summary are built from the name, its hash and the file system data; a
    // freed slot is reused first, else the record goes at the end of the table, whose count must
    // stay below kMaxRecords.
    NameRecord fresh;
    RecordSummary summary;
    uint32_t hash = name_hash(name, name_length);
    if (!make_name_record(name, name_length, hash, is_folder_data(data), size_of(data), data.ftLastWriteTime,
                          data.ftCreationTime, parent, drive->index_content, &fresh, &summary))
        return false;
    int32_t slot = take_free_slot(drive, true);
    int32_t n = slot;
    if (n < 0) {
        int64_t count = record_count(drive->files.record_table.handle);
        if (count < 0 || count >= kMaxRecords) return false;
        n = int32_t(count);
    }
    // When the write fails, a slot taken from the free list is handed back through add_pending as
    // a free slot.
    if (!append_record(drive, n, fresh, &summary)) {
        if (slot >= 0) add_pending(drive, 0, slot, true);
        return false;
    }
    // Once written, the record is linked under its parent and hash and queued for its name words
    // and, when the summary says content is pending, for its content.
    link_record(drive, n, fresh.parent, hash, fresh.flags, summary);
    int pending = kPendingNames | ((summary.flags & kSummaryContentPending) ? kPendingContent : 0);
    add_pending(drive, pending, n, false);
    *record = n;
    return true;
}

}  // namespace

// Adds one entry under a parent whose record is already known, with no path look-up; parent must
// be 0 or more.
bool add_listed_entry(DriveIndex* drive, int32_t parent, const wchar_t* name, int name_length,
                      const WIN32_FILE_ATTRIBUTE_DATA& data, int32_t* record) {
    if (!drive || !drive->files.is_open() || parent < 0) return false;
    int32_t n = -1;
    if (!add_component(drive, name, name_length, parent, data, &n)) return false;
    if (record) *record = n;
    return true;
}

// Makes sure every component of path has a record, adding the missing ones from the top down with
// their file system data. Example: "C:\a\b" becomes "X:\a\b", split into "X:" (0-2), "a" (3-4) and
// "b" (5-6); when "X:\a" is indexed and "b" is not, only "b" is added, under the record of "a".
bool add_path(DriveIndex* drive, const wchar_t* path, bool queue_contents, bool* is_new, int32_t* record) {
    bool new_dummy = false;
    int32_t record_dummy = -1;
    if (!is_new) is_new = &new_dummy;
    if (!record) record = &record_dummy;
    *is_new = false;
    *record = -1;
    if (!drive || !drive->files.is_open()) return false;
    wchar_t index_path[kPathUnits];
    if (!index_path_of(drive, path, index_path)) return false;
    int length = text_length(index_path);
    // Component starts: the root "X:" first.
    int starts[kPathUnits];
    int ends[kPathUnits];
    int components = 0;
    for (int at = 0; at < length;) {
        int next = at;
        while (next < length && index_path[next] != L'\\') ++next;
        if (next > at) {
            starts[components] = at;
            ends[components] = next;
            ++components;
        }
        at = next + 1;
    }
    if (components < 1) return false;
    int last = components - 1;

    // The first component not indexed yet, and the record of the one before it.
    int first_missing = 0;
    int32_t parent = -1;
    int32_t found = -1;
    // Only the last component's folder is taken from the cache; a hit means every earlier
    // component exists and just the last is looked up.
    int32_t cached_parent = last >= 1 ? cached_folder(drive, index_path, ends[last - 1]) : -1;
    if (cached_parent >= 0) {
        found = find_child(&drive->files, cached_parent, index_path + starts[last], ends[last] - starts[last]);
        first_missing = last;
        parent = cached_parent;
    } else {
        GrowArray<int32_t> along(0, 16);
        found = find_path(&drive->files, index_path, &along);
        if (found == -2) return false;
        // along holds the records found before the first missing component, so its count is that
        // component's position and its last entry the parent to add under.
        first_missing = along.count;
        parent = along.count > 0 ? along[along.count - 1] : -1;
        // The folder of the path, once known, serves the next change in it.
        if (found < 0 && first_missing == last && last >= 1) remember_folder(drive, index_path, ends[last - 1], parent);
    }
    // An indexed path adds nothing; with queue_contents a folder still has its contents queued.
    if (found >= 0) {
        *record = found;
        if (queue_contents) {
            RecordView view;
            wchar_t disk[kPathUnits];
            if (read_record(found, drive->files.record_table.handle, drive->files.name_store.handle, &view) &&
                view.is_folder() && disk_path_of(drive, index_path, disk))
                queue_contents_of(drive, disk);
        }
        return true;
    }

    for (int i = first_missing; i < components; ++i) {
        wchar_t prefix[kPathUnits];
        wchar_t disk[kPathUnits];
        text_copy_n(prefix, kPathUnits, index_path, ends[i]);
        WIN32_FILE_ATTRIBUTE_DATA data;
        // Each new component must exist on disk; a failure here leaves the components already
        // added in the index.
        if (!disk_path_of(drive, prefix, disk) || !disk_data(disk, &data)) return false;
        // Every component but the last lies on the way to it: a folder.
        if (i < last && !is_folder_data(data)) return false;
        const wchar_t* name = i == 0 ? kRootName : index_path + starts[i];
        int name_length = i == 0 ? 2 : ends[i] - starts[i];
        int32_t n = -1;
        if (!add_component(drive, name, name_length, parent, data, &n)) return false;
        parent = n;
        // The folder holding the last component is remembered as soon as it is created, for the
        // next change in it.
        if (i + 1 == last) remember_folder(drive, index_path, ends[i], n);
        if (i == last) {
            *is_new = true;
            *record = n;
            if (queue_contents && is_folder_data(data)) queue_contents_of(drive, disk);
        }
    }
    return true;
}

namespace {

// A readable record is removed from everything it is linked into; an unreadable one can only be
// marked deleted in its summary, and one already marked counts as done, so a second deletion
// succeeds without change.
bool delete_one(DriveIndex* drive, int32_t n, bool recursive) {
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    RecordSummary summary;
    RecordView view;
    bool readable = read_record(n, table, store, &view, &summary);
    if (!readable) {
        if (!read_summary(table, n, false, &summary)) return false;
        if (summary.deleted()) return true;
    }
    // Children go first, each deleted in turn; a child equal to n is skipped so a list naming its
    // own folder does not recurse into it again, and an unreadable list leaves the children in
    // place.
    if (readable && recursive && view.is_folder()) {
        GrowArray<uint32_t> children(0, 64);
        if (read_children(&drive->files, n, view, &children)) {
            for (int i = 0; i < children.count; ++i) {
                int32_t child = int32_t(children[i] & kChildNumberMask);
                if (child != n) delete_one(drive, child, true);
            }
        }
    }
    // A folder's number may name another folder once its slot is reused.
    if (readable && view.is_folder()) forget_folders(drive);
    // Marking the summary comes first; add_pending with true then offers the number as a free
    // slot, and the record leaves its extension bucket.
    summary.flags |= kSummaryDeleted;
    if (!write_summary(table, n, summary, true, false)) return false;
    add_pending(drive, 0, n, true);
    int bucket = summary.bucket();
    if (bucket >= 0) bucket_remove(&drive->buckets, bucket, n);
    // Without a readable record its store length, parent, hash and segment fields are unknown, so
    // the rest is skipped.
    if (!readable) return true;
    count_store_dead(drive, view.record_length);
    unlink_record(drive, n, view.parent, view.hash, view.flags);
    if (view.is_folder()) drop_children_list(drive, n, view);
    // Each field is undone only when the record has it: a name segment other than kNoSegment, a
    // content segment whose field position is 0 or more, a text-cache entry while the cache is
    // open.
    if (view.name_segment != kNoSegment) remove_from_segment(drive, true, n, view.name_segment);
    if (view.content_segment_pos >= 0 && view.content_segment != kNoSegment)
        remove_from_segment(drive, false, n, view.content_segment);
    if (view.text_offset_pos >= 0 && view.text_offset >= 0 && drive->text_cache.is_open())
        text_cache_release(drive->text_cache.handle, view.text_offset);
    return true;
}

}  // namespace

bool delete_record(DriveIndex* drive, int32_t n, bool recursive) {
    if (!drive || !drive->files.is_open()) return false;
    GrowArray<int32_t>& slots = drive->pending.free_slots;
    int before = slots.count;
    bool ok = delete_one(drive, n, recursive);
    // The slots of a subtree are reused from the highest number down, like the
    // slots of single deletions in the order they were freed.
    if (slots.count - before > 1) std::sort(slots.data + before, slots.data + slots.count);
    return ok;
}

bool delete_path(DriveIndex* drive, const wchar_t* path, bool recursive) {
    if (!drive || !drive->files.is_open()) return false;
    int32_t n = find_record(drive, path);
    if (n == -2) return false;
    // A path that is not indexed counts as already deleted and gives true; -2 (not on this drive
    // or too long) gives false.
    return n < 0 || delete_record(drive, n, recursive);
}

// Brings record n in line with the file system: known spares a disk query, a change between file
// and folder becomes delete and add, and a record whose times, size and name case all still match
// is left unwritten.
bool refresh_record(DriveIndex* drive, int32_t n, const wchar_t* path, const WIN32_FILE_ATTRIBUTE_DATA* known) {
    if (!drive || !drive->files.is_open()) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (known) {
        data = *known;
    } else if (!disk_data(path, &data)) {
        DWORD error = GetLastError();
        // Only a path that is really gone loses its record; a file we may not read
        // keeps it.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return delete_record(drive, n, true);
        return false;
    }
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    RecordView view;
    RecordSummary summary;
    wchar_t name[kPathUnits];
    if (!read_record_with_name(n, table, store, &view, name, &summary)) return false;
    if (view.is_folder() != is_folder_data(data)) {
        // A file replaced by a folder of the same name (or the reverse) is another
        // entry: the old record goes and the path is added anew.
        if (!delete_record(drive, n, true)) return false;
        return add_path(drive, path, false, nullptr, nullptr);
    }
    uint64_t modified = stored_time(data.ftLastWriteTime);
    uint64_t created = stored_time(data.ftCreationTime);
    int64_t size = size_of(data);
    int path_length = text_length(path);
    int disk_name_length = 0;
    const wchar_t* disk_name = path + last_component(path, path_length, &disk_name_length);
    // recased: same length, different units, equal ignoring case, as "readme.txt" against
    // "README.txt".
    bool recased = disk_name_length == view.name_length &&
                   std::memcmp(disk_name, name, sizeof(wchar_t) * size_t(disk_name_length)) != 0 &&
                   text_compare_n_nocase(disk_name, name, disk_name_length) == 0;
    if (view.modified == modified && view.created == created && view.size == size && !recased) return true;

    // The new record starts from the stored view, with the name taken from disk only when just its
    // case changed.
    NameRecord changed = record_from_view(view, recased ? disk_name : name);
    changed.modified = modified;
    changed.created = created;
    changed.size = size;
    int pending = 0;
    if (recased) {
        // Same hash, group, list and bucket (all ignore the case of a-z); only the
        // words of the name are indexed anew.
        if (!mark_waiting(drive->files.record_table.handle, n, summary.flags, kSummaryNamePending)) return false;
        if (view.name_segment != kNoSegment) remove_from_segment(drive, true, n, view.name_segment);
        changed.name_segment = kNoSegment;
        summary.flags |= kSummaryNamePending;
        pending |= kPendingNames;
    }
    if (drive->index_content && (view.flags & kRecordHasContentSegment)) {
        // The old text no longer holds: the document leaves its content segment (so
        // that no search finds the old words) and waits for a new one.
        if (view.content_segment != kNoSegment) {
            if (!mark_waiting(drive->files.record_table.handle, n, summary.flags, kSummaryContentPending)) return false;
            remove_from_segment(drive, false, n, view.content_segment);
            changed.content_segment = kNoSegment;
            summary.flags |= kSummaryContentPending;
            pending |= kPendingContent;
        }
        // One that gave no text before may give some now.
        if (summary.flags & kSummaryContentEmpty) {
            // Example: flags with kSummaryContentEmpty get kSummaryContentPending in its place,
            // and the record is queued for content.
            summary.flags = uint8_t((summary.flags & ~kSummaryContentEmpty) | kSummaryContentPending);
            pending |= kPendingContent;
        }
        if (view.text_offset_pos >= 0 && view.text_offset >= 0) summary.flags |= kSummaryTextPending;
    }
    // The pending bits collected above decide what the record is queued for once rewritten; a
    // failed rewrite queues nothing.
    if (!rewrite_record(drive, n, view, changed, &summary)) return false;
    add_pending(drive, pending, n, false);
    return true;
}

bool refresh_path(DriveIndex* drive, const wchar_t* path) {
    if (!drive || !drive->files.is_open()) return false;
    int32_t n = find_record(drive, path);
    if (n == -2) return false;
    if (n < 0) return true;
    return refresh_record(drive, n, path, nullptr);
}

// Moves record n from old_path to new_path, keeping its number; an old path that is not indexed is
// added at new_path with contents queued. The new parent is added when missing, an entry already
// at the new path is deleted, and the record is unlinked, rewritten and linked again under the new
// parent and name hash.
bool rename_path(DriveIndex* drive, const wchar_t* old_path, const wchar_t* new_path) {
    if (!drive || !drive->files.is_open()) return false;
    int32_t n = find_record(drive, old_path);
    if (n == -2) return false;
    if (n < 0) return add_path(drive, new_path, true, nullptr, nullptr);
    wchar_t new_index[kPathUnits];
    if (!index_path_of(drive, new_path, new_index)) return false;
    int new_length = text_length(new_index);
    int new_name_length = 0;
    int name_at = last_component(new_index, new_length, &new_name_length);
    // name_at below 3 means the new path is the root "X:" itself; "X:\a" has name_at 3.
    if (name_at < 3 || new_name_length < 1 || new_name_length > kMaxNameLength) return false;  // not the root

    // The new parent, added when missing.
    wchar_t parent_index[kPathUnits];
    wchar_t parent_disk[kPathUnits];
    // The parent is the text before the last backslash, "X:\d\e" giving "X:\d" and "X:\a" giving
    // "X:", which disk_path_of turns into the drive's root folder.
    text_copy_n(parent_index, kPathUnits, new_index, name_at - 1);
    if (!disk_path_of(drive, parent_index, parent_disk)) return false;
    int32_t parent = -1;
    if (!add_path(drive, parent_disk, false, nullptr, &parent) || parent < 0) return false;
    if (parent == n) return false;

    // An entry already indexed at the new path is replaced by the moved one.
    int32_t existing = find_child(&drive->files, parent, new_index + name_at, new_name_length);
    // find_child ignores case, so a case-only rename in the same folder finds n itself, which is
    // kept.
    if (existing >= 0 && existing != n && !delete_record(drive, existing, true)) return false;

    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    RecordView view;
    RecordSummary summary;
    wchar_t old_name[kPathUnits];
    if (!read_record_with_name(n, table, store, &view, old_name, &summary)) return false;
    const wchar_t* name = new_index + name_at;
    // Compared exactly, so a change of case alone counts as a new name and its words are indexed
    // anew.
    bool name_changed = view.name_length != new_name_length ||
                        std::memcmp(old_name, name, sizeof(wchar_t) * size_t(new_name_length)) != 0;

    // The record as a new entry of that name would be, then the old values kept
    // where the type of the entry did not change.
    WIN32_FILE_ATTRIBUTE_DATA data;
    // When new_path cannot be read on disk, the size and, below, the times are kept from the old
    // record.
    bool on_disk = disk_data(new_path, &data);
    NameRecord moved;
    RecordSummary fresh;
    uint32_t hash = name_hash(name, new_name_length);
    FILETIME none{};
    if (!make_name_record(name, new_name_length, hash, view.is_folder(), on_disk ? size_of(data) : view.size,
                          on_disk ? data.ftLastWriteTime : none, on_disk ? data.ftCreationTime : none, parent,
                          drive->index_content, &moved, &fresh))
        return false;
    if (!on_disk) {
        moved.modified = view.modified;
        moved.created = view.created;
    }
    uint8_t type_flags = kRecordHasContentSegment | kRecordHasTextCache;
    // The type counts as changed when the content and text-cache flags, the summary's 3-byte
    // prefix or its exact-extension bit differ from what a new entry of that name gets.
    bool type_changed = (moved.flags & type_flags) != (view.flags & type_flags) ||
                        std::memcmp(fresh.prefix, summary.prefix, 3) != 0 ||
                        ((fresh.flags ^ summary.flags) & kSummaryExactExtension) != 0;
    moved.children_offset = view.children_offset;
    moved.name_segment = name_changed ? kNoSegment : view.name_segment;
    int pending = 0;
    uint8_t state = summary.flags;
    if (name_changed) {
        if (!mark_waiting(drive->files.record_table.handle, n, summary.flags, kSummaryNamePending)) return false;
        if (view.name_segment != kNoSegment) remove_from_segment(drive, true, n, view.name_segment);
        state |= kSummaryNamePending;
        pending |= kPendingNames;
    }
    if (type_changed) {
        // Another type of file: its content fields start over, by the new type.
        if (view.content_segment_pos >= 0 && view.content_segment != kNoSegment)
            remove_from_segment(drive, false, n, view.content_segment);
        if (view.text_offset_pos >= 0 && view.text_offset >= 0 && drive->text_cache.is_open())
            text_cache_release(drive->text_cache.handle, view.text_offset);
        // Example: a state with kSummaryMediaChecked and kSummaryContentEmpty loses both and takes
        // the content and text pending bits a fresh record of the new name would have.
        state = uint8_t((state & ~(kSummaryContentPending | kSummaryTextPending | kSummaryMediaChecked |
                                   kSummaryContentEmpty)) |
                        (fresh.flags & (kSummaryContentPending | kSummaryTextPending)));
        if (state & kSummaryContentPending) pending |= kPendingContent;
    } else {
        // Same type: the multi-frame and disc-video flags and the content and text fields carry
        // over.
        moved.flags = uint8_t(moved.flags | (view.flags & (kRecordMultiFrame | kRecordDiscVideo)));
        moved.content_segment = view.content_segment;
        moved.text_offset = view.text_offset;
    }
    RecordSummary updated = summary;
    updated.flags = uint8_t((state & ~kSummaryExactExtension) | (fresh.flags & kSummaryExactExtension));
    std::memcpy(updated.prefix, fresh.prefix, 3);

    int old_bucket = summary.bucket();
    // Moving a folder changes the paths of everything under it, so the folder cache is cleared.
    if (view.is_folder()) forget_folders(drive);
    unlink_record(drive, n, view.parent, view.hash, view.flags);
    if (!rewrite_record(drive, n, view, moved, &updated)) {
        // The record is unchanged: it keeps its place in the group and the list.
        link_record(drive, n, view.parent, view.hash, view.flags, summary);
        return false;
    }
    // The old bucket entry goes only when the bucket changes; the updated summary is what
    // link_record receives.
    if (old_bucket >= 0 && old_bucket != updated.bucket()) bucket_remove(&drive->buckets, old_bucket, n);
    link_record(drive, n, parent, hash, moved.flags, updated);
    add_pending(drive, pending, n, false);
    return true;
}
