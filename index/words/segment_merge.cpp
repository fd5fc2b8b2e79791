/*
 * Merges two segments of the same kind into one that holds only their live documents, and keeps
 * the per-record segment numbers in step with the files. merge_pair works in three phases. Under
 * the index lock it takes each segment's number, size and path. Outside the lock it reads both
 * files and writes the merged work file with write_merged: units are renumbered in record order
 * through each Source's unit_map, each gram's postings are joined by GramJoiner over the union
 * walk of each_gram, and content segments also get chunk filters. Back under the lock it checks
 * nothing changed, commits the file as the first segment's path, and uses retarget_records to
 * rewrite record fields. merge_step chooses the pair by size tiers, and drop_segment,
 * drop_stray_documents and retarget_records also serve on their own.
 */
#include "index/words/segment_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/names/name_records.h"
#include "index/names/record_batch.h"
#include "index/words/chunk_filter.h"
#include "index/words/pending.h"
#include "index/words/posting_pace.h"
#include "index/words/segment_build.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_set.h"
#include "index/words/segment_writer.h"
#include "index/work_file.h"

namespace {

// Marks an old unit whose document does not survive. write_merged stops before 65,535 new units,
// so no real new unit number ever equals it.
constexpr int kNoUnit = 0xFFFF;
constexpr int kGramsPerStopCheck = 64;
// Widest span of record numbers (or, in drop_stray_documents, of documents) loaded into one
// RecordBatch at a time.
constexpr int kRetargetRun = 65536;

// Units minus deleted count, floored at zero so that counts that disagree never give a negative
// size.
int64_t live_units(const SegmentEntry& e) {
    int64_t live = int64_t(e.unit_count) - int64_t(e.deleted_count);
    return live > 0 ? live : 0;
}

// Scales the file size by the undeleted share, multiplying before dividing to keep precision:
// 1,000,000 bytes, 65,536 units, 16,384 deleted gives 1,000,000 - 250,000 = 750,000.
int64_t live_size(const SegmentEntry& e) {
    if (live_units(e) == 0) return 0;
    if (e.deleted_count == 0 || e.unit_count == 0) return e.file_size;
    return e.file_size - e.file_size * int64_t(e.deleted_count) / int64_t(e.unit_count);
}


// One source segment, read so that its file is free to be replaced or deleted.
struct Source {
    WideString path;
    WideString copy_path;   // "bk-<name>" when copied aside
    // Holds the whole file when it is small; mapped holds the copy of a large one. view points
    // into one of them, so both must outlive it.
    FileBytes bytes;
    MappedFile mapped;
    SegmentView view;
    GrowArray<uint16_t> unit_map;   // old unit -> new unit, kNoUnit when dead

    // The mapping is closed before the copy is deleted, so the copy is no longer held open when
    // the delete runs.
    virtual ~Source() {
        mapped.close();
        if (copy_path.length > 0) DeleteFileW(copy_path.c_str());
    }

    // Above kMergeCopyAbove the segment is copied aside and the copy is mapped; otherwise it is
    // read whole. Either way the original file is not kept open during the merge.
    bool open(const wchar_t* segment_path, int64_t size) {
        if (!path.assign(segment_path)) return false;
        const uint8_t* data = nullptr;
        int64_t length = 0;
        if (size > kMergeCopyAbove) {
            if (!backup_path(segment_path, &copy_path)) return false;
            DeleteFileW(copy_path.c_str());
            if (!CopyFileW(segment_path, copy_path.c_str(), FALSE) ||
                !mapped.open(nullptr, copy_path.c_str(), false))
                return false;
            data = mapped.view;
            length = mapped.size;
        } else {
            if (!bytes.read(segment_path)) return false;
            data = bytes.data;
            length = bytes.length;
        }
        return view.open(data, length);
    }
};

// A surviving document: its record, which source (0 or 1) it comes from, and its document number
// in that source.
struct MergedDocument {
    uint32_t record;
    int source;
    int document;
};

// Records of a segment's documents, live or dead.
bool document_records(const SegmentView& view, bool live, GrowArray<int32_t>* out) {
    for (uint32_t d = 0; d < view.document_count; ++d)
        if (view.is_deleted(int(d)) != live && !out->add(int32_t(view.document_record(int(d))))) return false;
    return true;
}

// The documents of a segment file, read under the lock (a dropped segment).
bool segment_records(const wchar_t* path, GrowArray<int32_t>* out) {
    FileBytes bytes;
    SegmentView view;
    return bytes.read(path) && view.open(bytes.data, bytes.length) && document_records(view, false, out) &&
           document_records(view, true, out);
}

// Unit lists of one gram from both sources, renumbered and joined.
class GramJoiner {
public:
    // Each of the six arrays gets room for 65,536 entries, the most units a segment can have, so
    // join never has to grow them.
    bool init() {
        for (int s = 0; s < 2; ++s)
            if (!units_[s].reserve(kMaxSegmentUnits) || !counts_[s].reserve(kMaxSegmentUnits)) return false;
        return units.reserve(kMaxSegmentUnits) && counts.reserve(kMaxSegmentUnits);
    }
    // Fills units and counts for the gram (index g_s in source s, -1 when absent);
    // false when a posting is damaged.
    bool join(Source* sources, const int g[2]) {
        int m[2] = {0, 0};
        for (int s = 0; s < 2; ++s) {
            if (g[s] < 0) continue;
            int got = sources[s].view.gram_postings(g[s], units_[s].data, counts_[s].data);
            if (got < 0) return false;
            int kept = 0;
            for (int i = 0; i < got; ++i) {
                uint16_t mapped = sources[s].unit_map[units_[s].data[i]];
                if (mapped == kNoUnit) continue;
                units_[s].data[kept] = mapped;
                counts_[s].data[kept] = counts_[s].data[i];
                ++kept;
            }
            m[s] = kept;
        }
        int a = 0, b = 0;
        units.count = counts.count = 0;
        while (a < m[0] || b < m[1]) {
            // On equal units source 0 is taken first, so the second copy meets the sum branch
            // below.
            bool take_first = b >= m[1] || (a < m[0] && units_[0].data[a] <= units_[1].data[b]);
            int s = take_first ? 0 : 1;
            int& i = take_first ? a : b;
            uint16_t unit = units_[s].data[i];
            uint8_t count = counts_[s].data[i];
            ++i;
            // The same unit from both sources cannot happen (units are new numbers of
            // distinct documents); should it, the counts add up.
            if (units.count > 0 && units.data[units.count - 1] == unit) {
                int sum = counts.data[counts.count - 1] + count;
                counts.data[counts.count - 1] = uint8_t(sum > 15 ? 15 : sum);
                continue;
            }
            units.data[units.count++] = unit;
            counts.data[counts.count++] = count;
        }
        return true;
    }
    GrowArray<uint16_t> units;
    GrowArray<uint8_t> counts;

private:
    GrowArray<uint16_t> units_[2];
    GrowArray<uint8_t> counts_[2];
};

// Walks the union of both gram directories in gram order.
template <class Visit>
bool each_gram(Source* sources, HANDLE stop_event, Visit visit) {
    int g[2] = {0, 0};
    int n[2] = {int(sources[0].view.gram_count), int(sources[1].view.gram_count)};
    int done = 0;
    while (g[0] < n[0] || g[1] < n[1]) {
        // Stop is checked on every 64th gram visited.
        if (++done % kGramsPerStopCheck == 0 && check_stop(stop_event, nullptr)) return false;
        uint32_t o0 = g[0] < n[0] ? sources[0].view.gram_order_at(g[0]) : 0xFFFFFFFFu;
        uint32_t o1 = g[1] < n[1] ? sources[1].view.gram_order_at(g[1]) : 0xFFFFFFFFu;
        bool in0 = g[0] < n[0] && (g[1] >= n[1] || o0 <= o1);
        bool in1 = g[1] < n[1] && (g[0] >= n[0] || o1 <= o0);
        int at[2] = {in0 ? g[0] : -1, in1 ? g[1] : -1};
        if (!visit(in0 ? o0 : o1, at)) return false;
        if (in0) ++g[0];
        if (in1) ++g[1];
    }
    return true;
}

// The chunk filters of the merged units, in the order write_merged numbered them: a
// source's own blocks, or every bit set for a unit whose source has no filter (or
// one of another shape, which cannot be carried over).
bool write_merged_filters(Source* sources, const GrowArray<MergedDocument>& documents, SegmentWriter* writer) {
    uint8_t all[kChunkFilterBytes];
    std::memset(all, 0xFF, sizeof(all));
    if (!writer->begin_filters(kChunkFilterBytes, kChunkFilterProbes)) return false;
    uint32_t last_record = 0;
    bool any = false;
    for (int i = 0; i < documents.count; ++i) {
        const MergedDocument& doc = documents[i];
        if (any && last_record == doc.record) continue;
        any = true;
        last_record = doc.record;
        const SegmentView& v = sources[doc.source].view;
        bool own = v.filters && v.filter_bytes == kChunkFilterBytes && v.filter_probes == kChunkFilterProbes;
        for (int u = v.document_first_unit(doc.document); u <= v.document_last_unit(doc.document); ++u)
            if (!writer->add_filter(own ? v.unit_filter(u) : all)) return false;
    }
    return true;
}

// Writes the merged segment of both sources into the work file.
bool write_merged(Source* sources, bool names, HANDLE stop_event, HANDLE hold_event, HANDLE file) {
    // Surviving documents in record order.
    GrowArray<MergedDocument> documents(0, 1024);
    for (int s = 0; s < 2; ++s) {
        const SegmentView& v = sources[s].view;
        for (uint32_t d = 0; d < v.document_count; ++d)
            if (!v.is_deleted(int(d)) && !documents.add(MergedDocument{v.document_record(int(d)), s, int(d)}))
                return false;
    }
    // The stable sort keeps source 0's copy of a record ahead of source 1's, so the copy kept
    // below is always source 0's.
    std::stable_sort(documents.data, documents.data + documents.count,
                     [](const MergedDocument& a, const MergedDocument& b) { return a.record < b.record; });
    for (int s = 0; s < 2; ++s) {
        GrowArray<uint16_t>& map = sources[s].unit_map;
        if (!map.reserve(kMaxSegmentUnits)) return false;
        // The count is set to the full 65,536 so that any u16 unit read from a posting indexes
        // inside the map.
        map.count = kMaxSegmentUnits;
        for (int i = 0; i < kMaxSegmentUnits; ++i) map.data[i] = kNoUnit;
    }
    GrowArray<uint32_t> records(0, documents.count + 1);
    GrowArray<uint16_t> doc_values(0, documents.count + 1);
    int units = 0;
    for (int i = 0; i < documents.count; ++i) {
        const MergedDocument& doc = documents[i];
        // A record in both (it can only be live in one) is kept once.
        if (records.count > 0 && records[records.count - 1] == doc.record) continue;
        Source& source = sources[doc.source];
        int first = source.view.document_first_unit(doc.document);
        int last = source.view.document_last_unit(doc.document);
        // A damaged document table or a total that would reach 65,535 units stops the merge, which
        // keeps 0xFFFF free for kNoUnit.
        if (first < 0 || last < first || units + (last - first + 1) > kMaxSegmentUnits - 1) return false;
        for (int u = first; u <= last; ++u) source.unit_map.data[u] = uint16_t(units++);
        // Name segments carry the stored length byte over. Content segments store the new last
        // unit: documents of 3 and 2 units get 2 and 4.
        uint16_t value = names ? source.view.doc_values[doc.document] : uint16_t(units - 1);
        if (!records.add(doc.record) || !doc_values.add(value)) return false;
    }
    // With no surviving document no merged file is written.
    if (records.count == 0) return false;

    GramJoiner joiner;
    if (!joiner.init()) return false;
    GrowArray<uint32_t> orders(0, 4096);
    bool ok = each_gram(sources, stop_event, [&](uint32_t order, const int at[2]) {
        if (!joiner.join(sources, at)) return false;
        // A gram whose units all died is left out of the directory; the second pass skips it the
        // same way.
        return joiner.units.count == 0 || orders.add(order);
    });
    if (!ok) return false;

    SegmentWriter writer;
    PostingPace pace(hold_event);
    if (!writer.create(file) || !writer.write_tables(names, units, records.data, doc_values.data, records.count) ||
        !writer.begin_grams(orders.data, orders.count))
        return false;
    ok = each_gram(sources, stop_event, [&](uint32_t, const int at[2]) {
        if (!joiner.join(sources, at)) return false;
        if (joiner.units.count == 0) return true;
        pace.wrote(joiner.units.count);
        return writer.add_gram(joiner.units.data, joiner.counts.data, joiner.units.count);
    });
    // Filters follow the posting data, and only content segments carry them.
    if (ok && !names) ok = write_merged_filters(sources, documents, &writer);
    return ok && writer.finish();
}

// Drops a segment without live documents: its records lose the number, the file goes.
bool drop_segment(DriveIndex* drive, int entry) {
    SegmentEntry& e = drive->segments->entries[entry];
    GrowArray<int32_t> records(0, 256);
    // A file that cannot be read names no record that can be found; every record
    // that names it is reset instead.
    bool listed = segment_records(e.path, &records);
    // Without a list, retarget_records scans every record for the old number.
    if (!retarget_records(drive, e.names, e.number, kNoSegment, listed ? &records : nullptr)) return false;
    DeleteFileW(e.path);
    drive->segments->unregister(entry);
    return true;
}

}  // namespace

// Gives every listed record whose field for this kind names old_number the new number. The list is
// range-checked, sorted and cut into windows of under kRetargetRun record numbers, each loaded,
// edited and written back in one batch: {10, 70000, 70010} gives windows [10,10] and
// [70000,70010].
bool retarget_records(DriveIndex* drive, bool names, int old_number, int new_number,
                      const GrowArray<int32_t>* records) {
    if (!drive || !drive->files.is_open()) return false;
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    int64_t total = record_count(table);
    if (total < 0) return false;
    GrowArray<int32_t> sorted(0, records ? records->count + 1 : 1);
    if (records) {
        for (int i = 0; i < records->count; ++i)
            if ((*records)[i] >= 0 && (*records)[i] < total && !sorted.add((*records)[i])) return false;
        std::sort(sorted.data, sorted.data + sorted.count);
    }
    bool ok = true;
    RecordBatch batch;
    // A live record that loses its segment waits for a new one; the flag goes first
    // (put first, and written back table first) so that a kill cannot part them.
    bool clearing = uint16_t(new_number) == kNoSegment;
    RecordBatch::Order order = clearing ? RecordBatch::Order::kTableFirst : RecordBatch::Order::kStoreFirst;
    uint8_t waits = names ? kSummaryNamePending : kSummaryContentPending;
    auto retarget_one = [&](int32_t n) {
        RecordView view;
        RecordSummary summary;
        if (!batch.read(n, &view, &summary, nullptr)) return;
        int64_t pos = names ? view.record_pos + kNameSegmentFieldOffset : view.content_segment_pos;
        uint16_t current = names ? view.name_segment : view.content_segment;
        // A record that already names another segment, or has no such field, is left alone.
        if (pos < 0 || current != uint16_t(old_number)) return;
        // The waiting flag and the pending entry are added only on clearing, and only when the
        // flag is not already set.
        if (clearing && !(summary.flags & waits)) {
            if (!batch.put_flags(n, uint8_t(summary.flags | waits))) {
                ok = false;
                return;
            }
            add_pending(drive, names ? kPendingNames : kPendingContent, n, false);
        }
        if (!batch.put_field16(pos, uint16_t(new_number))) ok = false;
    };
    if (records) {
        for (int i = 0; i < sorted.count;) {
            int32_t first = sorted[i];
            int j = i;
            while (j < sorted.count && sorted[j] - first < kRetargetRun) ++j;
            // A failed load ends the call; a failed write-back only marks the result and goes on
            // with the next window.
            if (!batch.load(table, store, first, sorted[j - 1])) return false;
            for (int k = i; k < j; ++k) retarget_one(sorted[k]);
            if (!batch.write_back(order)) ok = false;
            i = j;
        }
    } else {
        for (int64_t first = 0; first < total; first += kRetargetRun) {
            // The windows cover every record: with 100,000 records they are [0,65535] and
            // [65536,99999].
            int32_t last = int32_t((total - first > kRetargetRun ? first + kRetargetRun : total) - 1);
            if (!batch.load(table, store, int32_t(first), last)) return false;
            for (int32_t n = int32_t(first); n <= last; ++n) retarget_one(n);
            if (!batch.write_back(order)) ok = false;
        }
    }
    return ok;
}

// If either segment has no live units it is dropped instead, and that result is returned. Entries
// may move while the lock is released, so only numbers, sizes and paths are carried across the
// unlocked phase.
bool merge_pair(HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock, DriveIndex* drive,
                int first_entry, int second_entry) {
    if (!drive || first_entry == second_entry) return false;
    bool names = false;
    int numbers[2];
    int64_t sizes[2];
    wchar_t paths[2][kPathUnits];
    {
        AbortableLock lock(stop_event, hold_event, index_lock);
        SegmentSet* set = drive->segments;
        if (lock.stopped || !set || !set->valid(first_entry) || !set->valid(second_entry)) return false;
        if (set->entries[first_entry].names != set->entries[second_entry].names) return false;
        // Only the first empty entry found is dropped; the other waits for a later call.
        for (int entry : {first_entry, second_entry})
            if (live_units(set->entries[entry]) < 1) return drop_segment(drive, entry);
        names = set->entries[first_entry].names;
        const int entry_of[2] = {first_entry, second_entry};
        for (int s = 0; s < 2; ++s) {
            const SegmentEntry& e = set->entries[entry_of[s]];
            numbers[s] = e.number;
            sizes[s] = e.file_size;
            text_copy_n(paths[s], kPathUnits, e.path);
        }
    }

    Source sources[2];
    for (int s = 0; s < 2; ++s)
        if (!sources[s].open(paths[s], sizes[s]) || sources[s].view.names != names) return false;
    WorkFile merged;
    WideString folder;
    // The work file lies in the first segment's folder and is named for its file, which the commit
    // replaces.
    if (!folder.assign(paths[0], int(path_file_name(paths[0]) - paths[0])) ||
        !merged.create(folder.c_str(), kMergeWorkFiles[1], path_file_name(paths[0])))
        return false;
    if (!write_merged(sources, names, stop_event, hold_event, merged.file.handle) || !merged.finish()) return false;

    AbortableLock lock(stop_event, hold_event, index_lock);
    SegmentSet* set = drive->segments;
    if (lock.stopped || !set || !drive->files.is_open()) return false;
    // Entry indices may have changed while unlocked, so the segments are found again by number.
    int first = set->find(names, numbers[0]);
    int second = set->find(names, numbers[1]);
    if (first < 0 || second < 0) return false;
    // Documents deleted while the merge ran outside the lock would come back to life.
    if (set->entries[first].deleted_count != sources[0].view.deleted_count ||
        set->entries[second].deleted_count != sources[1].view.deleted_count)
        return false;
    // Live records of the second move to the first number, which now names the merged file. Live
    // records of the first already name it. Dead records of both are cleared.
    GrowArray<int32_t> moved(0, 1024), dead(0, 256);
    if (!document_records(sources[1].view, true, &moved) || !document_records(sources[0].view, false, &dead) ||
        !document_records(sources[1].view, false, &dead))
        return false;
    // The merged file holds both before any record is pointed at it; the second file
    // goes only once no record names it.
    if (!merged.commit()) return false;
    set->register_segment(paths[0]);
    retarget_records(drive, names, numbers[1], numbers[0], &moved);
    retarget_records(drive, names, numbers[0], kNoSegment, &dead);
    retarget_records(drive, names, numbers[1], kNoSegment, &dead);
    DeleteFileW(paths[1]);
    // The second segment is found again by number rather than by the index taken before
    // register_segment.
    second = set->find(names, numbers[1]);
    if (second >= 0) set->unregister(second);
    return true;
}

// One action per call: an empty segment is dropped, or one pair is merged. Tier t considers
// segments with live units above the previous limit and up to its own, and max_live of -1 means no
// cap. Say the limits are 1,000 then 10,000 and the segments hold 300 and 4,000 live units: tier
// one has a single candidate, tier two has only 4,000, and no merge happens.
bool merge_step(HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock, bool names, DriveIndex* drive,
                int max_live) {
    if (!drive) return false;
    int pick[2] = {-1, -1};
    {
        AbortableLock lock(stop_event, hold_event, index_lock);
        SegmentSet* set = drive->segments;
        if (lock.stopped || !set) return false;
        // A segment with nothing live is dropped whatever else there is.
        for (int i = 0; i < set->entries.count; ++i) {
            const SegmentEntry& e = set->entries[i];
            if (set->valid(i) && e.names == names && live_units(e) == 0) return drop_segment(drive, i);
        }
        if (set->count(names) < 2) return false;
        int64_t previous = 0;
        for (int t = 0; t < kMergeTierCount && pick[1] < 0; ++t) {
            int64_t limit = kMergeTiers[t];
            int best[2] = {-1, -1};
            bool beyond = false;
            for (int i = 0; i < set->entries.count; ++i) {
                const SegmentEntry& e = set->entries[i];
                if (!set->valid(i) || e.names != names) continue;
                int64_t live = live_units(e);
                if (max_live != -1 && live > max_live) continue;
                if (live > limit) beyond = true;
                if (live <= previous || live > limit) continue;
                // best[0] keeps the fewest live units and best[1] the next fewest; on ties the
                // earlier entry stays.
                if (best[0] < 0 || live < live_units(set->entries[best[0]])) {
                    best[1] = best[0];
                    best[0] = i;
                } else if (best[1] < 0 || live < live_units(set->entries[best[1]])) {
                    best[1] = i;
                }
            }
            if (best[1] >= 0) {
                const SegmentEntry& a = set->entries[best[0]];
                const SegmentEntry& b = set->entries[best[1]];
                if (live_units(a) + live_units(b) < kMergeUnitLimit && live_size(a) + live_size(b) <= kMergeSizeLimit) {
                    // The lower number keeps the merged segment: numbers stay small.
                    bool swap = a.number > b.number;
                    pick[0] = swap ? best[1] : best[0];
                    pick[1] = swap ? best[0] : best[1];
                    break;
                }
            }
            // When no segment exceeded this limit, later tiers would find no candidates.
            if (!beyond) break;
            previous = limit;
            if (check_stop(stop_event, nullptr)) return false;
        }
    }
    if (pick[1] < 0) return false;
    return merge_pair(stop_event, hold_event, index_lock, drive, pick[0], pick[1]);
}

// Counts live documents whose record no longer names the segment that lists them, or cannot be
// read, and removes them with remove_from_segment. Documents are taken in windows of kRetargetRun,
// each loaded as the record span from its first to its last record.
int drop_stray_documents(DriveIndex* drive) {
    if (!drive || !drive->segments || !drive->files.is_open()) return 0;
    SegmentSet* set = drive->segments;
    int dropped = 0;
    for (int i = 0; i < set->entries.count; ++i) {
        if (!set->valid(i)) continue;
        bool names = set->entries[i].names;
        int number = set->entries[i].number;
        FileBytes bytes;
        SegmentView view;
        if (!bytes.read(set->entries[i].path) || !view.open(bytes.data, bytes.length)) continue;
        GrowArray<int32_t> stray(0, 16);
        RecordBatch batch;
        for (uint32_t first = 0; first < view.document_count; first += kRetargetRun) {
            uint32_t end = first + kRetargetRun < view.document_count ? first + kRetargetRun : view.document_count;
            batch.load(drive->files.record_table.handle, drive->files.name_store.handle,
                       int32_t(view.document_record(int(first))), int32_t(view.document_record(int(end - 1))));
            for (uint32_t d = first; d < end; ++d) {
                if (view.is_deleted(int(d))) continue;
                int32_t record = int32_t(view.document_record(int(d)));
                RecordView rv;
                bool named = batch.read(record, &rv, nullptr, nullptr) &&
                             (names ? rv.name_segment : rv.content_segment) == uint16_t(number);
                if (!named) stray.add(record);
            }
        }
        // The segment bytes are released before the removals, which do not use the view.
        bytes.clear();
        for (int k = 0; k < stray.count; ++k)
            if (remove_from_segment(drive, names, stray[k], number)) ++dropped;
    }
    return dropped;
}
