// The name hash index ("file4.idx") from the per-record work entries ("file4.tmp").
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

// Groups between two looks at the stop event.
constexpr int kGroupsPerStopCheck = 64;

// Entries of one group are sorted by sort_value, so the hash byte orders them first and the record
// number breaks ties.
struct Sorted {
    uint32_t sort_value;  // hash byte, then record number
    int32_t record;
};

}  // namespace

bool write_hash_index_file(const wchar_t* entries_path, HANDLE output, HANDLE stop_event) {
    FileBytes entries;
    if (!entries.read(entries_path)) return false;
    int64_t total = entries.length / 4;
    // Each work entry is 4 bytes; a trailing partial entry is ignored by the division.
    if (total > kMaxRecords) return false;
    int count = int(total);

    // Counting sort by group key keeps record order inside a group; the hash byte is
    // sorted inside each group afterwards.
    HeapPtr starts_block(std::calloc(kGroupCount + 1, sizeof(int32_t)));
    // starts has kGroupCount + 1 slots, zeroed by calloc, so it can serve as a prefix-sum table.
    int32_t* starts = starts_block.as<int32_t>();
    if (!starts) return false;
    for (int n = 0; n < count; ++n) {
        const uint8_t* e = entries.data + 4 * int64_t(n);
        // A first byte of 1 marks a deleted record, which gets no place in the index.
        if (e[0] == 1) continue;
        // Counting into slot key+1 lets the prefix sum below turn starts[key] into the group's
        // first index.
        ++starts[get_le16(e + 2) + 1];
    }
    // With two entries in group 0 and three in group 1, starts becomes 0,2,5.
    for (int k = 0; k < kGroupCount; ++k) starts[k + 1] += starts[k];
    int placed_total = starts[kGroupCount];
    // At least one element is allocated so that an index with no live entries never asks malloc
    // for 0 bytes.
    HeapPtr order_block(std::malloc(sizeof(Sorted) * size_t(placed_total > 0 ? placed_total : 1)));
    HeapPtr fill_block(std::malloc(sizeof(int32_t) * kGroupCount));
    Sorted* order = order_block.as<Sorted>();
    int32_t* fill = fill_block.as<int32_t>();
    if (!order || !fill) return false;
    // fill is the per-group write cursor; starts must stay intact for the group bounds used later.
    std::memcpy(fill, starts, sizeof(int32_t) * kGroupCount);
    for (int n = 0; n < count; ++n) {
        const uint8_t* e = entries.data + 4 * int64_t(n);
        if (e[0] == 1) continue;
        int key = get_le16(e + 2);
        // Entries arrive in increasing n, so each group is filled in record order. The hash byte
        // goes into the top 8 bits, with the record number ORed in below.
        order[fill[key]++] = Sorted{(uint32_t(e[1]) << 24) | uint32_t(n), n};
    }
    // Frees the entries before the output is written, since only order is needed from here on.
    entries.clear();

    BufferedWriter writer;
    if (!writer.open(output, 20480)) return false;
    HeapPtr table_block(std::calloc(kGroupCount, sizeof(uint32_t)));
    uint32_t* table = table_block.as<uint32_t>();
    if (!table) return false;
    // The output first gets 4 zero bytes and then a zeroed group table of 4 * kGroupCount bytes.
    // The table is overwritten at kGroupTableOffset once every group's offset is known.
    uint8_t zeros[4096] = {};
    writer.write(zeros, 4);
    for (int64_t left = 4 * int64_t(kGroupCount); left > 0; left -= int64_t(sizeof zeros))
        writer.write(zeros, int(left < int64_t(sizeof zeros) ? left : int64_t(sizeof zeros)));
    int64_t position = kFirstGroupOffset;
    for (int key = 0; key < kGroupCount; ++key) {
        // The stop check counts empty groups too, so it happens every 64 group numbers.
        if (key % kGroupsPerStopCheck == 0 && check_stop(stop_event, nullptr)) return false;
        int first = starts[key], end = starts[key + 1];
        // An empty group keeps offset 0 in the table.
        if (first == end) continue;
        std::sort(order + first, order + end,
                  [](const Sorted& a, const Sorted& b) { return a.sort_value < b.sort_value; });
        uint8_t head[4];
        int used = encode_varint(uint32_t(end - first), head);
        // A group's offset must fit in 31 bits, and so must the varint count head.
        if (used < 0 || position > 0x7FFFFFFF) return false;
        table[key] = uint32_t(position);
        writer.write(head, used);
        for (int i = first; i < end; ++i) {
            // The stored entry has the hash byte in its low byte and the record number above it.
            // Hash byte 0xAB with record 5 gives 0x000005AB, written as AB 05 00 00.
            uint32_t entry = (order[i].sort_value >> 24) | (uint32_t(order[i].record) << 8);
            uint8_t bytes[4];
            put_le32(bytes, entry);
            writer.write(bytes, 4);
        }
        position += used + 4 * int64_t(end - first);
    }
    // The buffered data must reach the file before the positioned table write, and any failed
    // write aborts the index.
    if (!writer.flush() || writer.failed) return false;
    uint8_t* table_bytes = reinterpret_cast<uint8_t*>(table);
    // Converts the table in place into little-endian bytes for the write.
    for (int key = 0; key < kGroupCount; ++key) put_le32(table_bytes + 4 * key, table[key]);
    return file_write_at(output, kGroupTableOffset, table_bytes, 4 * int64_t(kGroupCount));
}

bool build_hash_index(const wchar_t* drive_folder, HANDLE stop_event) {
    WideString entries;
    WorkFile work;
    if (!entries.join_path(drive_folder, kHashEntriesFile) ||
        !work.create(drive_folder, kHashIndexWorkFile, kHashIndexFile) ||
        !write_hash_index_file(entries.c_str(), work.file.handle, stop_event) || !work.commit())
        return false;
    // The entries file is deleted only after the commit succeeds; on failure it stays.
    DeleteFileW(entries.c_str());
    return true;
}
