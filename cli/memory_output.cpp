// Output kept as records in memory, and their replay (output_sink.h).
#include <cstring>

#include "cli/output_sink.h"

namespace {

// The largest answer a sink holds: far beyond any listing, small enough that a
// runaway verb fails cleanly instead of taking the machine's memory.
constexpr int64_t kMaxRecordBytes = int64_t(1) << 30;

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length field of the record that starts at p.
void put_length(uint8_t* p, uint32_t n) {
    for (int i = 0; i < 4; ++i) p[1 + i] = uint8_t(n >> (8 * i));
}

// Bytes a record of the kind takes per unit of its text.
int unit_bytes(uint8_t kind) { return kind == kRecordOutMarked ? 3 : kind == kRecordOutNarrow ? 1 : 2; }

}  // namespace

void MemorySink::out(const wchar_t* text, int length) {
    bool narrow = length > 0;
    for (int i = 0; narrow && i < length; ++i) narrow = uint16_t(text[i]) <= 0xFF;
    add(narrow ? kRecordOutNarrow : kRecordOut, text, length, nullptr);
}

void MemorySink::add(uint8_t kind, const wchar_t* text, int length, const uint8_t* marks) {
    if (failed || length <= 0) return;
    // Longer texts are cut into several records, each within the reader's bound and,
    // when spilled, within a block.
    int most = kMaxRecordUnits;
    if (spill) {
        int fits = (spill_bytes - kOutputRecordHead) / unit_bytes(kind);
        if (fits < 1) {
            failed = true;
            return;
        }
        if (fits < most) most = fits;
    }
    while (length > most) {
        add(kind, text, most, marks);
        text += most;
        if (marks) marks += most;
        length -= most;
    }
    int64_t body = int64_t(unit_bytes(kind)) * length;
    // Plain text that follows plain text of the same kind joins its record: a listing
    // of a million lines is then a record per block, not one per line, for the sink to
    // head and for the reader to replay.
    uint8_t* p = nullptr;
    if (last_ >= 0 && records.data[last_] == kind && kind != kRecordOutMarked && kind != kRecordErr) {
        uint32_t held = read_u32(records.data + last_ + 1);
        if (int64_t(held) + length <= most && (!spill || used + body <= spill_bytes) && room(body)) {
            p = records.data + used;
            put_length(records.data + last_, held + uint32_t(length));
        }
        if (failed) return;
    }
    if (!p) {
        int64_t need = kOutputRecordHead + body;
        if (spill && used + need > spill_bytes && !flush_spill()) return;
        if (!room(need)) return;
        last_ = used;
        p = records.data + used;
        p[0] = kind;
        put_length(p, uint32_t(length));
        p += kOutputRecordHead;
        used += kOutputRecordHead;
    }
    used += int(body);
    if (kind == kRecordOutNarrow) {
        for (int i = 0; i < length; ++i) p[i] = uint8_t(text[i]);
        return;
    }
    for (int i = 0; i < length; ++i) {
        p[2 * i] = uint8_t(text[i]);
        p[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    if (kind == kRecordOutMarked) std::memcpy(p + 2 * length, marks, size_t(length));
}

bool MemorySink::room(int64_t bytes) {
    if (used + bytes > kMaxRecordBytes) {
        failed = true;
        return false;
    }
    if (used + bytes <= records.capacity) return true;
    int64_t grown = records.capacity < 4096 ? 4096 : int64_t(records.capacity) * 2;
    while (grown < used + bytes) grown *= 2;
    if (grown > kMaxRecordBytes) grown = kMaxRecordBytes;
    if (spill && grown > spill_bytes) grown = spill_bytes;
    if (records.set_capacity(int(grown))) return true;
    used = 0;
    last_ = -1;
    failed = true;
    return false;
}

bool MemorySink::flush_spill() {
    if (failed) return false;
    if (!spill || used == 0) return true;
    bool sent = spill(spill_context, records.data, used);
    used = 0;
    last_ = -1;
    failed = !sent;
    return sent;
}

bool replay_output(const uint8_t* records, int byte_count, OutputSink* sink) {
    int at = 0;
    GrowArray<wchar_t> text(0, 1024);
    while (at < byte_count) {
        if (byte_count - at < kOutputRecordHead) return false;
        uint8_t kind = records[at];
        uint32_t n = read_u32(records + at + 1);
        if (kind < kRecordOut || kind > kRecordOutNarrow || n == 0 || n > uint32_t(kMaxRecordUnits)) return false;
        int64_t body = int64_t(unit_bytes(kind)) * n;
        if (body > byte_count - at - kOutputRecordHead) return false;
        const uint8_t* p = records + at + kOutputRecordHead;
        at += kOutputRecordHead + int(body);
        if (!sink) continue;
        text.count = 0;
        if (!text.reserve(int(n))) return false;
        if (kind == kRecordOutNarrow) {
            for (uint32_t i = 0; i < n; ++i) text.data[i] = wchar_t(p[i]);
        } else {
            for (uint32_t i = 0; i < n; ++i) text.data[i] = wchar_t(p[2 * i] | p[2 * i + 1] << 8);
        }
        if (kind == kRecordOut || kind == kRecordOutNarrow)
            sink->out(text.data, int(n));
        else if (kind == kRecordErr)
            sink->err(text.data, int(n));
        else if (sink->out_is_console())
            sink->out_marked(text.data, int(n), p + 2 * n);
        else
            sink->out(text.data, int(n));
    }
    return true;
}
