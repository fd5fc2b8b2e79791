/*
 * Turns record numbers into full paths by following parent links, and names and paths into record
 * numbers through the hash groups of "file4.idx"; also decodes the children lists of "file5.idx".
 * Hash groups and children lists share one stored form, a varint count followed by 4-byte
 * little-endian entries, which read_counted_list reads for both. find_path calls find_child once
 * per component, and find_child reads one hash group and compares the candidates' stored names.
 * read_children decodes a raw list, then expands its runs in a counting pass and a filling pass.
 */
#include "index/names/name_lookup.h"

#include <cstring>

#include "core/files.h"
#include "core/name_hash.h"
#include "core/text.h"
#include "index/byte_order.h"

// Builds the path backwards from buffer + kMaxPathLength: record n's name goes last, each parent's
// name and a backslash go before it, and the finished text is moved to the front. Example: "b.txt"
// under "a" under the root "X:" gives "b.txt", then "a\b.txt", then "X:\a\b.txt".
bool full_path_from(RecordNameReader read, void* context, int32_t n, wchar_t* buffer, bool* first_is_folder,
                    RecordView* first_view) {
    if (!buffer || !read) return false;
    // The record, at most kMaxPathDepth folders, then the root.
    constexpr int kMaxChain = kMaxPathDepth + 2;
    int32_t chain[kMaxChain];
    int chain_length = 0;
    wchar_t* const end = buffer + kMaxPathLength;
    wchar_t* start = end;
    wchar_t name[kPathUnits];
    int32_t current = n;
    while (true) {
        // The chain holds every record visited; its size caps the depth, and the scan rejects a
        // parent loop such as 5 -> 7 -> 5 before record 5 is read a second time.
        if (chain_length == kMaxChain) return false;
        for (int i = 0; i < chain_length; ++i)
            if (chain[i] == current) return false;
        chain[chain_length] = current;
        RecordView view;
        if (!read(context, current, &view, name)) return false;
        int length = view.name_length;
        if (length < 1 || length > kMaxNameLength) return false;
        int need = length + (chain_length > 0 ? 1 : 0);
        if (start - buffer < need) return false;
        if (chain_length > 0) *--start = L'\\';
        start -= length;
        std::memcpy(start, name, sizeof(wchar_t) * length);
        if (chain_length == 0) {
            if (first_is_folder) *first_is_folder = view.is_folder();
            if (first_view) *first_view = view;
        }
        ++chain_length;
        if (view.parent == -1) break;
        current = view.parent;
    }
    int length = int(end - start);
    std::memmove(buffer, start, sizeof(wchar_t) * length);
    buffer[length] = 0;
    return true;
}

namespace {

struct StoreFiles {
    HANDLE record_table;
    HANDLE name_store;
};

bool read_from_files(void* context, int32_t n, RecordView* view, wchar_t* name) {
    StoreFiles* files = static_cast<StoreFiles*>(context);
    return read_record_with_name(n, files->record_table, files->name_store, view, name);
}

}  // namespace

bool full_path(int32_t n, HANDLE record_table, HANDLE name_store, wchar_t* buffer, bool* first_is_folder,
               RecordView* first_view) {
    StoreFiles files{record_table, name_store};
    return full_path_from(read_from_files, &files, n, buffer, first_is_folder, first_view);
}

// A varint count and that many 4-byte entries at offset (hash groups and children
// lists) into entries; false when they do not lie completely inside the file.
static bool read_counted_list(ChildListReader read, void* context, int64_t offset, GrowArray<uint32_t>* entries) {
    entries->count = 0;
    // Most lists are short: the count and the first 64 entries come in one read.
    constexpr int kFirstEntries = 64;
    uint8_t head[4 + 4 * kFirstEntries];
    // The first read may come back short near the end of the file; a read of nothing, a failed
    // read or a bad varint gives false, and a count above kMaxRecords is refused before anything
    // is allocated.
    int got = read(context, offset, head, int(sizeof head));
    uint32_t count = 0;
    int used = got > 0 ? decode_varint(head, got, &count) : -1;
    if (used < 0 || count > uint32_t(kMaxRecords)) return false;
    // Whole entries already in head after the varint, capped at count. Example: a 1-byte count of
    // 3 with 13 bytes left in the file gives got 13, used 1, in_head 3, and no further reads.
    int in_head = (got - used) / 4;
    if (in_head > int(count)) in_head = int(count);
    if (!entries->reserve(in_head)) return false;
    for (int i = 0; i < in_head; ++i) entries->data[entries->count++] = get_le32(head + used + 4 * i);
    // The rest in pieces, decoded in place: a damaged count allocates no more than
    // the file really holds.
    constexpr int kPieceEntries = 16384;
    // The rest starts after the varint and the entries taken from head. Each piece is read into
    // the array's own storage and converted there, each 4 bytes decoded into the same 4 bytes.
    int64_t at = int64_t(offset) + used + 4 * int64_t(in_head);
    while (entries->count < int(count)) {
        int piece = int(count) - entries->count;
        if (piece > kPieceEntries) piece = kPieceEntries;
        if (!entries->reserve(entries->count + piece)) return false;
        auto* raw = reinterpret_cast<uint8_t*>(entries->data + entries->count);
        // A short piece means the list runs past the end of the file, so a damaged count fails at
        // the first piece the file cannot fill.
        if (read(context, at, raw, 4 * piece) != 4 * piece) return false;
        for (int i = 0; i < piece; ++i) entries->data[entries->count + i] = get_le32(raw + 4 * i);
        entries->count += piece;
        at += 4 * int64_t(piece);
    }
    return true;
}

static bool append_entries(GrowArray<uint32_t>* out, const uint32_t* entries, int count) {
    if (count < 0 || (count > 0 && !entries) || !out->reserve(out->count + count)) return false;
    if (count > 0) std::memcpy(out->data + out->count, entries, sizeof(uint32_t) * size_t(count));
    out->count += count;
    return true;
}

bool read_hash_group(NameFiles* files, uint16_t key, GrowArray<uint32_t>* entries) {
    entries->count = 0;
    if (!files) return false;
    const uint32_t* cached = nullptr;
    int cached_count = 0;
    // A cached group wins even with zero entries, so a group emptied in memory is not read back
    // from the file.
    if (files->group_cache && files->group_cache->find_group(key, &cached, &cached_count))
        return append_entries(entries, cached, cached_count);
    uint8_t bytes[4];
    // The group table holds one 4-byte offset per key from kGroupTableOffset; key 3, for one, is
    // read at 4 + 12 = 16. Offset 0 is a group with no entries.
    if (!file_read_at(files->hash_index.handle, kGroupTableOffset + 4 * int64_t(key), bytes, 4)) return false;
    uint32_t offset = get_le32(bytes);
    if (offset == 0) return true;
    if (int64_t(offset) < kFirstGroupOffset || int32_t(offset) < 0) return false;
    auto read = [](void* context, int64_t at, uint8_t* out, int length) {
        return read_span(static_cast<NameFiles*>(context)->hash_index.handle, at, out, length);
    };
    return read_counted_list(read, files, offset, entries);
}

static bool same_name_ascii_case(const wchar_t* a, const wchar_t* b, int length) {
    for (int i = 0; i < length; ++i)
        if (to_upper_ascii(a[i]) != to_upper_ascii(b[i])) return false;
    return true;
}

int32_t find_child(NameFiles* files, int32_t parent, const wchar_t* name, int count) {
    if (!files || !name) return -1;
    if (count < 0) count = text_length(name);
    if (count < 1 || count > kMaxNameLength) return -1;
    // The key mixes parent with the hash's low 6 bits, and the stored entry keeps hash bits 16-23.
    // Example: parent 2 and hash 0x00AB0045 give key 2*64 + 5 = 133 and hash byte 0xAB.
    uint32_t hash = name_hash(name, count);
    GrowArray<uint32_t> group(0, 16);
    if (!read_hash_group(files, hash_group_key(parent, hash), &group)) return -1;
    uint8_t hash_byte = uint8_t(hash >> 16);
    wchar_t stored[kPathUnits];
    for (int i = 0; i < group.count; ++i) {
        uint32_t entry = group[i];
        // Entries of other hash bytes are skipped without reading their records; records of other
        // parents and names share the group, so each candidate's parent, length and name are
        // compared, and an unreadable one is passed over.
        if (group_entry_hash_byte(entry) != hash_byte) continue;
        int32_t record = group_entry_record(entry);
        RecordView view;
        if (!read_record_with_name(record, files->record_table.handle, files->name_store.handle, &view, stored))
            continue;
        if (view.parent == parent && view.name_length == count && same_name_ascii_case(stored, name, count))
            return record;
    }
    return -1;
}

int32_t find_path(NameFiles* files, const wchar_t* path, GrowArray<int32_t>* along) {
    // The path is copied so that its drive letter can become 'X', the letter of the root record's
    // name "X:".
    wchar_t copy[kPathUnits];
    int length = text_length(path);
    if (length < 1 || length > kMaxPathLength) return -2;
    std::memcpy(copy, path, sizeof(wchar_t) * length);
    copy[length] = 0;
    if (length >= 2 && copy[1] == L':') copy[0] = L'X';
    int32_t parent = -1;
    int at = 0;
    while (at < length) {
        int next = at;
        while (next < length && copy[next] != L'\\') ++next;
        // Empty components from doubled or trailing backslashes are skipped: "C:\a\\b\" looks up
        // "X:", "a" and "b". A path of backslashes alone finds nothing and gives -1 as well.
        if (next > at) {
            int32_t record = find_child(files, parent, copy + at, next - at);
            if (record < 0) return -1;
            if (along && !along->add(record)) return -2;
            parent = record;
        }
        at = next + 1;
    }
    return parent;
}

bool decode_children_list(ChildListReader read, void* context, NameFiles* files, int32_t folder,
                          const RecordView& view, GrowArray<uint32_t>* entries) {
    entries->count = 0;
    if (!files || !read) return false;
    const uint32_t* cached = nullptr;
    int cached_count = 0;
    if (files->list_cache && files->list_cache->find_list(folder, &cached, &cached_count))
        return append_entries(entries, cached, cached_count);
    if (!view.is_folder()) return false;
    if (view.children_offset == -1) return true;
    if (view.children_offset < 4) return false;
    return read_counted_list(read, context, view.children_offset, entries);
}

bool read_children_raw(NameFiles* files, int32_t folder, const RecordView& view, GrowArray<uint32_t>* entries) {
    auto read = [](void* context, int64_t offset, uint8_t* out, int length) {
        return read_span(static_cast<NameFiles*>(context)->children_index.handle, offset, out, length);
    };
    return decode_children_list(read, files, files, folder, view, entries);
}

// Checks a raw list and expands it (pass with fill false: count only).
static bool expand_children(const GrowArray<uint32_t>& raw, int64_t limit, bool fill, GrowArray<uint32_t>* out,
                            int64_t* total) {
    *total = 0;
    // Entry layout: bits 0-29 the record number, bit 30 the folder flag, bit 31 a run start whose
    // next entry gives the run's last number. Example: 0x80000010 then 0x00000013 stand for
    // records 16 to 19 and add 4 to total.
    for (int i = 0; i < raw.count; ++i) {
        uint32_t entry = raw[i];
        uint32_t number = entry & kChildNumberMask;
        uint32_t folder_bit = entry & kChildIsFolder;
        if (number >= limit) return false;
        uint32_t last = number;
        if (entry & kChildRunStart) {
            if (i + 1 >= raw.count) return false;
            uint32_t end_entry = raw[++i];
            last = end_entry & kChildNumberMask;
            if ((end_entry & kChildRunStart) || (end_entry & kChildIsFolder) != folder_bit || last <= number ||
                last >= limit)
                return false;
        }
        *total += int64_t(last - number) + 1;
        // No folder holds more children than the drive has records.
        if (*total > limit) return false;
        if (fill)
            for (uint32_t k = number; k <= last; ++k) out->data[out->count++] = k | folder_bit;
    }
    return true;
}

// Two passes over the raw list: the first checks it and counts the expanded entries, so the second
// fills an array reserved to exactly that size, and a damaged list gets no expansion allocated.
bool read_children(NameFiles* files, int32_t folder, const RecordView& view, GrowArray<uint32_t>* children) {
    children->count = 0;
    GrowArray<uint32_t> raw;
    if (!read_children_raw(files, folder, view, &raw)) return false;
    int64_t limit = record_count(files->record_table.handle);
    int64_t total = 0;
    if (limit < 0 || !expand_children(raw, limit, false, children, &total)) return false;
    if (!children->reserve(int(total))) return false;
    return expand_children(raw, limit, true, children, &total);
}

bool read_children_of(NameFiles* files, int32_t folder, GrowArray<uint32_t>* children) {
    children->count = 0;
    RecordView view;
    if (!files || !read_record(folder, files->record_table.handle, files->name_store.handle, &view)) return false;
    if (!view.is_folder()) return false;
    return read_children(files, folder, view, children);
}
