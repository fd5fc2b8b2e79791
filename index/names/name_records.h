// Record formats of the file-name index and the readers every other part uses.
//
// A record is known by its record number n (from 0). The root folder is record 0 and
// is named "X:" whatever the drive letter; the letter is put in only when a path is
// shown or opened. All integers are little-endian unless said otherwise.
//
// Record table "file2.idx": no header; record n is the 8-byte RecordSummary at 8 * n;
// the record count is the file size / 8.
//   0  4  offset of the NameRecord in "file3.dat" (signed; negative: unusable entry)
//   4  1  state flags (kSummary*)
//   5  3  extension prefix (see extensions.h)
//
// Name store "file3.dat": 4-byte dead-byte count, then NameRecords in the order
// written (no record starts at offset 0).
//   0   1  mark 0x33
//   1   1  record flags (kRecord*)
//   2   4  parent record number; -1 for the root
//   6   4  name hash (name_hash of core/name_hash.h)
//   10  5  modification time: seconds since 1900-01-01 UTC, 40 bits (low 4 bytes,
//          then the high byte); 0xFFFFFFFF when beyond 32 bits; 0 for none/before 1900
//   15  5  creation time, same encoding
//   20  2  name-segment number; 0xFFFF for none
//   ..  2  content-segment number; only with kRecordHasContentSegment; 0xFFFF for none
//   ..  4  text-cache offset in "file9.dat"; only with kRecordHasTextCache; -1 for none
//   ..  4  children-list offset in "file5.idx"; only with kRecordFolder; -1 for none
//   ..  2  length word: high 4 bits s = size bytes (1..8), low 12 bits n = name
//          length in units (1..259)
//   ..  s  the s low bytes of the 64-bit size (a folder: one byte 0)
//   ..     the name and its terminator, scrambled (index/scramble.h): with
//          kRecordNarrowName n + 1 bytes, otherwise n + 1 UTF-16 units
//
// Name hash index "file4.idx":
//   0        4        dead-byte count
//   4        262,144  group table: 65,536 file offsets (0: no group) by group key
//   262,148  ...      groups: varint count c, then c 4-byte entries
//                     (byte 0 = hash bits 16-23, bytes 1-3 = record number)
//   Group key = (parent * 64 + (hash & 0x3F)) & 0xFFFF (the root's parent -1 gives
//   0xFFC0 + hash bits). Entries in a group are ordered by their hash byte.
//   Record numbers are 24 bits: a drive holds at most 16,777,216 records.
//
// Work file "file4.tmp": one 4-byte entry per record, record n at 4 * n:
//   byte 0 = 0 (1: skip), byte 1 = hash bits 16-23, bytes 2-3 = group key.
//
// Children index "file5.idx": 4-byte dead-byte count, then one list per folder that
// has children: varint count c, then c 32-bit entries
//   bits 0-29 child record number, bit 30 child is a folder,
//   bit 31 entry starts a run up to the next entry's number inclusive (same folder bit).
//
// Varint (big-endian): 0..127 one byte; up to 0x3FFF two bytes with top bits 10;
// up to 0x3FFFFFFF four bytes with top bits 11.
//
// Every reader here checks what it reads: a record that is cut short, has a bad mark
// or length word, or points outside its file is "absent" (false / -1), never a read
// outside a buffer or the file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "index/names/extensions.h"
#include "index/varint.h"

// Record table.
constexpr int kSummaryBytes = 8;
constexpr uint8_t kSummaryNamePending = 0x01;
constexpr uint8_t kSummaryContentPending = 0x02;
constexpr uint8_t kSummaryTextPending = 0x04;
constexpr uint8_t kSummaryDeleted = 0x08;
// The document was read for the content index and gave no text (an empty file, markup
// alone, a type no converter reads): it waits for no segment until it changes. Index
// files written before this flag existed read as "not yet tried" and are tried once.
constexpr uint8_t kSummaryContentEmpty = 0x10;
constexpr uint8_t kSummaryMediaChecked = 0x20;
constexpr uint8_t kSummaryExactExtension = 0x40;

struct RecordSummary {
    int32_t offset = -1;
    uint8_t flags = 0;
    uint8_t prefix[3] = {0, 0, 0};

    bool usable() const { return offset >= 0; }
    bool deleted() const { return (flags & kSummaryDeleted) != 0; }
    // The extension bucket of the record, -1 for none.
    int bucket() const { return bucket_of_prefix(prefix); }
};

void encode_summary(const RecordSummary& summary, uint8_t out[kSummaryBytes]);
RecordSummary decode_summary(const uint8_t in[kSummaryBytes]);

// Name store.
constexpr uint8_t kNameRecordMark = 0x33;
constexpr uint8_t kRecordFolder = 0x01;
constexpr uint8_t kRecordNarrowName = 0x02;
constexpr uint8_t kRecordHasContentSegment = 0x04;
constexpr uint8_t kRecordHasTextCache = 0x08;
constexpr uint8_t kRecordMultiFrame = 0x10;
constexpr uint8_t kRecordDiscVideo = 0x20;

constexpr int kNameRecordFixedBytes = 22;
constexpr int kMaxNameLength = 259;
constexpr uint16_t kNoSegment = 0xFFFF;
constexpr int kNameStoreHeaderBytes = 4;
// The longest record: fixed part, all optional fields, length word, 8 size bytes,
// 259 wide units and the terminator.
constexpr int kMaxNameRecordBytes = kNameRecordFixedBytes + 2 + 4 + 4 + 2 + 8 + 2 * (kMaxNameLength + 1);
// The record number limit of the hash index (24-bit record numbers).
constexpr int32_t kMaxRecords = 16777216;
// The root's name in the index.
inline constexpr wchar_t kRootName[] = L"X:";

// A record to be written.
struct NameRecord {
    uint8_t flags = 0;
    int32_t parent = -1;
    uint32_t hash = 0;
    uint64_t modified = 0;  // seconds since 1900 (40 bits)
    uint64_t created = 0;
    uint16_t name_segment = kNoSegment;
    uint16_t content_segment = kNoSegment;
    int32_t text_offset = -1;
    int32_t children_offset = -1;
    int64_t size = 0;
    const wchar_t* name = nullptr;  // not owned
    int name_length = 0;
};

// A file time as stored: seconds since 1900, 0xFFFFFFFF beyond 32 bits, 0 for a zero
// time or one before 1900.
uint64_t stored_time(const FILETIME& time);

// Builds the record of a file or folder for a first write: flags (folder, 8-bit
// name, document fields by extension), stored times, "none" optional fields; and the
// summary: state flags (name pending, exact extension, and with content_on the
// content/text pending flags of a document) and the extension prefix. The summary's
// offset is left -1 for the writer. False for a name of 0 or more than 259 units.
bool make_name_record(const wchar_t* name, int name_length, uint32_t hash, bool is_folder, int64_t size,
                      const FILETIME& modified, const FILETIME& created, int32_t parent, bool content_on,
                      NameRecord* record, RecordSummary* summary);
// The prefix and exact flag of a name (summary flags other than 0x40 untouched).
void summary_extension(const wchar_t* name, int name_length, RecordSummary* summary);

// Encodes a record into out (at least kMaxNameRecordBytes). Returns its length, or -1
// when the name length is out of range.
int encode_name_record(const NameRecord& record, uint8_t* out, int capacity);

// What a reader knows about one stored record. Positions are file offsets in the
// name store, -1 when the field is absent; maintenance overwrites single fields there.
struct RecordView {
    uint8_t mark = 0;
    uint8_t flags = 0;
    int32_t parent = -1;
    uint32_t hash = 0;
    uint64_t modified = 0;
    uint64_t created = 0;
    uint16_t name_segment = kNoSegment;
    uint16_t content_segment = kNoSegment;
    int32_t text_offset = -1;
    int32_t children_offset = -1;
    int name_length = 0;
    int64_t size = 0;
    int64_t record_pos = -1;
    int64_t content_segment_pos = -1;
    int64_t text_offset_pos = -1;
    int64_t children_pos = -1;
    int64_t length_pos = -1;
    int64_t size_pos = -1;
    int64_t name_pos = -1;
    int record_length = 0;
    int size_bytes = 0;

    bool is_folder() const { return (flags & kRecordFolder) != 0; }
    bool narrow_name() const { return (flags & kRecordNarrowName) != 0; }
    // Bytes the stored name takes, terminator included.
    int name_bytes() const { return narrow_name() ? name_length + 1 : 2 * (name_length + 1); }
};

// Parses a record from bytes that were read at file position pos (available bytes
// from there; the name itself need not be among them). False when the bytes do not
// hold a valid record head (mark, length word, size) or end too early.
bool parse_record_head(const uint8_t* bytes, int available, int64_t pos, RecordView* view);
// Unscrambles a stored name (view.name_bytes() bytes) into out (name_length units,
// no terminator). False when the stored terminator is not 0 or a unit is 0.
bool decode_stored_name(const RecordView& view, const uint8_t* stored, wchar_t* out);
// parse_record_head over the bytes of one read and, with name (kPathUnits units), the
// name and a terminator too. False when the record or its name is damaged or cut short.
bool parse_record(const uint8_t* bytes, int available, int64_t pos, RecordView* view, wchar_t* name);


// Reads up to length bytes at offset; returns the bytes read (0 at the end) or -1.
int read_span(HANDLE file, int64_t offset, void* data, int length);

// The readers. Handles are the drive's open record table and name store.
// record_count: file size / 8, or -1.
int64_t record_count(HANDLE record_table);
// With require_valid, a negative offset fails.
bool read_summary(HANDLE record_table, int32_t n, bool require_valid, RecordSummary* summary);
// The whole entry, or with flags_only the flags byte only; with check the entry is
// read first and must be valid (offset not negative).
bool write_summary(HANDLE record_table, int32_t n, const RecordSummary& summary, bool flags_only, bool check);
// Overwrites one field of a stored record in place (at a position from RecordView).
bool write_field16(HANDLE name_store, int64_t pos, uint16_t value);
bool write_field32(HANDLE name_store, int64_t pos, int32_t value);
// Refuses a deleted or unusable record and one that does not parse.
bool read_record(int32_t n, HANDLE record_table, HANDLE name_store, RecordView* view,
                 RecordSummary* summary = nullptr);
// read_record and the name in one read: name (kPathUnits units) gets the name and a
// terminator. False when the record or its name is damaged.
bool read_record_with_name(int32_t n, HANDLE record_table, HANDLE name_store, RecordView* view, wchar_t* name,
                           RecordSummary* summary = nullptr);
// Reads and unscrambles the name. Without at_end the name and a terminator go to
// buffer (capacity units, at least length + 1); with at_end the name (no terminator)
// ends just before buffer, taking the capacity units before it. Returns the length,
// or -1 when it does not fit or the stored name is damaged.
int read_name(HANDLE name_store, const RecordView& view, wchar_t* buffer, int capacity, bool at_end);
