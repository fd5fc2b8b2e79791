/*
 * Checks the name files against each other. Each file is loaded whole, every record summary and
 * name record is decoded once into per-record arrays, and the hash index, the children index and
 * the extension buckets are then cross-checked against those arrays. Each problem goes into the
 * CheckReport tagged with its file's name, and checking goes on past problems wherever it can.
 * check_records has to run before the other checks, which read count, live, parent, hash_of,
 * is_folder, children_offset and bucket. A quick check that looks only at file sizes and the root
 * record, and a count of records with a summary flag, are also provided.
 */
#include "index/names/name_check.h"

#include <cstring>

#include "core/name_hash.h"
#include "core/text.h"
#include "index/byte_order.h"
#include "index/names/extension_buckets.h"
#include "index/names/name_files.h"
#include "index/names/name_records.h"

namespace {

// A whole file in memory for the check, or a problem said.
bool load(const wchar_t* path, const wchar_t* name, CheckReport* report, FileBytes* bytes) {
    // An empty path is reported the same way as a file that does not exist.
    if (!path[0] || !path_exists(path)) {
        report->add(name, L"missing");
        return false;
    }
    if (!bytes->read(path)) {
        report->add(name, L"cannot be read");
        return false;
    }
    return true;
}

// Holds the loaded files and arrays indexed by record number, filled by check_records. The
// CheckedRecords arrays belong to the caller and outlive the check.
struct Check {
    Check(const NameFilePaths& p, CheckReport* r, CheckedRecords* out) : paths(p), report(r), records(out) {}
    const NameFilePaths& paths;
    CheckReport* report;
    CheckedRecords* records;
    FileBytes table, store, hash, children, buckets;
    int32_t count = 0;
    GrowArray<int32_t> parent{0, 4096};
    GrowArray<uint32_t> hash_of{0, 4096};
    GrowArray<uint8_t> is_folder{0, 4096};
    GrowArray<int32_t> children_offset{0, 4096};
    GrowArray<int> bucket{0, 4096};

    // Bounds-checks the number as well, so numbers read raw from the files can be tested directly.
    bool live(int32_t n) const { return n >= 0 && n < count && records->live[n]; }
};

// The byte overload uses memset, while the template sets each element. Both return false when
// reserve fails.
bool sized(GrowArray<uint8_t>* a, int n, uint8_t v) {
    if (!a->reserve(n)) return false;
    std::memset(a->data, v, size_t(n));
    a->count = n;
    return true;
}
template <typename T>
bool sized(GrowArray<T>* a, int n, T v) {
    if (!a->reserve(n)) return false;
    for (int i = 0; i < n; ++i) a->data[i] = v;
    a->count = n;
    return true;
}

bool check_records(Check* c) {
    CheckReport* r = c->report;
    if (c->table.length % kSummaryBytes != 0)
        r->add(kRecordTableFile, L"size %lld is not a multiple of %d", (long long)c->table.length, kSummaryBytes);
    // Integer division drops a partial record at the end, which has just been reported.
    int64_t count = c->table.length / kSummaryBytes;
    if (count < 1) {
        r->add(kRecordTableFile, L"holds no record (not even the root)");
        return false;
    }
    // The count is clamped and the check goes on over the first kMaxRecords records.
    if (count > kMaxRecords) {
        r->add(kRecordTableFile, L"holds %lld records, more than %d", (long long)count, kMaxRecords);
        count = kMaxRecords;
    }
    int n_count = int(count);
    c->count = n_count;
    CheckedRecords* out = c->records;
    out->count = n_count;
    // Initial values mark records never read: parent -2, and -1 for children_offset, text_offset
    // and bucket. Deleted and unparseable records keep them.
    if (!sized(&out->live, n_count, uint8_t(0)) || !sized(&out->name_segment, n_count, kNoSegment) ||
        !sized(&out->content_segment, n_count, kNoSegment) || !sized(&out->summary_flags, n_count, uint8_t(0)) ||
        !sized(&c->parent, n_count, int32_t(-2)) || !sized(&c->hash_of, n_count, 0u) ||
        !sized(&c->is_folder, n_count, uint8_t(0)) || !sized(&c->children_offset, n_count, int32_t(-1)) ||
        !sized(&out->text_offset, n_count, int32_t(-1)) || !sized(&c->bucket, n_count, -1)) {
        r->add(kRecordTableFile, L"too many records to check in memory");
        return false;
    }
    // Reported without stopping: each record's offset is still compared with the store's real
    // length.
    if (c->store.length < kNameStoreHeaderBytes) r->add(kNameStoreFile, L"shorter than its header");
    wchar_t name[kPathUnits];
    for (int32_t n = 0; n < n_count; ++n) {
        RecordSummary s = decode_summary(c->table.data + int64_t(n) * kSummaryBytes);
        out->summary_flags[n] = s.flags;
        if (s.deleted()) continue;
        // A record must start past the store header and inside the store.
        if (!s.usable() || s.offset < kNameStoreHeaderBytes || s.offset >= c->store.length) {
            r->add(kRecordTableFile, L"record %d points at %d, outside the name store", n, s.offset);
            continue;
        }
        RecordView v;
        int64_t available = c->store.length - s.offset;
        // The parse is bounded by the bytes left in the store or the largest record size,
        // whichever is smaller.
        if (!parse_record(c->store.data + s.offset, int(available > kMaxNameRecordBytes ? kMaxNameRecordBytes
                                                                                           : available),
                          s.offset, &v, name)) {
            r->add(kNameStoreFile, L"record %d at %d does not parse or its name is damaged", n, s.offset);
            continue;
        }
        // A wrong hash is reported, but the record still counts as live.
        if (name_hash(name, v.name_length) != v.hash)
            r->add(kNameStoreFile, L"record %d (\"%ls\"): stored name hash 0x%08x is not the name's", n, name, v.hash);
        if (n == 0) {
            if (v.parent != -1 || text_compare(name, kRootName) != 0 || !v.is_folder())
                r->add(kNameStoreFile, L"record 0 is not the root folder \"X:\"");
        } else if (v.parent < 0 || v.parent >= n_count) {
            r->add(kNameStoreFile, L"record %d (\"%ls\"): parent %d is outside the table", n, name, v.parent);
        }
        out->live[n] = 1;
        out->name_segment[n] = v.name_segment;
        // Negative position fields mean the record has no such field. The arrays then keep their
        // -1 or kNoSegment values.
        if (v.content_segment_pos >= 0) out->content_segment[n] = v.content_segment;
        c->parent[n] = v.parent;
        c->hash_of[n] = v.hash;
        c->is_folder[n] = v.is_folder() ? 1 : 0;
        c->children_offset[n] = v.children_pos >= 0 ? v.children_offset : -1;
        out->text_offset[n] = v.text_offset_pos >= 0 ? v.text_offset : -1;
        c->bucket[n] = s.bucket();
    }
    // Parents are known only once every record is read.
    for (int32_t n = 1; n < n_count; ++n) {
        if (!out->live[n]) continue;
        int32_t p = c->parent[n];
        if (p >= 0 && p < n_count && (!out->live[p] || !c->is_folder[p]))
            r->add(kNameStoreFile, L"record %d: parent %d is %ls", n, p, out->live[p] ? L"not a folder" : L"deleted");
    }
    return true;
}

// A hash group and a children list are both a varint count followed by that many
// 4-byte entries. Returns the first entry, or null when the list runs past the file.
const uint8_t* counted_entries(const uint8_t* b, int64_t size, int64_t at, uint32_t* entries) {
    int used = decode_varint(b + at, int(size - at > 4 ? 4 : size - at), entries);
    if (used < 0 || at + used + 4 * int64_t(*entries) > size) return nullptr;
    return b + at + used;
}

void check_hash_index(Check* c) {
    CheckReport* r = c->report;
    const uint8_t* b = c->hash.data;
    int64_t size = c->hash.length;
    if (size < kFirstGroupOffset) {
        r->add(kHashIndexFile, L"size %lld is shorter than the group table", (long long)size);
        return;
    }
    GrowArray<uint8_t> seen;
    if (!sized(&seen, c->count, uint8_t(0))) return;
    for (int key = 0; key < kGroupCount; ++key) {
        // The group table holds kGroupCount little-endian 32-bit offsets, and an offset of 0 means
        // the group is empty.
        uint32_t at = get_le32(b + kGroupTableOffset + 4 * int64_t(key));
        if (at == 0) continue;
        if (at < kFirstGroupOffset || at >= size) {
            r->add(kHashIndexFile, L"group 0x%04x at %u lies outside the groups", key, at);
            continue;
        }
        uint32_t entries = 0;
        const uint8_t* e = counted_entries(b, size, at, &entries);
        if (!e) {
            r->add(kHashIndexFile, L"group 0x%04x at %u is cut short", key, at);
            continue;
        }
        int previous = -1;
        for (uint32_t i = 0; i < entries; ++i, e += 4) {
            uint8_t hash_byte = e[0];
            // Byte 0 is the hash byte, and bytes 1..3 give a little-endian 24-bit record number.
            int32_t n = int32_t(e[1] | (e[2] << 8) | (e[3] << 16));
            // previous starts at -1, so the first entry always passes.
            if (hash_byte < previous) r->add(kHashIndexFile, L"group 0x%04x is not ordered by hash byte", key);
            previous = hash_byte;
            if (!c->live(n)) {
                r->add(kHashIndexFile, L"group 0x%04x lists record %d, which is %ls", key, n,
                       n < c->count ? L"deleted or unreadable" : L"beyond the table");
                continue;
            }
            uint32_t h = c->hash_of[n];
            // A record belongs to the group keyed by its parent and hash, and its hash byte must
            // equal bits 16..23 of the hash.
            if (hash_group_key(c->parent[n], h) != key || uint8_t(h >> 16) != hash_byte)
                r->add(kHashIndexFile, L"record %d is listed in group 0x%04x, which is not its own", n, key);
            // seen stops at 2, which is enough to tell once from more than once without the byte
            // wrapping.
            if (seen[n] < 2) ++seen[n];
        }
    }
    // Every live record must appear in exactly one group.
    for (int32_t n = 0; n < c->count; ++n)
        if (c->records->live[n] && seen[n] != 1)
            r->add(kHashIndexFile, L"record %d is listed %ls", n, seen[n] == 0 ? L"in no group" : L"more than once");
}

void check_children(Check* c) {
    CheckReport* r = c->report;
    const uint8_t* b = c->children.data;
    int64_t size = c->children.length;
    // The first four bytes are a header, so no list can start below offset 4.
    if (size < 4) {
        r->add(kChildrenIndexFile, L"shorter than its header");
        return;
    }
    GrowArray<uint8_t> seen;
    if (!sized(&seen, c->count, uint8_t(0))) return;
    for (int32_t folder = 0; folder < c->count; ++folder) {
        if (!c->records->live[folder] || !c->is_folder[folder]) continue;
        int32_t at = c->children_offset[folder];
        // -1 means the folder has no stored list.
        if (at == -1) continue;
        if (at < 4 || at >= size) {
            r->add(kChildrenIndexFile, L"the list of folder %d at %d lies outside the file", folder, at);
            continue;
        }
        uint32_t entries = 0;
        const uint8_t* e = counted_entries(b, size, at, &entries);
        if (!e) {
            r->add(kChildrenIndexFile, L"the list of folder %d at %d is cut short", folder, at);
            continue;
        }
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t entry = get_le32(e + 4 * i);
            uint32_t first = entry & kChildNumberMask;
            uint32_t last = first;
            // As in the cache, a run start that is the list's last entry counts as a single
            // number.
            if ((entry & kChildRunStart) && i + 1 < entries) {
                last = get_le32(e + 4 * (i + 1)) & kChildNumberMask;
                ++i;
            }
            // Bounding the run's length by the record count bounds the inner loop. With 1000
            // records, the run 5..2000 is rejected.
            if (last < first || last - first > uint32_t(c->count)) {
                r->add(kChildrenIndexFile, L"folder %d has a run %u..%u that runs backwards or too far", folder,
                       first, last);
                continue;
            }
            bool folder_bit = (entry & kChildIsFolder) != 0;
            for (uint32_t k = first; k <= last; ++k) {
                int32_t n = int32_t(k);
                if (!c->live(n)) {
                    r->add(kChildrenIndexFile, L"folder %d lists child %d, which is deleted or unreadable", folder, n);
                    continue;
                }
                // The folder bit is compared only when the parent matches, so one child gets at
                // most one of these two reports.
                if (c->parent[n] != folder)
                    r->add(kChildrenIndexFile, L"folder %d lists record %d, whose parent is %d", folder, n,
                           c->parent[n]);
                else if (bool(c->is_folder[n]) != folder_bit)
                    r->add(kChildrenIndexFile, L"folder %d lists record %d with the wrong folder bit", folder, n);
                if (seen[n] < 2) ++seen[n];
            }
        }
    }
    // Starts at 1 because the root has no parent list to appear in.
    for (int32_t n = 1; n < c->count; ++n) {
        if (!c->records->live[n] || seen[n] == 1) continue;
        int32_t p = c->parent[n];
        // A parent that is itself damaged was said already.
        if (!c->live(p)) continue;
        r->add(kChildrenIndexFile, L"record %d is %ls of its folder %d", n,
               seen[n] == 0 ? L"missing from the children list" : L"listed more than once in the children list", p);
    }
}

void check_buckets(Check* c) {
    CheckReport* r = c->report;
    const uint8_t* b = c->buckets.data;
    int64_t size = c->buckets.length;
    // The file's first word must equal kBucketCount.
    if (size < 4 || get_le32(b) != uint32_t(kBucketCount)) {
        r->add(kBucketsFile, L"is not a bucket file (bad first word or too short)");
        return;
    }
    GrowArray<uint8_t> seen;
    if (!sized(&seen, c->count, uint8_t(0))) return;
    int64_t pos = 4;
    // Each bucket is a 32-bit count followed by that many 32-bit record numbers. A truncated
    // bucket ends the check, because the position of every later bucket is then unknown.
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        if (pos + 4 > size) {
            r->add(kBucketsFile, L"ends inside bucket %d", bucket);
            return;
        }
        uint32_t n_entries = get_le32(b + pos);
        pos += 4;
        // Compared in 64 bits so that a huge count cannot wrap.
        if (int64_t(n_entries) * 4 > size - pos) {
            r->add(kBucketsFile, L"bucket %d claims %u records, more than the file holds", bucket, n_entries);
            return;
        }
        for (uint32_t i = 0; i < n_entries; ++i, pos += 4) {
            int32_t n = int32_t(get_le32(b + pos));
            if (!c->live(n))
                r->add(kBucketsFile, L"bucket %d lists record %d, which is deleted or unreadable", bucket, n);
            else if (c->bucket[n] != bucket)
                r->add(kBucketsFile, L"bucket %d lists record %d, whose extension is not of that bucket", bucket, n);
            else if (seen[n]++)
                r->add(kBucketsFile, L"bucket %d lists record %d more than once", bucket, n);
        }
    }
    if (pos != size) r->add(kBucketsFile, L"%lld bytes follow the last bucket", (long long)(size - pos));
    // Records with bucket -1 belong to no bucket and need not be listed.
    for (int32_t n = 0; n < c->count; ++n)
        if (c->records->live[n] && c->bucket[n] >= 0 && !seen[n])
            r->add(kBucketsFile, L"record %d is missing from its bucket %d", n, c->bucket[n]);
}

}  // namespace

// All five files are loaded first so each missing one is reported. The result is false when the
// table or store is missing, when check_records gives up, or when any other file did not load. It
// shows whether every check ran, not whether problems were found; those are in the report.
bool check_name_files(const NameFilePaths& paths, CheckReport* report, CheckedRecords* records) {
    Check c(paths, report, records);
    bool table = load(paths.record_table, kRecordTableFile, report, &c.table);
    bool store = load(paths.name_store, kNameStoreFile, report, &c.store);
    bool hash = load(paths.hash_index, kHashIndexFile, report, &c.hash);
    bool children = load(paths.children_index, kChildrenIndexFile, report, &c.children);
    bool buckets = load(paths.buckets, kBucketsFile, report, &c.buckets);
    if (!table || !store || !check_records(&c)) return false;
    if (hash) check_hash_index(&c);
    if (children) check_children(&c);
    if (buckets) check_buckets(&c);
    return hash && children && buckets;
}

// Compares the problem count before and after, so problems already in the report do not count. The
// root record is read only when every size is plausible.
bool quick_check_name_files(HANDLE record_table, HANDLE name_store, HANDLE hash_index, HANDLE children_index,
                            CheckReport* report) {
    int64_t before = report->problems;
    int64_t table = file_size(record_table);
    if (table < kSummaryBytes || table % kSummaryBytes != 0)
        report->add(kRecordTableFile, L"size %lld is not a whole number of records (at least the root)",
                    (long long)table);
    if (file_size(name_store) < kNameStoreHeaderBytes + kNameRecordFixedBytes)
        report->add(kNameStoreFile, L"is too short to hold the root record");
    int64_t hash = file_size(hash_index);
    if (hash < kFirstGroupOffset) report->add(kHashIndexFile, L"size %lld is shorter than the group table", (long long)hash);
    if (file_size(children_index) < 4) report->add(kChildrenIndexFile, L"is shorter than its header");
    if (report->problems != before) return false;
    RecordView view;
    wchar_t name[kPathUnits];
    if (!read_record_with_name(0, record_table, name_store, &view, name) || view.parent != -1 ||
        text_compare(name, kRootName) != 0)
        report->add(kNameStoreFile, L"record 0 is not the root folder \"X:\"");
    return report->problems == before;
}

// Counts the records whose summary byte 4 has any bit of flag set, reading the table in chunks.
// The result is -1 on an open failure, or when the records read differ from record_count.
int64_t count_summary_flag(HANDLE record_table, uint8_t flag) {
    int64_t count = record_count(record_table);
    if (count < 0) return -1;
    RecordReader reader;
    if (!reader.open(record_table, 0, kSummaryBytes, 65536)) return -1;
    int64_t found = 0, seen = 0;
    for (int n; (n = reader.read_chunk()) > 0; seen += n)
        for (int i = 0; i < n; ++i)
            if (reader.record(i)[4] & flag) ++found;
    return seen == count ? found : -1;
}
