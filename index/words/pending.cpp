#include "index/words/pending.h"

#include <cstring>

#include "core/files.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_hooks.h"
#include "index/names/name_maintenance.h"
#include "index/names/name_records.h"
#include "index/names/record_batch.h"
#include "index/words/segment_merge.h"
#include "index/words/segment_set.h"

namespace {

constexpr int kPendingReadBuffer = 20480;
constexpr int kFreeSlotSpareLimit = 20000;
constexpr int kRefCheckRun = 65536;   // records read and patched together

// A commit that is not all moved in yet (drive_commit.h): the segments of the index
// as committed are the ones its record names, each read from where it is now.
void use_committed_segments(DriveIndex* drive) {
    StringList names;
    const wchar_t* folder = drive->folder_path.c_str();
    if (read_commit_record(folder, &names) != 1) return;
    SegmentSet* set = drive->segments;
    for (int i = 0; i < set->entries.count; ++i)
        if (set->valid(i) && names.find(set->entries[i].file_name, false) < 0) set->unregister(i);
    for (int i = 0; i < names.count; ++i) {
        bool is_names = false;
        int number = -1;
        wchar_t path[kPathUnits];
        if (parse_segment_name(names.at(i), &is_names, &number) && committed_file_path(folder, names.at(i), path))
            set->register_segment(path);
    }
}

void load_segments_hook(DriveIndex* drive) {
    if (!drive->segments) drive->segments = new SegmentSet;
    if (drive->has_folder()) {
        drive->segments->load(drive->folder_path.c_str());
        use_committed_segments(drive);
    } else {
        drive->segments->clear();
    }
}

void free_segments_hook(DriveIndex* drive) {
    delete drive->segments;
    drive->segments = nullptr;
}

void load_pending_hook(DriveIndex* drive) { load_pending(drive, false); }

// After an unclean end the records and the segments are made to agree both ways.
void unclean_segments_hook(DriveIndex* drive) {
    check_segment_refs(drive);
    drop_stray_documents(drive);
}

}  // namespace

bool load_pending(DriveIndex* drive, bool force) {
    PendingLists& lists = drive->pending;
    if (lists.loaded && !force) return true;
    lists.free_all();
    HANDLE table = drive->files.record_table.handle;
    if (!drive->files.record_table.is_open()) return false;
    RecordReader reader;
    if (!reader.open(table, 0, kSummaryBytes, kPendingReadBuffer)) return false;
    for (;;) {
        int n = reader.read_chunk();
        if (n <= 0) break;
        int32_t first = int32_t(reader.chunk_index());
        for (int i = 0; i < n; ++i) {
            uint8_t flags = reader.record(i)[4];
            int32_t record = first + i;
            bool ok = true;
            if (flags & kSummaryDeleted) {
                ok = lists.free_slots.add(record);
            } else {
                if (flags & kSummaryNamePending) ok = lists.names.add(record);
                if (ok && (flags & kSummaryContentPending)) ok = lists.contents.add(record);
            }
            if (!ok) {
                lists.free_all();
                return false;
            }
        }
    }
    lists.loaded = true;
    return true;
}

void add_pending(DriveIndex* drive, int flags, int32_t record, bool deleted) {
    PendingLists& lists = drive->pending;
    if (!lists.loaded || record < 0) return;
    if (deleted) {
        lists.free_slots.add(record);
        return;
    }
    if (flags & kPendingNames) lists.names.add(record);
    if (flags & kPendingContent) lists.contents.add(record);
}

int32_t take_free_slot(DriveIndex* drive, bool remove) {
    GrowArray<int32_t>& slots = drive->pending.free_slots;
    if (slots.count <= 0) return -1;
    int32_t slot = slots[slots.count - 1];
    if (remove) {
        --slots.count;
        if (slots.capacity - slots.count > kFreeSlotSpareLimit) slots.shrink();
    }
    return slot;
}

void drop_pending_front(GrowArray<int32_t>* list, int count) {
    if (count <= 0) return;
    if (count >= list->count) {
        list->count = 0;
        return;
    }
    std::memmove(list->data, list->data + count, sizeof(int32_t) * size_t(list->count - count));
    list->count -= count;
}

void check_segment_refs(DriveIndex* drive) {
    if (!drive->files.record_table.is_open() || !drive->files.name_store.is_open() || !drive->segments) return;
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    int64_t count = record_count(table);
    // Every record is looked at during start-up: a run of records costs two reads and
    // two writes, not a few system calls each.
    RecordBatch batch;
    for (int64_t first = 0; first < count; first += kRefCheckRun) {
        int32_t last = int32_t((count - first > kRefCheckRun ? first + kRefCheckRun : count) - 1);
        batch.load(table, store, int32_t(first), last);
        for (int32_t n = int32_t(first); n <= last; ++n) {
            RecordView view;
            RecordSummary summary;
            if (!batch.read(n, &view, &summary, nullptr)) continue;
            // A record that names a segment that is gone waits for a new one; so does
            // one left with no name segment and no pending flag (by a kill that an
            // older build's write order let tear the two files apart).
            bool reset_name = view.name_segment != kNoSegment && drive->segments->find(true, view.name_segment) < 0;
            bool reset_content = view.content_segment_pos >= 0 && view.content_segment != kNoSegment &&
                                 drive->segments->find(false, view.content_segment) < 0;
            bool lost_name = view.name_segment == kNoSegment && !(summary.flags & kSummaryNamePending);
            if (!reset_name && !reset_content && !lost_name) continue;
            uint8_t before = summary.flags;
            if (reset_name || lost_name) summary.flags |= kSummaryNamePending;
            if (reset_content) summary.flags |= kSummaryContentPending;
            // The flag before the field: put in this order, and written back table first.
            if (summary.flags != before && !batch.put_flags(n, summary.flags)) continue;
            if (reset_name) batch.put_field16(view.record_pos + kNameSegmentFieldOffset, kNoSegment);
            if (reset_content) batch.put_field16(view.content_segment_pos, kNoSegment);
            // Records already flagged are in the lists from loading.
            int fresh = 0;
            if ((summary.flags & kSummaryNamePending) && !(before & kSummaryNamePending)) fresh |= kPendingNames;
            if ((summary.flags & kSummaryContentPending) && !(before & kSummaryContentPending))
                fresh |= kPendingContent;
            add_pending(drive, fresh, n, false);
        }
        batch.write_back(RecordBatch::Order::kTableFirst);
    }
}

void install_index_hooks(DriveHooks* hooks, bool for_writing) {
    hooks->load_segments = load_segments_hook;
    hooks->free_segments = free_segments_hook;
    hooks->load_pending = for_writing ? load_pending_hook : nullptr;
    hooks->check_segment_refs = for_writing ? unclean_segments_hook : nullptr;
    if (for_writing) install_maintenance_hooks(hooks);
}
