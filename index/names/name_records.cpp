/*
 * Encodes and decodes the two on-disk forms of a name record: the fixed-size summary in the record
 * table (store offset, flags, three extension-prefix bytes) and the variable-length record in the
 * name store. make_name_record builds both from listing data. encode_name_record serializes the
 * record; parse_record_head and parse_record read it back and note the file position of each
 * field, so that write_field16 and write_field32 can later patch single fields in place. Every
 * read goes through read_span. read_record and read_record_with_name first read the summary, then
 * the record at the offset it gives.
 */
#include "index/names/name_records.h"

#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "index/byte_order.h"
#include "index/scramble.h"

// 40-bit time: low 4 bytes, then the high byte.
static void put40(uint8_t* p, uint64_t v) {
    // Writes the low 32 bits, then bits 32 to 39 as a fifth byte; anything above bit 39 is
    // dropped, and get40 reassembles the same 40 bits.
    put_le32(p, uint32_t(v));
    p[4] = uint8_t(v >> 32);
}
static uint64_t get40(const uint8_t* p) { return uint64_t(get_le32(p)) | (uint64_t(p[4]) << 32); }

void encode_summary(const RecordSummary& summary, uint8_t out[kSummaryBytes]) {
    // The offset is stored as an unsigned 32-bit value; decode_summary casts it back to int32_t,
    // so the value round-trips unchanged.
    put_le32(out, uint32_t(summary.offset));
    out[4] = summary.flags;
    out[5] = summary.prefix[0];
    out[6] = summary.prefix[1];
    out[7] = summary.prefix[2];
}

RecordSummary decode_summary(const uint8_t in[kSummaryBytes]) {
    RecordSummary s;
    s.offset = int32_t(get_le32(in));
    s.flags = in[4];
    s.prefix[0] = in[5];
    s.prefix[1] = in[6];
    s.prefix[2] = in[7];
    return s;
}

uint64_t stored_time(const FILETIME& time) {
    uint32_t seconds = 0;
    // A zero FILETIME and a failed conversion both give 0, so a stored 0 means no usable time.
    if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return 0;
    if (!file_time_to_seconds_1900(time, &seconds)) return 0;
    return seconds;
}

void summary_extension(const wchar_t* name, int name_length, RecordSummary* summary) {
    const wchar_t* extension = nullptr;
    int length = name_extension(name, name_length, &extension);
    bool exact = true;
    extension_prefix(extension, length, summary->prefix, &exact);
    // Only the exact-extension bit is replaced; every other summary flag keeps its value.
    summary->flags = uint8_t((summary->flags & ~kSummaryExactExtension) | (exact ? kSummaryExactExtension : 0));
}

bool make_name_record(const wchar_t* name, int name_length, uint32_t hash, bool is_folder, int64_t size,
                      const FILETIME& modified, const FILETIME& created, int32_t parent, bool content_on,
                      NameRecord* record, RecordSummary* summary) {
    // Both outputs are reset only after this check, so a rejected name leaves them untouched; the
    // record keeps the caller's name pointer and does not copy the text.
    if (!name || name_length < 1 || name_length > kMaxNameLength) return false;
    *record = NameRecord();
    *summary = RecordSummary();
    record->name = name;
    record->name_length = name_length;
    record->hash = hash;
    record->parent = parent;
    // Folders and negative sizes store 0, because encode_name_record rejects a negative size.
    record->size = (is_folder || size < 0) ? 0 : size;
    record->modified = stored_time(modified);
    record->created = stored_time(created);
    uint8_t flags = is_folder ? kRecordFolder : 0;
    // The narrow flag makes encode_name_record store one byte per name unit instead of two.
    if (fits_8_bit(name, name_length)) flags |= kRecordNarrowName;
    const wchar_t* extension = nullptr;
    int extension_length = name_extension(name, name_length, &extension);
    // These two flags decide which optional fields encode_name_record writes: a content segment
    // for document extensions, plus a text-cache offset unless the extension is plain text.
    if (!is_folder && is_document_extension(extension, extension_length)) {
        flags |= kRecordHasContentSegment;
        if (!is_plain_text_extension(extension, extension_length)) flags |= kRecordHasTextCache;
    }
    record->flags = flags;

    summary->flags = kSummaryNamePending;
    summary_extension(name, name_length, summary);
    // Content and text stay non-pending when content_on is false, even for documents.
    if (content_on) {
        if (flags & kRecordHasContentSegment) summary->flags |= kSummaryContentPending;
        if (flags & kRecordHasTextCache) summary->flags |= kSummaryTextPending;
    }
    return true;
}

// The fewest little-endian bytes that hold size, at least 1 and at most 8. For example 0 takes 1
// byte, 300 (0x12C) takes 2, and 0x10000 takes 3.
static int size_byte_count(int64_t size) {
    uint64_t v = uint64_t(size);
    int s = 1;
    while (s < 8 && (v >> (8 * s)) != 0) ++s;
    return s;
}

int encode_name_record(const NameRecord& record, uint8_t* out, int capacity) {
    int n = record.name_length;
    if (!record.name || n < 1 || n > kMaxNameLength || record.size < 0) return -1;
    bool narrow = (record.flags & kRecordNarrowName) != 0;
    if (narrow && !fits_8_bit(record.name, n)) return -1;
    int s = size_byte_count(record.size);
    // Worked example: a narrow 5-unit file name, with no optional fields and a size of 300, takes
    // kNameRecordFixedBytes + 2 + 2 + 6 bytes, the last 6 being the name plus its terminator.
    int length = kNameRecordFixedBytes + ((record.flags & kRecordHasContentSegment) ? 2 : 0) +
                 ((record.flags & kRecordHasTextCache) ? 4 : 0) + ((record.flags & kRecordFolder) ? 4 : 0) + 2 + s +
                 (narrow ? n + 1 : 2 * (n + 1));
    // Capacity is checked before any byte is written, so a -1 result leaves out unchanged.
    if (length > capacity) return -1;
    uint8_t* p = out;
    p[0] = kNameRecordMark;
    p[1] = record.flags;
    put_le32(p + 2, uint32_t(record.parent));
    put_le32(p + 6, record.hash);
    put40(p + 10, record.modified);
    put40(p + 15, record.created);
    put_le16(p + 20, record.name_segment);
    p += kNameRecordFixedBytes;
    if (record.flags & kRecordHasContentSegment) {
        put_le16(p, record.content_segment);
        p += 2;
    }
    if (record.flags & kRecordHasTextCache) {
        put_le32(p, uint32_t(record.text_offset));
        p += 4;
    }
    if (record.flags & kRecordFolder) {
        put_le32(p, uint32_t(record.children_offset));
        p += 4;
    }
    // The length word packs the size-byte count into the top 4 bits and the name length into the
    // low 12. For example s=2 and n=5 give 0x2005.
    put_le16(p, uint16_t((s << 12) | n));
    p += 2;
    for (int i = 0; i < s; ++i) *p++ = uint8_t(uint64_t(record.size) >> (8 * i));
    // decode_stored_name rejects a record whose stored terminator does not unscramble to zero, in
    // either width.
    if (narrow) {
        scramble_text_to_8bit(record.name, n, p);
        p[n] = uint8_t(kScrambleKey8[n % 6] ^ kScrambleMask8);  // the terminator, scrambled
        p += n + 1;
    } else {
        scramble_text_to(record.name, n, p);
        // The terminator sits at position n of the text, so it takes key n % 6.
        p[2 * n] = uint8_t(kScrambleKey[n % 6]);
        p[2 * n + 1] = uint8_t(kScrambleKey[n % 6] ^ kScrambleMask);
        p += 2 * (n + 1);
    }
    return int(p - out);
}

// Fails when the buffer ends inside the fixed part, an optional field, the length word or the
// size. The name bytes themselves are not checked here, so record_length may exceed available.
// Each *_pos field is pos plus the field's offset within the record.
bool parse_record_head(const uint8_t* bytes, int available, int64_t pos, RecordView* view) {
    if (!bytes || available < kNameRecordFixedBytes || bytes[0] != kNameRecordMark) return false;
    RecordView v;
    v.mark = bytes[0];
    v.flags = bytes[1];
    v.parent = int32_t(get_le32(bytes + 2));
    v.hash = get_le32(bytes + 6);
    v.modified = get40(bytes + 10);
    v.created = get40(bytes + 15);
    v.name_segment = get_le16(bytes + 20);
    v.record_pos = pos;
    int at = kNameRecordFixedBytes;
    if (v.flags & kRecordHasContentSegment) {
        if (available < at + 2) return false;
        v.content_segment = get_le16(bytes + at);
        v.content_segment_pos = pos + at;
        at += 2;
    }
    if (v.flags & kRecordHasTextCache) {
        if (available < at + 4) return false;
        v.text_offset = int32_t(get_le32(bytes + at));
        v.text_offset_pos = pos + at;
        at += 4;
    }
    if (v.flags & kRecordFolder) {
        if (available < at + 4) return false;
        v.children_offset = int32_t(get_le32(bytes + at));
        v.children_pos = pos + at;
        at += 4;
    }
    if (available < at + 2) return false;
    unsigned word = get_le16(bytes + at);
    v.length_pos = pos + at;
    at += 2;
    int s = int(word >> 12), n = int(word & 0xFFF);
    // A word below 0x1000 means zero size bytes, which encode_name_record never writes.
    if (word < 0x1000 || s > 8 || n < 1 || n > kMaxNameLength) return false;
    if (available < at + s) return false;
    uint64_t size = 0;
    for (int i = 0; i < s; ++i) size |= uint64_t(bytes[at + i]) << (8 * i);
    // An 8-byte size with its top bit set would be negative and is rejected.
    if (int64_t(size) < 0) return false;
    v.size_pos = pos + at;
    v.size_bytes = s;
    v.size = int64_t(size);
    at += s;
    v.name_length = n;
    v.name_pos = pos + at;
    v.record_length = at + v.name_bytes();
    *view = v;
    return true;
}

// Writes n units to out without a terminator. It fails on a terminator that does not unscramble to
// zero or on any zero unit inside the name.
bool decode_stored_name(const RecordView& view, const uint8_t* stored, wchar_t* out) {
    int n = view.name_length;
    if (n < 1 || n > kMaxNameLength) return false;
    if (view.narrow_name()) {
        unscramble_8bit_to_text(stored, n, out);
        if ((stored[n] ^ kScrambleKey8[n % 6] ^ kScrambleMask8) != 0) return false;
    } else {
        unscramble_text_from(stored, n, out);
        unsigned low = stored[2 * n] ^ kScrambleKey[n % 6];
        // The second terminator byte is checked against the first byte combined with the mask, as
        // encode_name_record wrote them.
        unsigned high = (stored[2 * n + 1] ^ stored[2 * n] ^ kScrambleMask) & 0xFF;
        if (low != 0 || high != 0) return false;
    }
    for (int i = 0; i < n; ++i)
        if (out[i] == 0) return false;
    return true;
}

bool parse_record(const uint8_t* bytes, int available, int64_t pos, RecordView* view, wchar_t* name) {
    if (!parse_record_head(bytes, available, pos, view)) return false;
    // A null name parses only the head; otherwise name needs room for name_length + 1 units.
    if (!name) return true;
    int name_at = int(view->name_pos - view->record_pos);
    // The whole stored name must lie inside the bytes read.
    if (available < name_at + view->name_bytes() || !decode_stored_name(*view, bytes + name_at, name)) return false;
    name[view->name_length] = 0;
    return true;
}

// Returns the byte count read, which may be short. It returns 0 for a zero length or at end of
// file, and -1 for bad arguments, an injected read fault or a read error.
int read_span(HANDLE file, int64_t offset, void* data, int length) {
    if (!file || file == INVALID_HANDLE_VALUE || offset < 0 || length < 0) return -1;
    if (length == 0) return 0;
    if (file_fault_hit(kFaultRead)) return -1;
    // A seek and a plain read, not a positioned (OVERLAPPED) read: a positioned read
    // may be reported to a completion port, which costs a round trip to the system on
    // every call (measured 15 times a seek and a read), and a walk over the index
    // reads records by the hundred thousand. The index files are read and written
    // only under the index lock, so no other thread moves the pointer in between.
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return -1;
    DWORD got = 0;
    if (!ReadFile(file, data, DWORD(length), &got, nullptr)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return int(got);
}

int64_t record_count(HANDLE record_table) {
    int64_t size = file_size(record_table);
    // Integer division ignores a partial summary at the end of the table.
    return size < 0 ? -1 : size / kSummaryBytes;
}

bool read_summary(HANDLE record_table, int32_t n, bool require_valid, RecordSummary* summary) {
    if (n < 0) return false;
    uint8_t bytes[kSummaryBytes];
    // A slot past the end of the table reads short and gives false.
    if (read_span(record_table, int64_t(n) * kSummaryBytes, bytes, kSummaryBytes) != kSummaryBytes) return false;
    RecordSummary s = decode_summary(bytes);
    if (require_valid && !s.usable()) return false;
    *summary = s;
    return true;
}

bool write_summary(HANDLE record_table, int32_t n, const RecordSummary& summary, bool flags_only, bool check) {
    if (n < 0 || n >= kMaxRecords) return false;
    // With check, the write goes ahead only when the slot already reads as a usable summary.
    if (check) {
        RecordSummary old;
        if (!read_summary(record_table, n, true, &old)) return false;
    }
    int64_t at = int64_t(n) * kSummaryBytes;
    // Only byte 4, the flags, is written; the offset and prefix bytes stay as they are.
    if (flags_only) return file_write_at(record_table, at + 4, &summary.flags, 1);
    uint8_t bytes[kSummaryBytes];
    encode_summary(summary, bytes);
    return file_write_at(record_table, at, bytes, kSummaryBytes);
}

// pos is a file position that parse_record_head recorded, such as content_segment_pos or
// text_offset_pos.
bool write_field16(HANDLE name_store, int64_t pos, uint16_t value) {
    uint8_t bytes[2];
    put_le16(bytes, value);
    return file_write_at(name_store, pos, bytes, 2);
}

bool write_field32(HANDLE name_store, int64_t pos, int32_t value) {
    uint8_t bytes[4];
    put_le32(bytes, uint32_t(value));
    return file_write_at(name_store, pos, bytes, 4);
}

// Reads the summary and as much of the record as one read gives (up to capacity).
static int read_record_bytes(int32_t n, HANDLE record_table, HANDLE name_store, uint8_t* bytes, int capacity,
                             RecordSummary* summary) {
    RecordSummary s;
    // A deleted record, or an offset that points into the store header, gives -1 before any
    // name-store read.
    if (!read_summary(record_table, n, true, &s) || s.deleted() || s.offset < kNameStoreHeaderBytes) return -1;
    if (summary) *summary = s;
    return read_span(name_store, s.offset, bytes, capacity);
}

bool read_record(int32_t n, HANDLE record_table, HANDLE name_store, RecordView* view, RecordSummary* summary) {
    RecordSummary s;
    // The 20 extra bytes cover the largest optional part (2 + 4 + 4), the length word (2) and 8
    // size bytes, so the head always fits and the name is not read.
    uint8_t bytes[kNameRecordFixedBytes + 20];
    int got = read_record_bytes(n, record_table, name_store, bytes, int(sizeof bytes), &s);
    if (got < 0 || !parse_record_head(bytes, got, s.offset, view)) return false;
    if (summary) *summary = s;
    return true;
}

bool read_record_with_name(int32_t n, HANDLE record_table, HANDLE name_store, RecordView* view, wchar_t* name,
                           RecordSummary* summary) {
    RecordSummary s;
    // Sized for the largest whole record, so parse_record sees the name bytes as well.
    uint8_t bytes[kMaxNameRecordBytes];
    int got = read_record_bytes(n, record_table, name_store, bytes, int(sizeof bytes), &s);
    if (got < 0 || !parse_record(bytes, got, s.offset, view, name)) return false;
    if (summary) *summary = s;
    return true;
}

int read_name(HANDLE name_store, const RecordView& view, wchar_t* buffer, int capacity, bool at_end) {
    int n = view.name_length;
    if (!buffer || n < 1 || n > kMaxNameLength || view.name_pos < kNameStoreHeaderBytes) return -1;
    // With at_end the name fills the n units just before buffer and is not terminated, so n units
    // are enough. Otherwise it starts at buffer and needs n + 1.
    if (capacity < (at_end ? n : n + 1)) return -1;
    // Large enough for the widest stored name plus its terminator.
    uint8_t stored[2 * (kMaxNameLength + 1)];
    if (read_span(name_store, view.name_pos, stored, view.name_bytes()) != view.name_bytes()) return -1;
    wchar_t* out = at_end ? buffer - n : buffer;
    if (!decode_stored_name(view, stored, out)) return -1;
    if (!at_end) out[n] = 0;
    return n;
}
