/*
 * Reads a run of summaries and, when their records lie within 8 MB, the name-store span that holds
 * them. read, put_field16 and put_flags then work on those buffers and fall back to the per-record
 * readers and writers for anything outside them. Edits into the buffers only mark them dirty, and
 * write_back sends each dirty span in one write, in the order the caller names. load must come
 * first: it sets the handles and empties the spans.
 */
#include "index/names/record_batch.h"

#include <cstring>

#include "core/files.h"
#include "index/byte_order.h"

namespace {

// The largest spans read at once: 65,536 summaries and 8 MB of name store.
constexpr int32_t kMaxBatchRecords = 65536;
constexpr int64_t kMaxStoreSpan = 8 * 1024 * 1024;

}  // namespace

bool RecordBatch::load(HANDLE record_table, HANDLE name_store, int32_t first, int32_t last) {
    table_ = record_table;
    store_ = name_store;
    first_ = first;
    count_ = 0;
    store_length_ = 0;
    table_dirty_ = store_dirty_ = false;
    int64_t total = record_count(record_table);
    if (total < 0) return false;
    if (first < 0) first = first_ = 0;
    if (last >= total) last = int32_t(total - 1);
    if (last < first) return true;
    int32_t count = last - first + 1;
    if (count > kMaxBatchRecords) count = kMaxBatchRecords;
    // A buffer that cannot grow leaves count_ at 0, so every later read goes one by one, and load
    // still succeeds.
    if (!summaries_.set_capacity(count * kSummaryBytes)) return true;
    int got = read_span(record_table, int64_t(first) * kSummaryBytes, summaries_.data, count * kSummaryBytes);
    if (got < 0) return false;
    // A short read at the end of the table keeps only whole summaries: 20 bytes read gives 2.
    count_ = got / kSummaryBytes;

    // The span of the name store that holds every usable record of the range.
    int64_t low = -1, high = -1;
    for (int32_t i = 0; i < count_; ++i) {
        RecordSummary s = decode_summary(summaries_.data + i * kSummaryBytes);
        if (s.deleted() || s.offset < kNameStoreHeaderBytes) continue;
        if (low < 0 || s.offset < low) low = s.offset;
        if (s.offset > high) high = s.offset;
    }
    // No record is longer than kMaxNameRecordBytes, so the lowest offset up to the highest offset
    // plus that length holds every record. A span above 8 MB, or no usable record, loads nothing
    // and reads fall back.
    if (low < 0 || high + kMaxNameRecordBytes - low > kMaxStoreSpan) return true;
    int64_t size = file_size(name_store);
    if (size < 0) return false;
    int64_t end = high + kMaxNameRecordBytes < size ? high + kMaxNameRecordBytes : size;
    int length = int(end - low);
    if (length <= 0 || !store_bytes_.set_capacity(length)) return true;
    got = read_span(name_store, low, store_bytes_.data, length);
    if (got < 0) return false;
    store_start_ = low;
    store_length_ = got;
    return true;
}

bool RecordBatch::read(int32_t n, RecordView* view, RecordSummary* summary, wchar_t* name) {
    RecordSummary s;
    int64_t at = -1;   // in the loaded name-store span
    if (n >= first_ && n < first_ + count_) {
        s = decode_summary(summaries_.data + (n - first_) * kSummaryBytes);
        if (s.deleted() || s.offset < kNameStoreHeaderBytes) return false;
        at = s.offset - store_start_;
    }
    // A record outside the loaded summaries, or whose offset lies outside the loaded span, goes
    // through the single-record readers instead.
    if (at < 0 || at >= store_length_)
        return name ? read_record_with_name(n, table_, store_, view, name, summary)
                    : read_record(n, table_, store_, view, summary);
    if (!parse_record(store_bytes_.data + at, int(store_length_ - at), s.offset, view, name)) return false;
    if (summary) *summary = s;
    return true;
}

bool RecordBatch::put_field16(int64_t pos, uint16_t value) {
    int64_t at = pos - store_start_;
    if (store_length_ > 0 && at >= 0 && at + 2 <= store_length_) {
        put_le16(store_bytes_.data + at, value);
        store_dirty_ = true;
        return true;
    }
    return write_field16(store_, pos, value);
}

bool RecordBatch::put_flags(int32_t n, uint8_t flags) {
    if (n >= first_ && n < first_ + count_) {
        // Byte 4 of a summary is its flags byte, so only the flags change in the buffer.
        summaries_.data[(n - first_) * kSummaryBytes + 4] = flags;
        table_dirty_ = true;
        return true;
    }
    RecordSummary s;
    s.flags = flags;
    return write_summary(table_, n, s, true, false);
}

bool RecordBatch::write_back(Order order) {
    bool ok = true;
    // The second write only follows a first that succeeded: it is the one that would
    // undo what the first made safe.
    auto write_table = [&] {
        if (ok && table_dirty_)
            ok = file_write_at(table_, int64_t(first_) * kSummaryBytes, summaries_.data,
                               int64_t(count_) * kSummaryBytes);
    };
    auto write_store = [&] {
        if (ok && store_dirty_) ok = file_write_at(store_, store_start_, store_bytes_.data, store_length_);
    };
    if (order == Order::kStoreFirst) {
        write_store();
        write_table();
    } else {
        write_table();
        write_store();
    }
    // The dirty marks clear even after a failed write, so a second write_back does not retry it.
    table_dirty_ = store_dirty_ = false;
    return ok;
}
