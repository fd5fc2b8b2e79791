/*
 * Writes one segment file in a single forward pass through a buffered writer, counting bytes
 * itself in position_ so every stored offset is known when it is written. Calls must come in
 * order: create, write_tables, begin_grams, add_gram once per gram, for content optionally
 * begin_filters and add_filter once per unit, then finish. Directory entries are built in memory
 * and laid over their zero placeholders by finish. One failed write makes every later write refuse
 * and finish return false; the file itself is never closed or deleted here.
 */
#include "index/words/segment_writer.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "index/words/chunk_filter.h"
#include "index/words/segment_format.h"
#include "index/byte_order.h"
#include "index/words/tokenizer.h"

namespace {

constexpr int kWriteBuffer = 256 * 1024;

// The raw table (form byte 0x00) or its coded form (0x80, length code, coded bytes),
// whichever is shorter.
template <class Encode>
uint8_t* pick_table_form(const uint8_t* raw, int raw_size, int coded_size, Encode encode, int* size) {
    // Coded only when strictly shorter, counting form byte and length code: raw 400 bytes and
    // coded 100 with an L-byte length code give 1 + L + 100, below 401 for any L under 300. On a
    // tie, or when either size is zero, the raw form is kept.
    bool coded = raw_size > 0 && coded_size > 0 && 1 + length_code_size(uint32_t(coded_size)) + coded_size < 1 + raw_size;
    int total = coded ? 1 + length_code_size(uint32_t(coded_size)) + coded_size : 1 + raw_size;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!out) return nullptr;
    if (coded) {
        out[0] = kTableCoded;
        int at = 1 + put_length_code(out + 1, uint32_t(coded_size));
        encode(out + at);
    } else {
        out[0] = kTableRaw;
        if (raw_size) std::memcpy(out + 1, raw, size_t(raw_size));
    }
    *size = total;
    return out;
}

}  // namespace

uint8_t* encode_record_table(const uint32_t* records, int count, int* size) {
    // One spare byte keeps the block non-empty when count is zero.
    HeapPtr raw(std::malloc(size_t(count) * 4 + 1));
    if (!raw.ptr) return nullptr;
    for (int i = 0; i < count; ++i) put_le32(raw.as<uint8_t>() + 4 * i, records[i]);
    // With a null output run_block_encode only measures; the lambda repeats the call to write into
    // the chosen block.
    int coded = run_block_encode(records, count, 4, nullptr);
    return pick_table_form(raw.as<uint8_t>(), count * 4, coded,
                           [&](uint8_t* out) { run_block_encode(records, count, 4, out); }, size);
}

uint8_t* encode_document_table(bool names, const uint16_t* doc_values, int count, int* size) {
    int raw_size = names ? count : 2 * count;
    HeapPtr raw(std::malloc(size_t(raw_size) + 1));
    if (!raw.ptr) return nullptr;
    uint8_t* r = raw.as<uint8_t>();
    for (int i = 0; i < count; ++i) {
        if (names) {
            // Name values take one byte, so anything above 255 is cut to 255; content values take
            // two bytes, low byte first.
            r[i] = uint8_t(doc_values[i] > 255 ? 255 : doc_values[i]);
        } else {
            r[2 * i] = uint8_t(doc_values[i]);
            r[2 * i + 1] = uint8_t(doc_values[i] >> 8);
        }
    }
    int coded = byte_run_encode(r, raw_size, nullptr);
    return pick_table_form(r, raw_size, coded, [&](uint8_t* out) { byte_run_encode(r, raw_size, out); }, size);
}

SegmentWriter::~SegmentWriter() {
    abandon();
    std::free(posting_);
    std::free(scratch_);
}

bool SegmentWriter::create(HANDLE file) {
    abandon();
    if (!file || file == INVALID_HANDLE_VALUE) return false;
    file_ = file;
    // The posting and scratch buffers are sized for the largest segment and kept across files
    // until the destructor.
    if (!posting_) posting_ = static_cast<uint8_t*>(std::malloc(size_t(posting_max_size(kMaxSegmentUnits, kMaxSegmentUnits))));
    if (!scratch_) scratch_ = static_cast<uint8_t*>(std::malloc(kPostingScratchBytes));
    if (!posting_ || !scratch_ || !writer_.open(file_, kWriteBuffer)) {
        abandon();
        return false;
    }
    failed_ = false;
    position_ = 0;
    gram_count_ = grams_done_ = 0;
    filter_offset_ = -1;
    filters_done_ = 0;
    return true;
}

void SegmentWriter::abandon() {
    std::free(entries_);
    entries_ = nullptr;
    file_ = nullptr;
}

bool SegmentWriter::put(const void* data, int length) {
    if (failed_) return false;
    // Capping the file at 0xFFFFFFFF bytes keeps every offset within the u32 fields of the
    // directory entries and the trailer. failed_ is sticky: after one failure every later put
    // refuses.
    if (position_ + length > int64_t(0xFFFFFFFF) || !writer_.write(data, length)) {
        failed_ = true;
        return false;
    }
    position_ += length;
    return true;
}

bool SegmentWriter::write_tables(bool names, int unit_count, const uint32_t* records, const uint16_t* doc_values,
                                 int document_count) {
    // A name segment needs exactly one unit per document; content documents may span several
    // units.
    if (!file_ || unit_count < 0 || unit_count > kMaxSegmentUnits || document_count < 0 ||
        document_count > unit_count || (names && unit_count != document_count))
        return false;
    unit_count_ = unit_count;
    uint8_t header[kSegmentHeaderBytes];
    put_le32(header, uint32_t(unit_count));
    put_le32(header + 4, uint32_t(document_count));
    put_le32(header + 8, 0);
    if (!put(header, sizeof(header))) return false;
    uint8_t zeros[256] = {};
    // Then one zero bit per document, rounded up to whole bytes and written in pieces of at most
    // 256: 20 documents give 3 bytes.
    for (int left = (document_count + 7) / 8; left > 0; left -= 256)
        if (!put(zeros, left < 256 ? left : 256)) return false;

    int size = 0;
    HeapPtr table(encode_record_table(records, document_count, &size));
    if (!table.ptr || !put(table.ptr, size)) return false;
    uint8_t kind = names ? kSegmentKindNames : kSegmentKindContent;
    if (!put(&kind, 1)) return false;
    table.reset(encode_document_table(names, doc_values, document_count, &size));
    return table.ptr && put(table.ptr, size);
}

bool SegmentWriter::begin_grams(const uint32_t* orders, int gram_count) {
    if (!file_ || gram_count < 0 || failed_) return false;
    std::free(entries_);
    // Zeroed, with one spare byte so that zero grams still get a block; it holds the directory
    // entries until finish.
    entries_ = static_cast<uint8_t*>(std::calloc(size_t(gram_count) * kGramEntryBytes + 1, 1));
    if (!entries_) return false;
    gram_count_ = gram_count;
    grams_done_ = 0;
    uint8_t count[4];
    put_le32(count, uint32_t(gram_count));
    if (!put(count, 4)) return false;
    uint8_t keys[4 * 256];
    for (int i = 0; i < gram_count;) {
        int n = 0;
        for (; n < 256 && i < gram_count; ++n, ++i) {
            put_gram_order(keys + 4 * n, orders[i]);
        }
        if (!put(keys, 4 * n)) return false;
    }
    entries_offset_ = position_;
    // The entries are reserved here and written by finish().
    uint8_t zeros[kGramEntryBytes * 64] = {};
    for (int64_t left = int64_t(gram_count) * kGramEntryBytes; left > 0; left -= sizeof(zeros))
        if (!put(zeros, int(left < int64_t(sizeof(zeros)) ? left : int64_t(sizeof(zeros))))) return false;
    return true;
}

bool SegmentWriter::add_gram(const uint16_t* units, const uint8_t* counts, int m) {
    if (!entries_ || grams_done_ >= gram_count_ || m < 1 || m > unit_count_ || failed_) return false;
    uint8_t flags = 0;
    int size = encode_posting(units, counts, m, unit_count_, posting_, &flags, scratch_);
    // Entries fill in call order, so postings must arrive in the same order as the keys given to
    // begin_grams.
    uint8_t* e = entries_ + size_t(grams_done_) * kGramEntryBytes;
    put_le32(e, uint32_t(position_));
    put_le16(e + 4, uint16_t(m - 1));
    e[6] = flags;
    // The gram counts as done even if the following put fails; failed_ then makes finish refuse.
    ++grams_done_;
    return put(posting_, size);
}

bool SegmentWriter::begin_filters(int bytes, int probes) {
    // The filter may begin only once, after every gram, and with a shape chunk_filter_shape_ok
    // accepts.
    if (!entries_ || grams_done_ != gram_count_ || filter_offset_ >= 0 || failed_ || !chunk_filter_shape_ok(bytes, probes))
        return false;
    filter_offset_ = position_;
    filter_bytes_ = bytes;
    filter_probes_ = probes;
    filters_done_ = 0;
    return true;
}

bool SegmentWriter::add_filter(const uint8_t* block) {
    if (filter_offset_ < 0 || filters_done_ >= unit_count_) return false;
    ++filters_done_;
    return put(block, filter_bytes_);
}

bool SegmentWriter::finish() {
    if (filter_offset_ >= 0) {
        uint8_t trailer[kChunkFilterTrailerBytes];
        put_le32(trailer, kChunkFilterMagic);
        put_le32(trailer + 4, uint32_t(filter_offset_));
        put_le16(trailer + 8, uint16_t(filter_bytes_));
        trailer[10] = uint8_t(filter_probes_);
        trailer[11] = 0;
        // Anything but exactly one filter block per unit fails the segment just as a failed write
        // does.
        if (filters_done_ != unit_count_ || !put(trailer, sizeof(trailer))) failed_ = true;
    }
    // Flushing first puts the placeholder zeros and every posting in the file before file_write_at
    // lays the real entries over the placeholders. Without begin_grams there is no entries_ and
    // the result is false.
    bool ok = (file_ != nullptr) && !failed_ && entries_ && grams_done_ == gram_count_ && writer_.flush() &&
              file_write_at(file_, entries_offset_, entries_, int64_t(gram_count_) * kGramEntryBytes);
    if (!ok) {
        abandon();
        return false;
    }
    std::free(entries_);
    entries_ = nullptr;
    file_ = nullptr;
    return true;
}
