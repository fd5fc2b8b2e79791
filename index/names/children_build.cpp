// The children index ("file5.idx") from the record table and the name store, and
// the children offsets it gives every folder's record.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/files.h"
#include "core/locks.h"
#include "index/byte_order.h"
#include "index/names/name_build.h"
#include "index/names/name_files.h"
#include "index/names/name_records.h"
#include "index/work_file.h"

namespace {

// Reads record heads from the name store through one window, so that a store written
// in record order costs one read per window.
class StoreWindow {
public:
    explicit StoreWindow(HANDLE store) : store_(store) { bytes_.set_capacity(kWindowBytes); }

    bool head(int64_t offset, RecordView* view) {
        constexpr int kLongestHead = kNameRecordFixedBytes + 2 + 4 + 4 + 2 + 8;
        if (offset < kNameStoreHeaderBytes || !bytes_.data) return false;
        if (start_ < 0 || offset < start_ || offset + kLongestHead > start_ + length_) {
            length_ = read_span(store_, offset, bytes_.data, kWindowBytes);
            start_ = length_ > 0 ? offset : -1;
            if (length_ <= 0) return false;
        }
        return parse_record_head(bytes_.data + (offset - start_), int(start_ + length_ - offset), offset, view);
    }

private:
    static constexpr int kWindowBytes = 65536;
    HANDLE store_;
    int64_t start_ = -1;
    int length_ = 0;
    ByteBuffer bytes_;
};

// Per record, what the list builder needs.
constexpr uint8_t kReadable = 0x01;
constexpr uint8_t kFolder = 0x02;
constexpr uint8_t kHasOffset = 0x04;  // the children field is not -1

// Records between two looks at the stop event (each look is a server call).
constexpr int kRecordsPerStopCheck = 1024;

// Appends n to a children list, joining consecutive numbers of the same kind in runs.
void add_child(GrowArray<uint32_t>* list, uint32_t entry) {
    if (list->count > 0) {
        uint32_t last = (*list)[list->count - 1];
        if ((entry & kChildNumberMask) == (last & kChildNumberMask) + 1 &&
            (entry & kChildIsFolder) == (last & kChildIsFolder)) {
            if (list->count >= 2 && ((*list)[list->count - 2] & kChildRunStart)) {
                (*list)[list->count - 1] = entry;
                return;
            }
            (*list)[list->count - 1] = last | kChildRunStart;
        }
    }
    list->add(entry);
}

// Writes the fields into the store in position order, each stretch of close fields
// through one read and one write of the bytes around them: a fresh store has a
// children field in every folder's record, and one write per folder costs a system
// call each.
bool patch_store_fields(HANDLE store, GrowArray<StoreField>* fields) {
    constexpr int kPatchWindow = 65536;
    std::sort(fields->data, fields->data + fields->count,
              [](const StoreField& a, const StoreField& b) { return a.pos < b.pos; });
    ByteBuffer window;
    if (fields->count > 0 && !window.set_capacity(kPatchWindow)) return false;
    for (int i = 0; i < fields->count;) {
        int64_t start = (*fields)[i].pos;
        int j = i;
        while (j < fields->count && (*fields)[j].pos + 4 <= start + kPatchWindow) ++j;
        int length = int((*fields)[j - 1].pos + 4 - start);
        if (read_span(store, start, window.data, length) != length) return false;
        for (int k = i; k < j; ++k) put_le32(window.data + ((*fields)[k].pos - start), uint32_t((*fields)[k].value));
        if (!file_write_at(store, start, window.data, length)) return false;
        i = j;
    }
    return true;
}

}  // namespace

bool write_children_file(HANDLE record_table, HANDLE name_store, HANDLE output, HANDLE stop_event,
                         GrowArray<StoreField>* deferred) {
    // Without a caller's list the fields go into the store once the file is written.
    GrowArray<StoreField> own(0, 1024);
    GrowArray<StoreField>* fields = deferred ? deferred : &own;
    auto set_field = [&](int64_t pos, int32_t value) { return fields->add(StoreField{pos, value}); };
    int64_t total = record_count(record_table);
    if (total < 0 || total > kMaxRecords) return false;
    int count = int(total);
    size_t slots = size_t(count > 0 ? count : 1);
    HeapPtr parents_block(std::malloc(sizeof(int32_t) * slots));
    HeapPtr positions_block(std::malloc(sizeof(int32_t) * slots));
    HeapPtr kinds_block(std::calloc(slots, 1));
    HeapPtr starts_block(std::calloc(slots + 1, sizeof(int32_t)));
    int32_t* parents = parents_block.as<int32_t>();
    int32_t* positions = positions_block.as<int32_t>();  // children field of a folder
    uint8_t* kinds = kinds_block.as<uint8_t>();
    int32_t* starts = starts_block.as<int32_t>();
    if (!parents || !positions || !kinds || !starts) return false;

    {
        RecordReader reader;
        if (!reader.open(record_table, 0, kSummaryBytes, 20480)) return false;
        StoreWindow window(name_store);
        int n = 0;
        while (n < count) {
            int got = reader.read_chunk();
            if (got <= 0) break;
            for (int i = 0; i < got && n < count; ++i, ++n) {
                if (n % kRecordsPerStopCheck == 0 && check_stop(stop_event, nullptr)) return false;
                parents[n] = -1;
                RecordSummary summary = decode_summary(reader.record(i));
                RecordView view;
                if (!summary.usable() || summary.deleted() || !window.head(summary.offset, &view)) continue;
                kinds[n] = kReadable;
                if (view.is_folder()) {
                    kinds[n] |= kFolder;
                    positions[n] = int32_t(view.children_pos);
                    if (view.children_offset != -1) kinds[n] |= kHasOffset;
                }
                if (view.parent >= 0 && view.parent < count && view.parent != n) {
                    parents[n] = view.parent;
                    ++starts[view.parent + 1];
                }
            }
        }
        for (; n < count; ++n) parents[n] = -1;
    }

    // Children of each folder, in record order (a counting sort by parent).
    for (int p = 0; p < count; ++p) starts[p + 1] += starts[p];
    HeapPtr sorted_block(std::malloc(sizeof(int32_t) * size_t(starts[count] > 0 ? starts[count] : 1)));
    int32_t* sorted = sorted_block.as<int32_t>();
    if (!sorted) return false;
    for (int n = 0; n < count; ++n)
        if (parents[n] >= 0) sorted[starts[parents[n]]++] = n;
    // starts[p] is now the end of p's children, which is the start of p + 1's.
    BufferedWriter writer;
    if (!writer.open(output, 20480)) return false;
    const uint8_t header[4] = {0, 0, 0, 0};
    writer.write(header, 4);
    int64_t position = 4;
    GrowArray<uint32_t> list(0, 256);
    int first = 0;
    for (int p = 0; p < count; ++p) {
        int end = starts[p];
        int begin = first;
        first = end;
        bool listed = (kinds[p] & kFolder) && end > begin;
        if (!listed) {
            // A folder whose list is gone keeps no stale offset into the new file.
            if ((kinds[p] & kHasOffset) && !set_field(positions[p], -1)) return false;
            continue;
        }
        list.count = 0;
        for (int i = begin; i < end; ++i) {
            int32_t child = sorted[i];
            add_child(&list, uint32_t(child) | ((kinds[child] & kFolder) ? kChildIsFolder : 0));
        }
        uint8_t head[4];
        int used = encode_varint(uint32_t(list.count), head);
        if (used < 0 || list.count == 0 || position > 0x7FFFFFFF) return false;
        if (!set_field(positions[p], int32_t(position))) return false;
        writer.write(head, used);
        for (int i = 0; i < list.count; ++i) {
            uint8_t bytes[4];
            put_le32(bytes, list[i]);
            writer.write(bytes, 4);
        }
        position += used + 4 * int64_t(list.count);
    }
    return writer.flush() && !writer.failed && (deferred || patch_store_fields(name_store, &own));
}

namespace {

// Writes each field's value into the store and keeps the value it replaces in its
// place, for the first `count` fields (all for -1); returns how many were swapped.
int swap_fields(HANDLE store, GrowArray<StoreField>* fields, int count = -1) {
    if (count < 0) count = fields->count;
    for (int i = 0; i < count; ++i) {
        StoreField& f = (*fields)[i];
        uint8_t old[4];
        if (!file_read_at(store, f.pos, old, 4) || !write_field32(store, f.pos, f.value)) return i;
        f.value = int32_t(get_le32(old));
    }
    return count;
}

}  // namespace

bool build_children_index(const wchar_t* drive_folder, HANDLE stop_event) {
    WideString table_path, store_path;
    WorkFile work;
    if (!table_path.join_path(drive_folder, kRecordTableFile) || !store_path.join_path(drive_folder, kNameStoreFile) ||
        !work.create(drive_folder, kChildrenIndexWorkFile, kChildrenIndexFile))
        return false;
    FileHandle table, store;
    GrowArray<StoreField> fields(0, 1024);
    if (!table.open(open_access_security(), table_path.c_str(), FileHandle::kRead) ||
        !store.open(open_access_security(), store_path.c_str(), FileHandle::kReadWrite, false, true) ||
        !write_children_file(table.handle, store.handle, work.file.handle, stop_event, &fields) || !work.finish())
        return false;
    // The offsets go in just before the new file does; when either fails, the old
    // offsets are put back, so that they match the old file again.
    int set = swap_fields(store.handle, &fields);
    if (set == fields.count && work.commit()) return true;
    swap_fields(store.handle, &fields, set);
    return false;
}
