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
    int64_t need = int64_t(kOutputRecordHead) + int64_t(unit_bytes(kind)) * length;
    if (spill && used + need > spill_bytes && !flush_spill()) return;
    if (used + need > kMaxRecordBytes) {
        failed = true;
        return;
    }
    if (used + need > records.capacity) {
        int64_t grown = records.capacity < 4096 ? 4096 : int64_t(records.capacity) * 2;
        while (grown < used + need) grown *= 2;
        if (grown > kMaxRecordBytes) grown = kMaxRecordBytes;
        if (spill && grown > spill_bytes) grown = spill_bytes;
        if (!records.set_capacity(int(grown))) {
            used = 0;
            failed = true;
            return;
        }
    }
    uint8_t* p = records.data + used;
    p[0] = kind;
    uint32_t n = uint32_t(length);
    for (int i = 0; i < 4; ++i) p[1 + i] = uint8_t(n >> (8 * i));
    p += kOutputRecordHead;
    if (kind == kRecordOutNarrow) {
        for (int i = 0; i < length; ++i) p[i] = uint8_t(text[i]);
        used += int(need);
        return;
    }
    for (int i = 0; i < length; ++i) {
        p[2 * i] = uint8_t(text[i]);
        p[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    if (kind == kRecordOutMarked) std::memcpy(p + 2 * length, marks, size_t(length));
    used += int(need);
}

bool MemorySink::flush_spill() {
    if (failed) return false;
    if (!spill || used == 0) return true;
    bool sent = spill(spill_context, records.data, used);
    used = 0;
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
